// The header lines of a CGI program's output, read into the reply.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/core/errors.h"
#include "server/core/text.h"
#include "server/http/cgi.h"
#include "server/http/paths.h"
#include "server/http/reply.h"
#include "server/include/tcb.h"

namespace {

// Three digits from 100 to 599, alone or before a blank and a reason.
bool valid_status_text(const char* s) {
    for (int i = 0; i < 3; ++i)
        if (!ascii::isDigit(s[i])) return false;
    if (s[0] < '1' || s[0] > '5') return false;
    return s[3] == 0 || s[3] == ' ' || s[3] == '\t';
}

// Digits only, within the 32-bit field; -1 otherwise.
int64_t length_number(const char* s) {
    size_t n = std::strlen(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
    if (n == 0 || n > 10) return -1;
    int64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!ascii::isDigit(s[i])) return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v <= INT32_MAX ? v : -1;
}

}  // namespace

int parse_cgi_header(FILE* f, const char* program, TCB* tcb, int64_t* length) {
    char line[1024];
    int lines = 0;
    int64_t declared = -1;
    bool length_valid = true;
    // The lines of a head that never ended are no header of the server's.
    auto broken = [tcb](const char* text, int status = 500) {
        clear_response_headers(tcb);
        tcb->status_text[0] = 0;
        tcb->location[0] = 0;
        die(status, text, tcb);
    };
    // The line holds no line break here; a value that does not fit fails the
    // head as a broken one, so none of its lines reach the 500.
    auto copy_field = [&broken](char* dest, const char* value, size_t size) {
        if (std::strlen(value) >= size) broken("copy_line_nocr() exceeded caller's buffer size");
        copy_text(dest, size, value);
    };
    for (;;) {
        if (!std::fgets(line, sizeof line, f)) {
            char text[1400];
            const std::string shown = path_for_client(program, tcb);
            if (lines == 0)
                std::snprintf(text, sizeof text, "Empty output from CGI program %s", shown.c_str());
            else
                std::snprintf(text, sizeof text,
                              "CGI output from %s contained no blank line separating header and data (most "
                              "likely a broken CGI program)",
                              shown.c_str());
            broken(text);
        }
        const char* c = line;
        while (*c == ' ' || *c == '\t' || *c == '\r' || *c == '\n') ++c;
        if (!*c) {
            if (length) *length = length_valid ? declared : -1;
            return is_absolute_url(tcb->location) ? 1 : 0;
        }
        if (++lines >= TCB_MAX_HEADERS) broken("Script header contained too many lines. Script bug likely");
        // Carriage returns never reach a header the server sends.
        std::string text;
        for (const char* p = line; *p && *p != '\n'; ++p)
            if (*p != '\r') text += *p;
        char name[1024];
        getword(name, 1022, text.data(), ':');
        const char* value = text.c_str();
        while (*value == ' ' || *value == '\t') ++value;
        if (!ascii::compareNoCase(name, "Content-type")) {
            copy_field(tcb->content_type, value, sizeof tcb->content_type);
        } else if (!ascii::compareNoCase(name, "Location")) {
            const size_t n = std::strcspn(value, " \t");
            std::snprintf(tcb->location, sizeof tcb->location, "%.*s", static_cast<int>(n), value);
        } else if (!ascii::compareNoCase(name, "URI")) {
            const char* lt = std::strchr(value, '<');
            std::string uri = lt ? lt + 1 : "";
            uri = uri.substr(0, uri.find('>'));
            copy_text(tcb->location, sizeof tcb->location, uri.c_str());
        } else if (!ascii::compareNoCase(name, "Status")) {
            copy_field(tcb->status_text, value, sizeof tcb->status_text);
            if (!valid_status_text(tcb->status_text))
                broken("CGI program sent a Status that is no status code");
            // An interim status is no reply: the exchange would never end.
            if (tcb->status_text[0] == '1') {
                char text[1400];
                std::snprintf(text, sizeof text, "CGI program %s sent the interim status %.3s as its reply",
                              path_for_client(program, tcb).c_str(), tcb->status_text);
                broken(text, 502);
            }
        } else if (!ascii::compareNoCase(name, "Content-Length")) {
            const int64_t n = length_number(value);
            if (n < 0 || (declared >= 0 && declared != n)) length_valid = false;
            declared = n;
        } else if (!ascii::compareNoCase(name, "Transfer-Encoding") ||
                   !ascii::compareNoCase(name, "Connection") || !ascii::compareNoCase(name, "Keep-Alive")) {
            // The server frames the reply and decides about the connection.
        } else if (tcb->response_header_count < TCB_MAX_HEADERS) {
            add_response_header(name, value, tcb);
        }
    }
}
