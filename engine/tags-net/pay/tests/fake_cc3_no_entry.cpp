// A module that loads but offers no ProcessCC3.
extern "C" __attribute__((visibility("default"))) int ProcessSomethingElse(void) { return 1; }
