// CGI execution. Programs start by fork and execve with an argument list
// and environment built here: no shell ever sees the query or a path.
#include "server/http/cgi.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process/launch.h"
#include "platform/text/profile.h"
#include "server/core/config.h"
#include "server/core/counters.h"
#include "server/core/errors.h"
#include "server/core/logfiles.h"
#include "server/core/tempname.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/http/access.h"
#include "server/http/accounts.h"
#include "server/http/body.h"
#include "server/http/extension_points.h"
#include "server/http/formdata.h"
#include "server/http/paths.h"
#include "server/http/reply.h"
#include "server/http/urlmap.h"
#include "server/include/tcb.h"
#include "server/net/listener.h"
#include "server/net/netio.h"

using talvern::Profile;

extern char** environ;

namespace {

constexpr size_t kEnvBlockSize = 65536;
constexpr size_t kEnvVarSize = 1024;
constexpr const char* kEnvTooSmall = "The shell CGI environment block is too small. Contact the developer.";

bool debug_mode() { return tracing(kTraceCgi); }

CgiDocumentServer g_document_server = nullptr;

// In kept mode a failure ends the transaction without a page.
[[noreturn]] void fail(int kept, int status, const char* text, TCB* tcb) {
    if (kept) end_transaction();
    die(status, text, tcb);
}

const char* file_name_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string gmt_offset_text() {
    tzset();
    return std::to_string(-static_cast<long long>(timezone));
}

// The server's environment as it was when the first program ran.
const std::vector<std::string>& server_environment() {
    static std::once_flag once;
    static std::vector<std::string> env;
    std::call_once(once, [] {
        for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    });
    return env;
}

// The environment of a program: name=value strings within the block's room.
class EnvBlock {
public:
    explicit EnvBlock(TCB* tcb) : tcb_(tcb) {
        for (const std::string& s : server_environment()) {
            used_ += s.size() + 1;
            if (used_ + 1 > kEnvBlockSize) {
                trace("Shell CGI env block too small.\n");
                die(500, kEnvTooSmall, tcb);
            }
            vars_.push_back(s);
        }
    }
    void add(const char* name, const std::string& value) {
        std::string s = name;
        s += '=';
        s += value;
        if (s.size() >= kEnvVarSize) {
            trace("Environment variable work buffer was too small.\n");
            too_small();
        }
        if (used_ + s.size() + 2 > kEnvBlockSize) {
            trace("The console CGI environment block is too small.\n");
            too_small();
        }
        used_ += s.size() + 1;
        vars_.push_back(std::move(s));
    }
    void add_present(const char* name, const char* value) {
        if (value && *value) add(name, value);
    }
    const std::vector<std::string>& vars() const { return vars_; }
    bool has(const std::string& name) const {
        return std::any_of(vars_.begin(), vars_.end(), [&](const std::string& v) {
            return v.size() > name.size() && v[name.size()] == '=' && v.compare(0, name.size(), name) == 0;
        });
    }

private:
    [[noreturn]] void too_small() {
        trace("Shell CGI env block too small.\n");
        die(500, kEnvTooSmall, tcb_);
    }
    TCB* tcb_;
    std::vector<std::string> vars_;
    size_t used_ = 1;  // the closing terminator
};

// Every name build_cgi_environment sets, whether or not it sets it for
// this request: a header never stands in for the server.
constexpr const char* kServerNames[] = {
    "SERVER_SOFTWARE", "SERVER_NAME", "SERVER_ADMIN", "GATEWAY_INTERFACE", "SERVER_PORT", "GMT_OFFSET",
    "DEBUG_MODE", "SERVER_PROTOCOL", "REQUEST_METHOD", "HTTP_KEEP_ALIVE", "HTTP_ACCEPT", "PATH_INFO",
    "PATH_TRANSLATED", "SCRIPT_NAME", "ASSOC_PARAM", "OUTPUT_FILE", "QUERY_STRING", "REMOTE_ADDR",
    "REMOTE_HOST", "HTTP_REQUEST_RANGE", "HTTP_REFERER", "HTTP_FROM", "HTTP_USER_AGENT", "AUTH_USER",
    "REMOTE_USER", "AUTH_PASSWORD", "AUTH_TYPE", "AUTH_NAME", "DOCUMENT_ROOT", "CONTENT_TYPE",
    "CONTENT_LENGTH", "CONTENT_FILE",
    // The proxy libraries and tools take from the environment ("httpoxy").
    "HTTP_PROXY"};

// Names the dynamic loader, the C library, a shell, an interpreter, a TLS
// library or a network client reads: an SHTTP header or a name an operator
// lists in BareHeaderNames never sets one (the patterns catch the families).
constexpr const char* kSystemNames[] = {"PATH",
                                        "IFS",
                                        "ENV",
                                        "BASH_ENV",
                                        "SHELL",
                                        "HOME",
                                        "TMPDIR",
                                        "TEMP",
                                        "TMP",
                                        "GLIBC_TUNABLES",
                                        "HOSTALIASES",
                                        "RES_OPTIONS",
                                        "LOCALDOMAIN",
                                        "TZ",
                                        "LANG",
                                        "LANGUAGE",
                                        "SHELLOPTS",
                                        "BASHOPTS",
                                        "PS4",
                                        "GLOBIGNORE",
                                        "TERMINFO",
                                        "TERMCAP",
                                        "TERM",
                                        "USER",
                                        "LOGNAME",
                                        "PWD",
                                        "OLDPWD",
                                        "MAIL",
                                        "EDITOR",
                                        "VISUAL",
                                        "PAGER",
                                        "BROWSER",
                                        "DISPLAY",
                                        "CURL_CA_BUNDLE",
                                        "HTTPS",
                                        "ZDOTDIR",
                                        "INPUTRC",
                                        "HISTFILE",
                                        "OPENSSL_ENGINES",
                                        "NETRC",
                                        "WGETRC",
                                        "GNUPGHOME"};
// '*' stands for any run of characters.
constexpr const char* kSystemPatterns[] = {
    "*PROXY*",  "*_OPTIONS", "*OPT",     "*RC",    "*_CONF*",  "*_FILE",      "*_DIR",  "*PATH*",
    "*_HOME",   "LD_*",      "LC_*",     "SSL_*",  "SSH_*",    "GIT_*",       "XDG_*",  "KRB5*",
    "PHP*",     "PYTHON*",   "PERL*",    "RUBY*",  "NODE_*",   "JAVA*",       "_JAVA*", "SCRIPT_*",
    "SERVER_*", "REQUEST_*", "REMOTE_*", "HTTPS*", "MALLOC_*", "BASH_FUNC_*", "ASAN_*", "UBSAN_*",
    "LSAN_*",   "TSAN_*",    "GCONV*",   "NIS_*",  "GETCONF*", "RESOLV*",     "TZ*",    "NLS*",
    "LOC*",     "DYLD_*",    "GNUTLS*",  "NSS_*",  "OPENSSL*", "CURL*",       "WGET*"};

// With NCSAExtraHeaders 0 these headers keep their bare names: the request
// headers of HTTP a program without the prefix may look for, and Host and
// Pragma, which the server itself reads. Any other name may be one a program
// or a library reads from its environment (SSLKEYLOGFILE, LUA_INIT,
// PROMPT_COMMAND...), so it goes only under its HTTP_ name.
constexpr const char* kBareHeaderNames[] = {"ACCEPT_CHARSET",
                                            "ACCEPT_ENCODING",
                                            "ACCEPT_LANGUAGE",
                                            "CACHE_CONTROL",
                                            "COOKIE",
                                            "DATE",
                                            "EXPECT",
                                            "FORWARDED",
                                            "HOST",
                                            "IF_MATCH",
                                            "IF_NONE_MATCH",
                                            "IF_RANGE",
                                            "IF_UNMODIFIED_SINCE",
                                            "MAX_FORWARDS",
                                            "ORIGIN",
                                            "PRAGMA",
                                            "UPGRADE",
                                            "VIA",
                                            "WARNING"};

bool system_name(const std::string& name) {
    return std::any_of(std::begin(kSystemPatterns), std::end(kSystemPatterns),
                       [&](const char* p) { return wildcard_match(name.c_str(), p, 0) == 0; });
}

bool listed(const std::string& name, const char* const* begin, const char* const* end) {
    return std::any_of(begin, end, [&](const char* n) { return name == n; });
}

}  // namespace

// Only letters, digits and '_' come through, so no client name reads as a
// second variable or an assignment.
std::string header_variable(const char* name) {
    std::string bare;
    for (const char* c = name; *c; ++c) {
        if (ascii::isAlnum(*c)) {
            bare += ascii_upper(*c);
        } else if (*c == '-' || *c == '_') {
            bare += '_';
        } else {
            bare.clear();
            break;
        }
    }
    const bool bare_safe = !bare.empty() && !listed(bare, std::begin(kSystemNames), std::end(kSystemNames)) &&
                           !system_name(bare);
    std::string out;
    if (ascii_ncasecmp(name, "SHTTP", 5) == 0) {
        // Bare in either mode.
        if (bare_safe) out = bare;
    } else if (!g_config.ncsa_extra_headers && bare_safe &&
               (listed(bare, std::begin(kBareHeaderNames), std::end(kBareHeaderNames)) ||
                std::find(g_config.bare_header_names.begin(), g_config.bare_header_names.end(), bare) !=
                    g_config.bare_header_names.end())) {
        out = bare;
    } else if (*name) {
        out = "HTTP_";
        for (const char* c = name; *c; ++c) out += ascii::isAlnum(*c) ? ascii_upper(*c) : '_';
    }
    if (listed(out, std::begin(kServerNames), std::end(kServerNames))) return "";
    return out;
}

namespace {

std::string document_root(TCB* tcb) {
    char root[4096] = "/";
    map_url(root, sizeof root, tcb);
    return root;
}

struct RunFiles {
    std::string query;
    std::string logical_path;
    bool content = false;
};

std::vector<std::string> build_cgi_environment(const char* method, const RunFiles& run, TCB* tcb) {
    EnvBlock env(tcb);
    env.add("SERVER_SOFTWARE", TCB_SERVER_SOFTWARE);
    env.add("SERVER_NAME", tcb->server_name ? tcb->server_name : "");
    env.add("SERVER_ADMIN", tcb->server_admin ? tcb->server_admin : "");
    env.add("GATEWAY_INTERFACE", "CGI/1.3 (DOS)");
    env.add("SERVER_PORT", std::to_string(tcb->server_port));
    env.add("GMT_OFFSET", gmt_offset_text());
    env.add("DEBUG_MODE", debug_mode() ? "YES" : "NO");
    env.add("SERVER_PROTOCOL", tcb->http09 ? "HTTP/0.9" : "HTTP/1.0");
    env.add("REQUEST_METHOD", method);
    env.add("HTTP_KEEP_ALIVE", tcb->keep_alive ? "YES" : "NO");
    env.add("HTTP_ACCEPT", tcb->cgi_accept_file);
    if (!run.logical_path.empty()) {
        env.add("PATH_INFO", run.logical_path);
        env.add("PATH_TRANSLATED", tcb->path_translated);
    }
    env.add("SCRIPT_NAME", tcb->cgi_script_name);
    env.add_present("ASSOC_PARAM", tcb->assoc_param);
    env.add("OUTPUT_FILE", tcb->cgi_output_file);
    env.add_present("QUERY_STRING", run.query.c_str());
    env.add("REMOTE_ADDR", tcb->client_addr_text ? tcb->client_addr_text : "");
    env.add_present("REMOTE_HOST", tcb->client_dns_name);
    env.add_present("HTTP_REQUEST_RANGE", tcb->range);
    env.add_present("HTTP_REFERER", tcb->referer);
    env.add_present("HTTP_FROM", tcb->from);
    env.add_present("HTTP_USER_AGENT", tcb->user_agent);
    env.add_present("AUTH_USER", tcb->auth_user);
    env.add_present("REMOTE_USER", tcb->auth_user);
    env.add_present("AUTH_PASSWORD", tcb->auth_password);
    env.add_present("AUTH_TYPE", tcb->auth_type);
    env.add_present("AUTH_NAME", tcb->auth_realm);
    env.add("DOCUMENT_ROOT", document_root(tcb));
    if (run.content) {
        env.add("CONTENT_TYPE", tcb->content_type);
        env.add("CONTENT_LENGTH", std::to_string(tcb->content_length > 0 ? tcb->content_length : 0));
        env.add("CONTENT_FILE", tcb->cgi_input_file);
    }
    for (int i = 0; i < tcb->request_header_count; ++i) {
        const std::string name = header_variable(tcb->request_headers[i].name);
        // Nor a name of the server's own environment.
        if (name.empty() || env.has(name)) continue;
        env.add(name.c_str(), tcb->request_headers[i].value ? tcb->request_headers[i].value : "");
    }
    return env.vars();
}

// ---------------------------------------------------------------------------
// Temporary files.

// The names of a run, inside TempDir (or the account's folder in it).
void make_base_name(const std::string& folder, int kept, TCB* tcb) {
    char name[32];
    get_temp_name(name);
    const std::string base = folder + "/" + name;
    if (base.size() + 5 >= sizeof tcb->cgi_temp_base) {
        trace("Failed to create %s, %s\n", base.c_str(), "name too long");
        fail(kept, 500, "Failed to create CGI content file.", tcb);
    }
    copy_text(tcb->cgi_temp_base, sizeof tcb->cgi_temp_base, base.c_str());
}

std::string base_plus(const char* suffix, TCB* tcb) { return std::string(tcb->cgi_temp_base) + suffix; }

// Creates a run's file and sets its name field once it exists; -1 on failure.
int create_named(char* field, size_t size, const char* suffix, TCB* tcb) {
    const std::string path = base_plus(suffix, tcb);
    const int fd = open_temp_file(path.c_str(), 0);
    if (fd < 0) {
        trace("Failed to create %s, %s\n", path.c_str(), std::strerror(errno));
        field[0] = 0;
        return -1;
    }
    copy_text(field, size, path.c_str());
    return fd;
}

bool write_all(int fd, const std::string& text) {
    const char* p = text.data();
    size_t n = text.size();
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The account's own 0700 folder inside TempDir, for the files a program
// under a client's account opens by name.
std::string account_folder(const AccountToken* account, int kept, TCB* tcb) {
    const std::string folder = std::string(tcb->temp_dir ? tcb->temp_dir : g_config.temp_dir.c_str()) + "/u" +
                               std::to_string(account->uid);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        trace("Failed to create %s, %s\n", folder.c_str(), std::strerror(errno));
        fail(kept, 500, "Failed to create CGI content file.", tcb);
    }
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        (st.st_uid != account->uid && chown(folder.c_str(), account->uid, account->gid) != 0) ||
        chmod(folder.c_str(), 0700) != 0) {
        trace("Failed to create %s, %s\n", folder.c_str(), "not the account's folder");
        fail(kept, 500, "Failed to create CGI content file.", tcb);
    }
    return folder;
}

// ---------------------------------------------------------------------------
// Starting and waiting.

struct Child {
    std::vector<std::string> argv, env;
    std::string directory;
    int in = -1, out = -1;
    bool use_env = false;
};

void close_std(Child& c) {
    if (c.in >= 0) close(c.in);
    if (c.out >= 0) close(c.out);
    c.in = c.out = -1;
}

void spawn_wait(Child& c, bool direct, int kept, TCB* tcb) {
    // 1.
    const int limit_ms = direct ? -1 : static_cast<int>(g_config.max_exec_minutes * 60000u);
    // 2. A client that left ends the request before its program starts; what
    // it sent meanwhile stays for the next request.
    if (tcb->socket >= 0) {
        char probe;
        const ssize_t got = recv(tcb->socket, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            if (tracing(kTraceCgi) || tracing(kTraceSockets))
                trace("Socket %lX reset or died prior starting CGI.\n",
                      static_cast<unsigned long>(tcb->socket));
            close_std(c);
            forget_child(tcb);
            end_transaction();
        }
    }
    // 3.
    if (debug_mode()) {
        std::string line;
        for (const std::string& a : c.argv) line += (line.empty() ? "" : " ") + a;
        trace("SpawnWait(\"%s\", \"%s\", ...)\n", line.c_str(), c.directory.c_str());
    }
    AccountToken* account = nullptr;
    try {
        account = request_account(tcb);
    } catch (...) {
        close_std(c);
        throw;
    }
    std::vector<char*> argv, envp;
    for (std::string& a : c.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (!c.use_env) c.env = server_environment();
    for (std::string& e : c.env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = -1;
    int err = 0;
    if (null_fd < 0) {
        err = errno;
    } else {
        // The one launcher the engine's child tag uses too.
        talvern::process::Ids ids;
        if (account)
            ids = {account->uid, account->gid, account->groups, static_cast<size_t>(account->group_count)};
        talvern::process::Launch launch;
        launch.argv = argv.data();
        launch.envp = envp.data();
        launch.in = c.in >= 0 ? c.in : null_fd;
        launch.out = launch.err = c.out >= 0 ? c.out : null_fd;
        launch.directory = c.directory.c_str();
        launch.ids = account ? &ids : nullptr;
        err = talvern::process::launch(launch, &pid);
    }
    std::free(account);
    if (null_fd >= 0) close(null_fd);
    // 5.
    close_std(c);
    if (pid < 0) {
        trace("SpawnWait: CreateProcess() failed. Code = %ld\n", static_cast<long>(err));
        forget_child(tcb);
        fail(kept, 500, "Failed to create CGI process.", tcb);
    }
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // A stop of the server kills the program and signals the wait below.
    record_child(tcb, pid, pidfd >= 0 ? fcntl(pidfd, F_DUPFD_CLOEXEC, 1) : 0);
    auto reap = [&] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (pidfd >= 0) close(pidfd);
        forget_child(tcb);
        return status;
    };
    // The child's end, the limit, or a stop of the server.
    const uint32_t start = tcb_ticks();
    for (;;) {
        int wait_ms = limit_ms;
        if (limit_ms >= 0) {
            const uint32_t spent = tcb_ticks() - start;
            wait_ms = spent >= static_cast<uint32_t>(limit_ms) ? 0 : limit_ms - static_cast<int>(spent);
        }
        pollfd fds[2] = {{pidfd, POLLIN, 0}, {tcb->cgi_event, POLLIN, 0}};
        const int r = pidfd >= 0 ? poll(fds, 2, wait_ms) : 1;
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            const int code = errno;
            kill(-pid, SIGKILL);
            reap();
            trace("Child process sync failed, code = %d.\n", code);
            fail(kept, 500, "Child process sync failed.", tcb);
        }
        if (r == 0) {
            kill(-pid, SIGKILL);
            reap();
            if (debug_mode()) trace("Killed runaway CGI program.\n");
            fail(kept, 400, "Runaway CGI program, killed after exceeding execution time limit.", tcb);
        }
        if (fds[1].revents & POLLIN) {
            kill(-pid, SIGKILL);
            reap();
            end_transaction();
        }
        break;  // the child ended (or there is no pidfd: wait for it)
    }
    const int status = reap();
    if (debug_mode())
        trace("  ...exited with status %ld\n",
              static_cast<long>(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
}

// ---------------------------------------------------------------------------
// The Windows CGI profile.

void write_profile(const char* method, const RunFiles& run, const AccountToken* account, int kept, TCB* tcb) {
    Profile p;
    auto cgi = [&](const char* key, const std::string& value) { p.set("CGI", key, value); };
    auto cgi_present = [&](const char* key, const char* value) {
        if (value && *value) cgi(key, value);
    };
    cgi("Request Protocol", tcb->http09 ? "HTTP/0.9" : "HTTP/1.0");
    cgi("Request Method", method);
    cgi("Request Keep-Alive", tcb->keep_alive ? "Yes" : "No");
    cgi("Document Root", document_root(tcb));
    cgi("Executable Path", tcb->cgi_script_name);
    cgi_present("Association Parameter", tcb->assoc_param);
    if (!run.logical_path.empty()) {
        cgi("Logical Path", run.logical_path);
        cgi("Physical Path", tcb->path_translated);
    }
    cgi_present("Query String", run.query.c_str());
    cgi("Server Software", TCB_SERVER_SOFTWARE);
    cgi("Server Name", tcb->server_name ? tcb->server_name : "");
    cgi("Server Port", std::to_string(tcb->server_port));
    cgi("Server Admin", tcb->server_admin ? tcb->server_admin : "");
    cgi("CGI Version", "WinCGI/1.3b");
    cgi_present("Remote Host", tcb->client_dns_name);
    cgi("Remote Address", tcb->client_addr_text ? tcb->client_addr_text : "");
    cgi_present("Request Range", tcb->range);
    cgi_present("Referer", tcb->referer);
    cgi_present("From", tcb->from);
    cgi_present("User Agent", tcb->user_agent);
    cgi_present("Authenticated Username", tcb->auth_user);
    // The password stays out: the profile is a file, kept in debug mode.
    cgi_present("Authentication Method", tcb->auth_type);
    cgi_present("Authentication Realm", tcb->auth_realm);
    cgi_present("NT Username", tcb->nt_user);
    p.set("System", "GMT Offset", gmt_offset_text());
    p.set("System", "Debug Mode", debug_mode() ? "Yes" : "No");
    p.set("System", "Output File", tcb->cgi_output_file);
    if (run.content) {
        cgi("Content Type", tcb->content_type);
        cgi("Content Length", std::to_string(tcb->content_length > 0 ? tcb->content_length : 0));
        p.set("System", "Content File", tcb->cgi_input_file);
        decode_form_to_profile(p, tcb);
    }
    // Accepted types: the type up to ';' or a blank, then its parameters.
    const char* a = tcb->accept;
    while (*a) {
        while (*a == ' ' || *a == '\t' || *a == ',') ++a;
        const char* end = std::strchr(a, ',');
        std::string item(a, end ? static_cast<size_t>(end - a) : std::strlen(a));
        a = end ? end : a + item.size();
        if (item.empty()) continue;
        const size_t cut = item.find_first_of("; \t");
        if (cut == std::string::npos) {
            p.set("Accept", item, "Yes");
        } else {
            size_t rest = cut + 1;
            while (rest < item.size() && (item[rest] == ' ' || item[rest] == '\t' || item[rest] == ';'))
                ++rest;
            p.set("Accept", item.substr(0, cut), rest < item.size() ? item.substr(rest) : "Yes");
        }
    }
    for (int i = 0; i < tcb->request_header_count; ++i)
        p.set("Extra Headers", tcb->request_headers[i].name,
              tcb->request_headers[i].value ? tcb->request_headers[i].value : "");
    const int fd = create_named(tcb->cgi_profile_file, sizeof tcb->cgi_profile_file, ".ini", tcb);
    const bool ok =
        fd >= 0 && write_all(fd, p.text()) && (!account || fchown(fd, account->uid, account->gid) == 0);
    if (fd >= 0) close(fd);
    if (!ok) fail(kept, 500, "Failed to create CGI profile file.", tcb);
    if (account) {
        // The numbered form files are the program's to read as well.
        for (unsigned i = 0; i < tcb->temp_file_count; ++i) {
            char path[300];
            std::snprintf(path, sizeof path, "%s.%03u", tcb->cgi_temp_base, i);
            if (chown(path, account->uid, account->gid) != 0) {
            }
        }
    }
}

// The accept file: one accepted type a line.
void write_accept_file(int kept, TCB* tcb) {
    std::string text;
    const char* a = tcb->accept;
    while (*a == ' ' || *a == '\t') ++a;
    while (*a) {
        const char* end = std::strchr(a, ',');
        text.append(a, end ? static_cast<size_t>(end - a) : std::strlen(a));
        text += '\n';
        if (!end) break;
        a = end + 1;
        while (*a == ' ' || *a == '\t') ++a;
    }
    const int fd = create_named(tcb->cgi_accept_file, sizeof tcb->cgi_accept_file, ".acc", tcb);
    const bool ok = fd >= 0 && write_all(fd, text);
    if (fd >= 0) close(fd);
    if (!ok) fail(kept, 500, "Failed to create CGI accept-types file", tcb);
}

// ---------------------------------------------------------------------------
// Sending the output.

// `raw`: the program wrote the whole response itself.
void send_output(const char* program, bool raw, TCB* tcb) {
    // 18.
    FILE* f = std::fopen(tcb->cgi_output_file, "rbe");
    if (!f) {
        trace("Failed to open CGI output file %s\n%s\n", tcb->cgi_output_file, std::strerror(errno));
        const std::string text = "Couldn't find CGI output from \"" + path_for_client(program, tcb) + "\"";
        die(500, text.c_str(), tcb);
    }
    // 19.
    tcb->status = 200;
    tcb->status_text[0] = 0;
    char head[32] = {0};
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::rewind(f);
    const bool own_head = got >= 7 && ascii_ncasecmp(head, "HTTP/1.", 7) == 0;
    const bool transparent = raw || own_head || ascii_ncasecmp(file_name_of(program), "nph-", 4) == 0;
    if (!transparent) {
        // 20.
        if (debug_mode()) trace("Script output needs header parse.\n");
        tcb->content_length = -1;
        tcb->content_type[0] = 0;
        tcb->location[0] = 0;
        int absolute;
        int64_t declared = -1;
        try {
            absolute = parse_cgi_header(f, program, tcb, &declared);
        } catch (...) {
            std::fclose(f);
            throw;
        }
        if (absolute) {
            std::fclose(f);
            if (debug_mode()) trace("Script indicated redirect to %s\n", tcb->location);
            const std::string target = tcb->location;
            die(302, target.c_str(), tcb);
        }
        const char* loc = tcb->location;
        if (loc[0] == '/' || loc[0] == '\\' || (loc[0] && loc[1] == ':')) {
            std::fclose(f);
            if (debug_mode()) trace("Script returned local document path %s\n", loc);
            const std::string target = loc;
            tcb->location[0] = 0;
            if (debug_mode()) {
                const size_t q = target.find('?');
                trace("CGI -> GET %s, args %s\n", target.substr(0, q).c_str(),
                      q == std::string::npos ? "" : target.c_str() + q + 1);
            }
            // The next program's files replace this one's.
            delete_cgi_temp_files(tcb);
            if (g_document_server) g_document_server(target.c_str(), tcb);
            return;
        }
        if (debug_mode()) trace("Script: copy remainder of outfile to net\n");
        const long header_size = std::ftell(f);
        std::fclose(f);
        if (g_extension_points.run_post_processors) {
            g_extension_points.run_post_processors(tcb->cgi_output_file, tcb);
        } else {
            tcb->file_handle = open(tcb->cgi_output_file, O_RDONLY | O_CLOEXEC);
            if (tcb->file_handle < 0) die_file_access(tcb->cgi_output_file, errno, tcb);
        }
        struct stat st;
        fstat(tcb->file_handle, &st);
        // The program's own length may only shorten what is sent: the
        // length sent is always that of the bytes that follow.
        int64_t body = st.st_size - header_size;
        if (declared >= 0 && declared < body) body = declared;
        // A status without a body drops what the program printed after its
        // head, which a client reading to the blank line would take for the
        // next reply. An interim status ends no exchange: nothing follows it.
        const int status =
            tcb->status_text[0] ? status_named(tcb->status_text, std::strlen(tcb->status_text)) : 200;
        const bool bodiless = status_without_body(status);
        if (bodiless) body = 0;
        if (status < 200) tcb->keep_alive = 0;
        tcb->content_length = static_cast<int32_t>(body < INT32_MAX ? body : INT32_MAX);
        tcb->time_end = file_time_now();
        if (!tcb->http09) send_http_header(tcb, 1);
        tcb->bytes_sent = 0;
        if (tcb->head_only)
            tcb->bytes_sent = -1;
        else if (!bodiless) {
            // The program has ended: its output is all there is.
            reply_complete(tcb);
            nwritef(tcb->file_handle, header_size, static_cast<uint32_t>(tcb->content_length), tcb);
        }
    } else {
        // 21.
        std::fclose(f);
        tcb->keep_alive = 0;
        if (debug_mode()) trace("CGI Transparent, send outfile to client\n");
        if (own_head)
            if (const int status = status_named(head, got)) tcb->status = status;
        tcb->time_end = file_time_now();
        tcb->file_handle = open(tcb->cgi_output_file, O_RDONLY | O_CLOEXEC);
        if (tcb->file_handle < 0) die_file_access(tcb->cgi_output_file, errno, tcb);
        reply_complete(tcb);
        nwritef(tcb->file_handle, 0, 0xFFFFFFFFu, tcb);
    }
    // 22.
    if (tcb->file_handle >= 0) close(tcb->file_handle);
    tcb->file_handle = -1;
}

}  // namespace

// ---------------------------------------------------------------------------

void set_cgi_document_server(CgiDocumentServer serve) { g_document_server = serve; }

std::string escape_cgi_argument(const char* query) {
    if (!query || !*query) return "";
    std::string out = query;
    if (!std::strchr(query, '=')) {
        plus_to_space(out.data());
        unescape_url(out.data());
        out.resize(std::strlen(out.c_str()));
    }
    return out;
}

CgiCommand expand_cgi_template(const char* templ, const CgiTemplateValues& v) {
    // Words first, so that nothing an escape brings in can split or join them.
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (const char* c = templ; *c; ++c) {
        if (*c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (*c == ' ' || *c == '\t')) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += *c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);

    CgiCommand cmd;
    const bool sets_directory = v.kind == 2 || v.kind == 4;
    bool shell_seen = false;
    for (const std::string& w : words) {
        std::string out;
        for (size_t i = 0; i < w.size(); ++i) {
            if (w[i] != '~') {
                out += w[i];
                continue;
            }
            const char e = i + 1 < w.size() ? ascii_lower(w[++i]) : 0;
            switch (e) {
                case 'a':
                    out += v.argument;
                    break;
                case 'i':
                    out += v.input;
                    break;
                case 'j':
                    out += v.batch;
                    break;
                case 'o':
                    out += v.output;
                    break;
                case 'v':
                    out += v.profile;
                    break;
                case 'x':
                    out += v.option;
                    break;
                case 'p':
                    if (shell_seen && ascii_casecmp(v.program.c_str(), v.shell.c_str()) == 0) break;
                    out += v.program;
                    if (sets_directory) cmd.directory = directory_of(v.program);
                    break;
                case 's':
                    out += v.shell;
                    shell_seen = true;
                    if (sets_directory) cmd.directory = directory_of(v.shell);
                    break;
                default:
                    out += '~';
                    break;
            }
        }
        if (!out.empty()) cmd.argv.push_back(std::move(out));
    }
    return cmd;
}

namespace {

// Three digits from 100 to 599, alone or before a blank and a reason.
bool valid_status_text(const char* s) {
    for (int i = 0; i < 3; ++i)
        if (!ascii::isDigit(s[i])) return false;
    if (s[0] < '1' || s[0] > '5') return false;
    return s[3] == 0 || s[3] == ' ' || s[3] == '\t';
}

// Digits only, within the 32-bit field; -1 otherwise.
int64_t length_number(const char* s) {
    size_t n = std::strlen(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
    if (n == 0 || n > 10) return -1;
    int64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!ascii::isDigit(s[i])) return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v <= INT32_MAX ? v : -1;
}

}  // namespace

int parse_cgi_header(FILE* f, const char* program, TCB* tcb, int64_t* length) {
    char line[1024];
    int lines = 0;
    int64_t declared = -1;
    bool length_valid = true;
    // The lines of a head that never ended are no header of the server's.
    auto broken = [tcb](const char* text) {
        clear_response_headers(tcb);
        tcb->status_text[0] = 0;
        tcb->location[0] = 0;
        die(500, text, tcb);
    };
    // The line holds no line break here; a value that does not fit fails the
    // head as a broken one, so none of its lines reach the 500.
    auto copy_field = [&broken](char* dest, const char* value, size_t size) {
        if (std::strlen(value) >= size) broken("copy_line_nocr() exceeded caller's buffer size");
        copy_text(dest, size, value);
    };
    for (;;) {
        if (!std::fgets(line, sizeof line, f)) {
            char text[1400];
            const std::string shown = path_for_client(program, tcb);
            if (lines == 0)
                std::snprintf(text, sizeof text, "Empty output from CGI program %s", shown.c_str());
            else
                std::snprintf(text, sizeof text,
                              "CGI output from %s contained no blank line separating header and data (most "
                              "likely a broken CGI program)",
                              shown.c_str());
            broken(text);
        }
        const char* c = line;
        while (*c == ' ' || *c == '\t' || *c == '\r' || *c == '\n') ++c;
        if (!*c) {
            if (length) *length = length_valid ? declared : -1;
            return is_absolute_url(tcb->location) ? 1 : 0;
        }
        if (++lines >= TCB_MAX_HEADERS) broken("Script header contained too many lines. Script bug likely");
        // Carriage returns never reach a header the server sends.
        std::string text;
        for (const char* p = line; *p && *p != '\n'; ++p)
            if (*p != '\r') text += *p;
        char name[1024];
        getword(name, 1022, text.data(), ':');
        const char* value = text.c_str();
        while (*value == ' ' || *value == '\t') ++value;
        if (!ascii_casecmp(name, "Content-type")) {
            copy_field(tcb->content_type, value, sizeof tcb->content_type);
        } else if (!ascii_casecmp(name, "Location")) {
            const size_t n = std::strcspn(value, " \t");
            std::snprintf(tcb->location, sizeof tcb->location, "%.*s", static_cast<int>(n), value);
        } else if (!ascii_casecmp(name, "URI")) {
            const char* lt = std::strchr(value, '<');
            std::string uri = lt ? lt + 1 : "";
            uri = uri.substr(0, uri.find('>'));
            copy_text(tcb->location, sizeof tcb->location, uri.c_str());
        } else if (!ascii_casecmp(name, "Status")) {
            copy_field(tcb->status_text, value, sizeof tcb->status_text);
            if (!valid_status_text(tcb->status_text))
                broken("CGI program sent a Status that is no status code");
        } else if (!ascii_casecmp(name, "Content-Length")) {
            const int64_t n = length_number(value);
            if (n < 0 || (declared >= 0 && declared != n)) length_valid = false;
            declared = n;
        } else if (!ascii_casecmp(name, "Transfer-Encoding") || !ascii_casecmp(name, "Connection") ||
                   !ascii_casecmp(name, "Keep-Alive")) {
            // The server frames the reply and decides about the connection.
        } else if (tcb->response_header_count < TCB_MAX_HEADERS) {
            add_response_header(name, value, tcb);
        }
    }
}

void delete_cgi_temp_files(TCB* tcb) {
    // Every name is made from the base: a request that ran no program leaves
    // the five names' lines of the block alone.
    if (!tcb->cgi_temp_base[0] && !tcb->temp_file_count) return;
    char* names[] = {tcb->cgi_batch_file, tcb->cgi_input_file, tcb->cgi_output_file, tcb->cgi_accept_file,
                     tcb->cgi_profile_file};
    const bool keep = debug_mode();
    for (char* n : names) {
        if (n[0] && !keep) unlink(n);
        n[0] = 0;
    }
    for (unsigned i = 0; i < tcb->temp_file_count && !keep; ++i) {
        char path[300];
        std::snprintf(path, sizeof path, "%s.%03u", tcb->cgi_temp_base, i);
        unlink(path);
    }
    tcb->temp_file_count = 0;
    tcb->cgi_temp_base[0] = 0;
}

void run_cgi(const char* method, const char* program, const char* query, int kind, int kept, TCB* tcb) {
    RunFiles run;
    run.query = query ? query : "";
    // 1.
    run.logical_path = tcb->path_info;
    if (tcb->url_params[0]) run.logical_path += std::string(";") + tcb->url_params;
    // 2.
    check_url_access(tcb);
    const ProgramTurn turn(tcb);
    // There is no DOS command processor here, and a batch file run by a
    // shell would hand the query to it.
    if (kind == 1) fail(kept, 501, "DOS CGI programs cannot run on this system.", tcb);
    if (kind != 2 && kind != 4) {
        trace("Illegal script type. This is bad.\n");
        fail(kept, 500, "Illegal script type. This is bad.", tcb);
    }
    // 4. Files a program under a client's account opens by name live in
    // that account's folder.
    AccountToken* account = kind == 2 ? request_account(tcb) : nullptr;
    std::string folder = tcb->temp_dir ? tcb->temp_dir : g_config.temp_dir;
    if (account) {
        try {
            folder = account_folder(account, kept, tcb);
        } catch (...) {
            std::free(account);
            throw;
        }
    }
    struct Release {
        AccountToken* a;
        ~Release() { std::free(a); }
    } release{account};
    int in = -1;
    for (int tries = 0; tries < 16 && in < 0; ++tries) {
        make_base_name(folder, kept, tcb);
        in = create_named(tcb->cgi_input_file, sizeof tcb->cgi_input_file, ".inp", tcb);
        if (in < 0 && errno != EEXIST) break;
    }
    if (in < 0) fail(kept, 500, "Failed to create CGI content file.", tcb);
    copy_text(tcb->cgi_output_file, sizeof tcb->cgi_output_file, base_plus(".out", tcb).c_str());
    // 5.
    if (!std::strcmp(method, "POST") || !std::strcmp(method, "PUT")) {
        const uint64_t began = file_time_now();
        try {
            receive_body(in, INT32_MAX, tcb);
        } catch (...) {
            close(in);
            end_transaction();
        }
        tcb->time_start += file_time_now() - began;
        run.content = true;
    }
    // 6.
    const bool account_owned = account && fchown(in, account->uid, account->gid) == 0;
    if (close(in) != 0 || (account && !account_owned)) {
        trace("Failed to create %s, %s\n", tcb->cgi_input_file, std::strerror(errno));
        fail(kept, 500, "Failed to create CGI content file.", tcb);
    }
    const uint64_t program_start = file_time_now();
    // 7.
    char shell_buf[4096];
    lookup_association(program, shell_buf, tcb);
    const std::string associated = shell_buf;
    // 8.
    check_exec_access(tcb);
    // 9.
    CgiTemplateValues v;
    v.kind = kind;
    v.program = program;
    v.input = tcb->cgi_input_file;
    v.output = tcb->cgi_output_file;
    v.option = debug_mode() ? g_config.cons_exec_option_debug : g_config.cons_exec_option;
    v.argument = escape_cgi_argument(query);
    std::string templ;
    Child child;
    const char* name = file_name_of(program);
    // A socket under TLS takes no plain bytes: such a program writes to the
    // output file like any other, and its bytes go out unchanged.
    const bool direct = kind == 4 && name[0] == '!' && !tcb->ssl_active;
    if (kind == 4) {
        templ = g_config.shell_exec_template;
        v.shell = g_config.shell_exec_name[0] == '*' || g_config.shell_exec_name.empty()
                      ? associated
                      : g_config.shell_exec_name;
        struct stat st;
        if (stat(v.shell.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(v.shell.c_str(), X_OK) != 0) {
            char text[1200], shown[1200];
            std::snprintf(text, sizeof text, "Shell %s does not exist or is not executable.",
                          v.shell.c_str());
            std::snprintf(shown, sizeof shown, "Shell %s does not exist or is not executable.",
                          path_for_client(v.shell.c_str(), tcb).c_str());
            trace("%s\n", text);
            if (kept) end_transaction();
            die_server_error(text, shown, tcb);
        }
        // 10.
        write_accept_file(kept, tcb);
        // 12.
        child.env = build_cgi_environment(method, run, tcb);
        child.use_env = true;
        child.in = open(tcb->cgi_input_file, O_RDONLY | O_CLOEXEC);
        if (child.in < 0) {
            trace("Failed to open %s, code = %d\n", tcb->cgi_input_file, errno);
            fail(kept, 500, "Failed to open shell CGI input file for child", tcb);
        }
        if (direct) {
            if (debug_mode()) trace("Passing socket as script's stdout\n");
            nflush(tcb);
            child.out = fcntl(tcb->socket, F_DUPFD_CLOEXEC, 3);
        } else {
            child.out = create_named(tcb->cgi_output_file, sizeof tcb->cgi_output_file, ".out", tcb);
        }
        if (child.out < 0) {
            trace("Failed to create %s, code = %d\n", base_plus(".out", tcb).c_str(), errno);
            tcb->cgi_output_file[0] = 0;
            close_std(child);
            fail(kept, 500, "Failed to create shell CGI output file for child", tcb);
        }
        if (direct) tcb->cgi_output_file[0] = 0;
    } else {
        // 13.
        templ = g_config.win_exec_template;
        v.shell = associated;
        write_profile(method, run, account, kept, tcb);
        v.profile = tcb->cgi_profile_file;
    }
    // 14.
    CgiCommand cmd = expand_cgi_template(templ.c_str(), v);
    child.argv = std::move(cmd.argv);
    child.directory = cmd.directory;
    // 15.
    spawn_wait(child, direct, kept, tcb);
    // 16.
    const uint64_t now = file_time_now();
    if (now > program_start) g_counters->cgi_exec_time.add(now - program_start);
    if (debug_mode())
        trace("CGI %s execution time = %s\n", tcb->url, elapsed_text(now - program_start).c_str());
    // 17.
    if (direct) {
        tcb->keep_alive = 0;
        return;
    }
    if (kept) return;
    send_output(program, kind == 4 && name[0] == '!', tcb);
}

// ---------------------------------------------------------------------------
// The module exports.

namespace {

// Cuts path after the first prefix that names a regular file; the rest
// goes to path_info.
void split_script_path(char* path, char* info, size_t info_size) {
    info[0] = 0;
    const int n = count_slashes(path);
    const size_t len = std::strlen(path);
    for (int k = 1; k <= n + 1; ++k) {
        size_t cut = len;
        for (size_t i = 0, seen = 0; i < len; ++i)
            if (path[i] == '/' && ++seen == static_cast<size_t>(k)) {
                cut = i;
                break;
            }
        std::string prefix(path, cut);
        if (prefix.find('/') == std::string::npos) prefix += '/';
        struct stat st;
        if (stat(prefix.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            copy_text(info, info_size, path + cut);
            path[cut] = 0;
            return;
        }
    }
}

void prepare_program(char* out, const char* program, TCB* tcb) {
    std::snprintf(out, 1024, "%.1023s", program ? program : "");
    backslash_to_slash(out);
    split_script_path(out, tcb->path_info, sizeof tcb->path_info);
}

}  // namespace

extern "C" void exec_cgi(const char* method, const char* program, const char* query, int kind, TCB* tcb) {
    char path[1024];
    prepare_program(path, program, tcb);
    run_cgi(method, path, query, kind, 0, tcb);
    delete_cgi_temp_files(tcb);
}

extern "C" void exec_cgi_to_file(const char* method, const char* program, const char* query, int kind,
                                 TCB* tcb) {
    char path[1024];
    prepare_program(path, program, tcb);
    run_cgi(method, path, query, kind, 1, tcb);
    const int fd = tcb->cgi_output_file[0] ? open(tcb->cgi_output_file, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        const int code = tcb->cgi_output_file[0] ? errno : ENOENT;
        log_access_failure("failed to open kept CGI output", tcb->cgi_output_file, tcb);
        char text[80];
        std::snprintf(text, sizeof text, "Failed to open kept CGI output. Code = %d", code);
        die(500, text, tcb);
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    tcb->file_handle = fd;
    delete_cgi_temp_files(tcb);
}
