// The sheet over a store on another machine that is slow, or stops
// answering: the window thread keeps running its timers through every
// page's reads and writes, and a wait ends at its limit or on Escape.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "admin/core/access.h"
#include "admin/core/identity.h"
#include "admin/core/reglayer.h"
#include "admin/core/users.h"
#include "admin/pages/access_page.h"
#include "admin/pages/dirlist_page.h"
#include "admin/pages/engine_pages.h"
#include "admin/pages/identity_page.h"
#include "admin/pages/lists.h"
#include "admin/pages/logging_page.h"
#include "admin/pages/mapping_page.h"
#include "admin/pages/server_page.h"
#include "admin/pages/sheet.h"
#include "admin/pages/users_page.h"
#include "admin/tests/sheet_helpers.h"
#include "admin/tests/test_store.h"
#include "platform/ui/prompt.h"

using namespace pelgrant;
using pelgrant_test::Store;
namespace ui = talvern::ui;

namespace {

// A job that runs until the test lets it end, and what the window thread saw
// of its wait, in order.
struct HeldJob {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::vector<std::string> seen;
    bool released = false;
    void let() {
        if (!std::exchange(released, true)) release.set_value();
    }
    ~HeldJob() { let(); }
};

// The call returns before its job ends, and the work after it runs from the
// event loop the caller went back to, with what the job gave or threw, or
// Abandoned when Escape or the close button ended the wait; that work can
// wait on the store again.
TEST(StoreWait, WhatFollowsRunsFromTheEventLoopOnceTheJobEnds) {
    enum class End { answer, error, escape, close };
    const struct {
        const char* what;
        End end;
        const char* outcome;
    } cases[] = {
        {"answer", End::answer, "then 7"},
        {"error", End::error, "then error: refused"},
        {"Escape", End::escape, "then abandoned"},
        {"close button", End::close, "then abandoned"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        auto* status = new QLabel(&window);
        window.show();
        HeldJob held;
        auto waiter = std::make_unique<StoreWaiter>(&window, status, 30);
        bool chained = false;
        // Posted before the call: the event loop must run it before the wait's end.
        QTimer::singleShot(0, [&] {
            held.seen.push_back("timer");
            if (c.end == End::escape) QTest::keyClick(&window, Qt::Key_Escape);
            if (c.end == End::close) window.close();
            if (c.end == End::answer || c.end == End::error) held.let();
            held.seen.push_back("timer done");
        });
        waiter->store(
            kReadingStatus,
            [gate = held.gate, end = c.end] {
                gate.wait();
                if (end == End::error) throw StrError("refused");
                return 7;
            },
            [&](Outcome<int> o) {
                try {
                    held.seen.push_back("then " + std::to_string(o.get()));
                } catch (const StrError& e) {
                    held.seen.push_back("then error: " + e.text());
                } catch (const Abandoned&) {
                    held.seen.push_back("then abandoned");
                }
                EXPECT_FALSE(waiter->waiting());
                // Past a job left running, the worker runs the next in its turn.
                held.let();
                waiter->store(
                    kWritingStatus, [] {}, [&](Outcome<void>) { chained = true; });
                EXPECT_TRUE(waiter->waiting());
            });
        held.seen.push_back("returned");
        EXPECT_TRUE(waiter->waiting());
        ASSERT_TRUE(QTest::qWaitFor([&] { return chained; }, 10000));
        EXPECT_EQ((std::vector<std::string>{"returned", "timer", "timer done", c.outcome}), held.seen);
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(c.end == End::escape || c.end == End::close, waiter->stalled());
        EXPECT_FALSE(waiter->waiting());
    }
}

// What a Task left at each point, for the test below.
struct Trail {
    std::vector<std::string> seen;
    struct Mark {
        Trail* trail;
        const char* name;
        ~Mark() { trail->seen.push_back(std::string(name) + " gone"); }
    };
};

// The job's phase: 1 running, 2 ended.
using Phase = std::atomic<int>;

Task<int> waitsOnTheStore(StoreWaiter* waiter, Trail* trail, std::shared_future<void> gate, Phase* phase) {
    Trail::Mark mark{trail, "inner"};
    const int got = co_await waiter->wait(
        kReadingStatus,
        [](std::shared_future<void> g, Phase* p) {
            *p = 1;
            g.wait();
            *p = 2;
            return 7;
        },
        gate, phase);
    trail->seen.push_back("inner resumed");
    co_return got;
}

Task<> awaitsTheWait(StoreWaiter* waiter, Trail* trail, std::shared_future<void> gate, Phase* phase) {
    Trail::Mark mark{trail, "outer"};
    co_await waitsOnTheStore(waiter, trail, gate, phase);
    trail->seen.push_back("outer resumed");
}

// A window that goes away during a wait takes the whole chain of Tasks
// waiting on it with it: each frame is destroyed, inner first, and none
// runs again once the job ends.
TEST(StoreWait, TasksOfAWaitDroppedWithItsWindowAreDestroyedUnresumed) {
    QWidget window;
    window.show();
    HeldJob held;
    Trail trail;
    bool ended = false;
    Phase phase = 0;
    auto waiter = std::make_unique<StoreWaiter>(&window, nullptr, 30);
    start(awaitsTheWait(waiter.get(), &trail, held.gate, &phase), [&](bool) { ended = true; });
    ASSERT_TRUE(waiter->waiting());
    ASSERT_TRUE(QTest::qWaitFor([&] { return phase == 1; }, 10000));
    EXPECT_TRUE(trail.seen.empty());
    waiter.reset();
    EXPECT_EQ((std::vector<std::string>{"inner gone", "outer gone"}), trail.seen);
    held.let();
    // The job ends on its own thread; its end reaches no one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return phase == 2; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(2u, trail.seen.size());
    EXPECT_FALSE(ended);
}

// The whole sheet, as the program builds it, over the slow agent.
struct SlowSheet {
    Store store;
    QTemporaryDir dir;
    QString hold = dir.filePath(QStringLiteral("hold"));
    winreg::HKEY machine = nullptr;
    Session session;
    std::unique_ptr<AdminSheet> sheet;

    explicit SlowSheet(double pause, std::uint32_t limitSeconds = 30) {
        const std::string agent = std::string("exec:python3 " SLOW_AGENT " ") + std::to_string(pause) + " " +
                                  hold.toStdString() + " " REGTOOL_BIN " --stdio";
        EXPECT_EQ(winreg::ERROR_SUCCESS,
                  winreg::RegConnectRegistry(agent.c_str(), winreg::HKEY_LOCAL_MACHINE, &machine));
        winreg::HKEY server = nullptr;
        EXPECT_EQ(winreg::ERROR_SUCCESS,
                  winreg::RegOpenKeyEx(machine, kServerRootPath, 0, winreg::KEY_ALL_ACCESS, &server));
        session.machineRoot = machine;
        session.serverRoot = server;
        session.remote = true;
        session.machineName = "peer";
        session.profile.storeTimeout = limitSeconds;
        seedAsp();
        session.aspPresent = true;
        sheet = std::make_unique<AdminSheet>(session);
        sheet->addPage(new ServerPage(*sheet));
        sheet->addPage(new MappingPage(*sheet));
        sheet->addPage(new UsersPage(*sheet));
        sheet->addPage(new GroupsPage(*sheet));
        sheet->addPage(new AccessPage(*sheet));
        sheet->addPage(new PublishPage(*sheet));
        sheet->addPage(new AspPage(*sheet));
        sheet->addPage(new JavaPage(*sheet));
        sheet->addPage(new DirListPage(*sheet));
        sheet->addPage(new LoggingPage(*sheet));
    }
    // The ASP engine's settings, so that its page and the virtual roots read.
    static void seedAsp() {
        winreg::Key params, roots;
        ASSERT_EQ(winreg::ERROR_SUCCESS, params.create(winreg::HKEY_LOCAL_MACHINE, kAspParameters));
        ASSERT_EQ(winreg::ERROR_SUCCESS, roots.create(winreg::HKEY_LOCAL_MACHINE, kVirtualRoots));
        ASSERT_EQ(winreg::ERROR_SUCCESS, params.setString("DefaultScriptLanguage", "VBScript"));
        ASSERT_EQ(winreg::ERROR_SUCCESS, params.setString("ScriptErrorMessage", ""));
        for (const char* name : {"AllowSessionState", "BufferingOn", "EnableParentPaths",
                                 "ScriptErrorsSentToBrowser", "SessionTimeout", "ScriptTimeout"})
            ASSERT_EQ(winreg::ERROR_SUCCESS, params.setDword(name, 30));
    }
    ~SlowSheet() {
        QFile::remove(hold);
        const bool stalled = sheet->stalled();
        sheet.reset();
        if (!stalled) {
            winreg::RegCloseKey(session.serverRoot);
            winreg::RegCloseKey(machine);
        }
    }
    QTabWidget* tabs() const { return sheet->findChild<QTabWidget*>(); }
    void page(const QString& title) {
        for (int i = 0; i < tabs()->count(); ++i)
            if (tabs()->tabText(i) == title) tabs()->setCurrentIndex(i);
        EXPECT_TRUE(pelgrant_test::Settled(*sheet));
    }
    void stopAnswering() {
        QFile f(hold);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
};

// Counts the window thread's timer ticks that land while the sheet waits,
// and what the sheet shows meanwhile.
struct Ticks {
    AdminSheet* sheet;
    int whileWaiting = 0;
    QSet<QString> statuses;
    bool unreadPageEnabled = false;
    QTimer timer;
    explicit Ticks(AdminSheet* s) : sheet(s) {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (!sheet->waiting()) return;
            ++whileWaiting;
            const QString status = sheet->findChild<QLabel*>(QStringLiteral("Status"))->text();
            if (status.isEmpty()) return;
            statuses.insert(status);
            AdminPage* page = sheet->activePage();
            if (status == kReadingStatus && page && !page->initialised() && page->isEnabled())
                unreadPageEnabled = true;
        });
        timer.start(2);
    }
};

TEST(SlowStore, WindowRunsItsTimersThroughEveryPagesReadsAndWrites) {
    SlowSheet f(0.03);
    pelgrant_test::Prompts prompts;
    prompts.answer = ui::Answer::no;
    Ticks ticks(f.sheet.get());
    f.sheet->begin(0);
    f.sheet->show();
    EXPECT_TRUE(pelgrant_test::Settled(*f.sheet));
    EXPECT_GT(ticks.whileWaiting, 0) << "Server";
    for (int i = 1; i < f.tabs()->count(); ++i) {
        const int before = ticks.whileWaiting;
        f.tabs()->setCurrentIndex(i);
        EXPECT_TRUE(pelgrant_test::Settled(*f.sheet));
        EXPECT_TRUE(f.sheet->activePage()->initialised()) << f.tabs()->tabText(i).toStdString();
        EXPECT_GT(ticks.whileWaiting, before) << f.tabs()->tabText(i).toStdString();
    }
    EXPECT_TRUE(ticks.statuses.contains(kReadingStatus));
    EXPECT_FALSE(ticks.unreadPageEnabled);

    // A page written at once: the order of the first path.
    f.page(QStringLiteral("Access Control"));
    int before = ticks.whileWaiting;
    pelgrant_test::Control<QRadioButton>(f.sheet.get(), "Allow, then Deny")->click();
    EXPECT_TRUE(pelgrant_test::Settled(*f.sheet));
    EXPECT_GT(ticks.whileWaiting, before) << "Access Control";
    winreg::Key path;
    ASSERT_EQ(winreg::ERROR_SUCCESS, path.open(f.store.root(), "Access\\Basic\\/~cycle-acc"));
    EXPECT_EQ(1u, f.store.number(path.get(), "Order"));

    // The sheet's own writes.
    f.page(QStringLiteral("Server"));
    pelgrant_test::Type(f.sheet.get(), "Recv", "91");
    f.page(QStringLiteral("Logging"));
    before = ticks.whileWaiting;
    pelgrant_test::Apply(*f.sheet);
    EXPECT_GT(ticks.whileWaiting, before) << "Apply Now";
    EXPECT_TRUE(ticks.statuses.contains(kWritingStatus));
    EXPECT_EQ(91u, f.store.number(f.store.root(), "RecvTimeout"));
    EXPECT_FALSE(f.sheet->stalled());
}

TEST(SlowStore, StoreThatStopsAnsweringAsksAtTheLimit) {
    struct Case {
        ui::Answer answer;
        bool read;
    } cases[] = {{ui::Answer::yes, true}, {ui::Answer::no, false}};
    for (const auto& c : cases) {
        SlowSheet f(0, 1);
        f.sheet->begin(0);
        f.sheet->show();
        EXPECT_TRUE(pelgrant_test::Settled(*f.sheet));
        QStringList asked;
        ui::AnswererScope answers([&](const ui::Prompt& p) {
            asked.append(p.text);
            // Waiting on: the store answers again.
            if (c.answer == ui::Answer::yes) QFile::remove(f.hold);
            return ui::Reply{c.answer, false};
        });
        f.stopAnswering();
        f.page(QStringLiteral("Logging"));
        ASSERT_EQ(1, asked.size());
        // Nothing has failed while the call waits: the box names the silent machine and the call.
        EXPECT_TRUE(
            asked[0].startsWith(QStringLiteral("The remote machine has not answered for 1 seconds (asked "
                                               "to ")))
            << asked[0].toStdString();
        EXPECT_FALSE(asked[0].contains(QStringLiteral("Failed"))) << asked[0].toStdString();
        EXPECT_EQ(c.read, f.sheet->activePage()->initialised());
        EXPECT_EQ(!c.read, f.sheet->stalled());
        EXPECT_TRUE(f.sheet->isVisible());
    }
}

// OK goes back to the event loop while the store is silent, takes no
// second OK or Apply Now meanwhile, and once the store answers writes the
// page and only then closes the sheet.
TEST(SlowStore, OkReturnsAtOnceThenWritesAndCloses) {
    SlowSheet f(0);
    pelgrant_test::Prompts prompts;
    f.sheet->begin(0);
    f.sheet->show();
    ASSERT_TRUE(pelgrant_test::Settled(*f.sheet));
    const auto recv = [&f] { return std::to_string(f.store.number(f.store.root(), "RecvTimeout")); };
    const std::string before = recv();
    pelgrant_test::Type(f.sheet.get(), "Recv", "91");
    std::vector<std::string> seen;
    QObject::connect(f.sheet.get(), &QDialog::finished, [&] { seen.push_back("closed, Recv " + recv()); });
    f.stopAnswering();
    // Posted before OK: it runs only if OK went back to the event loop.
    QTimer::singleShot(0, [&] {
        seen.push_back(std::string(f.sheet->busy() ? "busy" : "idle") + ", Recv " + recv());
        f.sheet->ok();
        f.sheet->applyNow();
        QFile::remove(f.hold);
    });
    f.sheet->ok();
    seen.push_back(std::string("returned, ") + (f.sheet->isVisible() ? "open" : "closed"));
    ASSERT_TRUE(pelgrant_test::Settled(*f.sheet));
    EXPECT_EQ((std::vector<std::string>{"returned, open", "busy, Recv " + before, "closed, Recv 91"}), seen);
    EXPECT_EQ(1, prompts.texts().filter(QStringLiteral("Terminate active connections")).size())
        << prompts.texts().join('|').toStdString();
    EXPECT_FALSE(f.sheet->stalled());
}

// A map chosen on the Mapping page reads while the store is silent; what
// code asks of the sheet or the page meanwhile (another map, OK, Apply Now,
// another page) is refused, and once the store answers the chosen map is
// shown on a sheet still open.
TEST(SlowStore, WorkAskedWhileAPagesOwnReadWaitsIsRefused) {
    SlowSheet f(0);
    pelgrant_test::Prompts prompts;
    f.sheet->begin(0);
    f.sheet->show();
    ASSERT_TRUE(pelgrant_test::Settled(*f.sheet));
    f.page(QStringLiteral("Mapping"));
    AdminPage* page = f.sheet->activePage();
    ASSERT_EQ(QStringLiteral("Mapping"), page->title());
    const auto checked = [page] {
        for (auto* b : page->findChildren<QRadioButton*>())
            if (b->isChecked()) return b->objectName().toStdString();
        return std::string("none");
    };
    std::vector<std::string> seen;
    QObject::connect(f.sheet.get(), &QDialog::finished, [&] { seen.push_back("closed"); });
    f.stopAnswering();
    QTimer::singleShot(0, [&] {
        seen.push_back(f.sheet->waiting() ? "waiting" : "idle");
        pelgrant_test::Control<QRadioButton>(page, "Windows CGI")->click();
        f.sheet->ok();
        f.sheet->applyNow();
        f.tabs()->setCurrentIndex(0);
        seen.push_back(f.sheet->activePage()->title().toStdString() + ", tab " +
                       f.tabs()->tabText(f.tabs()->currentIndex()).toStdString());
        QFile::remove(f.hold);
    });
    pelgrant_test::Control<QRadioButton>(page, "Redirect")->click();
    seen.push_back("returned");
    ASSERT_TRUE(pelgrant_test::Settled(*f.sheet));
    seen.push_back(checked() + ", " + (f.sheet->isVisible() ? "open" : "closed"));
    EXPECT_EQ((std::vector<std::string>{"returned", "waiting", "Mapping, tab Mapping", "Redirect, open"}),
              seen);
    EXPECT_EQ(page, f.sheet->activePage());
    EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join('|').toStdString();
    EXPECT_FALSE(f.sheet->stalled());
}

// Types `text` into the field `field` of each dialog as it shows, and keeps
// the dialogs' titles.
class TypeOnShow : public QObject {
public:
    TypeOnShow(const char* field, const char* text) : field_(field), text_(text) {
        qApp->installEventFilter(this);
    }
    ~TypeOnShow() override { qApp->removeEventFilter(this); }
    QStringList shown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* d = qobject_cast<QDialog*>(watched);
        if (event->type() != QEvent::Show || !d || qobject_cast<AdminSheet*>(d)) return false;
        shown.append(d->windowTitle());
        if (auto* e = d->findChild<QLineEdit*>(QString::fromLatin1(field_)))
            e->setText(QString::fromLatin1(text_));
        return false;
    }

private:
    const char* field_;
    const char* text_;
};

// A class typed into its dialog goes back to the event loop while its write
// waits on a silent store. Meanwhile each of the page's controls, clicked
// (as only code can click during a wait), does nothing and shows what it
// showed; once the store answers the class is written once.
TEST(SlowStore, AccessClassReturnsBeforeItsWriteAndTakesNoSecondClick) {
    SlowSheet f(0);
    pelgrant_test::Prompts prompts;
    f.sheet->begin(0);
    f.sheet->show();
    ASSERT_TRUE(pelgrant_test::Settled(*f.sheet));
    f.page(QStringLiteral("Access Control"));
    QWidget* page = f.sheet->activePage();
    auto* paths = pelgrant_test::Control<QComboBox>(page, "Path");
    ASSERT_GE(paths->count(), 2);
    std::string shown = paths->currentText().toStdString();
    const std::string key = PathKey(Area::basic, shown, paths->currentData().toBool(), {});
    const auto classes = [&] {
        std::vector<std::string> all = FillEntryList(f.store.root(), key, "*allow");
        for (const std::string& c : FillEntryList(f.store.root(), key, "*deny")) all.push_back(c);
        return all;
    };
    const std::vector<std::string> before = classes();
    auto* option = pelgrant_test::Control<QCheckBox>(page, "Require SSL connection");
    auto* deny = pelgrant_test::Control<QRadioButton>(page, "Deny, then Allow");
    const bool optionBefore = option->isChecked(), denyBefore = deny->isChecked();
    emit pelgrant_test::Control<NameList>(page, "First Classes")->focused();
    TypeOnShow typing("Class", "10.0.0.*");
    f.stopAnswering();
    std::vector<std::string> seen;
    // Posted before the click: it runs only if the click went back to the event loop.
    QTimer::singleShot(0, [&] {
        seen.push_back(std::string(f.sheet->waiting() ? "waiting" : "idle") + ", " +
                       std::to_string(classes().size() - before.size()) + " written");
        for (const char* name : {"Class/New...", "Path/New...", "Add...", "Class/Delete", "Path/Delete"})
            if (auto* b = page->findChild<QPushButton*>(QString::fromLatin1(name))) b->click();
        option->click();
        deny->click();
        paths->setCurrentIndex(1);
        emit paths->activated(1);
        seen.push_back(std::string(option->isChecked() == optionBefore ? "option kept" : "option changed") +
                       ", " + (deny->isChecked() == denyBefore ? "order kept" : "order changed") + ", " +
                       (paths->currentIndex() == 0 ? "path kept" : "path changed"));
        QFile::remove(f.hold);
    });
    pelgrant_test::Control<QPushButton>(page, "Class/New...")->click();
    seen.push_back("returned");
    ASSERT_TRUE(pelgrant_test::Settled(*f.sheet));
    EXPECT_EQ(
        (std::vector<std::string>{"returned", "waiting, 0 written", "option kept, order kept, path kept"}),
        seen);
    EXPECT_EQ(1, typing.shown.size()) << typing.shown.join('|').toStdString();
    std::vector<std::string> after = classes();
    EXPECT_EQ(before.size() + 1, after.size());
    EXPECT_EQ(1, std::count(after.begin(), after.end(), "10.0.0.*"));
    EXPECT_TRUE(pelgrant_test::Control<NameList>(page, "First Classes")->hasName(QStringLiteral("10.0.0.*")));
    // Nothing else was written meanwhile.
    EXPECT_EQ(optionBefore, (ReadOptions(f.store.root(), Area::basic, key) & 0x2u) != 0);
    EXPECT_EQ(denyBefore ? 0u : 1u, ReadOrder(f.store.root(), key));
    EXPECT_TRUE(prompts.texts().filter(QStringLiteral("context")).isEmpty())
        << prompts.texts().join('|').toStdString();
    EXPECT_FALSE(f.sheet->stalled());
}

// Update on the Identity page goes back to the event loop while its check
// and write wait on a silent store; meanwhile the page's other controls,
// clicked, do nothing and show what they showed.
TEST(SlowStore, IdentityUpdateReturnsBeforeItsWriteAndTakesNoSecondClick) {
    SlowSheet f(0);
    for (const auto& [name, host] : {std::pair{"127.0.0.1", "localhost"}, {"10.0.0.2", "sales.example"}})
        for (const char* list : kIdentityLists) {
            winreg::Key k;
            ASSERT_EQ(winreg::ERROR_SUCCESS, k.create(f.store.root(), std::string("MultiHome\\") + list));
            k.setString(name, std::string(list) == "HostName" ? host : "");
        }
    f.sheet->addPage(new IdentityPage(*f.sheet));
    pelgrant_test::Prompts prompts;
    f.sheet->begin(0);
    f.sheet->show();
    ASSERT_TRUE(pelgrant_test::Settled(*f.sheet));
    f.page(QStringLiteral("Identity"));
    QWidget* page = f.sheet->activePage();
    auto* identities = pelgrant_test::Control<QComboBox>(page, "Identity");
    const int sales = identities->findText(QStringLiteral("sales.example"));
    ASSERT_LE(0, sales);
    identities->setCurrentIndex(sales);
    emit identities->activated(sales);
    ASSERT_TRUE(pelgrant_test::Settled(*f.sheet));
    const auto admin = [&f] {
        winreg::Key k;
        std::string v;
        if (k.open(f.store.root(), "MultiHome\\AdminEmail") || k.queryString("10.0.0.2", v))
            return std::string("<none>");
        return v;
    };
    pelgrant_test::Type(page, "Administrator e-mail", "ops@sales.example");
    auto* multiple = pelgrant_test::Control<QCheckBox>(page, "Multiple Identities");
    f.stopAnswering();
    prompts.clear();
    std::vector<std::string> seen;
    QTimer::singleShot(0, [&] {
        seen.push_back(std::string(f.sheet->waiting() ? "waiting" : "idle") + ", " + admin());
        for (const char* name : {"Update", "Delete...", "New..."})
            pelgrant_test::Control<QPushButton>(page, name)->click();
        multiple->click();
        const int other = sales == 0 ? 1 : 0;
        identities->setCurrentIndex(other);
        emit identities->activated(other);
        seen.push_back(std::string(multiple->isChecked() ? "multiple kept" : "multiple changed") + ", " +
                       (identities->currentIndex() == sales ? "identity kept" : "identity changed"));
        QFile::remove(f.hold);
    });
    pelgrant_test::Control<QPushButton>(page, "Update")->click();
    seen.push_back("returned");
    ASSERT_TRUE(pelgrant_test::Settled(*f.sheet));
    EXPECT_EQ((std::vector<std::string>{"returned", "waiting, ", "multiple kept, identity kept"}), seen);
    EXPECT_EQ("ops@sales.example", admin());
    EXPECT_TRUE(MultipleIdentities(f.store.root()));
    EXPECT_EQ(QStringLiteral("sales.example"), identities->currentText());
    EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join('|').toStdString();
    EXPECT_FALSE(f.sheet->stalled());
}

// Logging reads once, as it is first shown; Mapping reads each time it is.
TEST(SlowStore, EscapeEndsTheWaitNotTheSheet) {
    for (const char* name : {"Logging", "Mapping"}) {
        SCOPED_TRACE(name);
        const QString title = QString::fromLatin1(name);
        SlowSheet f(0);
        f.sheet->begin(0);
        f.sheet->show();
        EXPECT_TRUE(pelgrant_test::Settled(*f.sheet));
        pelgrant_test::Prompts prompts;
        f.stopAnswering();
        QTimer escape;
        bool disabledMeanwhile = false;
        QObject::connect(&escape, &QTimer::timeout, [&] {
            if (!f.sheet->waiting()) return;
            // While it waits, nothing on the page can be taken for its values.
            disabledMeanwhile = !f.sheet->activePage()->isEnabled();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(f.tabs(), &press);
        });
        escape.start(300);
        f.page(title);
        EXPECT_TRUE(disabledMeanwhile);
        EXPECT_FALSE(f.sheet->waiting());
        AdminPage* page = f.sheet->activePage();
        EXPECT_FALSE(page->initialised());
        EXPECT_TRUE(f.sheet->isVisible());
        EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join('|').toStdString();
        // Shown as not loaded, nothing on it to edit, until Retry reads it.
        EXPECT_FALSE(page->isEnabled());
        auto* notLoaded = f.sheet->findChild<QWidget*>(QStringLiteral("Not loaded"));
        ASSERT_NE(nullptr, notLoaded);
        EXPECT_TRUE(notLoaded->isVisible());
        // Another page and back: still not loaded, without a read of its own.
        f.page(QStringLiteral("Server"));
        EXPECT_FALSE(notLoaded->isVisible());
        f.page(title);
        EXPECT_TRUE(notLoaded->isVisible());
        escape.stop();
        QFile::remove(f.hold);
        notLoaded->findChild<QPushButton*>(QStringLiteral("Retry"))->click();
        EXPECT_TRUE(pelgrant_test::Settled(*f.sheet));
        EXPECT_TRUE(page->initialised());
        EXPECT_TRUE(page->isEnabled());
        EXPECT_FALSE(notLoaded->isVisible());
    }
}

// The bar speaks of the page shown: a page given up leaves no bar on the
// next one while that one's notice is up and its read waits, and the next
// one shows it again only when its own read is given up.
TEST(SlowStore, NotLoadedBarBelongsToThePageShown) {
    SlowSheet f(0);
    f.sheet->begin(0);
    f.sheet->show();
    EXPECT_TRUE(pelgrant_test::Settled(*f.sheet));
    auto* bar = f.sheet->findChild<QWidget*>(QStringLiteral("Not loaded"));
    ASSERT_NE(nullptr, bar);
    QStringList barAtPrompt;
    ui::AnswererScope answers([&](const ui::Prompt& p) {
        if (bar->isVisible()) barAtPrompt.append(p.text);
        return ui::Reply{ui::defaultAnswer(p), false};
    });
    f.stopAnswering();
    int waits = 0;
    bool barWhileWaiting = false, enabledWhileWaiting = false;
    QTimer escape;
    QObject::connect(&escape, &QTimer::timeout, [&] {
        if (!f.sheet->waiting()) return;
        ++waits;
        barWhileWaiting = barWhileWaiting || bar->isVisible();
        enabledWhileWaiting = enabledWhileWaiting || f.sheet->activePage()->isEnabled();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(f.tabs(), &press);
    });
    escape.start(300);
    f.page(QStringLiteral("Mapping"));
    ASSERT_TRUE(f.sheet->activePage()->notLoaded());
    ASSERT_TRUE(bar->isVisible());

    waits = 0;
    barWhileWaiting = enabledWhileWaiting = false;
    f.page(QStringLiteral("Users"));
    AdminPage* users = f.sheet->activePage();
    ASSERT_EQ(QStringLiteral("Users"), users->title());
    EXPECT_EQ(1, waits);
    EXPECT_FALSE(barWhileWaiting);
    EXPECT_FALSE(enabledWhileWaiting);
    EXPECT_TRUE(barAtPrompt.isEmpty()) << barAtPrompt.join('|').toStdString();
    // Its own read given up: now the bar is its own.
    EXPECT_TRUE(users->notLoaded());
    EXPECT_FALSE(users->isEnabled());
    EXPECT_TRUE(bar->isVisible());
}

// Tells of each window as it shows.
class ShowFilter : public QObject {
public:
    explicit ShowFilter(std::function<void(QWidget*)> shown) : shown_(std::move(shown)) {
        qApp->installEventFilter(this);
    }
    ~ShowFilter() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* w = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && w && w->isWindow()) shown_(w);
        return false;
    }

private:
    std::function<void(QWidget*)> shown_;
};

// New User goes back to the event loop once its dialog is answered, while
// the store is silent; a click meanwhile, a person's or code's, opens no
// second dialog, and a realm chosen by code is put back. Answered, the user
// is written and shown; Escape drops the write's end without a box.
TEST(SlowStore, NewUserReturnsAtOnceThenWritesAndShowsTheUser) {
    const struct {
        const char* what;
        bool escape;
    } cases[] = {{"answered", false}, {"Escape", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SlowSheet f(0);
        for (const char* realm : {"Web Server", "Other"}) CreateRealm(f.store.root(), realm);
        pelgrant_test::Prompts prompts;
        f.sheet->begin(0);
        f.sheet->show();
        ASSERT_TRUE(pelgrant_test::Settled(*f.sheet));
        f.page(QStringLiteral("Users"));
        auto* realms = pelgrant_test::Control<QComboBox>(f.sheet->activePage(), "Realm");
        ASSERT_EQ(QStringLiteral("Web Server"), realms->currentText());
        prompts.clear();  // the page's notice
        // The dialog typed into as it shows.
        int dialogs = 0;
        ShowFilter filling([&](QWidget* w) {
            auto* d = qobject_cast<FieldDialog*>(w);
            if (!d || d->windowTitle() != QLatin1String("New User")) return;
            ++dialogs;
            pelgrant_test::Type(d, "Name", "dave");
            pelgrant_test::Type(d, "Password", "secret9");
            pelgrant_test::Type(d, "(again)", "secret9");
        });
        auto* userNew = pelgrant_test::Control<QPushButton>(f.sheet.get(), "User/New...");
        const auto stored = [&f] {
            const auto users = RealmUsers(f.store.root(), "Web Server");
            return std::find(users.begin(), users.end(), "dave") != users.end();
        };
        std::vector<std::string> seen;
        f.stopAnswering();
        // Posted before the click: it runs only if the click went back to the event loop.
        QTimer::singleShot(0, [&] {
            seen.push_back(std::string(f.sheet->waiting() ? "waiting" : "idle") +
                           (stored() ? ", stored" : ", not stored"));
            QTest::mouseClick(userNew, Qt::LeftButton);
            userNew->click();
            seen.push_back("dialogs " + std::to_string(dialogs));
            const int other = realms->findText(QStringLiteral("Other"));
            realms->setCurrentIndex(other);
            emit realms->activated(other);
            seen.push_back("realm " + realms->currentText().toStdString());
            if (c.escape)
                QTest::keyClick(f.sheet.get(), Qt::Key_Escape);
            else
                QFile::remove(f.hold);
        });
        userNew->click();
        seen.push_back("returned");
        ASSERT_TRUE(pelgrant_test::Settled(*f.sheet));
        EXPECT_EQ(
            (std::vector<std::string>{"returned", "waiting, not stored", "dialogs 1", "realm Web Server"}),
            seen);
        auto* users = pelgrant_test::Control<QComboBox>(f.sheet.get(), "User");
        EXPECT_EQ(!c.escape, users->findText(QStringLiteral("dave")) >= 0);
        if (!c.escape) {
            EXPECT_TRUE(stored());
            EXPECT_EQ(QStringLiteral("dave"), users->currentText());
            EXPECT_EQ(QStringList{QStringLiteral("Users")},
                      pelgrant_test::Control<NameList>(f.sheet.get(), "Member Of")->names());
        }
        EXPECT_EQ(c.escape, f.sheet->stalled());
        EXPECT_TRUE(f.sheet->isVisible());
        EXPECT_EQ(QStringLiteral("Users"), f.sheet->activePage()->title());
        EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join('|').toStdString();
        // With no wait the same click opens the dialog.
        QFile::remove(f.hold);
        QTest::mouseClick(userNew, Qt::LeftButton);
        ASSERT_TRUE(pelgrant_test::Settled(*f.sheet));
        EXPECT_EQ(2, dialogs);
    }
}

}  // namespace
