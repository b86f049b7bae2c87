// Small routines shared by the whole server: URL normalising and escaping,
// HTTP and log dates, Base64, wildcards, path and list helpers, ASCII case
// rules. Most work in place on the caller's buffers and allocate nothing.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/text/ascii.h"

struct TCB;

// 100-ns units since 1 January 1601 UTC (the TCB's time fields use it).
using FileTime = uint64_t;

// Broken-down time in the shape of the Windows system time record.
struct SystemTime {
    uint16_t year;
    uint16_t month;        // 1..12
    uint16_t day_of_week;  // 0 = Sunday
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
};

extern const char* const kDayNames[7];     // "Sun".."Sat"
extern const char* const kMonthNames[12];  // "Jan".."Dec"

// File-time helpers.
FileTime file_time_now();
FileTime file_time_from_unix(time_t t);
time_t unix_from_file_time(FileTime ft);
FileTime file_time_from_system_time(const SystemTime& st);  // fields taken as UTC
SystemTime system_time_from_file_time(FileTime ft);

// Exported to extension modules.
extern "C" {
int normalize_url(char* text);
void escape_url(char* text, TCB* tcb);
void unescape_url(char* text);
void plus_to_space(char* text);
void space_to_plus(char* text);
int later_than(const char* date1, const char* date2);
char* http_timestr(time_t t, char* out);
char* http_nt_timestr(const SystemTime* st, char* out);
}

// Dates. parse_date_text gives 1 and the UTC file time when the text reads
// as an HTTP date, else 0 (out untouched).
int parse_date_text(const char* text, FileTime* out);
int month_number(const char* name);
char* log_time_common(char* out);   // at least 32 bytes
char* log_time_windows(char* out);  // at least 64 bytes

// Wildcards: 0 match, 1 no match here, -1 the text ran out.
int wildcard_match(const char* text, const char* pattern, int fold_case);
int has_wildcards(const char* text);

// Paths, words and URLs.
void replace_prefix(int n, char* text, const char* replacement);
void path_prefix(const char* path, int n, char* out);
int count_slashes(const char* text);
void ensure_trailing_slash(char* out, const char* path);
void backslash_to_slash(char* text);
void strip_trailing_slash(char* text);
void join_path(const char* folder, const char* name, char* out);
int is_directory(const char* path);
int is_absolute_url(const char* text);
// 1 when path (normalised) lies inside folder or is the folder itself.
int path_within(const char* path, const char* folder);
// Opens a regular file as a stream for reading, never waiting on a FIFO or a
// device; null with errno set otherwise (EINVAL for what is not a regular file).
FILE* open_regular_file(const char* path);

// Copies at most size - 1 characters of text and terminates.
void copy_text(char* out, size_t size, const char* text);

// Character search: index or -1; terminator address; lower-casing in place.
int char_index(const char* text, char c);
int char_rindex(const char* text, char c);
char* text_end(char* text);
void lower_case(char* text);

// Base64.
int base64_decode(const char* text, unsigned char* out, int size);
void base64_encode(const unsigned char* data, int length, char* out);

// Texts built in the TCB's work buffer from character 1,032 on.
const char* header_variable_name(const char* name, int force_prefix, TCB* tcb);
const char* format_elapsed(uint64_t duration, TCB* tcb);
// 100-ns units as "days hh:mm:ss.mmm", days within a year.
std::string elapsed_text(uint64_t duration);
const char* format_byte_count(uint64_t count, TCB* tcb);

// Name/value pairs, newest first.
struct pair_node {
    pair_node* next;
    char* name;
    char* value;
};
using pair_list = pair_node*;
void pair_list_add(const char* name, const char* value, pair_list* list, TCB* tcb);
const char* pair_list_find_by_value(const char* value, pair_list list);
const char* pair_list_find_by_name(const char* name, pair_list list);
void pair_list_free(pair_list* list);

// CR, LF and TAB as %0d, %0a and %09, so decoded input never splits a log
// line or field.
std::string escape_controls(const char* text);

// Joins pieces into a buffer as snprintf would: what does not fit is cut,
// the text always ends with a NUL, and length() counts every piece given.
// Reply heads and log lines are built with it, once per request.
class LineBuilder {
public:
    LineBuilder(char* out, size_t size) : out_(out), size_(size) {
        if (size_) out_[0] = '\0';
    }
    LineBuilder& add(const char* text) { return add(text, std::strlen(text)); }
    LineBuilder& add(const char* text, size_t n) {
        if (len_ + 1 < size_) {
            const size_t fits = std::min(n, size_ - 1 - len_);
            std::memcpy(out_ + len_, text, fits);
            out_[len_ + fits] = '\0';
        }
        len_ += n;
        return *this;
    }
    LineBuilder& add(long value) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        return add(digits, static_cast<size_t>(end - digits));
    }
    size_t length() const { return len_; }
    // What is in the buffer.
    size_t written() const { return size_ ? std::min(len_, size_ - 1) : 0; }

private:
    char* out_;
    size_t size_;
    size_t len_ = 0;
};
