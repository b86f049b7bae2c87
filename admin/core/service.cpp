#include "admin/core/service.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/process/launch.h"
#include "platform/services/service_manager.h"

namespace pelgrant {

namespace {

bool managerRunning() {
    svc::UnitState state;
    return svc::backend().state(kServerUnit, &state) && state.active == "active";
}

bool systemctlRestart(std::string& why) {
    // In the program's group: systemctl may ask for a password at the
    // terminal, and a child in a background group stops when it reads there.
    talvern::process::Launch l;
    l.argv = {"systemctl", "restart", "quendor"};
    l.in = 0, l.out = 1, l.err = 2;
    l.searchPath = true;
    l.ownGroup = false;
    pid_t pid = -1;
    if (int rc = talvern::process::launch(l, &pid); rc != 0) {
        why = std::string("systemctl: ") + std::strerror(rc);
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            why = std::string("systemctl: ") + std::strerror(errno);
            return false;
        }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    why = WIFEXITED(status)
              ? "systemctl restart quendor ended with status " + std::to_string(WEXITSTATUS(status))
              : std::string("systemctl restart quendor was killed");
    return false;
}

}  // namespace

ServerService& serverService() {
    static ServerService service{managerRunning, systemctlRestart};
    return service;
}

}  // namespace pelgrant
