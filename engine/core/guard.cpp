/*
 * Turns a fault signal into a false return. RunGuarded installs the handlers once per process,
 * sees that the thread has an alternate stack, links a Frame into the thread's chain and runs the
 * function. OnFault unlinks the innermost frame and jumps back to its sigsetjmp, where RunGuarded
 * returns false. CallTagHandler and CallHandlerGuarded put tag handlers on top of this and record
 * the error in the store.
 */
#include "guard.h"

#include <setjmp.h>
#include <signal.h>

#include <cstdlib>
#include <mutex>

#include "errors.h"

namespace vexil {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction g_previous[kSignalCount];
std::once_flag g_installed;

struct Frame {
    sigjmp_buf jump;
    Frame* outer;
};

// The alternate stack outlives every guard of its thread and goes with it.
struct AltStack {
    void* memory = nullptr;
    ~AltStack() {
        if (!memory) return;
        // The kernel must let go of the stack before its memory is freed.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        std::free(memory);
    }
    void ensure() {
        if (memory) return;
        stack_t current{};
        // A stack that someone else set for this thread is kept; memory stays null, so the
        // destructor leaves that stack alone.
        if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
        std::size_t size = 64 * 1024;
        memory = std::malloc(size);
        if (!memory) return;
        stack_t st{};
        st.ss_sp = memory;
        st.ss_size = size;
        if (sigaltstack(&st, nullptr) != 0) {
            std::free(memory);
            memory = nullptr;
        }
    }
};

thread_local Frame* t_top = nullptr;
thread_local AltStack t_stack;

void OnFault(int sig, siginfo_t* info, void* context) {
    if (Frame* f = t_top) {
        // Unlinked before the jump, so that a later fault reaches the outer guard and not a frame
        // that has already returned.
        t_top = f->outer;
        siglongjmp(f->jump, 1);
    }
    // No guard on this thread: hand the fault to whoever had it before.
    for (int i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] != sig) continue;
        const struct sigaction& old = g_previous[i];
        if (old.sa_flags & SA_SIGINFO) {
            if (old.sa_sigaction) return old.sa_sigaction(sig, info, context);
        } else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
            return old.sa_handler(sig);
        }
        // The default action: put it back and let the fault happen again.
        sigaction(sig, &old, nullptr);
        return;
    }
}

void Install() {
    struct sigaction sa {};
    sa.sa_sigaction = OnFault;
    // SA_ONSTACK moves the handler to the alternate stack; after a stack overflow the normal one
    // has no room to run it.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &sa, &g_previous[i]);
}

// RunGuarded passes a single pointer, so the arguments and the result travel together in this
// struct.
struct HandlerCall {
    TagHandler handler;
    const char* text;
    Block* store;
    char** output;
    const char* page;
    std::size_t* pagePosition;
    std::size_t* outputPosition;
    int result;
};

}  // namespace

bool RunGuarded(void (*fn)(void*), void* arg) {
    std::call_once(g_installed, Install);
    t_stack.ensure();
    Frame frame;
    frame.outer = t_top;
    // Saves the signal mask, so that the mask in force before the fault returns with the jump.
    if (sigsetjmp(frame.jump, 1) != 0) return false;
    // Armed only once sigsetjmp has filled the buffer, so OnFault has a valid place to jump to.
    t_top = &frame;
    try {
        fn(arg);
    } catch (...) {
        // The frame lives on this stack and dies with the exception, so the chain must drop it
        // first.
        t_top = frame.outer;
        throw;
    }
    t_top = frame.outer;
    return true;
}

int CallHandlerGuarded(TagHandler handler, const char* text, Block* store, char** output,
                       const char* page, std::size_t* pagePosition, std::size_t* outputPosition) {
    if (!handler) return 0;
    HandlerCall call{handler, text, store, output, page, pagePosition, outputPosition, 0};
    bool done = RunGuarded(
        [](void* p) {
            auto* c = static_cast<HandlerCall*>(p);
            c->result = c->handler(c->text, c->store, c->output, c->page, c->pagePosition,
                                   c->outputPosition);
        },
        &call);
    if (done) return call.result;
    SetError(store, 90);
    return 0;
}

int CallTagHandler(int index, const char* text, Block* store, char** output, const char* page,
                   std::size_t* pagePosition, std::size_t* outputPosition) {
    if (index != 0 && !TagEnabled(index)) {
        SetError(store, 140);
        return 0;
    }
    return CallHandlerGuarded(HandlerOf(index), text, store, output, page, pagePosition,
                              outputPosition);
}

}  // namespace vexil
