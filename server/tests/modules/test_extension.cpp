// The module the extension tests load: an ISAPI extension, a generator, a
// TVAPI Process entry and one entry per hook kind, steered by the query and
// by the request header X-Hook.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

#include "isapi.h"
#include "tvapi.h"

namespace {

int g_fail_next_version = 0;
int g_terminate_calls = 0;

std::string variable(TCB* tcb, const char* name) {
    char buf[4096];
    if (!get_server_variable(name, buf, sizeof buf, tcb)) return "";
    return buf;
}

bool has(const char* query, const char* word) { return query && std::strstr(query, word) != nullptr; }

#pragma GCC diagnostic ignored "-Winfinite-recursion"
int recurse(int depth) {
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    return recurse(depth + 1) + pad[0];
}

// Faults as the query asks: fault=segv|fpe|throw|die|stack.
void maybe_fault(const char* query, TCB* tcb) {
    if (has(query, "fault=segv")) *static_cast<volatile int*>(nullptr) = 1;
    if (has(query, "fault=fpe")) {
        volatile int zero = 0, seven = 7;
        volatile int x = seven / zero;
        (void)x;
    }
    if (has(query, "fault=throw")) throw std::runtime_error("module threw");
    if (has(query, "fault=die")) die(403, "The module said no.", tcb);
    if (has(query, "fault=stack")) recurse(0);
}

void add_header(TCB* tcb, const char* name, const char* value) {
    tcb_header& h = tcb->response_headers[tcb->response_header_count++];
    h.name = tvapi_strdup(name, tcb);
    h.value = tvapi_strdup(value, tcb);
}

void write_text(EXTENSION_CONTROL_BLOCK* ecb, const std::string& text) {
    DWORD n = static_cast<DWORD>(text.size());
    ecb->WriteClient(ecb->ConnID, const_cast<char*>(text.data()), &n, 0);
}

std::string get_result(EXTENSION_CONTROL_BLOCK* ecb, const char* name, char* buf, DWORD size) {
    DWORD n = size;
    SetLastError(0);
    BOOL ok = ecb->GetServerVariable(ecb->ConnID, const_cast<char*>(name), buf, &n);
    char line[128];
    std::snprintf(line, sizeof line, "%d,%u,%u", ok, static_cast<unsigned>(GetLastError()),
                  static_cast<unsigned>(n));
    return line;
}

}  // namespace

extern "C" {

BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
    if (__atomic_exchange_n(&g_fail_next_version, 0, __ATOMIC_SEQ_CST)) return FALSE;
    version->dwExtensionVersion = HSE_VERSION;
    std::snprintf(version->lpszExtensionDesc, sizeof version->lpszExtensionDesc, "test extension");
    return TRUE;
}

DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
    TCB* tcb = static_cast<TCB*>(ecb->ConnID);
    const char* q = ecb->lpszQueryString;
    maybe_fault(q, tcb);
    if (has(q, "mode=failversion")) __atomic_store_n(&g_fail_next_version, 1, __ATOMIC_SEQ_CST);
    if (has(q, "mode=ownkept")) {
        // A head of the module's own that frames a body of 4 and keeps the
        // connection, ended in each way a head may end (form=N).
        static const char* const kHeads[] = {
            "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 4\r\n\r\nbody",
            "HTTP/1.0 200 OK\nConnection: Keep-Alive\nContent-Length: 4\n\nbody",
            "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 4\n\nbody",
            "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 4\r\n\nbody",
            "HTTP/1.0 200 OK\r\nX-Odd: a\n\rb\r\nConnection: Keep-Alive\r\nContent-Length: 4\r\n\r\nbody",
            // Heads whose fields are read each way a module may write them.
            "HTTP/1.0 200 OK\r\nconnection: keep-alive\r\ncontent-length:4\r\n\r\nbody",
            "HTTP/1.0 200 OK\r\nContent-Length: 4\r\nConnection: Keep-Alive  \r\n\r\nbody",
            "HTTP/1.0 200 OK\r\nConnection: close\r\nConnection: Keep-Alive\r\nContent-Length: 4\r\n\r\nbody",
            "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 4x\r\n\r\nbody",
            "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 4\r\nContent-Length: 9\r\n\r\nbody",
            "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 0000000004\r\n\r\nbody",
            "HTTP/1.0 200 OK\r\nConnection : Keep-Alive\r\nContent-Length: 4\r\n\r\nbody",
            "HTTP/1.0 200 OK\r\nX-Connection: Keep-Alive\r\nContent-Length: 4\r\n\r\nbody",
            "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: \r\n\r\nbody",
            "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n\r\nbody",
            "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 4\r\n",
        };
        const char* form = std::strstr(q, "form=");
        const int i = form ? std::atoi(form + 5) : 0;
        if (i < 0 || i >= static_cast<int>(std::size(kHeads))) return HSE_STATUS_ERROR;
        write_text(ecb, kHeads[i]);
        // The last has no blank line in its first write: the body follows alone.
        if (i == static_cast<int>(std::size(kHeads)) - 1) write_text(ecb, "\r\nbody");
        return HSE_STATUS_SUCCESS_AND_KEEP_CONN;
    }
    if (has(q, "mode=ownstatus")) {
        write_text(ecb, "HTTP/1.1 200 OK\r\nContent-type: text/plain\r\n\r\nown head");
        return HSE_STATUS_SUCCESS;
    }
    if (has(q, "mode=stream")) {
        // Its own head alone, a first part, then a wait (up to 20 s) for the file
        // the query names after "flag=" before the last part.
        write_text(ecb, "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\n");
        write_text(ecb, "part1");
        const char* flag = std::strstr(q, "flag=");
        struct stat st;
        for (int i = 0; flag && i < 2000 && stat(flag + 5, &st) != 0; ++i) usleep(10000);
        write_text(ecb, "part2");
        return HSE_STATUS_SUCCESS;
    }
    if (has(q, "mode=big")) {
        // 8 MiB in pieces, more than a socket holds.
        write_text(ecb, "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\n");
        const std::string piece(65536, 'b');
        for (int i = 0; i < 128; ++i) write_text(ecb, piece);
        return HSE_STATUS_SUCCESS;
    }
    if (has(q, "mode=bench")) {
        // A kept-alive reply: the module names the connection and the length.
        DWORD n = 7;
        const char* headers =
            "Content-type: text/plain\r\nContent-length: 3\r\nConnection: Keep-Alive\r\n\r\n";
        ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, const_cast<char*>("200 OK"), &n,
                                   reinterpret_cast<LPDWORD>(const_cast<char*>(headers)));
        write_text(ecb, "ok\n");
        return HSE_STATUS_SUCCESS_AND_KEEP_CONN;
    }
    if (has(q, "mode=busy")) {
        write_text(ecb, "HTTP/1.0 503 Too Busy\r\nContent-type: text/plain\r\n\r\nbusy");
        return HSE_STATUS_SUCCESS;
    }
    if (has(q, "mode=missing")) {
        DWORD n = 14;
        const char* headers = "Content-type: text/plain\r\n\r\n";
        ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER,
                                   const_cast<char*>("404 Not Found"), &n,
                                   reinterpret_cast<LPDWORD>(const_cast<char*>(headers)));
        write_text(ecb, "none");
        return HSE_STATUS_SUCCESS;
    }
    if (has(q, "mode=location")) {
        DWORD n = 7;
        const char* headers = "Location: /elsewhere\r\n\r\n";
        ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, const_cast<char*>("200 OK"), &n,
                                   reinterpret_cast<LPDWORD>(const_cast<char*>(headers)));
        return HSE_STATUS_SUCCESS;
    }
    if (has(q, "mode=sendurl")) {
        // What follows "to=" is served in place of this request.
        const char* to = std::strstr(q, "to=");
        char url[1024];
        std::snprintf(url, sizeof url, "%s", to ? to + 3 : "/");
        DWORD n = static_cast<DWORD>(std::strlen(url) + 1);
        ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_URL, url, &n, nullptr);
        return HSE_STATUS_SUCCESS;
    }
    if (has(q, "mode=document")) {
        // What the host offers of the page it opened, asked twice; the
        // bytes read from it, and whether the descriptor is a fresh one at 0.
        std::string out = "Content-type: text/plain\r\n\r\n";
        for (const char* ask : {"first", "second"}) {
            int fd = -1;
            const BOOL ok =
                ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_TAKE_DOCUMENT_FILE, &fd, nullptr, nullptr);
            out += std::string(ask) + "=" + std::to_string(ok) + "," + std::to_string(fd >= 0);
            if (fd >= 0) {
                char text[256];
                const ssize_t n = pread(fd, text, sizeof text, 0);
                out += "," + std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
                close(fd);
            }
            out += "\n";
        }
        write_text(ecb, out);
        return HSE_STATUS_SUCCESS;
    }
    if (has(q, "mode=lend")) {
        // The page lent, then asked again, lent and taken: what each gets
        // (and the size and bytes of the loan). A loan is never closed here.
        std::string out = "Content-type: text/plain\r\n\r\n";
        HSE_DOCUMENT_LOAN loan{-1, -1};
        BOOL ok =
            ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_LEND_DOCUMENT_FILE, &loan, nullptr, nullptr);
        out += "lend=" + std::to_string(ok) + "," + std::to_string(loan.fd >= 0) + "," +
               std::to_string(loan.size);
        if (loan.fd >= 0) {
            char text[256];
            const ssize_t n = pread(loan.fd, text, sizeof text, 0);
            out += "," + std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
        }
        HSE_DOCUMENT_LOAN again{-1, -1};
        ok = ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_LEND_DOCUMENT_FILE, &again, nullptr, nullptr);
        out += "\nagain=" + std::to_string(ok) + "," + std::to_string(again.fd >= 0);
        int fd = -1;
        ok = ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_TAKE_DOCUMENT_FILE, &fd, nullptr, nullptr);
        out += "\ntake=" + std::to_string(ok) + "," + std::to_string(fd >= 0) + "\n";
        if (fd >= 0) close(fd);
        write_text(ecb, out);
        return HSE_STATUS_SUCCESS;
    }
    if (has(q, "mode=vars")) {
        std::string out = "Content-type: text/plain\r\n\r\n";
        char buf[64];
        out += "null=" + get_result(ecb, "QUERY_STRING", nullptr, 0) + "\n";
        // QUERY_STRING is "mode=vars", 9 characters.
        std::memset(buf, 'z', sizeof buf);
        int ok = get_server_variable("QUERY_STRING", buf, 9, tcb);
        out += "exact=" + std::to_string(ok) + "," + std::to_string(errno) + "," + buf + "\n";
        out += "upper=" + get_result(ecb, "HTTP_X_CUSTOM", buf, sizeof buf) + "," + buf + "\n";
        out += "lower=" + get_result(ecb, "x-custom", buf, sizeof buf) + "," + buf + "\n";
        out += "unknown=" + get_result(ecb, "NO_SUCH_THING", buf, sizeof buf) + "\n";
        // A known name in other letters, and one a letter longer than a known one.
        out += "folded=" + get_result(ecb, "query_string", buf, sizeof buf) + "," + buf + "\n";
        out += "longer=" + get_result(ecb, "QUERY_STRINGS", buf, sizeof buf) + "\n";
        char all[1024];
        out += "all=" + get_result(ecb, "ALL_HTTP", all, sizeof all) + "\n" + all + "end of all\n";
        char path[1024] = "/";
        DWORD n = sizeof path;
        ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_MAP_URL_TO_PATH, path, &n, nullptr);
        out += std::string("root=") + path + "\n";
        write_text(ecb, out);
        return HSE_STATUS_SUCCESS;
    }
    std::string out = "Content-type: text/plain\r\n\r\n";
    char read_buf[16];
    DWORD read_size = sizeof read_buf;
    BOOL read_ok = ecb->ReadClient(ecb->ConnID, read_buf, &read_size);
    out += std::string("method=") + ecb->lpszMethod + "\n";
    out += std::string("query=") + ecb->lpszQueryString + "\n";
    out += std::string("path_info=") + ecb->lpszPathInfo + "\n";
    out += "body=" +
           std::string(reinterpret_cast<char*>(
                           ecb->lpbData ? ecb->lpbData : reinterpret_cast<LPBYTE>(const_cast<char*>(""))),
                       ecb->cbTotalBytes) +
           "\n";
    out += "user=" + variable(tcb, "REMOTE_USER") + "\n";
    out += "read=" + std::to_string(read_ok) + "," + std::to_string(read_size) + "\n";
    write_text(ecb, out);
    return has(q, "mode=keep") ? HSE_STATUS_SUCCESS_AND_KEEP_CONN : HSE_STATUS_SUCCESS;
}

// Advisory unload is refused twice, then accepted; the must-unload call follows.
BOOL TerminateExtension(DWORD flags) {
    int result = 1;
    if (flags == HSE_TERM_ADVISORY_UNLOAD) result = ++g_terminate_calls > 2;
    char text[64];
    std::snprintf(text, sizeof text, "TerminateExtension(%u) = %d", static_cast<unsigned>(flags), result);
    tvapi_log_event(nullptr, text);
    return result;
}

int32_t Generate(TCB* tcb) {
    maybe_fault(tcb->query_string, tcb);
    nputs("HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\n", tcb);
    nputs((std::string("path_info=") + tcb->path_info + "\nscript_name=" + tcb->script_name + "\n").c_str(),
          tcb);
    return 1;
}

// Serves the path its query names, as a module may.
int32_t GenerateGet(TCB* tcb) {
    const std::string path = tcb->query_string;
    process_get("GET", path.c_str(), "", tcb);
    return 1;
}

// The form decoder and the CGI runner as a module uses them: query "form",
// "corrupt" or "tofile".
int32_t GenerateCgi(TCB* tcb) {
    const char* q = tcb->query_string;
    if (!std::strcmp(q, "tofile")) {
        const std::string program = variable(tcb, "DOCUMENT_ROOT") + "/hello.sh/more";
        exec_cgi_to_file("GET", program.c_str(), "", TVAPI_CGI_SHELL, tcb);
        return 1;
    }
    char body[] = "a=1&b=%41+B&c=";
    form_context* ctx = open_form_decoder(body, static_cast<int>(sizeof body - 1), tcb);
    if (!std::strcmp(q, "corrupt")) ctx->tag[0] = 'X';
    std::string out;
    while (form_field* f = decode_next_field(ctx, tcb))
        out += std::string(f->name) + "=" + std::string(f->value, static_cast<size_t>(f->length)) + "|";
    close_form_decoder(ctx, tcb);
    out += body[3] == 0 ? "amp=0" : "amp=kept";
    nputs("HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\n", tcb);
    nputs(out.c_str(), tcb);
    return 1;
}

int32_t GenerateFault(TCB* tcb) {
    (void)tcb;
    *static_cast<volatile int*>(nullptr) = 1;
    return 0;
}

int32_t Process(TCB* tcb) {
    maybe_fault(tcb->query_string, tcb);
    nputs("HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\n", tcb);
    nputs((std::string("process path_info=") + tcb->path_info + "\n").c_str(), tcb);
    return 1;
}

int32_t PreProcess(TCB* tcb) {
    const std::string hook = variable(tcb, "HTTP_X_HOOK");
    if (hook == "pre") {
        nputs("HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\npre-processor answered", tcb);
        return 1;
    }
    if (hook == "pre-reserved") return TVAPI_FAULT;
    if (hook == "pre-die") die(403, "The pre-processor said no.", tcb);
    return 0;
}

int32_t ErrorHook(TCB* tcb) {
    if (variable(tcb, "HTTP_X_HOOK") != "error") return 0;
    char text[128];
    std::snprintf(text, sizeof text, "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\nerror hook saw %d",
                  tcb->status);
    nputs(text, tcb);
    return 1;
}

// The user "crash" faults the authentication hook; everyone else is left
// to the server's own check.
int32_t Authenticate(TCB* tcb) {
    if (!std::strcmp(tcb->auth_user, "crash")) *static_cast<volatile int*>(nullptr) = 1;
    return 2;
}

int32_t LogHook(TCB* tcb) { return variable(tcb, "HTTP_X_HOOK") == "nolog" ? 0 : 1; }

int32_t PostToHtml(TCB* tcb) {
    add_header(tcb, "X-Post-A", "1");
    std::snprintf(tcb->content_type, sizeof tcb->content_type, "text/html");
    return 1;
}

int32_t PostHtml(TCB* tcb) {
    add_header(tcb, "X-Post-Html", "1");
    return 1;
}

// Sees a listing's spool and appends a line saying what it found there.
int32_t PostSsi(TCB* tcb) {
    struct stat st;
    if (fstat(tcb->file_handle, &st) != 0) return 1;
    char head[8] = "";
    if (pread(tcb->file_handle, head, 6, 0) < 0) return 1;
    char line[512];
    std::snprintf(line, sizeof line, "<!-- %s saw %ld bytes from %s -->\n", tcb->content_type,
                  static_cast<long>(st.st_size), head);
    if (pwrite(tcb->file_handle, line, std::strlen(line), st.st_size) < 0) return 1;
    return 1;
}

int32_t PostAll(TCB* tcb) {
    add_header(tcb, "X-Post-All", "1");
    return 1;
}

}  // extern "C"
