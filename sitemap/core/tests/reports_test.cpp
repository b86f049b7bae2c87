/*
 * Checks the text of the three reports on a link (activity, domains, requests) and the table model
 * that shows their rows. Figures, titles and sorted rows are made first, then put into HTML, and
 * the finished pages are saved and compared with stored files. The input is written out by hand,
 * so no log is scanned here. Tests that print dates need a UtcZone alive while they run.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>

#include "sitemap/core/report_table.h"
#include "sitemap/core/reports.h"
#include "sitemap/core/tests/scratch.h"

using namespace lorvish;

namespace {

constexpr std::time_t kNow = 1797681600;  // 19 December 2026, 12:00:00 UTC
// Whole days suit this arithmetic, as UTC has no clock changes: kNow - 18 * kDay is noon on 1
// December.
constexpr std::time_t kDay = 86400;

// Dates are local time: these tests fix the zone.
class UtcZone {
public:
    // The variable is set in the initialiser list, before tzset makes the C library read it.
    UtcZone() : env_("TZ", "UTC") { tzset(); }
    ~UtcZone() { tzset(); }

private:
    talvern::test::ScopedEnv env_;
};

// Comparing lists of lines lets a failure point to the line that differs.
QStringList lines(const QString& text) { return text.split(QLatin1Char('\n')); }

QString readFile(const QString& path) {
    QFile f(path);
    // An unreadable file gives an empty text. A missing golden file thus fails the comparison,
    // since the saved reports are not empty.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

TEST(Reports, Kilobytes) {
    // Halves round up: 1536 bytes are 1.5 KB and show 2, while 1535 show 1. Anything from 1 to
    // 1023 shows "< 1", even 1023, which would round to 1, and 0 stays a plain 0.
    const std::pair<std::uint32_t, const char*> cases[] = {{1536, "2"},   {1535, "1"}, {1, "< 1"},
                                                           {1023, "< 1"}, {0, "0"},    {1024, "1"}};
    for (const auto& [bytes, shown] : cases) EXPECT_EQ(KilobytesFigure(bytes), QLatin1String(shown)) << bytes;
    // "< 1" reaches the file escaped.
    const QString html =
        ActivityHtml(QStringLiteral("x"), RecentTitle(7), QString(), {"0", "0", "1", "1", "1", "< 1", "< 1"});
    EXPECT_TRUE(html.contains(QStringLiteral("Total Bytes Served:        &lt; 1\n")));
}

TEST(Reports, PeriodTitles) {
    UtcZone zone;
    struct Case {
        std::time_t first, last;
        const char* title;
    };
    // A last time of 0 means a single request, as a scan leaves it for one line. Both ends of the
    // period then take the first date.
    const Case cases[] = {
        // No matching line: both dates are today.
        {0, 0, "From December 19, 2026 To December 19, 2026"},
        {kNow - 18 * kDay, 0, "From December 01, 2026 To December 01, 2026"},
        {kNow - 18 * kDay, kNow, "From December 01, 2026 To December 19, 2026"},
    };
    for (const Case& c : cases) EXPECT_EQ(PeriodTitle(c.first, c.last, kNow), QLatin1String(c.title));
    EXPECT_EQ(RecentTitle(30), QStringLiteral("Last 30 Days"));
}

TEST(Reports, DomainRows) {
    std::vector<DomainCount> rows{
        {".org", 2}, {".com", 5}, {".net", 2}, {".a-domain-key-of-forty-characters-long.x", 1}};
    // Higher counts come first and equal counts go by key, so .net moves ahead of .org although it
    // was added later.
    SortDomainRows(rows);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].key, ".com");
    // Equal counts: both listed.
    EXPECT_EQ(rows[1].key, ".net");
    EXPECT_EQ(rows[2].key, ".org");
    const QString html = DomainReportHtml(QStringLiteral("x"), 7, rows);
    // The field width is a minimum: a long key stays whole.
    EXPECT_TRUE(html.contains(QStringLiteral("       1 .a-domain-key-of-forty-characters-long.x\n")));
    // The count is set to the right in eight columns.
    EXPECT_TRUE(html.contains(QStringLiteral("       5                             .com\n")));
}

TEST(Reports, LogRowsInBothOrders) {
    // In the order ScanForRequests delivers, with the reversed host as the last field.
    const std::vector<LogRequest> latestFirst{
        {"c.b.com", "19/Dec/2026:12:00:00", "200", "com.b.c"},
        {"x.a.org", "19/Dec/2026:11:00:00", "404", "org.a.x"},
        {"10.0.0.9", "19/Dec/2026:10:00:00", "99", "10.0.0.9"},
        {"a.b.com", "19/Dec/2026:09:00:00", "304", "com.b.a"},
    };
    const auto clients = [](const std::vector<LogRow>& rows) {
        QStringList out;
        for (const LogRow& r : rows) out << r.client;
        return out;
    };
    // Order 0 leaves the rows as they came and shows the plain host names.
    EXPECT_EQ(clients(LogRows(latestFirst, 0, false, {})),
              (QStringList{"c.b.com", "x.a.org", "10.0.0.9", "a.b.com"}));
    // An empty answer means no name was found.
    const auto lookup = [](const std::string& a) {
        return a == "10.0.0.9" ? std::string("nine.example") : "";
    };
    // By domain, a.b.com beside c.b.com; the address sorts by its text and shows its name.
    EXPECT_EQ(clients(LogRows(latestFirst, 1, true, lookup)),
              (QStringList{"nine.example", "com.b.a", "com.b.c", "org.a.x"}));
    // An order other than the two known ones gives no rows at all.
    EXPECT_TRUE(LogRows(latestFirst, 2, false, {}).empty());

    const QString html = LogReportHtml(QStringLiteral("x"), 7, LogRows(latestFirst, 0, false, {}));
    // The status is filled up to three digits, so 99 becomes 099 and the columns stay in line.
    EXPECT_TRUE(html.contains(QStringLiteral("099      19/Dec/2026:10:00:00      10.0.0.9\n")));
}

// The three files line for line, with a link text that needs escaping.
TEST(Reports, GoldenFiles) {
    UtcZone zone;
    test::Scratch scratch;
    const QString link = QStringLiteral("http://www.example.com/<i>&.html");
    // The figures are set by hand, so that the files depend on the formatting alone.
    ActivitySummary s;
    s.recentRequests = 2;
    s.recentHosts = 1;
    s.totalRequests = 5;
    s.requestsPerDay = 1;
    s.totalHosts = 3;
    s.totalBytes = 1536;
    s.bytesPerDay = 300;
    // Four days back from kNow, which makes the period 15 to 19 December 2026.
    s.firstTime = kNow - 4 * kDay;
    s.lastTime = kNow;
    // A key with markup in it has to be escaped in the report just like the link text.
    const std::vector<DomainCount> domains{{".com", 3}, {"<b>", 1}};
    const std::vector<LogRequest> requests{{"a.example.com", "19/Dec/2026:12:00:00", "200", "com.example.a"},
                                           {"10.0.0.1", "18/Dec/2026:08:30:00", "404", "10.0.0.1"}};
    // Each name serves twice, for the file saved in the scratch folder and for the golden file it
    // is compared with.
    const std::pair<const char*, QString> cases[] = {
        {"activity.html",
         ActivityHtml(link, RecentTitle(7), PeriodTitle(s.firstTime, s.lastTime, kNow), ActivityFigures(s))},
        {"dominfo.html", DomainReportHtml(link, 7, domains)},
        {"loginfo.html", LogReportHtml(link, 7, LogRows(requests, 0, false, {}))},
    };
    for (const auto& [file, html] : cases) {
        const QString path = QString::fromStdString(scratch.file(file));
        ASSERT_TRUE(SaveReportFile(path, html));
        // The saved file is read back, so writing and encoding are checked along with the HTML.
        EXPECT_EQ(lines(readFile(path)),
                  lines(readFile(QStringLiteral(GOLDEN_DIR "/") + QLatin1String(file))))
            << file;
    }
    // A file that cannot be made: false, and nothing left behind.
    EXPECT_FALSE(SaveReportFile(QString::fromStdString(scratch.file("no/such/x.html")), QStringLiteral("x")));
    EXPECT_FALSE(std::filesystem::exists(scratch.file("no/such")));
}

TEST(Reports, TheWindowsTableOfRows) {
    ReportTable table({QStringLiteral("Requests"), QStringLiteral("Domain")});
    EXPECT_EQ(table.rowCount(), 0);
    // A row has its cells in the order of the headers: the count first, then the domain.
    table.setRows(DomainTableRows({{".b.com", 3}, {".c.org", 1}}));
    ASSERT_EQ(table.rowCount(), 2);
    ASSERT_EQ(table.columnCount(), 2);
    EXPECT_EQ(table.headerData(1, Qt::Horizontal).toString().toStdString(), "Domain");
    EXPECT_EQ(table.index(0, 0).data().toString().toStdString(), "3");
    EXPECT_EQ(table.index(1, 1).data().toString().toStdString(), ".c.org");
    // Outside the table, and other roles, give nothing.
    EXPECT_FALSE(table.index(2, 0).data().isValid());
    EXPECT_FALSE(table.index(0, 0).data(Qt::EditRole).isValid());
    // The window only shows the reports, so a cell must not offer editing.
    EXPECT_EQ(table.flags(table.index(0, 0)) & Qt::ItemIsEditable, Qt::NoItemFlags);

    // The same table can switch to another report. The headers set the number of columns, here
    // from two to three, and rows with three cells follow.
    table.setHeaders(
        {QStringLiteral("Status"), QStringLiteral("Request Time"), QStringLiteral("IP Address")});
    table.setRows(LogTableRows(
        {{QStringLiteral("099"), QStringLiteral("01/Jan/2026:10:00:00"), QStringLiteral("a.b")}}));
    // One row, not three: setRows replaces what was there and does not add to it.
    ASSERT_EQ(table.rowCount(), 1);
    EXPECT_EQ(table.columnCount(), 3);
    EXPECT_EQ(table.index(0, 0).data().toString().toStdString(), "099");
    EXPECT_EQ(table.index(0, 2).data().toString().toStdString(), "a.b");
}

}  // namespace
