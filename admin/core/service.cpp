#include "admin/core/service.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/services/service_manager.h"

extern char** environ;

namespace pelgrant {

namespace {

bool managerRunning() {
    svc::UnitState state;
    return svc::backend().state(kServerUnit, &state) && state.active == "active";
}

bool systemctlRestart(std::string& why) {
    std::vector<std::string> argv = {"systemctl", "restart", "quendor"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ); rc != 0) {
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
