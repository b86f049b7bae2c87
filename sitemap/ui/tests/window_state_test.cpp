// The main window's print preview and saved tool bar, and the server pane
// over a store that is slow or silent and under its Change Path command.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QTimer>
#include <QToolBar>
#include <filesystem>

#include "platform/testsupport/temp_dir.h"
#include "sitemap/core/tools.h"
#include "sitemap/ui/store_jobs.h"
#include "sitemap/ui/tests/fixture.h"

namespace {

using namespace lorvish;
using namespace lorvish::test;
using talvern::test::SafeAnswers;

// Drives a real main frame through its event loop and checks what must hold after a cancelled
// preview, a closed window, a store that stops answering or a refused folder. Each test sets up
// its Site before the window, so the window is destroyed before the site it shows. Answers to
// dialogs and boxes are arranged before the command that opens them, because the checks after that
// command count on the dialog being over. The slow store is steered by a hold file instead, and
// the waits spin the event loop so that its answers can arrive.
const char kDocMap[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Falmer\\WebServer\\CurrentVersion\\DocMap";

// A null parent ends the loop at once and gives null, so a lookup can be nested in another without
// a check between. Only direct children are compared, by their whole text, and the first match
// wins.
QStandardItem* childNamed(QStandardItem* parent, const QString& text) {
    for (int i = 0; parent && i < parent->rowCount(); ++i)
        if (parent->child(i)->text() == text) return parent->child(i);
    return nullptr;
}

// Reads the store past the pane, so a test can set what was written against what the pane shows. A
// key that does not open gives an empty string, which fails a comparison with a folder.
std::string docMapValue(const std::string& name) {
    winreg::Key k;
    std::string v;
    if (k.open(winreg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Falmer\\WebServer\\CurrentVersion\\DocMap") ==
        winreg::ERROR_SUCCESS)
        k.queryString(name, v);
    return v;
}

TEST(PrintPreview, ShowsTheTreesPagesAndCancelChangesNothing) {
    Site site;
    int perPage = 0;
    {
        QPrinter probe(QPrinter::HighResolution);
        perPage = LinkTreeView::rowsPerPage(&probe);
    }
    ASSERT_GT(perPage, 5);
    // Root plus links: two pages exactly.
    std::string page;
    // Starts at 1 because the root takes a row too: with 50 rows a page this makes 99 links, 100
    // rows in all, and one link more would begin a third page.
    for (int i = 1; i < 2 * perPage; ++i) page += "<a href=p" + std::to_string(i) + ".html>x</a>";
    site.put("index.html", page);
    Program p;
    SafeAnswers boxes;
    ASSERT_TRUE(p.shownExpanded(site.root()));
    LinkTreeView* view = p.frame->links();
    const auto rows = view->model().rows();
    ASSERT_EQ(static_cast<int>(rows.size()), 2 * perPage);
    // A row other than the root, so that a preview which reset the selection would be noticed.
    view->outline()->setCurrentIndex(view->model().indexOf(rows[3]));
    OutlineItem* before = view->selectedItem();
    ASSERT_TRUE(before);
    p.frame->updateCommands();
    ASSERT_TRUE(p.frame->action(kPrintPreview)->isEnabled());

    // Stays -1 unless the handler gets as far as counting, so the comparison with 2 also fails
    // when the dialog comes up without its preview.
    int shownPages = -1;
    bool sawDialog = false;
    onDialog<QPrintPreviewDialog>(p, [&](QPrintPreviewDialog* d) {
        sawDialog = true;
        auto* preview = d->findChild<QPrintPreviewWidget*>();
        ASSERT_TRUE(preview);
        // The preview asks the printing code for its pages once it is laid out.
        EXPECT_TRUE(QTest::qWaitFor([&] { return preview->pageCount() > 0; }, 30000));
        shownPages = preview->pageCount();
        d->reject();
    });
    p.frame->action(kPrintPreview)->trigger();
    EXPECT_TRUE(sawDialog);
    EXPECT_EQ(shownPages, 2);
    // Closing it leaves the tree, its selection and the window as they were.
    EXPECT_EQ(view->model().rows(), rows);
    // Compares the item itself, not its text: a rebuilt tree could show the same words with other
    // objects.
    EXPECT_EQ(view->selectedItem(), before);
    EXPECT_FALSE(p.frame->working());
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(p.frame->action(kPrintPreview)->isEnabled());
}

// In each case one window sets the bar and closes, and a second must come up the same. The cases
// share a Site, so each starts from what the last one left. That gives the third its worth: top
// and visible must replace a hidden bar at the bottom.
TEST(MainFrame, TheToolBarsPlaceAndVisibilityOutliveTheWindow) {
    Site site;
    struct Case {
        Qt::ToolBarArea area;
        bool hidden;
    };
    for (const Case& c : {Case{Qt::LeftToolBarArea, false}, Case{Qt::BottomToolBarArea, true},
                          Case{Qt::TopToolBarArea, false}}) {
        SCOPED_TRACE(static_cast<int>(c.area));
        {
            // The inner block destroys this Program before the next is built, so the bar's state
            // can come back only from what was saved.
            Program p;
            p.frame->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(p.frame.get()));
            auto* bar = p.frame->findChild<QToolBar*>();
            ASSERT_TRUE(bar);
            // Qt moves a bar that the window already has, so this stands for dragging it to
            // another edge.
            p.frame->addToolBar(c.area, bar);
            // Hidden as a person hides it: the View menu's Toolbar command.
            if (p.frame->action(kToolbar)->isChecked() == c.hidden) p.frame->action(kToolbar)->trigger();
            // The command toggles, so it was triggered only if the check mark disagreed with the
            // case. isHidden() tells of the bar's own hiding, where isVisible() would also depend
            // on the window being shown.
            ASSERT_EQ(bar->isHidden(), c.hidden);
            ASSERT_TRUE(p.frame->close());
        }
        Program next;
        next.frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(next.frame.get()));
        auto* bar = next.frame->findChild<QToolBar*>();
        ASSERT_TRUE(bar);
        EXPECT_EQ(next.frame->toolBarArea(bar), c.area);
        EXPECT_EQ(bar->isHidden(), c.hidden);
        EXPECT_EQ(next.frame->action(kToolbar)->isChecked(), !c.hidden);
        next.frame->close();
    }
}

// Counts the key presses that reach a widget.
struct KeyCounter : QObject {
    int presses = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) ++presses;
        // False passes the event on, so the pane still handles the key as it would without the
        // counter.
        return false;
    }
};

// The program over another machine's store reached through the slow agent;
// while `hold` exists the store answers nothing.
struct SlowStore {
    // The order of the members matters. They are destroyed from last to first, so the frame goes
    // before the mapper it was built on, and the mapper before the folder with the hold file. hold
    // must also follow dir, which its initialiser uses.
    Site site;
    talvern::test::TempDir dir{"lorvish-slow"};
    const std::string hold = dir.file("hold");
    std::unique_ptr<Mapper> mapper;
    std::unique_ptr<MainFrame> frame;
    ServerPane* pane = nullptr;

    // Returns after the first read has filled the pane, so a test begins with an idle pane and a
    // store that still answers. The checks are EXPECTs because an ASSERT returns a value-less
    // return, which a constructor cannot take.
    SlowStore() {
        mapper = lorvish::test::SlowMapper(hold);
        frame = std::make_unique<MainFrame>(*mapper);
        frame->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        pane = frame->server();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !pane->filling() && pane->model().rowCount() > 0; }, 60000));
    }
    // The file's presence is the signal. The stream is a temporary, closed at the end of the
    // statement, so the hold is in place before the next line runs.
    void silence() { std::ofstream(hold) << ""; }
    void answer() { std::filesystem::remove(hold); }
};

TEST(ServerPane, TheWindowServesWhileASlowOrSilentStoreIsRead) {
    SlowStore store;
    ServerPane* pane = store.pane;
    auto& frame = *store.frame;

    KeyCounter keys;
    pane->installEventFilter(&keys);
    // Slow (every request waits) and then silent (nothing answers until the hold ends).
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "slow");
        if (silent) store.silence();
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        bool filled = false;
        // With the timer as its context the connection ends with this round, so a later signal
        // cannot write to a flag that is gone.
        QObject::connect(pane, &ServerPane::filled, &timer, [&] { filled = true; });
        ASSERT_TRUE(pane->Refresh());
        ASSERT_TRUE(pane->filling());
        const int pressed = keys.presses;
        // Posted rather than sent: it waits in the queue and reaches the pane only if the event
        // loop is served during the read.
        QCoreApplication::postEvent(pane, new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
        EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 5 && keys.presses > pressed; }, 30000));
        // Only the hold makes it certain that the read is still going on here. A slow store may
        // have answered already, so nothing is claimed about it.
        if (silent) {
            EXPECT_TRUE(pane->filling());
            EXPECT_FALSE(filled);
            store.answer();
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return filled; }, 60000));
        QStandardItem* root = pane->model().item(0);
        ASSERT_TRUE(root);
        EXPECT_TRUE(childNamed(root->child(0), QStringLiteral("/")));
    }
    frame.close();
}

TEST(ServerPane, AWaitOnASilentStoreEndsOnNoEscapeOrClose) {
    SlowStore store;
    ServerPane* pane = store.pane;
    SafeAnswers boxes;
    boxes.answer = talvern::ui::Answer::no;
    // The flag, the tree and the status line must agree. The root is fetched anew on each call,
    // since a read may replace the model's items.
    const auto saysUnread = [&] {
        QStandardItem* root = pane->model().item(0);
        return pane->unread() && root && root->rowCount() == 1 &&
               root->child(0)->text() == QStringLiteral("Registry not read") &&
               store.frame->statusText().contains(QStringLiteral("did not answer"));
    };
    store.silence();

    // Past the time limit the person is asked; No ends the wait.
    pane->storeLimit = 1;
    ASSERT_TRUE(pane->Refresh());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !pane->filling(); }, 60000));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text,
              QStringLiteral("The registry has not answered for 1 seconds. Wait for it?"));
    EXPECT_TRUE(saysUnread());
    EXPECT_FALSE(store.frame->working());

    // Escape ends it before the limit.
    pane->storeLimit = ServerPane::kStoreLimit;
    ASSERT_TRUE(pane->Refresh());
    ASSERT_TRUE(pane->filling());
    // A new read clears the mark left by the No, so the check after Escape speaks of this read.
    EXPECT_FALSE(pane->unread());
    QTest::keyClick(store.frame.get(), Qt::Key_Escape);
    // Checked without a wait: the pane must give up within the key press, although the store is
    // still silent.
    EXPECT_FALSE(pane->filling());
    EXPECT_TRUE(saysUnread());

    // The window closes while a read is stuck.
    ASSERT_TRUE(pane->Refresh());
    ASSERT_TRUE(pane->filling());
    EXPECT_TRUE(store.frame->close());
    EXPECT_FALSE(store.frame->isVisible());
    // Still the one box from the time limit: neither Escape nor closing asked anything.
    EXPECT_EQ(boxes.seen.size(), 1u);

    // The reads left behind end when the store answers, and touch nothing.
    store.answer();
    store.frame.reset();
    // Holds the test until the jobs are through, while the mapper and the folder with the hold
    // file still exist.
    EXPECT_TRUE(QTest::qWaitFor([] { return !StoreJobs::anyRunning(); }, 60000));
}

TEST(ServerPane, ChangePathAsksForTheFolderAndStoresIt) {
    Site site;
    std::filesystem::create_directories(site.path() + "/new place");
    site.regtool({"set", kDocMap, "/m/", site.path() + "/docroot/"});
    Program p;
    SafeAnswers boxes;
    ServerPane* pane = p.frame->server();
    // Looked up at each use, because a change may rebuild the model and leave a kept item pointing
    // nowhere.
    const auto mapping = [&] { return childNamed(pane->model().item(0)->child(0), QStringLiteral("/m/")); };
    ASSERT_TRUE(mapping());
    pane->setCurrentIndex(mapping()->index());
    const std::string before = docMapValue("/m/");
    ASSERT_EQ(before, site.path() + "/docroot/");

    struct Case {
        std::optional<QString> answer;  // none: Cancel
        std::string stored;             // the mapping's folder afterwards
        bool refused;                   // an "Invalid Path" box
    };
    const std::string fresh = site.path() + "/new place";
    // The order counts: the cases that change nothing come first, while the stored folder is still
    // the one in before. Accepted folders gain a closing slash, and "/ab" is taken although the
    // test makes no such folder.
    const std::vector<Case> cases = {
        {std::nullopt, before, false},
        {QString(), before, false},
        {QStringLiteral("relative/dir"), before, true},
        {QStringLiteral("/"), before, true},
        {QString::fromStdString(fresh), fresh + "/", false},
        {QStringLiteral("/ab"), "/ab/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.value_or(QStringLiteral("(cancel)")).toStdString());
        std::vector<talvern::ui::FileRequest> asked;
        talvern::ui::FileChooserScope chooser([&](const talvern::ui::FileRequest& r) {
            asked.push_back(r);
            return c.answer;
        });
        boxes.seen.clear();
        // Read in each round because it moves on: in the last one the caption must name the "new
        // place" folder stored by the round before, not the first docroot.
        const std::string was = docMapValue("/m/");
        pane->setCurrentIndex(mapping()->index());
        pane->ChangePath();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].mode, talvern::ui::FileRequest::Mode::folder);
        EXPECT_NE(asked[0].caption.indexOf(QString::fromStdString("Current: " + was)), -1)
            << asked[0].caption.toStdString();
        EXPECT_EQ(docMapValue("/m/"), c.stored);
        EXPECT_EQ(pane->itemFolder(mapping()).toStdString(), docMapValue("/m/"));
        ASSERT_EQ(boxes.seen.size(), c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_EQ(boxes.seen[0].caption.toStdString(), "Invalid Path");
        }
    }
}

}  // namespace
