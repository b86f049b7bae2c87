// Test support shared by the server's tests: a server root and registry of
// their own in a temporary folder, the real `quendor` started on free
// 127.0.0.1 ports, and small helpers to run programs (regtool, curl, python).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "platform/testsupport/files.h"
#include "platform/testsupport/loopback.h"
#include "platform/testsupport/temp_dir.h"

namespace testsupport {

// A temporary folder removed with everything in it on destruction.
using TempDir = talvern::test::TempDir;

using talvern::test::ClosedLoopbackPort;

struct RunResult {
    int exit_code = -1;  // -1 when it could not run or was killed (time-out)
    std::string out;
    std::string err;
};
// Runs argv[0] (a path, or a name looked up on PATH) without a shell, with
// `env` added to the environment, feeding `input`; kills it after timeout_ms.
RunResult run_program(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env = {}, const std::string& input = "",
                      int timeout_ms = 30000);
// curl with the given arguments (-s is added), 20 s limit.
RunResult run_curl(const std::vector<std::string>& args);
// python3 -c script with arguments.
RunResult run_python(const std::string& script, const std::vector<std::string>& args = {},
                     int timeout_ms = 30000);

// regtool against the registry in the folder `registry`.
RunResult run_regtool(const std::string& registry, const std::vector<std::string>& args,
                      const std::string& input = "");
// Imports a .reg file into `registry`; a failed import fails the test.
void import_reg_file(const std::string& registry, const std::string& path);
// Imports a REGEDIT4 body (section headers and value lines) the same way,
// through registry/extra.reg.
void import_reg(const std::string& registry, const std::string& body);

// One command over the control socket root/quendor.ctl; the reply, or ""
// when it cannot connect.
std::string control_command(const std::string& root, const std::string& command);

// REGEDIT4 helpers: a quoted string value line and a dword value line.
std::string reg_sz(const std::string& name, const std::string& value);
std::string reg_dword(const std::string& name, unsigned value);

// A crypt string of password: `prefix` is a salt ("ab", "_J9..salt") or a
// method ("$6$", "$y$") for which a salt is made.
std::string password_hash(const char* password, const char* prefix);

using talvern::test::ReadFile;
// The fields of `s` between each `sep`, empty ones kept.
std::vector<std::string> split(const std::string& s, char sep);
void write_file(const std::string& path, const std::string& content);

// Root of the server's tree, as written in .reg section headers.
inline constexpr const char* kConfigKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Falmer\\WebServer\\CurrentVersion";

// A 4-byte value of the server's root key in the registry TALVERN_REGISTRY
// names (0 when it cannot be read), and writing one as REG_BINARY.
unsigned root_bin(const char* name);
bool set_root_bin(const char* name, unsigned value);

// One server under test. The registry starts from server/default-config.reg;
// the fixture points its folders at the temporary root (docs/, logs/, temp/,
// tvdocs/, icons/), sets ServerRoot, TCP Port and SSL Port, then applies the
// test's own overrides. Nothing runs until start().
class QuendorServer {
public:
    QuendorServer();
    ~QuendorServer();
    QuendorServer(const QuendorServer&) = delete;
    QuendorServer& operator=(const QuendorServer&) = delete;

    // True when QUENDOR_BIN and the default configuration exist; otherwise
    // `why` says what is missing (tests skip).
    static bool available(std::string* why = nullptr);

    // Overrides, applied before start() (or imported at once when running).
    // `key` is relative to the server's root key ("" for the root, "Logs").
    void set_string(const std::string& key, const std::string& name, const std::string& value);
    void set_dword(const std::string& key, const std::string& name, unsigned value);
    // Raw REGEDIT4 body (section headers and value lines), imported after the rest.
    void add_reg(const std::string& text);

    // Extra environment of the server process (e.g. NOTIFY_SOCKET), set before start().
    void set_env(const std::string& name, const std::string& value) { env_[name] = value; }
    // Another build of the server program (e.g. with fault injection).
    void set_binary(const std::string& path) { bin_ = path; }
    // Extra command-line arguments of the server process.
    void set_args(const std::vector<std::string>& args) { args_ = args; }

    // Imports the registry and starts the server; waits until it listens.
    // False (with the reason and the server's output in `why`) on failure.
    bool start(std::string* why = nullptr);
    // SIGTERM, then SIGKILL after 10 s. Returns the exit status (or -1).
    int stop();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    int port() const { return port_; }
    int ssl_port() const { return ssl_port_; }
    const std::string& root() const { return root_.path(); }
    std::string docs() const { return root() + "/docs"; }
    std::string logs() const { return root() + "/logs"; }
    std::string temp() const { return root() + "/temp"; }
    std::string registry() const { return registry_.path(); }

    // regtool against this server's registry.
    RunResult regtool(const std::vector<std::string>& args, const std::string& input = "") const;
    // What the server wrote to its standard error and standard output.
    std::string output() const;
    // Contents of a file below the root (e.g. "logs/error.log"); "" if missing.
    std::string file(const std::string& relative) const;
    void put(const std::string& relative, const std::string& content) const;
    // Waits (at most timeout_ms) until the file below the root contains `text`.
    bool wait_for_text(const std::string& relative, const std::string& text, int timeout_ms = 5000) const;

private:
    bool import_text(const std::string& text, std::string* why) const;
    bool spawn(std::string* why);

    TempDir root_;
    TempDir registry_;
    std::string overrides_;
    std::map<std::string, std::string> env_;
    std::vector<std::string> args_;
    std::string bin_;
    int port_ = 0;
    int ssl_port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace testsupport
