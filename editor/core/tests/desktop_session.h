// A desktop session of a test's own for network drives: a private session
// bus and GVfs (gvfsd, its FUSE folder) in the test's folder, with a home of
// its own (nss_wrapper names it, since ssh reads known_hosts and its
// configuration from the account's home, not from $HOME). Everything it
// starts ends by PID with it, the FUSE folder unmounted.
#pragma once

#include "platform/publish/tests/sshd_peer.h"
#include "platform/testsupport/child.h"
#include "platform/testsupport/run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace pennwick_test {

using talvern::test::Env;
using talvern::test::StartChild;
using talvern::test::StopChild;

// What the drive tests need; missing, they skip unless the run asks for every peer.
inline constexpr const char* kDriveTestNeeds =
    "needs sshd, gvfs (gvfs-backends, gvfs-fuse), dbus-daemon and libnss-wrapper";
inline bool PeersRequired() { return std::getenv("TALVERN_REQUIRE_PEERS") != nullptr; }

class DesktopSession {
public:
    static constexpr const char* kGvfsd = "/usr/libexec/gvfsd";
    static constexpr const char* kNssWrapper = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";

    static bool Installed() {
        return access(kGvfsd, X_OK) == 0 && access("/usr/libexec/gvfsd-sftp", X_OK) == 0 &&
               access("/usr/bin/dbus-daemon", X_OK) == 0 && access(kNssWrapper, R_OK) == 0;
    }

    // `dir`: the test's folder (short: sockets live under it).
    explicit DesktopSession(const std::string& dir) : dir_(dir) {
        namespace fs = std::filesystem;
        fs::create_directories(run());
        chmod(run().c_str(), 0700);
        fs::create_directories(home() + "/.ssh");
        // A loopback server's key is taken on trust by the desktop unless it
        // goes by another name; the alias makes it checked as a remote one is.
        write(home() + "/.ssh/config", "Host 127.0.0.1\n  HostKeyAlias drive-test-server\n");
        write(dir + "/session-passwd", "root:x:0:0:root:" + home() + ":/bin/sh\n");
        write(dir + "/session-group", "root:x:0:\n");
        write(dir + "/bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:path=" +
                  run() +
                  "/bus</listen>\n"
                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        bus_ = start({"/usr/bin/dbus-daemon", "--config-file=" + dir + "/bus.conf", "--nofork"}, {});
        if (!waitFor([&] { return std::filesystem::exists(run() + "/bus"); })) return;
        // With SIGPIPE ignored, as a desktop's service manager starts it: its
        // FUSE helper and backends, which inherit that, write to closed pipes.
        gvfsd_ = start({"/usr/bin/env", "--ignore-signal=PIPE", kGvfsd}, daemonEnv());
        ready_ = waitFor([&] { return owned("org.gtk.vfs.Daemon"); });
        // gvfsd starts its FUSE folder at once when FUSE can be had.
        if (ready_ && access("/dev/fuse", R_OK | W_OK) == 0 && access("/usr/libexec/gvfsd-fuse", X_OK) == 0)
            fuse_ = waitFor([&] { return mounted(); });
    }

    ~DesktopSession() {
        StopChild(gvfsd_);
        StopChild(bus_);
        // gvfsd's helpers (its FUSE process, backends, their ssh) end with
        // their bus; any left over is ended by its PID.
        if (!waitFor([&] { return ours().empty(); }))
            for (pid_t pid : ours()) kill(pid, SIGKILL);
        waitFor([&] { return ours().empty(); });
        if (mounted()) talvern::test::Run({"fusermount", "-u", "-z", run() + "/gvfs"});
    }
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    bool ready() const { return ready_; }
    // Whether shares appear as local files under the FUSE folder.
    bool fuse() const { return fuse_; }
    std::string run() const { return dir_ + "/run"; }
    std::string home() const { return dir_ + "/home"; }
    std::string busAddress() const { return "unix:path=" + run() + "/bus"; }
    // What a client of this session needs in its environment.
    std::map<std::string, std::string> clientEnv() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", busAddress()},
                {"XDG_RUNTIME_DIR", run()},
                // The desktop's disk and phone monitors are not this test's.
                {"GVFS_REMOTE_VOLUME_MONITOR_IGNORE", "1"}};
    }
    // The processes of this session: their command lines name its folder.
    std::vector<pid_t> ours() const {
        std::vector<pid_t> pids;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string cmd = read(e.path().string() + "/cmdline");
            if (cmd.find(run()) != std::string::npos || cmd.find(dir_ + "/bus.conf") != std::string::npos)
                pids.push_back(std::stoi(name));
        }
        return pids;
    }
    bool mounted() const { return read("/proc/mounts").find(" " + run() + "/gvfs ") != std::string::npos; }
    static std::string read(const std::string& path) { return publish_test::ReadFile(path); }
    static void write(const std::string& path, const std::string& bytes) {
        publish_test::WriteFile(path, bytes);
    }

private:
    Env daemonEnv() const {
        const std::map<std::string, std::string> client = clientEnv();
        Env env(client.begin(), client.end());
        const std::string d = dir_;
        // No agent, askpass or display of the person running the tests.
        env.insert({{"HOME", home()},
                    {"XDG_CACHE_HOME", d + "/cache"},
                    {"XDG_CONFIG_HOME", d + "/config"},
                    {"XDG_DATA_HOME", d + "/data"},
                    {"LD_PRELOAD", kNssWrapper},
                    {"NSS_WRAPPER_PASSWD", d + "/session-passwd"},
                    {"NSS_WRAPPER_GROUP", d + "/session-group"},
                    {"SSH_AUTH_SOCK", ""},
                    {"SSH_ASKPASS", ""},
                    {"DISPLAY", ""}});
        return env;
    }
    // Starts argv in the background, quiet, with `env` over the test's own.
    static pid_t start(const std::vector<std::string>& argv, const Env& env) {
        const talvern::test::DevNull quiet;
        return StartChild(argv, env, quiet.fd(), quiet.fd());
    }
    // Polls `done` for up to 20 s.
    template <class F>
    static bool waitFor(F done) {
        for (int i = 0; i < 1000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling a state, not a fixed wait
        }
        return done();
    }
    bool owned(const char* name) const {
        return talvern::test::Run({"dbus-send", "--bus=" + busAddress(), "--print-reply",
                                   "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus.GetNameOwner", std::string("string:") + name},
                                  false)
                   .status == 0;
    }

    std::string dir_;
    pid_t bus_ = -1, gvfsd_ = -1;
    bool ready_ = false, fuse_ = false;
};

}  // namespace pennwick_test
