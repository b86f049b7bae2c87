// The environment of a CGI program: the server's variables for the request,
// and which request headers may reach it under which names.
#include <algorithm>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "server/core/config.h"
#include "server/core/errors.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/http/cgi.h"
#include "server/http/cgi_internal.h"
#include "server/http/urlmap.h"
#include "server/include/tcb.h"

extern char** environ;

using namespace cgi;

namespace {

constexpr size_t kEnvBlockSize = 65536;
constexpr size_t kEnvVarSize = 1024;
constexpr const char* kEnvTooSmall = "The shell CGI environment block is too small. Contact the developer.";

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

// Names the dynamic loader, the C library, a shell, an editor, an
// interpreter, a TLS library or a network client reads: an SHTTP header or a
// name an operator lists in BareHeaderNames never sets one. The patterns take
// whole families, so that a name of the same kind added to some tool later is
// refused too; docs/configuration.md lists both tables and must follow them.
constexpr const char* kSystemNames[] = {
    // The C library, the resolver and the locale.
    "IFS", "ENV", "SHELL", "HOME", "TMPDIR", "TEMP", "TMP", "HOSTALIASES", "LOCALDOMAIN", "LANG", "LANGUAGE",
    // Shells and their prompts.
    "SHELLOPTS", "BASHOPTS", "PS1", "PS2", "PS3", "PS4", "GLOBIGNORE", "ZDOTDIR", "INPUTRC",
    "POSIXLY_CORRECT", "CDPATH", "FCEDIT", "SHLVL",
    // Terminals, sessions and the account.
    "USER", "LOGNAME", "PWD", "OLDPWD", "MAIL", "EDITOR", "VISUAL", "BROWSER", "DISPLAY", "NOTIFY_SOCKET",
    // Clients and their credentials.
    "HTTPS", "NETRC", "GNUPGHOME", "KUBECONFIG", "MFLAGS", "MAKEFILES"};
// '*' stands for any run of characters.
constexpr const char* kSystemPatterns[] = {
    // The loader, the C library and the sanitizers.
    "LD_*", "DYLD_*", "GLIBC*", "LIBC_*", "MALLOC*", "MEMUSAGE*", "SEGFAULT*", "PCPROFILE*", "GMON*",
    "GCONV*", "GETCONF*", "NIS_*", "NLS*", "LOC*", "LC_*", "TZ*", "RES_*", "RESOLV*", "ASAN_*", "UBSAN_*",
    "LSAN_*", "TSAN_*",
    // Any search path, file, folder, option or start-up hook.
    "*PATH*", "*_OPTIONS", "*OPT", "*OPTS", "*RC", "*_CONF*", "*CONFIG*", "*_FILE", "*_DIR", "*_DIRS",
    "*_HOME", "*INIT", "*INIT_*", "*FLAGS", "*PAGER", "*OPEN", "*CLOSE", "*ASKPASS", "*AUTHORITY", "*DEBUG",
    "*_HOOKS",
    // Shells, terminals, history and prompts.
    "BASH*", "HIST*", "PROMPT*", "TERM*", "LESS*", "MANPAGER", "MAN_*", "COLUMNS*",
    // Interpreters and runtimes.
    "PHP*", "PYTHON*", "PERL*", "RUBY*", "GEM_*", "BUNDLE_*", "NODE_*", "NPM_*", "JAVA*", "_JAVA*", "JDK_*",
    "LUA*", "TCL*", "R_*", "GO*", "CARGO_*", "RUST*", "COR_*", "CORECLR_*", "COMPLUS_*", "DOTNET_*",
    "ASPNETCORE_*", "GUILE_*", "OCAML*", "ERL_*",
    // TLS, keys and clients.
    "SSL*", "OPENSSL*", "GNUTLS*", "NSS_*", "KRB5*", "GPG_*", "SSH_*", "GIT_*", "CURL*", "WGET*", "*PROXY*",
    "DOCKER_*", "PG*", "ODBC*", "MYSQL*", "LDAP*",
    // Desktop sessions and buses.
    "XDG_*", "DBUS_*", "SUDO_*", "GTK_*", "GDK_*", "GIO_*", "QT_*", "WAYLAND_*", "SYSTEMD_*", "LISTEN_*",
    // The names of CGI itself.
    "SCRIPT_*", "SERVER_*", "REQUEST_*", "REMOTE_*", "REDIRECT_*", "HTTPS*"};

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
            bare += ascii::upper(*c);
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
    if (ascii::compareNoCaseN(name, "SHTTP", 5) == 0) {
        // Bare in either mode.
        if (bare_safe) out = bare;
    } else if (!g_config.ncsa_extra_headers && bare_safe &&
               (listed(bare, std::begin(kBareHeaderNames), std::end(kBareHeaderNames)) ||
                std::find(g_config.bare_header_names.begin(), g_config.bare_header_names.end(), bare) !=
                    g_config.bare_header_names.end())) {
        out = bare;
    } else if (*name) {
        out = "HTTP_";
        for (const char* c = name; *c; ++c) out += ascii::isAlnum(*c) ? ascii::upper(*c) : '_';
    }
    if (listed(out, std::begin(kServerNames), std::end(kServerNames))) return "";
    return out;
}

namespace cgi {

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

std::string document_root(TCB* tcb) {
    char root[4096] = "/";
    map_url(root, sizeof root, tcb);
    return root;
}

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

}  // namespace cgi
