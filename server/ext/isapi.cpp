// The ISAPI host: one control block per request, the module called under
// the fault guard, and the four callbacks working on the request's TCB.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/text/ascii.h"
#include "server/core/config.h"
#include "server/core/errors.h"
#include "server/core/events.h"
#include "server/core/process.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/ext/extensions.h"
#include "server/ext/guard.h"
#include "server/ext/tvapi_exports.h"
#include "server/http/accounts.h"
#include "server/http/body.h"
#include "server/http/document.h"
#include "server/http/paths.h"
#include "server/http/reply.h"
#include "server/http/urlmap.h"
#include "server/include/isapi.h"
#include "server/include/tcb.h"
#include "server/net/listener.h"
#include "server/net/netio.h"

namespace {

// The text may be a head's bytes with no end of its own: read no further than the prefix.
bool starts_ci(const char* text, const char* prefix) {
    return ascii::compareNoCaseN(text, prefix, std::strlen(prefix)) == 0;
}

TCB* tcb_of(HCONN conn) { return static_cast<TCB*>(conn); }

bool blank_only(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != '\t' && p[i] != '\r' && p[i] != '\n') return false;
    return true;
}

// The data opens with a header line of the module's own ("Name:"), to go
// below the server's status line and standard headers.
bool opens_with_header(const char* p, size_t n) {
    size_t i = 0;
    while (i < n && ((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= 'a' && p[i] <= 'z') ||
                     (p[i] >= '0' && p[i] <= '9') || p[i] == '-' || p[i] == '_'))
        ++i;
    return i > 0 && i < n && p[i] == ':';
}

// A module's own head keeps the connection when it frames its body with a
// length and says the connection stays: -1, or the body length it declares.
// The first field of each name counts, as a look-up of each would find it;
// both are found in one pass over the head.
int32_t kept_length(const char* head, size_t n) {
    std::string_view connection, declared;
    bool has_connection = false, has_length = false;
    for (size_t at = 0; at < n && !(has_connection && has_length);) {
        const char* line = head + at;
        const void* end = std::memchr(line, '\n', n - at);
        const size_t line_len = end ? static_cast<size_t>(static_cast<const char*>(end) - line) : n - at;
        at += line_len + 1;
        bool* seen = nullptr;
        std::string_view* value = nullptr;
        size_t len = 0;
        if (!has_connection && line_len > 10 && line[10] == ':' && starts_ci(line, "Connection"))
            seen = &has_connection, value = &connection, len = 10;
        else if (!has_length && line_len > 14 && line[14] == ':' && starts_ci(line, "Content-Length"))
            seen = &has_length, value = &declared, len = 14;
        if (!seen) continue;
        size_t a = len + 1, b = line_len;
        while (a < b && (line[a] == ' ' || line[a] == '\t')) ++a;
        while (b > a && (line[b - 1] == '\r' || line[b - 1] == ' ')) --b;
        *seen = true;
        *value = std::string_view(line + a, b - a);
    }
    if (!has_connection || !ascii::equalsNoCase(connection, "Keep-Alive")) return -1;
    if (!has_length || declared.empty() || declared.size() > 9) return -1;
    int32_t length = 0;
    for (char c : declared) {
        if (c < '0' || c > '9') return -1;
        length = length * 10 + (c - '0');
    }
    return length;
}

// The end of the head at the start of a module's first write (after its
// blank line), or 0 when the write holds no whole head.
// The first blank line, CRLF or LF, ends it: found in one pass over the
// line feeds, as every engine page's head is looked at.
size_t head_end(const char* p, size_t n) {
    for (const char* lf = static_cast<const char*>(std::memchr(p, '\n', n)); lf;) {
        const size_t at = static_cast<size_t>(lf - p);
        if (at + 1 < n && p[at + 1] == '\n') return at + 2;
        if (at > 0 && p[at - 1] == '\r' && at + 2 < n && p[at + 1] == '\r' && p[at + 2] == '\n')
            return at + 3;
        lf = static_cast<const char*>(std::memchr(lf + 1, '\n', n - at - 1));
    }
    return 0;
}

// Whether the client is still connected, asked without sending anything.
bool client_there(TCB* tcb) {
    if (tcb->socket < 0) return false;
    pollfd p{tcb->socket, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) < 0) return false;
    return !(p.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL));
}

// The document the request names, opened by the server when it checked it:
// the module may take it or borrow it instead of opening the path again, so
// that it reads the file that was checked. Held by isapi_runner for its
// request; nested requests (HSE_REQ_SEND_URL) hold their own.
struct HeldDocument {
    const TCB* tcb;
    int fd;
    int64_t size;  // as the check found it; -1 unknown
    bool lent;
    HeldDocument* outer;
};
thread_local HeldDocument* t_document = nullptr;

// The held document for this request, not yet given or lent; null when none
// is held or it is not the page the module is told to run.
HeldDocument* document_for(const TCB* tcb) {
    HeldDocument* held = t_document;
    return held && held->tcb == tcb && held->fd >= 0 && !held->lent ? held : nullptr;
}

// Gives the document's descriptor to the module, once; -1 when none.
int take_document(const TCB* tcb) {
    HeldDocument* held = document_for(tcb);
    if (!held) return -1;
    const int fd = held->fd;
    held->fd = -1;
    return fd;
}

BOOL get_variable(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size) {
    TCB* tcb = tcb_of(conn);
    std::string value;
    if (!server_variable(name, &value, tcb)) return FALSE;
    const DWORD needed = static_cast<DWORD>(value.size() + 1);
    char* out = static_cast<char*>(buffer);
    if (out && size && *size) {
        if (needed <= *size) {
            std::memcpy(out, value.c_str(), needed);
            *size = needed;
            SetLastError(0);
            return TRUE;
        }
        std::memcpy(out, value.data(), *size - 1);
        out[*size - 1] = 0;
    }
    if (size) *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
}

// The event a pending session's end is signalled on, made the first time it
// is asked for (most calls never pend), by the module's thread or by the
// worker, whichever comes first. -1 when none can be made.
int done_event(TCB* tcb) {
    int fd = __atomic_load_n(&tcb->isapi_done_event, __ATOMIC_ACQUIRE);
    if (fd > 0) return fd;
    const int made = eventfd(0, EFD_CLOEXEC);
    if (made < 0) return -1;
    if (__atomic_compare_exchange_n(&tcb->isapi_done_event, &fd, made, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
        return made;
    close(made);
    return fd;  // the one the other thread made
}

BOOL write_client(HCONN conn, LPVOID data, LPDWORD bytes, DWORD reserved) {
    (void)reserved;
    TCB* tcb = tcb_of(conn);
    const char* p = static_cast<const char*>(data);
    DWORD n = bytes ? *bytes : 0;
    try {
        bool head_alone = false;
        if (!tcb->isapi_headers_sent) {
            const bool own_head = n >= 7 && p && starts_ci(p, "HTTP/1.");
            // Blanks before any head (a module asking whether the client is
            // there) would break the head still to come: nothing is sent.
            if (!own_head && (!p || blank_only(p, n))) return client_there(tcb) ? TRUE : FALSE;
            tcb->content_length = -1;
            size_t head = 0;
            if (own_head) {
                if (const int status = status_named(p, n)) tcb->status = status;
                head = head_end(p, n);
                const int32_t length = head ? kept_length(p, head) : -1;
                if (length < 0) tcb->keep_alive = 0;
                tcb->content_length = length;
                head_alone = head == n;
            } else {
                tcb->keep_alive = 0;
                send_status_line(tcb, "200 OK", 1);
                // Data that is no header line of the module's own is the body: the
                // server's head ends before it.
                if (!opens_with_header(p, n)) nputs("\r\n", tcb);
            }
            tcb->isapi_headers_sent = 1;
            if (head) {
                nwrite(p, head, tcb);
                p += head;
                n -= static_cast<DWORD>(head);
            }
            // What follows counts against the length the head declared.
            tcb->bytes_sent = 0;
        }
        if (n && p) nwrite(p, n, tcb);
        // A head the module wrote alone waits for what follows it (the next
        // write's flush or the end of the call): flushed by itself it costs a
        // send and a packet, and the client can do nothing with it yet.
        if (tcb->flush_each_write && !head_alone) nflush(tcb);
    } catch (const ServerException&) {
        return FALSE;
    }
    return TRUE;
}

BOOL read_client(HCONN conn, LPVOID buffer, LPDWORD size) {
    (void)conn;
    (void)buffer;
    if (size) *size = 0;
    return FALSE;
}

BOOL support_function(HCONN conn, DWORD request, LPVOID buffer, LPDWORD size, LPDWORD data_type) {
    TCB* tcb = tcb_of(conn);
    switch (request) {
        case HSE_REQ_SEND_URL_REDIRECT_RESP:
            try {
                die(302, static_cast<const char*>(buffer), tcb);
            } catch (const ServerException& e) {
                if (e.code() != kTransactionEnd) throw;
            }
            return TRUE;
        case HSE_REQ_SEND_URL: {
            char url[1024];
            size_t n = size && *size ? *size : std::strlen(static_cast<const char*>(buffer)) + 1;
            if (n > sizeof url) n = sizeof url;
            std::memcpy(url, buffer, n - 1);
            url[n - 1] = 0;
            if (tracing(kTraceCgi)) {
                const char* q = std::strchr(url, '?');
                trace("ISAPI -> GET %.*s, args %s\n", static_cast<int>(q ? q - url : std::strlen(url)), url,
                      q ? q + 1 : "");
            }
            serve_internal_get(url, tcb);
            return TRUE;
        }
        case HSE_REQ_SEND_RESPONSE_HEADER: {
            const char* status = static_cast<const char*>(buffer);
            const char* headers = reinterpret_cast<const char*>(data_type);
            if (!headers) {
                tcb->keep_alive = 0;
            } else {
                if (starts_ci(headers, "Location:")) status = "302 Found";
                if (tcb->keep_alive && !std::strstr(headers, "Connection:")) tcb->keep_alive = 0;
            }
            if (!status || !*status) status = "200 OK";
            if (const int code = status_named(status, std::strlen(status))) tcb->status = code;
            send_status_line(tcb, status, 1);
            nputs(headers ? headers : "\r\n", tcb);
            tcb->isapi_headers_sent = 1;
            tcb->content_length = -1;
            return TRUE;
        }
        case HSE_REQ_DONE_WITH_SESSION: {
            const uint64_t one = 1;
            const int fd = done_event(tcb);
            if (fd < 0 || write(fd, &one, sizeof one) != sizeof one) return FALSE;
            return TRUE;
        }
        case HSE_REQ_MAP_URL_TO_PATH: {
            char* text = static_cast<char*>(buffer);
            char path[1024];
            copy_text(path, sizeof path, text);
            url_to_file(path, 0, tcb);
            const size_t len = std::strlen(path);
            if (size && *size) {
                const size_t keep = len < *size - 1 ? len : *size - 1;
                std::memcpy(text, path, keep);
                text[keep] = 0;
            }
            if (size) *size = static_cast<DWORD>(len);
            return TRUE;
        }
        case 1009:
            if (buffer) std::memset(buffer, 0, 7);
            return TRUE;
        case HSE_REQ_TAKE_DOCUMENT_FILE: {
            const int fd = buffer ? take_document(tcb) : -1;
            if (buffer) *static_cast<int*>(buffer) = fd;
            if (fd < 0) SetLastError(ERROR_NO_DATA);
            return fd >= 0 ? TRUE : FALSE;
        }
        case HSE_REQ_LEND_DOCUMENT_FILE: {
            // Lent once; the hold closes it when the call is over, so that
            // the close is not between the page's run and its reply.
            HeldDocument* held = buffer ? document_for(tcb) : nullptr;
            if (held) held->lent = true;
            if (buffer)
                *static_cast<HSE_DOCUMENT_LOAN*>(buffer) = {held ? held->fd : -1, held ? held->size : -1};
            if (!held) SetLastError(ERROR_NO_DATA);
            return held ? TRUE : FALSE;
        }
        default:
            trace("ISAPI: ServerSupportFunction() called with unknown opcode %d\n",
                  static_cast<int>(request));
            return FALSE;
    }
}

void free_block(EXTENSION_CONTROL_BLOCK* ecb) {
    if (!ecb) return;
    std::free(ecb->lpbData);
    std::free(ecb->lpszMethod);
    std::free(ecb->lpszQueryString);
    std::free(ecb->lpszPathInfo);
    std::free(ecb->lpszPathTranslated);
    std::free(ecb->lpszContentType);
    std::free(ecb);
}

EXTENSION_CONTROL_BLOCK* make_block(TCB* tcb, DWORD version) {
    auto* ecb = static_cast<EXTENSION_CONTROL_BLOCK*>(checked_malloc(sizeof(EXTENSION_CONTROL_BLOCK), tcb));
    std::memset(ecb, 0, sizeof *ecb);
    try {
        ecb->cbSize = sizeof *ecb;
        ecb->dwVersion = version;
        ecb->ConnID = tcb;
        ecb->dwHttpStatusCode = 200;
        ecb->lpszMethod = checked_strdup(tcb->method, tcb);
        ecb->lpszQueryString = checked_strdup(tcb->query_string, tcb);
        ecb->lpszPathInfo = checked_strdup(tcb->path_info, tcb);
        ecb->lpszPathTranslated = checked_strdup(tcb->path_translated, tcb);
        ecb->lpszContentType = checked_strdup(tcb->content_type, tcb);
        if (body_chunked(tcb)) {
            // Decoded whole, within the bound of an upload: the module
            // is handed it as a body of that length.
            const std::string body = receive_body_text(g_config.max_upload_size, tcb);
            ecb->cbTotalBytes = ecb->cbAvailable = static_cast<DWORD>(body.size());
            ecb->lpbData = static_cast<LPBYTE>(checked_malloc(body.size(), tcb));
            std::memcpy(ecb->lpbData, body.data(), body.size());
        } else {
            const DWORD total = tcb->content_length > 0 ? static_cast<DWORD>(tcb->content_length) : 0;
            ecb->cbTotalBytes = ecb->cbAvailable = total;
            if (total) {
                ecb->lpbData = static_cast<LPBYTE>(checked_malloc(total, tcb));
                nread(ecb->lpbData, total, tcb);
            }
        }
        ecb->GetServerVariable = get_variable;
        ecb->WriteClient = write_client;
        ecb->ReadClient = read_client;
        ecb->ServerSupportFunction = support_function;
    } catch (...) {
        free_block(ecb);
        throw;
    }
    return ecb;
}

void close_done_event(TCB* tcb) {
    const int fd = __atomic_exchange_n(&tcb->isapi_done_event, 0, __ATOMIC_ACQ_REL);
    if (fd > 0) close(fd);
}

// A pending session ends when the module says so, or when the server stops.
void wait_done(TCB* tcb) {
    const int fd = done_event(tcb);
    if (fd < 0) die(500, "Failed to create ISAPI sync event", tcb);
    pollfd p{fd, POLLIN, 0};
    while (!g_exit_flag.load()) {
        if (poll(&p, 1, 250) > 0) {
            uint64_t n;
            if (read(fd, &n, sizeof n) < 0) {
            }
            return;
        }
    }
}

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

namespace {

// Asks the module for its version and checks it; false when the module
// faulted while asked (`fault` says how).
bool version_checked(PFN_GETEXTENSIONVERSION get_version, const char* program, ModuleFault* fault, TCB* tcb) {
    HSE_VERSION_INFO version{};
    BOOL ok = FALSE;
    bool returned = guarded([&] { ok = get_version(&version); }, fault);
    if (returned && !ok) unload_api_dll_and_die("GetExtensionVersion() returned FALSE in", program, tcb);
    if (returned && version.dwExtensionVersion > HSE_VERSION)
        unload_api_dll_and_die("Version ident mismatch in", program, tcb);
    version.lpszExtensionDesc[sizeof version.lpszExtensionDesc - 1] = 0;
    if (returned && tracing(kTraceCgi)) {
        trace("Calling ISAPI/ISA %s (%s), ver=%d\n", program, version.lpszExtensionDesc,
              static_cast<int>(version.dwExtensionVersion));
        trace("[ISAPI] args \"%s\"\n", tcb->query_string);
    }
    return returned;
}

// A module that faulted ends its request with the server's error page.
[[noreturn]] void die_of_fault(const char* program, const ModuleFault& fault, EXTENSION_CONTROL_BLOCK* ecb,
                               TCB* tcb) {
    close_done_event(tcb);
    free_block(ecb);
    tcb->keep_alive = 0;
    if (!fault.what.empty()) trace("ISAPI DLL %s: %s\n", program, fault.what.c_str());
    char message[4400];
    std::snprintf(message, sizeof message,
                  "ISAPI DLL %s generated a fatal exception (%d). Server may now be compromised.", program,
                  static_cast<int>(fault.code));
    const std::string shown =
        std::string("ISAPI DLL ") + path_for_client(program, tcb) + " generated a fatal exception (" +
        std::to_string(static_cast<int>(fault.code)) + "). Server may now be compromised.";
    die_server_error(message, shown.c_str(), tcb);
}

// What the status the module returned asks of the connection; an error
// ends the request with the text the module logged.
void take_status(DWORD status, EXTENSION_CONTROL_BLOCK* ecb, const char* program, TCB* tcb) {
    switch (status) {
        case HSE_STATUS_SUCCESS:
            tcb->keep_alive = 0;
            break;
        case HSE_STATUS_SUCCESS_AND_KEEP_CONN:
            // A body shorter or longer than its head said leaves the stream
            // unframed: the next request would be read from the wrong place.
            if (tcb->content_length >= 0 && tcb->bytes_sent != tcb->content_length) tcb->keep_alive = 0;
            break;
        case HSE_STATUS_PENDING:
            // The module's own threads write from here on, behind the queue.
            settle_reply(tcb);
            wait_done(tcb);
            break;
        case HSE_STATUS_ERROR: {
            close_done_event(tcb);
            tcb->keep_alive = 0;
            char log[HSE_LOG_BUFFER_LEN + 1];
            std::memcpy(log, ecb->lpszLogData, HSE_LOG_BUFFER_LEN);
            log[HSE_LOG_BUFFER_LEN] = 0;
            free_block(ecb);
            char message[4400];
            std::snprintf(message, sizeof message, "ISAPI DLL %s returned error, logged \"%s\"", program,
                          log);
            trace("%s\n", message);
            const std::string shown = std::string("ISAPI DLL ") + path_for_client(program, tcb) +
                                      " returned error, logged \"" + log + "\"";
            die_server_error(message, shown.c_str(), tcb);
        }
        default:
            tcb->keep_alive = 0;
            if (tracing(kTraceCgi))
                trace("ISAPI DLL %s returned unknown status %d\n", program, static_cast<int>(status));
    }
}

}  // namespace

namespace {

// The document the server opened for the request, out of the TCB for the
// module's run (a nested request opens its own there), closed at the end
// unless the module took it.
class DocumentHold {
public:
    explicit DocumentHold(TCB* tcb)
        : held_{tcb, tcb->file_handle, take_document_size(tcb), false, t_document} {
        tcb->file_handle = -1;
        t_document = &held_;
    }
    ~DocumentHold() {
        t_document = held_.outer;
        if (held_.fd >= 0) close(held_.fd);
    }
    DocumentHold(const DocumentHold&) = delete;
    DocumentHold& operator=(const DocumentHold&) = delete;
    // Offered only as the page the module is told to run (PATH_TRANSLATED).
    void offer_if(bool page) {
        if (!page && held_.fd >= 0) {
            close(held_.fd);
            held_.fd = -1;
        }
    }

private:
    HeldDocument held_;
};

}  // namespace

void isapi_runner(const char* method, const char* path, const char* query, TCB* tcb) {
    (void)method;
    (void)query;
    DocumentHold document(tcb);
    // The module is handed the body whole: received before its turn.
    claim_body(g_config.max_upload_size, tcb);
    const ProgramTurn turn(tcb);
    const ClientAccount account(tcb);
    const std::uint64_t start = file_time_now();
    copy_text(tcb->script_name, sizeof tcb->script_name, tcb->cgi_script_name);
    char program[4096];
    const bool associated = lookup_association(path, program, tcb) != 0;
    const char* base = base_name(program);
    if (starts_ci(base, "Vexil") || starts_ci(base, "ASP")) tcb->flush_each_write = 1;
    append_url_params(tcb);
    ApiModuleRef m = find_or_load_api_dll(program, false, tcb);
    auto get_version = reinterpret_cast<PFN_GETEXTENSIONVERSION>(m->get_version);
    if (!get_version) unload_api_dll_and_die("Missing GetExtensionVersion() function in", program, tcb);
    auto proc = reinterpret_cast<PFN_HTTPEXTENSIONPROC>(m->proc);
    if (!proc) unload_api_dll_and_die("Missing HttpExtensionProc() function in", program, tcb);

    ModuleFault fault;
    bool returned = version_checked(get_version, program, &fault, tcb);
    if (associated && !tcb->path_info[0]) {
        if (tracing(kTraceCgi)) trace("Associated ISA, using bogus MS path info\n");
        copy_text(tcb->path_translated, sizeof tcb->path_translated, path);
        copy_text(tcb->path_info, sizeof tcb->path_info, tcb->script_name);
    }
    document.offer_if(std::strcmp(tcb->path_translated, path) == 0);

    EXTENSION_CONTROL_BLOCK* ecb = nullptr;
    DWORD status = 0;
    if (returned) {
        ecb = make_block(tcb, HSE_VERSION);
        try {
            queue_module_writes(tcb, true);
            returned = guarded([&] { status = proc(ecb); }, &fault);
            queue_module_writes(tcb, false);
        } catch (...) {
            queue_module_writes(tcb, false);
            close_done_event(tcb);
            free_block(ecb);
            throw;
        }
    }
    if (!returned) die_of_fault(program, fault, ecb, tcb);
    take_status(status, ecb, program, tcb);
    char log[HSE_LOG_BUFFER_LEN + 1];
    std::memcpy(log, ecb->lpszLogData, HSE_LOG_BUFFER_LEN);
    log[HSE_LOG_BUFFER_LEN] = 0;
    if (log[0]) {
        trace("ISAPI LogData: %s\n", log);
        report_event(EVENT_MODULE_LOGGED, {log});
    }
    close_done_event(tcb);
    add_api_time(start);
    if (tcb->status == 0) tcb->status = 200;
    free_block(ecb);
}
