// CGI execution: the steps of a run, and the exports for modules. Programs
// start through the suite's launcher (posix_spawn; fork and execve when the
// child takes an account's ids) with an argument list and environment built
// by the cgi_*.cpp files: no shell ever sees the query or a path.
#include "server/http/cgi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/core/config.h"
#include "server/core/counters.h"
#include "server/core/errors.h"
#include "server/core/logfiles.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/http/access.h"
#include "server/http/accounts.h"
#include "server/http/body.h"
#include "server/http/cgi_internal.h"
#include "server/http/paths.h"
#include "server/http/reply.h"
#include "server/include/tcb.h"
#include "server/net/listener.h"
#include "server/net/netio.h"

namespace cgi {

bool debug_mode() { return tracing(kTraceCgi); }

void fail(int kept, int status, const char* text, TCB* tcb) {
    if (kept) end_transaction();
    die(status, text, tcb);
}

const char* file_name_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace cgi

using namespace cgi;

namespace {

// The content file the program reads its body from, made under a fresh base
// name in `folder` (the output file's name follows that base); its descriptor.
int create_content_file(const std::string& folder, int kept, TCB* tcb) {
    int in = -1;
    for (int tries = 0; tries < 16 && in < 0; ++tries) {
        make_base_name(folder, kept, tcb);
        in = create_named(tcb->cgi_input_file, sizeof tcb->cgi_input_file, ".inp", tcb);
        if (in < 0 && errno != EEXIST) break;
    }
    if (in < 0) fail(kept, 500, "Failed to create CGI content file.", tcb);
    copy_text(tcb->cgi_output_file, sizeof tcb->cgi_output_file, base_plus(".out", tcb).c_str());
    return in;
}

// The request's body into the content file, its time not counted as the
// request's; the file then handed to the program's account and closed.
void fill_content_file(int in, bool takes_body, const AccountToken* account, RunFiles& run, int kept,
                       TCB* tcb) {
    if (takes_body) {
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
    const bool account_owned = account && fchown(in, account->uid, account->gid) == 0;
    if (close(in) != 0 || (account && !account_owned)) {
        trace("Failed to create %s, %s\n", tcb->cgi_input_file, std::strerror(errno));
        fail(kept, 500, "Failed to create CGI content file.", tcb);
    }
}

// A shell program's child: its shell checked, the accept file and the
// environment written, its input and output opened (the client's socket
// itself for a direct program, which writes the reply whole).
void prepare_shell_child(const char* method, const RunFiles& run, const std::string& associated, bool direct,
                         int kept, CgiTemplateValues& v, Child& child, TCB* tcb) {
    v.shell = g_config.shell_exec_name[0] == '*' || g_config.shell_exec_name.empty()
                  ? associated
                  : g_config.shell_exec_name;
    struct stat st;
    if (stat(v.shell.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(v.shell.c_str(), X_OK) != 0) {
        char text[1200], shown[1200];
        std::snprintf(text, sizeof text, "Shell %s does not exist or is not executable.", v.shell.c_str());
        std::snprintf(shown, sizeof shown, "Shell %s does not exist or is not executable.",
                      path_for_client(v.shell.c_str(), tcb).c_str());
        trace("%s\n", text);
        if (kept) end_transaction();
        die_server_error(text, shown, tcb);
    }
    write_accept_file(kept, tcb);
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
}

}  // namespace

void run_cgi(const char* method, const char* program, const char* query, int kind, int kept, TCB* tcb) {
    RunFiles run;
    run.query = query ? query : "";
    run.logical_path = tcb->path_info;
    if (tcb->url_params[0]) run.logical_path += std::string(";") + tcb->url_params;
    check_url_access(tcb);
    const bool takes_body = !std::strcmp(method, "POST") || !std::strcmp(method, "PUT");
    // Received before the turn is taken: a turn lets no body be gathered.
    if (takes_body) claim_body(INT32_MAX, tcb);
    const ProgramTurn turn(tcb);
    // There is no DOS command processor here, and a batch file run by a
    // shell would hand the query to it.
    if (kind == 1) fail(kept, 501, "DOS CGI programs cannot run on this system.", tcb);
    if (kind != 2 && kind != 4) {
        trace("Illegal script type. This is bad.\n");
        fail(kept, 500, "Illegal script type. This is bad.", tcb);
    }
    // Files a program under a client's account opens by name live in that
    // account's folder.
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
    fill_content_file(create_content_file(folder, kept, tcb), takes_body, account, run, kept, tcb);
    const uint64_t program_start = file_time_now();
    char shell_buf[4096];
    lookup_association(program, shell_buf, tcb);
    const std::string associated = shell_buf;
    check_exec_access(tcb);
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
        prepare_shell_child(method, run, associated, direct, kept, v, child, tcb);
    } else {
        templ = g_config.win_exec_template;
        v.shell = associated;
        write_profile(method, run, account, kept, tcb);
        v.profile = tcb->cgi_profile_file;
    }
    CgiCommand cmd = expand_cgi_template(templ.c_str(), v);
    child.argv = std::move(cmd.argv);
    child.directory = cmd.directory;
    spawn_wait(child, direct, kept, tcb);
    const uint64_t now = file_time_now();
    if (now > program_start) g_counters->cgi_exec_time.add(now - program_start);
    if (debug_mode())
        trace("CGI %s execution time = %s\n", tcb->url, elapsed_text(now - program_start).c_str());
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
