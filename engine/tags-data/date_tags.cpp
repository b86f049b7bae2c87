// The date and time tags: the current moment adjusted and formatted, dates
// built from parts or ODBC values, checks, parts of a date and differences.
#include <cstring>
#include <ctime>
#include <string>

#include "engine/core/block.h"
#include "engine/tags-data/common.h"
#include "engine/tags-data/dates.h"
#include "engine/tags-data/handlers.h"
#include "platform/text/ascii.h"

namespace vexil::data {
namespace {

// Last step of the tags that print a moment: formats the broken-down time and sets it as output. A
// result too large for the formatter becomes error 110 instead of a cut text.
int Emit(Block* store, char** output, const char* format, const std::tm& tm) {
    bool tooLarge = false;
    const std::string text = FormatTime(format, tm, &tooLarge);
    if (tooLarge) return Fail(store, 110);
    return SetOutput(store, output, text);
}

// value + adjust * unit, or false when that leaves 64 bits.
bool Adjust(long long* value, long adjust, long long unit) {
    // Both steps are checked, since ADJUST comes from the page and can be any number. On overflow
    // *value may already hold a wrapped result, so callers must give up when this returns false.
    long long step;
    return !__builtin_mul_overflow(static_cast<long long>(adjust), unit, &step) &&
           !__builtin_add_overflow(*value, step, value);
}

// The moment of iTime and iDate: the scanned text on 1 January 1970 or at
// local midnight, else now; adjusted and broken down.
int AdjustedMoment(const char* text, Block* store, char** output, bool isTime) {
    ClearOutput(output);
    Attr fmt, adjust, moment, gmt;
    if (!fmt.Read(text, store, "FMT", isTime ? "%X" : "%x") || !adjust.Read(text, store, "ADJUST", "0") ||
        !moment.Read(text, store, isTime ? "TIME" : "DATE", "") || !gmt.Read(text, store, "GMT", "false"))
        return 0;
    // With no TIME or DATE given the current moment stands; a given one replaces it entirely
    // before the adjustment.
    long long value = std::time(nullptr);
    if (!moment.empty()) {
        std::tm tm{};
        int scanned =
            isTime ? scantime(store, moment.c_str(), &tm, 1) : scandate(store, moment.c_str(), &tm, 1);
        if (!scanned) return 0;
        if (!ToTimeValue(&tm, &value)) return Fail(store, 580);
    }
    // ADJUST counts minutes for the time tag and days of 86400 seconds for the date tag.
    // ADJUST="-90" on a time of 10:00:00 subtracts 5400 seconds and gives 8:30:00.
    if (!Adjust(&value, Number(adjust.c_str()), isTime ? 60 : 86400)) return Fail(store, 580);
    std::tm out{};
    // GMT affects only how the moment is shown; a given TIME or DATE has already been converted by
    // then.
    bool ok = IsTrue(gmt.c_str()) ? ToGreenwich(value, &out) : ToLocal(value, &out);
    if (!ok) return Fail(store, 580);
    return Emit(store, output, fmt.c_str(), out);
}

// Converted and back to local time (or Greenwich time), then formatted.
int FinishBuilt(Block* store, char** output, const char* format, std::tm* tm, bool greenwich = false) {
    // The round trip through a time value settles the fields the scanners leave open, such as the
    // weekday that "%a" prints, before the format sees them. Either conversion failing is error
    // 580.
    long long value;
    if (!ToTimeValue(tm, &value)) return Fail(store, 580);
    std::tm out{};
    if (!(greenwich ? ToGreenwich(value, &out) : ToLocal(value, &out))) return Fail(store, 580);
    return Emit(store, output, format, out);
}

// A scanned date as a local broken-down time with weekday and day of year.
int LocalDate(Block* store, const char* date, std::tm* tm) {
    // The scanner reports its own error, so only the conversions raise 580 here. The second
    // conversion writes over the same record, filling in tm_wday and tm_yday for the callers that
    // compute with them.
    if (!scandate(store, date, tm, 1)) return 0;
    long long value;
    if (!ToTimeValue(tm, &value) || !ToLocal(value, tm)) return Fail(store, 580);
    return 1;
}

// The weekday of the record with its day (and month) changed.
int WeekdayOf(Block* store, std::tm tm, bool january, int* weekday) {
    // The record is a copy, so the caller's date stays as it was. For 15 March 2024 the result is
    // 5, as 1 March was a Friday; with january set it is 1, as 1 January was a Monday.
    tm.tm_mday = 1;
    if (january) tm.tm_mon = 0;
    // The date's own daylight-saving flag would move another day's midnight
    // into the evening before.
    tm.tm_isdst = -1;
    long long value;
    if (!ToTimeValue(&tm, &value) || !ToLocal(value, &tm)) return Fail(store, 580);
    *weekday = tm.tm_wday;
    return 1;
}

// Compares the first four letters without case, so "Monday" and "mond" both give 1. Any other
// text, "sunday" included, gives 0, which is Sunday in tm_wday numbering.
int WeekdayNamed(const char* day) {
    static const char* const kNames[] = {"mond", "tues", "wedn", "thur", "frid", "satu"};
    std::string lower(day);
    for (char& c : lower) c = ascii::lower(c);
    for (int i = 0; i < 6; ++i)
        if (lower.compare(0, 4, kNames[i]) == 0 && lower.size() >= 4) return i + 1;
    return 0;
}

// Pieces of an ODBC stamp taken by position into the attributes they stand for.
struct OdbcPieces {
    // Each flag says that its piece was reached in the stamp, so that the caller can keep its own
    // attribute for the pieces that were not. The marker needs no flag, because empty means none.
    std::string year, month, day, hour, minute, second, marker;
    bool hasYear = false, hasMonth = false, hasDay = false, hasHour = false, hasMinute = false,
         hasSecond = false;
};

// Splits a stamp by position and stops at the first separator that does not match, keeping what it
// has. "2024-03-05 02:07:09 PM" fills all six pieces and leaves " PM" as marker; "2024-03-05" ends
// after the day with the time flags unset.
OdbcPieces TakeOdbc(const char* text) {
    OdbcPieces p;
    const char* s = text;
    auto take = [&s](std::size_t n, std::string* into) {
        // strnlen stops at the terminating zero, so a short text yields a short piece and s never
        // moves past its end.
        std::size_t len = strnlen(s, n);
        into->assign(s, len);
        s += len;
        return true;
    };
    auto sep = [&s](char c) {
        if (*s != c) return false;
        ++s;
        return true;
    };
    p.hasYear = take(4, &p.year);
    if (!sep('-')) return p;
    p.hasMonth = take(2, &p.month);
    if (!sep('-')) return p;
    p.hasDay = take(2, &p.day);
    while (*s == ' ') ++s;
    // A stamp with a date alone ends here, before hasHour is set, so an empty hour cannot replace
    // the HOUR attribute.
    if (!*s) return p;
    p.hasHour = take(2, &p.hour);
    if (!sep(':')) return p;
    p.hasMinute = take(2, &p.minute);
    if (!sep(':')) return p;
    p.hasSecond = take(2, &p.second);
    take(4, &p.marker);
    return p;
}

bool HasP(std::string_view text) { return text.find_first_of("pP") != std::string_view::npos; }

// Reads "%2d:%2d:%2d" or "%2d/%2d/%4d"; false unless all three were read.
bool ReadTriple(const char* text, char separator, int lastWidth, int* a, int* b, int* c) {
    // Reads one number as scanf's %Nd does: leading blanks are skipped and not counted, while a
    // sign takes up one place of the width. With at most four places n cannot overflow.
    auto number = [](const char*& p, int width, int* out) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
        const char* q = p;
        int used = 0, digits = 0, n = 0;
        bool negative = false;
        if (*q == '+' || *q == '-') {
            negative = *q++ == '-';
            ++used;
        }
        while (used < width && *q >= '0' && *q <= '9') {
            n = n * 10 + (*q++ - '0');
            ++used;
            ++digits;
        }
        // A sign or blanks without a digit fail, and p then stays where it was.
        if (!digits) return false;
        p = q;
        *out = negative ? -n : n;
        return true;
    };
    const char* p = text;
    // The chain stops at the first mismatch, so p never reads beyond the terminating zero; outputs
    // not reached remain unset. Text after the third number is not looked at.
    return number(p, 2, a) && *p++ == separator && number(p, 2, b) && *p++ == separator &&
           number(p, lastWidth, c);
}

}  // namespace

VEXIL_DATA_HANDLER(TimeTag) { return AdjustedMoment(text, store, output, true); }
VEXIL_DATA_HANDLER(DateTag) { return AdjustedMoment(text, store, output, false); }

// ADJUST counts seconds here, unlike in the time and date tags.
VEXIL_DATA_HANDLER(DateTimeTag) {
    ClearOutput(output);
    Attr fmt, adjust, date, time;
    if (!fmt.Read(text, store, "FMT", "%x %X") || !adjust.Read(text, store, "ADJUST", "0") ||
        !date.Read(text, store, "DATE", "") || !time.Read(text, store, "TIME", ""))
        return 0;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // The record starts as the current local moment and the scans then write into it, so that a
    // tag giving only DATE keeps the present time of day.
    localtime_r(&now, &tm);
    if (!date.empty() && !scandate(store, date.c_str(), &tm, 0)) return 0;
    if (!time.empty() && !scantime(store, time.c_str(), &tm, 0)) return 0;
    // Today's daylight-saving flag would shift another moment by an hour.
    if (!date.empty() || !time.empty()) tm.tm_isdst = -1;
    long long value;
    if (!ToTimeValue(&tm, &value)) return Fail(store, 580);
    if (!Adjust(&value, Number(adjust.c_str()), 1)) return Fail(store, 580);
    std::tm out{};
    if (!ToLocal(value, &out)) return Fail(store, 580);
    return Emit(store, output, fmt.c_str(), out);
}

// Takes DATE and TIME as local time and prints the same moment in Greenwich time. Both scans fill
// one record, the date first, before the single conversion in FinishBuilt.
VEXIL_DATA_HANDLER(GMTimeTag) {
    ClearOutput(output);
    Attr date, time;
    if (!date.Read(text, store, "DATE", "1/1/1970") || !time.Read(text, store, "TIME", "0:0:0")) return 0;
    std::tm tm{};
    if (!scandate(store, date.c_str(), &tm, 1) || !scantime(store, time.c_str(), &tm, 0)) return 0;
    return FinishBuilt(store, output, "%a, %d %b %Y %X", &tm, true);
}

VEXIL_DATA_HANDLER(CrDateTag) {
    ClearOutput(output);
    Attr odbc, day, month, year, fmt;
    if (!odbc.Read(text, store, "ODBC", "") || !day.Read(text, store, "DAY", "01") ||
        !month.Read(text, store, "MONTH", "01") || !year.Read(text, store, "YEAR", "1970") ||
        !fmt.Read(text, store, "FMT", "%x"))
        return 0;
    std::tm tm{};
    // A non-empty ODBC value wins; DAY, MONTH and YEAR are then not used at all.
    int ok = !odbc.empty() ? scanodbc(store, odbc.c_str(), &tm, 1)
                           : scandmy(store, day.c_str(), month.c_str(), year.c_str(), &tm, 1);
    if (!ok) return 0;
    return FinishBuilt(store, output, fmt.c_str(), &tm);
}

VEXIL_DATA_HANDLER(CrTimeTag) {
    ClearOutput(output);
    Attr hour, minute, second, fmt, odbc;
    if (!hour.Read(text, store, "HOUR", "00") || !minute.Read(text, store, "MIN", "00") ||
        !second.Read(text, store, "SEC", "00") || !fmt.Read(text, store, "FMT", "%X") ||
        !odbc.Read(text, store, "ODBC", ""))
        return 0;
    std::tm tm{};
    // As with the date, a non-empty ODBC stamp replaces HOUR, MIN and SEC completely.
    int ok = !odbc.empty() ? scanodbcstamp(store, odbc.c_str(), &tm, 1)
                           : scanhms(store, hour.c_str(), minute.c_str(), second.c_str(), &tm, 1);
    if (!ok) return 0;
    return FinishBuilt(store, output, fmt.c_str(), &tm);
}

// Unlike the two tags above, this one merges: pieces found in ODBC replace the matching attributes
// one by one, and the others still count. ODBC="2024-03-05" with HOUR="9" takes its date from the
// stamp and its hour from the attribute.
VEXIL_DATA_HANDLER(CrDateTimeTag) {
    ClearOutput(output);
    Attr mon, day, year, hour, minute, second, fmt, odbc, ap;
    if (!mon.Read(text, store, "MON", "    ") || !day.Read(text, store, "DAY", "    ") ||
        !year.Read(text, store, "YEAR", "     ") || !hour.Read(text, store, "HOUR", "    ") ||
        !minute.Read(text, store, "MIN", "    ") || !second.Read(text, store, "SEC", "    ") ||
        !fmt.Read(text, store, "FMT", "%x %X") || !odbc.Read(text, store, "ODBC", "") ||
        !ap.Read(text, store, "AP", "am"))
        return 0;
    std::string y = year.c_str(), mo = mon.c_str(), d = day.c_str(), h = hour.c_str(), mi = minute.c_str(),
                s = second.c_str(), marker;
    if (!odbc.empty()) {
        OdbcPieces p = TakeOdbc(odbc.c_str());
        if (p.hasYear) y = p.year;
        if (p.hasMonth) mo = p.month;
        if (p.hasDay) d = p.day;
        if (p.hasHour) h = p.hour;
        if (p.hasMinute) mi = p.minute;
        if (p.hasSecond) s = p.second;
        marker = p.marker;
    }
    std::tm tm{};
    if (!scandmy(store, d.c_str(), mo.c_str(), y.c_str(), &tm, 1) ||
        !scanhms(store, h.c_str(), mi.c_str(), s.c_str(), &tm, 0))
        return 0;
    // A "p" in AP or in the stamp's marker moves the hour to the afternoon: 2 becomes 14. Hours
    // from 12 on are left alone, so 12 PM stays 12 and an hour already given as 14 is not moved
    // twice.
    if ((HasP(ap.view()) || HasP(marker)) && tm.tm_hour < 12) tm.tm_hour += 12;
    return FinishBuilt(store, output, fmt.c_str(), &tm);
}

VEXIL_DATA_HANDLER(IsDateTag) {
    ClearOutput(output);
    Attr date;
    if (!date.Read(text, store, "DATE", "")) return 0;
    // A missing date is error 710, whereas a date that is present but invalid is an ordinary
    // "false".
    if (date.empty()) return Fail(store, 710);
    return SetOutput(store, output, IsDate(store, date.c_str()) ? "true" : "false");
}

VEXIL_DATA_HANDLER(IsTimeTag) {
    ClearOutput(output);
    Attr time;
    if (!time.Read(text, store, "TIME", "")) return 0;
    int h, m, s;
    // ReadTriple must come first, because h, m and s have no values unless it succeeds. 23:59:59
    // is valid and 24:00:00 is not; malformed or empty text gives "false" and no error.
    bool valid = ReadTriple(time.c_str(), ':', 2, &h, &m, &s) && h >= 0 && h <= 23 && m >= 0 && m <= 59 &&
                 s >= 0 && s <= 59;
    return SetOutput(store, output, valid ? "true" : "false");
}

VEXIL_DATA_HANDLER(IsLeapTag) {
    ClearOutput(output);
    Attr date;
    if (!date.Read(text, store, "DATE", "1/1/1970")) return 0;
    int month, day, year;
    bool leap = false;
    if (ReadTriple(date.c_str(), '/', 4, &month, &day, &year)) {
        // A year below 100 counts from 1900, so 96 reads as 1996.
        if (year < 100) year += 1900;
        leap = year % 4 == 0;
    }
    return SetOutput(store, output, leap ? "true" : "false");
}

// Produces no output of its own: it sets six variables describing DATE, or removes them when CLEAR
// is true, in which case DATE is not scanned.
VEXIL_DATA_HANDLER(DtStructTag) {
    ClearOutput(output);
    Attr date, clear;
    if (!date.Read(text, store, "DATE", "1/1/1970") || !clear.Read(text, store, "CLEAR", "false")) return 0;
    static const char* const kNames[] = {"i_dt_isdst", "i_dt_mday", "i_dt_mon",
                                         "i_dt_year",  "i_dt_wday", "i_dt_yday"};
    if (IsTrue(clear.c_str())) {
        for (const char* name : kNames) block_delete(store, name);
        return 1;
    }
    std::tm tm{};
    if (!LocalDate(store, date.c_str(), &tm)) return 0;
    // The order must match kNames, since the loop pairs them by index. Month, year and day of year
    // are shifted from the tm counting to the usual one: 1 March 2024 gives month 3, year 2024,
    // weekday 5 and day 61. An unknown daylight-saving state (negative) is stored as 0.
    const int values[] = {tm.tm_isdst > 0 ? 1 : 0, tm.tm_mday, tm.tm_mon + 1,
                          tm.tm_year + 1900,       tm.tm_wday, tm.tm_yday + 1};
    for (int i = 0; i < 6; ++i)
        if (!block_revise(store, kNames[i], std::to_string(values[i]).c_str())) return Fail(store, 110);
    return 1;
}

// TYPE selects one number to compute from DATE; DAY matters only for weekdaysinyear. An unknown
// TYPE is error 740.
VEXIL_DATA_HANDLER(DateExtTag) {
    ClearOutput(output);
    Attr type, day, date;
    if (!type.Read(text, store, "TYPE", "dayofyear") || !day.Read(text, store, "DAY", "sunday") ||
        !date.Read(text, store, "DATE", "01/01/1970"))
        return 0;
    std::tm tm{};
    if (!LocalDate(store, date.c_str(), &tm)) return 0;
    const int year = tm.tm_year + 1900;
    const bool leap = year % 4 == 0;
    std::string_view kind = type.view();
    long result;
    if (ascii::equalsNoCase(kind, "week")) {
        // Counts completed runs of seven days from 1 January, not calendar weeks: 6 January gives
        // 0 and 7 January gives 1.
        result = (tm.tm_yday + 1) / 7;
    } else if (ascii::equalsNoCase(kind, "dayofweek")) {
        result = tm.tm_wday;
    } else if (ascii::equalsNoCase(kind, "dayofyear")) {
        result = tm.tm_yday + 1;
    } else if (ascii::equalsNoCase(kind, "daysinmonth")) {
        static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        result = tm.tm_mon == 1 && leap ? 29 : kDays[tm.tm_mon];
    } else if (ascii::equalsNoCase(kind, "daysinyear")) {
        result = leap ? 366 : 365;
    } else if (ascii::equalsNoCase(kind, "firstdaymonth") || ascii::equalsNoCase(kind, "firstdayyear")) {
        int weekday = 0;
        if (!WeekdayOf(store, tm, ascii::equalsNoCase(kind, "firstdayyear"), &weekday)) return 0;
        result = weekday;
    } else if (ascii::equalsNoCase(kind, "weekdaysinyear")) {
        int e = 0;
        if (!WeekdayOf(store, tm, true, &e)) return 0;
        int n = tm.tm_yday + 1, c = tm.tm_wday, f = WeekdayNamed(day.c_str());
        // How often weekday f occurs from 1 January to the date, both included. n - 1 + e - c is
        // seven times the Sunday-based weeks between the two; one is added if f still lies ahead
        // on 1 January and one removed if the date's week has not reached it. For 10 January 1970,
        // a Saturday, n=10, e=4, c=6: Thursday gives (7 + 7) / 7 = 2, Sunday 7 / 7 = 1.
        result = (n - 1 + e - c + (e <= f ? 7 : 0) - (c < f ? 7 : 0)) / 7;
    } else if (ascii::equalsNoCase(kind, "quarter")) {
        result = tm.tm_mon / 4 + 1;
    } else {
        return Fail(store, 740);
    }
    return SetOutput(store, output, std::to_string(result));
}

VEXIL_DATA_HANDLER(TimeDiffTag) {
    ClearOutput(output);
    Attr result, first, second;
    if (!result.Read(text, store, "RESULT", "s") || !first.Read(text, store, "TIME1", "") ||
        !second.Read(text, store, "TIME2", ""))
        return 0;
    std::tm a{}, b{};
    if (!scantime(store, first.c_str(), &a, 1) || !scantime(store, second.c_str(), &b, 1)) return 0;
    long long ta, tb;
    if (!ToTimeValue(&a, &ta) || !ToTimeValue(&b, &tb)) return Fail(store, 580);
    // TIME2 minus TIME1, so the result is negative when TIME1 is the later one.
    long long d = tb - ta;
    // Only the first letter of RESULT counts, in either case. Anything but h or m, an empty value
    // included, means seconds.
    char unit = ascii::lower(result.c_str()[0]);
    // Division drops the remainder toward zero: 10:00:00 to 11:30:00 is 5400 seconds, which gives
    // 1 for h and 90 for m.
    long long out = unit == 'h' ? d / 3600 : unit == 'm' ? d / 60 : d;
    return SetOutput(store, output, std::to_string(out));
}

VEXIL_DATA_HANDLER(DateDiffTag) {
    ClearOutput(output);
    Attr result, first, second;
    if (!result.Read(text, store, "RESULT", "d") || !first.Read(text, store, "DATE1", "") ||
        !second.Read(text, store, "DATE2", ""))
        return 0;
    std::tm a{}, b{};
    if (!scandate(store, first.c_str(), &a, 1) || !scandate(store, second.c_str(), &b, 1)) return 0;
    long long ta, tb;
    if (!ToTimeValue(&a, &ta) || !ToTimeValue(&b, &tb)) return Fail(store, 580);
    long long d = tb - ta;
    char unit = ascii::lower(result.c_str()[0]);
    // Months are blocks of 30 days and years are 365.25 days (31557600 seconds), not calendar
    // units. A span of 45 days gives 1 for m and 6 for w; 1461 days give exactly 4 for y. Any
    // other letter means days.
    long long out = unit == 'm'   ? d / 86400 / 30
                    : unit == 'w' ? d / 86400 / 7
                    : unit == 'y' ? d / 31557600
                                  : d / 86400;
    return SetOutput(store, output, std::to_string(out));
}

VEXIL_DATA_HANDLER(DtDiffTag) {
    ClearOutput(output);
    return 1;
}

}  // namespace vexil::data
