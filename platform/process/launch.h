// How the suite's programs start a child program they wait for or talk to:
// an argument list (no shell), descriptors 0, 1 and 2 as given and every
// other one closed, every signal at its default disposition and none blocked
// (the parent may ignore SIGPIPE; its child must not inherit that), a process
// group of its own unless told otherwise, and optionally other ids. Every
// start outside the Qt windows comes here: CGI programs, the engine's child
// tags, the registry's ssh agent, the administration program's logon and
// systemctl, the site mapper's tools.
//
// The Qt programs' own starts stay with QProcess, whose children Qt reaps:
// detached (QProcess::startDetached) the xdg-open of a file or folder in the
// site mapper, the editor and the identity wizard, the tools the server's
// status window starts from the server root's admin folder, the editor's
// command-line tool runs and its validator (pennwick-validate); watched
// through Qt's event loop, the editor's shell open (xdg-open, whose exit
// status it reports) and pennwick-validate's tidy run, whose output it
// reads. None of these passes a shell or changes ids.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace talvern::process {

// The ids the child takes before it runs the program.
struct Ids {
    uid_t uid = 0;
    gid_t gid = 0;
    const gid_t* groups = nullptr;
    std::size_t groupCount = 0;
};

struct Launch {
    std::vector<std::string> argv;  // argv[0] is the program's path (see searchPath)
    // None: the parent's environment.
    std::optional<std::vector<std::string>> env;
    int in = -1, out = -1, err = -1;  // the child's 0, 1 and 2
    const char* directory = nullptr;  // null or empty: the parent's
    const Ids* ids = nullptr;         // null: the parent's
    // An argv[0] without a '/' is looked for along the parent's PATH.
    bool searchPath = false;
    // false: the parent's group, for a child that may ask at the terminal
    // (one in a background group stops when it reads there).
    bool ownGroup = true;
};

// 0 with the child's pid, or the errno of a start that failed (for a child
// that changes ids, of the exec too; that child is reaped).
int launch(const Launch& launch, pid_t* pid);

}  // namespace talvern::process
