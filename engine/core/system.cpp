/*
 * Wraps the C++ library, pthreads, the dynamic loader and the service manager in plain calls that
 * mostly report 1 for done and 0 for refused. A semaphore is a count guarded by a mutex: waiting
 * takes a unit, releasing gives it back and wakes a waiter, and the handle must be created first
 * and closed last. A new thread shares a small record with its starter until its id is known.
 * Service calls turn the name into a unit first, then go to the service manager, except that
 * pausing and continuing the web server goes through its own socket.
 */
#include "engine/core/system.h"

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/config/server_tree.h"
#include "platform/registry/registry.h"
#include "platform/services/service_manager.h"
#include "platform/text/ascii.h"

namespace vexil {

unsigned long ThreadId() { return static_cast<unsigned long>(::syscall(SYS_gettid)); }

// With a single unit this works as a lock, but not a recursive one: a holder that waits again
// blocks on itself.
int SemCreate(Semaphore** semaphore) { return SemCreateCounted(1, semaphore); }

int SemCreateCounted(long n, Semaphore** semaphore) {
    // The starting count is also the ceiling, so a count below 1 would make a semaphore that
    // nobody could ever take.
    if (!semaphore || n < 1) return 0;
    *semaphore = new (std::nothrow) Semaphore;
    if (!*semaphore) return 0;
    (*semaphore)->count = n;
    (*semaphore)->maximum = n;
    return 1;
}

int SemWait(Semaphore** semaphore, unsigned long milliseconds, WaitOutcome* outcome) {
    if (!semaphore || !*semaphore) {
        // No semaphore to wait on: a caller must not go on as if it held it.
        if (outcome) *outcome = WaitOutcome::Failed;
        return 0;
    }
    Semaphore& s = **semaphore;
    std::unique_lock lock(s.mutex);
    // The condition is tested under the mutex before sleeping and after each wake-up, so a stray
    // wake-up or a unit already taken by another thread does no harm. A free unit is taken without
    // sleeping, which makes a time-out of 0 a plain try.
    auto ready = [&s] { return s.count > 0; };
    bool taken;
    if (milliseconds == kInfinite) {
        s.available.wait(lock, ready);
        taken = true;
    } else {
        taken = s.available.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
    }
    // The mutex is still held here, so two woken threads cannot take the same unit.
    if (taken) --s.count;
    if (outcome) *outcome = taken ? WaitOutcome::Signalled : WaitOutcome::TimedOut;
    return 1;
}

int SemWaitFor(Semaphore** semaphore, unsigned long milliseconds, WaitOutcome* outcome) {
    return SemWait(semaphore, milliseconds, outcome);
}

int SemRelease(Semaphore** semaphore) {
    if (!semaphore || !*semaphore) return 0;
    Semaphore& s = **semaphore;
    {
        std::lock_guard lock(s.mutex);
        // A release without a matching wait is refused, since it would let one holder too many in.
        // With a maximum of 1, a wait takes the count from 1 to 0, the first release restores 1,
        // and a second gives 0 and changes nothing.
        if (s.count >= s.maximum) return 0;
        ++s.count;
    }
    // One unit came back, so waking one waiter is enough; the mutex is already free for it.
    s.available.notify_one();
    return 1;
}

int SemClose(Semaphore** semaphore) {
    if (!semaphore || !*semaphore) return 0;
    // No thread may still be using the semaphore. Clearing the handle makes later calls through it
    // give 0, but copies of the pointer are left dangling.
    delete *semaphore;
    *semaphore = nullptr;
    return 1;
}

namespace {

struct ThreadStart {
    ThreadRoutine routine;
    void* parameter;
    std::mutex lock;
    std::condition_variable started;
    // Zero means that the thread has not reported yet; a real thread id is never 0.
    unsigned long id = 0;
};

void* ThreadMain(void* arg) {
    // The record is shared with the starter, which waits only for the id.
    std::shared_ptr<ThreadStart> start = std::move(*static_cast<std::shared_ptr<ThreadStart>*>(arg));
    // Only the heap-held pointer goes; the local one keeps the record alive even after the starter
    // has returned.
    delete static_cast<std::shared_ptr<ThreadStart>*>(arg);
    {
        std::lock_guard guard(start->lock);
        start->id = ThreadId();
    }
    start->started.notify_all();
    // The exit code travels as pthread's pointer-sized result, and StartThread turns it back after
    // the join.
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(start->routine(start->parameter)));
}

}  // namespace

int StartThread(ThreadRoutine routine, void* parameter, bool wait, unsigned long* exitCode,
                unsigned long* threadId) {
    if (!routine) return 0;
    auto start = std::make_shared<ThreadStart>();
    start->routine = routine;
    start->parameter = parameter;
    // pthread_create passes a single raw pointer, so the shared one travels on the heap. The new
    // thread deletes it; if no thread was created, that falls to the starter.
    auto* handoff = new std::shared_ptr<ThreadStart>(start);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, ThreadMain, handoff) != 0) {
        delete handoff;
        return 0;
    }
    {
        std::unique_lock guard(start->lock);
        // Testing the id rather than relying on the signal also covers a thread that reported
        // before this wait began.
        start->started.wait(guard, [&start] { return start->id != 0; });
        if (threadId) *threadId = start->id;
    }
    if (wait) {
        void* result = nullptr;
        pthread_join(thread, &result);
        if (exitCode) *exitCode = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(result));
    } else {
        // Nobody will join this thread, so it is detached to free its resources when it ends;
        // exitCode stays untouched.
        pthread_detach(thread);
    }
    return 1;
}

int WaitThread(unsigned long, unsigned long, WaitOutcome*) { return 0; }

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || !info.dli_fname) return {};
    return info.dli_fname;
}

// RTLD_NOW resolves every function at load time, so a missing one fails here and not at its first
// call.
void* LoadDll(const char* path) {
    // The library's own folder is searched for its dependencies through its
    // RUNPATH ($ORIGIN); the loader offers no other altered search order.
    return path ? ::dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
}

// The null test matters: dlsym takes a null handle as a search through the globally loaded
// libraries.
void* GetDllProc(void* module, const char* name) { return module && name ? ::dlsym(module, name) : nullptr; }

int FreeDll(void* module) { return !module || ::dlclose(module) == 0 ? 1 : 0; }

int SleepMs(unsigned long milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return 1;
}

// Engine threads have no window message queue here: nothing waits to be
// dispatched.
int PumpMessages() { return 1; }

int YieldMessages() {
    PumpMessages();
    sched_yield();
    return 1;
}

namespace {

// The web server pauses and continues through its own control socket in its
// root, so that it is never frozen in the middle of a request.
bool OwnControl(const std::string& unit, const char* command, unsigned long* state) {
    if (unit != "quendor.service") return false;
    const std::string root =
        servertree::textOr(winreg::HKEY_LOCAL_MACHINE, servertree::row("", "ServerRoot"), "");
    std::string path = (root.empty() ? std::string(".") : root) + "/quendor.ctl";
    sockaddr_un addr{};
    // The path and its closing NUL must fit the fixed array in the address; a longer one is
    // refused rather than cut.
    if (path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    std::string request = std::string(command) + "\n";
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char chunk[256];
        // At most 50 waits of 100 ms, so a silent server holds the caller for about five seconds.
        // The reply may come in pieces and is complete at its newline.
        for (int rounds = 0; rounds < 50 && reply.find('\n') == std::string::npos; ++rounds) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            reply.append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (reply.compare(0, 3, "OK ") != 0) return false;
    if (state) {
        // The word runs from position 3 to the next blank or newline: "OK PAUSED\n" has its
        // newline at 9, giving six characters, "PAUSED", and state 7.
        std::string word = reply.substr(3, reply.find_first_of(" \n", 3) - 3);
        *state = word == "PAUSED"          ? 7
                 : word == "RUNNING"       ? 4
                 : word == "STOP_PENDING"  ? 3
                 : word == "START_PENDING" ? 2
                                           : 1;
    }
    return true;
}

}  // namespace

int StartServiceByName(const char* service) {
    std::string unit = svc::serviceUnit(service ? service : "");
    if (unit.empty()) return 0;
    return svc::backend().request(unit, svc::Request::Start) ? 1 : 0;
}

int ControlServiceByName(const char* service, unsigned long control, unsigned long* state) {
    std::string unit = svc::serviceUnit(service ? service : "");
    if (unit.empty()) return 0;
    if ((control == 2 || control == 3) && unit == "quendor.service")
        return OwnControl(unit, control == 2 ? "pause" : "continue", state) ? 1 : 0;
    svc::Backend& manager = svc::backend();
    switch (control) {
        case 1:
            if (!manager.request(unit, svc::Request::Stop)) return 0;
            break;
        case 2:
            if (!manager.request(unit, svc::Request::Freeze)) return 0;
            break;
        case 3:
            if (!manager.request(unit, svc::Request::Thaw)) return 0;
            break;
        // Interrogation sends no request; the state query below does all its work.
        case 4:
            break;
        default:
            return 0;
    }
    svc::UnitState now;
    bool known = manager.state(unit, &now);
    // Interrogating a unit the manager does not know is a failed control.
    if (!known && control == 4) return 0;
    // A control that was accepted still succeeds when the state cannot be read; the state is then
    // 0.
    if (state) *state = known ? static_cast<unsigned long>(svc::stateNumber(now)) : 0;
    return 1;
}

bool IsServiceName(const char* service) { return !svc::serviceUnit(service ? service : "").empty(); }

}  // namespace vexil
