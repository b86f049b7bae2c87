// quendor: the web server program.
#include "server/app/service.h"

#if defined(__SANITIZE_ADDRESS__)
// Module faults are caught by the server's own SIGSEGV handler.
extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=1"; }
// The desktop bus library, which the status window's module brings in, keeps
// its connection's buffers until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() {
    return "halt_on_error=0:exitcode=66:second_deadlock_stack=1:suppressions=" QUENDOR_TSAN_SUPPRESSIONS;
}
#endif

int main(int argc, char** argv) { return program_entry(argc, argv); }
