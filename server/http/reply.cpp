// The status line and header block of every normal response, and the pages
// behind die: errors, redirects and status replies.
#include "server/http/reply.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/text/ascii.h"
#include "platform/text/html.h"
#include "server/core/counters.h"
#include "server/core/errors.h"
#include "server/core/events.h"
#include "server/core/logfiles.h"
#include "server/core/text.h"
#include "server/include/tcb.h"
#include "server/net/netio.h"

namespace {

constexpr uint32_t kEventServerError = 0xAFEE0FA0;

TcbHook g_error_hook = nullptr;
// The text a 500 logs in place of the one it shows (die_server_error).
thread_local const char* t_logged_text = nullptr;

// One head line, cut to the line's buffer as before.
void put_line(char* line, size_t size, const char* name, const char* value, TCB* tcb) {
    LineBuilder b(line, size);
    b.add(name).add(value).add("\r\n");
    nwrite(line, b.written(), tcb);
}

// --- error pages ---------------------------------------------------------

// Appends to the page in request_buffer, keeping room for its closing tags.
struct Page {
    TCB* tcb;
    size_t len = 0;
    static constexpr size_t kRoom = sizeof(TCB::request_buffer) - 24;

    explicit Page(TCB* t) : tcb(t) { tcb->request_buffer[0] = '\0'; }
    void add(const char* text) {
        const size_t n = strlen(text);
        const size_t take = len + n > kRoom ? kRoom - len : n;
        memcpy(tcb->request_buffer + len, text, take);
        len += take;
        tcb->request_buffer[len] = '\0';
    }
    void addf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char buf[8192];
        va_list ap;
        va_start(ap, format);
        vsnprintf(buf, sizeof buf, format, ap);
        va_end(ap);
        add(buf);
    }
    void start(const char* title) {
        addf("<HTML><HEAD><TITLE>%s</TITLE></HEAD>\n", title);
        addf("<BODY bgcolor=\"White\"><H2>%s</H2>\n", title);
    }
    void finish() {
        const char* end = "</BODY></HTML>\n";
        memcpy(tcb->request_buffer + len, end, strlen(end) + 1);
        len += strlen(end);
    }
};

std::string html(const char* text) { return markup::escape(text ? text : ""); }

void referer_lines(TCB* tcb, Page& page, const char* first) {
    if (!tcb->referer[0]) return;
    page.addf("%s <A HREF=\"%s\">referring document</A>\n", first, html(tcb->referer).c_str());
}

void mailto_line(TCB* tcb, Page& page) {
    const std::string admin = html(tcb->server_admin ? tcb->server_admin : "");
    page.addf("at <A HREF=\"mailto:%s\"><CODE>%s</CODE></A>\n", admin.c_str(), admin.c_str());
}

// What die's text is to a head line: one line, whatever the text holds.
std::string one_line(const char* text) { return std::string(text, strcspn(text, "\r\n")); }

// --- the pages' own head lines and bodies; `msg` is the text made HTML

void location_line(TCB* tcb, const char* text) {
    nputs("Location: ", tcb);
    nputs(one_line(text).c_str(), tcb);
    nputs("\r\n", tcb);
}

// A cache refreshes its stored head from a 304: it carries what the full
// reply would, never a body, and no length, which would stand for the
// document's.
void last_modified_line(TCB* tcb, const char*) {
    if (!tcb->last_modified[0]) return;
    char line[160];
    put_line(line, sizeof line, "Last-modified: ", tcb->last_modified, tcb);
}

void retry_after_line(TCB* tcb, const char*) { nputs("Retry-After: 30\r\n", tcb); }

void ntlm_challenge_line(TCB* tcb, const char* text) {
    nputs("WWW-Authenticate: NTLM ", tcb);
    nputs(one_line(text).c_str(), tcb);
    nputs("\r\n", tcb);
}

void moved_body(TCB*, Page& page, const std::string&, const char* text) {
    page.addf("This document has moved <A HREF=\"%s\">here</A>.<P>\n", html(one_line(text).c_str()).c_str());
}

void bad_request_body(TCB*, Page& page, const std::string& msg, const char*) {
    page.add("Request cannot be handled by the server.<P>\n");
    page.addf("Reason: %s<P>\n", msg.c_str());
}

void denied_body(TCB*, Page& page, const std::string&, const char*) {
    page.add("Authentication failed or was missing.\r\n");
}

void forbidden_body(TCB*, Page& page, const std::string& msg, const char*) {
    page.addf("%s<P>\n", msg.c_str());
}

void not_found_body(TCB* tcb, Page& page, const std::string& msg, const char*) {
    page.addf("The requested URL was not found on this server:<P><CODE>%s</CODE><P>\n", msg.c_str());
    if (tcb->referer[0]) {
        referer_lines(tcb, page, "Please return to the");
        page.add(" and note the hypertext link that led you here.<P>\n");
    }
}

// Also logs the error and reports it to the event log.
void server_error_body(TCB* tcb, Page& page, const std::string& msg, const char* text) {
    log_error(text);
    report_event(kEventServerError, {text, tcb->remote_host ? tcb->remote_host : "", tcb->request_line});
    page.add("The server encountered an error\n");
    page.add("and was unable to complete your\n");
    page.add("request.<P>\n");
    page.addf("Message: <CODE>%s</CODE><P>\n", msg.c_str());
    page.add("Please contact the server administrator\n");
    mailto_line(tcb, page);
    page.add("and inform them of the time the error occured, plus\n");
    page.add("anything you know of that may have caused the error.<P>\n");
    if (tcb->referer[0]) {
        referer_lines(tcb, page, "Also, please return to the");
        page.add("and note the hypertext link that led you here.<P>\n");
    }
}

void not_implemented_body(TCB* tcb, Page& page, const std::string& msg, const char*) {
    page.addf("Cannot do %s with this URL <code>%s</code>.<P>\n", msg.c_str(), html(tcb->url).c_str());
    page.add("Most likely, this was an attempt to execute a CGI program\n");
    page.add("located in an area not configured to hold executable CGI\n");
    page.add("programs. Please contact the server administrator\n");
    mailto_line(tcb, page);
    page.add("to correct the problem. Please save this error message.\n");
    if (tcb->referer[0]) {
        referer_lines(tcb, page, "Also, please return to the");
        page.add("and note the hypertext link that led you here.<P>\n");
    }
}

// What a reply does to the connection.
enum class KeepAlive {
    kAsBefore,  // kept if it was
    kEnds,      // the connection ends after it
    // Kept if it was, and then bare: no Date and Server lines, no type, no
    // page; a closing one gets them all.
    kBareWhenKept,
};

using Count = Count32 WWW_COUNTER_BLOCK::*;

// The reply die sends for one of its codes.
struct Reply {
    int code;
    int status = 0;                                      // what the log records; 0: the code
    const char* status_line = nullptr;                   // null: the code alone
    bool full_head = true;                               // with the Date and Server lines
    void (*head)(TCB* tcb, const char* text) = nullptr;  // its own lines, after the status line
    bool typed = true;                                   // a Content-type line before its page
    bool extra_headers = true;                           // the header lines a module added
    const char* title = nullptr;                         // null: no page
    void (*body)(TCB* tcb, Page& page, const std::string& msg, const char* text) = nullptr;
    Count counters[2] = {};
    KeepAlive keep_alive = KeepAlive::kEnds;
    bool sized = true;  // with a Content-length line
};

using C = WWW_COUNTER_BLOCK;

const Reply kReplies[] = {
    {.code = 204, .status_line = "204 No Content", .full_head = false, .keep_alive = KeepAlive::kAsBefore},
    {.code = 302,
     .status_line = "302 Moved Temporarily",
     .head = location_line,
     .title = "Document Moved",
     .body = moved_body,
     .counters = {&C::redirections},
     .keep_alive = KeepAlive::kBareWhenKept},
    {.code = 304,
     .status_line = "304 Not modified",
     .head = last_modified_line,
     .counters = {&C::use_cache},
     .keep_alive = KeepAlive::kAsBefore,
     .sized = false},
    {.code = 400,
     .status_line = "400 Bad Request",
     .title = "400 Bad Request",
     .body = bad_request_body,
     .counters = {&C::failed_requests}},
    {.code = 401,
     .status_line = "401 Access Denied",
     .full_head = false,
     .typed = false,
     .title = "Access Denied",
     .body = denied_body,
     .counters = {&C::failed_requests, &C::auth_required},
     .keep_alive = KeepAlive::kAsBefore},
    {.code = 403,
     .status_line = "403 Forbidden",
     .title = "403 Forbidden",
     .body = forbidden_body,
     .counters = {&C::failed_requests}},
    {.code = 404,
     .status_line = "404 Not Found",
     .title = "404 Not Found",
     .body = not_found_body,
     .counters = {&C::failed_requests}},
    // A body that says neither how long it is nor where it ends.
    {.code = 411,
     .status_line = "411 Length Required",
     .title = "411 Length Required",
     .body = bad_request_body,
     .counters = {&C::failed_requests}},
    {.code = 413,
     .status_line = "413 Request Entity Too Large",
     .title = "413 Request Entity Too Large",
     .body = forbidden_body,
     .counters = {&C::failed_requests}},
    // A request line or URL longer than the server takes.
    {.code = 414,
     .status_line = "414 Request-URI Too Long",
     .title = "414 Request-URI Too Long",
     .body = bad_request_body,
     .counters = {&C::failed_requests}},
    {.code = 500,
     .status_line = "500 Server Error",
     .title = "500 Server Error",
     .body = server_error_body,
     .counters = {&C::failed_requests}},
    {.code = 501,
     .status_line = "501 Not Implemented",
     .title = "501 Not Implemented",
     .body = not_implemented_body,
     .counters = {&C::failed_requests}},
    // A program's reply the server cannot pass on.
    {.code = 502,
     .status_line = "502 Bad Gateway",
     .title = "502 Bad Gateway",
     .body = server_error_body,
     .counters = {&C::failed_requests}},
    // No worker may be given to one more program: the busy reply, as at admission.
    {.code = 503,
     .status_line = "503 Service Unavailable",
     .head = retry_after_line,
     .title = "503 Service Unavailable",
     .body = forbidden_body,
     .counters = {&C::too_busy}},
    // A part of the request itself the server does not implement (a
    // transfer coding): the reason, not the page about programs.
    {.code = kNotImplementedReason,
     .status = 501,
     .status_line = "501 Not Implemented",
     .title = "501 Not Implemented",
     .body = bad_request_body,
     .counters = {&C::failed_requests}},
    // An NTLM challenge: the status line and the challenge alone.
    {.code = 1401,
     .status = 401,
     .status_line = "401 Access Denied",
     .full_head = false,
     .head = ntlm_challenge_line,
     .extra_headers = false,
     .keep_alive = KeepAlive::kAsBefore},
    // Memory ran out: no page of its own, answered as a server error.
    {.code = 6992,
     .status = 500,
     .status_line = "500 Server Error",
     .title = "500 Server Error",
     .body = server_error_body,
     .counters = {&C::failed_requests}},
};

// Codes of extension modules: a bare status line, no page.
constexpr Reply kModuleReply = {.code = 0};

const Reply& reply_for(int code) {
    for (const Reply& r : kReplies)
        if (r.code == code) return r;
    return kModuleReply;
}

void die_impl(int status, const char* text, bool is_html, TCB* tcb) {
    if (!text) text = "";
    const char* logged = t_logged_text;
    t_logged_text = nullptr;
    // 1. An error hook may send the reply itself.
    if (g_error_hook) {
        tcb->status = status;
        copy_text(tcb->work_buffer, sizeof tcb->work_buffer, text);
        if (g_error_hook(tcb)) {
            nflush(tcb);
            tcb->log_it = 1;
            end_transaction();
        }
    }
    // 2. The page collects in request_buffer.
    Page page(tcb);
    const std::string msg = is_html ? std::string(text) : html(text);
    const bool h09 = tcb->http09 != 0;

    // 3. The reply of its status.
    const Reply& r = reply_for(status);
    if (r.keep_alive == KeepAlive::kEnds) tcb->keep_alive = 0;
    const bool bare = r.keep_alive == KeepAlive::kBareWhenKept && tcb->keep_alive;
    for (Count c : r.counters)
        if (c) (g_counters->*c)++;
    tcb->status = r.status ? r.status : status;
    const bool paged = r.title && !bare;
    if (!h09) {
        char code[32];
        if (!r.status_line) snprintf(code, sizeof code, "%d", status);
        send_status_line(tcb, r.status_line ? r.status_line : code, r.full_head && !bare ? 1 : 0);
        if (r.head) r.head(tcb, text);
        if (r.typed && paged) nputs("Content-type: text/html\r\n", tcb);
        if (r.extra_headers) send_extra_headers(tcb);
    }
    if (paged) {
        page.start(r.title);
        r.body(tcb, page, msg, logged ? logged : text);
    }

    // HEAD is told the length GET would get.
    if (page.len > 0) page.finish();
    tcb->time_end = file_time_now();
    if (!h09 && !r.sized) {
        nputs("\r\n", tcb);
    } else if (!h09) {
        char cl[48];
        snprintf(cl, sizeof cl, "Content-length: %ld\r\n\r\n", static_cast<long>(page.len));
        nputs(cl, tcb);
    }
    if (tcb->head_only) {
        tcb->bytes_sent = -1;
    } else {
        tcb->bytes_sent = 0;
        if (page.len > 0) nwrite(tcb->request_buffer, page.len, tcb);
    }
    nflush(tcb);
    tcb->log_it = 1;
    end_transaction();
}

}  // namespace

void send_status_line(TCB* tcb, const char* status_text, int full) {
    char line[160];
    put_line(line, sizeof line, "HTTP/1.0 ", status_text, tcb);
    if (full) {
        char date[64];
        http_timestr(time(nullptr), date);
        LineBuilder b(line, sizeof line);
        b.add("Date: ").add(date).add("\r\nServer: " TCB_SERVER_SOFTWARE "\r\nAccept-ranges: bytes\r\n");
        nwrite(line, b.written(), tcb);
    }
    if (tcb->keep_alive) nputs("Connection: Keep-Alive\r\n", tcb);
}

int status_named(const char* p, size_t n) {
    size_t i = 0;
    if (n >= 7 && ascii::compareNoCaseN(p, "HTTP/1.", 7) == 0) {
        while (i < n && p[i] != ' ') ++i;
        while (i < n && p[i] == ' ') ++i;
    }
    if (n - i < 3 || !ascii::isDigit(p[i]) || !ascii::isDigit(p[i + 1]) || !ascii::isDigit(p[i + 2]))
        return 0;
    if (n - i > 3 && ascii::isDigit(p[i + 3])) return 0;
    const int code = (p[i] - '0') * 100 + (p[i + 1] - '0') * 10 + (p[i + 2] - '0');
    return code >= 100 && code <= 599 ? code : 0;
}

void add_response_header(const char* name, const char* value, TCB* tcb) {
    if (tcb->response_header_count >= TCB_MAX_HEADERS) return;
    char* n = strdup(name);
    char* v = strdup(value);
    if (!n || !v) {
        free(n);
        free(v);
        raise_fatal();
    }
    tcb->response_headers[tcb->response_header_count++] = {n, v};
}

void clear_response_headers(TCB* tcb) {
    for (int i = 0; i < tcb->response_header_count; ++i) {
        free(tcb->response_headers[i].name);
        free(tcb->response_headers[i].value);
        tcb->response_headers[i] = {nullptr, nullptr};
    }
    tcb->response_header_count = 0;
}

void send_extra_headers(TCB* tcb) {
    for (int i = 0; i < tcb->response_header_count; ++i) {
        nputs(tcb->response_headers[i].name, tcb);
        nputs(": ", tcb);
        nputs(tcb->response_headers[i].value, tcb);
        nputs("\r\n", tcb);
    }
}

bool status_without_body(int status) {
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

namespace {

// A reply longer than content_length holds, for the next header of tcb.
thread_local const TCB* t_long_length_for = nullptr;
thread_local uint64_t t_long_length = 0;

}  // namespace

void set_reply_length(uint64_t length, TCB* tcb) {
    t_long_length_for = length > INT32_MAX ? tcb : nullptr;
    t_long_length = length;
    tcb->content_length = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
}

int send_http_header(TCB* tcb, int extra) {
    const bool long_length = t_long_length_for == tcb && tcb->content_length == INT32_MAX;
    t_long_length_for = nullptr;
    const char* status;
    if (tcb->status_text[0]) {
        status = tcb->status_text;
        tcb->status = std::atoi(tcb->status_text);
    } else if (tcb->location[0]) {
        status = "302 Found";
        tcb->status = 302;
    } else {
        status = "200 OK";
        tcb->status = 200;
    }
    if (tcb->content_length == -1) tcb->keep_alive = 0;
    // A status without a body sends no length; a sender that still means to
    // write one (a module's file) ends the connection, so that no client
    // takes those bytes for the next reply.
    const bool bodiless = status_without_body(tcb->status);
    if (bodiless && tcb->content_length > 0) tcb->keep_alive = 0;
    send_status_line(tcb, status, 1);
    char line[1100];
    if (tcb->content_type[0]) {
        put_line(line, sizeof line, "Content-type: ", tcb->content_type, tcb);
    }
    if (tcb->last_modified[0]) {
        put_line(line, sizeof line, "Last-modified: ", tcb->last_modified, tcb);
    }
    if (tcb->content_length >= 0 && !bodiless) {
        LineBuilder b(line, sizeof line);
        const uint64_t length = long_length ? t_long_length : static_cast<uint64_t>(tcb->content_length);
        b.add("Content-length: ").add(static_cast<long>(length)).add("\r\n");
        nwrite(line, b.written(), tcb);
    }
    if (tcb->location[0]) {
        put_line(line, sizeof line, "Location: ", tcb->location, tcb);
    }
    if (tcb->content_encoding[0]) {
        put_line(line, sizeof line, "Content-encoding: ", tcb->content_encoding, tcb);
    }
    if (extra && tcb->response_header_count > 0) send_extra_headers(tcb);
    nputs("\r\n", tcb);
    return 1;
}

void set_error_hook(TcbHook hook) { g_error_hook = hook; }

void die_server_error(const char* logged, const char* shown, TCB* tcb) {
    t_logged_text = logged;
    die(500, shown, tcb);
}

std::string html_text(const char* text) { return html(text); }

size_t html_escape(const char* text, char* out, size_t size) {
    const std::string s = html(text);
    if (size == 0) return 0;
    const size_t n = s.size() < size ? s.size() : size - 1;
    memcpy(out, s.data(), n);
    out[n] = '\0';
    return n;
}

void install_reply_pages() { set_die_writer(die_impl); }

namespace {
// Every program that links the reply pages gets them behind die.
const bool g_pages_installed = (install_reply_pages(), true);
}  // namespace
