/*
 * Helpers for times, URLs, paths, base64, header names, name/value lists and log text. The UTC
 * date functions rest on one pair of day-count conversions, with split_days between them and the
 * callers. Many functions edit in place or write to a buffer without being told its size, so the
 * caller must leave room for the longest result. header_variable_name, format_elapsed and
 * format_byte_count share one area of the control block's work buffer: each call overwrites the
 * text the one before returned.
 */
#include "server/core/text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <langinfo.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/text/ascii.h"
#include "platform/urlmap/site_files.h"
#include "platform/urlmap/url_mapping.h"
#include "server/core/config.h"
#include "server/core/errors.h"
#include "server/core/trace.h"
#include "server/include/tcb.h"

// Sunday is 0, as in tm_wday and SystemTime's day_of_week.
const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

// A file time counts ticks of 100 nanoseconds from 1 January 1601.
constexpr uint64_t kTicksPerSecond = 10000000ull;
constexpr int64_t kEpochDelta = 11644473600ll;  // seconds from 1601 to 1970

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years run from March here, so that a leap day comes last: January and February belong to the
    // year before. 1 January 1970 becomes year 1969, era 4, yoe 369, doy 306 and doe 135080, and 4
    // * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    // The inverse of days_from_civil: shifts the count to start at 1 March of year 0, then splits
    // it into eras of 400 years, 146097 days each.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out of the day count first, so that dividing by 365 gives the year
    // within the era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March as 0, so 10 and 11 are January and February, which the next line
    // moves into the following calendar year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char* work_text(TCB* tcb) { return tcb->work_buffer + 1032; }
// The texts start 1032 bytes into the work buffer and leave what lies before them alone.
constexpr size_t kWorkTextSize = sizeof(TCB::work_buffer) - 1032;

}  // namespace

// ---------------------------------------------------------------------------
// File times.

FileTime file_time_now() { return tcb_file_time_now(); }

FileTime file_time_from_unix(time_t t) {
    // Unix time 0 gives 116444736000000000. A time before 1601 has no file time: the negative sum
    // would wrap in the unsigned type.
    return static_cast<FileTime>(static_cast<int64_t>(t) + kEpochDelta) * kTicksPerSecond;
}

// Seconds since 1970 as a day count, the seconds into that day and its date.
void split_days(int64_t secs, int64_t& days, int64_t& rem, int64_t& y, unsigned& m, unsigned& d) {
    days = secs / 86400;
    rem = secs % 86400;
    // Division rounds toward zero, so a time before 1970 leaves a negative remainder. Second -1
    // becomes day -1 and second 86399, which is 23:59:59 on 31 December 1969.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    civil_from_days(days, y, m, d);
}

time_t unix_from_file_time(FileTime ft) {
    // The fraction of a second is dropped. The subtraction is signed, so file times before 1970
    // give negative results.
    return static_cast<time_t>(static_cast<int64_t>(ft / kTicksPerSecond) - kEpochDelta);
}

FileTime file_time_from_system_time(const SystemTime& st) {
    // The fields are taken as they are, without a range check, and day_of_week is not read;
    // parse_date_text checks its values before it calls this.
    const int64_t days = days_from_civil(st.year, st.month, st.day);
    const int64_t secs = days * 86400 + st.hour * 3600 + st.minute * 60 + st.second + kEpochDelta;
    return static_cast<FileTime>(secs) * kTicksPerSecond + st.milliseconds * 10000ull;
}

SystemTime system_time_from_file_time(FileTime ft) {
    const int64_t secs = static_cast<int64_t>(ft / kTicksPerSecond) - kEpochDelta;
    int64_t days, rem, y;
    unsigned m, d;
    split_days(secs, days, rem, y, m, d);
    SystemTime st{};
    st.year = static_cast<uint16_t>(y);
    st.month = static_cast<uint16_t>(m);
    st.day = static_cast<uint16_t>(d);
    // days % 7 can be as low as -6, and adding 11 keeps the sum positive: day 0 gives 4
    // (Thursday), day -1 gives 3 (Wednesday).
    st.day_of_week = static_cast<uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    st.hour = static_cast<uint16_t>(rem / 3600);
    st.minute = static_cast<uint16_t>(rem / 60 % 60);
    st.second = static_cast<uint16_t>(rem % 60);
    st.milliseconds = static_cast<uint16_t>(ft % kTicksPerSecond / 10000);
    return st;
}

// ---------------------------------------------------------------------------
// URLs.

int normalize_url(char* text) { return urlmap::normalize(text); }

void escape_url(char* text, TCB* tcb) {
    (void)tcb;
    const size_t len = strlen(text);
    // The size of out rests on this limit: 1023 characters at three bytes each take 3069 of its
    // 3073 bytes.
    if (len > 1023) {
        trace("URL too long in escape_url()\n");
        end_transaction();
    }
    char out[3 * 1024 + 1];
    char* o = out;
    for (const char* s = text; *s; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        // The percent sign is escaped as well, so text that is already escaped gets escaped again:
        // %20 becomes %2520. These characters are all 0x20 or above and give two hex digits
        // without zero padding.
        if (c == ' ' || c == '"' || c == '#' || c == '%' || c == '<' || c == '>') {
            o += sprintf(o, "%%%2x", c);
        } else if (c < 0x20 || c == 0x7f) {
            // Control bytes (a decoded CR or LF) must never reach a header line.
            o += sprintf(o, "%%%02x", c);
        } else {
            *o++ = static_cast<char>(c);
        }
    }
    *o = '\0';
    // The result goes back over the input, so the caller's buffer needs room for up to three times
    // the text plus the terminator.
    memcpy(text, out, static_cast<size_t>(o - out) + 1);
}

void unescape_url(char* text) { urlmap::unescape(text); }

void plus_to_space(char* text) {
    for (; *text; ++text)
        if (*text == '+') *text = ' ';
}

void space_to_plus(char* text) {
    for (; *text; ++text)
        if (*text == ' ') *text = '+';
}

int is_absolute_url(const char* text) {
    // These two schemes are followed by no slashes, so the test below would miss them.
    if (ascii::compareNoCaseN(text, "mailto:", 7) == 0 || ascii::compareNoCaseN(text, "news:", 5) == 0)
        return 1;
    const char* colon = strchr(text, ':');
    if (!colon) return 0;
    for (const char* s = text; s < colon; ++s)
        if (!ascii::isAlpha(*s)) return 0;
    return colon[1] == '/' && colon[2] == '/';
}

// ---------------------------------------------------------------------------
// Dates.

int month_number(const char* name) {
    // The comparison is exact: "Jan" gives 1, "jan" gives -1.
    for (int i = 0; i < 12; ++i)
        if (strcmp(name, kMonthNames[i]) == 0) return i + 1;
    return -1;
}

int parse_date_text(const char* text, FileTime* out) {
    char buf[256];
    // Works on a copy, since the dashes are replaced; text beyond 255 characters is cut off.
    snprintf(buf, sizeof buf, "%s", text);
    for (char* s = buf; *s; ++s)
        if (*s == '-') *s = ' ';
    int day, year, hour, minute, second;
    char month[16];
    // With the dashes gone, "Sunday, 06-Nov-94 08:49:37 GMT" reads like the form with spaces. The
    // weekday is skipped unchecked, and whatever follows the seconds is ignored, so the time is
    // taken as UTC.
    if (sscanf(buf, "%*s %d %15s %d %d:%d:%d", &day, month, &year, &hour, &minute, &second) != 6) return 0;
    // Two-digit years split at 50: 50 becomes 2050, 51 becomes 1951, 94 becomes 1994.
    if (year < 100) year += year <= 50 ? 2000 : 1900;
    const int m = month_number(month);
    // From 1601 on the file time is not negative, and up to 30827 it stays below 2 to the power
    // 63. These checks also keep the casts to 16 bits below from losing digits.
    if (m < 0 || day < 1 || day > 31 || year < 1601 || year > 30827 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        return 0;
    SystemTime st{};
    st.year = static_cast<uint16_t>(year);
    st.month = static_cast<uint16_t>(m);
    st.day = static_cast<uint16_t>(day);
    st.hour = static_cast<uint16_t>(hour);
    st.minute = static_cast<uint16_t>(minute);
    st.second = static_cast<uint16_t>(second);
    *out = file_time_from_system_time(st);
    return 1;
}

int later_than(const char* date1, const char* date2) {
    // Returns 1 when date1 is no later than date2, equal times included, and date2 does not lie in
    // the future. With date1 at 10:00 and date2 at 10:05, it is 1 from 10:05 on.
    FileTime t1, t2;
    // A date that cannot be read never lets a reply claim "not modified".
    if (!parse_date_text(date1, &t1) || !parse_date_text(date2, &t2)) return 0;
    // In exact mode only equality counts, and the test against the current time is left out.
    if (g_config.exact_if_mod_since) return t1 == t2 ? 1 : 0;
    if (t2 > file_time_now()) return 0;
    if (t1 > t2) return 0;
    return 1;
}

// UTC broken-down time without the C library's time-zone lock, which every
// gmtime_r call takes and which the request path would otherwise contend on.
void utc_fields(time_t t, struct tm* tm) {
    const int64_t secs = static_cast<int64_t>(t);
    int64_t days, rem, y;
    unsigned m, d;
    split_days(secs, days, rem, y, m, d);
    // Also leaves tm_isdst at 0, which is right for UTC.
    memset(tm, 0, sizeof *tm);
    tm->tm_year = static_cast<int>(y - 1900);
    tm->tm_mon = static_cast<int>(m - 1);
    tm->tm_mday = static_cast<int>(d);
    tm->tm_hour = static_cast<int>(rem / 3600);
    tm->tm_min = static_cast<int>(rem / 60 % 60);
    tm->tm_sec = static_cast<int>(rem % 60);
    tm->tm_wday = static_cast<int>(((days % 7) + 11) % 7);
    // Counts from 0, so 1 January is day 0 of the year.
    tm->tm_yday = static_cast<int>(days - days_from_civil(y, 1, 1));
}

char* http_timestr(time_t t, char* out) {
    // Replies ask for the same two times over and over: the date of the
    // moment and the file's.
    struct Cached {
        time_t t = -1;
        char text[40];
    };
    thread_local Cached cache[2];
    // Index of the slot to replace next. It flips between 0 and 1 at each miss and a hit leaves it
    // alone, so two alternating times both stay cached. Being per thread, the cache needs no lock.
    thread_local unsigned older = 0;
    Cached* c = cache[0].t == t ? &cache[0] : cache[1].t == t ? &cache[1] : nullptr;
    if (!c) {
        c = &cache[older];
        older ^= 1;
        struct tm tm;
        utc_fields(t, &tm);
        sprintf(c->text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDayNames[tm.tm_wday], tm.tm_mday,
                kMonthNames[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
        c->t = t;
    }
    // The text is 29 characters for a four-digit year, so out needs 30 bytes.
    memcpy(out, c->text, strlen(c->text) + 1);
    return out;
}

char* http_nt_timestr(const SystemTime* st, char* out) {
    // The remainders keep both indexes inside the name tables whatever the fields hold: month 1
    // gives index 0, month 12 gives 11, and a month of 0 also gives 11.
    sprintf(out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDayNames[st->day_of_week % 7], st->day,
            kMonthNames[(st->month + 11) % 12], st->year, st->hour, st->minute, st->second);
    return out;
}

namespace {

// tzset() reads the zone file again at each call while TZ is unset, under
// the lock every local-time conversion takes: the zone is set up again when
// TZ changes, and once a minute for a changed system zone.
void keep_zone_current(const char* zone, time_t now) {
    static std::mutex lock;
    // Differs from the mark for an unset TZ below, so the first call sets the zone up. That mark
    // in turn keeps an unset TZ apart from an empty one.
    static std::string set_for = "\x02";
    static time_t set_at = 0;
    const std::string wanted = zone ? zone : "\x01";
    std::lock_guard<std::mutex> hold(lock);
    // A clock set back makes now smaller than set_at; without the last test the old zone would
    // stay until the clock had caught up.
    if (wanted == set_for && now - set_at < 60 && now >= set_at) return;
    tzset();
    set_for = wanted;
    set_at = now;
}

}  // namespace

char* log_time_common(char* out) {
    // One conversion per second and thread: the C library serialises every
    // local-time conversion on one lock. TZ is looked up once a second, not
    // per line (the look-up scans the whole environment); a zone set up
    // again by tzset is seen at once, by the names and offset it sets.
    thread_local time_t cached_second = -1;
    thread_local const char* cached_name = nullptr;
    thread_local long cached_bias = 0;
    thread_local char cached[40];
    const time_t now = time(nullptr);
    // tzname[0] is compared as a pointer, not as text. If the second, the pointer or the offset
    // differs, the line is built again.
    if (now == cached_second && tzname[0] == cached_name && timezone == cached_bias) {
        strcpy(out, cached);
        return out;
    }
    // Must come before the conversion: localtime_r need not set tzname and timezone, which the
    // offset below and the cache test read.
    keep_zone_current(getenv("TZ"), now);
    struct tm tm;
    localtime_r(&now, &tm);
    // The zone part is the standard-time offset, also while daylight saving
    // time is in force; `timezone` is seconds west of UTC.
    const long bias = timezone;
    // The sign is the reverse of `timezone`: 18000 gives -0500, -19800 gives +0530, and 0 gives
    // +0000.
    const char sign = bias <= 0 ? '+' : '-';
    const long a = bias < 0 ? -bias : bias;
    sprintf(out, "%02d/%s/%04d:%02d:%02d:%02d %c%02ld%02ld", tm.tm_mday, kMonthNames[tm.tm_mon],
            tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, a / 3600, a / 60 % 60);
    cached_second = now;
    cached_name = tzname[0];
    cached_bias = bias;
    strcpy(cached, out);
    return out;
}

char* log_time_windows(char* out) {
    const time_t now = time(nullptr);
    struct tm tm;
    // Both forms below show UTC, unlike log_time_common, which writes local time.
    utc_fields(now, &tm);
    if (g_config.win_log_system_date) {
        sprintf(out, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
    } else {
        // The locale's own short date and time.
        char date[32], clock[32];
        strftime(date, sizeof date, nl_langinfo(D_FMT), &tm);
        strftime(clock, sizeof clock, nl_langinfo(T_FMT), &tm);
        sprintf(out, "%s %s", date, clock);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Wildcards.

int wildcard_match(const char* text, const char* pattern, int fold_case) {
    return urlmap::wildcardMatch(text, pattern, fold_case != 0);
}

int has_wildcards(const char* text) { return urlmap::hasWildcards(text) ? 1 : 0; }

// ---------------------------------------------------------------------------
// Paths and words.

void replace_prefix(int n, char* text, const char* replacement) {
    const size_t rlen = strlen(replacement);
    const size_t tail = strlen(text + n);
    // The tail moves first, since copying the replacement could overwrite it, and by memmove,
    // since the ranges may overlap. With n 4, "/old/a.html" and "/new1" give "/new1/a.html". The
    // text must have at least n characters and its buffer room for any growth.
    memmove(text + rlen, text + n, tail + 1);
    memcpy(text, replacement, rlen);
}

void path_prefix(const char* path, int n, char* out) {
    int seen = 0;
    size_t i = 0;
    for (; path[i]; ++i) {
        // Stops before the n-th slash, which is not copied: "/a/b/c" with n 3 gives "/a/b". With
        // fewer slashes the whole path is copied.
        if (path[i] == '/' && ++seen == n) break;
        out[i] = path[i];
    }
    out[i] = '\0';
    // With n 1 a path that starts with a slash leaves nothing, which becomes "/"; "a/b" becomes
    // "a/".
    if (!strchr(out, '/')) strcat(out, "/");
}

int count_slashes(const char* text) { return urlmap::countSlashes(text); }

void ensure_trailing_slash(char* out, const char* path) {
    // out may be path itself, as strcpy must not be given overlapping texts. An empty path becomes
    // "/", and the buffer needs one spare byte for the slash.
    if (out != path) strcpy(out, path);
    const size_t n = strlen(out);
    if (n == 0 || out[n - 1] != '/') strcat(out, "/");
}

void backslash_to_slash(char* text) {
    for (; *text; ++text)
        if (*text == '\\') *text = '/';
}

void strip_trailing_slash(char* text) {
    const size_t n = strlen(text);
    // A text of one character is left alone, so the root "/" stays. Only one slash is removed.
    if (n >= 2 && text[n - 1] == '/') text[n - 1] = '\0';
}

void join_path(const char* folder, const char* name, char* out) {
    const size_t n = strlen(folder);
    // An empty folder stands for the root, so the result still starts with a slash.
    if (n == 0) {
        sprintf(out, "/%s", name);
    } else if (folder[n - 1] == '/') {
        sprintf(out, "%s%s", folder, name);
    } else {
        sprintf(out, "%s/%s", folder, name);
    }
}

int is_directory(const char* path) {
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts; a failed stat counts as no
    // folder.
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

FILE* open_regular_file(const char* path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. The type is then checked on the open
    // descriptor, so the file checked is the file read.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st;
    // The error reported when the path opens but is no regular file, such as a folder.
    int err = EINVAL;
    if (fstat(fd, &st) != 0) {
        err = errno;
    } else if (S_ISREG(st.st_mode)) {
        // From here the stream owns the descriptor, and fclose closes both.
        if (FILE* f = fdopen(fd, "r")) return f;
        err = errno;
    }
    close(fd);
    // close may change errno, so the reason is put back after it.
    errno = err;
    return nullptr;
}

int path_within(const char* path, const char* folder) { return urlmap::pathWithin(path, folder) ? 1 : 0; }

int char_index(const char* text, char c) {
    const char* p = strchr(text, c);
    // strchr finds the terminator when c is zero; testing c turns that into -1.
    return p && c ? static_cast<int>(p - text) : -1;
}

int char_rindex(const char* text, char c) {
    const char* p = strrchr(text, c);
    return p && c ? static_cast<int>(p - text) : -1;
}

char* text_end(char* text) { return text + strlen(text); }

void lower_case(char* text) {
    for (; *text; ++text) *text = static_cast<char>(ascii::lower(*text));
}

// ---------------------------------------------------------------------------
// Base64.

int base64_decode(const char* text, unsigned char* out, int size) {
    while (*text == ' ' || *text == '\t') ++text;
    // Counts the leading base64 digits. Padding, a line end or any other character ends the value.
    int n = 0;
    while (ascii::base64Value(text[n]) >= 0) ++n;
    int length = (n + 3) / 4 * 3;
    // Takes off the bytes an incomplete last group does not have. "TWE=" has n 3, so 3 - 1 leaves
    // 2 bytes; "TQ==" has n 2, so 3 - 2 leaves 1.
    if (n % 4) length -= (4 * ((n + 3) / 4) - 2 >= n) ? 2 : 1;
    // Callers size the buffer for the longest value they accept; anything
    // longer decodes to nothing rather than past the buffer.
    if (length + 1 > size) {
        if (size > 0) out[0] = '\0';
        return 0;
    }
    auto at = [&](int i) -> unsigned {
        // Positions past the last digit read as zero bits, which fills up an incomplete group.
        return i < n ? static_cast<unsigned>(ascii::base64Value(text[i])) : 0;
    };
    int o = 0;
    for (int i = 0; i < n; i += 4) {
        const unsigned v = at(i) << 18 | at(i + 1) << 12 | at(i + 2) << 6 | at(i + 3);
        const unsigned char bytes[3] = {static_cast<unsigned char>(v >> 16),
                                        static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        for (int b = 0; b < 3 && o < length; ++b) out[o++] = bytes[b];
    }
    // The terminator is not part of the returned length. Decoded data may hold zero bytes itself,
    // so callers should go by the length.
    out[length] = '\0';
    return length;
}

void base64_encode(const unsigned char* data, int length, char* out) {
    int i = 0;
    // Three bytes become four characters, and a rest of one or two bytes also takes four. out
    // therefore needs 4 * ((length + 2) / 3) + 1 bytes, 17 for a length of 10.
    for (; i + 2 < length; i += 3) {
        const unsigned v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
        *out++ = kBase64[v >> 18 & 63];
        *out++ = kBase64[v >> 12 & 63];
        *out++ = kBase64[v >> 6 & 63];
        *out++ = kBase64[v & 63];
    }
    // One byte left gives two characters and two signs of padding ("M" becomes "TQ=="), two bytes
    // give three and one ("Ma" becomes "TWE=").
    if (i < length) {
        const unsigned v = data[i] << 16 | (i + 1 < length ? data[i + 1] << 8 : 0);
        *out++ = kBase64[v >> 18 & 63];
        *out++ = kBase64[v >> 12 & 63];
        *out++ = i + 1 < length ? kBase64[v >> 6 & 63] : '=';
        *out++ = '=';
    }
    *out = '\0';
}

// ---------------------------------------------------------------------------
// Texts in the work buffer.

const char* header_variable_name(const char* name, int force_prefix, TCB* tcb) {
    char* out = work_text(tcb);
    size_t o = 0;
    // A name that starts with SHTTP gets no prefix even when one is forced. Otherwise "user-agent"
    // becomes "HTTP_USER_AGENT".
    if ((force_prefix || g_config.ncsa_extra_headers) && ascii::compareNoCaseN(name, "SHTTP", 5) != 0) {
        strcpy(out, "HTTP_");
        o = 5;
    }
    // Leaves room for the terminator; a name too long for the area is cut off.
    for (; *name && o + 1 < kWorkTextSize; ++name) {
        const char c = *name;
        out[o++] = (c == ' ' || c == '-') ? '_' : static_cast<char>(ascii::upper(c));
    }
    out[o] = '\0';
    return out;
}

std::string elapsed_text(uint64_t duration) {
    // The top bit is set when an end time earlier than its start was subtracted without a sign.
    if (duration >= 0x8000000000000000ull) return "?? BAD VALUE ??";
    // Read as a date counted from 1 January 1601 (a year or more wraps).
    const uint64_t secs = duration / kTicksPerSecond;
    int64_t y;
    unsigned m, d;
    civil_from_days(static_cast<int64_t>(secs / 86400) + days_from_civil(1601, 1, 1), y, m, d);
    if (m < 1 || m > 12) return "?? BAD VALUE ??";
    static const unsigned kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    // Day of the year counted from 0, so a duration below one day shows 0. 90061.5 seconds fall on
    // 2 January 1601 and give "1 01:01:01.500".
    const unsigned days = kDaysBefore[m - 1] + d - 1;
    const unsigned rem = static_cast<unsigned>(secs % 86400);
    char out[64];
    snprintf(out, sizeof out, "%0u %02u:%02u:%02u.%03u", days, rem / 3600, rem / 60 % 60, rem % 60,
             static_cast<unsigned>(duration % kTicksPerSecond / 10000));
    return out;
}

const char* format_elapsed(uint64_t duration, TCB* tcb) {
    char* out = work_text(tcb);
    // The string is a temporary, so its text is copied to the work buffer, where it outlives this
    // call.
    snprintf(out, kWorkTextSize, "%s", elapsed_text(duration).c_str());
    return out;
}

const char* format_byte_count(uint64_t count, TCB* tcb) {
    char* out = work_text(tcb);
    if (count >> 32)
        strcpy(out, ">2GB");
    else
        snprintf(out, kWorkTextSize, "%0lu", static_cast<unsigned long>(count));
    return out;
}

// ---------------------------------------------------------------------------
// Pair lists.

void pair_list_add(const char* name, const char* value, pair_list* list, TCB* tcb) {
    pair_node* node = static_cast<pair_node*>(malloc(sizeof(pair_node)));
    char* n = strdup(name);
    char* v = strdup(value);
    // free accepts null, so one branch handles a failure of any of the three allocations and
    // releases those that succeeded.
    if (!node || !n || !v) {
        free(node);
        free(n);
        free(v);
        trace("Out of heap memory (malloc()).\n");
        // With a control block the failure is reported through die; without one only raise_fatal
        // is left.
        if (tcb) die(6992, "Out of heap memory", tcb);
        raise_fatal();
    }
    node->name = n;
    node->value = v;
    // New pairs go to the front, so a search finds the one added last when a name or value occurs
    // twice. The list owns its copies, and the caller keeps its own texts.
    node->next = *list;
    *list = node;
}

const char* pair_list_find_by_value(const char* value, pair_list list) {
    // Ignores case. The result points into the list and is valid only until pair_list_free.
    for (; list; list = list->next)
        if (ascii::compareNoCase(list->value, value) == 0) return list->name;
    return nullptr;
}

const char* pair_list_find_by_name(const char* name, pair_list list) {
    for (; list; list = list->next)
        if (ascii::compareNoCase(list->name, name) == 0) return list->value;
    return nullptr;
}

void pair_list_free(pair_list* list) {
    while (*list) {
        // Read before the node is freed. The head moves on with each step and ends up null, so the
        // list can be filled or freed again.
        pair_node* next = (*list)->next;
        free((*list)->name);
        free((*list)->value);
        free(*list);
        *list = next;
    }
}

// ---------------------------------------------------------------------------
// Log-field escaping.

std::string escape_controls(const char* text) {
    std::string s;
    // A null text gives an empty string. The percent sign itself is not escaped, so a "%0a" in the
    // result may also have stood in the input.
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '\r')
            s += "%0d";
        else if (*p == '\n')
            s += "%0a";
        else if (*p == '\t')
            s += "%09";
        else
            s += *p;
    }
    return s;
}

void copy_text(char* out, size_t size, const char* text) {
    // size must be at least 1, or size - 1 would wrap. No more than size - 1 bytes are looked at,
    // so a longer text is cut: size 4 and "abcdef" give "abc".
    const size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = '\0';
}
