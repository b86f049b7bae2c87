#include "start.h"

int main(int argc, char** argv) { return pennwick::RunPennwick(argc, argv); }
