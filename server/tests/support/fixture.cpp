/*
 * Runs the real server as a child process for tests, along with the tools that configure and
 * question it. A QuendorServer holds a root folder, a registry and two ports; settings given
 * before start() are collected as registry text, later ones are imported at once. start() imports
 * the defaults, the folders, the collected settings and the ports in that order, then calls
 * spawn(), which waits until the child itself is listening. stop() ends the child and also runs
 * from the destructor. The helpers for curl, Python and regtool go through run_program(), which
 * feeds input and collects both outputs under one deadline.
 */
#include "server/tests/support/fixture.h"

#include <crypt.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/testsupport/child.h"

namespace fs = std::filesystem;

#if defined(__SANITIZE_THREAD__)
// The same options as the server's (suppressions with their reasons).
extern "C" const char* __tsan_default_options() {
    // The ThreadSanitizer runtime calls this function at startup. Reports do not stop the program,
    // but turn its exit code into 66.
    return "halt_on_error=0:exitcode=66:second_deadlock_stack=1:suppressions=" QUENDOR_TSAN_SUPPRESSIONS;
}
#endif

namespace testsupport {

// Gives 0 when the key or value is missing or is not exactly four bytes long, so a missing value
// looks the same as a stored 0.
unsigned root_bin(const char* name) {
    winreg::Key k;
    std::vector<winreg::BYTE> data;
    uint32_t v = 0;
    if (k.open(winreg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Falmer\\WebServer\\CurrentVersion") == 0 &&
        k.query(name, data) == 0 && data.size() == 4)
        std::memcpy(&v, data.data(), 4);
    return v;
}

// Stores four raw bytes, the only size that root_bin() accepts.
bool set_root_bin(const char* name, unsigned value) {
    winreg::Key k;
    uint32_t v = value;
    return k.open(winreg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Falmer\\WebServer\\CurrentVersion",
                  winreg::KEY_ALL_ACCESS) == 0 &&
           k.set(name, winreg::REG_BINARY, &v, 4) == 0;
}

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll() would take a negative timeout as no limit at all.
int ms_left(Clock::time_point deadline) {
    auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return d < 0 ? 0 : static_cast<int>(d);
}

// Registry text uses the backslash as its escape character, so a\b has to be written as a\\b.
std::string reg_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// An empty key names the configuration root itself; "Logs" names the subkey below it.
std::string section(const std::string& key) {
    return "[" + std::string(kConfigKey) + (key.empty() ? "" : "\\" + key) + "]\n";
}

// Socket inodes of TCP listeners on `port` (any local address).
std::vector<std::string> listener_inodes(int port) {
    std::vector<std::string> out;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char want[8];
    // The kernel's table prints ports as four upper-case hex digits, so port 8080 is looked for as
    // ":1F90".
    std::snprintf(want, sizeof want, ":%04X", port);
    // The first line holds the column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string field[10];
        for (auto& f : field) ls >> f;  // sl local rem st queues tr:when retrnsmt uid timeout inode
        const std::string& local = field[1];
        // State 0A is a listening socket. The local column is address:port, so only its last five
        // characters are compared, and the size check keeps the subtraction from wrapping around.
        if (field[3] == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0)
            out.push_back(field[9]);
    }
    return out;
}

// True when process `pid` holds a socket listening on `port`.
bool listening(int port, pid_t pid) {
    // A listener on the port is not enough, since it may belong to another process. Its inode must
    // also appear among the descriptors of `pid`, whose links read like "socket:[12345]".
    std::vector<std::string> inodes = listener_inodes(port);
    if (inodes.empty()) return false;
    // The process may end, or close a descriptor, during the walk. With the error code a missing
    // folder gives no entries and a vanished link an empty name.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::string target = fs::read_symlink(entry.path(), ec).string();
        for (const auto& inode : inodes)
            if (target == "socket:[" + inode + "]") return true;
    }
    return false;
}

#ifdef SERVER_SOURCE_DIR
const char* kSourceDir = SERVER_SOURCE_DIR;
#else
const char* kSourceDir = "";
#endif

std::string default_config_path() { return std::string(kSourceDir) + "/default-config.reg"; }

std::string quendor_bin() {
#ifdef QUENDOR_BIN
    return QUENDOR_BIN;
#else
    return "";
#endif
}

std::string regtool_bin() {
#ifdef REGTOOL_BIN
    return REGTOOL_BIN;
#else
    return "regtool";
#endif
}

}  // namespace

// ---------------------------------------------------------------------------

RunResult run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const std::string& input, int timeout_ms) {
    RunResult r;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. A child holding the write end
    // of its own input would never see that input end.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) return r;
    // The parent closes its copies of the child's ends right afterwards. If it kept the write
    // ends, the reads below would never reach end of file and each run would last until the
    // deadline.
    const pid_t pid = talvern::test::StartChild(argv, talvern::test::Env(env.begin(), env.end()), out_pipe[1],
                                                err_pipe[1], in_pipe[0]);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (pid < 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return r;
    }
    // A child may exit without reading its input. The write then fails and is handled below,
    // instead of a signal ending the whole test program. The setting stays in force for the
    // process.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    int in_fd = in_pipe[1];
    // Closing at once lets a child that reads its input see the end immediately.
    if (input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    bool killed = false;
    // Input and both outputs are served in one loop, because a child blocked on a full output pipe
    // would stop reading its input. The loop ends when both outputs are at end of file, even if
    // input is left over.
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd p[3];
        int n = 0;
        if (out_fd >= 0) p[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) p[n++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0) p[n++] = {in_fd, POLLOUT, 0};
        int left = ms_left(deadline);
        // A poll() error is treated like a timeout: the child is killed and the result becomes -1.
        if (left == 0 || poll(p, static_cast<nfds_t>(n), left) <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        for (int i = 0; i < n; ++i) {
            // Any event counts, not just readable data: a closed pipe is reported as a hangup, and
            // the read that follows returns 0 and retires the descriptor.
            if (!p[i].revents) continue;
            if (p[i].fd == in_fd) {
                ssize_t w = write(in_fd, input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                if (w <= 0 || written == input.size()) {
                    ::close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buf[8192];
            ssize_t got = read(p[i].fd, buf, sizeof buf);
            std::string& sink = p[i].fd == out_fd ? r.out : r.err;
            if (got > 0) {
                sink.append(buf, static_cast<size_t>(got));
            } else {
                ::close(p[i].fd);
                (p[i].fd == out_fd ? out_fd : err_fd) = -1;
            }
        }
    }
    if (in_fd >= 0) ::close(in_fd);
    if (out_fd >= 0) ::close(out_fd);
    if (err_fd >= 0) ::close(err_fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit code is given only for a normal exit; a timeout or death by a signal gives -1.
    r.exit_code = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return r;
}

RunResult run_curl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"curl", "-s", "--max-time", "15"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The outer limit of 20 s is longer than curl's own 15 s, so a stalled transfer normally ends
    // with curl's exit code and not with a kill.
    return run_program(argv, {}, "", 20000);
}

// The script finds args from sys.argv[1] on, since Python puts "-c" into sys.argv[0].
RunResult run_python(const std::string& script, const std::vector<std::string>& args, int timeout_ms) {
    std::vector<std::string> argv{"python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {}, "", timeout_ms);
}

RunResult run_regtool(const std::string& registry, const std::vector<std::string>& args,
                      const std::string& input) {
    std::vector<std::string> argv{regtool_bin()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The same variable that spawn() sets for the server, so the tool and the server work on the
    // same registry.
    return run_program(argv, {{"TALVERN_REGISTRY", registry}}, input);
}

void import_reg_file(const std::string& registry, const std::string& path) {
    RunResult r = run_regtool(registry, {"import", path});
    // A failed ASSERT leaves only this function. The test is marked as failed, but its caller
    // carries on.
    ASSERT_EQ(0, r.exit_code) << r.err;
}

void import_reg(const std::string& registry, const std::string& body) {
    // The file name is fixed, so each call overwrites the text of the one before.
    std::string path = registry + "/extra.reg";
    write_file(path, "REGEDIT4\n" + body);
    import_reg_file(registry, path);
}

// Sends one line to the control socket in the server's root folder and collects the answer until
// the other side closes. The result is empty if nobody accepts the connection.
std::string control_command(const std::string& root, const std::string& command) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = root + "/quendor.ctl";
    // The structure is zeroed and the last byte is left out of the copy, so the path is always
    // terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string line = command + "\n";
        (void)!write(fd, line.data(), line.size());
        char buf[512];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) reply.append(buf, n);
    }
    close(fd);
    return reply;
}

std::string reg_sz(const std::string& name, const std::string& value) {
    return "\"" + reg_escape(name) + "\"=\"" + reg_escape(value) + "\"\n";
}

std::string reg_dword(const std::string& name, unsigned value) {
    char hex[16];
    // Always eight digits: 80 is written as dword:00000050.
    std::snprintf(hex, sizeof hex, "%08x", value);
    return "\"" + reg_escape(name) + "\"=dword:" + hex + "\n";
}

std::vector<std::string> split(const std::string& s, char sep) {
    // Starts with one empty piece, so the result is never empty: "a,,b" gives "a", "" and "b", and
    // an empty string gives one empty piece.
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == sep)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

void write_file(const std::string& path, const std::string& content) {
    // Missing parent folders are created first, so callers may name a file in a folder that does
    // not exist yet.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// ---------------------------------------------------------------------------

QuendorServer::QuendorServer() : root_("quendor-root"), registry_("quendor-reg") {
    for (const char* d : {"docs", "logs", "temp", "tvdocs", "icons", "cgi-bin"})
        fs::create_directories(root() + "/" + d);
    std::string docroot = std::string(kSourceDir) + "/docroot";
    std::error_code ec;
    if (*kSourceDir && fs::is_directory(docroot, ec))
        fs::copy(docroot, docs(), fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    // The number is only chosen here and not reserved, which is why start() is ready to choose
    // again. The second port is drawn until it differs from the first.
    port_ = ClosedLoopbackPort();
    do ssl_port_ = ClosedLoopbackPort();
    while (ssl_port_ == port_);
}

QuendorServer::~QuendorServer() { stop(); }

bool QuendorServer::available(std::string* why) {
    std::string bin = quendor_bin();
    if (bin.empty() || access(bin.c_str(), X_OK) != 0) {
        if (why) *why = "the server program is not built";
        return false;
    }
    if (access(default_config_path().c_str(), R_OK) != 0) {
        if (why) *why = "server/default-config.reg is missing";
        return false;
    }
    return true;
}

void QuendorServer::set_string(const std::string& key, const std::string& name, const std::string& value) {
    add_reg(section(key) + reg_sz(name, value));
}

void QuendorServer::set_dword(const std::string& key, const std::string& name, unsigned value) {
    add_reg(section(key) + reg_dword(name, value));
}

// Before the start the text is kept for start() to import after the defaults; a running server
// gets it in its registry at once.
void QuendorServer::add_reg(const std::string& text) {
    if (running()) {
        import_text(text, nullptr);
        return;
    }
    overrides_ += text;
    // The line end keeps the next section header from running into the last value of this text.
    if (!overrides_.empty() && overrides_.back() != '\n') overrides_ += "\n";
}

bool QuendorServer::import_text(const std::string& text, std::string* why) const {
    std::string path =
        registry() + "/import-" + std::to_string(Clock::now().time_since_epoch().count()) + ".reg";
    write_file(path, "REGEDIT4\n\n" + text + "\n");
    RunResult r = regtool({"import", path});
    fs::remove(path);
    if (r.exit_code != 0) {
        if (why) *why = "regtool import failed: " + r.err + r.out;
        return false;
    }
    return true;
}

RunResult QuendorServer::regtool(const std::vector<std::string>& args, const std::string& input) const {
    return run_regtool(registry(), args, input);
}

bool QuendorServer::start(std::string* why) {
    if (running()) return true;
    if (!available(why)) return false;
    RunResult base = regtool({"import", default_config_path()});
    if (base.exit_code != 0) {
        if (why) *why = "regtool import of the default configuration failed: " + base.err + base.out;
        return false;
    }
    // Later imports replace earlier values. The folders therefore override the defaults, the
    // test's own settings override the folders, and the ports written last override everything
    // before them.
    std::string folders = section("") + reg_sz("ServerRoot", root()) + reg_sz("TempDir", temp()) +
                          reg_sz("TVDocsDir", root() + "/tvdocs") + "\n" + section("Logs") +
                          reg_sz("LogDir", logs()) + reg_dword("DNSRevLookup", 0) + "\n" + section("DocMap") +
                          reg_sz("/", docs()) + "\n" + section("DirIndex") +
                          reg_sz("IconDir", root() + "/icons") + "\n";
    if (!import_text(folders, why)) return false;
    if (!overrides_.empty() && !import_text(overrides_, why)) return false;
    // A port taken by someone else between choosing and binding: choose again.
    for (int attempt = 0;; ++attempt) {
        std::string ports = section("") + reg_dword("TCP Port", port_) + reg_dword("SSL Port", ssl_port_);
        if (!import_text(ports, why)) return false;
        if (spawn(why)) return true;
        // Taken by a listener, or bound as the local end of some other
        // test's client connection (the ports come from the same range).
        const bool taken = !listener_inodes(port_).empty() ||
                           file("logs/server.log").find("failed, code = 98") != std::string::npos;
        // At most three attempts, and only while the port is to blame. Any other failure returns
        // at once, with the reason from spawn() in `why`.
        if (attempt == 2 || !taken) return false;
        port_ = ClosedLoopbackPort();
        do ssl_port_ = ClosedLoopbackPort();
        while (ssl_port_ == port_);
    }
}

bool QuendorServer::spawn(std::string* why) {
    std::string out_path = root() + "/quendor.out";
    std::string bin = bin_.empty() ? quendor_bin() : bin_;
    std::string reg = registry();
    std::string cwd = root();
    auto env = env_;
    auto args = args_;
    // Opened for appending, so the output of repeated attempts and restarts collects in one file
    // that output() can show.
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const talvern::test::DevNull null;
    talvern::test::Env changes = {
        {"TALVERN_REGISTRY", reg}, {"QT_QPA_PLATFORM", "offscreen"}, {"NOTIFY_SOCKET", std::nullopt}};
    // Applied last, so a test's own variables win over the three set above.
    for (auto& [k, v] : env) changes[k] = v;
    talvern::process::Launch server;
    server.argv = {bin};
    server.argv.insert(server.argv.end(), args.begin(), args.end());
    server.env = talvern::test::Environment(changes);
    server.in = null.fd();
    server.out = server.err = out >= 0 ? out : null.fd();
    server.directory = cwd.c_str();
    pid_t pid = -1;
    const int e = talvern::process::launch(server, &pid);
    if (out >= 0) close(out);
    if (e != 0) {
        if (why) *why = std::string("the server did not start: ") + std::strerror(e);
        return false;
    }
    pid_ = pid;
    // Generous: on a machine loaded on every core the sanitizer build takes
    // far longer than usual to start.
    auto deadline = Clock::now() + std::chrono::seconds(60);
    // Looks at the kernel's tables instead of connecting, so the wait itself adds no connection to
    // the server's counts.
    while (!listening(port_, pid_)) {
        int status;
        // This call also reaps the child, after which the number may be given to another process.
        // Clearing pid_ keeps stop() from signalling a stranger.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            if (why)
                *why = "the server exited at start (status " + std::to_string(status) + "):\n" + output();
            return false;
        }
        if (ms_left(deadline) == 0) {
            if (why) *why = "the server did not listen on port " + std::to_string(port_) + ":\n" + output();
            stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
}

// Asks for an orderly end and allows ten seconds before killing. Returns the exit code, or -1 if
// there was no child, it had to be killed, or a signal ended it.
int QuendorServer::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    pid_t got = 0;
    while ((got = waitpid(pid_, &status, WNOHANG)) == 0 && ms_left(deadline) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (got == 0) {
        // A negative number addresses the process group and so reaches helpers started by the
        // server; the second call covers a server that leads no group.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        // Marks the forced end, so that it is not decoded as an exit status below.
        status = -1;
    }
    pid_ = -1;
    if (status == -1) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string QuendorServer::output() const { return ReadFile(root() + "/quendor.out"); }

std::string QuendorServer::file(const std::string& relative) const {
    return ReadFile(root() + "/" + relative);
}

void QuendorServer::put(const std::string& relative, const std::string& content) const {
    write_file(root() + "/" + relative, content);
}

bool QuendorServer::wait_for_text(const std::string& relative, const std::string& text,
                                  int timeout_ms) const {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The text is looked for before the clock, so even a timeout of 0 checks the file once.
        if (file(relative).find(text) != std::string::npos) return true;
        if (ms_left(deadline) == 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

// A prefix beginning with "$" selects a hash method, for which a new random salt is generated, so
// two calls give different hashes. Anything else is used as the salt itself and gives a repeatable
// hash.
std::string password_hash(const char* password, const char* prefix) {
    crypt_data d{};
    const char* salt =
        prefix[0] == '$' ? crypt_gensalt_rn(prefix, 0, nullptr, 0, d.setting, sizeof d.setting) : prefix;
    const char* h = crypt_rn(password, salt, &d, sizeof d);
    // A failed hash gives an empty string instead of building a string from a null pointer.
    return h ? h : "";
}

}  // namespace testsupport
