#include "system.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace vexil {

unsigned long ThreadId() { return static_cast<unsigned long>(::syscall(SYS_gettid)); }

int SemCreate(Semaphore** semaphore) { return SemCreateCounted(1, semaphore); }

int SemCreateCounted(long n, Semaphore** semaphore) {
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
    auto ready = [&s] { return s.count > 0; };
    bool taken;
    if (milliseconds == kInfinite) {
        s.available.wait(lock, ready);
        taken = true;
    } else {
        taken = s.available.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
    }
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
        if (s.count >= s.maximum) return 0;
        ++s.count;
    }
    s.available.notify_one();
    return 1;
}

int SemClose(Semaphore** semaphore) {
    if (!semaphore || !*semaphore) return 0;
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
    unsigned long id = 0;
};

void* ThreadMain(void* arg) {
    // The record is shared with the starter, which waits only for the id.
    std::shared_ptr<ThreadStart> start = std::move(*static_cast<std::shared_ptr<ThreadStart>*>(arg));
    delete static_cast<std::shared_ptr<ThreadStart>*>(arg);
    {
        std::lock_guard guard(start->lock);
        start->id = ThreadId();
    }
    start->started.notify_all();
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(start->routine(start->parameter)));
}

}  // namespace

int StartThread(ThreadRoutine routine, void* parameter, bool wait, unsigned long* exitCode,
                unsigned long* threadId) {
    if (!routine) return 0;
    auto start = std::make_shared<ThreadStart>();
    start->routine = routine;
    start->parameter = parameter;
    auto* handoff = new std::shared_ptr<ThreadStart>(start);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, ThreadMain, handoff) != 0) {
        delete handoff;
        return 0;
    }
    {
        std::unique_lock guard(start->lock);
        start->started.wait(guard, [&start] { return start->id != 0; });
        if (threadId) *threadId = start->id;
    }
    if (wait) {
        void* result = nullptr;
        pthread_join(thread, &result);
        if (exitCode) *exitCode = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(result));
    } else {
        pthread_detach(thread);
    }
    return 1;
}

int WaitThread(unsigned long, unsigned long, WaitOutcome*) { return 0; }

void* LoadDll(const char* path) {
    // The library's own folder is searched for its dependencies through its
    // RUNPATH ($ORIGIN); the loader offers no other altered search order.
    return path ? ::dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
}

void* GetDllProc(void* module, const char* name) {
    return module && name ? ::dlsym(module, name) : nullptr;
}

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

std::string UnitName(const char* service) {
    std::string unit = service;
    if (unit.find('.') == std::string::npos) unit += ".service";
    return unit;
}

struct Bus {
    sd_bus* bus = nullptr;
    Bus() {
        if (sd_bus_open_system(&bus) < 0) bus = nullptr;
    }
    ~Bus() { sd_bus_flush_close_unref(bus); }
};

int CallManager(Bus& bus, const char* method, const char* types, const std::string& unit,
                const char* second, int signal = 0) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // The signal is read only by the "ssi" calls; "ss" ignores it.
    int r = sd_bus_call_method(bus.bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                               "org.freedesktop.systemd1.Manager", method, &error, &reply, types,
                               unit.c_str(), second, signal);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return r >= 0 ? 1 : 0;
}

unsigned long ServiceState(Bus& bus, const std::string& unit) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const char* path = nullptr;
    unsigned long state = 1;
    if (sd_bus_call_method(bus.bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                           "org.freedesktop.systemd1.Manager", "LoadUnit", &error, &reply, "s",
                           unit.c_str()) >= 0 &&
        sd_bus_message_read(reply, "o", &path) >= 0) {
        char* active = nullptr;
        if (sd_bus_get_property_string(bus.bus, "org.freedesktop.systemd1", path,
                                       "org.freedesktop.systemd1.Unit", "ActiveState", &error,
                                       &active) >= 0) {
            if (std::strcmp(active, "active") == 0 || std::strcmp(active, "reloading") == 0)
                state = 4;
            else if (std::strcmp(active, "activating") == 0)
                state = 2;
            else if (std::strcmp(active, "deactivating") == 0)
                state = 3;
            std::free(active);
        }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return state;
}

}  // namespace

int StartServiceByName(const char* service) {
    if (!service || !*service) return 0;
    Bus bus;
    if (!bus.bus) return 0;
    return CallManager(bus, "StartUnit", "ss", UnitName(service), "replace");
}

int ControlServiceByName(const char* service, unsigned long control, unsigned long* state) {
    if (!service || !*service) return 0;
    Bus bus;
    if (!bus.bus) return 0;
    std::string unit = UnitName(service);
    int accepted = 0;
    switch (control) {
    case 1: accepted = CallManager(bus, "StopUnit", "ss", unit, "replace"); break;
    case 2: accepted = CallManager(bus, "KillUnit", "ssi", unit, "main", SIGSTOP); break;
    case 3: accepted = CallManager(bus, "KillUnit", "ssi", unit, "main", SIGCONT); break;
    case 4: accepted = 1; break;
    default: accepted = 0; break;
    }
    if (accepted && state) *state = control == 2 ? 7 : ServiceState(bus, unit);
    return accepted;
}

}  // namespace vexil
