// The status line and header block of every normal response, and the pages
// behind die: errors, redirects and status replies.
#include "reply.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "counters.h"
#include "errors.h"
#include "events.h"
#include "logfiles.h"
#include "netio.h"
#include "tcb.h"
#include "text.h"
#include "platform/text/html.h"

namespace {

constexpr uint32_t kEventServerError = 0xAFEE0FA0;

TcbHook g_error_hook = nullptr;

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

void error_start(TCB* tcb, int status, const char* status_line, Page& page) {
    tcb->keep_alive = 0;
    g_counters->failed_requests++;
    tcb->status = status;
    if (!tcb->http09) {
        send_status_line(tcb, status_line, 1);
        nputs("Content-type: text/html\r\n", tcb);
        send_extra_headers(tcb);
    }
    page.start(status_line);
}

void referer_lines(TCB* tcb, Page& page, const char* first) {
    if (!tcb->referer[0]) return;
    page.addf("%s <A HREF=\"%s\">referring document</A>\n", first, html(tcb->referer).c_str());
}

void mailto_line(TCB* tcb, Page& page) {
    const std::string admin = html(tcb->server_admin ? tcb->server_admin : "");
    page.addf("at <A HREF=\"mailto:%s\"><CODE>%s</CODE></A>\n", admin.c_str(), admin.c_str());
}

void die_impl(int status, const char* text, bool is_html, TCB* tcb) {
    if (!text) text = "";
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

    // 3. By status.
    switch (status) {
        case 204:
            tcb->status = 204;
            if (!h09) {
                send_status_line(tcb, "204 No Content", 0);
                send_extra_headers(tcb);
            }
            break;
        case 302: {
            g_counters->redirections++;
            tcb->status = 302;
            // A Location is one header line, whatever the text holds.
            std::string where(text, strcspn(text, "\r\n"));
            if (!h09) {
                send_status_line(tcb, "302 Moved Temporarily", tcb->keep_alive ? 0 : 1);
                nputs("Location: ", tcb);
                nputs(where.c_str(), tcb);
                nputs("\r\n", tcb);
                if (!tcb->keep_alive) nputs("Content-type: text/html\r\n", tcb);
                send_extra_headers(tcb);
            }
            if (!tcb->keep_alive) {
                page.start("Document Moved");
                page.addf("This document has moved <A HREF=\"%s\">here</A>.<P>\n",
                          html(where.c_str()).c_str());
            }
            break;
        }
        case 304:
            // A cache refreshes its stored head from this one: it carries
            // what the full reply would, never a body, and no length, which
            // would stand for the document's.
            tcb->status = 304;
            g_counters->use_cache++;
            if (!h09) {
                send_status_line(tcb, "304 Not modified", 1);
                if (tcb->last_modified[0]) {
                    char line[160];
                    put_line(line, sizeof line, "Last-modified: ", tcb->last_modified, tcb);
                }
                send_extra_headers(tcb);
            }
            break;
        case 400:
        case 414:  // a request line or URL longer than the server takes
            error_start(tcb, status, status == 400 ? "400 Bad Request" : "414 Request-URI Too Long", page);
            page.add("Request cannot be handled by the server.<P>\n");
            page.addf("Reason: %s<P>\n", msg.c_str());
            break;
        case 401:
            tcb->status = 401;
            g_counters->failed_requests++;
            g_counters->auth_required++;
            if (!h09) {
                send_status_line(tcb, "401 Access Denied", 0);
                send_extra_headers(tcb);
            }
            page.start("Access Denied");
            page.add("Authentication failed or was missing.\r\n");
            break;
        case 403:
            error_start(tcb, 403, "403 Forbidden", page);
            page.addf("%s<P>\n", msg.c_str());
            break;
        case 404:
            error_start(tcb, 404, "404 Not Found", page);
            page.addf("The requested URL was not found on this server:<P><CODE>%s</CODE><P>\n", msg.c_str());
            if (tcb->referer[0]) {
                referer_lines(tcb, page, "Please return to the");
                page.add(" and note the hypertext link that led you here.<P>\n");
            }
            break;
        case 6992:  // memory ran out: no page of its own, answered as a server error
        case 500:
            error_start(tcb, 500, "500 Server Error", page);
            log_error(text);
            report_event(kEventServerError,
                         {text, tcb->remote_host ? tcb->remote_host : "", tcb->request_line});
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
            break;
        case 501:
            error_start(tcb, 501, "501 Not Implemented", page);
            page.addf("Cannot do %s with this URL <code>%s</code>.<P>\n", msg.c_str(),
                      html(tcb->url).c_str());
            page.add("Most likely, this was an attempt to execute a CGI program\n");
            page.add("located in an area not configured to hold executable CGI\n");
            page.add("programs. Please contact the server administrator\n");
            mailto_line(tcb, page);
            page.add("to correct the problem. Please save this error message.\n");
            if (tcb->referer[0]) {
                referer_lines(tcb, page, "Also, please return to the");
                page.add("and note the hypertext link that led you here.<P>\n");
            }
            break;
        case 1401:
            tcb->status = 401;
            if (!h09) {
                send_status_line(tcb, "401 Access Denied", 0);
                nputs("WWW-Authenticate: NTLM ", tcb);
                nputs(std::string(text, strcspn(text, "\r\n")).c_str(), tcb);
                nputs("\r\n", tcb);
            }
            break;
        default: {
            // Codes of extension modules: a bare status line, no page.
            tcb->keep_alive = 0;
            tcb->status = status;
            if (!h09) {
                char line[32];
                snprintf(line, sizeof line, "%d", status);
                send_status_line(tcb, line, 1);
                send_extra_headers(tcb);
            }
            break;
        }
    }

    // HEAD is told the length GET would get.
    if (page.len > 0) page.finish();
    tcb->time_end = file_time_now();
    if (!h09 && status == 304) {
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

int send_http_header(TCB* tcb, int extra) {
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
    send_status_line(tcb, status, 1);
    char line[1100];
    if (tcb->content_type[0]) {
        put_line(line, sizeof line, "Content-type: ", tcb->content_type, tcb);
    }
    if (tcb->last_modified[0]) {
        put_line(line, sizeof line, "Last-modified: ", tcb->last_modified, tcb);
    }
    if (tcb->content_length >= 0) {
        LineBuilder b(line, sizeof line);
        b.add("Content-length: ").add(static_cast<long>(tcb->content_length)).add("\r\n");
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
