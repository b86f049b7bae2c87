/*
 * Exercises the date and time scanners and the page tags built on them, mostly twice: once under
 * UTC and once under Europe/Berlin. The fixture holds a Zone, so TZ is switched before a test body
 * starts and put back when the fixture goes. The scanners fill a std::tm, ToTimeValue turns it
 * into a time value or refuses it, and the tag tests check the same rules from outside through Out
 * for text and Err for codes. Many expectations depend on the zone because midnight of 1 January
 * 1970 in Berlin lies one hour before the epoch, and moments before the epoch are refused.
 */
#include <stdlib.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "engine/tags-data/dates.h"
#include "engine/tags-data/handlers.h"
#include "engine/tags-data/tests/tag_support.h"

namespace vexil::data::test {
namespace {

// Runs a test body under one time zone and restores the one before.
class Zone {
public:
    // The old value is copied before setenv, which may invalidate the pointer getenv returned. TZ
    // belongs to the whole process, so two Zones must nest and never overlap across threads.
    explicit Zone(const char* name) {
        const char* old = getenv("TZ");
        hadOld_ = old != nullptr;
        if (old) old_ = old;
        setenv("TZ", name, 1);
        tzset();
    }
    ~Zone() {
        // An unset TZ must be unset again; restoring it as an empty string would select a zone of
        // its own instead of the system default.
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        // Without a second tzset the C library could go on using the zone of the finished test.
        tzset();
    }

private:
    bool hadOld_ = false;
    std::string old_;
};

// The zone member is built after the TagTest base and destroyed before it, so it covers the whole
// test body and SetUp.
class DateTags : public TagTest, public ::testing::WithParamInterface<const char*> {
protected:
    Zone zone{GetParam()};
    bool Berlin() const { return std::string(GetParam()) == "Europe/Berlin"; }
};

// GoogleTest allows only letters, digits and underscores in a parameter name, so the slash of
// Europe/Berlin cannot be passed through.
INSTANTIATE_TEST_SUITE_P(Zones, DateTags, ::testing::Values("UTC", "Europe/Berlin"), [](const auto& info) {
    return std::string(info.param) == "UTC" ? "UTC" : "Berlin";
});

// Leaves out tm_isdst, so a test that cares about daylight saving must check that field itself.
std::string Fields(const std::tm& tm) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

TEST_P(DateTags, Scanners) {
    std::tm tm{};
    ASSERT_EQ(scandate(store, "12/25/98", &tm, 1), 1);
    EXPECT_EQ(Fields(tm), "1998-12-25 00:00:00");
    // -1 leaves it to the later conversion to work out daylight saving for that date.
    EXPECT_EQ(tm.tm_isdst, -1);

    // A refused scan must leave the caller's tm as it was, which is why a copy is compared after
    // the failure.
    std::tm before = tm;
    EXPECT_EQ(scandate(store, "12/25/2035", &tm, 1), 0);
    EXPECT_STREQ(block_find(store, "i_error"), "580");
    EXPECT_EQ(Fields(tm), Fields(before));
    EXPECT_EQ(scandate(store, "1998-12-25", &tm, 1), 0);
    EXPECT_EQ(scandate(store, "1/1/1969", &tm, 1), 0);
    // The last argument says whether a value is required: empty text passes with 0 and fails with
    // 1.
    EXPECT_EQ(scandate(store, "", &tm, 0), 1);
    EXPECT_EQ(scandate(store, "", &tm, 1), 0);
    EXPECT_EQ(scandate(store, " 1/ 2/ 70", &tm, 1), 1);
    EXPECT_EQ(Fields(tm), "1970-01-02 00:00:00");

    // The scanner accepts day 30 for February, and ToTimeValue writes the normalised date back
    // into tm: February 1998 has 28 days, so day 30 becomes 2 March.
    ASSERT_EQ(scandate(store, "2/30/1998", &tm, 1), 1);
    long long value;
    ASSERT_TRUE(ToTimeValue(&tm, &value));
    EXPECT_EQ(Fields(tm), "1998-03-02 00:00:00");

    EXPECT_EQ(scanodbc(store, "1998-12-25", &tm, 1), 1);
    EXPECT_EQ(Fields(tm), "1998-12-25 00:00:00");
    // The upper limit is enforced in two places: scandate refuses 2035 itself, while scanodbc
    // accepts 2040 and leaves the refusal to ToTimeValue.
    ASSERT_EQ(scanodbc(store, "2040-01-01", &tm, 1), 1);
    EXPECT_FALSE(ToTimeValue(&tm, &value));

    EXPECT_EQ(scantime(store, "24:00:00", &tm, 1), 0);
    // Hour 24 is refused in a whole time text but accepted as a separate part, where the
    // conversion carries it to midnight of the next day.
    ASSERT_EQ(scanhms(store, "24", "0", "0", &tm, 1), 1);
    ASSERT_TRUE(ToTimeValue(&tm, &value));
    EXPECT_EQ(Fields(tm), "1970-01-02 00:00:00");

    ASSERT_EQ(scantime(store, "8", &tm, 1), 1);
    EXPECT_EQ(Fields(tm), "1970-01-01 08:00:00");
    ASSERT_EQ(scantime(store, "0:30", &tm, 1), 1);
    // A time without a date falls on 1 January 1970. Half past midnight in Berlin is 23:30 UTC on
    // the day before, 1800 seconds before the epoch, so only UTC can convert it.
    EXPECT_EQ(ToTimeValue(&tm, &value), !Berlin());

    ASSERT_EQ(scanodbcstamp(store, "1998-12-25 14:30:00", &tm, 1), 1);
    // Only the time of the stamp is kept and the date becomes 1 January 1970, yet the next check
    // shows that month 13 still makes the stamp invalid.
    EXPECT_EQ(Fields(tm), "1970-01-01 14:30:00");
    EXPECT_EQ(scanodbcstamp(store, "1998-13-25 14:30:00", &tm, 1), 0);
    EXPECT_EQ(scanodbcstamp(store, "1998-12-25 14:30:60", &tm, 1), 0);

    EXPECT_EQ(scandmy(store, " +5", "12", "1998", &tm, 1), 1);
    EXPECT_EQ(Fields(tm), "1998-12-05 00:00:00");
    EXPECT_EQ(scandmy(store, "x", "12", "1998", &tm, 1), 0);
    EXPECT_EQ(scanhms(store, "25", "0", "0", &tm, 1), 0);
}

// Month names are matched as three letters in any case, and the fragments "eb" and "ug" pass too,
// but a full name does not. Text after a complete date is ignored. 1900 counts as a leap year
// here, so 2/29/1900 is valid while 2/29/1999 is not.
TEST(IsDateTable, Forms) {
    const struct {
        const char* text;
        int valid;
    } cases[] = {
        {"Dec 25 1998", 1},  {"25 dec 1998", 1},
        {"12/25/98", 1},     {"12/25/1998 extra", 1},
        {"eb 25 1998", 1},   {"ug 1 1998", 1},
        {"2/29/1900", 1},    {"2/29/2000", 1},
        {"1/1/150", 1},      {"4/30/1998", 1},
        {"DEC 31 99", 1},    {"December 25 1998", 0},
        {"Dec 25, 1998", 0}, {"25-Dec-1998", 0},
        {"12/25/0", 0},      {"2/29/1999", 0},
        {"4/31/1998", 0},    {"13/1/1998", 0},
        {"0/1/1998", 0},     {"xyz 1 1998", 0},
        {"Dec 32 1998", 0},  {"", 0},
        {"12/25", 0},        {"25 1998", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(IsDate(nullptr, c.text), c.valid) << c.text;
}

TEST(DayFraction, SixDecimals) {
    char buffer[32];
    std::string text = CurrentDayFraction(buffer);
    // Two characters for "0." and six decimals make eight.
    ASSERT_EQ(text.size(), 8u) << text;
    EXPECT_EQ(text.substr(0, 2), "0.");
    char date[16], time[16];
    EXPECT_EQ(std::string(CurrentDateText(date, sizeof date)).size(), 10u);
    EXPECT_EQ(std::string(CurrentTimeText(time, sizeof time)).size(), 8u);
    // Ten characters and a terminator do not fit in five bytes, and the result is then empty
    // rather than cut short.
    EXPECT_STREQ(CurrentDateText(date, 5), "");
}

TEST_P(DateTags, CurrentMomentFormatted) {
    char expected[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(expected, sizeof expected, "%m/%d/%y", &tm);
    std::string today = Out(DateTag, "iDate");
    std::string again = expected;
    if (today != again) {  // the day may have turned between the two readings
        now = std::time(nullptr);
        localtime_r(&now, &tm);
        std::strftime(expected, sizeof expected, "%m/%d/%y", &tm);
    }
    // After a mismatch only the expected text is read again, so the tag's first answer is still
    // the one judged.
    EXPECT_EQ(today, expected);
    EXPECT_EQ(Out(DateTag, "iDate DATE=12/25/1998 FMT=\"%A, %B %d, %Y\""), "Friday, December 25, 1998");
    // ADJUST counts days in iDate, minutes in iTime and seconds in idatetime.
    EXPECT_EQ(Out(DateTag, "iDate DATE=12/25/1998 ADJUST=-1"), "12/24/98");
    // Midnight in Berlin is 23:00 GMT of the previous day, so the date itself changes.
    EXPECT_EQ(Out(DateTag, "iDate DATE=12/25/1998 GMT=true"), Berlin() ? "12/24/98" : "12/25/98");
    EXPECT_EQ(Err(DateTag, "iDate DATE=12/25/2035"), "580");
    // 25 December 1998 is 10585 days after the epoch, so going back 20000 days lands before it.
    EXPECT_EQ(Err(DateTag, "iDate DATE=12/25/1998 ADJUST=-20000"), "580");
    // This many days cannot be expressed as seconds in 64 bits; the tag must refuse it, not wrap
    // round to a plausible date.
    EXPECT_EQ(Err(DateTag, "iDate DATE=12/25/1998 ADJUST=9223372036854775807"), "580");

    EXPECT_EQ(Out(TimeTag, "iTime TIME=10:30:00 ADJUST=90"), "12:00:00");
    EXPECT_EQ(Out(TimeTag, "iTime TIME=10:30:00 ADJUST=90 FMT=%x"), "01/01/70");
    EXPECT_EQ(Out(TimeTag, "iTime TIME=10:30:00 GMT=true"), Berlin() ? "09:30:00" : "10:30:00");
    if (Berlin())
        EXPECT_EQ(Err(TimeTag, "iTime TIME=00:30:00"), "580");
    else
        EXPECT_EQ(Out(TimeTag, "iTime TIME=00:30:00"), "00:30:00");
    // A format given as empty yields empty output and does not fall back to the default format.
    EXPECT_EQ(Out(TimeTag, "iTime TIME=10:30:00 FMT=\"\""), "");

    // Formatted outputs are never cut.
    std::string longFormat(100, 'x');
    longFormat += " %A %B";
    EXPECT_EQ(Out(TimeTag, "iTime TIME=12:00:00 FMT=\"" + longFormat + "%A\""),
              std::string(100, 'x') + " Thursday JanuaryThursday");

    EXPECT_EQ(Out(DateTimeTag, "idatetime DATE=12/25/1998 TIME=14:05:09"), "12/25/98 14:05:09");
    EXPECT_EQ(Out(DateTimeTag, "idatetime DATE=12/25/1998 TIME=23:59:59 ADJUST=2"), "12/26/98 00:00:01");
    EXPECT_EQ(Err(DateTimeTag, "idatetime DATE=12/25/1960"), "580");
    // The daylight-saving state of the given moment decides, not today's.
    EXPECT_EQ(Out(DateTimeTag, "idatetime DATE=7/4/1998 TIME=12:00:00"), "07/04/98 12:00:00");
    // Paired with the July case: whatever season the test runs in, one of the two dates lies in
    // the other half of Berlin's year, and a wrong offset would shift noon by an hour.
    EXPECT_EQ(Out(DateTimeTag, "idatetime DATE=1/4/1998 TIME=12:00:00"), "01/04/98 12:00:00");
}

TEST_P(DateTags, BuiltFromParts) {
    EXPECT_EQ(Out(CrDateTimeTag, "icrdatetime ODBC=\"1998-12-25 01:30:00 PM\""), "12/25/98 13:30:00");
    // Hour 12 stays 12 under pm; adding twelve would give 24:30 and move the result to the next
    // day.
    EXPECT_EQ(Out(CrDateTimeTag, "icrdatetime ODBC=\"1998-12-25 12:30:00\" AP=pm"), "12/25/98 12:30:00");
    EXPECT_EQ(Out(CrDateTimeTag, "icrdatetime ODBC=1998-12-25"), "12/25/98 00:00:00");
    EXPECT_EQ(Out(CrDateTimeTag, "icrdatetime YEAR=1998 MON=12 DAY=25 HOUR=12 AP=am"), "12/25/98 12:00:00");
    EXPECT_EQ(Out(CrDateTimeTag, "icrdatetime YEAR=1998 MON=12 DAY=25 HOUR=3 MIN=4 SEC=5 AP=PM FMT=%X"),
              "15:04:05");
    // The ODBC form needs two digits for month and day.
    EXPECT_EQ(Err(CrDateTimeTag, "icrdatetime ODBC=1998-1-5"), "580");
    EXPECT_EQ(Err(CrDateTimeTag, "icrdatetime YEAR=2040 MON=1 DAY=1"), "580");
    // With no parts at all this tag fails in both zones, whereas icrdate below falls back to 1
    // January 1970.
    EXPECT_EQ(Err(CrDateTimeTag, "icrdatetime"), "580");

    EXPECT_EQ(Out(CrDateTag, "icrdate ODBC=1998-12-25"), "12/25/98");
    EXPECT_EQ(Out(CrDateTag, "icrdate DAY=25 MONTH=12 YEAR=98 FMT=%Y"), "1998");
    EXPECT_EQ(Err(CrDateTag, "icrdate ODBC=2040-01-01"), "580");
    EXPECT_EQ(Err(CrDateTag, "icrdate DAY=1 MONTH=1 YEAR=2035"), "580");
    if (Berlin())
        EXPECT_EQ(Err(CrDateTag, "icrdate"), "580");
    else
        EXPECT_EQ(Out(CrDateTag, "icrdate"), "01/01/70");

    // The time alone hides the carry; the following check with %x shows that the moment is already
    // 2 January.
    EXPECT_EQ(Out(CrTimeTag, "icrtime HOUR=24"), "00:00:00");
    EXPECT_EQ(Out(CrTimeTag, "icrtime HOUR=24 FMT=%x"), "01/02/70");
    EXPECT_EQ(Out(CrTimeTag, "icrtime ODBC=\"1998-12-25 14:30:00\" FMT=\"%x %X\""), "01/01/70 14:30:00");
    EXPECT_EQ(Err(CrTimeTag, "icrtime HOUR=25"), "580");

    EXPECT_EQ(Out(GMTimeTag, "iGMTime DATE=12/25/1998 TIME=13:00:00"),
              Berlin() ? "Fri, 25 Dec 1998 12:00:00" : "Fri, 25 Dec 1998 13:00:00");
    if (Berlin()) {
        EXPECT_EQ(Err(GMTimeTag, "iGMTime"), "580");
    }
}

TEST_P(DateTags, ChecksAndParts) {
    // Reference points: 1 January 1998 was a Thursday. Weeks are whole sevens of days passed, so 6
    // January gives 0 and 7 January gives 1. Quarters count from 0. The weekday count includes the
    // given date: up to 4 July, day 185, Thursdays fall on days 1, 8 and so on to 183, which makes
    // 27.
    const Case cases[] = {
        {IsDateTag, "iisdate DATE=\"Dec 25 1998\"", "true"},
        {IsDateTag, "iisdate DATE=\"Dec 25, 1998\"", "false"},
        {IsTimeTag, "iistime TIME=23:59:59", "true"},
        {IsTimeTag, "iistime TIME=23:59:60", "false"},
        {IsTimeTag, "iistime TIME=24:00:00", "false"},
        {IsTimeTag, "iistime TIME=10:30", "false"},
        {IsTimeTag, "iistime TIME=abc", "false"},
        {IsTimeTag, "iistime", "false"},
        {IsLeapTag, "iisleap DATE=1/1/1900", "true"},
        {IsLeapTag, "iisleap DATE=1/1/98", "false"},
        {IsLeapTag, "iisleap DATE=99/99/2000", "true"},
        {IsLeapTag, "iisleap DATE=abc", "false"},
        {IsLeapTag, "iisleap DATE=1/1", "false"},
        {IsLeapTag, "iisleap", "false"},
        {DateExtTag, "idateext TYPE=week DATE=1/6/1998", "0"},
        {DateExtTag, "idateext TYPE=week DATE=1/7/1998", "1"},
        {DateExtTag, "idateext TYPE=WEEKDAYSINYEAR DAY=Thursday DATE=1/8/1998", "2"},
        {DateExtTag, "idateext TYPE=weekdaysinyear DAY=Wednesday DATE=1/8/1998", "1"},
        {DateExtTag, "idateext TYPE=weekdaysinyear DAY=Friday DATE=1/8/1998", "1"},
        {DateExtTag, "idateext TYPE=weekdaysinyear DAY=xx DATE=12/31/1998", "52"},
        {DateExtTag, "idateext TYPE=weekdaysinyear DAY=thursday DATE=12/31/1998", "53"},
        {DateExtTag, "idateext TYPE=quarter DATE=12/25/1998", "3"},
        {DateExtTag, "idateext TYPE=quarter DATE=4/30/1998", "1"},
        {DateExtTag, "idateext TYPE=daysinmonth DATE=2/1/1998", "28"},
        {DateExtTag, "idateext TYPE=daysinmonth DATE=2/1/2000", "29"},
        {DateExtTag, "idateext TYPE=daysinyear DATE=2/1/2000", "366"},
        {DateExtTag, "idateext TYPE=dayofweek DATE=12/25/1998", "5"},
        {DateExtTag, "idateext DATE=12/31/1998", "365"},
        {DateExtTag, "idateext TYPE=firstdaymonth DATE=12/25/1998", "2"},
        {DateExtTag, "idateext TYPE=firstdayyear DATE=12/25/1998", "4"},
        {DateExtTag, "idateext TYPE=firstdaymonth DATE=3/30/1998", "0"},
        {DateExtTag, "idateext TYPE=firstdayyear DATE=7/4/1998", "4"},
        {DateExtTag, "idateext TYPE=weekdaysinyear DAY=thursday DATE=7/4/1998", "27"},
    };
    for (const Case& c : cases) EXPECT_EQ(Out(c.handler, c.text), c.expected) << c.text;
    EXPECT_EQ(Err(DateExtTag, "idateext DATE=1/1/1960"), "580");
    EXPECT_EQ(Err(DateExtTag, "idateext TYPE=month DATE=1/1/1998"), "740");
    // iisdate needs its attribute, although iistime and iisleap answer "false" without theirs.
    EXPECT_EQ(Err(IsDateTag, "iisdate"), "710");

    EXPECT_EQ(Out(DtStructTag, "idtstruct DATE=7/4/1998"), "");
    // The month and the day of the year count from 1, unlike in std::tm: 181 days up to the end of
    // June plus 4 give 185.
    const char* expected[][2] = {{"i_dt_isdst", Berlin() ? "1" : "0"},
                                 {"i_dt_mday", "4"},
                                 {"i_dt_mon", "7"},
                                 {"i_dt_year", "1998"},
                                 {"i_dt_wday", "6"},
                                 {"i_dt_yday", "185"}};
    for (const auto& e : expected) EXPECT_STREQ(block_find(store, e[0]), e[1]) << e[0];
    Out(DtStructTag, "idtstruct CLEAR=yes");
    for (const auto& e : expected) EXPECT_FALSE(IsBlock(store, e[0])) << e[0];
    EXPECT_EQ(Err(DtStructTag, "idtstruct DATE=13/1/1998"), "580");
}

TEST_P(DateTags, Differences) {
    // Results are whole units cut towards zero: 59 days are 1 month and 8 weeks, and -1800 seconds
    // are 0 hours. Berlin's clocks went forward on 29 March 1998, so 28 to 30 March spans 47 hours
    // and gives 1 day; the October change gives 49 hours and still 2 days.
    const Case cases[] = {
        {DateDiffTag, "iDateDiff DATE1=1/1/1998 DATE2=3/1/1998", "59"},
        {DateDiffTag, "iDateDiff DATE1=1/1/1998 DATE2=3/1/1998 RESULT=m", "1"},
        {DateDiffTag, "iDateDiff DATE1=1/1/1998 DATE2=3/1/1998 RESULT=W", "8"},
        {DateDiffTag, "iDateDiff DATE1=1/1/1998 DATE2=1/2/2000 RESULT=y", "2"},
        {DateDiffTag, "iDateDiff DATE1=12/31/1998 DATE2=1/1/1998", "-364"},
        {DateDiffTag, "iDateDiff DATE1=3/28/1998 DATE2=3/30/1998", Berlin() ? "1" : "2"},
        {DateDiffTag, "iDateDiff DATE1=10/24/1998 DATE2=10/26/1998", "2"},
        {TimeDiffTag, "iTimeDiff TIME1=10:00:00 TIME2=09:30:00", "-1800"},
        {TimeDiffTag, "iTimeDiff TIME1=10:00:00 TIME2=09:30:00 RESULT=h", "0"},
        {TimeDiffTag, "iTimeDiff TIME1=10:00:00 TIME2=12:30:00 RESULT=M", "150"},
        {DtDiffTag, "idtdiff", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Out(c.handler, c.text), c.expected) << c.text;
    EXPECT_EQ(Err(DateDiffTag, "iDateDiff DATE1=1/1/1998"), "580");
    if (Berlin()) {
        EXPECT_EQ(Err(TimeDiffTag, "iTimeDiff TIME1=10:00:00"), "580");
    }
}

}  // namespace
}  // namespace vexil::data::test

namespace vexil::data::test {
namespace {

// Conversions on one thread never show up in another thread's result.
TEST_P(DateTags, ThreadsKeepTheirOwnConversions) {
    std::vector<std::thread> threads;
    // Each thread writes only its own slot and the vector never grows, so no lock is needed.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            vexil::test::Store own;
            std::string day = std::to_string(10 + t);
            std::string expected = "12/" + day + "/98";
            for (int i = 0; i < 200; ++i) {
                TagResult r = RunTag(DateTag, own, "iDate DATE=12/" + day + "/1998 FMT=%D");
                // Noon in Berlin is 11:00 GMT, which keeps the day number the same in both zones.
                TagResult g = RunTag(GMTimeTag, own, "iGMTime DATE=12/" + day + "/1998 TIME=12:00:00");
                if (r.output != expected || g.output.find(" " + day + " Dec 1998 ") == std::string::npos)
                    ++wrong[t];
            }
        });
    // The threads must end before the fixture's Zone changes TZ again, and before the counts are
    // read.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace vexil::data::test
