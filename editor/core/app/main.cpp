#include "editor/core/ui/start.h"

// The desktop bus library keeps its connection's buffers until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

int main(int argc, char** argv) { return pennwick::RunPennwick(argc, argv); }
