// The scanner, the start-up rules and the report, without any window.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "logstats/core/report.h"
#include "logstats/core/scanner.h"
#include "logstats/core/startup.h"
#include "logstats/tests/test_util.h"

using namespace morvat;
using morvat_test::Sandbox;

namespace {

// Noon on purpose: a line stamped at midnight of this date must still count as today, so the time
// of day may not enter the windows.
const Stamp kToday{2026, 11, 4, 12, 0, 0};

// One common-format line. The identity sits in the second field, right after the host, and the
// line ends in CR LF, which some tests below cut off or shorten.
std::string Clf(const std::string& host, const std::string& date, const std::string& request,
                const std::string& status = "200", const std::string& bytes = "100",
                const std::string& identity = "shop") {
    return host + " " + identity + " - [" + date + " +0000] \"" + request + "\" " + status + " " + bytes +
           "\r\n";
}

// One tab-separated line. The empty fields after the identity and after the path show up as runs
// of three TABs, which the parser has to step over.
std::string Win(const std::string& date, const std::string& host, const std::string& path,
                const std::string& status = "200", const std::string& bytes = "100",
                const std::string& identity = "shop") {
    return date + "\t" + host + "\t" + identity + "\t\t\tGET\t" + path + "\t\t\tcurl/8\t" + status + "\t" +
           bytes + "\t3\r\n";
}

// Runs lines through addLine and finish without a file or registry. The result of addLine is
// dropped, so a refused line shows up in the totals alone.
Scanner Scan(const std::vector<std::string>& lines, const std::string& identity = "",
             const std::string& filter = "") {
    Scanner s(identity, filter, kToday);
    for (const std::string& l : lines) s.addLine(l);
    s.finish();
    return s;
}

}  // namespace

// ---- line parsers ----

TEST(ParseClfLine, ReadsFieldsAndRefusesShortOrBrokenLines) {
    ScanTotals t;
    ParsedLine p;
    // The query is there to be cut: the path expected below ends before the "?".
    const std::string line =
        Clf("192.168.0.1", "03/Nov/2026:09:08:07", "GET /a/b.html?q=1 HTTP/1.0", "200", "2326");
    ASSERT_EQ(1, ParseClfLine(line, "", t, p));
    EXPECT_EQ("192.168.0.1", p.host);
    EXPECT_EQ("shop", p.identity);
    EXPECT_EQ("/a/b.html", p.path);
    EXPECT_EQ(2326, p.bytes);
    EXPECT_EQ(2026, p.stamp.year);
    EXPECT_EQ(11, p.stamp.month);
    EXPECT_EQ(3, p.stamp.day);
    EXPECT_EQ(9, p.stamp.hour);
    EXPECT_EQ(8, p.stamp.minute);
    EXPECT_EQ(7, p.stamp.second);

    // A date without a time closes the bracket at the 25th character, too early for a whole line.
    const std::string twentyFive = "1.2.3.4 s - [01/Jan/2026]";
    // Guards the case itself: an edit that changed the length would no longer test this limit.
    ASSERT_EQ(25u, twentyFive.size());
    // Refused for being too short, for a date without its bracket, for a host of "-" and for a
    // month that does not exist.
    for (const std::string& bad :
         {twentyFive + "\n", std::string("1.2.3.4 s - 01/Jan/2026:00:00:00 \"GET / HTTP/1.0\" 200 1\n"),
          Clf("-", "01/Jan/2026:00:00:00", "GET / HTTP/1.0"),
          Clf("1.2.3.4", "01/Foo/2026:00:00:00", "GET / HTTP/1.0")})
        EXPECT_EQ(0, ParseClfLine(bad, "", t, p)) << bad;
    // The totals are shared by the whole loop, so one wrongly counted line would show. A line of
    // broken form is no error status.
    EXPECT_EQ(0, t.clientErrors + t.serverErrors);
}

// 200 to 399 is accepted. 199 and 404 count as client errors, 500 as a server error, and all three
// are refused.
TEST(ParseClfLine, StatusRules) {
    struct Case {
        std::string status, filter;
        int result, client, server;
    } cases[] = {
        {"200", "", 1, 0, 0},        {"302", "", 1, 0, 0},
        {"399", "", 1, 0, 0},        {"404", "", 0, 1, 0},
        {"199", "", 0, 1, 0},        {"500", "", 0, 0, 1},
        {"404", "/X.HTML", 0, 1, 0}, {"404", "/other.html", 1, 0, 0},
        {"503", "/other", 1, 0, 0},
    };
    // The filter decides whether an error counts. "/X.HTML" matches "/x.html" regardless of case,
    // so its 404 is counted; with another path as filter the line is accepted uncounted, and
    // Scanner::addLine drops it by its own path check.
    for (const Case& c : cases) {
        ScanTotals t;
        ParsedLine p;
        EXPECT_EQ(c.result,
                  ParseClfLine(Clf("1.2.3.4", "01/Jan/2026:00:00:00", "GET /x.html HTTP/1.0", c.status),
                               c.filter, t, p))
            << c.status << " " << c.filter;
        EXPECT_EQ(c.client, t.clientErrors) << c.status << " " << c.filter;
        EXPECT_EQ(c.server, t.serverErrors) << c.status << " " << c.filter;
    }
    // A status "-" is not checked; the bytes follow it.
    ScanTotals t;
    ParsedLine p;
    EXPECT_EQ(1,
              ParseClfLine(Clf("1.2.3.4", "01/Jan/2026:00:00:00", "GET /x HTTP/1.0", "-", "77"), "", t, p));
    EXPECT_EQ(77, p.bytes);
    EXPECT_EQ(1,
              ParseClfLine(Clf("1.2.3.4", "01/Jan/2026:00:00:00", "GET /x HTTP/1.0", "200", "-"), "", t, p));
    // `p` still held 77 from the line before, so 0 shows that "-" sets the field and does not just
    // leave it.
    EXPECT_EQ(0, p.bytes);
}

TEST(ParseClfLine, LastLineCutInsideItsStatusIsPassedOver) {
    const std::string whole = Clf("1.2.3.4", "01/Jan/2026:00:00:00", "GET /x HTTP/1.0", "200", "-");
    // find gives the index of the closing quote; 4 more characters keep the quote, the blank and
    // the first two digits of the status.
    const std::string cut = whole.substr(0, whole.find("\" 200") + 4);  // ..." 20
    struct Case {
        std::string line;
        int result, client;
    } cases[] = {
        {cut, 0, 0},
        {cut + "\n", 0, 1},  // a whole line with a status of 20
        {whole.substr(0, whole.find(" -\r\n")), 1, 0},
    };
    // Without a line end, "20" may be the start of any status from 200 to 209, so the line is
    // refused uncounted. With a line end it is a status of 20, below 200, and a client error.
    // Three digits at the very end of the text are enough to be accepted.
    for (const Case& c : cases) {
        ScanTotals t;
        ParsedLine p;
        EXPECT_EQ(c.result, ParseClfLine(c.line, "", t, p)) << c.line;
        EXPECT_EQ(c.client, t.clientErrors) << c.line;
    }
}

TEST(ParseClfLine, MethodIsReadFromTheRequestFieldOnly) {
    // A method word in the query or in the agent must not move where the path is read.
    const std::string lines[] = {
        Clf("1.2.3.4", "01/Jan/2026:00:00:00", "POST /form?next=GET HTTP/1.0"),
        "1.2.3.4 shop - [01/Jan/2026:00:00:00 +0000] \"OPTIONS /form HTTP/1.0\" 200 5 \"-\" "
        "\"GET /evil DELETE\"\n",
    };
    // The first line hides GET in its query, the second GET and DELETE in its agent. Taking either
    // for the method would give a path other than "/form".
    for (const std::string& l : lines) {
        ScanTotals t;
        ParsedLine p;
        ASSERT_EQ(1, ParseClfLine(l, "", t, p)) << l;
        EXPECT_EQ("/form", p.path) << l;
    }
    // The result is the index just behind the method word: the start of "HEAD" plus its four
    // letters.
    EXPECT_EQ(Clf("1.2.3.4", "01/Jan/2026:00:00:00", "HEAD /a HTTP/1.0").find("HEAD") + 4,
              SkipLogMethod(Clf("1.2.3.4", "01/Jan/2026:00:00:00", "HEAD /a HTTP/1.0")));
}

// One moment is written in the three field orders and with different separators. Two-digit years
// fall on both sides of 2000, 26 as 2026 and 98 as 1998, and one hour is padded with a blank.
TEST(ParseWinLogLine, ReadsFieldsInEachDateOrder) {
    struct Case {
        DateOrder order;
        std::string date;
        Stamp want;
    } cases[] = {
        {DateOrder::mdy, "12/17/2026 01:02:03", {2026, 12, 17, 1, 2, 3}},
        {DateOrder::mdy, "12/17/26 01:02:03", {2026, 12, 17, 1, 2, 3}},
        {DateOrder::mdy, "12/17/98 01:02:03", {1998, 12, 17, 1, 2, 3}},
        {DateOrder::dmy, "17.12.2026 01:02:03", {2026, 12, 17, 1, 2, 3}},
        {DateOrder::ymd, "2026-12-17 01:02:03", {2026, 12, 17, 1, 2, 3}},
        {DateOrder::ymd, "26/12/17  1:02:03", {2026, 12, 17, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        ScanTotals t;
        ParsedLine p;
        // The path carries a query because this format keeps it, while ParseClfLine cuts it off.
        const std::string line = Win(c.date, "1.2.3.4", "/a?b=c", "200", "12");
        ASSERT_EQ(1, ParseWinLogLine(line, c.order, "", t, p)) << c.date;
        EXPECT_EQ(c.want.year, p.stamp.year) << c.date;
        EXPECT_EQ(c.want.month, p.stamp.month) << c.date;
        EXPECT_EQ(c.want.day, p.stamp.day) << c.date;
        EXPECT_EQ(c.want.hour, p.stamp.hour) << c.date;
        EXPECT_EQ(c.want.second, p.stamp.second) << c.date;
        EXPECT_EQ("1.2.3.4", p.host);
        EXPECT_EQ("shop", p.identity);
        EXPECT_EQ("/a?b=c", p.path);  // the whole field
        EXPECT_EQ(12, p.bytes);
    }
    // Shared by the checks that follow, so clientErrors sums over them.
    ScanTotals t;
    ParsedLine p;
    // 13 is no month in month-first order; the next line has a "T" where a blank must divide date
    // and time. Neither may touch the counters.
    EXPECT_EQ(0, ParseWinLogLine(Win("13/17/2026 01:02:03", "h", "/"), DateOrder::mdy, "", t, p));
    EXPECT_EQ(0, ParseWinLogLine(Win("12/17/2026T01:02:03", "h", "/"), DateOrder::mdy, "", t, p));
    EXPECT_EQ(0, ParseWinLogLine(Win("12/17/2026 01:02:03", "h", "/", "404"), DateOrder::mdy, "", t, p));
    // Exactly one, from the 404: the two broken dates before it added nothing.
    EXPECT_EQ(1, t.clientErrors);
    EXPECT_EQ(1, ParseWinLogLine(Win("12/17/2026 01:02:03", "h", "/", "-", "55"), DateOrder::mdy, "", t, p));
    // With a status of "-" the 55 is not read, unlike in the common format, where the bytes after
    // a "-" count.
    EXPECT_EQ(0, p.bytes);
    // Runs of TABs before the host and the status are one separator.
    const std::string runs = "12/17/2026 01:02:03\t\thost\tshop\t\t\tGET\t/p\t\t\t\t\t200\t9\t1\n";
    // Two TABs stand before the host and five between path and status, with no agent among them;
    // each field must still land in its place.
    EXPECT_EQ(1, ParseWinLogLine(runs, DateOrder::mdy, "", t, p));
    EXPECT_EQ("host", p.host);
    EXPECT_EQ("/p", p.path);
    EXPECT_EQ(9, p.bytes);
}

// ---- the scan ----

TEST(Scanner, ClassifiesPathsAndHosts) {
    const std::string d = "04/Nov/2026:10:00:00";
    // One line for each class of path, plus one from a host that counts as unknown. "//" ends in a
    // slash but has two characters, one short of an index.
    Scanner s = Scan({Clf("192.168.0.1", d, "GET / HTTP/1.0"), Clf("10.0.0.1", d, "GET /a/ HTTP/1.0"),
                      Clf("10.0.0.1", d, "GET // HTTP/1.0"), Clf("10.0.0.1", d, "GET /a HTTP/1.0"),
                      Clf("0.0.0.0", d, "GET /a HTTP/1.0")});
    const ScanTotals& t = s.totals();
    EXPECT_EQ(1, t.homePage);
    EXPECT_EQ(1, t.indexDocuments);
    EXPECT_EQ(2, t.otherDocuments);
    EXPECT_EQ(1, t.clientErrors);  // 0.0.0.0 only; 10.0.0.1 is a real client
    EXPECT_EQ(2, t.uniqueHosts);
    EXPECT_EQ(3, s.hosts().at("10.0.0.1").requests);
    // 1 home page, 1 index and 2 others; the unknown host's line is an error and not served.
    EXPECT_EQ("4", s.texts().totalServed);
}

TEST(Scanner, IdentityAndUrlFilters) {
    const std::string d = "04/Nov/2026:10:00:00";
    // Two identities, two spellings of one path, and two errors on other paths, so each filter has
    // something to keep and something to drop.
    std::vector<std::string> log = {
        Clf("1.1.1.1", d, "GET /index.html HTTP/1.0"),
        Clf("1.1.1.1", d, "GET /INDEX.HTML HTTP/1.0", "200", "1", "other"),
        Clf("1.1.1.1", d, "GET /missing HTTP/1.0", "404", "0", "other"),
        Clf("1.1.1.1", d, "GET /other.html HTTP/1.0", "500", "0"),
    };
    Scanner byId = Scan(log, "shop");
    // Only the first line is both of "shop" and accepted; the 500 of "shop" ends in the parser.
    EXPECT_EQ(1, byId.totals().served());
    EXPECT_EQ(1, byId.totals().clientErrors);  // the other identity's 404 still counts
    EXPECT_EQ(1, byId.totals().serverErrors);

    // Both spellings match the filter. The 404 and the 500 belong to other paths, so the parser
    // leaves them uncounted.
    Scanner byUrl = Scan(log, "", "/index.html");
    EXPECT_EQ(2, byUrl.totals().served());
    EXPECT_EQ(0, byUrl.totals().clientErrors + byUrl.totals().serverErrors);
}

TEST(Scanner, DateWindowsAndCaptions) {
    // Today is 4 Nov 2026.
    Scanner s = Scan({Clf("1.1.1.1", "27/Oct/2026:10:00:00", "GET /a HTTP/1.0"),    // 8 days back
                      Clf("2.2.2.2", "28/Oct/2026:23:59:59", "GET /a HTTP/1.0"),    // 7 days back
                      Clf("3.3.3.3", "04/Nov/2026:00:00:00", "GET /a HTTP/1.0"),    // today
                      Clf("4.4.4.4", "05/Nov/2026:00:00:00", "GET /a HTTP/1.0")});  // tomorrow
    const ScanTotals& t = s.totals();
    // 28 October, 4 November and 5 November; 27 October is one day too old.
    EXPECT_EQ(3, t.lastSevenDays);
    // A line dated tomorrow is counted as today, since its distance is below zero.
    EXPECT_EQ(2, t.today);
    EXPECT_EQ(4, t.uniqueHosts);
    // Every host has one line here, so this matches the lines within the window.
    EXPECT_EQ(3, t.newUniqueHosts);
    EXPECT_EQ("From 10/27/26 to 11/05/26", s.texts().periodCaption);
    // First and last lie nine days apart, which makes ten days and is capped at 7.
    EXPECT_EQ("Last 7 Days", s.texts().sevenDayCaption);

    // A month turn: subtracting day numbers would give 1 - 31, subtracting seconds gives one day
    // and so two days shown.
    Scanner turn = Scan({Clf("1.1.1.1", "31/Oct/2026:10:00:00", "GET / HTTP/1.0"),
                         Clf("1.1.1.1", "01/Nov/2026:10:00:00", "GET / HTTP/1.0")});
    EXPECT_EQ("Last 2 Days", turn.texts().sevenDayCaption);
    EXPECT_EQ(86400, DateToSeconds({2026, 11, 1}) - DateToSeconds({2026, 10, 31}));
    EXPECT_EQ(0, DateToSeconds({1970, 1, 1}));
    // January has 31 days and February 2000 has 29, together 60: a year divisible by 400 is a leap
    // year.
    EXPECT_EQ(86400LL * 60, DateToSeconds({2000, 3, 1}) - DateToSeconds({2000, 1, 1}));

    // Two lines with one stamp: a single date in the caption, "Day" without an s, and a span of
    // zero hours that leaves no average.
    Scanner oneDay = Scan({Clf("1.1.1.1", "03/Nov/2026:10:00:00", "GET / HTTP/1.0"),
                           Clf("1.1.1.1", "03/Nov/2026:10:00:00", "GET / HTTP/1.0")});
    EXPECT_EQ("On 11/03/26", oneDay.texts().periodCaption);
    EXPECT_EQ("Last 1 Day", oneDay.texts().sevenDayCaption);
    EXPECT_EQ("", oneDay.texts().averagePerHour);  // equal stamps
    EXPECT_EQ("", oneDay.texts().averagePerDay);
}

TEST(Scanner, AveragesCountClientErrors) {
    std::vector<std::string> log;
    // Nine lines at 10:00:00 and the last at 10:30:00, a span of half an hour.
    for (int i = 0; i < 10; ++i)
        log.push_back(
            Clf("1.1.1.1", "03/Nov/2026:10:" + std::string(i < 9 ? "0" : "3") + "0:00", "GET /a HTTP/1.0"));
    // The parser refuses both errors, so they raise the request count without moving the last
    // stamp back to 10:10.
    log.push_back(Clf("1.1.1.1", "03/Nov/2026:10:10:00", "GET /a HTTP/1.0", "404"));
    log.push_back(Clf("1.1.1.1", "03/Nov/2026:10:10:00", "GET /a HTTP/1.0", "403"));
    Scanner s = Scan(log);
    // 10 served and 2 errors make 12. Half an hour is raised to one, so 12 / 1 an hour, and 12
    // times min(1, 24) a day.
    EXPECT_EQ("12.0", s.texts().averagePerHour);
    EXPECT_EQ("12.0", s.texts().averagePerDay);

    Scanner two = Scan({Clf("1.1.1.1", "01/Nov/2026:00:00:00", "GET /a HTTP/1.0"),
                        Clf("1.1.1.1", "03/Nov/2026:00:00:00", "GET /a HTTP/1.0"),
                        Clf("1.1.1.1", "03/Nov/2026:00:00:00", "GET /a HTTP/1.0")});
    // 3 / 48 is 0.0625 and rounds to 0.1. The daily figure comes from the unrounded value, 0.0625
    // * 24 = 1.5; from the rounded one it would be 2.4.
    EXPECT_EQ("0.1", two.texts().averagePerHour);  // 3 over 48 hours
    EXPECT_EQ("1.5", two.texts().averagePerDay);
}

TEST(Scanner, EmptyLogLeavesCaptionsEmpty) {
    Scanner s = Scan({});
    // Counters are written as "0" even with no line read, while captions and averages need at
    // least one served line.
    EXPECT_EQ("0", s.texts().todayRequests);
    EXPECT_EQ("0", s.texts().uniqueHosts);
    EXPECT_EQ("", s.texts().periodCaption);
    EXPECT_EQ("", s.texts().sevenDayCaption);
    EXPECT_EQ("", s.texts().averagePerHour);
    EXPECT_TRUE(s.hosts().empty());
}

TEST(Scanner, BothFormatsAndLineEndsReadAlike) {
    const std::string clf = Clf("1.1.1.1", "03/Nov/2026:10:00:00", "GET /a HTTP/1.0", "200", "5");
    std::string lf = clf;
    // Takes out the CR and leaves the LF.
    lf.erase(lf.size() - 2, 1);
    const std::string win = Win("11/03/2026 10:00:00", "1.1.1.1", "/a", "200", "5");
    // Each variant is fed twice, so 2 documents and 5 + 5 bytes are due whichever parser took it.
    for (const std::string& l : {clf, lf, win}) {
        Scanner s = Scan({l, l});
        EXPECT_EQ(2, s.totals().otherDocuments) << l;
        EXPECT_EQ(10, s.hosts().at("1.1.1.1").bytes) << l;
        EXPECT_EQ("On 11/03/26", s.texts().periodCaption) << l;
    }
}

TEST(Scanner, ByteSumsArePerHost64Bit) {
    // Each value fits 32 bits, but their sum of 4000000000 is above 2147483647, so the host's
    // total must be 64 bits wide.
    Scanner s = Scan({Clf("1.1.1.1", "03/Nov/2026:10:00:00", "GET /a HTTP/1.0", "200", "2000000000"),
                      Clf("1.1.1.1", "03/Nov/2026:10:00:00", "GET /a HTTP/1.0", "200", "2000000000")});
    EXPECT_EQ(4000000000LL, s.hosts().at("1.1.1.1").bytes);
}

// ---- ScanAccessLog over files and a registry ----

namespace {

// Writes the registry values a scan reads. A negative winLogSystemDate leaves that value out, to
// stand for a server where it was never set. It returns void because the ASSERT macros need that,
// and a failing one leaves just this helper.
void SeedServer(const std::string& serverRoot, int winLogSystemDate = 1,
                const std::string& transferLog = "access.log") {
    winreg::Key root, logs;
    ASSERT_EQ(winreg::ERROR_SUCCESS, root.create(winreg::HKEY_LOCAL_MACHINE, kServerKey));
    root.setString("ServerRoot", serverRoot);
    if (winLogSystemDate >= 0)
        root.setDword("WinLogSystemDate", static_cast<winreg::DWORD>(winLogSystemDate));
    ASSERT_EQ(winreg::ERROR_SUCCESS, logs.create(root.get(), "Logs"));
    // A relative folder, resolved below ServerRoot, so the log is looked for at logs/access.log in
    // the sandbox.
    logs.setString("LogDir", "logs");
    logs.setString("TransferLog", transferLog);
}

// What one scan gave back, with its messages and progress counts in the order they came.
struct FileScan {
    ScanResult result;
    ScanOutput out;
    std::vector<std::string> messages;
    std::vector<int> progress;
};

// Progress counts start at 1, so a cancelAt of -1 matches none and the scan runs to its end.
FileScan ScanFile(const std::string& identity = "", const std::string& filter = "", int cancelAt = -1) {
    FileScan f;
    ScanHooks hooks;
    hooks.message = [&](const std::string& m) { f.messages.push_back(m); };
    hooks.progress = [&](int n) {
        f.progress.push_back(n);
        return n != cancelAt;
    };
    hooks.today = [] { return kToday; };
    // The identity table is null, so the main log is read whatever the identity; the identity
    // still filters the lines.
    f.result = ScanAccessLog(winreg::HKEY_LOCAL_MACHINE, identity, nullptr, filter, hooks, f.out);
    return f;
}

}  // namespace

TEST(ScanAccessLog, RefusesWithoutWinLogSystemDate) {
    // -1 leaves the value missing and 0 stores it as zero; both must refuse alike.
    for (int value : {-1, 0}) {
        Sandbox box;
        SeedServer(box.path(), value);
        std::filesystem::create_directories(box.file("logs"));
        // A good log is in place, so the refusal can come from the registry value alone.
        box.write("logs/access.log", Clf("1.1.1.1", "03/Nov/2026:10:00:00", "GET / HTTP/1.0"));
        FileScan f = ScanFile();
        EXPECT_EQ(ScanResult::notStarted, f.result);
        ASSERT_EQ(1u, f.messages.size());
        EXPECT_EQ(
            "Morvatch cannot parse a customised Windows Log Format date.\n"
            "Set Registry Value WinLogSystemDate to true (01 00 00 00)\n"
            "to create a log that Morvatch can parse.",
            f.messages[0]);
        // The scan stops before a line is fed.
        EXPECT_TRUE(f.progress.empty());
    }
}

TEST(ScanAccessLog, ALogOfNoKnownFormatIsSaid) {
    // The binary text passes its length of 15, as its NULs would cut a string made from the
    // literal alone. Its first byte is a literal of its own, or the E of "ELF" would be read as
    // another hex digit.
    struct Case {
        const char* name;
        std::string text;
        bool known;
    } cases[] = {
        {"json", "{\"host\": \"1.1.1.1\", \"status\": 200}\n{\"host\": \"2.2.2.2\"}\n", false},
        {"binary",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0\n\x03\0>\0",
                     15),
         false},
        {"iso", "2026-11-03T10:00:00Z 1.1.1.1 GET / 200 100\n", false},
        {"empty", "", true},
        {"errors only", Clf("1.1.1.1", "03/Nov/2026:10:00:00", "GET /x HTTP/1.0", "404"), true},
        {"common", Clf("1.1.1.1", "03/Nov/2026:10:00:00", "GET / HTTP/1.0"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        SeedServer(box.path());
        std::filesystem::create_directories(box.file("logs"));
        box.write("logs/access.log", c.text);
        FileScan f = ScanFile();
        // An empty log and a log of errors alone both count as done; only text in which nothing
        // could be read is turned away.
        EXPECT_EQ(c.known ? ScanResult::done : ScanResult::notStarted, f.result);
        if (c.known) {
            EXPECT_TRUE(f.messages.empty());
        } else {
            ASSERT_EQ(1u, f.messages.size());
            // The message names the resolved path, not the registry value.
            EXPECT_EQ(NoKnownLineMessage(box.file("logs/access.log")), f.messages[0]);
        }
    }
}

TEST(ScanAccessLog, MissingLogIsReported) {
    Sandbox box;
    SeedServer(box.path());
    // With an empty TransferLog the path names the folder, which opens without error; the type
    // check after open has to catch it.
    for (const char* log : {"access.log", ""}) {  // a missing file, then the folder itself
        winreg::Key logs;
        logs.open(winreg::HKEY_LOCAL_MACHINE, std::string(kServerKey) + "\\Logs", winreg::KEY_ALL_ACCESS);
        logs.setString("TransferLog", log);
        std::filesystem::create_directories(box.file("logs"));
        FileScan f = ScanFile();
        EXPECT_EQ(ScanResult::notStarted, f.result);
        ASSERT_EQ(1u, f.messages.size());
        EXPECT_EQ("Couldn't open the log file", f.messages[0]);
    }
}

// The server turns backslashes in LogDir and TransferLog into "/", and
// writes its log there: the scan finds it in the same place.
TEST(ScanAccessLog, BackslashedSettingsFindTheServersLog) {
    Sandbox box;
    SeedServer(box.path(), 1, "sub\\acc.log");
    winreg::Key logs;
    logs.open(winreg::HKEY_LOCAL_MACHINE, std::string(kServerKey) + "\\Logs", winreg::KEY_ALL_ACCESS);
    // Replaces the "logs" SeedServer stored, so folder and file name both carry a backslash.
    logs.setString("LogDir", "logs\\win");
    std::filesystem::create_directories(box.file("logs/win/sub"));
    // Written where forward slashes lead. Had a backslash stayed in the path, it would be part of
    // a file name and the open would fail.
    box.write("logs/win/sub/acc.log", Clf("1.1.1.1", "03/Nov/2026:10:00:00", "GET /a HTTP/1.0"));
    FileScan f = ScanFile();
    ASSERT_EQ(ScanResult::done, f.result) << (f.messages.empty() ? "" : f.messages[0]);
    EXPECT_EQ(1, f.out.totals.otherDocuments);
}

TEST(ScanAccessLog, ProgressEvery512AcceptedLinesAndCancel) {
    Sandbox box;
    SeedServer(box.path());
    std::filesystem::create_directories(box.file("logs"));
    std::string log;
    // 1030 good lines reach just past the third call at 1025. The 344 refused lines strewn among
    // them would shift the counts if progress followed the lines read.
    for (int i = 0; i < 1030; ++i) {
        log += Clf("1.1.1.1", "03/Nov/2026:10:00:00", "GET /a HTTP/1.0");
        if (i % 3 == 0) log += "garbage line that the parser refuses entirely\n";
    }
    box.write("logs/access.log", log);
    FileScan f = ScanFile();
    ASSERT_EQ(ScanResult::done, f.result);
    // The calls come when 0, 512 and 1024 lines were accepted before the current one.
    EXPECT_EQ((std::vector<int>{1, 513, 1025}), f.progress);
    EXPECT_EQ(1030, f.out.totals.otherDocuments);

    // Refuses at the second call, which must end the scan as cancelled and not as done.
    FileScan c = ScanFile("", "", 513);
    EXPECT_EQ(ScanResult::cancelled, c.result);
}

TEST(ScanAccessLog, OverlongLineIsPassedOverWhole) {
    // A combined-format line with a 5,000-character agent whose tail looks like a line.
    Sandbox box;
    SeedServer(box.path());
    std::filesystem::create_directories(box.file("logs"));
    // A complete line of a host found nowhere else, so that reading it by mistake would show as a
    // third served line and a second host.
    const std::string fake = Clf("6.6.6.6", "03/Nov/2026:10:00:00", "GET /fake HTTP/1.0");
    std::string agent(5000 - fake.size(), 'x');
    // Puts the line inside the agent without its CR LF. As many characters go as come, so the
    // agent keeps its length.
    agent.replace(1990, fake.size() - 2, fake.substr(0, fake.size() - 2));
    std::string longLine =
        "1.1.1.1 shop - [03/Nov/2026:10:00:00 +0000] \"GET /long HTTP/1.0\" 200 5 "
        "\"-\" \"" +
        agent + "\"\r\n";
    // Good lines on both sides show that reading goes on with the very next line after the
    // overlong one.
    box.write("logs/access.log", Clf("2.2.2.2", "03/Nov/2026:10:00:00", "GET /a HTTP/1.0") + longLine +
                                     Clf("2.2.2.2", "03/Nov/2026:10:00:00", "GET /b HTTP/1.0"));
    FileScan f = ScanFile();
    ASSERT_EQ(ScanResult::done, f.result);
    // Only the two short lines: neither the long line's own request nor the one in its agent is
    // counted.
    EXPECT_EQ(2, f.out.totals.served());
    EXPECT_EQ(0, f.out.totals.clientErrors);
    EXPECT_EQ(1u, f.out.hosts.size());
}

TEST(ScanAccessLog, SortedLogOfManyHosts) {
    Sandbox box;
    SeedServer(box.path());
    std::filesystem::create_directories(box.file("logs"));
    std::string log;
    const int n = 200000;
    log.reserve(n * 80);
    char host[32];
    for (int i = 0; i < n; ++i) {
        // Seven padded digits make text order equal to number order, so the hosts arrive already
        // sorted, the worst input for a plain search tree.
        std::snprintf(host, sizeof host, "h%07d.example", i);
        log += Clf(host, "03/Nov/2026:10:00:00", "GET /a HTTP/1.0");
    }
    box.write("logs/access.log", log);
    FileScan f = ScanFile();
    ASSERT_EQ(ScanResult::done, f.result);
    EXPECT_EQ(n, f.out.totals.uniqueHosts);
    // Every host has one request, so the sort falls through to the host text for all of them.
    EXPECT_EQ(static_cast<std::size_t>(n), SortedHosts(f.out.hosts).size());
}

// ---- start-up rules ----

TEST(ParseCommandLine, OptionsAndUrlFilter) {
    // Covers options in front of a path, words joined to one filter, quotes taken off, a value
    // stuck to its option, and option words within one argument that stay text. The last three
    // leave an option without its value.
    struct Case {
        std::vector<std::string> args;
        std::string machine, identity, filter, error;
    } cases[] = {
        {{"-i", "shop", "-r", "host2", "/a.html"}, "host2", "shop", "/a.html", ""},
        {{"/my", "page.html"}, "", "", "/my page.html", ""},
        {{"\"/quoted.html\""}, "", "", "/quoted.html", ""},
        {{"-rhost2", "host3"}, "host3", "", "", ""},
        {{"/r", "host4", "/robots.txt"}, "host4", "", "/robots.txt", ""},
        {{"/a -r evil -i x"}, "", "", "/a -r evil -i x", ""},
        {{"-i"}, "", "", "", "No hostname supplied for -i switch"},
        {{"/x", "-r"}, "", "", "/x", "No remote server registry supplied for -r switch"},
        {{"-i", "a", "-i"}, "", "a", "", "No hostname supplied for -i switch"},
    };
    for (const Case& c : cases) {
        // No case here holds "-r-", so askMachine is not needed and may be null.
        CommandLine cl = ParseCommandLine(c.args, nullptr);
        EXPECT_EQ(c.machine, cl.machine) << c.args[0];
        EXPECT_EQ(c.identity, cl.identity) << c.args[0];
        // Checked for the error cases too: what was read before the error is kept, such as "/x" in
        // front of a bare "-r".
        EXPECT_EQ(c.filter, cl.urlFilter) << c.args[0];
        EXPECT_EQ(c.error, cl.error) << c.args[0];
    }
    EXPECT_EQ("typed", ParseCommandLine({"-r-"}, [] { return std::optional<std::string>("typed"); }).machine);
    // Reading stops at the cancelled dialog; the "-i" without a value behind it is not reached.
    EXPECT_TRUE(ParseCommandLine({"-r-", "-i"}, [] { return std::optional<std::string>(); }).cancelled);
    // An empty answer is an error and not a cancel.
    EXPECT_EQ("No remote server registry supplied for -r- switch",
              ParseCommandLine({"-r-"}, [] { return std::optional<std::string>(""); }).error);
}

TEST(GetStatsLogPath, ResolvesFromServerRootLogDirAndTransferLog) {
    // The first three cases have an own log, below a relative folder, below an absolute one and
    // absolute itself. The other three leave it empty, so the main log is due.
    struct Case {
        std::string serverRoot, logDir, mainLog, ownLog, want;
    } cases[] = {
        {"C:/srv", "logs", "access.log", "shop.log", "C:/srv/logs/shop.log"},
        {"C:/srv", "D:/logs", "access.log", "shop.log", "D:/logs/shop.log"},
        {"C:/srv", "logs", "access.log", "E:/shop.log", "E:/shop.log"},
        {"/srv/www/", "logs/", "access.log", "", "/srv/www/logs/access.log"},
        {"/srv", "/var/log/web", "access.log", "", "/var/log/web/access.log"},
        {"/srv", "logs", "/tmp/main.log", "", "/tmp/main.log"},
    };
    for (const Case& c : cases) {
        Sandbox box;
        winreg::Key root, logs, hosts, own;
        root.create(winreg::HKEY_LOCAL_MACHINE, kServerKey);
        root.setString("ServerRoot", c.serverRoot);
        logs.create(root.get(), "Logs");
        logs.setString("LogDir", c.logDir);
        logs.setString("TransferLog", c.mainLog);
        hosts.create(root.get(), "MultiHome\\HostName");
        // The value name "id0" ties the host name to its log under the other key.
        hosts.setString("id0", "shop.example");
        own.create(root.get(), "MultiHome\\TransferLog");
        own.setString("id0", c.ownLog);
        IdentityTable table = ChooseIdentityList(winreg::HKEY_LOCAL_MACHINE);
        EXPECT_EQ(c.want, GetStatsLogPath(winreg::HKEY_LOCAL_MACHINE, "shop.example", &table));
        // By value name too; an unknown identity or no table gives the main log.
        EXPECT_EQ(c.want, GetStatsLogPath(winreg::HKEY_LOCAL_MACHINE, "id0", &table));
        // Works out the main log apart from the tested code: an absolute file stands alone, an
        // absolute folder, by slash or drive colon, drops ServerRoot, and a slash is added only
        // where one is missing, so "/srv/www/" and "logs/" give "/srv/www/logs/access.log".
        const std::string mainLog = c.mainLog[0] == '/' ? c.mainLog
                                    : c.logDir[0] == '/' || c.logDir[1] == ':'
                                        ? c.logDir + (c.logDir.back() == '/' ? "" : "/") + c.mainLog
                                        : c.serverRoot + (c.serverRoot.back() == '/' ? "" : "/") + c.logDir +
                                              (c.logDir.back() == '/' ? "" : "/") + c.mainLog;
        EXPECT_EQ(mainLog, GetStatsLogPath(winreg::HKEY_LOCAL_MACHINE, "shop.example", nullptr));
        // A name the table does not hold behaves as if there were no table.
        EXPECT_EQ(mainLog, GetStatsLogPath(winreg::HKEY_LOCAL_MACHINE, "nobody", &table));
    }
}

TEST(ChooseIdentityList, ListsIdentitiesSortedWithTheirLogs) {
    Sandbox box;
    winreg::Key hosts, logs;
    hosts.create(winreg::HKEY_LOCAL_MACHINE, std::string(kServerKey) + "\\MultiHome\\HostName");
    // Value names and host names run in different orders, so a table sorted by host name would
    // fail the index checks below.
    hosts.setString("a", "zeta");
    hosts.setString("b", "alpha");
    hosts.setString("c", "Beta");
    logs.create(winreg::HKEY_LOCAL_MACHINE, std::string(kServerKey) + "\\MultiHome\\TransferLog");
    // One identity of three has a log of its own; the others must keep an empty optional, not an
    // empty string.
    logs.setString("b", "alpha.log");
    IdentityTable t = ChooseIdentityList(winreg::HKEY_LOCAL_MACHINE);
    ASSERT_EQ(3u, t.size());
    EXPECT_EQ("zeta", t[0].hostName);  // registry order
    EXPECT_FALSE(t[0].transferLog);
    EXPECT_EQ("alpha.log", t[1].transferLog.value_or(""));
    // Compared without case: byte order would put "Beta" first.
    EXPECT_EQ((std::vector<std::string>{"alpha", "Beta", "zeta"}), SortedIdentityNames(t));
    // An index into the table, not into the sorted names, where "alpha" comes at 0.
    EXPECT_EQ(1, FindIdentity(t, "alpha"));
    // Found by its value name; its host name is "Beta".
    EXPECT_EQ(2, FindIdentity(t, "c"));
    EXPECT_EQ(-1, FindIdentity(t, "ALPHA"));
    EXPECT_EQ(-1, FindIdentity(t, ""));
    // Nothing was stored under this root, so the key does not open and the list is empty.
    EXPECT_TRUE(ChooseIdentityList(winreg::HKEY_CURRENT_USER).empty());
}

// ---- report ----

TEST(Report, HeaderLinesEscapingAndClosedTables) {
    ReportInput in;
    // Identity, filter and host each carry characters that mean something in HTML, so a value put
    // in raw would show.
    in.identity = "shop<1>";
    in.urlFilter = "/a&b\"";
    in.date = "Thu Dec 17 01:00:00 2026";
    in.texts.todayRequests = "3";
    in.texts.sevenDayCaption = "Last 2 Days";
    // The blank after the first host has to survive, as a looked-up name is stored with it.
    in.rows = {{"<script>evil ", "2", "10"}, {"10.0.0.1", "1", "5"}};
    const std::string r = ReportText(in);
    // Position 0 ties the match to the start, so nothing may come before the head; it also checks
    // the CR LF of each line.
    EXPECT_EQ(0u, r.find("<HTML>\r\n<HEAD><TITLE>Summary Statistics for shop&lt;1&gt;</TITLE></HEAD>\r\n"
                         "<BODY bgcolor=\"#FFFFFF\">\r\n"
                         "<H2>Morvatch for shop&lt;1&gt; <br>\"/a&amp;b&quot;\"</H2>\r\n"
                         "<p><font size=-2 face=\"Arial,Helv\">Thu Dec 17 01:00:00 2026</font><p>\r\n"));
    EXPECT_NE(std::string::npos,
              r.find("<tr><td>&lt;script&gt;evil </td><td width=10></td><td ALIGN=\"RIGHT\">2</td>"
                     "<td width=20></td><td ALIGN=\"RIGHT\">10</td></tr>\r\n"));
    EXPECT_EQ(std::string::npos, r.find("<script>"));
    auto count = [&](const std::string& s) {
        std::size_t n = 0;
        // Moves on by one character after a hit, so no later match is skipped.
        for (std::size_t p = r.find(s); p != std::string::npos; p = r.find(s, p + 1)) ++n;
        return n;
    };
    // The outer table and the two nested ones, totals and hosts; each must also be closed.
    EXPECT_EQ(3u, count("<table"));
    EXPECT_EQ(3u, count("</table>"));
    EXPECT_EQ(count("<tr>"), count("</tr>"));
    EXPECT_NE(std::string::npos, r.find("</table>\r\n</BODY>\r\n</HTML>\r\n"));

    // Bytes HTML cannot hold (a NUL of a broken request) never reach the file raw.
    ReportInput odd;
    // The length is given because the NUL would end a string made from the literal alone.
    odd.identity = std::string("a\0b", 3);
    odd.rows = {{std::string("h\0\x01st", 5), "1", "1"}};
    const std::string shown = ReportText(odd);
    EXPECT_EQ(std::string::npos, shown.find('\0'));
    EXPECT_EQ(std::string::npos, shown.find('\x01'));
    // Each control byte becomes one replacement character of its own; neighbours are not merged.
    EXPECT_NE(std::string::npos, shown.find("<tr><td>h\xEF\xBF\xBD\xEF\xBF\xBDst</td>"));

    ReportInput plain;
    // With neither identity nor filter, title and heading stand without "for" and without a second
    // line. The two checks after it set one of them at a time, to reach the remaining headings.
    EXPECT_NE(std::string::npos, ReportText(plain).find("<TITLE>Summary Statistics</TITLE></HEAD>\r\n"
                                                        "<BODY bgcolor=\"#FFFFFF\">\r\n<H2>Morvatch</H2>"));
    plain.urlFilter = "/x";
    EXPECT_NE(std::string::npos, ReportText(plain).find("<H2>Morvatch <br>\"/x\"</H2>"));
    plain.urlFilter.clear();
    plain.identity = "shop";
    EXPECT_NE(std::string::npos, ReportText(plain).find("<H2>Morvatch for shop</H2>"));
}

TEST(Report, UnwritableFileIsAnError) {
    Sandbox box;
    std::string why;
    // The folder is missing, so open itself fails and has to give a reason.
    EXPECT_FALSE(WriteReport(box.file("no/such/folder/morvat.html"), ReportInput{}, &why));
    EXPECT_FALSE(why.empty());
    // On Linux this device opens but refuses every write with ENOSPC, which leads into the error
    // branch of the write loop.
    EXPECT_FALSE(WriteReport("/dev/full", ReportInput{}, &why));
    EXPECT_TRUE(WriteReport(box.file("morvat.html"), ReportInput{}, &why));
    // Compares whole contents, so a lost tail or a changed line end would show.
    EXPECT_EQ(ReportText(ReportInput{}), morvat_test::ReadFile(box.file("morvat.html")));
}
