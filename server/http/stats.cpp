// The /~stats page: the counter block as HTML, or raw for the query "binary".
#include "server/http/stats.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "server/core/counters.h"
#include "server/core/process.h"
#include "server/core/text.h"
#include "server/http/reply.h"
#include "server/include/tcb.h"
#include "server/net/listener.h"
#include "server/net/netio.h"

namespace {

// Shows the exact figure only while the high part is zero: high 0 with low 1500 gives "1500",
// while high 1 with low 0 gives ">2GB" whatever low holds.
std::string byte_count(const Counter64& c) {
    if (c.high != 0) return ">2GB";
    return std::to_string(c.low);
}

// The buffer starts as an empty string, and its text is copied into the returned string before the
// buffer goes out of scope.
std::string http_date(std::uint32_t t) {
    char buf[64] = "";
    http_timestr(static_cast<time_t>(t), buf);
    return buf;
}

}  // namespace

// Gathers the whole page in a growing string and copies it to the caller's buffer only at the end,
// so no step before that depends on `size`. The counters are read in place through a reference,
// not from a snapshot.
void format_statistics(char* out, std::size_t size, const char* server_name, const char* server_admin,
                       unsigned long active) {
    const WWW_COUNTER_BLOCK& c = *g_counters;
    std::string s;
    char line[1024];
    // Each call formats into the shared line buffer, so one call adds at most 1023 characters and
    // longer text is cut. The arguments pass through printf varargs, so their types must match the
    // format exactly.
    auto add = [&](const char* fmt, auto... args) {
        std::snprintf(line, sizeof line, fmt, args...);
        s += line;
    };
    add("<HTML>\n<HEAD>\n<TITLE>Talvern Statistics for %s</TITLE>\n</HEAD>\n<BODY BGCOLOR=\"#FFFFFF\">\n"
        "<CENTER>\n<H1>Talvern Statistics for %s</H1>\n</CENTER>\n<HR>\n<PRE>",
        server_name, server_name);
    add("Server version is %s\n", TCB_SERVER_SOFTWARE);
    add("Server last started at %s\n", http_date(c.started).c_str());
    add("Counters last zeroed at %s\n\n", http_date(c.zeroed).c_str());
    add("Active connections:       %lu\n", active);
    add("Total connections:        %lu\n", (unsigned long)c.total_connections);
    add("SSL connections:          %lu\n", (unsigned long)c.ssl_connections);
    add("SHTTP connections         %lu\n", (unsigned long)c.shttp_connections);
    add("Bytes written:            %s\n", byte_count(c.bytes_written).c_str());
    add("Bytes read:               %s\n\n", byte_count(c.bytes_read).c_str());
    // Each format takes exactly one %lu, and the order here is the order on the page. A doubled
    // newline ends a group with a blank line.
    const std::pair<const char*, std::uint32_t> lines[] = {
        {"HEAD requests:            %lu\n", c.head_requests},
        {"GET requests:             %lu\n", c.get_requests},
        {"PUT requests:             %lu\n", c.put_requests},
        {"POST requests:            %lu\n", c.post_requests},
        {"LINK requests:            %lu\n", c.link_requests},
        {"UNLINK requests:          %lu\n", c.unlink_requests},
        {"DELETE requests:          %lu\n", c.delete_requests},
        {"Index queries:            %lu\n", c.index_queries},
        {"Imagemap queries:         %lu\n", c.imagemap_queries},
        {"Directory listings:       %lu\n", c.directory_listings},
        {"CGI execs:                %lu\n", c.cgi_execs},
        {"API execs:                %lu\n", c.api_execs},
        {"Special functions:        %lu\n", c.special_functions},
        {"Authentications:          %lu\n\n", c.authentications},
        {"Redirection responses:    %lu\n", c.redirections},
        {"\"Use cache\" responses:    %lu\n", c.use_cache},
        {"\"Too Busy\" responses:     %lu\n", c.too_busy},
        {"\"Auth. Req'd\" responses:  %lu\n\n", c.auth_required},
        {"Total failed requests:    %lu\n", c.failed_requests},
        {"Total logged errors:      %lu\n\n", c.logged_errors},
    };
    // The cast is needed because %lu reads an unsigned long, which can be wider than the 32-bit
    // value held in the table.
    for (const auto& [fmt, v] : lines) add(fmt, (unsigned long)v);
    add("Transaction time:         %s  (includes net I/O time)\n",
        elapsed_text(c.transaction_time.value()).c_str());
    if (g_process.nt)
        add("Transaction CPU time:     %s  (includes O/H and logging time)\n",
            elapsed_text(c.transaction_cpu_time.value()).c_str());
    add("CGI exec time:            %s  (excludes net I/O time)\n",
        elapsed_text(c.cgi_exec_time.value()).c_str());
    add("API exec time:            %s  (includes API net I/O time)\n\n",
        elapsed_text(c.api_exec_time.value()).c_str());
    add("</PRE>\n<HR>\n<ADDRESS><A HREF=\"mailto:%s\">%s</A></ADDRESS>\n</BODY>\n</HTML>\n", server_admin,
        server_admin);
    // A page longer than the buffer is cut to size - 1 characters and still terminated, losing its
    // closing tags first.
    std::snprintf(out, size, "%s", s.c_str());
}

namespace {

// Both forms of the page share one reply: a known length, and no body for HEAD.
void send_counters_reply(TCB* tcb, const char* type, const void* body, std::size_t length) {
    char line[128];
    // Taken before the reply is written, so the time spent sending it is not included.
    tcb->time_end = file_time_now();
    send_status_line(tcb, "200 OK", 1);
    std::snprintf(line, sizeof line, "Content-type: %s\r\n", type);
    nputs(line, tcb);
    std::snprintf(line, sizeof line, "Content-length: %ld\r\n", (long)length);
    nputs(line, tcb);
    // The second line break is the blank line that ends the headers, so a new header must go
    // before this one.
    nputs("X-counters-version: 1.2\r\n\r\n", tcb);
    // HEAD gets the same headers as GET, including the length of the body it leaves out; -1
    // records that no body was sent.
    if (tcb->head_only) {
        tcb->bytes_sent = -1;
    } else {
        // Zeroed after the headers and just before the body, so nothing counted earlier carries
        // over.
        tcb->bytes_sent = 0;
        nwrite(body, length, tcb);
    }
}

}  // namespace

void send_statistics(TCB* tcb) {
    if (ascii::compareNoCase(tcb->query_string, "binary") == 0) {
        // The copy keeps the body from changing while it is sent. It goes out as raw memory, so a
        // reader depends on this structure's layout and byte order.
        WWW_COUNTER_BLOCK snapshot = *g_counters;
        send_counters_reply(tcb, "application/x-talvern-counters", &snapshot, sizeof snapshot);
    } else {
        // The page is built over the request buffer, so the request text held there is gone
        // afterwards. Missing names become empty strings because %s must not get a null pointer.
        format_statistics(
            tcb->request_buffer, sizeof tcb->request_buffer, tcb->server_name ? tcb->server_name : "",
            tcb->server_admin ? tcb->server_admin : "", static_cast<unsigned long>(active_count()));
        // Measured on the finished text, so the announced length matches the body even when the
        // page was cut.
        send_counters_reply(tcb, "text/html", tcb->request_buffer, std::strlen(tcb->request_buffer));
    }
    nflush(tcb);
    tcb->status = 200;
    tcb->log_it = 1;
}
