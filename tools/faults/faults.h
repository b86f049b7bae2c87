// Fault injection for tests: makes the Nth allocation, write, fsync or rename
// (rename, renameat, renameat2)
// after arming fail, as a full disk, an I/O error or an exhausted heap would.
//
// Linked only into test programs (the library defines the C library's entry
// points itself and forwards to the next definition, so the sanitizers' and
// the C library's stay in place behind it). Arm it in-process, or with the
// environment variable TALVERN_FAULT="OP@N[,OP@N...]" read at start
// (OP: alloc, write, fsync, rename; N counts from 1), each optionally
// followed by ":TEXT" to count only files whose path holds TEXT (the file
// written or synced, the target of a rename). Writes and fsyncs count only on
// regular files, so sockets and pipes are never hit.
#pragma once

#include <cstddef>

namespace talvern::faults {

enum class Op { alloc, write, fsync, rename, count_ };

// The `n`th call of `op` from now fails (n >= 1); 0 disarms it. With a
// `path_part`, only calls on paths holding it count.
void arm(Op op, long n, const char* path_part = "");
void disarm_all();
// Calls of `op` counted since the last arm (or start), failed or not.
long calls(Op op);
// Whether an armed fault of `op` has fired since it was armed.
bool fired(Op op);

// Arms `op` at 1, 2, 3 ... and runs `step` each time until a run in which
// the fault did not fire (the step then had fewer calls than N); returns the
// number of runs in which it fired. `step` checks its own outcome.
template <class Step>
long each_failure(Op op, Step step) {
    long n = 1;
    for (;; ++n) {
        arm(op, n);
        step(n);
        const bool hit = fired(op);
        arm(op, 0);
        if (!hit) return n - 1;
    }
}

}  // namespace talvern::faults
