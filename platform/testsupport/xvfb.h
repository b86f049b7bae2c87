// An X server of a test's own (Xvfb, no window manager) and what the test
// reads back from it: the windows a program shows and where they lie.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testsupport/run.h"

extern char** environ;

namespace talvern::test {

class Xvfb {
public:
    // Ready once the server has written its display number.
    Xvfb(int width, int height) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        std::vector<std::string> argv = {"Xvfb", "-displayfd", "3", "-nolisten",
                                         "tcp",  "-screen",    "0", screen};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        std::string number;
        char c;
        while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // Empty when the server did not start.
    const std::string& display() const { return display_; }

    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
    };
    // The first shown window whose name matches `regex`, as the server has it.
    std::optional<Rect> window(const std::string& regex) const {
        const std::vector<std::string> env = {"DISPLAY=" + display_};
        std::istringstream ids(Run({"xdotool", "search", "--onlyvisible", "--name", regex}, false, env).out);
        std::string id;
        if (!(ids >> id)) return std::nullopt;
        std::istringstream lines(Run({"xdotool", "getwindowgeometry", "--shell", id}, false, env).out);
        Rect r;
        int seen = 0;
        for (std::string line; std::getline(lines, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq);
            int* to = key == "X"        ? &r.x
                      : key == "Y"      ? &r.y
                      : key == "WIDTH"  ? &r.width
                      : key == "HEIGHT" ? &r.height
                                        : nullptr;
            if (!to) continue;
            *to = std::stoi(line.substr(eq + 1));
            ++seen;
        }
        if (seen != 4) return std::nullopt;
        return r;
    }
    // Writes the whole screen to a PNG file.
    bool shoot(const std::string& path) const {
        return Run({"import", "-window", "root", path}, true, {"DISPLAY=" + display_}).status == 0;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace talvern::test
