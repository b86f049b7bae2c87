// The access-log line at the end of each request, and the counters it adds to.
#include "server/http/access_log.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "server/core/config.h"
#include "server/core/counters.h"
#include "server/core/logfiles.h"
#include "server/core/text.h"
#include "server/include/tcb.h"
#include "server/net/netio.h"

namespace {

// Null while no hook is installed; log_transaction then writes its line without asking.
TcbHook g_logging_hook = nullptr;

}  // namespace

size_t format_access_line(TCB* tcb, char* out, size_t size) {
    char when[64];
    char bytes[24];
    // -1 stands for no byte count and is logged as 0.
    if (tcb->bytes_sent == -1)
        strcpy(bytes, "0");
    else
        *std::to_chars(bytes, bytes + sizeof bytes - 1, bytes_sent_total(tcb)).ptr = '\0';
    const char* host = tcb->remote_host ? tcb->remote_host : "";
    const char* server = tcb->server_name ? tcb->server_name : "";
    const unsigned format = g_config.win_log_format;
    int n;
    // The low four bits choose the layout: 1 is tab-separated, 2 is the common format with referer
    // and user agent, other values the plain common format. In layout 1, bit 0x10 adds the query
    // string, so 0x11 logs "/a?b=1" where 1 logs "/a".
    if ((format & 0xF) == 1) {
        log_time_windows(when);
        // A request the server could not read has no path: "-", as the
        // common format writes for a missing field, keeps the field there.
        std::string url = tcb->url[0] ? escape_controls(tcb->url) : "-";
        if ((format & 0x10) && tcb->query_string[0]) url += "?" + escape_controls(tcb->query_string);
        // The temporary strings live until the call ends, so their c_str() pointers hold. snprintf
        // returns the length the whole line needs, which the cut below relies on.
        n = snprintf(out, size, "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%d\t%s\t%d\r\n", when,
                     escape_controls(host).c_str(), escape_controls(server).c_str(),
                     escape_controls(tcb->auth_realm).c_str(), escape_controls(tcb->auth_user).c_str(),
                     escape_controls(tcb->method).c_str(), url.c_str(), escape_controls(tcb->referer).c_str(),
                     escape_controls(tcb->from).c_str(), escape_controls(tcb->user_agent).c_str(),
                     tcb->status, bytes, static_cast<int>(tcb_ticks() - tcb->start_ticks));
    } else {
        log_time_common(when);
        // Room for 64 characters that escaping makes three times as long, and the terminator.
        char user[3 * 64 + 1] = "-";
        if (tcb->auth_user[0]) {
            copy_text(user, sizeof user, tcb->auth_user);
            escape_url(user, tcb);
        }
        LineBuilder line(out, size);
        line.add(host).add(" ").add(server).add(" ").add(user).add(" [").add(when).add("] \"");
        line.add(tcb->request_line).add("\" ").add(static_cast<long>(tcb->status)).add(" ").add(bytes);
        // A full buffer gets its line end from the cut below instead.
        if (line.length() < size) {
            if ((format & 0xF) == 2)
                line.add(" \"")
                    .add(escape_controls(tcb->referer).c_str())
                    .add("\" \"")
                    .add(escape_controls(tcb->user_agent).c_str())
                    .add("\"\r\n");
            else
                line.add("\r\n");
        }
        n = static_cast<int>(std::min<size_t>(line.length(), INT_MAX));
    }
    if (n < 0) n = 0;
    if (static_cast<size_t>(n) >= size) {
        // Over-long lines keep their line end.
        n = static_cast<int>(size - 1);
        // With a size of 10, the line end goes to indexes 7 and 8, the terminator to 9, and the
        // returned length is 9.
        if (size >= 3) {
            out[size - 3] = '\r';
            out[size - 2] = '\n';
        }
        out[size - 1] = '\0';
    }
    return static_cast<size_t>(n);
}

void log_transaction(TCB* tcb) {
    if (!tcb->log_it) return;
    // Counting comes before the hook and the log file are asked, so a request that writes no line
    // is still counted. A time that is unset or out of order counts as 0.
    const FileTime now = file_time_now();
    count_request(
        tcb->bytes_sent != -1 ? bytes_sent_total(tcb) : 0,
        tcb->bytes_received != -1 ? static_cast<uint32_t>(tcb->bytes_received) : 0,
        now > tcb->time_start && tcb->time_start ? now - tcb->time_start : 0,
        tcb->time_end > tcb->time_request && tcb->time_request ? tcb->time_end - tcb->time_request : 0);

    // An answer of 0 suppresses the line, not the counters above.
    if (g_logging_hook && g_logging_hook(tcb) == 0) return;
    if (tcb->access_log == -1) return;

    char line[16384];
    const size_t len = format_access_line(tcb, line, sizeof line);
    write_access_line(tcb->access_log, line, len);
}

// Replaces the one hook there is; null takes it out.
void set_logging_hook(TcbHook hook) { g_logging_hook = hook; }
