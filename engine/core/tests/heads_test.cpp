// The response head builders and the cookies of persistent variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/heads.h"
#include "engine/core/memory.h"
#include "engine/core/tests/support.h"

namespace vexil {
namespace {

using test::Store;

// Owns the text that the head builders grow through a char**, so several calls on one Head append
// to the same buffer. It must not be copied, because both destructors would free the same pointer.
struct Head {
    char* text = nullptr;
    ~Head() { MemFree(text); }
    // A head that nothing was written to has a null text and reads as empty.
    std::string str() const { return text ? text : ""; }
};

// The cookie date of a moment, written the way the head writes it.
std::string CookieDate(std::time_t when) {
    // The names are spelled out here because strftime would take them from the current locale.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&when, &tm);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d-%s-%04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// The expiry in a Set-Cookie line, allowing for the second turning over.
bool ExpiresAbout(const std::string& line, std::time_t before, std::time_t after, long life) {
    // The builder reads the clock itself, somewhere between the two readings, so each second in
    // that span is tried. With before 100, after 101 and life 60, an expiry of 160 or 161 is
    // accepted.
    for (std::time_t t = before; t <= after; ++t)
        if (line.find("; expires=" + CookieDate(t + life) + "; ") != std::string::npos) return true;
    return false;
}

// Status 201 is passed on purpose: it has no row of its own in the status table, so both the
// status line and the Status header fall back to "200 OK".
TEST(Heads, StatusLinesAndTheFixedHeaders) {
    Store store;
    Head head;
    ASSERT_EQ(AddResponseHead(store, &head.text, "Quendor/1.0", "HTTP/1.0", 201, 0), 1);
    ASSERT_EQ(AddStatusHeader(store, &head.text, 201), 1);
    std::string text = head.str();
    // The date's shape: "Date: Wdy, DD Mon YYYY HH:MM:SS GMT".
    const std::string date = "Date: Www, 00 Mmm 0000 00:00:00 GMT\r\n";
    // The lengths are 17 for the status line, 37 for the date line, 21 for the Server line and 16
    // for the Status line, each with its CRLF, which makes 91 in all.
    ASSERT_EQ(text.size(), 17 + date.size() + 21 + 16) << text;
    EXPECT_EQ(text.substr(0, 17), "HTTP/1.0 200 OK\r\n");
    std::string seen = text.substr(17, date.size());
    // The template is matched by character class: 0 stands for a digit, W and M for a capital, w
    // and m for a small letter, and the rest must match exactly. The M of GMT is therefore only
    // checked as a capital here.
    for (std::size_t i = 0; i < date.size(); ++i) {
        char want = date[i];
        char got = seen[i];
        if (want == '0')
            EXPECT_TRUE(got >= '0' && got <= '9') << seen;
        else if (want == 'W' || want == 'M')
            EXPECT_TRUE(got >= 'A' && got <= 'Z') << seen;
        else if (want == 'w' || want == 'm')
            EXPECT_TRUE(got >= 'a' && got <= 'z') << seen;
        else
            EXPECT_EQ(got, want) << seen;
    }
    std::time_t now = std::time(nullptr);
    std::string today = CookieDate(now).substr(0, 16);  // "Wdy, DD-Mon-YYYY"
    // The Date header separates day, month and year with blanks where the cookie date uses
    // hyphens, so the hyphens are replaced before comparing.
    for (char& c : today)
        if (c == '-') c = ' ';
    // Offset 6 skips "Date: ", and 16 characters cover the weekday, day, month and year, leaving
    // out the time of day.
    EXPECT_EQ(seen.substr(6, 16), today) << "English names, UTC";
    EXPECT_EQ(text.substr(17 + date.size()), "Server: Quendor/1.0\r\nStatus: 200 OK\r\n");

    Head other;
    ASSERT_EQ(AddStatusHeader(store, &other.text, 404), 1);
    ASSERT_EQ(AddLocationHeader(store, &other.text, "/a.vx"), 1);
    ASSERT_EQ(AddContentHeaders(store, &other.text, "text/html", 1234567), 1);
    ASSERT_EQ(AddKeepAliveHeader(store, &other.text), 1);
    EXPECT_EQ(other.str(),
              "Status: 404 Not Found\r\nLocation: /a.vx\r\nContent-type: text/html\r\n"
              "Content-length: 1234567\r\nConnection: Keep-Alive\r\n");
}

// The last two rows cover codes outside the table, 201 and 0, which both give "200 OK".
TEST(Heads, StatusTable) {
    const std::pair<int, const char*> rows[] = {{200, "200 OK"},           {204, "204 No Response"},
                                                {302, "302 Found"},        {304, "304 Use Local Copy"},
                                                {400, "400 Bad Request"},  {401, "401 Unauthorized"},
                                                {403, "403 Forbidden"},    {404, "404 Not Found"},
                                                {500, "500 Server Error"}, {501, "501 Not Implemented"},
                                                {201, "200 OK"},           {0, "200 OK"}};
    for (const auto& [code, text] : rows) EXPECT_STREQ(StatusText(code), text) << code;
}

TEST(Heads, NoCacheLines) {
    Store store;
    Head head;
    ASSERT_EQ(AddResponseHead(store, &head.text, "S", "HTTP/1.0", 302, 1), 1);
    std::string text = head.str();
    std::size_t pragma =
        text.find("\r\npragma: no-cache\r\nCache-control: no-cache, no-store, must-revalidate\r\nExpires: ");
    ASSERT_NE(pragma, std::string::npos) << text;
    EXPECT_EQ(text.compare(0, 20, "HTTP/1.0 302 Found\r\n"), 0);
    EXPECT_EQ(text.substr(text.size() - 6), " GMT\r\n");
}

// With no i_cookie_life or i_cookie_path in the store, the defaults apply: 15552000 seconds, which
// is 180 days of 86400, and the path "/".
TEST(Heads, PersistentCookie) {
    Store store;
    block_add(store, "cart", "a  b");
    ASSERT_EQ(AddPersistVar(store, "cart"), 1);
    // Registering a name does not need a variable behind it; the name joins the blank-separated
    // list and is passed over when the cookies are written.
    ASSERT_EQ(AddPersistVar(store, "missing"), 1);
    EXPECT_STREQ(block_find(store, "i_priv_persist"), "cart missing");
    Head head;
    std::time_t before = std::time(nullptr);
    ASSERT_EQ(AddPersistentCookies(store, &head.text), 1);
    std::time_t after = std::time(nullptr);
    std::string line = head.str();
    // The name is written in capitals, and the run of two blanks in the value becomes a single
    // %20.
    EXPECT_EQ(line.rfind("Set-Cookie: CART=a%20b; expires=", 0), 0u) << line;
    EXPECT_TRUE(ExpiresAbout(line, before, after, 15552000)) << line;
    EXPECT_EQ(line.substr(line.size() - 10), "; path=/\r\n");
    EXPECT_EQ(line.find("Set-Cookie", 1), std::string::npos) << "a name without a variable is skipped";
}

TEST(Heads, CookieLifePathAndCase) {
    Store store;
    // Leading and trailing blanks are dropped and inner runs shrink to one, so this value is sent
    // as x%20y%20z. A value of blanks alone still gives a cookie, with nothing after the equals
    // sign.
    block_add(store, "Who", "  x  y z ");
    block_add(store, "blank", "   ");
    // A life of "0" has to count as a real setting that expires the cookie at once, not as a
    // missing one that brings back the 180 days.
    block_add(store, "i_cookie_life", "0");
    block_add(store, "i_cookie_path", "/shop");
    AddPersistVar(store, "Who");
    AddPersistVar(store, "blank");
    Head head;
    std::time_t before = std::time(nullptr);
    ASSERT_EQ(AddPersistentCookies(store, &head.text), 1);
    std::time_t after = std::time(nullptr);
    std::string text = head.str();
    EXPECT_NE(text.find("Set-Cookie: WHO=x%20y%20z; expires="), std::string::npos) << text;
    EXPECT_NE(text.find("Set-Cookie: BLANK=; expires="), std::string::npos) << text;
    EXPECT_TRUE(ExpiresAbout(text, before, after, 0)) << text;
    EXPECT_NE(text.find("; path=/shop\r\n"), std::string::npos);

    // From here to the end of the test names keep their case, so Who is no longer written as WHO.
    test::ScopedSettings keepCase([](EngineSettings& s) { s.cookieCase = true; });
    Head kept;
    ASSERT_EQ(AddCookieHeader(store, &kept.text, "Who", "v", 60, "/"), 1);
    EXPECT_EQ(kept.str().rfind("Set-Cookie: Who=v; expires=", 0), 0u);
}

// The current time plus or minus 400000000000 seconds falls outside the years 1970 to 9999, so the
// expiry is held at the nearest end. That makes the expected text exact, whatever the clock says.
TEST(Heads, CookieDatesAtTheEndsOfTheRange) {
    Store store;
    const struct {
        long life;
        const char* expires;
    } cases[] = {
        {400000000000L, "Fri, 31-Dec-9999 23:59:59 GMT"},
        {-400000000000L, "Thu, 01-Jan-1970 00:00:00 GMT"},
    };
    for (const auto& c : cases) {
        Head head;
        ASSERT_EQ(AddCookieHeader(store, &head.text, "n", "v", c.life, "/"), 1);
        EXPECT_EQ(head.str(), std::string("Set-Cookie: N=v; expires=") + c.expires + "; path=/\r\n");
    }
}

// Line breaks are put into each argument in turn. Cookie parts keep them in encoded form as
// %0D%0A, while the other headers drop them, so the text that followed joins the same line.
TEST(Heads, NoRequestValueBreaksALine) {
    Store store;
    Head head;
    ASSERT_EQ(AddCookieHeader(store, &head.text, "a\r\nSet-Cookie: x", "v\r\nLocation: y", 60, "/\r\nX: z"),
              1);
    ASSERT_EQ(AddLocationHeader(store, &head.text, "/p\r\nSet-Cookie: evil=1"), 1);
    ASSERT_EQ(AddContentHeaders(store, &head.text, "text/html\r\nX-Injected: 1", 0), 1);
    ASSERT_EQ(AddResponseHead(store, &head.text, "S\r\nX: 1", "HTTP/1.0\n", 200, 0), 1);
    std::string text = head.str();
    std::size_t lines = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\r' && text[i + 1] == '\n') ++lines;
    // Seven lines are expected: one cookie, one Location, two content headers, and the status,
    // Date and Server lines of the response head.
    EXPECT_EQ(lines, 7u) << text;
    // Counting bare line feeds as well catches one that has no carriage return before it, such as
    // the one at the end of the protocol argument.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << text;
    EXPECT_NE(text.find("Set-Cookie: A%0D%0ASET-COOKIE: X=v%0D%0ALocation:%20y; expires="), std::string::npos)
        << text;
    EXPECT_NE(text.find("; path=/%0D%0AX: z\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Location: /pSet-Cookie: evil=1\r\n"), std::string::npos);
    EXPECT_NE(text.find("Content-type: text/htmlX-Injected: 1\r\n"), std::string::npos);
}

TEST(Heads, ExtraHeadersAsTheyStand) {
    Store store;
    Head head;
    // Having no extra headers counts as success and adds nothing.
    ASSERT_EQ(AddExtraHeaders(store, &head.text), 1);
    EXPECT_EQ(head.str(), "");
    ASSERT_EQ(AddExtraHeader(store, "X-A: 1\r\n"), 1);
    ASSERT_EQ(AddExtraHeader(store, "X-B: 2\r\n"), 1);
    ASSERT_EQ(AddExtraHeaders(store, &head.text), 1);
    EXPECT_EQ(head.str(), "X-A: 1\r\nX-B: 2\r\n");
}

// A page cannot frame the reply a second way: the engine writes the length
// and the connection's fate, and a refused line is logged.
TEST(Heads, FramingHeadersFromAPageAreLeftOut) {
    test::TempDir dir;
    const std::string log = dir.file("errors.log");
    test::ScopedSettings settings([&](EngineSettings& e) {
        e.errorLog = true;
        e.errorLogPath = log;
    });
    Store store;
    // Each call returns 1, even for a refused header, so a refusal shows only in the output and
    // the log. The name before the colon is compared whole, without regard to case or surrounding
    // blanks: " CONNECTION " is refused, while Content-Length-Note merely shares a beginning and
    // is kept.
    for (const char* line : {"Content-Length: 0\r\n", "transfer-encoding: chunked\r\n",
                             " CONNECTION : close\r\n", "X-Kept: 1\r\n", "Content-Length-Note: 2\r\n"})
        ASSERT_EQ(AddExtraHeader(store, line), 1) << line;
    Head head;
    ASSERT_EQ(AddExtraHeaders(store, &head.text), 1);
    EXPECT_EQ(head.str(), "X-Kept: 1\r\nContent-Length-Note: 2\r\n");
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The log repeats the name as the page wrote it, with its case and blanks.
    for (const char* name : {"Content-Length", "transfer-encoding", " CONNECTION "})
        EXPECT_NE(text.find(std::string("Header refused: the reply's framing is the engine's: ") + name),
                  std::string::npos)
            << text;
}

}  // namespace
}  // namespace vexil

namespace vexil {
namespace {

// The lock-free UTC fields agree with the C library's over the years a head
// can write: leap days, century years, the ends of the range, and a sweep.
TEST(UtcFields, AgreeWithGmtime) {
    // The chosen moments sit on both sides of a change: 951782400 starts 29 February 2000 and
    // 951868800 starts 1 March, while 4107542399 and 4107542400 are the last second of 28 February
    // and the first of 1 March 2100, which is no leap year. 253402300799 is the last second of
    // 9999.
    std::vector<long long> moments = {0,          59,         86399,        86400,
                                      951782400,  951868799,  951868800,    4107542400,
                                      4107542399, 4102444800, 253402300799, 1781740800};
    // The step is 90 days and 1777 seconds, so the time of day shifts with each sample as well as
    // the date, over more than 32000 samples.
    for (long long t = 0; t <= 253402300799LL; t += 7777777) moments.push_back(t);
    for (long long t : moments) {
        std::time_t when = static_cast<std::time_t>(t);
        std::tm expected{};
        ASSERT_NE(gmtime_r(&when, &expected), nullptr);
        std::tm got{};
        UtcFields(t, &got);
        ASSERT_EQ(got.tm_year, expected.tm_year) << t;
        ASSERT_EQ(got.tm_mon, expected.tm_mon) << t;
        ASSERT_EQ(got.tm_mday, expected.tm_mday) << t;
        ASSERT_EQ(got.tm_hour, expected.tm_hour) << t;
        ASSERT_EQ(got.tm_min, expected.tm_min) << t;
        ASSERT_EQ(got.tm_sec, expected.tm_sec) << t;
        ASSERT_EQ(got.tm_wday, expected.tm_wday) << t;
        ASSERT_EQ(got.tm_yday, expected.tm_yday) << t;
    }
}

}  // namespace
}  // namespace vexil
