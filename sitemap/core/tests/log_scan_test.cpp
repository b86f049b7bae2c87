// The access-log scans over small fixture logs, with a fixed clock.
#include <gtest/gtest.h>

#include <atomic>

#include "sitemap/core/log_scan.h"
#include "sitemap/core/tests/scratch.h"

using namespace lorvish;

namespace {

// 10 Jan 2026 12:00:00 local time, the scans' "now".
std::time_t noon10() {
    // tm_year counts from 1900 and tm_mon from 0, so 126, 0 and 10 mean 10 January 2026. With
    // tm_isdst at -1, mktime decides for itself whether summer time applies.
    std::tm tm{};
    tm.tm_year = 126, tm.tm_mon = 0, tm.tm_mday = 10, tm.tm_hour = 12, tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Builds one log line, newline included. Month and year are fixed, so day and hour alone place an
// entry before or after the scans' cut-off: with a limit of seven days from noon10, entries of day
// 1 and 2 are old and those of day 9 recent.
std::string line(const std::string& host, const std::string& identity, int day, const std::string& request,
                 const std::string& status = "200", const std::string& bytes = "100", int hour = 12) {
    char stamp[64];
    // With a two-digit day and hour the stamp takes 28 characters, such as [09/Jan/2026:12:00:00
    // +0000], well within the buffer.
    std::snprintf(stamp, sizeof stamp, "[%02d/Jan/2026:%02d:00:00 +0000]", day, hour);
    return host + " " + identity + " " + stamp + " \"" + request + "\" " + status + " " + bytes + "\n";
}

struct Log {
    test::Scratch s;
    // The log has one fixed name, so calling target again within a test is meant to replace the
    // content scanned before. An earlier ScanTarget then names the new content as well.
    ScanTarget target(const std::string& path, const std::string& content,
                      const std::string& identity = "www") {
        ScanTarget t;
        t.hostPart = "www";
        t.pathPart = path;
        t.identity = identity;
        t.logPath = s.write("access.log", content);
        return t;
    }
    ScanOptions options() const {
        ScanOptions o;
        // The clock is a function, replaced here so that "recent" does not depend on the day the
        // tests run. Tests needing more options change the copy they get.
        o.now = noon10;
        return o;
    }
};

TEST(LogScan, SplitsALine) {
    LogLine l;
    ASSERT_TRUE(
        SplitLogLine("a.b.c www [09/Jan/2026:08:30:15 +0000] \"HEAD /GETTER/x.html HTTP/1.0\" 404 -\n", l));
    EXPECT_EQ(l.host, "a.b.c");
    EXPECT_EQ(l.identity, "www");
    EXPECT_EQ(l.url, "/GETTER/x.html");  // the method is the first word, not a GET in the URL
    // The closing quote stays on the protocol, since the request is cut at its blanks.
    EXPECT_EQ(l.protocol, "HTTP/1.0\"");
    EXPECT_EQ(l.status, "404");
    // A dash for the byte count is kept as text; the split itself converts nothing to a number.
    EXPECT_EQ(l.bytes, "-");
    // The zone offset is left out of the time text.
    EXPECT_EQ(l.timeText, "09/Jan/2026:08:30:15");
    // Without a bracketed time the split reports failure, even though request, status and bytes
    // are there.
    EXPECT_FALSE(SplitLogLine("no brackets here \"GET / HTTP/1.0\" 200 1\n", l));
}

TEST(LogScan, MatchingRules) {
    struct Case {
        const char* path;
        const char* url;
        bool match;
    };
    // The link's path comes first, the logged URL second. "/" matches itself alone, a script under
    // /cgi-bin/ also matches with a query or a further path behind it, and a plain page matches
    // neither with a query nor in other case.
    for (const Case c :
         {Case{"/", "/", true}, Case{"/", "/a.html", false}, Case{"/cgi-bin/x", "/cgi-bin/x?q", true},
          Case{"/cgi-bin/x", "/cgi-bin/x/more", true}, Case{"/a.html", "/a.html?q", false},
          Case{"/a.html", "/A.html", false}})
        EXPECT_EQ(UrlMatches(c.path, c.url), c.match) << c.path << " " << c.url;
    // A dash in the log names no server, so it matches whichever identity is asked for.
    EXPECT_TRUE(IdentityMatches("-", "www"));
    EXPECT_TRUE(IdentityMatches("WWW:8080", "www"));
    EXPECT_FALSE(IdentityMatches("www2", "www"));
    // The level is the number of labels kept from the right, with the dot before them. A host
    // without a dot is returned whole, and numeric addresses share one group.
    EXPECT_EQ(DomainOfHost("a.b.c", 1), ".c");
    EXPECT_EQ(DomainOfHost("a.b.c", 2), ".b.c");
    EXPECT_EQ(DomainOfHost("localhost", 1), "localhost");
    EXPECT_EQ(DomainOfHost("10.1.2.3", 1), "[numerical]");
    // Reversed names put hosts of one domain next to each other when sorted. An address already
    // has its most general part first and stays as it is.
    EXPECT_EQ(ReverseHostName("a.b.c"), "c.b.a");
    EXPECT_EQ(ReverseHostName("10.1.2.3"), "10.1.2.3");
}

TEST(LogScan, ActivityOverOldAndRecentLines) {
    Log log;
    // The same summary goes through all the scans below, so the expected figures also show that a
    // scan starts from zero: the second gives 2 requests, not 4.
    ActivitySummary a;
    // Only older lines: totals, nothing recent, no start.
    ScanTarget t = log.target("/a.html", line("h1", "www", 1, "GET /a.html HTTP/1.0") +
                                             line("h2", "-", 1, "GET /a.html HTTP/1.0", "200", "1536"));
    ASSERT_EQ(ScanForActivity(t, 7, log.options(), a), ScanResult::ok);
    EXPECT_EQ(a.totalRequests, 2u);
    EXPECT_EQ(a.totalHosts, 2u);
    // 100 bytes by default from h1 and 1536 from h2.
    EXPECT_EQ(a.totalBytes, 1636u);
    EXPECT_EQ(a.recentRequests, 0u);
    EXPECT_EQ(a.start, -1);

    // Other identities, other paths and lines without a stamp are passed over.
    t = log.target("/a.html", line("h1", "other", 9, "GET /a.html HTTP/1.0") + "h1 www /a.html no stamp\n" +
                                  line("h1", "www", 2, "GET /b.html?/a.html HTTP/1.0") +
                                  line("h3", "www", 9, "GET /a.html HTTP/1.0") +
                                  line("h3", "www", 9, "GET /a.html HTTP/1.0"));
    ASSERT_EQ(ScanForActivity(t, 7, log.options(), a), ScanResult::ok);
    // Only the two h3 lines count. The third line asks for /b.html and has the link's path merely
    // in its query.
    EXPECT_EQ(a.totalRequests, 2u);
    EXPECT_EQ(a.recentRequests, 2u);
    // Both recent requests come from h3, so they make one host.
    EXPECT_EQ(a.recentHosts, 1u);
    EXPECT_EQ(a.start, 3);  // the line after the last one dated before it
    EXPECT_NE(a.firstTime, 0);

    // One line: that time first, last 0, one day.
    t = log.target("/a.html", line("h1", "www", 9, "GET /a.html HTTP/1.0"));
    ASSERT_EQ(ScanForActivity(t, 7, log.options(), a), ScanResult::ok);
    EXPECT_NE(a.firstTime, 0);
    EXPECT_EQ(a.lastTime, 0);
    EXPECT_EQ(a.requestsPerDay, 1u);

    // 36 hours make one day, 37 two.
    t = log.target("/a.html", line("h", "www", 1, "GET /a.html HTTP/1.0", "200", "1", 0) +
                                  line("h", "www", 2, "GET /a.html HTTP/1.0", "200", "1", 12) +
                                  line("h", "www", 2, "GET /a.html HTTP/1.0", "200", "1", 12));
    ASSERT_EQ(ScanForActivity(t, 7, log.options(), a), ScanResult::ok);
    // From 1 January 00:00 to 2 January 12:00 is one day and 12 hours. Half a day over is still
    // dropped, so 3 requests fall on one day.
    EXPECT_EQ(a.requestsPerDay, 3u);
    t = log.target("/a.html", line("h", "www", 1, "GET /a.html HTTP/1.0", "200", "1", 0) +
                                  line("h", "www", 2, "GET /a.html HTTP/1.0", "200", "1", 13) +
                                  line("h", "www", 2, "GET /a.html HTTP/1.0", "200", "1", 13));
    // One hour more leaves 13 hours over, which is above half a day and counts as a second day.
    ASSERT_EQ(ScanForActivity(t, 7, log.options(), a), ScanResult::ok);
    EXPECT_EQ(a.requestsPerDay, 1u);  // 3 over two days: 1, the remainder 1 not above 2 / 2
}

TEST(LogScan, DomainsRequestsStopAndNoLog) {
    Log log;
    const std::string content = line("old.x.com", "www", 1, "GET /a.html HTTP/1.0") +
                                line("a.b.com", "www", 9, "GET /a.html HTTP/1.0", "200") +
                                line("c.b.com", "www", 9, "GET /a.html HTTP/1.0", "99") +
                                line("10.0.0.1", "www", 9, "GET /a.html HTTP/1.0", "404");
    ScanTarget t = log.target("/a.html", content);
    std::vector<DomainCount> domains;
    // The second argument is the line to start from, counted from 0, the figure ScanForActivity
    // gives as start. Starting at 1 leaves out old.x.com, so .com gets 2 and not 3.
    ASSERT_EQ(ScanForDomains(t, 1, log.options(), domains), ScanResult::ok);
    ASSERT_EQ(domains.size(), 2u);
    EXPECT_EQ(domains[0].key, ".com");
    EXPECT_EQ(domains[0].count, 2u);
    EXPECT_EQ(domains[1].key, "[numerical]");
    ScanOptions two = log.options();
    two.domainLevels = 2;
    ASSERT_EQ(ScanForDomains(t, 1, two, domains), ScanResult::ok);
    EXPECT_EQ(domains[0].key, ".b.com");
    EXPECT_EQ(domains[0].count, 2u);  // a.b.com beside c.b.com

    std::vector<LogRequest> requests;
    ASSERT_EQ(ScanForRequests(t, 1, log.options(), requests), ScanResult::ok);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].host, "10.0.0.1");  // the latest first
    EXPECT_EQ(requests[1].status, "99");
    // The earliest of the three comes last, and its reversed name is kept beside the host for
    // sorting by domain.
    EXPECT_EQ(requests[2].reversedHost, "com.b.a");

    // A reverse lookup names an address.
    ScanOptions named = log.options();
    named.reverseLookup = true;
    // An empty result means that the address has no name.
    named.lookup = [](const std::string& a) {
        return a == "10.0.0.1" ? std::string("ten.example.org") : std::string();
    };
    ASSERT_EQ(ScanForRequests(t, 1, named, requests), ScanResult::ok);
    EXPECT_EQ(requests[0].host, "ten.example.org");

    // The scan gets a pointer to this flag, so the flag must outlive the scan. It is set
    // beforehand, which makes the stop certain without a second thread.
    std::atomic<bool> stop{true};
    ScanOptions stopped = log.options();
    stopped.stop = &stop;
    // A leftover row, to show that a stopped scan also empties its output.
    domains.push_back({"x", 1});
    EXPECT_EQ(ScanForDomains(t, 0, stopped, domains), ScanResult::stopped);
    EXPECT_TRUE(domains.empty());
    ActivitySummary a;
    EXPECT_EQ(ScanForActivity(t, 7, stopped, a), ScanResult::stopped);

    t.logPath = log.s.path() + "/missing.log";
    // Run with the options that have no stop flag, so the result can only come from the missing
    // file.
    EXPECT_EQ(ScanForActivity(t, 7, log.options(), a), ScanResult::noLog);
}

}  // namespace
