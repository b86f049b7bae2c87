// The windows of the statistics tool under the offscreen platform, and the
// program's start-up through its command line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "logstats/tests/test_util.h"
#include "logstats/ui/app.h"
#include "logstats/ui/stats_dlg.h"
#include "platform/testsupport/answers.h"
#include "platform/ui/prompt.h"
#include "platform/ui/script.h"

using namespace morvat;
using morvat_test::Sandbox;
namespace ui = talvern::ui;

namespace {

// Runs the event loop until `done` holds, looking every few milliseconds.
template <class F>
bool WaitFor(F&& done, int ms = 10000) {
    // The condition is tested before the loop, every 5 ms inside it and once more for the result,
    // so `done` must bear repeated calls. After `ms` milliseconds the loop ends anyway, and the
    // caller gets whatever `done` says then.
    QEventLoop loop;
    QElapsedTimer t;
    t.start();
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (done() || t.elapsed() > ms) loop.quit();
    });
    look.start(5);
    if (!done()) loop.exec();
    return done();
}

// Looks the button up by its Qt object name. A missing one is recorded as a failure under that
// name.
QPushButton* Button(const QWidget& w, const char* name) {
    auto* b = w.findChild<QPushButton*>(QString::fromUtf8(name));
    EXPECT_NE(nullptr, b) << name;
    return b;
}

HostTable Hosts(std::initializer_list<std::pair<const char*, int>> list) {
    HostTable t;
    // Bytes are 100 times the requests, so {"a", 5} should show as 5 requests and 500 bytes.
    for (auto& [h, n] : list) t[h] = HostNode{n, 100LL * n};
    return t;
}

// Only four texts are filled in. The others stay empty so that a test can check that an unset
// value shows as "".
StatsTexts SomeTexts() {
    StatsTexts t;
    t.todayRequests = "4";
    t.totalServed = "9";
    t.sevenDayCaption = "Last 2 Days";
    t.periodCaption = "From 11/03/26 to 11/04/26";
    return t;
}

// A look-up that names 1.2.3.4 and 5.6.7.8 and takes `delayMs` for each.
AddressLookup FakeLookup(int delayMs) {
    return [delayMs](const std::string& a) -> std::optional<std::string> {
        // The sleep blocks the calling thread, as a slow name server would.
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        if (a == "1.2.3.4" || a == "5.6.7.8") return "host-" + a;
        return std::nullopt;
    };
}

// A look-up that answers only once released (or after two seconds).
struct HeldLookup {
    // The flag is shared with each function made by fn(), so a look-up that outlives this object
    // still reads a valid flag.
    std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
    AddressLookup fn() const {
        return [r = released](const std::string& a) -> std::optional<std::string> {
            // 400 rounds of 5 ms make the two-second limit, which keeps a look-up that is never
            // released from hanging the test.
            for (int i = 0; i < 400 && !*r; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return "host-" + a;
        };
    }
    ~HeldLookup() {
        *released = true;
        // A waiting look-up checks the flag every 5 ms, so 20 ms gives it time to wake and return.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};

}  // namespace

TEST(CScanProgressDlg, ShowsTheCountWhileTheScanRunsAndTakesCancel) {
    // A scan on the worker that reports until it is told to stop; the window
    // thread stays live meanwhile and its Cancel reaches the worker.
    CScanProgressDlg dlg;
    EXPECT_EQ("?", dlg.countText());
    talvern::test::Answers prompts(ui::Answer::yes, false);
    bool sawCount = false;
    QTimer watch;
    // This timer belongs to the window thread, so it can fire during Run only if Run keeps events
    // flowing. `sawCount` makes it press Cancel just once, on the first count shown.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (dlg.countText() != "?" && !sawCount) {
            sawCount = true;
            Button(dlg, "Cancel")->click();
        }
    });
    watch.start(5);
    std::thread::id worker;
    const ScanResult r = dlg.Run([&](const ScanHooks& hooks) {
        // Written on the worker and read only after Run has returned, when the scan function is
        // finished.
        worker = std::this_thread::get_id();
        hooks.message("first a message");
        // progress() returns false once Cancel has been taken, and that ends the loop. The count
        // grows by kPumpInterval a round.
        for (int lines = 1; hooks.progress(lines); lines += kPumpInterval) {
            // If Cancel never arrives, this bound ends the loop with `done`, and the test fails on
            // the result instead of running forever.
            if (lines > 100000000) return ScanResult::done;  // never cancelled
            std::this_thread::yield();
        }
        return ScanResult::cancelled;
    });
    EXPECT_EQ(ScanResult::cancelled, r);
    EXPECT_TRUE(sawCount);
    EXPECT_NE(std::this_thread::get_id(), worker);
    EXPECT_FALSE(dlg.isVisible());
    // The message sent from the worker must come out as one prompt, with the caption "Error".
    ASSERT_EQ(1u, prompts.seen.size());
    EXPECT_EQ("Error", prompts.seen[0].caption.toStdString());
    EXPECT_EQ("first a message", prompts.seen[0].text.toStdString());
}

TEST(CStatsDlg, ShowsTextsAndSortedHosts) {
    // The hosts are given out of order. Rows are sorted by requests, highest first, which gives a
    // (5), c (3), b (1).
    CStatsDlg dlg("shop", "/a.html", SomeTexts(), Hosts({{"b", 1}, {"a", 5}, {"c", 3}}));
    EXPECT_EQ("Morvatch - shop/a.html", dlg.windowTitle());
    EXPECT_EQ("4", dlg.valueText("Today/Requests Served"));
    EXPECT_EQ("9", dlg.valueText("Total Requests Served"));
    EXPECT_EQ("", dlg.valueText("Last 7 Days/Requests Served"));
    // Group 1001 shows sevenDayCaption and group 1002 shows periodCaption.
    EXPECT_EQ("Last 2 Days", dlg.groupCaption(1001));
    EXPECT_EQ("From 11/03/26 to 11/04/26", dlg.groupCaption(1002));
    const auto rows = dlg.rows();
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("a", rows[0].host);
    EXPECT_EQ("5", rows[0].requests);
    EXPECT_EQ("500", rows[0].bytes);
    EXPECT_EQ("b", rows[2].host);

    // The title is built from the identity and the path, and an empty part is left out together
    // with its separator.
    CStatsDlg plain("shop", "", StatsTexts{}, HostTable{});
    EXPECT_EQ("Morvatch - shop", plain.windowTitle());
    EXPECT_TRUE(plain.rows().empty());
    EXPECT_EQ("", plain.groupCaption(1001));
    CStatsDlg none("", "", StatsTexts{}, HostTable{});
    EXPECT_EQ("Morvatch", none.windowTitle());
}

TEST(CStatsDlg, ListsAtMost30000Hosts) {
    HostTable t;
    // There is one host more than the limit. Host h0 has 1 request and h30000 has 30001, so h0 is
    // dropped and h1, with 2, ends the list.
    for (int i = 0; i < 30001; ++i) t["h" + std::to_string(i)] = HostNode{i + 1, 0};
    CStatsDlg dlg("", "", StatsTexts{}, std::move(t));
    const auto rows = dlg.rows();
    ASSERT_EQ(30000u, rows.size());
    EXPECT_EQ("h30000", rows.front().host);
    EXPECT_EQ("h1", rows.back().host);  // the fewest requests fell off
}

TEST(CStatsDlg, ResolvePassNamesAddressesAndPadsNames) {
    CStatsDlg dlg("", "", StatsTexts{}, Hosts({{"1.2.3.4", 3}, {"name.example", 2}, {"9.9.9.9", 1}}));
    dlg.setLookup(FakeLookup(1));
    dlg.show();
    dlg.OnResolve();
    // OnResolve returns while the pass is still going on, so the busy state of the buttons can be
    // checked before the event loop runs again.
    EXPECT_TRUE(dlg.resolving());
    EXPECT_FALSE(Button(dlg, "OK")->isEnabled());
    EXPECT_TRUE(Button(dlg, "Stop")->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return !dlg.resolving(); }));
    const auto rows = dlg.rows();
    // The trailing space is added to each row the pass has dealt with, whether it got a name,
    // already had one or got no answer.
    EXPECT_EQ("host-1.2.3.4 ", rows[0].host);
    EXPECT_EQ("name.example ", rows[1].host);
    EXPECT_EQ("9.9.9.9 ", rows[2].host);                          // no answer: unchanged plus the space
    EXPECT_FALSE(Button(dlg, "Resolve Addresses")->isEnabled());  // a finished pass is not repeated
    EXPECT_TRUE(Button(dlg, "Save...")->isEnabled());
    EXPECT_FALSE(Button(dlg, "Stop")->isEnabled());

    // One row by double-click: a second space on a name.
    dlg.OnResolveOne(1);
    // The single look-up works although the full pass is now disabled. Row 1 is name.example,
    // which already carries one space from the pass.
    ASSERT_TRUE(WaitFor([&] { return !dlg.resolving(); }));
    EXPECT_EQ("name.example  ", dlg.rows()[1].host);
}

TEST(CStatsDlg, TimeOutAndStopLeaveRowsAsTheyWere) {
    CStatsDlg slow("", "", StatsTexts{}, Hosts({{"1.2.3.4", 2}, {"5.6.7.8", 1}}));
    HeldLookup held;
    // The limit of 20 runs out long before the held look-up answers, so each row times out, keeps
    // its address and still gets its space.
    slow.setLookup(held.fn(), 20);
    slow.OnResolve();
    ASSERT_TRUE(WaitFor([&] { return !slow.resolving(); }));
    EXPECT_EQ("1.2.3.4 ", slow.rows()[0].host);
    EXPECT_EQ("5.6.7.8 ", slow.rows()[1].host);

    talvern::test::Answers prompts(ui::Answer::yes, false);
    bool chooserCalled = false;
    // The chooser only records that it was asked. It should not be called at all, since OnSave
    // must return early during a look-up.
    ui::FileChooserScope chooser([&](const ui::FileRequest&) {
        chooserCalled = true;
        return std::optional<QString>();
    });
    CStatsDlg dlg("", "", StatsTexts{}, Hosts({{"1.2.3.4", 3}, {"5.6.7.8", 2}, {"7.7.7.7", 1}}));
    dlg.setLookup(held.fn());
    dlg.show();
    dlg.OnResolve();
    // Save, OK and Close do nothing while a look-up runs.
    dlg.OnSave();
    Button(dlg, "OK")->click();
    dlg.close();
    EXPECT_FALSE(chooserCalled);
    EXPECT_TRUE(dlg.isVisible());
    // The first look-up is still held when Stop comes. Its row gets the space but not the name,
    // and the two rows after it are not touched.
    dlg.OnStopResolve();
    ASSERT_TRUE(WaitFor([&] { return !dlg.resolving(); }));
    const auto rows = dlg.rows();
    EXPECT_EQ("1.2.3.4 ", rows[0].host);
    EXPECT_EQ("5.6.7.8", rows[1].host);
    EXPECT_EQ("7.7.7.7", rows[2].host);
    // A stopped pass may be started again, unlike one that ran to its end.
    EXPECT_TRUE(Button(dlg, "Resolve Addresses")->isEnabled());
    EXPECT_TRUE(Button(dlg, "OK")->isEnabled());
}

TEST(CStatsDlg, AsksBeforeAPassOverMoreThan1000Rows) {
    // These are the two sides of the limit: 1000 rows start at once, 1001 rows ask first. The
    // prompt is answered with no, so the larger pass must not start.
    for (int n : {1000, 1001}) {
        talvern::test::Answers prompts(ui::Answer::no, false);
        HostTable t;
        for (int i = 0; i < n; ++i) t["n" + std::to_string(i)] = HostNode{1, 0};
        CStatsDlg dlg("", "", StatsTexts{}, std::move(t));
        dlg.OnResolve();
        if (n == 1000) {
            EXPECT_TRUE(prompts.seen.empty());
            EXPECT_TRUE(dlg.resolving());
            // No look-up was set for this window, so the pass is stopped straight away rather than
            // left to work through 1000 names.
            dlg.OnStopResolve();
            ASSERT_TRUE(WaitFor([&] { return !dlg.resolving(); }));
        } else {
            ASSERT_EQ(1u, prompts.seen.size());
            EXPECT_EQ("Resolve all addresses?", prompts.seen[0].caption.toStdString());
            EXPECT_EQ(
                "There are 1001 addresses in the list,\n"
                "resolving all of them could take some time.\n"
                "Are you sure you want to resolve all the addresses?",
                prompts.seen[0].text.toStdString());
            EXPECT_FALSE(dlg.resolving());
        }
    }
}

TEST(CStatsDlg, SaveWritesTheReportOrSaysWhyNot) {
    Sandbox box;
    talvern::test::Answers prompts(ui::Answer::yes, false);
    std::string target = box.file("morvat.html");
    std::string suggested;
    // `target` is captured by reference, so assigning to it later sends the next save elsewhere
    // through the same chooser.
    ui::FileChooserScope chooser([&](const ui::FileRequest& r) {
        suggested = r.suggested.toStdString();
        return std::optional<QString>(QString::fromStdString(target));
    });
    CStatsDlg dlg("shop", "", SomeTexts(), Hosts({{"<b>", 2}}));
    dlg.OnSave();
    EXPECT_EQ("morvat.html", suggested);
    const std::string report = morvat_test::ReadFile(target);
    EXPECT_EQ(0u, report.find("<HTML>\r\n<HEAD><TITLE>Summary Statistics for shop</TITLE>"));
    // Host text is escaped for HTML, so a host called "<b>" cannot turn into a tag in the report.
    EXPECT_NE(std::string::npos, report.find("<tr><td>&lt;b&gt;</td>"));
    EXPECT_FALSE(dlg.saveFailed());
    EXPECT_TRUE(prompts.seen.empty());

    // The parent folders do not exist, so the file cannot be created, and the save must fail with
    // one prompt that names the path.
    target = box.file("missing/folder/morvat.html");
    dlg.OnSave();
    EXPECT_TRUE(dlg.saveFailed());
    ASSERT_EQ(1u, prompts.seen.size());
    EXPECT_EQ("Morvatch Error", prompts.seen[0].caption.toStdString());
    EXPECT_TRUE(prompts.seen[0].text.startsWith(
        QString::fromStdString("The report could not be written to " + target)))
        << prompts.seen[0].text.toStdString();
}

TEST(CChooseIdentityDlg, ListsSortedAndSelectsTheFirst) {
    // The table has zeta before alpha, so finding alpha first shows that the list was sorted.
    IdentityTable table = {{"a", "zeta", {}}, {"b", "alpha", {}}};
    std::string identity;
    // The dialog keeps working on the caller's `identity`: it is set to the first entry on
    // construction and follows each change of the selection, with no OK needed.
    CChooseIdentityDlg dlg(table, identity);
    auto* list = dlg.findChild<QComboBox*>("Identity");
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(2, list->count());
    EXPECT_EQ("alpha", list->itemText(0));
    EXPECT_EQ("alpha", identity);
    list->setCurrentIndex(1);
    EXPECT_EQ("zeta", identity);
}

TEST(ResolveAddress, LoopbackHasAName) {
    // This relies on the machine's own name look-up knowing the loopback address.
    EXPECT_TRUE(ResolveAddress("127.0.0.1").has_value());
    EXPECT_FALSE(ResolveAddress("not-an-address").has_value());
}

// ---- the program ----

namespace {

struct RunResult {
    // -1 stands for a run that did not start, ran too long or crashed, so it matches neither of
    // the statuses 0 and 1 that the tests expect.
    int code = -1;
    QString err;
};

// Runs morvat to its end; `env` holds further variables, and a variable
// given an empty value is removed instead.
RunResult RunMorvat(const QStringList& args, const std::string& registry,
                    const std::vector<std::pair<QString, QString>>& env = {
                        {"QT_QPA_PLATFORM", "offscreen"}}) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("TALVERN_REGISTRY", QString::fromStdString(registry));
    // Applied after the inherited variables and TALVERN_REGISTRY, so an entry here wins over both.
    // Removing a variable differs from setting it empty, because the child then does not see it at
    // all.
    for (const auto& [name, value] : env) {
        if (value.isEmpty())
            e.remove(name);
        else
            e.insert(name, value);
    }
    p.setProcessEnvironment(e);
    p.start(MORVAT_BIN, args);
    RunResult r;
    // A run that has not ended after 30 seconds is killed and waited for, so no child is left
    // behind. Its error text is not collected.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// A server tree with two identities, zeta (the main log) and alpha (its own).
void SeedTwoIdentities(const Sandbox& box) {
    winreg::Key root, logs, hosts, own;
    root.create(winreg::HKEY_LOCAL_MACHINE, kServerKey);
    // Without this value the program stops with the message about a customised date format, as the
    // start-up error test shows.
    root.setDword("WinLogSystemDate", 1);
    root.setString("ServerRoot", box.path());
    logs.create(root.get(), "Logs");
    logs.setString("LogDir", "logs");
    logs.setString("TransferLog", "access.log");
    hosts.create(root.get(), "MultiHome\\HostName");
    // The value names tie the keys together: "b" is alpha here and alpha.log under
    // MultiHome\TransferLog. "a" has no entry there, so zeta falls back to the main access.log.
    hosts.setString("a", "zeta");
    hosts.setString("b", "alpha");
    own.create(root.get(), "MultiHome\\TransferLog");
    own.setString("b", "alpha.log");
    // The folder must exist before the logs are written, since opening a file does not create its
    // folder.
    std::filesystem::create_directories(box.file("logs"));
    const std::string line = "1.2.3.4 alpha - [03/Nov/2026:10:00:00 +0000] \"GET / HTTP/1.0\" 200 7\r\n";
    box.write("logs/alpha.log", line + line + line);
    box.write("logs/access.log", "9.9.9.9 zeta - [03/Nov/2026:10:00:00 +0000] \"GET / HTTP/1.0\" 200 7\r\n");
}

}  // namespace

TEST(Morvat, StartUpErrorsEndWithStatus1) {
    Sandbox box;
    struct Case {
        QStringList args;
        const char* message;
    } cases[] = {
        {{"-i"}, "Morvatch Error|No hostname supplied for -i switch"},
        {{"/a", "-r"}, "Morvatch Error|No remote server registry supplied for -r switch"},
        {{"-r", "exec:/bin/false"}, "Morvatch Error|Failed to connect to remote registry"},
        {{"-i", "shop"}, "Error|Morvatch cannot parse a customised Windows Log Format date.\\n"},
        // Nobody can fill the Remote Admin dialog in: it takes its OK, empty.
        {{"-r-"}, "Morvatch Error|No remote server registry supplied for -r- switch"},
    };
    // These runs need a tree without settings, so they come before the keys are written below. A
    // prompt is expected on standard error as "caption|text", with a line break spelled as a
    // backslash and an n.
    for (const Case& c : cases) {
        RunResult r = RunMorvat(c.args, box.file("registry"));
        EXPECT_EQ(1, r.code) << c.message;
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
    }
    // The log cannot be opened: its own message.
    {
        winreg::Key root;
        root.create(winreg::HKEY_LOCAL_MACHINE, kServerKey);
        // With this set the program gets past the date format check and fails at the next
        // obstacle, a log that does not exist.
        root.setDword("WinLogSystemDate", 1);
        root.setString("ServerRoot", box.path());
    }
    RunResult r = RunMorvat({"-i", "shop"}, box.file("registry"));
    EXPECT_EQ(1, r.code);
    EXPECT_TRUE(r.err.contains("Error|Couldn't open the log file")) << r.err.toStdString();
}

TEST(Morvat, WithNobodyToCloseItEndsAfterTheScan) {
    Sandbox box;
    SeedTwoIdentities(box);
    // The second set removes the platform choice and both display variables, so the program has to
    // start with no display to use.
    const std::vector<std::pair<QString, QString>> envs[] = {
        {{"QT_QPA_PLATFORM", "offscreen"}},
        {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
    };
    for (const auto& env : envs) {
        // The identity dialog takes its first entry; the statistics window closes.
        RunResult r = RunMorvat({}, box.file("registry"), env);
        EXPECT_EQ(0, r.code) << r.err.toStdString();
        // Here the identity and a path come from the command line, so this run covers the start
        // without a choice in the identity dialog.
        r = RunMorvat({"-i", "zeta", "/"}, box.file("registry"), env);
        EXPECT_EQ(0, r.code) << r.err.toStdString();
    }
}

TEST(Morvat, AScriptDrivesTheProgramToItsReport) {
    Sandbox box;
    SeedTwoIdentities(box);
    const std::string report = box.file("scripted.html");
    // The first OK closes the identity dialog and the last one the statistics window. The chooser
    // scope of the other tests works only within their own process, so this script types the path
    // into the file dialog itself and accepts it with Return.
    box.write("script",
              "select Identity zeta\nclick OK\nwait\nclick Save...\n"
              "set fileNameEdit " +
                  report + "\nkey Return\nclick OK\n");
    // Passing `env` replaces the default list, so the offscreen platform has to be named again
    // beside the script.
    RunResult r = RunMorvat(
        {}, box.file("registry"),
        {{"QT_QPA_PLATFORM", "offscreen"}, {"MORVAT_SCRIPT", QString::fromStdString(box.file("script"))}});
    EXPECT_EQ(0, r.code) << r.err.toStdString();
    const std::string text = morvat_test::ReadFile(report);
    // zeta is second in the sorted list, so this title proves that the script's selection took
    // effect.
    EXPECT_NE(std::string::npos, text.find("<TITLE>Summary Statistics for zeta</TITLE>")) << text;
    EXPECT_NE(std::string::npos, text.find("<td>9.9.9.9</td>"));
}

TEST(Morvat, ChosenIdentityIsScannedInItsOwnLog) {
    Sandbox box;
    SeedTwoIdentities(box);
    talvern::test::Answers prompts(ui::Answer::yes, false);
    const std::string report = box.file("r.html");
    ui::FileChooserScope chooser(
        [&](const ui::FileRequest&) { return std::optional<QString>(QString::fromStdString(report)); });
    // OK at once takes the first identity the dialog offers.
    std::vector<QString> failures;
    ui::ScriptHooks hooks;
    hooks.busy = &CStatsApp::Busy;
    hooks.fail = [&](int, const QString& why) { failures.push_back(why); };
    // Started before InitInstance, which runs the windows and returns only the status. The scan
    // follows the choice of identity, so "wait" stands between OK and Save.
    ui::startScriptLines({"click OK", "wait", "click Save...", "click OK"}, hooks);
    EXPECT_EQ(0, CStatsApp().InitInstance({}));
    EXPECT_TRUE(failures.empty()) << failures.front().toStdString();
    const std::string text = morvat_test::ReadFile(report);
    EXPECT_NE(std::string::npos, text.find("<TITLE>Summary Statistics for alpha</TITLE>"));
    // alpha sorts first, so its own log is scanned, and its three lines give the count of 3.
    EXPECT_NE(std::string::npos, text.find("<td>1.2.3.4</td><td width=10></td><td ALIGN=\"RIGHT\">3</td>"));
    EXPECT_EQ(std::string::npos, text.find("9.9.9.9"));
    EXPECT_TRUE(prompts.seen.empty());
}
