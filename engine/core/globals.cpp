/*
 * Builds a readers/writer lock from one mutex and one condition variable, and pairs it with the
 * shared variable block. Lock calls wait on the counts and flags in RWLock; each unlock changes
 * them under the mutex and then wakes the waiters. Every call gives 0 for a null lock, and an
 * unlock with nothing held gives 0 and changes nothing.
 */
#include "engine/core/globals.h"

#include <new>

#include "engine/core/block.h"

namespace vexil {

Block* GlobalVars = nullptr;
RWLock* GlobalVarsLock = nullptr;

int RWLockCreate(RWLock** lock) {
    if (!lock) return 0;
    *lock = new (std::nothrow) RWLock;
    return *lock ? 1 : 0;
}

int RWLockDestroy(RWLock** lock) {
    if (!lock || !*lock) return 0;
    delete *lock;
    *lock = nullptr;
    return 1;
}

int ReadLock(RWLock* lock) {
    if (!lock) return 0;
    std::unique_lock guard(lock->countLock);
    if (lock->writerFlag) {
        ++lock->waitingReaders;
        lock->changed.notify_all();
        lock->changed.wait(guard, [lock] { return !lock->writerFlag; });
        --lock->waitingReaders;
    }
    ++lock->readers;
    return 1;
}

int ReadUnlock(RWLock* lock) {
    if (!lock) return 0;
    {
        std::lock_guard guard(lock->countLock);
        if (lock->readers == 0) return 0;
        --lock->readers;
    }
    // Readers and writers wait on the same condition for different things, so all must wake; a
    // single wake could reach a waiter that still cannot go on.
    lock->changed.notify_all();
    return 1;
}

int WriteLock(RWLock* lock) {
    if (!lock) return 0;
    std::unique_lock guard(lock->countLock);
    // Writers queue among themselves first, then announce and wait for the
    // readers already inside.
    if (lock->writerHeld) {
        ++lock->waitingWriters;
        lock->changed.notify_all();
        lock->changed.wait(guard, [lock] { return !lock->writerHeld; });
        --lock->waitingWriters;
    }
    lock->writerHeld = true;
    lock->writerFlag = true;
    lock->changed.notify_all();
    // The flag is already up, so the reader count can only fall here. A thread must give back its
    // own read lock first, or it waits for itself.
    lock->changed.wait(guard, [lock] { return lock->readers == 0; });
    return 1;
}

int WriteUnlock(RWLock* lock) {
    if (!lock) return 0;
    {
        std::lock_guard guard(lock->countLock);
        if (!lock->writerHeld) return 0;
        lock->writerFlag = false;
        lock->writerHeld = false;
    }
    lock->changed.notify_all();
    return 1;
}

std::recursive_mutex& GlobalChangeLock() {
    static std::recursive_mutex lock;
    return lock;
}

int GlobalVarsCreate() {
    GlobalVarsFree();
    GlobalVars = block_create();
    if (!GlobalVars || !RWLockCreate(&GlobalVarsLock)) {
        GlobalVarsFree();
        return 0;
    }
    return 1;
}

void GlobalVarsFree() {
    block_free(GlobalVars);
    GlobalVars = nullptr;
    RWLockDestroy(&GlobalVarsLock);
}

}  // namespace vexil
