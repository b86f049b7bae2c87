// The global variables shared by every request, and the readers/writer lock
// that guards them: any number of readers, or one writer alone. Writers win:
// once a writer has announced itself, arriving readers wait until it is done.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "engine/core/vexil.h"

namespace vexil {

struct RWLock {
    std::mutex countLock;              // guards the fields below
    std::condition_variable changed;   // signalled whenever they change
    bool writerHeld = false;           // one writer holds the write lock
    std::uint32_t readers = 0;         // readers inside
    bool writerFlag = false;           // a writer has announced itself
    std::uint32_t waitingReaders = 0;  // readers held back by the flag
    std::uint32_t waitingWriters = 0;  // writers queued behind the one inside
};

int RWLockCreate(RWLock** lock);
int RWLockDestroy(RWLock** lock);
int ReadLock(RWLock* lock);
int ReadUnlock(RWLock* lock);
int WriteLock(RWLock* lock);
int WriteUnlock(RWLock* lock);

// The engine's global store and its lock, from engine start to engine stop.
extern Block* GlobalVars;
extern RWLock* GlobalVarsLock;
int GlobalVarsCreate();
void GlobalVarsFree();

// Held by a tag that sets a global from before its text is resolved until
// the change is made, so that a value computed from a global (a counter's
// `:n` plus one) is written back before any other such change begins: no
// increment is lost between the read and the write. Only those tags wait on
// it; reading the globals never does. Recursive, since a value may itself run
// a tag that sets a global.
std::recursive_mutex& GlobalChangeLock();

}  // namespace vexil
