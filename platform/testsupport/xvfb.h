// An X server of a test's own (Xvfb, no window manager) and what the test
// reads back from it: the windows a program shows and where they lie; and a
// window manager (openbox) for the tests that need one.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testsupport/child.h"
#include "platform/testsupport/run.h"

namespace talvern::test {

class Xvfb {
public:
    // Ready once the server has written its display number.
    Xvfb(int width, int height) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        // Without -noreset the server resets each time its last client
        // leaves, and drops a client that connects meanwhile: a program
        // started just after a probe ended found no display. Its standard
        // output carries nothing but the number.
        pid_ = StartChild({"Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", screen},
                          {}, fds[1]);
        ::close(fds[1]);
        std::string number;
        char c;
        while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() { StopChild(pid_); }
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
    // The whole frame a window manager gives the first shown window whose
    // name matches `regex`: the window's own area grown by the frame extents
    // the manager set on it, once it has set them.
    std::optional<Rect> framed(const std::string& regex) const {
        const std::vector<std::string> env = {"DISPLAY=" + display_};
        std::istringstream ids(Run({"xdotool", "search", "--onlyvisible", "--name", regex}, false, env).out);
        std::string id;
        if (!(ids >> id)) return std::nullopt;
        // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
        const std::string extents = Run({"xprop", "-id", id, "_NET_FRAME_EXTENTS"}, false, env).out;
        int l = 0, r = 0, t = 0, b = 0;
        const auto eq = extents.find('=');
        if (eq == std::string::npos ||
            std::sscanf(extents.c_str() + eq + 1, " %d, %d, %d, %d", &l, &r, &t, &b) != 4)
            return std::nullopt;
        const std::string info = Run({"xwininfo", "-id", id}, false, env).out;
        const auto number = [&info](const char* key) {
            const auto at = info.find(key);
            return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::strlen(key));
        };
        Rect f;
        f.x = number("Absolute upper-left X:") - l;
        f.y = number("Absolute upper-left Y:") - t;
        f.width = number("Width:") + l + r;
        f.height = number("Height:") + t + b;
        return f;
    }
    // Writes the whole screen to a PNG file.
    bool shoot(const std::string& path) const {
        return Run({"import", "-window", "root", path}, true, {"DISPLAY=" + display_}).status == 0;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// openbox managing an Xvfb's screen.
class Openbox {
public:
    static bool installed() {
        return ::access("/usr/bin/openbox", X_OK) == 0 && ::access("/usr/bin/xprop", X_OK) == 0;
    }

    // Running once the manager has named itself on the root window.
    explicit Openbox(const Xvfb& x) {
        const std::string display = "DISPLAY=" + x.display();
        // Its notes on menus it does not find are no test's output.
        const DevNull null;
        pid_ = StartChild({"/usr/bin/openbox"}, EnvOf({display}), null.fd(), null.fd());
        if (pid_ <= 0) return;
        for (int i = 0; i < 600 && !running_; ++i) {
            running_ =
                Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, false, {display}).out.find("window id") !=
                std::string::npos;
            if (!running_) ::usleep(50000);  // polling the root window, not waiting a fixed time
        }
    }
    ~Openbox() { StopChild(pid_); }
    Openbox(const Openbox&) = delete;
    Openbox& operator=(const Openbox&) = delete;

    bool running() const { return running_; }

private:
    pid_t pid_ = -1;
    bool running_ = false;
};

}  // namespace talvern::test
