// Running a program as a child: an argv (never a shell), standard input fed
// from a text, standard output and error read while it runs, a time limit,
// and the child's process group killed with it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexil::sys {

struct ChildRun {
    enum Outcome {
        Ended,        // the output pipe reported its end
        TimedOut,     // killed at the time limit; no output kept
        NoPipe,       // the pipes could not be made
        NoProcess,    // the program could not be started
        InputFailed,  // writing the input failed
        TooLarge,     // killed when its output passed the bound; no output kept
    };
    Outcome outcome = NoPipe;
    pid_t pid = 0;
    std::string output;  // each piece up to its first NUL byte
};

struct ChildOptions {
    std::string input;
    long timeoutMs = -1;  // negative: none
    bool kill = true;
    // The limit is the request's own: the child and its group end there
    // whatever `kill` says, since the request is over.
    bool requestLimit = false;
    long pipeSize = 4096;
    // The most output kept: a child that writes more is killed with its group.
    std::size_t outputLimit = SIZE_MAX;
};

// Runs argv[0] (a path; no search) with the descriptors 0, 1 and 2 only, in a
// process group of its own. When the calling thread has assumed an account,
// the child takes that account's ids before exec.
ChildRun RunChild(const std::vector<std::string>& argv, const ChildOptions& options);

}  // namespace vexil::sys
