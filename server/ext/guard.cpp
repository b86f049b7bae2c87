#include "server/ext/guard.h"

#include <ucontext.h>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "server/core/errors.h"

namespace {

struct Armed {
    sigjmp_buf jump;
    volatile sig_atomic_t signal = 0;
};

thread_local Armed* t_armed = nullptr;

struct sigaction g_previous[4];
constexpr int kSignals[4] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// The alternate stack lets a module that ran off its stack still be caught.
struct AltStack {
    void* memory = nullptr;
    AltStack() {
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
        constexpr size_t kSize = 64 * 1024;
        memory = std::malloc(kSize);
        if (!memory) return;
        stack_t s{};
        s.ss_sp = memory;
        s.ss_size = kSize;
        if (sigaltstack(&s, nullptr) != 0) {
            std::free(memory);
            memory = nullptr;
        }
    }
    ~AltStack() {
        if (!memory) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        std::free(memory);
    }
};

void on_fault(int sig, siginfo_t* info, void* context) {
    Armed* armed = t_armed;
    if (armed && info && info->si_code > 0) {
        armed->signal = sig;
        // The jump restores no mask (saving one at every call is a system call):
        // the thread gets back the mask it faulted with, so a runtime that
        // wraps signal handlers (a sanitizer's) and blocked the signal while the
        // handler ran cannot leave it blocked.
        if (context) pthread_sigmask(SIG_SETMASK, &static_cast<ucontext_t*>(context)->uc_sigmask, nullptr);
        siglongjmp(armed->jump, 1);
    }
    for (int i = 0; i < 4; ++i) {
        if (kSignals[i] != sig) continue;
        const struct sigaction& p = g_previous[i];
        if ((p.sa_flags & SA_SIGINFO) && p.sa_sigaction) {
            p.sa_sigaction(sig, info, context);
            return;
        }
        if (p.sa_handler == SIG_IGN) return;
        if (p.sa_handler != SIG_DFL && p.sa_handler) {
            p.sa_handler(sig);
            return;
        }
    }
    // Default action: the instruction faults again and ends the process.
    signal(sig, SIG_DFL);
}

std::uint32_t code_of(int sig) {
    switch (sig) {
        case SIGILL:
            return kIllegalInstruction;
        case SIGFPE:
            return kDivideByZero;
        default:
            return kAccessViolation;
    }
}

}  // namespace

void install_module_guard() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_sigaction = on_fault;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &sa, &g_previous[i]);
    });
}

bool guarded_call(void (*fn)(void*), void* ctx, ModuleFault* fault) {
    thread_local AltStack alt_stack;
    (void)alt_stack;
    Armed armed;
    Armed* const outer = t_armed;
    // No mask saved here: the handler restores the faulting one (on_fault).
    if (sigsetjmp(armed.jump, 0)) {
        t_armed = outer;
        fault->code = code_of(armed.signal);
        fault->what.clear();
        return false;
    }
    t_armed = &armed;
    try {
        fn(ctx);
    } catch (const ServerException&) {
        t_armed = outer;
        throw;
    } catch (const std::exception& e) {
        t_armed = outer;
        fault->code = kModuleException;
        fault->what = e.what();
        return false;
    } catch (...) {
        t_armed = outer;
        fault->code = kModuleException;
        fault->what.clear();
        return false;
    }
    t_armed = outer;
    return true;
}
