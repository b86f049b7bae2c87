// Semaphores, threads, library loading, sleeping and service control for the
// rest of the engine. Every engine lock is one of these semaphores.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/core/vexil.h"

namespace vexil {

struct Semaphore {
    std::mutex mutex;
    std::condition_variable available;
    long count;
    long maximum;
};

inline constexpr unsigned long kInfinite = 0xFFFFFFFFul;

enum class WaitOutcome { Signalled, TimedOut, Abandoned, Failed };

int SemCreate(Semaphore** semaphore);
int SemCreateCounted(long n, Semaphore** semaphore);
// 0 only when the wait could not be made; a time-out gives 1 and TimedOut.
int SemWait(Semaphore** semaphore, unsigned long milliseconds, WaitOutcome* outcome);
int SemWaitFor(Semaphore** semaphore, unsigned long milliseconds, WaitOutcome* outcome);
int SemRelease(Semaphore** semaphore);
int SemClose(Semaphore** semaphore);

using ThreadRoutine = unsigned long (*)(void* parameter);
// Starts a thread with the default stack size; with `wait` set, waits for it
// and stores its exit code.
int StartThread(ThreadRoutine routine, void* parameter, bool wait, unsigned long* exitCode,
                unsigned long* threadId);
int WaitThread(unsigned long threadId, unsigned long milliseconds, WaitOutcome* outcome);

void* LoadDll(const char* path);
// The file of a loaded module given any address inside it (dladdr).
std::string ModulePathOf(const void* address);
void* GetDllProc(void* module, const char* name);
int FreeDll(void* module);

int SleepMs(unsigned long milliseconds);
int PumpMessages();
int YieldMessages();

// Service control through the service manager layer: "name" and
// "name.service" mean the unit "name.service"; any other name (another kind
// of unit, a path) is refused.
int StartServiceByName(const char* service);
// Codes: 1 stop, 2 pause, 3 continue, 4 interrogate. `state` (may be null)
// receives the state after the control: 1 stopped, 2 start pending, 3 stop
// pending, 4 running, 5 continue pending, 6 pause pending, 7 paused (0 when
// the manager reports none). Pause and continue freeze and thaw a unit; the
// web server's own unit takes them through its control socket instead.
int ControlServiceByName(const char* service, unsigned long control, unsigned long* state = nullptr);
// Whether a text names a service unit that the calls above accept.
bool IsServiceName(const char* service);

// The calling thread's id as the logs write it.
unsigned long ThreadId();

}  // namespace vexil
