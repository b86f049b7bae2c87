#include "server/http/request.h"

#include "server/http/auth.h"
#include "server/http/body.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "platform/text/ascii.h"
#include "server/core/config.h"
#include "server/core/counters.h"
#include "server/core/errors.h"
#include "server/core/hooks.h"
#include "server/core/logfiles.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/http/identity.h"
#include "server/http/paths.h"
#include "server/http/reply.h"
#include "server/net/netio.h"

namespace {

constexpr int kLineMax = 8192;  // longest request or header line ngets takes
// The whole head (request line, header and continuation lines): without a
// bound one connection could keep the server reading and joining for minutes.
constexpr int kHeadMax = 64 * 1024;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void trim_right(char* s) {
    size_t n = std::strlen(s);
    while (n > 0 && std::isspace(static_cast<unsigned char>(s[n - 1]))) s[--n] = 0;
}

[[noreturn]] void refuse(int status, const char* message, TCB* tcb) {
    log_access_failure(message, tcb->url, tcb);
    die(status, message, tcb);
}

// bytes_received counts the head from the start of the request line.
void check_head_size(TCB* tcb) {
    if (tcb->bytes_received > kHeadMax) {
        tcb->keep_alive = 0;
        refuse(400, "HTTP request head too large", tcb);
    }
}

// Credentials never reach the trace (Basic ones decode to the password),
// nor do cookies, which carry sessions. True when the line was hidden.
bool trace_header_line(const char* line) {
    for (const char* name : {"Authorization:", "Proxy-Authorization:"}) {
        const size_t n = std::strlen(name);
        if (ascii::compareNoCaseN(line, name, n) != 0) continue;
        const char* scheme = line + n;
        while (is_blank(*scheme)) ++scheme;
        const int length = static_cast<int>(std::strcspn(scheme, " \t"));
        trace("%.*s %.*s (hidden)\n", static_cast<int>(n), line, length, scheme);
        return true;
    }
    const char cookie[] = "Cookie:";
    if (ascii::compareNoCaseN(line, cookie, sizeof cookie - 1) == 0) {
        trace("Cookie: (hidden)\n");
        return true;
    }
    trace("%s\n", line);
    return false;
}

// A second Host, or one that names no host, could pick another identity than
// a proxy in front of the server picked.
void check_host_line(const char* raw, int* host_lines, TCB* tcb) {
    if (++*host_lines > 1) refuse(400, "Duplicate Host header field", tcb);
    if (!valid_host_field(raw)) refuse(400, "Invalid Host header field", tcb);
}

// Only digits, and one value however often it is given: anything else (a
// parameter too) leaves the end of the body to a guess, which two readers may
// make apart.
int32_t content_length_of(const char* raw, int32_t before, TCB* tcb) {
    size_t n = std::strlen(raw);
    while (n > 0 && is_blank(raw[n - 1])) --n;
    int64_t length = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!ascii::isDigit(raw[i]) || length > INT32_MAX) refuse(400, "Malformed Content-length field", tcb);
        length = length * 10 + (raw[i] - '0');
    }
    if (n == 0 || length > INT32_MAX) refuse(400, "Malformed Content-length field", tcb);
    if (before != -1 && before != length) refuse(400, "Conflicting Content-length fields", tcb);
    return static_cast<int32_t>(length);
}

// The chunked coding alone is read; any other coding, or chunked applied
// twice, is a body whose end the server cannot find.
void check_transfer_coding(const char* raw, TCB* tcb) {
    size_t n = std::strlen(raw);
    while (n > 0 && is_blank(raw[n - 1])) --n;
    if (n == 0) refuse(400, "Malformed HTTP header field", tcb);
    if (n == 7 && ascii::compareNoCaseN(raw, "chunked", 7) == 0 && !body_chunked(tcb)) {
        // The mark must be stored whatever came before it.
        if (tcb->request_header_count >= TCB_MAX_HEADERS) refuse(400, "Too many HTTP header fields", tcb);
        return;
    }
    tcb->keep_alive = 0;
    char reason[400];
    std::snprintf(reason, sizeof reason, "Transfer-Encoding %.*s is not implemented",
                  static_cast<int>(n > 200 ? 200 : n), raw);
    log_access_failure(reason, tcb->url, tcb);
    die(kNotImplementedReason, reason, tcb);
}

void store_header(const char* name, const char* value, TCB* tcb) {
    int i = tcb->request_header_count;
    tcb->request_headers[i].name = checked_strdup(name, tcb);
    tcb->request_headers[i].value = checked_strdup(value, tcb);
    tcb->request_header_count = i + 1;
}

}  // namespace

bool valid_host_field(const char* value) {
    size_t n = std::strlen(value);
    while (n > 0 && is_blank(value[n - 1])) --n;
    if (n > 255) return false;
    size_t i = 0;
    if (n > 0 && value[0] == '[') {
        // An IPv6 literal: hex digits, ':' and the '.' of an embedded IPv4.
        for (i = 1; i < n && value[i] != ']'; ++i)
            if (!ascii::isXDigit(value[i]) && value[i] != ':' && value[i] != '.') return false;
        if (i >= n || i == 1) return false;
        ++i;
    } else {
        // Labels of letters, digits, '-' and '_' joined by single dots; a
        // trailing dot is the root.
        size_t label = 0;
        for (; i < n && value[i] != ':'; ++i) {
            const char c = value[i];
            if (c == '.') {
                if (label == 0) return false;
                label = 0;
            } else if (ascii::isAlnum(c) || c == '-' || c == '_') {
                ++label;
            } else {
                return false;
            }
        }
        if (i == 0 && i < n) return false;  // a port without a host
    }
    if (i == n) return true;
    if (value[i] != ':') return false;
    ++i;
    if (n - i > 5) return false;
    unsigned port = 0;
    for (; i < n; ++i) {
        if (!ascii::isDigit(value[i])) return false;
        port = port * 10 + static_cast<unsigned>(value[i] - '0');
    }
    return port <= 65535;
}

// ---------------------------------------------------------------------------
// Header field parser

void parse_header_field(const char* line, header_field* out, int n, TCB* tcb) {
    if (n > kMaxHeaderParams) n = kMaxHeaderParams;
    if (n < 0) n = 0;
    copy_text(out->text, sizeof out->text, line);
    char* s = out->text;
    out->name = s;
    out->value = nullptr;
    out->param_count = 0;
    char* colon = std::strchr(s, ':');
    if (!colon) return;
    *colon = 0;
    char* v = colon + 1;
    while (*v && is_blank(*v)) ++v;
    out->value = v;
    if (n == 0) return;
    char* semi = std::strchr(v, ';');
    if (!semi) return;
    *semi = 0;
    char* p = semi + 1;
    while (out->param_count < n) {
        while (*p && is_blank(*p)) ++p;
        header_param& param = out->params[out->param_count];
        param.name = p;
        param.value = nullptr;
        char* eq = std::strchr(p, '=');
        char* next_semi = std::strchr(p, ';');
        if (!eq || (next_semi && next_semi < eq)) {
            // No value: this parameter ends the list.
            if (next_semi) *next_semi = 0;
            trim_right(param.name);
            ++out->param_count;
            return;
        }
        *eq = 0;
        trim_right(param.name);
        char* val = eq + 1;
        while (*val && is_blank(*val)) ++val;
        char* rest;
        if (*val == '"') {
            ++val;
            char* close = std::strchr(val, '"');
            if (!close) {
                char message[1200];
                std::snprintf(message, sizeof message,
                              "Malformed '%s:' field in HTTP request or multipart/form-data", out->name);
                log_access_failure(message, tcb->url, tcb);
                die(400, message, tcb);
            }
            *close = 0;
            rest = std::strchr(close + 1, ';');
        } else {
            rest = std::strchr(val, ';');
            if (rest) *rest = 0;
            trim_right(val);
        }
        param.value = val;
        ++out->param_count;
        if (!rest) return;
        p = rest + 1;
    }
}

// ---------------------------------------------------------------------------
// Header block

namespace {

// What a request's header fields fill starts empty: a kept connection's
// last request set them.
void clear_header_fields(TCB* tcb) {
    tcb->content_type[0] = tcb->last_modified[0] = tcb->authorization[0] = 0;
    tcb->if_modified_since[0] = tcb->unless_modified_since[0] = tcb->content_encoding[0] = 0;
    tcb->accept[0] = tcb->location[0] = tcb->referer[0] = tcb->from[0] = tcb->user_agent[0] = 0;
    tcb->content_length = -1;
    tcb->ims_length = -1;
}

// Reads the next header line into line; false at the empty line that ends
// the block.
bool next_header_line(char (&line)[kLineMax], bool* last_hidden, TCB* tcb) {
    unsigned flaws = 0;
    ngets_checked(line, kLineMax, tcb, &flaws);
    if (flaws & kLineTooLong) refuse(400, "HTTP header line too long", tcb);
    check_head_size(tcb);
    if (tracing(kTraceRequests)) {
        if (is_blank(line[0]) && *last_hidden)
            trace("  (hidden)\n");
        else
            *last_hidden = trace_header_line(line);
    }
    // A NUL would cut the field short and a lone CR could start a new
    // line for some other reader of the value.
    if (flaws) refuse(400, "Invalid character in HTTP header field", tcb);
    return line[0] != 0;
}

// The field's value as sent, past the blanks after its colon, once the line
// is known to be one field that every reader reads alike.
const char* checked_field_value(const char* line, TCB* tcb) {
    // A folded line is joined to its field by one reader, taken as a line of
    // its own or dropped by another: what the server frames by and what a
    // proxy in front framed by would part.
    if (is_blank(line[0])) {
        tcb->keep_alive = 0;
        refuse(400, "Folded HTTP header line", tcb);
    }
    const char* colon = std::strchr(line, ':');
    if (!colon) refuse(400, "No ':' in HTTP header field", tcb);
    if (colon == line) refuse(400, "Malformed HTTP header field", tcb);
    // "Content-Length : 5" is a length to one reader and no header to
    // another: the way requests are smuggled past a proxy.
    for (const char* p = line; p < colon; ++p)
        if (is_blank(*p)) refuse(400, "Malformed HTTP header field", tcb);
    const char* raw = colon + 1;
    while (*raw && is_blank(*raw)) ++raw;
    return raw;
}

void need_value(const char* v, TCB* tcb) {
    if (!*v) refuse(400, "Malformed HTTP header field", tcb);
}

void take_if_modified_since(const header_field& f, TCB* tcb) {
    need_value(f.value, tcb);
    copy_text(tcb->if_modified_since, sizeof tcb->if_modified_since, f.value);
    for (int i = 0; i < f.param_count; ++i) {
        const header_param& p = f.params[i];
        if (!ascii::compareNoCase(p.name, "length")) {
            if (p.value) tcb->ims_length = static_cast<int32_t>(std::strtol(p.value, nullptr, 0));
            break;
        }
        if (tracing(kTraceRequests))
            trace("Unknown param %s=\"%s\" in if-mod-since\n", p.name, p.value ? p.value : "");
    }
}

void take_accept(const char* raw, TCB* tcb) {
    need_value(raw, tcb);
    if (!tcb->accept[0]) {
        copy_text(tcb->accept, sizeof tcb->accept, raw);
    } else if (std::strlen(tcb->accept) + std::strlen(raw) < 1020) {
        std::strcat(tcb->accept, ", ");
        std::strcat(tcb->accept, raw);
    }
}

// A field the server does not read into a part of its own is kept in the
// request's list, while it has room; Host and Pragma are read on the way.
void keep_other_field(const header_field& f, std::string_view name, const char* raw, TCB* tcb) {
    if (tcb->request_header_count >= TCB_MAX_HEADERS) return;
    if (ascii::equalsNoCase(name, "Host")) {
        copy_text(tcb->host, sizeof tcb->host, f.value);
        trim_right(tcb->host);
        // The port goes; an IPv6 literal keeps the colons inside its brackets.
        char* end = tcb->host[0] == '[' ? std::strchr(tcb->host, ']') : tcb->host;
        if (char* c = end ? std::strchr(end, ':') : nullptr) *c = 0;
    } else if (ascii::equalsNoCase(name, "Pragma")) {
        if (std::strstr(raw, "rawget")) tcb->raw_get = 1;
        if (std::strstr(raw, "noreplace")) tcb->no_replace = 1;
    }
    store_header(f.name, raw, tcb);
}

// Takes one field into the request: raw is its whole value, f the field
// split at its parameters.
void take_header_field(const header_field& f, const char* raw, int* host_lines, TCB* tcb) {
    // Measured once: each name below is compared by length first.
    const std::string_view name = f.name;
    const char* value = f.value;  // before any ';'
    // Checked however many headers came before it.
    if (ascii::equalsNoCase(name, "Host")) check_host_line(raw, host_lines, tcb);

    if (ascii::equalsNoCase(name, "Content-type")) {
        need_value(raw, tcb);
        copy_text(tcb->content_type, sizeof tcb->content_type, raw);
    } else if (ascii::equalsNoCase(name, "Authorization")) {
        need_value(raw, tcb);
        copy_text(tcb->authorization, sizeof tcb->authorization, raw);
    } else if (ascii::equalsNoCase(name, "If-Modified-Since")) {
        take_if_modified_since(f, tcb);
    } else if (ascii::equalsNoCase(name, "Content-length")) {
        need_value(value, tcb);
        tcb->content_length = content_length_of(raw, tcb->content_length, tcb);
    } else if (ascii::equalsNoCase(name, kTransferEncoding)) {
        check_transfer_coding(raw, tcb);
        store_header(kTransferEncoding, "chunked", tcb);
    } else if (ascii::equalsNoCase(name, "Range")) {
        std::free(tcb->range);
        tcb->range = nullptr;
        tcb->range = checked_strdup(raw, tcb);
    } else if (ascii::equalsNoCase(name, "Unless-Modified-Since")) {
        need_value(value, tcb);
        copy_text(tcb->unless_modified_since, sizeof tcb->unless_modified_since, value);
    } else if (ascii::equalsNoCase(name, "Referer")) {
        need_value(raw, tcb);
        copy_text(tcb->referer, sizeof tcb->referer, raw);
        unescape_url(tcb->referer);
    } else if (ascii::equalsNoCase(name, "From")) {
        copy_text(tcb->from, sizeof tcb->from, raw);
    } else if (ascii::equalsNoCase(name, "User-Agent")) {
        need_value(raw, tcb);
        copy_text(tcb->user_agent, sizeof tcb->user_agent, raw);
    } else if (ascii::equalsNoCase(name, "Accept")) {
        take_accept(raw, tcb);
    } else if (ascii::equalsNoCase(name, "Connection")) {
        need_value(value, tcb);
        if (!ascii::compareNoCase(value, "Keep-Alive")) tcb->keep_alive = tcb->keep_alive_requested = 1;
    } else {
        keep_other_field(f, name, raw, tcb);
    }
}

}  // namespace

int read_header_block(TCB* tcb) {
    clear_header_fields(tcb);
    char line[kLineMax];
    bool last_hidden = false;
    int host_lines = 0;
    while (next_header_line(line, &last_hidden, tcb)) {
        const char* raw = checked_field_value(line, tcb);
        header_field f;
        bool cookie = ascii::compareNoCaseN(line, "Cookie:", 7) == 0;
        parse_header_field(line, &f, cookie ? 0 : kMaxHeaderParams, tcb);
        take_header_field(f, raw, &host_lines, tcb);
    }

    // Two framings: a server in front may have used the other one.
    if (tcb->content_length >= 0 && body_chunked(tcb)) {
        tcb->keep_alive = 0;
        refuse(400, "Both Content-length and Transfer-Encoding in one request", tcb);
    }
    if (!tcb->range) tcb->range = checked_strdup("", tcb);
    parse_authorization(tcb);
    return host_lines;
}

// ---------------------------------------------------------------------------
// Request line

void read_request(TCB* tcb) {
    tcb->request_buffer[0] = 0;
    tcb->start_ticks = tcb_ticks();
    tcb->time_start = file_time_now();

    unsigned flaws = 0;
    tcb->bytes_received = 0;
    do {
        ngets_checked(tcb->request_buffer, kLineMax, tcb, &flaws);
        if (flaws & kLineTooLong) {
            tcb->request_buffer[0] = 0;
            break;
        }
        check_head_size(tcb);
    } while (!tcb->request_buffer[0] && !(flaws & kLineNul));

    ++g_counters->total_connections;
    if (tcb->is_ssl) ++g_counters->ssl_connections;
    if (tracing(kTraceRequests)) trace("\n** REQUEST from %s **\n", tcb->remote_host ? tcb->remote_host : "");
    if (g_config.sound_hit) {
        try {
            play_sound("TalvernHit");
        } catch (...) {
            // A failing hit sound never fails the request.
        }
    }
    tcb->time_request = file_time_now();

    if (flaws & kLineTooLong) {
        tcb->keep_alive = 0;
        refuse(414, "Request line too long", tcb);
    }
    copy_text(tcb->request_line, sizeof tcb->request_line, tcb->request_buffer);
    if (flaws & kLineNul) die(400, "Invalid character in request line", tcb);

    // getword takes the words off the front of the line in place; the rest
    // of the line is the protocol. Each word has room for the whole line.
    char word[kLineMax];
    char url[kLineMax];
    char* line = tcb->request_buffer;
    getword(word, sizeof word, line, ' ');
    copy_text(tcb->method, sizeof tcb->method, word);
    getword(url, sizeof url, line, ' ');
    const char* protocol = line;

    // A path, parameters or query cut to fit its field would be another
    // request than the one sent.
    auto too_long = [&] { refuse(414, "Request URL too long", tcb); };
    tcb->query_string[0] = 0;
    if (char* q = std::strchr(url, '?')) {
        *q = 0;
        if (std::strlen(q + 1) >= sizeof tcb->query_string) too_long();
        copy_text(tcb->query_string, sizeof tcb->query_string, q + 1);
    }
    // The decoded path is a C string: an encoded NUL would cut it, so that
    // "/a.txt%00.html" named a.txt.
    if (std::strstr(url, "%00")) die(400, "Invalid character in URL", tcb);
    unescape_url(url);
    tcb->url_params[0] = 0;
    if (char* semi = std::strchr(url, ';')) {
        *semi = 0;
        if (std::strlen(semi + 1) >= sizeof tcb->url_params) too_long();
        copy_text(tcb->url_params, sizeof tcb->url_params, semi + 1);
    }
    if (std::strlen(url) >= sizeof tcb->url) too_long();
    if (url[0] != '/')
        die(400, "\"...for it is written: thou shalt slash or burn.\" URLs must begin with '/'", tcb);
    copy_text(tcb->url, sizeof tcb->url, url);
    copy_text(tcb->norm_url, sizeof tcb->norm_url, url);

    if (tracing(kTraceRequests))
        trace("m=%s p=%s a=%s u=%s [%s]\n", tcb->method, tcb->url_params, tcb->query_string, tcb->url,
              protocol);

    if (!*protocol) {
        // A simple request resolves no identity: it is logged in the main
        // access log, taken afresh since a cycle may have reopened it.
        tcb->http09 = 1;
        tcb->access_log = main_access_log();
        return;
    }
    tcb->http09 = 0;
    const int host_lines = read_header_block(tcb);
    if (host_lines == 0 && http11_or_later(protocol))
        refuse(400, "HTTP/1.1 request without Host header field", tcb);
    resolve_identity(tcb);
    // An HTTP/1.0 message with a transfer coding may have passed a reader
    // that framed it otherwise: it is the connection's last.
    if (body_chunked(tcb) && !http11_or_later(protocol)) tcb->keep_alive = 0;
    unsigned ka = g_config.keep_alive;
    if (!(ka & kKeepAliveAllowed) || (tcb->is_ssl && !(ka & kKeepAliveSsl)) ||
        (ascii::compareNoCaseN(tcb->method, "Secure", 6) == 0 && !(ka & kKeepAliveSecureMethods)))
        tcb->keep_alive = 0;
    if (tracing(kTraceRequests)) trace("Request decoding complete...\n");
    tcb->bytes_received = 0;
}
