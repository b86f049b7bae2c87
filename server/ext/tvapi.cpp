/*
 * Gives extension modules the server's routines under plain C names, and answers their questions
 * about the request by variable name. The output, input and fatal-error wrappers pass straight to
 * the C++ functions. A variable goes through lookup, which searches fixed names before request
 * headers. server_variable turns that result into a string, a 1 or 0 and an errno code, and
 * get_server_variable fits the string into a caller's buffer. The ISAPI host calls server_variable
 * directly and does its own copying.
 */
#include "platform/text/ascii.h"
#include "server/ext/tvapi_exports.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/config.h"
#include "server/core/errors.h"
#include "server/core/events.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/ext/extensions.h"
#include "server/http/reply.h"
#include "server/http/urlmap.h"
#include "server/include/tcb.h"
#include "server/net/netio.h"

// Server routines whose C++ names differ from their exported C names.
extern "C" {
// The asm label sets the exact linker symbol, so a module finds "nputs" while the C++ function of
// that name keeps its mangled symbol. The tvx_ name exists only in the source; it lets the
// wrapper's body call the C++ overload instead of itself.
void tvx_nputs(const char* text, TCB* tcb) __asm__("nputs");
void tvx_nwrite(const void* data, size_t size, TCB* tcb) __asm__("nwrite");
void tvx_nwritef(int fd, int64_t offset, uint32_t length, TCB* tcb) __asm__("nwritef");
void tvx_nflush(TCB* tcb) __asm__("nflush");
int tvx_ngets(char* buf, int size, TCB* tcb) __asm__("ngets");
void tvx_nread(void* dest, size_t count, TCB* tcb) __asm__("nread");
void tvx_nreadf(int fd, size_t count, TCB* tcb) __asm__("nreadf");
void tvx_DbgDump(const void* data, int length, const char* caption) __asm__("DbgDump");
int tvx_send_http_header(TCB* tcb, int extra) __asm__("send_http_header");
[[noreturn]] void tvx_die(int status, const char* text, TCB* tcb) __asm__("die");
}

void tvx_nputs(const char* text, TCB* tcb) { nputs(text, tcb); }
void tvx_nwrite(const void* data, size_t size, TCB* tcb) { nwrite(data, size, tcb); }
void tvx_nwritef(int fd, int64_t offset, uint32_t length, TCB* tcb) { nwritef(fd, offset, length, tcb); }
void tvx_nflush(TCB* tcb) { nflush(tcb); }
int tvx_ngets(char* buf, int size, TCB* tcb) { return ngets(buf, size, tcb); }
void tvx_nread(void* dest, size_t count, TCB* tcb) { nread(dest, count, tcb); }
void tvx_nreadf(int fd, size_t count, TCB* tcb) { nreadf(fd, count, tcb); }
void tvx_DbgDump(const void* data, int length, const char* caption) { DbgDump(data, length, caption); }
int tvx_send_http_header(TCB* tcb, int extra) { return send_http_header(tcb, extra); }
void tvx_die(int status, const char* text, TCB* tcb) { die(status, text, tcb); }

// Majors other than 1 are refused. With exact set only minor 2 passes, otherwise minors 0 to 2:
// (1, 1, 0) gives 1, while (1, 1, 1) and (1, 3, 0) give 0. Only the low 16 bits of each number are
// compared, so a minor of -1 becomes 65535 and is refused.
int bind_tvapi(int major, int minor, int exact) {
    const auto ma = static_cast<std::uint16_t>(major);
    const auto mi = static_cast<std::uint16_t>(minor);
    if (ma != 1) return 0;
    return exact ? mi == 2 : mi < 3;
}

void* tvapi_malloc(size_t size, TCB* tcb) { return checked_malloc(size, tcb); }
void* tvapi_realloc(void* block, size_t size, TCB* tcb) { return checked_realloc(block, size, tcb); }
char* tvapi_strdup(const char* text, TCB* tcb) { return checked_strdup(text, tcb); }
// Blocks from the three allocators above go back through the C library's free, so they must not be
// released with delete.
void tvapi_free(void* block) { std::free(block); }

void init_sec() {}
void TimerProc() {}

void tvapi_log_event(void* module, const char* text) {
    std::string role, name;
    identify_module(module, &role, &name);
    // Null has to become "" before the next two lines: neither "%s" nor the std::string built for
    // the event may be given a null pointer.
    if (!text) text = "";
    trace("The %s DLL %s logged: %s\n", role.c_str(), name.c_str(), text);
    report_event(EVENT_MODULE_LOGGED, {role, name, text});
}

namespace {

// "HTTP_" and the name upper-cased, '-' and blanks as '_'; SHTTP names keep no prefix.
void append_variable_form(std::string* v, std::string_view name) {
    if (!ascii::startsWithNoCase(name, "SHTTP")) v->append("HTTP_");
    for (char c : name) {
        if (c == '-' || c == ' ') c = '_';
        // The ASCII cases lie 32 apart ('a' 97, 'A' 65), and doing it by hand keeps the locale
        // out. "User-Agent" comes out as "HTTP_USER_AGENT".
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        v->push_back(c);
    }
}

std::string variable_form(std::string_view name) {
    std::string v;
    append_variable_form(&v, name);
    return v;
}

std::string number(long long n) { return std::to_string(n); }

// kNoData is a known name with nothing set for this request, kUnknown a name found nowhere.
// kAllHttp leaves the value empty for the caller to build.
enum Lookup { kFound, kNoData, kUnknown, kAllHttp };

// The order decides who wins: the server's own names are tried before the request headers, so a
// client header called REMOTE_USER cannot replace the table's entry. The name must not be null.
Lookup lookup(const char* name, std::string* value, TCB* tcb) {
    struct Text {
        std::string_view name;  // its length is the first test of a name asked
        std::string (*get)(TCB*);
    };
    static const Text kTexts[] = {
        {"REMOTE_ADDR", [](TCB* t) { return std::string(t->client_addr_text ? t->client_addr_text : ""); }},
        {"QUERY_STRING", [](TCB* t) { return std::string(t->query_string); }},
        {"SERVER_SOFTWARE", [](TCB* t) { return std::string(t->server_software ? t->server_software : ""); }},
        {"GMT_OFFSET",
         [](TCB*) {
             tzset();
             // timezone counts seconds west of UTC without daylight saving, so the sign is turned:
             // one hour east is -3600 there and "3600" here.
             return number(-static_cast<long long>(timezone));
         }},
        {"SERVER_NAME", [](TCB* t) { return std::string(t->server_name ? t->server_name : ""); }},
        {"GATEWAY_INTERFACE", [](TCB*) { return std::string("TVAPI/1.2"); }},
        {"SERVER_PROTOCOL", [](TCB*) { return std::string("HTTP/1.0"); }},
        {"SERVER_ADMIN", [](TCB* t) { return std::string(t->server_admin ? t->server_admin : ""); }},
        {"SERVER_PORT_SECURE", [](TCB*) { return number(g_config.ssl_port); }},
        {"SERVER_PORT", [](TCB* t) { return number(t->server_port); }},
        {"REQUEST_METHOD", [](TCB* t) { return std::string(t->method); }},
        {"PATH_INFO", [](TCB* t) { return std::string(t->path_info); }},
        {"PATH_TRANSLATED", [](TCB* t) { return std::string(t->path_translated); }},
        {"SCRIPT_NAME", [](TCB* t) { return std::string(t->script_name); }},
        {"ASSOC_PARAM", [](TCB* t) { return std::string(t->assoc_param); }},
        {"REMOTE_USER", [](TCB* t) { return std::string(t->auth_user); }},
        {"REMOTE_HOST", [](TCB* t) { return std::string(t->remote_host ? t->remote_host : ""); }},
        {"LOGON_USER", [](TCB* t) { return std::string(t->nt_user); }},
        {"AUTH_USER", [](TCB* t) { return std::string(t->auth_user); }},
        {"AUTH_PASS", [](TCB* t) { return std::string(t->auth_password); }},
        {"AUTH_PASSWORD", [](TCB* t) { return std::string(t->auth_password); }},
        {"DEBUG_MODE", [](TCB*) { return std::string(tracing(kTraceCgi) ? "YES" : "NO"); }},
        {"CONTENT_TYPE", [](TCB* t) { return std::string(t->content_type); }},
        {"DOCUMENT_ROOT",
         [](TCB* t) {
             char root[1024] = "/";
             url_to_file(root, 0, t);
             return std::string(root);
         }},
        {"CONTENT_LENGTH", [](TCB* t) { return number(t->content_length < 0 ? 0 : t->content_length); }},
        {"HTTP_REFERER", [](TCB* t) { return std::string(t->referer); }},
        {"REFERER", [](TCB* t) { return std::string(t->referer); }},
        {"HTTP_FROM", [](TCB* t) { return std::string(t->from); }},
        {"HTTP_USER_AGENT", [](TCB* t) { return std::string(t->user_agent); }},
        {"HTTP_KEEP_ALIVE", [](TCB* t) { return std::string(t->keep_alive ? "YES" : "NO"); }},
        {"HTTP_REQUEST_RANGE", [](TCB* t) { return std::string(t->range ? t->range : ""); }},
        {"HTTP_ACCEPT", [](TCB* t) { return std::string(t->accept); }},
        {"URL", [](TCB* t) { return std::string(t->url); }},
    };
    // The texts by the length of their names: an ask compares only the few
    // as long as its own (every engine page asks six).
    struct ByLength {
        // Indexed by name length: of[3] holds "URL", of[9] holds "PATH_INFO" and others. The
        // pointers stay valid because kTexts is a static array.
        std::vector<std::vector<const Text*>> of;
        ByLength() {
            for (const Text& t : kTexts) {
                if (t.name.size() >= of.size()) of.resize(t.name.size() + 1);
                of[t.name.size()].push_back(&t);
            }
        }
    };
    // Built by the first lookup, under the language's guarantee for static locals, and only read
    // afterwards, so workers share it without a lock.
    static const ByLength kByLength;
    const std::string_view asked = name;
    if (ascii::equalsNoCase(asked, "QUERY_STRING_UNESCAPED")) return kFound;  // decoded by the caller
    if (ascii::equalsNoCase(asked, "AUTH_TYPE") || ascii::equalsNoCase(asked, "AUTH_NAME")) {
        const char* v = ascii::equalsNoCase(asked, "AUTH_TYPE") ? tcb->auth_type : tcb->auth_realm;
        // Unlike the table's entries, which answer a null field with an empty text and success,
        // these two report that there is no data.
        if (!v) return kNoData;
        *value = v;
        return kFound;
    }
    // A name longer than the longest in the table has no slot and must not index the vector; it
    // may still match a header below.
    if (asked.size() < kByLength.of.size())
        for (const Text* t : kByLength.of[asked.size()])
            if (ascii::equalsNoCase(asked, t->name)) {
                *value = t->get(tcb);
                return kFound;
            }
    // Only the start of the name is compared, and get_server_variable repeats the same test to
    // choose its line-wise copy; keep the two alike.
    if (ascii::startsWithNoCase(asked, "ALL_HTTP")) return kAllHttp;
    for (int i = 0; i < tcb->request_header_count; ++i) {
        const tcb_header& h = tcb->request_headers[i];
        if (!h.name) continue;
        // A header answers to its own name or its variable form: "Accept-Language" or
        // "HTTP_ACCEPT_LANGUAGE". Among duplicates the first one wins.
        if (ascii::equalsNoCase(asked, h.name) || ascii::equalsNoCase(asked, variable_form(h.name))) {
            *value = h.value ? h.value : "";
            return kFound;
        }
    }
    return kUnknown;
}

}  // namespace

int server_variable(const char* name, std::string* value, TCB* tcb) {
    value->clear();
    errno = 0;
    if (ascii::equalsNoCase(name, "QUERY_STRING_UNESCAPED")) {
        // Decoded in a copy, since the request's query string must stay raw for later asks.
        std::string v = tcb->query_string;
        // Plus signs go first, so that a '+' produced by decoding survives: "a+b%2Bc" becomes "a
        // b+c".
        plus_to_space(v.data());
        unescape_url(v.data());
        // Decoding in place leaves v's size at the raw length, so the text is taken up to its
        // first NUL: "a%20b" has size 5 but yields 3 characters.
        value->assign(v.c_str());
        return 1;
    }
    switch (lookup(name, value, tcb)) {
        case kFound:
            return 1;
        case kNoData:
            errno = kErrorNoData;
            return 0;
        case kUnknown:
            errno = kErrorInvalidIndex;
            return 0;
        case kAllHttp:
            break;
    }
    // Built in place: asked on every engine page.
    for (int i = 0; i < tcb->request_header_count; ++i) {
        const tcb_header& h = tcb->request_headers[i];
        if (!h.name) continue;
        append_variable_form(value, h.name);
        value->push_back(':');
        if (h.value) value->append(h.value);
        // Every line must end in a line feed, the last included, because get_server_variable cuts
        // the list there.
        value->push_back('\n');
    }
    value->append("HTTP_ACCEPT:").append(tcb->accept).push_back('\n');
    value->append("HTTP_USER_AGENT:").append(tcb->user_agent).push_back('\n');
    value->append("HTTP_REFERER:").append(tcb->referer).push_back('\n');
    if (tcb->keep_alive) value->append("HTTP_CONNECTION:Keep-Alive\n");
    return 1;
}

// Returns 1 when the whole value fits with its terminator, else 0 with the reason in errno. The
// length needed is not reported.
int get_server_variable(const char* name, char* buffer, int size, TCB* tcb) {
    if (buffer && size > 0) buffer[0] = 0;
    std::string value;
    if (!server_variable(name, &value, tcb)) return 0;
    if (!buffer || size <= 0) {
        // Without a buffer only an empty value counts as delivered.
        errno = value.empty() ? 0 : kErrorMoreData;
        return value.empty();
    }
    const size_t room = static_cast<size_t>(size) - 1;
    if (ascii::startsWithNoCase(name, "ALL_HTTP")) {
        // Whole lines only: the lines that fit stay in the buffer.
        size_t used = 0, at = 0;
        while (at < value.size()) {
            // Relies on the closing line feed of each line: without one, find would return npos
            // and the + 1 would wrap to 0.
            size_t end = value.find('\n', at) + 1;
            // The >= keeps a byte for the terminator: with size 10, a first line of 9 bytes fits
            // and one of 10 does not.
            if (used + (end - at) >= static_cast<size_t>(size)) {
                buffer[used] = 0;
                errno = kErrorMoreData;
                return 0;
            }
            std::memcpy(buffer + used, value.data() + at, end - at);
            used += end - at;
            at = end;
        }
        buffer[used] = 0;
        errno = 0;
        return 1;
    }
    // The query is copied, then decoded in place: when the raw text does not
    // fit, the buffer stays empty.
    if (ascii::equalsNoCase(name, "QUERY_STRING_UNESCAPED") && std::strlen(tcb->query_string) > room) {
        errno = kErrorMoreData;
        return 0;
    }
    if (value.size() > room) {
        {
            // Other values are cut, not withheld: "hello" with size 4 leaves "hel" in the buffer,
            // and the call still returns 0.
            std::memcpy(buffer, value.data(), room);
            buffer[room] = 0;
        }
        errno = kErrorMoreData;
        return 0;
    }
    // The extra byte is the string's own terminator; it fits because the value is at most size - 1
    // long.
    std::memcpy(buffer, value.data(), value.size() + 1);
    errno = 0;
    return 1;
}
