// quendor: the web server program.
#include "service.h"

int main(int argc, char** argv) { return program_entry(argc, argv); }
