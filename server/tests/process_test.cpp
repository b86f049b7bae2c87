// The real program as a process: fatal start-up texts and exit status,
// options, the service manager's READY, the control socket, SIGTERM, the
// RevNumber reload and the counters file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/testsupport/child.h"
#include "platform/testsupport/loopback.h"
#include "platform/testsupport/xvfb.h"
#include "server/core/counters.h"
#include "server/tests/support/fixture.h"
#include "server/tests/support/http.h"

using namespace testsupport;

const char* const kCtl = QUENDOR_CTL_BIN;
using Clock = std::chrono::steady_clock;

namespace {

#ifdef QUENDOR_BIN
const char* kQuendor = QUENDOR_BIN;
#else
const char* kQuendor = nullptr;
#endif

std::string section(const std::string& key) {
    return std::string("\n[") + kConfigKey + (key.empty() ? "" : "\\" + key) + "]\n";
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// How long a start or a stop may take at most: under a machine loaded on
// every core the sanitizer build needs well over 15 s to come up.
constexpr int kStartStopMs = 60000;

// One server process with a registry and root of its own.
class Process {
public:
    Process() {
        for (const char* d : {"docs", "logs", "temp", "tvdocs", "icons", "admin"})
            mkdir((root_.path() + "/" + d).c_str(), 0755);
        import_reg_file(reg_.path(), std::string(SERVER_SOURCE_DIR) + "/default-config.reg");
        import(section("") + reg_sz("ServerRoot", root_.path()) +
               reg_dword("TCP Port", ClosedLoopbackPort()) + reg_dword("SSL Port", 0) + section("DocMap") +
               reg_sz("/", "docs"));
    }
    ~Process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void import(const std::string& body) { import_reg(reg_.path(), body); }
    RunResult regtool(const std::vector<std::string>& args) { return run_regtool(reg_.path(), args); }

    // The X display the program runs on; none: Qt's offscreen platform.
    void set_display(const std::string& display) { display_ = display; }

    void start(const std::vector<std::string>& args = {}, const std::string& notify_socket = "") {
        std::vector<std::string> argv{kQuendor};
        argv.insert(argv.end(), args.begin(), args.end());
        const int out =
            open((root_.path() + "/quendor.out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        talvern::test::Env env = {{"TALVERN_REGISTRY", reg_.path()}};
        if (display_.empty()) {
            env["QT_QPA_PLATFORM"] = "offscreen";
        } else {
            env["QT_QPA_PLATFORM"] = env["WAYLAND_DISPLAY"] = std::nullopt;
            env["DISPLAY"] = display_;
        }
        env["NOTIFY_SOCKET"] = notify_socket.empty() ? std::nullopt : std::optional(notify_socket);
        talvern::process::Launch program;
        program.argv = argv;
        program.env = talvern::test::Environment(env);
        program.in = 0;
        program.out = program.err = out;
        program.directory = root_.path().c_str();
        program.ownGroup = false;
        if (out < 0 || talvern::process::launch(program, &pid_) != 0) pid_ = -1;
        if (out >= 0) close(out);
    }

    // Exit status, or -1 when it did not end within `ms`.
    int wait_exit(int ms) {
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            sleep_ms(20);
        }
        return -1;
    }
    int stop() {
        if (pid_ > 0) kill(pid_, SIGTERM);
        return wait_exit(kStartStopMs);
    }
    // True once the program (not the child before its exec, which a
    // sanitizer's fork may leave with every signal blocked for a while)
    // holds SIGTERM in its main thread's blocked-signal mask.
    bool wait_term_blocked(int ms = kStartStopMs) {
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        const unsigned long long term = 1ull << (SIGTERM - 1);
        char* program = realpath(kQuendor, nullptr);
        const std::string want = program ? program : kQuendor;
        std::free(program);
        while (Clock::now() < deadline) {
            const std::string proc = "/proc/" + std::to_string(pid_);
            char exe[4096];
            const ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
            if (n <= 0 || std::string(exe, static_cast<std::size_t>(n)) != want) {
                sleep_ms(5);
                continue;
            }
            std::ifstream in(proc + "/status");
            std::string line;
            while (std::getline(in, line))
                if (line.rfind("SigBlk:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & term))
                    return true;
            sleep_ms(5);
        }
        return false;
    }
    // True once the file below the root exists.
    bool wait_file(const std::string& rel, int ms = kStartStopMs) {
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) {
            if (access((root_.path() + "/" + rel).c_str(), F_OK) == 0) return true;
            sleep_ms(5);
        }
        return false;
    }

    // One command over the control socket; "" when it cannot connect.
    std::string control(const std::string& command) { return control_command(root_.path(), command); }
    bool wait_running(int ms = kStartStopMs) {
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) {
            if (control("status").rfind("OK RUNNING", 0) == 0) return true;
            if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            sleep_ms(50);
        }
        return false;
    }

    // A 4-byte root value, read the way the tools read it.
    bool root_bin(const char* name, uint32_t& out) {
        setenv("TALVERN_REGISTRY", reg_.path().c_str(), 1);
        winreg::Key k;
        if (k.open(winreg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Falmer\\WebServer\\CurrentVersion") != 0)
            return false;
        std::vector<winreg::BYTE> data;
        if (k.query(name, data) != 0 || data.size() != 4) return false;
        std::memcpy(&out, data.data(), 4);
        return true;
    }
    bool wait_root_bin(const char* name, uint32_t want, int ms) {
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        uint32_t v = 0;
        while (Clock::now() < deadline) {
            if (root_bin(name, v) && v == want) return true;
            sleep_ms(100);
        }
        return false;
    }
    std::string set_rev(uint32_t v) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF,
                      v >> 24);
        RunResult r = regtool({"set", "-t", "binary", kConfigKey, "RevNumber", hex});
        return r.err;
    }

    std::string file(const std::string& rel) { return ReadFile(root_.path() + "/" + rel); }
    const std::string& root() const { return root_.path(); }
    const std::string& registry() const { return reg_.path(); }
    pid_t pid() const { return pid_; }
    // The files the running program has mapped.
    std::string maps() const { return ReadFile("/proc/" + std::to_string(pid_) + "/maps"); }

private:
    std::string display_;
    TempDir root_{"proc-root"};
    TempDir reg_{"proc-reg"};
    pid_t pid_ = -1;
};

#define REQUIRE_PROGRAM() \
    if (!kQuendor) GTEST_SKIP() << "quendor is not built"

struct StartFailure {
    const char* name;
    std::string reg;
    const char* text;
};

class StartFailureTest : public ::testing::TestWithParam<StartFailure> {};

TEST_P(StartFailureTest, StopsWithTheTextAndAFailureStatus) {
    REQUIRE_PROGRAM();
    Process p;
    p.import(GetParam().reg);
    p.start();
    EXPECT_EQ(1, p.wait_exit(kStartStopMs));
    EXPECT_NE(std::string::npos, p.file("abort.log").find(GetParam().text)) << p.file("abort.log");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailureTest,
    ::testing::Values(StartFailure{"StringPort", section("") + "\"TCP Port\"=\"8080\"\n",
                                   "Wrong type of registry data for \"TCP Port\".\n"},
                      StartFailure{"MissingTooBusyMsg", section("") + "\"TooBusyMsg\"=-\n",
                                   "Bad or missing data \"TooBusyMsg\" in registry."},
                      StartFailure{"MissingServerRoot",
                                   section("") + "\"ServerRoot\"=\"/nonexistent/quendor\"\n",
                                   "Server root directory \"/nonexistent/quendor\" does not exist."},
                      // Values that would listen elsewhere, never answer, refuse
                      // everyone or wrap a time-out round to almost nothing.
                      StartFailure{"PortAbove65535", section("") + reg_dword("TCP Port", 93687),
                                   "Bad or missing data \"TCP Port\" in registry."},
                      StartFailure{"SslPortAbove65535", section("") + reg_dword("SSL Port", 65536),
                                   "Bad or missing data \"SSL Port\" in registry."},
                      StartFailure{"NoWorkers", section("") + reg_dword("MaxThreads", 0),
                                   "Bad or missing data \"MaxThreads\" in registry."},
                      StartFailure{"NoInitialWorkers", section("") + reg_dword("NumInitialThreads", 0),
                                   "Bad or missing data \"NumInitialThreads\" in registry."},
                      StartFailure{"MaxConnectsNegative", section("") + reg_dword("MaxConnects", 0x80000000u),
                                   "Bad or missing data \"MaxConnects\" in registry."},
                      StartFailure{"RecvTimeoutWraps", section("") + reg_dword("RecvTimeout", 4294968),
                                   "Bad or missing data \"RecvTimeout\" in registry."},
                      StartFailure{"SendTimeoutWraps", section("") + reg_dword("SendTimeout", 0xFFFFFFFFu),
                                   "Bad or missing data \"SendTimeout\" in registry."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Process, DwordPortRunsWithTheNoLookupOption) {
    REQUIRE_PROGRAM();
    Process p;
    p.start({"-d", "-z"});
    ASSERT_TRUE(p.wait_running()) << p.file("abort.log") << p.file("quendor.out");
    EXPECT_EQ(std::string::npos, p.file("logs/server.log").find("illegal option"));
    // The control socket is the owner's only.
    struct stat st;
    ASSERT_EQ(0, stat((p.root() + "/quendor.ctl").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(0, p.stop());
}

// Help and unknown options are answered before the registry is read: an empty
// registry and an empty folder stay empty, nothing listens.
TEST(Process, HelpPrintsTheUsageAndUnknownOptionsExitTwoWithoutStarting) {
    REQUIRE_PROGRAM();
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {{"--help"}, 0, "Usage: quendor [-d] [-z]\n", ""},
        {{"-h"}, 0, "Usage: quendor [-d] [-z]\n", ""},
        {{"-d", "-zh"}, 0, "Usage: quendor [-d] [-z]\n", ""},
        {{"-x", "-d"}, 2, "", "quendor: unknown option -x (quendor --help lists the options)\n"},
        {{"-dq"}, 2, "", "quendor: unknown option -dq (quendor --help lists the options)\n"},
        {{"--version"}, 2, "", "quendor: unknown option --version (quendor --help lists the options)\n"},
        {{"--hel"}, 2, "", "quendor: unknown option --hel (quendor --help lists the options)\n"},
    };
    for (const auto& c : cases) {
        TempDir cwd{"help-cwd"}, registry{"help-reg"};
        std::vector<std::string> argv{"env", "-C", cwd.path(), kQuendor};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r =
            run_program(argv, {{"TALVERN_REGISTRY", registry.path()}, {"QT_QPA_PLATFORM", "offscreen"}});
        EXPECT_EQ(c.status, r.exit_code) << c.args[0] << "\n" << r.err;
        if (c.status == 0) {
            EXPECT_EQ(0u, r.out.find(c.out)) << r.out;
            EXPECT_NE(std::string::npos, r.out.find("  -h, --help  print this help and exit\n")) << r.out;
        } else {
            EXPECT_EQ("", r.out);
        }
        EXPECT_EQ(c.err, r.err);
        for (const TempDir* d : {&cwd, &registry})
            EXPECT_EQ("", run_program({"find", d->path(), "-mindepth", "1"}).out) << c.args[0];
    }
}

// A second server on a running server's root says so on its standard error
// and leaves the running server's start-up log, logs and service alone.
TEST(Process, SecondServerOnALiveRootNamesTheHolderAndWritesNoLog) {
    REQUIRE_PROGRAM();
    Process p;
    p.start();
    ASSERT_TRUE(p.wait_running()) << p.file("abort.log") << p.file("quendor.out");
    const std::vector<std::string> logs{"abort.log", "logs/server.log", "logs/error.log", "logs/access.log"};
    std::vector<std::string> before;
    for (const auto& l : logs) before.push_back(p.file(l));
    RunResult r = run_program({"env", "-C", p.root(), kQuendor},
                              {{"TALVERN_REGISTRY", p.registry()}, {"QT_QPA_PLATFORM", "offscreen"}});
    EXPECT_EQ(1, r.exit_code) << r.err;
    EXPECT_EQ(
        "quendor: the server root " + p.root() + " is in use by process " + std::to_string(p.pid()) + "\n",
        r.err);
    for (std::size_t i = 0; i < logs.size(); ++i) EXPECT_EQ(before[i], p.file(logs[i])) << logs[i];
    EXPECT_EQ(0u, p.control("status").rfind("OK RUNNING", 0));
    EXPECT_EQ(0, p.stop());
}

// A root run on a tree whose settings belong to the service account makes
// its files as that account, so that the service can open them afterwards;
// a file of root's left from before is named on standard error.
TEST(Process, StartedAsRootItTakesTheAccountThatOwnsItsSettings) {
    REQUIRE_PROGRAM();
    if (geteuid() != 0) GTEST_SKIP() << "needs to start as root";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    Process p;
    const int port = ClosedLoopbackPort();
    p.import(section("") + reg_dword("TCP Port", static_cast<unsigned>(port)));
    write_file(p.root() + "/docs/page.txt", "the page\n");
    RunResult given = run_program({"chown", "-R", "nobody:", p.root(), p.registry()});
    ASSERT_EQ(0, given.exit_code) << given.err;
    p.start();
    // Its control socket answers its own account only: it is asked by HTTP.
    HttpResponse page;
    const auto until = Clock::now() + std::chrono::milliseconds(kStartStopMs);
    while (page.status != 200 && Clock::now() < until && p.wait_exit(50) == -1)
        page = http_request(port, "GET /page.txt HTTP/1.0\r\n\r\n", 2000);
    ASSERT_EQ(page.status, 200) << p.file("abort.log") << p.file("quendor.out");
    EXPECT_EQ(page.body, "the page\n");
    // No right of root's is left but the one to listen on low ports.
    const std::string status = ReadFile("/proc/" + std::to_string(p.pid()) + "/status");
    const std::string uid = std::to_string(nobody->pw_uid);
    EXPECT_NE(status.find("\nUid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid + "\n"), std::string::npos)
        << status;
    EXPECT_NE(status.find("\nCapPrm:\t0000000000000400\n"), std::string::npos) << status;
    EXPECT_NE(status.find("\nCapEff:\t0000000000000400\n"), std::string::npos) << status;
    for (const char* made : {"abort.log", "wwwctrs.dat", "logs/server.log", "logs/access.log"}) {
        struct stat st;
        ASSERT_EQ(0, stat((p.root() + "/" + made).c_str(), &st)) << made;
        EXPECT_EQ(st.st_uid, nobody->pw_uid) << made;
    }
    // The store's journal files too.
    for (const auto& entry : std::filesystem::directory_iterator(p.registry())) {
        struct stat st;
        ASSERT_EQ(0, stat(entry.path().c_str(), &st)) << entry.path();
        EXPECT_EQ(st.st_uid, nobody->pw_uid) << entry.path();
    }
    EXPECT_EQ(0, p.stop());

    // What an earlier run as root left: the account cannot open it.
    write_file(p.root() + "/abort.log", "");
    ASSERT_EQ(0, chown((p.root() + "/abort.log").c_str(), 0, 0));
    ASSERT_EQ(0, chmod((p.root() + "/abort.log").c_str(), 0600));
    const std::string before = p.file("quendor.out");
    p.start();
    EXPECT_EQ(1, p.wait_exit(kStartStopMs));
    EXPECT_EQ(p.file("quendor.out").substr(before.size()),
              "quendor: cannot open abort.log in " + p.root() + ": Permission denied\n");
}

// A start refused for a bad value says why on the standard error it was
// given, not only in abort.log.
TEST(Process, AFailedStartTellsItsReasonOnStandardError) {
    REQUIRE_PROGRAM();
    Process p;
    p.import(section("") + reg_sz("TempDir", p.root() + "/no-such-folder"));
    p.start();
    EXPECT_EQ(1, p.wait_exit(kStartStopMs));
    const std::string reason = p.file("abort.log");
    EXPECT_NE(reason.find("no-such-folder"), std::string::npos) << reason;
    EXPECT_NE(p.file("quendor.out").find(reason), std::string::npos) << p.file("quendor.out");
}

TEST(Process, StopDuringStartUpStillEndsTheServer) {
    REQUIRE_PROGRAM();
    // As soon as the program holds SIGTERM back (its first act in main), and
    // once the server thread has opened its start-up log.
    for (const char* stage : {"signals blocked", "start-up log open"}) {
        Process p;
        p.start();
        bool reached =
            std::string(stage) == "signals blocked" ? p.wait_term_blocked() : p.wait_file("abort.log");
        ASSERT_TRUE(reached) << stage;
        EXPECT_EQ(0, p.stop()) << stage << "\n" << p.file("abort.log") << p.file("logs/server.log");
    }
}

TEST(Process, PortInUseEndsStartUpWithFailure) {
    REQUIRE_PROGRAM();
    // Held on 127.0.0.1 alone, it still stands in the way of all addresses.
    int port = 0;
    const int held = talvern::test::ListenOnLoopback(&port, 1);
    ASSERT_GE(held, 0);
    Process p;
    p.import(section("") + reg_dword("TCP Port", static_cast<unsigned>(port)));
    p.start();
    EXPECT_EQ(1, p.wait_exit(30000)) << p.file("logs/server.log");
    EXPECT_NE(std::string::npos,
              p.file("logs/server.log").find("bind all IPs to port " + std::to_string(port) + " failed"))
        << p.file("logs/server.log");
    close(held);
}

TEST(Process, StopDuringStartupDelayEndsTheServerAtOnce) {
    REQUIRE_PROGRAM();
    Process p;
    // Five minutes: a stop that waited for the delay would outlast the test.
    p.import(section("") + reg_dword("StartupDelay", 300000));
    p.start();
    ASSERT_TRUE(p.wait_running()) << p.file("abort.log");
    EXPECT_EQ(0, p.stop()) << p.file("logs/server.log");
}

TEST(Process, ControlSocketPausesContinuesAndStops) {
    REQUIRE_PROGRAM();
    Process p;
    p.start();
    ASSERT_TRUE(p.wait_running()) << p.file("abort.log");
    EXPECT_EQ("OK PAUSED\n", p.control("pause"));
    EXPECT_EQ("OK PAUSED\n", p.control("pause"));  // again: nothing changes
    EXPECT_EQ("OK RUNNING\n", p.control("continue"));
    EXPECT_EQ("OK RUNNING\n", p.control("continue"));
    EXPECT_EQ(0u, p.control("bogus").rfind("ERR", 0));
    EXPECT_EQ("OK STOP_PENDING\n", p.control("stop"));
    EXPECT_EQ(0, p.wait_exit(kStartStopMs));
    EXPECT_NE(std::string::npos, p.file("logs/server.log").find("Server startup: TalvernPro/2.3.7"));
}

TEST(Process, WindowMessage1037CyclesTheLogsItsBitsName) {
    REQUIRE_PROGRAM();
    Process p;
    p.start();
    ASSERT_TRUE(p.wait_running()) << p.file("abort.log");
    ASSERT_EQ("OK RUNNING\n", p.control("cycle 0"));
    auto wait_for = [&](const std::string& rel, const std::string& text) {
        for (int i = 0; i < 100; ++i) {
            if (p.file(rel).find(text) != std::string::npos) return true;
            sleep_ms(50);
        }
        return false;
    };
    EXPECT_TRUE(wait_for("logs/server.log", "No valid bits in logfile cycle message.\n"));

    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char cycled[64];
    std::snprintf(cycled, sizeof cycled, "logs/access-%04d%02d%02d-1.log", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday);
    ASSERT_EQ("OK RUNNING\n", p.control("cycle 1"));
    bool found = false;
    for (int i = 0; i < 100 && !found; ++i) {
        struct stat st;
        found = stat((p.root() + "/" + cycled).c_str(), &st) == 0;
        if (!found) sleep_ms(50);
    }
    EXPECT_TRUE(found) << cycled;
    EXPECT_EQ(0, p.stop());
}

TEST(Process, ServiceModeNotifiesReadyAndStoppingOnSigterm) {
    REQUIRE_PROGRAM();
    Process p;
    p.import(section("") + reg_dword("ServiceMode", 2));
    std::string path = p.root() + "/notify.sock";
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    p.start({}, path);

    // Bounded by time, not by messages: each status line is one more.
    auto receive_until = [&](const std::string& want, int ms) {
        std::string all;
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (all.find(want) == std::string::npos && Clock::now() < deadline) {
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n > 0) all.append(buf, n).append("\n");
        }
        return all;
    };
    std::string before = receive_until("READY=1", kStartStopMs);
    EXPECT_NE(std::string::npos, before.find("READY=1")) << before << p.file("abort.log");
    EXPECT_EQ(0, p.stop());
    std::string after = receive_until("STOPPING=1", kStartStopMs);
    EXPECT_NE(std::string::npos, (before + after).find("STOPPING=1")) << before << after;
    close(fd);
}

TEST(Process, RevNumberChangeReloadsAndCountsConfigDone) {
    REQUIRE_PROGRAM();
    Process p;
    RunResult del = p.regtool({"delete", kConfigKey, "ConfigDone"});
    ASSERT_EQ(0, del.exit_code) << del.err;
    p.start();
    ASSERT_TRUE(p.wait_running()) << p.file("abort.log");

    // A tool's change: RevNumber + 1. ConfigDone is created by the first reload.
    ASSERT_EQ("", p.set_rev(1));
    EXPECT_TRUE(p.wait_root_bin("ConfigDone", 1, 12000)) << p.file("logs/server.log");
    EXPECT_NE(std::string::npos, p.file("logs/server.log").find("Server Configuration Updated"));

    // Bit 31 asks for connections to be cut; the server writes it back cleared.
    ASSERT_EQ("", p.set_rev(0x80000002u));
    EXPECT_TRUE(p.wait_root_bin("ConfigDone", 2, 12000));
    uint32_t rev = 0;
    ASSERT_TRUE(p.root_bin("RevNumber", rev));
    EXPECT_EQ(2u, rev);
    EXPECT_EQ(0, p.stop());
}

// A reload whose configuration fails its checks is refused whole: the running
// configuration keeps serving, the error log and the status say which value
// and why, and the next good reload is taken.
TEST(Process, RefusedReloadKeepsTheRunningConfiguration) {
    REQUIRE_PROGRAM();
    Process p;
    p.start();
    ASSERT_TRUE(p.wait_running()) << p.file("abort.log");
    const std::string root = p.root();
    struct Case {
        std::string bad, good, reason;
    } cases[] = {
        {section("") + reg_sz("ServerRoot", root + "/gone"), section("") + reg_sz("ServerRoot", root),
         "Server root directory \"" + root + "/gone\" does not exist."},
        {section("") + reg_sz("TempDir", "notemp"), section("") + reg_sz("TempDir", "temp"),
         "Temporary directory \"" + root + "/notemp\" does not exist."},
        {section("Logs") + reg_sz("LogDir", "nologs"), section("Logs") + reg_sz("LogDir", "logs"),
         "Logfile directory \"" + root + "/nologs\" does not exist."},
        {section("Logs") + reg_sz("TransferLog", "sub/access.log"),
         section("Logs") + reg_sz("TransferLog", "access.log"),
         "Failed to open access log file " + root + "/logs/sub/access.log: No such file or directory"},
        {section("MultiHome\\TransferLog") + reg_sz("beta", "sub/beta.log"),
         section("MultiHome\\TransferLog") + "\"beta\"=-\n",
         "Failed to open access log file " + root + "/logs/sub/beta.log: No such file or directory"},
        {section("") + "\"TooBusyMsg\"=-\n", section("") + reg_sz("TooBusyMsg", "Busy"),
         "Bad or missing data \"TooBusyMsg\" in registry."},
    };
    uint32_t rev = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        p.import(c.bad);
        ASSERT_EQ("", p.set_rev(rev++));
        const std::string line = "Reload refused, the running configuration stays: " + c.reason;
        auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline && p.file("logs/error.log").find(line) == std::string::npos)
            sleep_ms(50);
        EXPECT_NE(std::string::npos, p.file("logs/error.log").find(line)) << p.file("logs/error.log");
        const std::string status = p.control("status");
        EXPECT_EQ(0u, status.rfind("OK RUNNING", 0)) << status;
        EXPECT_NE(std::string::npos,
                  status.find("; reload of RevNumber " + std::to_string(rev - 1) + " refused: " + c.reason))
            << status;
        // The next good one is taken.
        p.import(c.good);
        uint32_t before = 0;
        p.root_bin("ConfigDone", before);
        ASSERT_EQ("", p.set_rev(rev++));
        EXPECT_TRUE(p.wait_root_bin("ConfigDone", before + 1, 30000));
        EXPECT_EQ(std::string::npos, p.control("status").find("refused"));
    }
    EXPECT_EQ(0, p.stop());
}

// quendor-ctl reload returns as soon as the server has refused the reload,
// with its reason, and as the server has taken a good one.
TEST(Process, ControlReloadSaysAtOnceWhyTheServerRefusedIt) {
    REQUIRE_PROGRAM();
    Process p;
    p.start();
    ASSERT_TRUE(p.wait_running()) << p.file("abort.log");
    const std::map<std::string, std::string> env{{"TALVERN_REGISTRY", p.registry()}};
    // The server log's new name is not opened before the whole tree passes.
    p.import(section("") + reg_sz("TempDir", "notemp") + section("Logs") +
             reg_sz("ServerLog", "renamed.log"));
    const auto began = Clock::now();
    RunResult refused = run_program({kCtl, "--root", p.root(), "reload"}, env, "", 70000);
    EXPECT_EQ(1, refused.exit_code);
    EXPECT_EQ("quendor-ctl: the server refused the reload and keeps serving: Temporary directory \"" +
                  p.root() + "/notemp\" does not exist.\n",
              refused.err);
    // It waited for the server's next look at RevNumber, not for its own limit.
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(40));
    EXPECT_NE(0, access((p.root() + "/logs/renamed.log").c_str(), F_OK));
    // The same refusal again is told for the new RevNumber too.
    EXPECT_EQ(1, run_program({kCtl, "--root", p.root(), "reload"}, env, "", 70000).exit_code);
    p.import(section("") + reg_sz("TempDir", "temp"));
    RunResult taken = run_program({kCtl, "--root", p.root(), "reload"}, env, "", 70000);
    EXPECT_EQ(0, taken.exit_code) << taken.err;
    EXPECT_EQ("OK reloaded\n", taken.out);
    EXPECT_NE(p.file("logs/renamed.log").find("Server Configuration Updated"), std::string::npos);
    EXPECT_EQ(0, p.stop());
}

TEST(Process, CountersFileIsOneRecordMappedLive) {
    REQUIRE_PROGRAM();
    // A file of another size is reset; the kept record's counts survive.
    {
        Process p;
        write_file(p.root() + "/wwwctrs.dat", std::string(100, '\x07'));
        p.start();
        ASSERT_TRUE(p.wait_running()) << p.file("abort.log");
        std::string data = p.file("wwwctrs.dat");
        ASSERT_EQ(168u, data.size());
        WWW_COUNTER_BLOCK b;
        std::memcpy(static_cast<void*>(&b), data.data(), sizeof b);
        EXPECT_EQ(0u, b.total_connections);
        EXPECT_EQ(0u, b.temp_counter);
        // `started` was written through the shared mapping while the server runs.
        EXPECT_LE(std::labs(long(b.started) - long(std::time(nullptr))), 30L);
        EXPECT_EQ(0, p.stop());
    }
    {
        Process p;
        WWW_COUNTER_BLOCK b{};
        b.total_connections = 7;
        b.bytes_written.low = 99;
        write_file(p.root() + "/wwwctrs.dat", std::string(reinterpret_cast<char*>(&b), sizeof b));
        p.start();
        ASSERT_TRUE(p.wait_running()) << p.file("abort.log");
        std::string data = p.file("wwwctrs.dat");
        ASSERT_EQ(168u, data.size());
        WWW_COUNTER_BLOCK now;
        std::memcpy(static_cast<void*>(&now), data.data(), sizeof now);
        EXPECT_EQ(7u, now.total_connections);
        EXPECT_EQ(99u, now.bytes_written.low);
        EXPECT_NE(0u, now.started);
        EXPECT_EQ(0, p.stop());
    }
}

// The server links no widget library: the status window's face is a module
// the program loads only when it has a display, and then shows its window.
TEST(Process, TheWindowLibrariesLoadOnlyWithADisplay) {
    REQUIRE_PROGRAM();
    {
        Process p;
        p.start();
        ASSERT_TRUE(p.wait_running()) << p.file("abort.log") << p.file("quendor.out");
        const std::string maps = p.maps();
        EXPECT_EQ(std::string::npos, maps.find("libQt6Widgets")) << maps;
        EXPECT_EQ(std::string::npos, maps.find("quendor-window.so"));
        EXPECT_EQ(0, p.stop());
    }
    talvern::test::Xvfb x(800, 600);
    if (x.display().empty()) GTEST_SKIP() << "no Xvfb";
    Process p;
    p.set_display(x.display());
    p.start();
    ASSERT_TRUE(p.wait_running()) << p.file("abort.log") << p.file("quendor.out");
    const std::string maps = p.maps();
    EXPECT_NE(std::string::npos, maps.find("quendor-window.so")) << p.file("logs/server.log");
    EXPECT_NE(std::string::npos, maps.find("libQt6Widgets"));
    // The status window is on the display.
    RunResult found;
    for (auto deadline = Clock::now() + std::chrono::milliseconds(kStartStopMs); Clock::now() < deadline;
         sleep_ms(50)) {
        found = run_program({"xdotool", "search", "--name", "^Talvern"}, {{"DISPLAY", x.display()}});
        if (!found.out.empty()) break;
    }
    EXPECT_FALSE(found.out.empty()) << found.err;
    EXPECT_EQ(0, p.stop()) << p.file("quendor.out");
}

}  // namespace
