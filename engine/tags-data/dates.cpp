/*
 * Turns date and time texts into a std::tm, tests whether a text is a date, and converts and
 * formats times. The scanning functions share one pattern: log the input, read the numbers, check
 * their ranges, and only then reset or change the caller's record. Those that take one text read
 * it through Reader, whose first failure stops further reading, so parts not reached keep the zero
 * they started with and the range checks decide the result. The conversions under data refuse time
 * values outside 0 to kLastTimeValue, and formatting uses a fixed C locale.
 */
#include "engine/tags-data/dates.h"

#include <locale.h>

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"

namespace vexil {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A reader of the scanf forms the scanners use: "%Nd", "%Ns", literal
// characters, and a blank that skips any run of white space.
class Reader {
public:
    // A null text is read as an empty one, so the other methods can dereference p_ without a test.
    explicit Reader(const char* text) : p_(text ? text : "") {}
    // Leaves *value untouched on failure, which is why callers set their variables to 0 first.
    // Leading white space is skipped and does not count towards the width, but a sign does: with
    // width 2, "-12" gives -1 and leaves "2" unread.
    bool Number(int width, int* value) {
        if (failed_) return false;
        while (IsSpace(*p_)) ++p_;
        const char* q = p_;
        bool negative = false;
        int used = 0;
        if (*q == '+' || *q == '-') {
            negative = *q == '-';
            ++q;
            ++used;
        }
        int n = 0, digits = 0;
        while (used < width && IsDigit(*q)) {
            // Cannot overflow with the widths used here, since at most four digits are taken.
            n = n * 10 + (*q++ - '0');
            ++used;
            ++digits;
        }
        if (!digits) return Stop();
        p_ = q;
        *value = negative ? -n : n;
        return true;
    }
    // Takes up to width characters and stops early at white space or the end; the characters need
    // not be letters. With width 3, "March" gives "Mar" and leaves "ch" for the next read.
    bool Word(int width, std::string* word) {
        if (failed_) return false;
        while (IsSpace(*p_)) ++p_;
        const char* q = p_;
        while (*q && !IsSpace(*q) && q - p_ < width) ++q;
        if (q == p_) return Stop();
        word->assign(p_, q);
        p_ = q;
        return true;
    }
    // Skips no white space before comparing, so "1 /2/1999" fails at the slash while "1/ 2/1999"
    // passes, because Number skips the blank.
    bool Literal(char c) {
        if (failed_) return false;
        if (*p_ != c) return Stop();
        ++p_;
        return true;
    }
    void Blanks() {
        if (!failed_)
            while (IsSpace(*p_)) ++p_;
    }

private:
    // The failure is sticky: once it is set, the reading methods return without moving p_, so a
    // later chain cannot pick up in the middle of a text that did not fit.
    bool Stop() {
        failed_ = true;
        return false;
    }
    const char* p_;
    bool failed_ = false;
};

void Trace(const char* what, const char* text) {
    std::string line = std::string(what) + ": ";
    // The null test is needed because appending a null pointer to a std::string is undefined.
    line += text ? text : "(NULL)";
    DiagLog(line.c_str(), true);
}

// Returns 0 so that a scanner can set the error and fail in one return statement.
int OutOfRange(Block* store) {
    SetError(store, 580);
    return 0;
}

void Reset(std::tm* tm) {
    *tm = std::tm{};
    // An all-zero std::tm would mean day 0 of January 1900, as tm_mday counts from 1 and tm_year
    // from 1900. The -1 lets mktime work out daylight-saving time itself.
    tm->tm_mday = 1;
    tm->tm_year = 70;
    tm->tm_isdst = -1;
}

// Accepts two-digit years 70 to 99 and full years from 1970, up to 2034 unless openEnded is set; 0
// to 69 and 100 to 1969 are refused. The day is held to 1 to 31 whatever the month.
bool DayMonthYearOk(long month, long day, long year, bool openEnded) {
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    if (year >= 70 && year <= 99) return true;
    return year >= 1970 && (openEnded || year <= 2034);
}

// Expects values that DayMonthYearOk has passed. Both year forms end as years since 1900: 99 stays
// 99, and 2034 becomes 134.
void StoreDate(std::tm* tm, long month, long day, long year) {
    tm->tm_mon = static_cast<int>(month - 1);
    tm->tm_mday = static_cast<int>(day);
    tm->tm_year = static_cast<int>(year < 100 ? year : year - 1900);
}

// The caller sets the last hour: scanhms allows 24, which mktime later carries into the next day,
// while the text scanners stop at 23.
bool TimeOk(long hour, long minute, long second, long lastHour) {
    return hour >= 0 && hour <= lastHour && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

void StoreTime(std::tm* tm, long hour, long minute, long second) {
    tm->tm_hour = static_cast<int>(hour);
    tm->tm_min = static_cast<int>(minute);
    tm->tm_sec = static_cast<int>(second);
}

// The decimal value of a part text, clamped so that it fits an int.
long PartValue(const char* text) {
    // A clamped value lies outside the ranges that scandmy and scanhms check, so huge input is
    // refused instead of being cut to a plausible int.
    long v = DecimalValue(text);
    return v > 1000000 ? 1000000 : v < -1000000 ? -1000000 : v;
}

locale_t CLocale() {
    // Created on the first call and kept for the life of the process, so formatting does not
    // depend on the locale the process has set.
    static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
}

}  // namespace

int scandate(Block* store, const char* text, std::tm* tm, int reset) {
    Trace("scandate", text);
    // Without reset an empty text means "leave the record alone" and succeeds. With reset it goes
    // on, reads month 0 and fails with 580.
    if (!reset && (!text || !*text)) return 1;
    int month = 0, day = 0, year = 0;
    Reader r(text);
    // The result of the chain is not needed: if it stops early, year at least stays 0, which the
    // range check refuses. Text after the year is not read.
    r.Number(2, &month) && r.Literal('/') && r.Number(2, &day) && r.Literal('/') && r.Number(4, &year);
    if (!DayMonthYearOk(month, day, year, false)) return OutOfRange(store);
    if (reset) Reset(tm);
    StoreDate(tm, month, day, year);
    return 1;
}

int scantime(Block* store, const char* text, std::tm* tm, int reset) {
    Trace("scantime", text);
    if (!reset && (!text || !*text)) return 1;
    int hour = 0, minute = 0, second = 0;
    Reader r(text);
    // Missing parts stay 0 and 0 is in range, so "9:30" stores 09:30:00 and an empty text with
    // reset stores midnight.
    r.Number(2, &hour) && r.Literal(':') && r.Number(2, &minute) && r.Literal(':') && r.Number(2, &second);
    if (!TimeOk(hour, minute, second, 23)) return OutOfRange(store);
    if (reset) Reset(tm);
    StoreTime(tm, hour, minute, second);
    return 1;
}

int scandmy(Block* store, const char* day, const char* month, const char* year, std::tm* tm, int reset) {
    Trace("scandmy", day);
    // The parts come day first, while DayMonthYearOk and StoreDate take the month first.
    long d = PartValue(day), m = PartValue(month), y = PartValue(year);
    if (!DayMonthYearOk(m, d, y, false)) return OutOfRange(store);
    if (reset) Reset(tm);
    StoreDate(tm, m, d, y);
    return 1;
}

int scanhms(Block* store, const char* hour, const char* minute, const char* second, std::tm* tm, int reset) {
    Trace("scanhms", hour);
    long h = PartValue(hour), m = PartValue(minute), s = PartValue(second);
    if (!TimeOk(h, m, s, 24)) return OutOfRange(store);
    if (reset) Reset(tm);
    StoreTime(tm, h, m, s);
    return 1;
}

// Has no shortcut for empty text, unlike scandate: it reads as year 0 and fails with 580 even
// without reset. Years past 2034 are accepted.
int scanodbc(Block* store, const char* text, std::tm* tm, int reset) {
    Trace("scanodbc", text);
    int year = 0, month = 0, day = 0;
    Reader r(text);
    r.Number(4, &year) && r.Literal('-') && r.Number(2, &month) && r.Literal('-') && r.Number(2, &day);
    if (!DayMonthYearOk(month, day, year, true)) return OutOfRange(store);
    if (reset) Reset(tm);
    StoreDate(tm, month, day, year);
    return 1;
}

int scanodbcstamp(Block* store, const char* text, std::tm* tm, int reset) {
    Trace("scanodbcstamp", text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    Reader r(text);
    r.Number(4, &year) && r.Literal('-') && r.Number(2, &month) && r.Literal('-') && r.Number(2, &day);
    r.Blanks();
    // After a failed date this chain reads nothing. After a good date with no time, the three
    // values stay 0 and count as midnight.
    r.Number(2, &hour) && r.Literal(':') && r.Number(2, &minute) && r.Literal(':') && r.Number(2, &second);
    if (!DayMonthYearOk(month, day, year, true) || !TimeOk(hour, minute, second, 23))
        return OutOfRange(store);
    if (reset) Reset(tm);
    StoreTime(tm, hour, minute, second);
    return 1;
}

int IsDate(Block*, const char* text) {
    if (!text) return 0;
    // Neither "/" nor "-" is in this set; the slash is needed for the numeric form below.
    if (std::strpbrk(text, "`~!@#$%^&*()_+=,<.>?|':;[{]}")) return 0;
    int month = 0, day = 0, year = 0;
    std::string name;
    bool named = true;
    Reader r(text);
    char first = text[0];
    if ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) {
        // The comma expressions let Blanks, which returns nothing, stand inside the && chain.
        r.Word(3, &name) && (r.Blanks(), true) && r.Number(2, &day) && (r.Blanks(), true) &&
            r.Number(4, &year);
    } else if (std::strchr(text, '/')) {
        named = false;
        r.Number(2, &month) && r.Literal('/') && r.Number(2, &day) && r.Literal('/') && r.Number(4, &year);
    } else {
        r.Number(2, &day) && (r.Blanks(), true) && r.Word(3, &name) && (r.Blanks(), true) &&
            r.Number(4, &year);
    }
    if (named) {
        if (name.empty()) return 0;
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        // Any run of letters inside the list of names counts, as it always has.
        static const std::string kRun = "janfebmaraprmayjunjulaugsepoctnovdec";
        // Each name takes three letters, so the position divided by 3 gives the month: "mar" is
        // found at 6, and 6 / 3 + 1 is 3.
        std::size_t at = kRun.find(name);
        if (at == std::string::npos) return 0;
        month = static_cast<int>(at / 3) + 1;
    }
    if (month < 1 || month > 12 || year < 1) return 0;
    // Two-digit years belong to the 1900s: 99 becomes 1999.
    if (year < 100) year += 1900;
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int last = month == 2 ? (year % 4 == 0 ? 29 : 28) : kDays[month - 1];
    return day >= 1 && day <= last ? 1 : 0;
}

namespace data {

bool ToTimeValue(std::tm* tm, long long* value) {
    // Changes the record even when the result is then refused for its range, for example by
    // carrying 31 April over to 1 May.
    std::time_t t = std::mktime(tm);
    if (t == static_cast<std::time_t>(-1) || t < 0 || t > kLastTimeValue) return false;
    *value = t;
    return true;
}

bool ToLocal(long long value, std::tm* tm) {
    if (value < 0 || value > kLastTimeValue) return false;
    std::time_t t = static_cast<std::time_t>(value);
    return localtime_r(&t, tm) != nullptr;
}

bool ToGreenwich(long long value, std::tm* tm) {
    if (value < 0 || value > kLastTimeValue) return false;
    std::time_t t = static_cast<std::time_t>(value);
    return gmtime_r(&t, tm) != nullptr;
}

std::string FormatTime(const char* format, const std::tm& tm, bool* tooLarge) {
    // Cleared first, so that an empty result with the flag unset means the format gave no text.
    if (tooLarge) *tooLarge = false;
    if (!format || !*format) return {};
    // strftime gives 0 both for a full buffer and for an empty result; grow
    // until a text appears or the buffer is far beyond what the format makes.
    std::size_t limit = std::strlen(format) * 256 + 1024;
    std::vector<char> buffer(128);
    for (;;) {
        std::size_t n = strftime_l(buffer.data(), buffer.size(), format, &tm, CLocale());
        if (n) return std::string(buffer.data(), n);
        if (buffer.size() >= limit) return {};
        // Field widths make a short format long: the buffer, the text and
        // the output's copy of it must all fit what the request may take.
        if (buffer.size() > RequestMemoryLeft() / 6) {
            if (tooLarge) *tooLarge = true;
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace data

namespace {

char* FormatNow(char* buffer, std::size_t size, const char* format) {
    if (!buffer || !size) return buffer;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // strftime leaves the buffer's content undefined when the text does not fit, so it is replaced
    // by an empty string.
    if (!strftime_l(buffer, size, format, &tm, CLocale())) buffer[0] = '\0';
    return buffer;
}

}  // namespace

char* CurrentDateText(char* buffer, std::size_t size) { return FormatNow(buffer, size, "%Y-%m-%d"); }
char* CurrentTimeText(char* buffer, std::size_t size) { return FormatNow(buffer, size, "%H:%M:%S"); }

char* CurrentDayFraction(char* buffer) {
    if (!buffer) return buffer;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    double fraction = (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) / 86400.0;
    // The end passed is buffer + 15, which keeps the sixteenth byte for the terminator. Noon gives
    // 43200 / 86400.0, written as "0.500000".
    auto done = std::to_chars(buffer, buffer + 15, fraction, std::chars_format::fixed, 6);
    *done.ptr = '\0';
    return buffer;
}

}  // namespace vexil
