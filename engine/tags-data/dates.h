// Date and time services of the date tags and the banner tags: scanners that
// turn page texts into a broken-down time, the date checker, the conversions
// between broken-down times and time values, and C-locale formatting.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "engine/core/vexil.h"

namespace vexil {

// Each scanner checks its text before it touches the record: on failure the
// record stays as it was and error 580 is set. With `reset` the record first
// becomes 1 January 1970 00:00:00, daylight-saving time unknown.
int scandate(Block* store, const char* text, std::tm* tm, int reset);
int scantime(Block* store, const char* text, std::tm* tm, int reset);
int scandmy(Block* store, const char* day, const char* month, const char* year, std::tm* tm, int reset);
int scanhms(Block* store, const char* hour, const char* minute, const char* second, std::tm* tm, int reset);
int scanodbc(Block* store, const char* text, std::tm* tm, int reset);
int scanodbcstamp(Block* store, const char* text, std::tm* tm, int reset);

// 1 when the text is a valid date (month/day/year, "Mon day year" or
// "day Mon year"), else 0; sets no error.
int IsDate(Block* store, const char* text);

char* CurrentDateText(char* buffer, std::size_t size);
char* CurrentTimeText(char* buffer, std::size_t size);
// The time of day as a fraction of a day, six decimals; the buffer holds at
// least 16 bytes.
char* CurrentDayFraction(char* buffer);

namespace data {

// Time values are 64-bit here, but only 0 to 2^31-1 can be converted.
constexpr long long kLastTimeValue = 2147483647LL;

// Local broken-down time to a time value (normalising the record); false
// outside the representable range.
bool ToTimeValue(std::tm* tm, long long* value);
bool ToLocal(long long value, std::tm* tm);
bool ToGreenwich(long long value, std::tm* tm);
// strftime in the C locale, never cut; empty with `tooLarge` set when the
// text would not fit the request's memory.
std::string FormatTime(const char* format, const std::tm& tm, bool* tooLarge = nullptr);

}  // namespace data
}  // namespace vexil
