#include "engine/core/fault_guard.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>

#include <mutex>

namespace vexil {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

struct GuardFrame {
    sigjmp_buf point;
    GuardFrame* outer;
};

// One plain per-thread record, so that a guard looks its thread up once
// (the engine is loaded as a module: each lookup is a call).
struct GuardThread {
    GuardFrame* innermost;
    bool prepared;
};
thread_local GuardThread t_guard{nullptr, false};

struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];
std::once_flag g_installed;

// A stack of its own for the signal handler, so that a fault raised by an
// exhausted stack can still be caught.
struct AltStack {
    void* base = nullptr;
    std::size_t size = 0;
    AltStack() {
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
        size = 64 * 1024;
        base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            base = nullptr;
            return;
        }
        stack_t mine{};
        mine.ss_sp = base;
        mine.ss_size = size;
        if (sigaltstack(&mine, nullptr) != 0) {
            munmap(base, size);
            base = nullptr;
        }
    }
    ~AltStack() {
        if (!base) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(base, size);
    }
};

void OnFault(int signal, siginfo_t* info, void* context) {
    if (GuardFrame* frame = t_guard.innermost) siglongjmp(frame->point, 1);
    // Not ours: pass it on to whoever handled it before (the host's own
    // guard, say) and stay installed, so later faults still reach our guards.
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        if (kSignals[i] != signal) continue;
        const struct sigaction& previous = g_previous[i];
        if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
            previous.sa_sigaction(signal, info, context);
            return;
        }
        if (previous.sa_handler == SIG_IGN) return;
        if (previous.sa_handler != SIG_DFL && previous.sa_handler) {
            previous.sa_handler(signal);
            return;
        }
    }
    // Default action, also for a signal sent rather than raised by a fault.
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void Install() {
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    // The handler never returns into the guarded code, so the signal must
    // not stay blocked after the jump.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        sigaction(kSignals[i], &action, &g_previous[i]);
}

// The handlers of the process and this thread's signal stack, at the
// thread's first guard.
[[gnu::noinline]] void PrepareThread(GuardThread& state) {
    std::call_once(g_installed, Install);
    thread_local AltStack altStack;
    (void)altStack;
    state.prepared = true;
}

}  // namespace

bool RunGuarded(void (*body)(void*), void* context) {
    // The record's address is taken once: the compiler would ask the TLS
    // descriptor for it again at every use around the calls below.
    GuardThread* record = &t_guard;
    asm("" : "+r"(record));
    GuardThread& state = *record;
    if (!state.prepared) PrepareThread(state);
    GuardFrame frame;
    frame.outer = state.innermost;
    if (sigsetjmp(frame.point, 0) != 0) {
        state.innermost = frame.outer;
        return false;
    }
    state.innermost = &frame;
    try {
        body(context);
    } catch (...) {
        state.innermost = frame.outer;
        throw;
    }
    state.innermost = frame.outer;
    return true;
}

}  // namespace vexil
