/*
 * Writes the reply's head as text, piece by piece, and turns cookie and header text into variables
 * of the store. The Add...Header builders each compose their lines in a string and append it to
 * the caller's head buffer. Two store variables carry state between calls: AddPersistVar and
 * AddExtraHeader collect names and header lines during the request, and AddPersistentCookies and
 * AddExtraHeaders write them out later, so the collecting must come first. A failed store or
 * allocation in the collectors and parsers ends in error 110.
 */
#include "engine/core/heads.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "engine/core/block.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/query_text.h"
#include "engine/core/settings.h"
#include "engine/core/srvvars.h"
#include "platform/text/ascii.h"

namespace vexil {
namespace {

constexpr long kDefaultCookieLife = 15552000;  // 180 days
// The last second a four-digit year can write.
constexpr std::time_t kLatestDate = 253402300799;

// Picks the separator inside the date: blanks for the head's own lines, hyphens for a cookie's
// expiry.
enum class DateStyle { Head, Cookie };

}  // namespace

void UtcFields(long long when, struct tm* fields) {
    // Days since 1970-01-01 to the civil date, in 400-year eras from 0000-03-01.
    long long days = when >= 0 ? when / 86400 : (when - 86399) / 86400;
    // The day was rounded down, not toward zero, so the rest is 0 to 86399 even before 1970: -1
    // gives day -1 and rest 86399.
    long long rest = when - days * 86400;
    // 719468 days lie between 0000-03-01 and 1970-01-01. Starting years in March puts the leap day
    // at the end of the year, where it shifts no month.
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long dayOfEra = z - era * 146097;
    // Takes out the leap days passed so far, so that a plain division by 365 gives the year. Day 0
    // has z 719468, era 4 and day of era 135080, hence (135080 - 92 + 3 - 0) / 365 = 369.
    long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months counted from March as 0; any five in a row from there span 153 days. For 1970-01-01
    // the day of the year is 306, which gives 1532 / 153 = 10, January.
    long long shifted = (5 * dayOfYear + 2) / 153;
    long long month = shifted < 10 ? shifted + 3 : shifted - 9;
    // January and February belong to the March-based year before, so they add one: 369 + 1600 + 1
    // = 1970.
    long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static const int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    *fields = std::tm{};
    fields->tm_year = static_cast<int>(year - 1900);
    fields->tm_mon = static_cast<int>(month - 1);
    fields->tm_mday = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
    fields->tm_hour = static_cast<int>(rest / 3600);
    fields->tm_min = static_cast<int>(rest / 60 % 60);
    fields->tm_sec = static_cast<int>(rest % 60);
    // Day 0 was a Thursday, weekday 4. The second modulo brings the negative remainder of an
    // earlier day back into 0 to 6.
    fields->tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);
    fields->tm_yday = kBefore[month - 1] + fields->tm_mday - 1 + (leap && month > 2 ? 1 : 0);
}

namespace {

// English names whatever the locale.
std::string HttpDate(std::time_t when, DateStyle style) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Clamped so that the year has exactly four digits, as the two-digit writes below need.
    if (when < 0) when = 0;
    if (when > kLatestDate) when = kLatestDate;
    std::tm tm{};
    UtcFields(when, &tm);
    const int year = tm.tm_year + 1900;  // 1970 to 9999
    // Written by hand: every reply's head carries one, and snprintf costs
    // more than the rest of the head.
    char text[40];
    const char between = style == DateStyle::Head ? ' ' : '-';
    char* out = text;
    auto put = [&out](const char* word) {
        for (; *word; ++word) *out++ = *word;
    };
    auto two = [&out](int n) {
        *out++ = static_cast<char>('0' + n / 10 % 10);
        *out++ = static_cast<char>('0' + n % 10);
    };
    put(kDays[tm.tm_wday % 7]);
    put(", ");
    two(tm.tm_mday);
    *out++ = between;
    put(kMonths[tm.tm_mon % 12]);
    *out++ = between;
    two(year / 100);
    two(year % 100);
    *out++ = ' ';
    two(tm.tm_hour);
    *out++ = ':';
    two(tm.tm_min);
    *out++ = ':';
    two(tm.tm_sec);
    put(" GMT");
    // The text comes to 29 characters in either style, within the buffer's 40; it has no
    // terminator, so its length is passed.
    return std::string(text, static_cast<std::size_t>(out - text));
}

// A single-line field: line breaks dropped.
void AppendOneLine(std::string& out, const char* text) {
    for (const char* p = text ? text : ""; *p;) {
        // Copies up to the next break and then steps over that one character, so "a\r\nb" becomes
        // "ab" after an empty run between CR and LF.
        std::size_t run = std::strcspn(p, "\r\n");
        out.append(p, run);
        p += run;
        if (*p) ++p;
    }
}

std::string OneLine(const char* text) {
    std::string out;
    AppendOneLine(out, text);
    return out;
}

// A cookie part: line breaks, control characters and the separators of a
// cookie's attributes written as escapes, so that no value adds an
// attribute (Domain, Path, Max-Age) or another header.
void AppendEscapingBreaks(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == ';' || c == ',' || c == '"' || c == '\\') {
            out += '%';
            // High half first, then low half: ";" is 0x3B and becomes "%3B".
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
}

// The headers that frame the reply are the engine's alone.
bool IsFramingHeader(std::string_view line) {
    // Without a colon the whole line counts as the name, since substr accepts npos as its length.
    std::size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    // Equal lengths turn the prefix test into a whole-name match in any letter case, so
    // "Connection-Id" does not count as "Connection".
    for (std::string_view framing : {"Content-Length", "Transfer-Encoding", "Connection"})
        if (name.size() == framing.size() && ascii::startsWithNoCase(name, framing)) return true;
    return false;
}

int Append(Block* store, char** head, const std::string& text) {
    return BufAppend(store, head, text.c_str());
}

int Fail110(Block* store) {
    SetError(store, 110);
    return 0;
}

// Stores a parsed name and value; reserved and empty names are dropped.
int StorePair(Block* store, const std::string& name, const std::string& value) {
    // A dropped pair still counts as success, so the parser goes on to the next one.
    if (name.empty() || IsReservedName(name.c_str())) return 1;
    return block_revise(store, name.c_str(), value.c_str()) ? 1 : Fail110(store);
}

void TrimValue(std::string& value) {
    while (!value.empty() && value.back() == ' ') value.pop_back();
    // Without this the CR of a CRLF line end would hide a trailing comma from ParseHeaderLines,
    // and the continuation would be missed.
    if (!value.empty() && value.back() == '\r') value.pop_back();
}

}  // namespace

const char* StatusText(int status) {
    switch (status) {
        case 204:
            return "204 No Response";
        case 302:
            return "302 Found";
        case 304:
            return "304 Use Local Copy";
        case 400:
            return "400 Bad Request";
        case 401:
            return "401 Unauthorized";
        case 403:
            return "403 Forbidden";
        case 404:
            return "404 Not Found";
        case 500:
            return "500 Server Error";
        case 501:
            return "501 Not Implemented";
        case 503:
            return "503 Service Unavailable";
        default:
            return "200 OK";
    }
}

int AddResponseHead(Block* store, char** head, const char* software, const char* protocol, int status,
                    int noCache) {
    std::time_t now = std::time(nullptr);
    // One date text serves both Date and Expires, so a no-cache reply expires at the very second
    // it is dated.
    std::string date = HttpDate(now, DateStyle::Head);
    // One text, grown once: every reply's head begins here.
    std::string text;
    text.reserve(256);
    AppendOneLine(text, protocol);
    text.append(" ").append(StatusText(status)).append("\r\nDate: ").append(date).append("\r\nServer: ");
    AppendOneLine(text, software);
    text.append("\r\n");
    if (noCache)
        text += "pragma: no-cache\r\nCache-control: no-cache, no-store, must-revalidate\r\nExpires: " + date +
                "\r\n";
    return Append(store, head, text);
}

int AddStatusHeader(Block* store, char** head, int status) {
    return Append(store, head, std::string("Status: ") + StatusText(status) + "\r\n");
}

int AddLocationHeader(Block* store, char** head, const char* target) {
    return Append(store, head, "Location: " + OneLine(target) + "\r\n");
}

int AddContentHeaders(Block* store, char** head, const char* contentType, unsigned long length) {
    std::string text = "Content-type: ";
    text.reserve(64);
    AppendOneLine(text, contentType);
    // The largest 64-bit length has 20 digits, so to_chars has room and its error code needs no
    // check.
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, length).ptr;
    text.append("\r\nContent-length: ").append(digits, static_cast<std::size_t>(end - digits)).append("\r\n");
    return Append(store, head, text);
}

int AddKeepAliveHeader(Block* store, char** head) {
    return Append(store, head, "Connection: Keep-Alive\r\n");
}

// The "%20" is written between words only, so "  a  b " becomes "a%20b" and a value of nothing but
// blanks becomes empty.
std::string CookieText(std::string_view value) {
    // Words joined by one %20: runs of blanks collapse, blanks at the ends vanish.
    std::string text;
    bool firstWord = true;
    for (std::size_t at = 0; at < value.size();) {
        while (at < value.size() && value[at] == ' ') ++at;
        const std::size_t start = at;
        while (at < value.size() && value[at] != ' ') ++at;
        // Only blanks were left; stopping here keeps a separator from being written after the last
        // word.
        if (at == start) break;
        if (!firstWord) text += "%20";
        AppendEscapingBreaks(text, value.substr(start, at - start));
        firstWord = false;
    }
    return text;
}

int AddCookieHeader(Block* store, char** head, const char* name, const char* value, long lifetime,
                    const char* path) {
    std::time_t now = std::time(nullptr);
    // Compares the lifetime with the time left instead of adding first, so a huge value cannot
    // overflow: it ends at the latest date, and one reaching back before 1970 ends at 0.
    std::time_t expiry = lifetime > kLatestDate - now ? kLatestDate : lifetime < -now ? 0 : now + lifetime;
    std::string cookieName(name ? name : "");
    // Changes ASCII letters only, whatever the locale; other bytes of the name stay as they are.
    if (!CurrentSettings()->cookieCase)
        for (char& c : cookieName)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::string line = "Set-Cookie: ";
    AppendEscapingBreaks(line, cookieName);
    line += '=';
    line += CookieText(value ? value : "");
    line += "; expires=" + HttpDate(expiry, DateStyle::Cookie) + "; path=";
    AppendEscapingBreaks(line, path ? path : "");
    line += "\r\n";
    return Append(store, head, line);
}

int AddPersistentCookies(Block* store, char** head) {
    if (!IsBlock(store, "i_priv_persist")) return 1;
    long lifetime = IsBlock(store, "i_cookie_life") ? DecimalValue(block_find(store, "i_cookie_life"))
                                                    : kDefaultCookieLife;
    std::string path = IsBlock(store, "i_cookie_path") ? block_find(store, "i_cookie_path") : "/";
    std::string names = block_find(store, "i_priv_persist");
    std::size_t at = 0;
    while (at < names.size()) {
        std::size_t end = names.find(' ', at);
        if (end == std::string::npos) end = names.size();
        std::string name = names.substr(at, end - at);
        at = end + 1;
        // Two blanks in a row give an empty name, which is passed over like a name whose variable
        // is gone.
        if (name.empty() || !IsBlock(store, name.c_str())) continue;
        if (!AddCookieHeader(store, head, name.c_str(), block_find(store, name.c_str()), lifetime,
                             path.c_str()))
            return 0;
    }
    return 1;
}

int AddExtraHeaders(Block* store, char** head) {
    // Nothing collected counts as success and leaves the head untouched.
    const char* extra = block_find(store, "i_priv_exthd");
    if (!extra || !*extra) return 1;
    return BufAppend(store, head, extra);
}

int AddPersistVar(Block* store, const char* name) {
    if (!store || !name) return 0;
    std::string names = block_find(store, "i_priv_persist");
    // Blanks separate the names because AddPersistentCookies splits the list at them.
    names = names.empty() ? name : names + " " + name;
    return block_revise(store, "i_priv_persist", names.c_str()) ? 1 : Fail110(store);
}

int AddExtraHeader(Block* store, const char* text) {
    if (!store || !text) return 0;
    std::string extra = block_find(store, "i_priv_exthd");
    std::string_view lines(text);
    while (!lines.empty()) {
        std::size_t end = lines.find('\n');
        // The line keeps its LF, so a kept line is copied with its own ending; the last one may
        // have none.
        end = end == std::string_view::npos ? lines.size() : end + 1;
        std::string_view line = lines.substr(0, end);
        lines.remove_prefix(end);
        if (!IsFramingHeader(line)) {
            extra.append(line);
            continue;
        }
        if (!CurrentSettings()->errorLog) continue;
        // Only the header's name goes to the log, cut at the colon or the line's end; its value is
        // left out.
        std::string_view shown = line.substr(0, line.find_first_of(":\r\n"));
        ErrorLogStamp();
        ErrorLogLine(("Header refused: the reply's framing is the engine's: " + std::string(shown)).c_str(),
                     true);
        ErrorLogLine(block_find(store, "i_path"), true);
    }
    return block_revise(store, "i_priv_exthd", extra.c_str()) ? 1 : Fail110(store);
}

int ParseCookies(Block* store, const char* text) {
    if (!store || !text) return 0;
    // Decoding works in place, so it needs a copy of its own; the caller's text stays unchanged.
    char* work = MemDup(text);
    if (!work) return Fail110(store);
    URLDecodeInPlace(work);
    const char* p = work;
    int ok = 1;
    while (*p && ok) {
        const char* eq = std::strchr(p, '=');
        // With no "=" left, the rest of the text becomes the name and the value is empty.
        const char* nameEnd = eq ? eq : p + std::strlen(p);
        std::string name(p, nameEnd);
        const char* valueStart = eq ? eq + 1 : nameEnd;
        const char* semi = std::strchr(valueStart, ';');
        const char* valueEnd = semi ? semi : valueStart + std::strlen(valueStart);
        // A failure ends the loop through ok instead of returning, so that the copy is still freed
        // below.
        ok = StorePair(store, name, std::string(valueStart, valueEnd));
        if (!semi) break;
        // For "a=1; b=2" this steps over ";" and the blank to "b". When the text ends in ";", it
        // stops on the terminator instead of passing it.
        p = semi[1] ? semi + 2 : semi + 1;
    }
    MemFree(work);
    return ok;
}

int ParseHeaderLines(Block* store, const char* text, const char* prefix) {
    if (!store || !text) return 0;
    constexpr std::size_t kCut = 100;
    std::string_view all(text);
    std::size_t at = 0;
    // Both loops below take lines through this shared position, so a line used as a continuation
    // is not read again as a header.
    auto nextLine = [&](std::string_view& line) {
        if (at >= all.size()) return false;
        std::size_t end = all.find('\n', at);
        if (end == std::string_view::npos) end = all.size();
        line = all.substr(at, end - at);
        at = end + 1;
        return true;
    };
    std::string_view line;
    while (nextLine(line)) {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(line.substr(0, std::min(colon, kCut)));
        // Cut before trimming, and the leading blank counts toward the 100. Continuation lines
        // added below are not cut.
        std::string value(line.substr(colon + 1, kCut));
        TrimValue(value);
        if (name.empty() || value.empty()) continue;
        std::string_view more;
        // The line is fetched last in the condition, so it is consumed only when the value ends in
        // a comma. "Vary: a,\r\nb" gives " a,b", and a chain of such lines joins into one value.
        while (!value.empty() && value.back() == ',' && nextLine(more)) {
            value += more;
            TrimValue(value);
        }
        // The underscore is written even when the prefix is null: prefix "h" and name "Vary" give
        // "h_Vary", no prefix gives "_Vary".
        std::string variable = std::string(prefix ? prefix : "") + "_" + name;
        if (!block_revise(store, variable.c_str(), value.c_str())) return Fail110(store);
    }
    return 1;
}

}  // namespace vexil
