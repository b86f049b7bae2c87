#include "server/http/transaction.h"
#include "server/http/extension_points.h"

#include <execinfo.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "server/core/config.h"
#include "server/core/control_queue.h"
#include "server/core/counters.h"
#include "server/core/errors.h"
#include "server/core/events.h"
#include "server/core/fault.h"
#include "server/core/logfiles.h"
#include "server/core/tcb_clear.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/http/access.h"
#include "server/http/access_log.h"
#include "server/http/body.h"
#include "server/http/cgi.h"
#include "server/http/document.h"
#include "server/http/identity.h"
#include "server/http/paths.h"
#include "server/http/publish.h"
#include "server/http/reply.h"
#include "server/http/request.h"
#include "server/http/secure.h"
#include "server/http/urlmap.h"
#include "server/net/hostnames.h"
#include "server/net/listener.h"
#include "server/net/netio.h"

namespace {

constexpr uint32_t kFaultEvent = 0xAFEE0FA4;
// Unread request content a kept connection reads past; beyond it, it closes.
constexpr int64_t kMaxDiscardedContent = 1 << 20;
// Code reported for a fault that is a C++ exception other than the two
// transaction codes.
constexpr unsigned kOtherException = 0xE06D7363;

// This run repeats one whose counts were taken (it was unwound for the
// body): the request counts once.
thread_local bool t_counted = false;

void bump(Count32& counter) {
    if (!t_counted) ++counter;
}

unsigned long block_id(const TCB* tcb) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(tcb));
}

struct ControlUrl {
    const char* path;
    unsigned message;
    unsigned param;
};
constexpr ControlUrl kControlUrls[] = {
    {"/~cycle-acc", CTL_CYCLE_LOGS, 1},
    {"/~cycle-err", CTL_CYCLE_LOGS, 2},
    {"/~cycle-both", CTL_CYCLE_LOGS, 3},
    {"/~zero-ctrs", CTL_ZERO_STATS, 0},
};

void close_file(TCB* tcb) {
    if (tcb->file_handle >= 0) close(tcb->file_handle);
    tcb->file_handle = -1;
}

// Resets the connection and ends the loop without a log line.
void abandon(TCB* tcb) {
    close_file(tcb);
    int s = detach_socket(tcb);
    hard_close(s);
    deactivate(tcb);
}

// The guard's report of a fault inside a transaction.
void report_transaction_fault(unsigned code, TCB* tcb) {
    void* frames[32];
    int n = backtrace(frames, 32);
    unsigned address = n > 0 ? static_cast<unsigned>(reinterpret_cast<uintptr_t>(frames[0])) : 0;
    char heading[96];
    std::snprintf(heading, sizeof heading, "EXCEPTION 0x%08X in TCB %lX", code, block_id(tcb));
    report_fault(kFaultEvent, heading, code, address, frames, n);
    if (tcb->request_line[0]) trace("** 1st 256 chars of HTTP request:\n   %s\n", tcb->request_line);
    if (tcb->server_name) trace("** Rcvd on %s\n", tcb->server_name);
    if (tcb->remote_host) trace("** Rcvd from %s\n", tcb->remote_host);
}

// Normalises norm_url; a GET of a path with spurious elements is sent to the
// clean one.
void redirect_if_not_normal(TCB* tcb) {
    char before[sizeof tcb->norm_url];
    copy_text(before, sizeof before, tcb->norm_url);
    normalize_url(tcb->norm_url);
    if (!std::strcmp(before, tcb->norm_url)) return;
    if (!ascii::compareNoCase(tcb->method, "POST") || !ascii::compareNoCase(tcb->method, "PUT")) return;
    char path[3 * 1024 + 1];  // escaping may triple the length
    copy_text(path, sizeof path, tcb->norm_url);
    escape_url(path, tcb);
    std::string target(4200, '\0');
    int n = construct_url(target.data(), path, tcb);
    target.resize(static_cast<size_t>(n > 0 ? n : 0));
    if (tcb->url_params[0]) target += std::string(";") + tcb->url_params;
    if (tcb->query_string[0]) target += std::string("?") + tcb->query_string;
    if (tracing(kTraceRequests))
        trace("URL has spurious path elements, fix client with redirect to \"%s\"\n", target.c_str());
    die(302, target.c_str(), tcb);
}

void dispatch(TCB* tcb) {
    const char* m = tcb->method;
    WWW_COUNTER_BLOCK& c = *g_counters;
    // Refusals of HEAD send no body either.
    tcb->head_only = ascii::compareNoCase(m, "HEAD") == 0 ? 1 : 0;
    if (!ascii::compareNoCase(m, "HEAD")) {
        bump(c.head_requests);
        if (tcb->query_string[0]) bump(c.index_queries);
        tcb->head_only = 1;
        process_get(tcb);
    } else if (!ascii::compareNoCase(m, "GET")) {
        bump(c.get_requests);
        tcb->head_only = 0;
        process_get(tcb);
    } else if (!ascii::compareNoCase(m, "POST") || !ascii::compareNoCase(m, "PUT") ||
               !ascii::compareNoCase(m, "LINK") || !ascii::compareNoCase(m, "UNLINK") ||
               !ascii::compareNoCase(m, "DELETE")) {
        if (!ascii::compareNoCase(m, "POST"))
            bump(c.post_requests);
        else if (!ascii::compareNoCase(m, "PUT"))
            bump(c.put_requests);
        else if (!ascii::compareNoCase(m, "LINK"))
            bump(c.link_requests);
        else if (!ascii::compareNoCase(m, "UNLINK"))
            bump(c.unlink_requests);
        else
            bump(c.delete_requests);
        tcb->head_only = 0;
        method_dispatch(m, tcb->norm_url, tcb->query_string, tcb);
    } else {
        char message[128];
        std::snprintf(message, sizeof message, "%s is not a valid HTTP/1.0 method.", m);
        die(400, message, tcb);
    }
}

// Step 9: the orderly close of the connection.
void close_connection(TCB* tcb) {
    close_file(tcb);
    ssl_close(tcb);
    if (tcb->socket >= 0) {
        const int s = detach_socket(tcb);
        char discard[1024];
        while (recv(s, discard, sizeof discard, MSG_DONTWAIT) > 0) {
        }
        if (tracing(kTraceSockets)) trace("Closing socket %d...\n", s);
        if (close(s) != 0) trace("closesocket() failed, code = %d\n", errno);
        if (tracing(kTraceSockets)) trace("Socket %d closed.\n", s);
    }
}

void start_cgi(const char* method, const char* file, const char* query, int kind, TCB* tcb) {
    bump(g_counters->cgi_execs);
    struct stat st;
    if (stat(file, &st) != 0) die_file_not_found(file, tcb);
    run_cgi(method, file, query, kind, 0, tcb);
}

// What a run of the handler unwound by BodyWanted wrote: the run after the
// body is in starts afresh.
void forget_reply(TCB* tcb) {
    close_file(tcb);
    delete_cgi_temp_files(tcb);
    for (int i = 0; i < tcb->response_header_count; ++i) {
        std::free(tcb->response_headers[i].name);
        std::free(tcb->response_headers[i].value);
        tcb->response_headers[i] = {nullptr, nullptr};
    }
    tcb->response_header_count = 0;
    tcb->out_ptr = tcb->out_buffer;
    tcb->out_left = TCB_OUT_BUFFER_USED;
    tcb->bytes_sent = 0;
}

int cgi_kind_of_type(const char* type) {
    if (!ascii::compareNoCase(type, "wwwserver/wincgi")) return KIND_WIN_CGI;
    if (!ascii::compareNoCase(type, "wwwserver/doscgi")) return KIND_DOS_CGI;
    if (!ascii::compareNoCase(type, "wwwserver/shellcgi")) return KIND_SHELL_CGI;
    return 0;
}

}  // namespace

namespace {

// The connection's first steps, once: its client's names and, on a secure
// one, its identity, certificate and handshake. False when the loop ends
// there, with *end how.
bool open_connection(TCB* tcb, bool resumed, ConnectionEnd* end) {
    if (!resumed && tracing(kTraceTransactions)) trace("TCB %lX running...\n", block_id(tcb));
    try {
        if (!resumed) {
            resolve_client_names(tcb);
            // A secure connection is resolved by its local address once, and
            // its certificate chosen, before the handshake.
            if (tcb->is_ssl) {
                resolve_identity(tcb);
                select_certificate(tcb);
            }
        }
        // The handshake waits for the client without a worker.
        if (tcb->is_ssl && !tcb->ssl_active && !ssl_accept(tcb)) {
            *end = ConnectionEnd::kWaiting;
            return false;
        }
    } catch (...) {
        abandon(tcb);
        *end = ConnectionEnd::kClosed;
        return false;
    }
    return true;
}

enum class Served { kDone, kWaiting, kClosed };

// Reads (unless its body was gathered for a run before) and answers one
// request. *request_length is the request's own length: content_length
// turns into the reply's.
Served serve_request(TCB* tcb, bool gathered, int64_t* request_length) {
    try {
        if (!gathered) read_request(tcb);
        if (!tcb->http09) *request_length = tcb->content_length;
        redirect_if_not_normal(tcb);
        if (g_extension_points.pre_processor && g_extension_points.pre_processor(tcb))
            tcb->time_end = file_time_now();
        else
            dispatch(tcb);
        nflush(tcb);
        tcb->log_it = 1;
    } catch (const BodyWanted&) {
        // The handler runs again once the body is in.
        forget_reply(tcb);
        return Served::kWaiting;
    } catch (const ServerException& e) {
        if (e.fatal()) tcb->keep_alive = 0;
    } catch (...) {
        report_transaction_fault(kOtherException, tcb);
        delete_cgi_temp_files(tcb);
        abandon(tcb);
        return Served::kClosed;
    }
    return Served::kDone;
}

enum class Next { kRequest, kWaiting, kEnd, kClosed };

// After a request: content the method left unread must not pass for the
// next request: a little is read and dropped, more ends the connection.
Next toward_next_request(TCB* tcb, bool gathered, int64_t request_length) {
    const int64_t unread = request_length > 0 ? request_length - tcb->bytes_received : 0;
    const int64_t buffered = tcb->in_end - tcb->in_ptr;
    if (unread > kMaxDiscardedContent) tcb->keep_alive = 0;
    // A chunked body not read whole has no end the server could skip to.
    if (body_chunked(tcb)) tcb->keep_alive = 0;
    // Refused before it was asked for, the body may never come.
    if (unread > buffered && !gathered && continue_unanswered(tcb)) tcb->keep_alive = 0;
    if (!tcb->keep_alive) return Next::kEnd;
    try {
        // What is still to come is dropped without a worker.
        const int64_t here = std::min(unread, buffered);
        const int64_t to_drop = unread - here;
        if (here > 0) discard_input(static_cast<size_t>(here), tcb);
        close_file(tcb);
        log_transaction(tcb);
        delete_cgi_temp_files(tcb);
        reset_for_next_request(tcb);
        if (to_drop > 0) {
            if (drop_body(tcb, static_cast<uint64_t>(to_drop))) return Next::kWaiting;
            discard_input(static_cast<size_t>(to_drop), tcb);
        }
        if (tracing(kTraceRequests)) trace("==> Keep-Alive held open, next request...\n");
    } catch (const ServerException&) {
        return Next::kEnd;
    } catch (...) {
        report_transaction_fault(kOtherException, tcb);
        abandon(tcb);
        return Next::kClosed;
    }
    return Next::kRequest;
}

// The connection's last request is answered: it closes, or the network
// layer closes it once the reply is out.
ConnectionEnd end_connection(TCB* tcb) {
    try {
        if (reply_waiting(tcb)) {
            // The network layer closes it once the reply is out; the request
            // is over, so the rest waits without its block.
            close_file(tcb);
            log_transaction(tcb);
            delete_cgi_temp_files(tcb);
            reset_for_next_request(tcb);
            return ConnectionEnd::kClosing;
        }
        close_connection(tcb);
        log_transaction(tcb);
    } catch (...) {
    }
    delete_cgi_temp_files(tcb);
    if (tracing(kTraceTransactions)) trace("TCB %lX exiting normally...\n", block_id(tcb));
    deactivate(tcb);
    return ConnectionEnd::kClosed;
}

}  // namespace

ConnectionEnd transaction_loop(TCB* tcb, bool resumed) {
    if (ConnectionEnd end; !open_connection(tcb, resumed, &end)) return end;
    for (bool first = true;; first = false) {
        // Its head read, the request's body has come in meanwhile.
        const bool gathered = body_gathered(tcb);
        // A request that has not come in yet is waited for without a worker.
        // After a reply the next request is seldom in already; the network
        // layer's wait finds out without another read here. So is the end of
        // a reply the client takes slowly, before the next is served.
        if (!gathered && reply_waiting(tcb)) return ConnectionEnd::kWaiting;
        if (!gathered && !(first ? request_head_ready(tcb) : request_head_buffered(tcb)))
            return ConnectionEnd::kWaiting;
        int64_t request_length = -1;
        begin_body(tcb, gathered);
        t_counted = gathered;
        const Served served = serve_request(tcb, gathered, &request_length);
        if (served == Served::kWaiting) return ConnectionEnd::kWaiting;
        if (served == Served::kClosed) return ConnectionEnd::kClosed;
        const Next next = toward_next_request(tcb, gathered, request_length);
        if (next == Next::kWaiting) return ConnectionEnd::kWaiting;
        if (next == Next::kClosed) return ConnectionEnd::kClosed;
        if (next == Next::kEnd) break;
    }
    return end_connection(tcb);
}

void method_dispatch(const char* method, const char* path, const char* query, TCB* tcb) {
    bool post = !ascii::compareNoCase(method, "POST");
    WWW_COUNTER_BLOCK& c = *g_counters;

    if (post && !std::strncmp(path, "/~imagemap/", 11)) {
        bump(c.imagemap_queries);
        check_special_access("/~imagemap", tcb);
        copy_text(tcb->cgi_script_name, sizeof tcb->cgi_script_name, tcb->url);
        return named_imagemap(1, path + 11, nullptr, tcb);
    }
    if (!ascii::compareNoCaseN(path, "/~tvapi", 7)) {
        tcb->time_end = file_time_now();
        bump(c.api_execs);
        const char* name = path + 7;
        if (*name == '/') ++name;
        check_tvapi_access(name, tcb);
        check_exec_access(tcb);
        copy_text(tcb->cgi_script_name, sizeof tcb->cgi_script_name, tcb->url);
        if (g_extension_points.run_generator) return g_extension_points.run_generator(name, tcb);
        die(501, kNoExtensions, tcb);
    }
    if (post) {
        for (const ControlUrl& u : kControlUrls) {
            if (ascii::compareNoCase(path, u.path) != 0) continue;
            bump(c.special_functions);
            check_special_access(u.path, tcb);
            tcb->log_it = 1;
            post_control_message(u.message, u.param);
            die(204, "", tcb);
        }
    }

    bool put = !ascii::compareNoCase(method, "PUT");
    bool del = !ascii::compareNoCase(method, "DELETE");

    char file[4096];
    copy_text(file, sizeof file, path);
    int kind = map_url(file, sizeof file, tcb);
    if (kind != kMapRedirect) {
        struct stat st;
        // PUT and DELETE name the file itself, never a program and its path info.
        if (!put && !del && find_cgi_program(file, &st, tcb) && tcb->path_info[0]) {
            char info[4096];
            copy_text(info, sizeof info, tcb->path_info);
            if (map_url(info, sizeof info, tcb) != kMapRedirect)
                copy_text(tcb->path_translated, sizeof tcb->path_translated, info);
        }
        size_t n = std::strlen(file);
        if (n && std::isspace(static_cast<unsigned char>(file[n - 1])))
            die(403, "Illegal trailing whitespace in filename.", tcb);
    }

    switch (kind) {
        case kMapDocument: {
            if (del) {
                struct stat st;
                if (stat(file, &st) != 0 || !S_ISREG(st.st_mode)) die_file_not_found(file, tcb);
                delete_document(file, query, tcb);
                return;
            }
            const char* type = content_type_of(file);
            if (!ascii::compareNoCase(type, "wwwserver/imagemap")) {
                if (put) return put_upload(file, query, 0, tcb);
                bump(c.imagemap_queries);
                check_url_access(tcb);
                struct stat st;
                if (stat(file, &st) != 0) die_file_not_found(file, tcb);
                return do_imagemap(1, file, nullptr, tcb);
            }
            if (const int cgi = cgi_kind_of_type(type)) {
                if (put) return put_upload(file, query, 1, tcb);
                return start_cgi(method, file, query, cgi, tcb);
            }
            const bool tvapi = ascii::equalsNoCase(type, "wwwserver/tvapi");
            if (tvapi || ascii::equalsNoCase(type, "wwwserver/isapi")) {
                if (put) return put_upload(file, query, 1, tcb);
                tcb->time_end = file_time_now();
                bump(c.api_execs);
                check_url_access(tcb);
                check_exec_access(tcb);
                auto run = tvapi ? g_extension_points.run_api_process : g_extension_points.isapi_runner;
                if (run) return run(method, file, query, tcb);
                die(501, kNoExtensions, tcb);
            }
            if (put) return put_upload(file, query, 0, tcb);
            check_url_access(tcb);
            // The page reads "Cannot do POST with this URL ...".
            die(501, method, tcb);
        }
        case kMapRedirect:
            die(302, redirect_target(file, tcb).c_str(), tcb);
        case kMapDosCgi:
        case kMapWinCgi:
        case kMapShellCgi:
            if (put) return put_upload(file, query, 1, tcb);
            return start_cgi(method, file, query, kind, tcb);
        default:
            return;  // the mapping produced the reply
    }
}

void reset_for_next_request(TCB* tcb) {
    reset_buffers_keep_input(tcb);
    std::free(tcb->range);
    for (int i = 0; i < tcb->request_header_count; ++i) {
        std::free(tcb->request_headers[i].name);
        std::free(tcb->request_headers[i].value);
        tcb->request_headers[i] = {nullptr, nullptr};
    }
    for (int i = 0; i < tcb->response_header_count; ++i) {
        std::free(tcb->response_headers[i].name);
        std::free(tcb->response_headers[i].value);
        tcb->response_headers[i] = {nullptr, nullptr};
    }
    clear_tcb_except_fixed<kBetweenRequests>(tcb);
    start_request_fields(tcb);
}
