// Runs the project store's routines from the command line.
#include <cstdio>

int main(int argc, char** argv) {
    (void)argv;
    if (argc < 3) {
        std::fprintf(stderr, "usage: pennwick-project FILE new|list|add DOC...|remove DOC...\n");
        return 2;
    }
    return 1;
}
