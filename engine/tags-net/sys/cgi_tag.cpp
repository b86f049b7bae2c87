// icgi: a program's output in the page.
#include <chrono>
#include <cstdio>
#include <string>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/fault_guard.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/tag_args.h"
#include "engine/core/tags.h"
#include "engine/tags-net/io/net_util.h"
#include "engine/tags-net/sys/child_process.h"
#include "engine/tags-net/sys/sys_tags.h"
#include "platform/process/command_line.h"
#include "platform/text/ascii.h"

namespace vexil::sys {
namespace {

using net::Attribute;

// The page's folder for a relative program name; running the program is the
// tag's job, so it is not held to the file roots.
std::string ProgramPath(Block* store, const std::string& name) {
    if (name[0] == '/') return name;
    std::string pagePath = block_find(store, "i_path");
    std::size_t slash = pagePath.rfind('/');
    return (slash == std::string::npos ? std::string() : pagePath.substr(0, slash + 1)) + name;
}

}  // namespace

VEXIL_SYS_HANDLER(CgiTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string path, input, kill, timeout, buffer, pidName;
    if (!Attribute(text, store, "PATH", &path) || !Attribute(text, store, "STDIN", &input) ||
        !Attribute(text, store, "KILL", &kill, "True") ||
        !Attribute(text, store, "TIMEOUT", &timeout, "INFINITE") ||
        !Attribute(text, store, "BUFFER", &buffer, "4096") || !Attribute(text, store, "PID", &pidName))
        return 0;
    // Form values in PATH never reach a shell: it is split into an argv here.
    std::vector<std::string> argv = talvern::process::SplitCommandLine(path);
    if (argv.empty()) return Fail(store, 710);
    argv[0] = ProgramPath(store, argv[0]);

    ChildOptions options;
    options.input = input;
    options.kill = net::IsTrueText(kill);
    long limit = DecimalValue(timeout.c_str());
    options.timeoutMs = ascii::equalsNoCase(timeout, "infinite") ? -1 : limit < 0 ? 0 : limit;
    // No child outlives the request's time limit.
    const std::chrono::milliseconds left = RequestTimeLeft();
    if (left != std::chrono::milliseconds::max() &&
        (options.timeoutMs < 0 || options.timeoutMs >= left.count())) {
        options.timeoutMs = static_cast<long>(left.count());
        options.requestLimit = true;
    }
    options.pipeSize = DecimalValue(buffer.c_str());
    // The output is kept outside the engine's blocks until the tag copies it:
    // no more than that copy could take.
    options.outputLimit = RequestMemoryLeft();

    ChildRun run;
    if (!Shielded([&] { run = RunChild(argv, options); })) return Fail(store, 1340);
    int result = 1;
    switch (run.outcome) {
        case ChildRun::Ended:
            result = net::SetHandleBytes(store, output, run.output);
            break;
        case ChildRun::NoPipe:
            DiagLog("Error creating child read pipe", true);
            result = Fail(store, 2500);
            break;
        case ChildRun::NoProcess:
            DiagLog("Error creating child process", true);
            result = Fail(store, 1360);
            break;
        case ChildRun::InputFailed:
            DiagLog("WritePipeFailed", true);
            result = Fail(store, 2500);
            break;
        case ChildRun::TimedOut:
            DiagLog("Just killed process", true);
            result = Fail(store, 1350);
            break;
        case ChildRun::TooLarge:
            DiagLog("Killed process past the request's memory", true);
            result = Fail(store, 110);
            break;
    }
    if (!pidName.empty()) block_revise(store, pidName.c_str(), std::to_string(run.pid).c_str());
    return result;
}

}  // namespace vexil::sys
