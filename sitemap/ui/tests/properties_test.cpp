// The link property sheet's General page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QThreadPool>
#include <QTimer>
#include <QTreeView>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "platform/testsupport/files.h"
#include "sitemap/core/node.h"
#include "sitemap/core/startup.h"
#include "sitemap/ui/activity_page.h"
#include "sitemap/ui/link_properties.h"
#include "sitemap/ui/link_view.h"
#include "sitemap/ui/report_dialog.h"
#include "sitemap/ui/tests/fixture.h"

using namespace lorvish;
using lorvish::test::onDialog;
using lorvish::test::Program;
using lorvish::test::Site;

namespace {

// Sizes round up to whole kilobytes: 1024 gives 1, one byte more gives 2, and a single byte still
// gives 1. Zero gives an empty text, not "0".
TEST(GeneralPage, Kbytes) {
    struct Case {
        unsigned long long size;
        const char* text;
    };
    for (const Case c : {Case{1, "1"}, Case{1024, "1"}, Case{1025, "2"}, Case{0, ""}})
        EXPECT_EQ(KbytesText(c.size).toStdString(), c.text) << c.size;
}

// DescribeLink is fed nodes filled by hand, so no server, file or window is needed. The four nodes
// differ in what is known about them and in their flags, and each shows which fields are filled,
// blanked or disabled for it.
TEST(GeneralPage, WhatALinkShows) {
    CNode plain;
    plain.SetUrl("http://h/a.html", nullptr);
    plain.setLocalFile("/srv/a.html");
    plain.setContentType(std::string("text/html"));
    FileStatus fs;
    fs.regular = true;
    fs.size = 1025;
    fs.modified = 315626635;  // a fixed time; its text depends on the zone
    plain.setFileStatus(fs);
    GeneralFields g = DescribeLink(plain);
    // No link text was set on the node, so the label falls back to this placeholder.
    EXPECT_EQ(g.label.toStdString(), "(none)");
    EXPECT_EQ(g.kbytes.toStdString(), "2");
    EXPECT_EQ(g.type.toStdString(), "text/html");
    EXPECT_EQ(g.modified.size(), 25);  // "Www Mmm dd hh:mm:ss yyyy" and the line break
    EXPECT_TRUE(g.modified.endsWith(QLatin1Char('\n')));
    EXPECT_TRUE(g.documentEnabled);
    EXPECT_TRUE(g.states.empty());

    // Without a file status the size is unknown and shows as "?", unlike a known size of zero,
    // which KbytesText leaves empty.
    CNode unknown;
    unknown.SetUrl("http://h/b.html", nullptr);
    EXPECT_EQ(DescribeLink(unknown).kbytes.toStdString(), "?");

    // Local file and content type are set on purpose: the sheet must blank both for a link that is
    // external and broken, although the node has values for them.
    CNode brokenExternal;
    brokenExternal.SetUrl("http://far/x.html", nullptr);
    brokenExternal.setLocalFile("/tmp/body");
    brokenExternal.setContentType(std::string("text/html"));
    brokenExternal.setFlags(kError | kExternal | kForbidden);
    g = DescribeLink(brokenExternal);
    EXPECT_TRUE(g.fileName.isEmpty());
    EXPECT_TRUE(g.type.isEmpty());
    EXPECT_FALSE(g.documentEnabled);
    // Broken wins over forbidden; external is shown on its own.
    ASSERT_EQ(g.states.size(), 2u);
    // Three flags are set but only two states appear, in this order: kError hides kForbidden, and
    // kExternal is added after it.
    EXPECT_EQ(g.states[0].first.toStdString(), "BROKEN_ICON");
    EXPECT_EQ(g.states[1].first.toStdString(), "EXTERNAL_ICON");

    // The counterpart of the broken external link: inside the site the expected file name stays
    // visible even though the link is broken, since it tells which file is missing.
    CNode brokenLocal;
    brokenLocal.SetUrl("http://h/gone.html", nullptr);
    brokenLocal.setLocalFile("/srv/gone.html");
    brokenLocal.setFlags(kError);
    EXPECT_EQ(DescribeLink(brokenLocal).fileName.toStdString(), "/srv/gone.html");
}

TEST(GeneralPage, AltEnterOpensTheSheetOnTheSelectedLink) {
    Site site;
    site.put("index.html", "<a href=a.html>Page A</a>");
    site.put("a.html", "<title>A</title>");
    Program p;
    ASSERT_TRUE(p.shownExpanded(site.root()));
    QString caption, label;
    // The handler must be installed before the action is triggered. It runs inside trigger() in
    // place of the modal loop, so both strings are filled by the time trigger() returns.
    onDialog<LinkProperties>(p, [&](LinkProperties* d) {
        caption = d->windowTitle();
        // The link text and the page's title differ ("Page A" against "A"), which shows that the
        // label comes from the anchor in index.html.
        label = d->findChild<QLineEdit*>(QStringLiteral("Label"))->text();
        d->accept();
    });
    LinkTreeModel& m = p.frame->links()->model();
    // Row 0 is the root; with the root expanded, row 1 is its first link, a.html.
    p.frame->links()->selectItem(m.rows()[1]);
    p.frame->links()->outline()->setFocus();
    p.frame->action(kProperties)->trigger();
    EXPECT_EQ(caption.toStdString(), "Properties for a.html");
    EXPECT_EQ(label.toStdString(), "Page A");
}

// Ctrl+Tab turns to each page in turn and Ctrl+Shift+Tab back, from
// whatever control of a page holds the focus (lists and editors included).
TEST(GeneralPage, CtrlTabReachesEveryPage) {
    Site site;
    site.put("index.html", "<a href=a.html>Page A</a>");
    site.put("a.html", "<title>A</title>");
    Program p;
    ASSERT_TRUE(p.shownExpanded(site.root()));
    // The sheet is built directly and shown without a modal loop, which leaves the test free to
    // send it keys. It refers to a node of the open tree, so the program has to outlive it.
    LinkProperties sheet(*p.frame->links()->model().rows()[1]->node, p.mapper.get());
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QTabWidget* tabs = sheet.tabs();
    ASSERT_EQ(tabs->count(), 4) << "General, Access, Secure HTTP, Activity";
    // Each page's controls that take the focus, the page itself when it has none.
    const auto controls = [](QWidget* page) {
        std::vector<QWidget*> out;
        // isVisible() is true only for controls on the page now in front, so this has to be called
        // on the current page.
        for (QWidget* w : page->findChildren<QWidget*>())
            if (w->focusPolicy() != Qt::NoFocus && w->isEnabled() && w->isVisible()) out.push_back(w);
        if (out.empty()) out.push_back(page);
        return out;
    };
    for (const bool back : {false, true}) {
        for (int turn = 0; turn < tabs->count(); ++turn) {
            const int at = tabs->currentIndex();
            // Stepping back adds count - 1 instead of subtracting 1, which keeps the value from
            // going negative: with 4 tabs, back from 0 is (0 + 3) % 4 = 3, and forward from 3 is
            // (3 + 1) % 4 = 0.
            const int want = (at + (back ? tabs->count() - 1 : 1)) % tabs->count();
            // The list of controls is made once, before the first key press, while their page is
            // still in front.
            for (QWidget* w : controls(tabs->currentWidget())) {
                // The key press for the previous control has turned the page, so return to the
                // starting page before focusing the next control.
                tabs->setCurrentIndex(at);
                w->setFocus();
                // The key goes to whichever widget really has the focus, which may be another than
                // w if w hands its focus on. Qt reports Shift+Tab as Key_Backtab, hence the
                // different key for the way back.
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w,
                                back ? Qt::Key_Backtab : Qt::Key_Tab,
                                back ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier);
                EXPECT_EQ(tabs->currentIndex(), want)
                    << "from " << tabs->tabText(at).toStdString() << ", focus on "
                    << w->metaObject()->className() << " " << w->objectName().toStdString();
            }
            // Move on from the wanted page even if a check failed, so that one failure does not
            // shift the later turns. Four forward turns end on page 0 again, where the way back
            // begins.
            tabs->setCurrentIndex(want);
        }
    }
}

// A link that cannot be checked says why on its row and in its sheet.
TEST(GeneralPage, AnUncheckedLinkNamesItsFailure) {
    Site site;
    // Listening without naming a port lets the system choose a free one. The socket closes when
    // the lambda returns, so a later connection to that port is refused at once instead of timing
    // out.
    const int closed = [] {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost);
        return static_cast<int>(s.serverPort());  // nobody listens there once it goes
    }();
    const std::string url = "http://127.0.0.1:" + std::to_string(closed) + "/x.html";
    site.put("index.html", "<a href=" + url + ">out</a>");
    Program p;
    ASSERT_TRUE(p.shownExpanded(site.root()));
    LinkTreeModel& m = p.frame->links()->model();
    OutlineItem* row = m.rows()[1];
    // The comparison is exact: a refused connection leaves the link unverified, but does not mark
    // it broken with kError. shownExpanded has waited for the frame to stop working, so the flags
    // are settled here.
    ASSERT_EQ(row->node->flags(), static_cast<std::uint32_t>(kExternal | kNotVerified));
    // The same sentence is expected in two places, the row's tooltip and the sheet's Status label.
    const std::string why = "Connection refused by 127.0.0.1:" + std::to_string(closed);
    EXPECT_EQ(m.data(m.indexOf(row), Qt::ToolTipRole).toString().toStdString(), why);
    QString shown;
    onDialog<LinkProperties>(p, [&](LinkProperties* d) {
        shown = d->findChild<QLabel*>(QStringLiteral("Status"))->text();
        d->accept();
    });
    p.frame->links()->selectItem(row);
    p.frame->links()->outline()->setFocus();
    p.frame->action(kProperties)->trigger();
    EXPECT_EQ(shown.toStdString(), why);
}

}  // namespace

namespace {

TEST(ActivityPage, FiguresAndTheFile) {
    struct Case {
        std::uint32_t bytes;
        const char* text;
    };
    // Unlike KbytesText, this rounds to the nearest kilobyte: 1536 is 1.5 and gives 2, 1535 is
    // just below and gives 1. One byte gives "< 1" so that it can be told from nothing at all.
    for (const Case c : {Case{1536, "2"}, Case{1535, "1"}, Case{1, "< 1"}, Case{0, "0"}})
        EXPECT_EQ(KilobytesFigure(c.bytes).toStdString(), c.text) << c.bytes;
    // Of the seven figures the first two fill the recent section and the other five the period
    // section, in order. The label and the "< 1" figure carry markup characters to show that both
    // are escaped.
    const QString html = ActivityHtml(QStringLiteral("<i>&"), QStringLiteral("Last 7 Days"),
                                      QStringLiteral("From January 01, 2026 To January 09, 2026"),
                                      {"0", "0", "3", "1", "2", "< 1", "0"});
    EXPECT_EQ(html.toStdString(),
              "<HTML>\n<HEAD><TITLE>Activity Info</TITLE></HEAD>\n<BODY>\n"
              "<H1><CENTER>Activity Info for &lt;i&gt;&amp;</CENTER></H1>\n"
              "<H2>Last 7 Days</H2><PRE>\n"
              "Requests:                  0\nNew Unique Hosts:          0\n</PRE>\n"
              "<H2>From January 01, 2026 To January 09, 2026</H2>\n<PRE>\n"
              "Total Requests Served:     3\nAverage Requests Per Day:  1\nUnique Hosts Visiting:     2\n"
              "Total Bytes Served:        &lt; 1\nAverage Bytes Per Day:     0\n</PRE>\n</BODY>\n</HTML>\n");
}

// Asks the registry where the server logs requests for localhost. A Site must exist first, because
// its sandbox holds the server key read here. The folder may not exist yet, so callers create it
// before writing.
std::string logPath() {
    winreg::Key server;
    server.open(winreg::HKEY_LOCAL_MACHINE, kServerKey);
    return GetLogPath(server.get(), "localhost", false);
}

TEST(ActivityPage, TheSheetsActivityPageScansTheLog) {
    Site site;
    site.put("index.html", "<a href=a.html>a</a>");
    site.put("a.html", "x");
    const std::string log = logPath();
    std::filesystem::create_directories(std::filesystem::path(log).parent_path());
    // Old requests only, from two hosts.
    std::ofstream(log) << "h1 localhost [01/Jan/2020:10:00:00 +0000] \"GET /a.html HTTP/1.0\" 200 1536\n"
                       << "h2 - [02/Jan/2020:10:00:00 +0000] \"GET /a.html HTTP/1.0\" 200 100\n"
                       << "h2 other [02/Jan/2020:10:00:00 +0000] \"GET /a.html HTTP/1.0\" 200 100\n";
    Program p;
    ASSERT_TRUE(p.shownExpanded(site.root()));
    OutlineItem* a = p.frame->links()->model().rows()[1];
    talvern::test::SafeAnswers boxes;
    {
        LinkProperties sheet(*a->node, p.mapper.get());
        ASSERT_TRUE(sheet.activity());
        sheet.show();
        // Bringing the page to the front is enough to start its scan; no call to start() is needed
        // here.
        sheet.tabs()->setCurrentWidget(sheet.activity());
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.activity()->done(); }, 30000));
        const QStringList f = sheet.activity()->figures();
        // The order is recent requests, recent new hosts, total requests, requests per day, hosts,
        // kilobytes, kilobytes per day. 1636 bytes are about 1.6 kilobytes and round to 2.
        EXPECT_EQ(f, (QStringList{"0", "0", "2", "2", "2", "2", "2"}));  // one day: 1636 bytes a day
        EXPECT_EQ(sheet.activity()->recentTitle().toStdString(), "Last 7 Days");
        EXPECT_EQ(sheet.activity()->periodTitle().toStdString(), "From January 01, 2020 To January 02, 2020");
        auto* domains = sheet.findChild<QPushButton*>(QStringLiteral("Domain Report"));
        ASSERT_TRUE(domains);
        // The report covers recent requests, and this log has none, so its button stays disabled.
        EXPECT_FALSE(domains->isEnabled());
        const std::string out = site.path() + "/activity.html";
        ASSERT_TRUE(sheet.activity()->save(QString::fromStdString(out)));
        std::ifstream in(out);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_NE(ss.str().find("Total Requests Served:     2\n"), std::string::npos);
    }
    EXPECT_TRUE(boxes.seen.empty());
    // No log: the scanner's box, and no figures.
    std::filesystem::remove(log);
    {
        LinkProperties sheet(*a->node, p.mapper.get());
        // This sheet is not shown, so the scan is started by hand. done() must turn true on
        // failure as well, or the wait would run out.
        sheet.activity()->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.activity()->done(); }, 30000));
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].caption.toStdString(), "Lorvish Error");
        EXPECT_EQ(boxes.seen[0].text.toStdString(), "Failed to open the server log file.");
        // The list of figures keeps its entries after a failed scan, but they are blank, so a
        // failure cannot be mistaken for a count of 0.
        EXPECT_TRUE(sheet.activity()->figures()[0].isEmpty());
    }
    // An external link has no Activity page.
    CNode outside;
    outside.SetUrl("http://far/x.html", nullptr);
    outside.setFlags(kExternal);
    LinkProperties sheet(outside, p.mapper.get());
    EXPECT_FALSE(sheet.activity());
}

}  // namespace

namespace {

// Gives a time in the bracketed form of the log, such as [01/Jan/2020:10:00:00 +0000]. Characters
// 1 to 20 are the date and time without bracket and zone, which is what the expected report rows
// cut out.
std::string stampAgo(int seconds) {
    const std::time_t t = std::time(nullptr) - seconds;
    std::tm tm{};
    localtime_r(&t, &tm);
    char out[64];
    std::strftime(out, sizeof out, "[%d/%b/%Y:%H:%M:%S +0000]", &tm);
    return out;
}

using talvern::test::ReadFile;

// The Activity page's two reports open on the requests of the last days.
TEST(ReportDialog, DomainAndLogReportsFromTheActivityPage) {
    Site site;
    site.put("index.html", "<a href=a.html>a</a>");
    site.put("a.html", "x");
    const std::string log = logPath();
    std::filesystem::create_directories(std::filesystem::path(log).parent_path());
    // These stamps are made once and used both in the log and in the expected rows; made twice,
    // they could differ by a second.
    const std::string t300 = stampAgo(300), t200 = stampAgo(200), t100 = stampAgo(100);
    // Three of the five lines belong in the reports. The 2020 request is too old and the one for
    // other.html is for another page.
    std::ofstream(log) << "old.x.org - [01/Jan/2020:10:00:00 +0000] \"GET /a.html HTTP/1.0\" 200 10\n"
                       << "a.b.com - " << t300 << " \"GET /a.html HTTP/1.0\" 200 10\n"
                       << "c.b.com - " << t200 << " \"GET /a.html HTTP/1.0\" 99 10\n"
                       << "z.b.com - " << stampAgo(150) << " \"GET /other.html HTTP/1.0\" 200 10\n"
                       << "a.b.com - " << t100 << " \"GET /a.html HTTP/1.0\" 404 10\n";
    Program p;
    ASSERT_TRUE(p.shownExpanded(site.root()));
    OutlineItem* a = p.frame->links()->model().rows()[1];
    talvern::test::SafeAnswers boxes;
    LinkProperties sheet(*a->node, p.mapper.get());
    sheet.show();
    sheet.tabs()->setCurrentWidget(sheet.activity());
    // The report buttons depend on what the page's scan finds, so wait for its end before looking
    // at them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.activity()->done(); }, 30000));
    auto* domains = sheet.findChild<QPushButton*>(QStringLiteral("Domain Report"));
    auto* logButton = sheet.findChild<QPushButton*>(QStringLiteral("Log Report"));
    ASSERT_TRUE(domains && logButton);
    ASSERT_TRUE(domains->isEnabled());
    ASSERT_TRUE(logButton->isEnabled());

    struct Case {
        QPushButton* button;
        QStringList rows;  // each row's columns joined by "|"
        const char* file;
        const char* line;  // a line of the saved file
    };
    // The domain report counts requests, not hosts: a.b.com twice and c.b.com once make 3 for
    // .com. The log report lists the newest request first. Status 99 shows as it is in the list
    // but is padded to 099 in the saved file.
    const Case cases[] = {
        {domains, {"3|.com"}, "dominfo.html", "       3                             .com\n"},
        {logButton,
         {"404|" + QString::fromStdString(t100.substr(1, 20)) + "|a.b.com",
          "99|" + QString::fromStdString(t200.substr(1, 20)) + "|c.b.com",
          "200|" + QString::fromStdString(t300.substr(1, 20)) + "|a.b.com"},
         "loginfo.html",
         "099      "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        QStringList rows;
        // A failed ASSERT inside the handler below leaves only the handler. saved then stays
        // false, and the check after the click stops the test.
        bool saved = false;
        const std::string out = site.path() + "/" + c.file;
        lorvish::test::onDialog<ReportDialog>(p, [&](ReportDialog* d) {
            ASSERT_TRUE(QTest::qWaitFor([d] { return d->done(); }, 30000));
            // A list a person can read: not squeezed to a few rows.
            EXPECT_GE(d->list()->height(), 8 * d->list()->fontMetrics().height());
            // The view shows the report's table.
            EXPECT_EQ(d->list()->model(), &d->rows());
            // The cells are copied out while the handler runs, because the dialog cannot be relied
            // on once the click has returned.
            for (int i = 0; i < d->rows().rowCount(); ++i) {
                QStringList cols;
                for (int k = 0; k < d->rows().columnCount(); ++k)
                    cols << d->rows().index(i, k).data().toString();
                rows << cols.join(QLatin1Char('|'));
            }
            saved = d->save(QString::fromStdString(out));
            d->accept();
        });
        // click() returns only after the handler has run, so rows and saved are ready to compare.
        c.button->click();
        ASSERT_TRUE(saved);
        EXPECT_EQ(rows, c.rows);
        EXPECT_NE(ReadFile(out).find(c.line), std::string::npos) << ReadFile(out);
    }
    EXPECT_TRUE(boxes.seen.empty());
}

}  // namespace

namespace {

// A log that is a pipe, written by the test: a scan's read waits on it until
// a line comes or the test lets go.
class PipeLog {
public:
    explicit PipeLog(std::string path) : path_(std::move(path)) {
        // mkfifo fails if the path exists, so a leftover log has to go first.
        std::filesystem::remove(path_);
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    }
    // The writer is closed before the name is removed: a scan still waiting then sees the end of
    // the file instead of blocking on.
    ~PipeLog() {
        end();
        std::filesystem::remove(path_);
    }
    // True once a scan holds the pipe open to read it.
    bool read() {
        // With O_NONBLOCK, opening a pipe for writing fails at once while nobody reads it, so this
        // can be polled. Once open, the descriptor is kept, since closing the last writer would
        // end the scan's input. O_CLOEXEC keeps child processes from holding a second write end.
        if (writer_ < 0) writer_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer_ >= 0;
    }
    // Call only after read() has returned true, and while the scan still holds its end: writing to
    // a pipe without a reader raises SIGPIPE. A partial write counts as failure.
    bool write(const std::string& text) {
        return ::write(writer_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    void end() {
        if (writer_ >= 0) ::close(writer_);
        // Resetting to -1 makes a second call harmless, so the destructor can call end() whatever
        // happened before.
        writer_ = -1;
    }

private:
    std::string path_;
    int writer_ = -1;
};

// Scans run on the global thread pool. The count covers any work there, not just scans, so it
// means "no scan" only while nothing else uses the pool.
bool scansEnded() { return QThreadPool::globalInstance()->activeThreadCount() == 0; }

// The page and both reports close at once while their scan waits on a log
// that gives nothing; the scan then ends at the next line, heard by no one.
TEST(ActivityPage, ThePageAndItsReportsCloseWhileTheScanWaitsOnTheLog) {
    Site site;
    site.put("index.html", "<a href=a.html>a</a>");
    site.put("a.html", "x");
    const std::string path = logPath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    Program p;
    ASSERT_TRUE(p.shownExpanded(site.root()));
    CNode& a = *p.frame->links()->model().rows()[1]->node;
    talvern::test::SafeAnswers boxes;

    // No kind: the Activity page.
    using Kind = ReportDialog::Kind;
    const std::optional<Kind> cases[] = {std::nullopt, Kind::domains, Kind::log};
    for (const std::optional<Kind>& kind : cases) {
        SCOPED_TRACE(!kind ? "activity" : *kind == Kind::domains ? "domains" : "log");
        // A scan left over from the case before would spoil the later checks, which take a busy
        // pool to mean this case's scan.
        ASSERT_TRUE(scansEnded());
        PipeLog log(path);
        // Shown, its scan started.
        std::unique_ptr<QWidget> w;
        // done keeps a bare pointer to the window owned by w, so it must not be called after
        // w.reset().
        std::function<bool()> done;
        if (kind) {
            auto d = std::make_unique<ReportDialog>(*kind, *p.mapper, a.GetFullUrl(), a.linkText(), 0);
            done = [d = d.get()] { return d->done(); };
            d->show();
            w = std::move(d);
        } else {
            auto page = std::make_unique<ActivityPage>(*p.mapper, a.GetFullUrl(), a.linkText());
            done = [page = page.get()] { return page->done(); };
            page->show();
            // The page needs an explicit start(), while the report above begins its scan without
            // one.
            page->start();
            w = std::move(page);
        }
        // From here the scan has the pipe open and finds nothing to read, which is the state the
        // rest of the case needs.
        ASSERT_TRUE(QTest::qWaitFor([&] { return log.read(); }, 30000));
        // The window thread goes on while the scan waits.
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        // The timer fires only if the window thread handles events, so five ticks show that the
        // waiting scan does not block it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 5; }, 30000));
        EXPECT_FALSE(done());
        EXPECT_FALSE(scansEnded());
        EXPECT_TRUE(QApplication::overrideCursor());
        // Closing must not wait for the scan, which is still stuck in its read: nothing has been
        // written yet. The busy cursor has to go with the window, not with the scan.
        w.reset();
        EXPECT_FALSE(QApplication::overrideCursor());
        // A line ends the scan, which was told to stop; the log stays open.
        ASSERT_TRUE(log.write("h1 - [01/Jan/2020:10:00:00 +0000] \"GET /a.html HTTP/1.0\" 200 1\n"));
        EXPECT_TRUE(QTest::qWaitFor(scansEnded, 30000));
        // Whatever the scan posted as it ended is delivered now, with the window already gone, so
        // a late result would show itself within this case.
        QCoreApplication::sendPostedEvents();
    }
    // A scan abandoned by closing its window is not an error and must raise no box.
    EXPECT_TRUE(boxes.seen.empty());
}

}  // namespace
