// The driver manager's ini reader keeps what it parsed until the process
// ends and never frees it; that is its own, not the engine's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libodbcinst.so\n"; }
