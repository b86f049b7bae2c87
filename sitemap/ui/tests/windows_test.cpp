// The link tree, the main frame, Find and Open Tree, driven as a person
// would under the offscreen platform, over a site of the test's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPdfWriter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTableView>
#include <QTcpServer>
#include <QTimer>
#include <set>

#include "platform/testsupport/temp_dir.h"
#include "platform/ui/prompt.h"
#include "platform/ui/session.h"
#include "sitemap/ui/find_dialogs.h"
#include "sitemap/ui/link_view.h"
#include "sitemap/ui/tests/fixture.h"

using namespace lorvish;
using lorvish::test::onDialog;
using lorvish::test::Program;
using lorvish::test::Site;
using talvern::test::SafeAnswers;
using talvern::ui::Prompt;
using talvern::ui::Reply;

namespace {

// Checks the link tree and its windows from the outside: a typical test writes pages into a Site,
// opens the root in a Program, acts through keys, clicks or commands, then reads back rows, flags,
// texts and boxes. Expanding, refreshing and searching go on while the event loop runs, so a test
// waits for idle(), a callback or a condition before it reads the outcome. Servers that listen but
// never reply hold the work at a known link, which makes stopping it repeatable. The function here
// runs an outside tool for the printing tests and returns what it printed.
std::string run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30000);
    return p.readAllStandardOutput().toStdString();
}

// The shown rows' texts, top to bottom.
std::vector<std::string> texts(LinkTreeModel& m) {
    std::vector<std::string> out;
    for (OutlineItem* i : m.rows()) out.push_back(i->text.toStdString());
    return out;
}

// Gives the topmost match, or null. Rows hidden by a collapse are not searched, and the text is
// the one now displayed, so a file name finds nothing once the tree shows titles.
OutlineItem* rowNamed(LinkTreeModel& m, const std::string& text) {
    for (OutlineItem* i : m.rows())
        if (i->text.toStdString() == text) return i;
    return nullptr;
}

// False both when the expansion does not start and when the program does not come to rest; after
// true the rows can be read. Tests that act in the middle of an expansion call Expand themselves.
bool expand(Program& p, OutlineItem* item) {
    if (!p.frame->links()->Expand(item)) return false;
    return p.idle();
}

// pdfinfo prints a line such as "Pages:   3": 6 is the length of "Pages:", and atoi skips the
// blanks before the number. Without such a line the result is -1, which equals no expected count.
int pages(const std::string& pdf) {
    const std::string info = run(QStringLiteral("pdfinfo"), {QString::fromStdString(pdf)});
    const auto at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// Keeps the order of the entries, so comparing with a list checks the order of the icons as well
// as their names.
std::vector<std::string> icons(std::uint32_t flags) {
    std::vector<std::string> out;
    for (const StatusEntry& e : StatusEntries(flags)) out.push_back(e.icon);
    return out;
}

// Flags of one group compete and the first gives the icon: not verified wins over an error, and
// forbidden over authorisation required. Flags of different groups add up, so an external link
// with an error gets two icons.
TEST(StatusIcons, GroupsInOrderFirstFlagWins) {
    using V = std::vector<std::string>;
    EXPECT_EQ(icons(kExternal | kError), (V{"EXTERNAL_ICON", "BROKEN_ICON"}));
    EXPECT_EQ(icons(kNotVerified | kError), (V{"NOTVER_ICON"}));
    EXPECT_EQ(icons(kForbidden | kAuthRequired), (V{"ACCESS_FORBIDDEN"}));
    EXPECT_EQ(icons(0), V{});
    // The flags are written in the reverse of the icons' order, so the result shows that the
    // groups decide the order.
    EXPECT_EQ(icons(kEncrypted | kSigned | kAccessControlled | kFrame | kServerImageMap | kVirtual),
              (V{"VIRTUAL_ICON", "ISMAP_ICON", "FRAME_ICON", "ACCESS_CONTROL", "PEN_ICON", "KEY_ICON"}));
    // Kinds outside the known range must fall back to a fixed answer, both above it, as 99, and
    // below it, as -1.
    EXPECT_STREQ(KindIconName(99), "UNKNOWN_ICON");
    EXPECT_EQ(KindBitmap(-1), 192);
}

TEST(LinkTree, ExpandShowsChildrenInOrderAndTitleModeSaysNone) {
    Site site;
    site.put("index.html",
             "<title>Home</title><a href=a.html>A</a><a href=b.html>B</a><a href=gone.html>G</a>");
    site.put("a.html", "<title>Page A</title><a href=c.html>c</a>");
    site.put("b.html", "<title>B</title>");
    Program p;
    ASSERT_TRUE(p.open(site.root()));
    EXPECT_EQ(p.frame->windowTitle().toStdString(), site.root() + " - Lorvish");
    LinkTreeModel& m = p.frame->links()->model();
    OutlineItem* root = m.rootItem();
    ASSERT_TRUE(root);
    ASSERT_TRUE(expand(p, root));
    EXPECT_EQ(texts(m), (std::vector<std::string>{site.root(), "a.html", "b.html", "gone.html"}));
    EXPECT_TRUE(root->expanded);
    // An open row is not expandable: the two flags change places when it is expanded and again
    // when it is collapsed, as the end of the test shows.
    EXPECT_FALSE(root->expandable);
    OutlineItem* a = rowNamed(m, "a.html");
    EXPECT_EQ(a->level, 1);
    // 1 stands for a row with a sibling after it, 2 for the last of its siblings: a.html has two
    // after it, gone.html has none.
    EXPECT_EQ(a->siblingState, 1);
    EXPECT_EQ(rowNamed(m, "gone.html")->siblingState, 2);
    EXPECT_EQ(a->mask, 1u << 1);
    EXPECT_TRUE(a->expandable);  // parsed: its link is known
    // gone.html is never put into the site, so checking the link marks it broken.
    EXPECT_EQ(icons(rowNamed(m, "gone.html")->flags), (std::vector<std::string>{"BROKEN_ICON"}));

    // Its child is not parsed yet: it has no title.
    ASSERT_TRUE(expand(p, a));
    p.frame->links()->SetDisplayMode(kTitle);
    // Five rows now: c.html has not been parsed and gone.html cannot be, so both fall back to
    // "[none]".
    EXPECT_EQ(texts(m), (std::vector<std::string>{"Home", "Page A", "[none]", "B", "[none]"}));

    // Collapse keeps the items; the rows go.
    p.frame->links()->Collapse(a);
    EXPECT_EQ(m.rows().size(), 4u);
    EXPECT_TRUE(a->expandable);
    EXPECT_FALSE(a->expanded);
}

// The root can be expanded because it has children, whether or not they may be shown. Expanding it
// then adds no rows, but the root still counts as expanded, so it does not go on offering children
// that never appear.
TEST(LinkTree, OnlyEmbeddedChildrenWithImagesOffShowNoRows) {
    Site site;
    site.put("index.html", "<img src=a.gif><img src=b.gif>");
    site.put("a.gif", "GIF89a");
    // Written before the Program is built, so the setting is in place whenever the program reads
    // it.
    site.setOwn("DisplayImg", 0);
    Program p;
    ASSERT_TRUE(p.open(site.root()));
    OutlineItem* root = p.frame->links()->model().rootItem();
    ASSERT_TRUE(root->expandable);
    ASSERT_TRUE(expand(p, root));
    EXPECT_EQ(p.frame->links()->model().rows().size(), 1u);
    EXPECT_TRUE(root->expanded);
    EXPECT_FALSE(root->expandable);
}

TEST(LinkTree, StopDuringTheThirdChildLeavesTheRestNotVerified) {
    // The third child is a server that never answers.
    QTcpServer silent;
    // No port is named, so the system picks a free one, which serverPort() gives only after this
    // call. The system completes the connection by itself, and since nothing here replies, a
    // request to it hangs.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const std::string hang = "http://127.0.0.1:" + std::to_string(silent.serverPort()) + "/hang.html";
    Site site;
    site.put("index.html", "<a href=1.html>1</a><a href=2.html>2</a><a href=" + hang +
                               ">3</a><a href=4.html>4</a><a href=5.html>5</a>");
    // Links 4 and 5 lead to sound pages, so the marks they carry at the end can come only from the
    // stop.
    for (const char* f : {"1.html", "2.html", "4.html", "5.html"}) site.put(f, "<title>t</title>");
    Program p;
    ASSERT_TRUE(p.open(site.root()));
    OutlineItem* root = p.frame->links()->model().rootItem();
    // Each starts at the opposite of what is expected, so a callback that never comes cannot pass
    // for one that reported a stop.
    bool finished = true, called = false;
    ASSERT_TRUE(p.frame->links()->Expand(root, [&](bool all) {
        finished = all;
        called = true;
    }));
    // The window keeps serving while the worker waits on the silent server.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return p.frame->statusText().contains(QStringLiteral("hang.html")); }, 30000));
    // The root and links 1 and 2: a row is added once its link has been checked, so the third is
    // missing while its server is awaited.
    EXPECT_EQ(p.frame->links()->model().rows().size(), 3u);
    EXPECT_EQ(p.frame->statusText().toStdString(), "Parsing " + hang + "...");
    p.frame->action(kStop)->trigger();
    // The limit is short on purpose: the stop must break off the hanging request, not wait for the
    // server.
    ASSERT_TRUE(QTest::qWaitFor([&] { return called; }, 5000));
    EXPECT_FALSE(finished);
    const auto rows = p.frame->links()->model().rows();
    // The root and all five links: stopping still adds the rows that had not been reached.
    ASSERT_EQ(rows.size(), 6u);
    // Only the one bit is tested for the links that were checked. Those after them must carry that
    // flag and no other, so the request that was broken off is not taken for an error.
    for (int i = 1; i <= 2; ++i) EXPECT_EQ(rows[i]->node->flags() & kNotVerified, 0u) << i;
    for (int i = 3; i <= 5; ++i) {
        EXPECT_EQ(rows[i]->node->flags(), static_cast<std::uint32_t>(kNotVerified)) << i;
        EXPECT_EQ(icons(rows[i]->flags), std::vector<std::string>{"NOTVER_ICON"}) << i;
    }
    // A stopped expansion still counts as expanded, since its rows are there.
    EXPECT_TRUE(root->expanded);
    EXPECT_FALSE(p.frame->working());
}

TEST(LinkTree, ALargePageExpandsWhileTheWindowServesAndEscapeStopsIt) {
    // Halfway down, a server that never answers holds the expansion, so that
    // the keys below reach it while it is still working.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const std::string hang = "http://127.0.0.1:" + std::to_string(silent.serverPort()) + "/hang.html";
    Site site;
    std::string page;
    for (int i = 0; i < 2000; ++i)
        page += "<a href=" + (i == 1000 ? hang : "p" + std::to_string(i) + ".html") + ">x</a>";
    site.put("index.html", page);
    Program p;
    ASSERT_TRUE(p.open(site.root()));
    LinkTreeView* view = p.frame->links();
    ASSERT_TRUE(view->Expand(view->model().rootItem()));
    // Keys reach the outline while the rows arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model().rows().size() > 20; }, 30000));
    // Puts the selection on the root, so that the Down key has one known target whatever rows have
    // arrived.
    view->outline()->setCurrentIndex(view->model().indexOf(view->model().rootItem()));
    QTest::keyClick(view->outline(), Qt::Key_Down);
    // Certain, not a matter of speed: the expansion cannot get past link 1000 until the server
    // replies or Escape comes.
    EXPECT_TRUE(p.frame->working());
    EXPECT_EQ(view->selectedItem()->text.toStdString(), "p0.html");
    QTest::keyClick(view->outline(), Qt::Key_Escape);
    ASSERT_TRUE(p.idle());
    const auto rows = view->model().rows();
    // The root and 2000 links, though the work ended at the server halfway down.
    ASSERT_EQ(rows.size(), 2001u);
    EXPECT_EQ(rows.back()->node->flags(), static_cast<std::uint32_t>(kNotVerified));
}

TEST(LinkTree, StopEarlyInAHundredThousandLinksMarksTheRestAndTheWindowGoesOn) {
    Site site;
    std::string page;
    page.reserve(2'000'000);
    for (int i = 0; i < 100000; ++i) page += "<a href=p" + std::to_string(i) + ".html>x</a>\n";
    site.put("index.html", page);
    Program p;
    p.frame->show();
    ASSERT_TRUE(p.open(site.root()));
    LinkTreeView* view = p.frame->links();
    ASSERT_TRUE(view->Expand(view->model().rootItem()));
    // Waits for the first link's row and no more, so nearly the whole page is left for the stop to
    // mark.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model().rows().size() > 1; }, 30000));
    QTest::keyClick(view->outline(), Qt::Key_Escape);
    ASSERT_TRUE(p.idle());
    const auto rows = view->model().rows();
    ASSERT_EQ(rows.size(), 100001u);
    // p0.html does not exist in the site, so its row may well be an error. What counts is that it
    // was checked before the Escape.
    EXPECT_EQ(rows[1]->node->flags() & kNotVerified, 0u);
    EXPECT_EQ(rows.back()->text.toStdString(), "p99999.html");
    EXPECT_EQ(rows.back()->node->flags(), static_cast<std::uint32_t>(kNotVerified));
    // Rows added in bulk after the stop must be linked up like the others: the last gets 2 and one
    // in the middle 1.
    EXPECT_EQ(rows.back()->siblingState, 2);
    EXPECT_EQ(rows[50000]->siblingState, 1);
    // Still a window: keys move the selection and a new expansion is taken.
    view->selectItem(rows.back());
    QTest::keyClick(view->outline(), Qt::Key_Up);
    // The last of 100001 rows has index 100000, so Up lands on 99999.
    EXPECT_EQ(view->selectedItem(), rows[99999]);
    EXPECT_TRUE(p.frame->isVisible());
    EXPECT_FALSE(p.frame->working());
}

TEST(LinkTree, RefreshDropsTheChildrenOfARowThatStaysBroken) {
    Site site;
    site.put("index.html", "<a href=a.html>a</a><a href=b.html>b</a>");
    site.put("a.html", "<a href=x.html>x</a><a href=y.html>y</a>");
    site.put("b.html", "<a href=z.html>z</a>");
    Program p;
    ASSERT_TRUE(p.open(site.root()));
    LinkTreeModel& m = p.frame->links()->model();
    ASSERT_TRUE(expand(p, m.rootItem()));
    OutlineItem* a = rowNamed(m, "a.html");
    ASSERT_TRUE(expand(p, a));
    ASSERT_TRUE(expand(p, rowNamed(m, "b.html")));
    ASSERT_EQ(texts(m),
              (std::vector<std::string>{site.root(), "a.html", "x.html", "y.html", "b.html", "z.html"}));
    // a.html goes away: its row is an error that verification still finds.
    std::filesystem::remove(site.path() + "/docroot/a.html");
    // The link was sound when the tree was expanded. Setting the flag by hand lets the refresh
    // start from a row already marked as an error, and with the file gone the check finds it so
    // again.
    a->node->addFlags(kError);
    // b.html gets another link, yet z.html is expected below it afterwards: the refresh ends at
    // the broken row and does not reach b.html.
    site.put("b.html", "<a href=w.html>w</a>");
    p.frame->links()->RefreshLinks();
    ASSERT_TRUE(p.idle());
    EXPECT_EQ(texts(m), (std::vector<std::string>{site.root(), "a.html", "b.html", "z.html"}));
    // The nodes go along with the rows. The item for a.html itself survives and may still be used
    // here, but pointers to the items that were below it may not.
    EXPECT_EQ(a->node->firstChild(), nullptr);
    EXPECT_FALSE(a->expandable);
    EXPECT_FALSE(a->expanded);
}

// A link with a blank in it names the file with the blank: it is kept
// whole, escaped, and found.
TEST(LinkTree, ALinkWithABlankIsKeptWhole) {
    Site site;
    // The quotes are needed, as an unquoted attribute value ends at the first blank.
    site.put("index.html", "<a href=\"Desktop Integration.html\">d</a>");
    site.put("Desktop Integration.html", "<title>D</title>");
    Program p;
    ASSERT_TRUE(p.open(site.root()));
    LinkTreeModel& m = p.frame->links()->model();
    ASSERT_TRUE(expand(p, m.rootItem()));
    OutlineItem* row = rowNamed(m, "Desktop Integration.html");
    ASSERT_TRUE(row);
    // The row shows the plain name while the address carries the blank as %20. The root ends in a
    // slash, so the two parts simply join.
    EXPECT_EQ(row->node->url(), site.root() + "Desktop%20Integration.html");
    EXPECT_EQ(row->node->flags() & kError, 0u) << row->node->statusText();
    // The title can come only from the page itself, so it proves that the escaped address led to
    // the file with the blank in its name.
    EXPECT_EQ(row->node->title().value_or(""), "D");
}

// The rows are verified in one job up to a changed document; after its rows
// are rebuilt, the job goes on below them and finds the next.
TEST(LinkTree, RefreshRebuildsEachChangedDocument) {
    Site site;
    site.put("index.html", "<a href=a.html>a</a><a href=c.html>c</a><a href=b.html>b</a>");
    site.put("a.html", "<a href=x.html>x</a>");
    site.put("b.html", "<a href=v.html>v</a>");
    site.put("c.html", "<a href=u.html>u</a>");
    Program p;
    ASSERT_TRUE(p.open(site.root()));
    LinkTreeModel& m = p.frame->links()->model();
    ASSERT_TRUE(expand(p, m.rootItem()));
    ASSERT_TRUE(expand(p, rowNamed(m, "a.html")));
    ASSERT_TRUE(expand(p, rowNamed(m, "b.html")));
    // A later modification time, whatever the clock's grain.
    const auto change = [&](const std::string& name, const std::string& text) {
        site.put(name, text);
        const std::string path = site.path() + "/docroot/" + name;
        std::filesystem::last_write_time(path,
                                         std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    };
    // The new rows are sound: the walk ends at a link that stays broken.
    site.put("y.html", "y");
    site.put("z.html", "z");
    change("a.html", "<a href=y.html>y</a><a href=z.html>z</a>");
    change("b.html", "<a href=w.html>w</a>");
    p.frame->links()->RefreshLinks();
    ASSERT_TRUE(p.idle());
    // Rebuilding a.html moves what is below it. b.html was at index 4, after the root, a, x and c;
    // with y and z in place of x it is at 5. The job must go on from the new positions, or it
    // would miss the change in b.html.
    EXPECT_EQ(texts(m), (std::vector<std::string>{site.root(), "a.html", "y.html", "z.html", "c.html",
                                                  "b.html", "w.html"}));
    EXPECT_FALSE(rowNamed(m, "c.html")->expanded);
}

TEST(Outline, BoxClicksToggleAndDoubleClicksOnBoxesOpenNothing) {
    Site site;
    site.put("index.html", "<a href=a.html>a</a>");
    site.put("a.html", "<a href=x.html>x</a>");
    Program p;
    p.frame->resize(640, 440);
    p.frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(p.frame.get()));
    ASSERT_TRUE(p.open(site.root()));
    int edits = 0;
    // Takes the place of the Edit action, so the test counts the calls and nothing is opened.
    p.frame->links()->editLink = [&](OutlineItem*) { ++edits; };
    Outline* o = p.frame->links()->outline();
    LinkTreeModel& m = p.frame->links()->model();
    const QModelIndex root = m.indexOf(m.rootItem());
    // The box sits left of the row's text.
    const QRect r = o->visualRect(root);
    // Half an indentation left of the text is the middle of the box's column: with the text at 20
    // and an indentation of 20, x is 10.
    const QPoint box(r.left() - o->indentation() / 2, r.center().y());
    ASSERT_EQ(o->currentIndex(), root);  // the root row is selected
    QTest::mouseClick(o->viewport(), Qt::LeftButton, {}, box);
    ASSERT_TRUE(p.idle());
    EXPECT_TRUE(m.rootItem()->expanded);
    EXPECT_EQ(m.rows().size(), 2u);
    // Collapsing needs no wait, unlike the expansion before it: the rows are gone when the click
    // returns.
    QTest::mouseClick(o->viewport(), Qt::LeftButton, {}, box);
    EXPECT_EQ(m.rows().size(), 1u);
    EXPECT_FALSE(m.rootItem()->expanded);
    // Whether the row ends up open or closed is not checked. idle() lets an expansion begun by
    // these clicks finish, and the count must still be 0.
    QTest::mouseDClick(o->viewport(), Qt::LeftButton, {}, box);
    ASSERT_TRUE(p.idle());
    EXPECT_EQ(edits, 0);
    // On the text, a double click is the Edit action.
    QTest::mouseDClick(o->viewport(), Qt::LeftButton, {}, o->visualRect(root).center());
    EXPECT_EQ(edits, 1);
    // Enter too.
    QTest::keyClick(o, Qt::Key_Return);
    EXPECT_EQ(edits, 2);
}

TEST(Outline, RightClickSelectsFirstAndEditIsTheMenusDefault) {
    Site site;
    site.put("index.html", "<a href=a.html>a</a><a href=b.html>b</a>");
    Program p;
    ASSERT_TRUE(p.shownExpanded(site.root()));
    LinkTreeModel& m = p.frame->links()->model();
    Outline* o = p.frame->links()->outline();
    OutlineItem* b = rowNamed(m, "b.html");
    QString selectedWhenShown;
    QString defaultText;
    // The selection and the default entry are read just before the menu shows, which is what
    // proves that the row was selected first.
    QObject::connect(o->shortcutMenu, &QMenu::aboutToShow, [&] {
        selectedWhenShown = p.frame->links()->selectedItem()->text;
        defaultText = o->shortcutMenu->defaultAction()->text();
        // Runs when events are next served and closes the menu, so the test does not wait for a
        // person to do it.
        QTimer::singleShot(0, o->shortcutMenu, &QMenu::close);
    });
    const QPoint at = o->visualRect(m.indexOf(b)).center();
    QTest::mousePress(o->viewport(), Qt::RightButton, {}, at);
    // The menu event is made by hand, between the press and the release, so the press has been
    // handled before the menu is asked for.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, o->viewport()->mapToGlobal(at));
    QApplication::sendEvent(o->viewport(), &menu);
    QTest::mouseRelease(o->viewport(), Qt::RightButton, {}, at);
    EXPECT_EQ(selectedWhenShown.toStdString(), "b.html");
    EXPECT_EQ(defaultText.toStdString(), "&Edit");
}

TEST(Outline, ShiftAtAnyMomentOfADragGivesTheUrl) {
    Site site;
    site.put("index.html", "<a href=a.html>a</a>");
    site.put("a.html", "x");
    Program p;
    ASSERT_TRUE(p.shownExpanded(site.root()));
    LinkTreeModel& m = p.frame->links()->model();
    Outline* o = p.frame->links()->outline();
    const QPoint at = o->visualRect(m.indexOf(rowNamed(m, "a.html"))).center();
    struct Case {
        Qt::KeyboardModifiers onMove;  // during the first move; none after
        bool url;
    };
    for (const Case c : {Case{{}, false}, Case{Qt::ShiftModifier, true}}) {
        // The sink receives a bare pointer and the unique_ptr takes it over, so the data is freed
        // at the end of the round.
        std::unique_ptr<QMimeData> got;
        o->dragSink = [&](QMimeData* d) { got.reset(d); };
        QTest::mousePress(o->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseMove(o->viewport(), at + QPoint(2, 0));
        // Qt's test moves carry no buttons or keys: send them as a person's.
        QMouseEvent move1(QEvent::MouseMove, at + QPoint(3, 0), o->viewport()->mapToGlobal(at + QPoint(3, 0)),
                          Qt::NoButton, Qt::LeftButton, c.onMove);
        QApplication::sendEvent(o->viewport(), &move1);
        // 3 pixels stay below Qt's usual drag distance of 10 and 40 go past it, so the drag begins
        // with this move, when no key is held. In the second case the Shift of the earlier move
        // must therefore have been remembered.
        QMouseEvent move2(QEvent::MouseMove, at + QPoint(40, 0),
                          o->viewport()->mapToGlobal(at + QPoint(40, 0)), Qt::NoButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(o->viewport(), &move2);
        QTest::mouseRelease(o->viewport(), Qt::LeftButton, {}, at + QPoint(40, 0));
        ASSERT_TRUE(got) << c.url;
        if (c.url) {
            EXPECT_EQ(got->text().toStdString(), site.root() + "a.html");
            // With Shift the drag carries the address as text and no URL list, so a target cannot
            // take it for a file. Without Shift it carries the local file.
            EXPECT_FALSE(got->hasUrls());
        } else {
            ASSERT_TRUE(got->hasUrls());
            EXPECT_EQ(got->urls()[0].toLocalFile().toStdString(), site.path() + "/docroot/a.html");
        }
    }
}

TEST(Printing, PagesAndTheirHeadings) {
    Site site;
    talvern::test::TempDir dir("lorvish-print");
    const std::string pdf = dir.file("tree.pdf");
    int perPage = 0;
    {
        QPdfWriter probe(QString::fromStdString(pdf));
        // The same resolution as the writer used for printing below: the rows that fit a page are
        // asked of the device, and another setting could move the page limit.
        probe.setResolution(300);
        perPage = LinkTreeView::rowsPerPage(&probe);
    }
    ASSERT_GT(perPage, 5);
    std::string page;
    // Root plus links: 2 pages exactly, then one row more.
    for (int i = 1; i < 2 * perPage; ++i) page += "<a href=p" + std::to_string(i) + ".html>x</a>";
    site.put("index.html", page);
    Program p;
    ASSERT_TRUE(p.open(site.root()));
    ASSERT_TRUE(expand(p, p.frame->links()->model().rootItem()));
    const auto print = [&] {
        QPdfWriter writer(QString::fromStdString(pdf));
        writer.setResolution(300);
        // The writer is local to the lambda, so the PDF is complete and closed before its pages
        // are counted.
        p.frame->links()->print(&writer);
    };
    print();
    EXPECT_EQ(pages(pdf), 2);
    site.put("index.html", page + "<a href=last.html>x</a>");
    const auto later =
        std::filesystem::last_write_time(site.path() + "/docroot/index.html") + std::chrono::seconds(5);
    // Pushes the time 5 seconds on, so the refresh sees a change even when both writes fall within
    // one tick of the file clock.
    std::filesystem::last_write_time(site.path() + "/docroot/index.html", later);
    p.frame->links()->RefreshLinks();
    ASSERT_TRUE(p.idle());
    // With 40 rows a page the tree had 80 rows and now has 81, so the third page holds a single
    // row.
    ASSERT_EQ(static_cast<int>(p.frame->links()->model().rows().size()), 2 * perPage + 1);
    print();
    EXPECT_EQ(pages(pdf), 3);
    const std::string text = run("pdftotext", {QString::fromStdString(pdf), QStringLiteral("-")});
    EXPECT_NE(text.find("Lorvish - " + site.root() + " (contd 3)"), std::string::npos) << text.substr(0, 300);
    // The line break right after the address marks the first page's heading; the later ones go on
    // with "(contd" and the page number.
    EXPECT_NE(text.find("Lorvish - " + site.root() + "\n"), std::string::npos);
}

TEST(MainFrame, PlacementIsKeptInTheProfile) {
    Site site;
    // A saved Left of 0 centres the window at the saved size.
    Mapper::writeProfileInt("MainWindow", "Left", 0);
    Mapper::writeProfileInt("MainWindow", "Top", 50);
    Mapper::writeProfileInt("MainWindow", "Width", 500);
    Mapper::writeProfileInt("MainWindow", "Height", 400);
    {
        Program p;
        const QRect screen = QApplication::primaryScreen()->availableGeometry();
        EXPECT_EQ(p.frame->size(), QSize(500, 400));
        // Halving whole pixels may shift the centre slightly, hence the margin of 2.
        EXPECT_NEAR(p.frame->geometry().center().x(), screen.center().x(), 2);
        p.frame->show();
        p.frame->setGeometry(30, 40, 600, 420);
        p.frame->close();
    }
    EXPECT_EQ(Mapper::profileInt("MainWindow", "Left", -1), 30);
    EXPECT_EQ(Mapper::profileInt("MainWindow", "Width", -1), 600);
    {
        // Closed while maximised: the normal placement stays as saved.
        Program p;
        // The saved Left is now 30 and no longer 0, so the window returns to its place instead of
        // being centred.
        EXPECT_EQ(p.frame->pos(), QPoint(30, 40));
        p.frame->showMaximized();
        p.frame->close();
    }
    EXPECT_EQ(Mapper::profileInt("MainWindow", "Left", -1), 30);
    EXPECT_EQ(Mapper::profileInt("MainWindow", "Height", -1), 420);
    // Saved on a larger display: it comes back onto this one.
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    Mapper::writeProfileInt("MainWindow", "Left", screen.right() + 500);
    // Left lies 500 beyond the right edge and the width is 300 more than the screen has, so the
    // window must be both moved and shrunk to fit.
    Mapper::writeProfileInt("MainWindow", "Width", screen.width() + 300);
    Program p;
    EXPECT_TRUE(screen.contains(p.frame->geometry())) << p.frame->geometry().x();
}

TEST(MainFrame, CloseWhileBusyIsIgnored) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    Site site;
    Program p;
    p.frame->show();
    p.frame->OpenDocumentFile("http://127.0.0.1:" + std::to_string(silent.serverPort()) + "/");
    ASSERT_TRUE(p.frame->working());
    // close() returns false when the window refuses, and the window must stay visible. The same
    // call succeeds below, once the stop has ended the work.
    EXPECT_FALSE(p.frame->close());
    EXPECT_TRUE(p.frame->isVisible());
    p.frame->action(kStop)->trigger();
    ASSERT_TRUE(p.idle(5000));
    EXPECT_TRUE(p.frame->close());
}

TEST(MainFrame, F5RefreshesTheActivePaneOnly) {
    Site site;
    site.put("index.html", "<a href=a.html>a</a>");
    Program p;
    ASSERT_TRUE(p.shownExpanded(site.root()));
    LinkTreeModel& m = p.frame->links()->model();
    site.put("index.html", "<a href=a.html>a</a><a href=b.html>b</a>");
    const auto later =
        std::filesystem::last_write_time(site.path() + "/docroot/index.html") + std::chrono::seconds(5);
    std::filesystem::last_write_time(site.path() + "/docroot/index.html", later);
    // Keyboard focus takes effect in the active window, so the frame is made active before focus
    // is moved between its panes.
    QApplication::setActiveWindow(p.frame.get());
    // With the server pane active, F5 and "+" leave the link tree alone.
    p.frame->server()->setFocus();
    QTest::keyClick(p.frame->server(), Qt::Key_F5);
    ASSERT_TRUE(p.idle());
    // Still the root and a.html: index.html has changed on disk, but a refresh of the server pane
    // must not pick that up. The same key in the outline then brings in b.html.
    EXPECT_EQ(m.rows().size(), 2u);
    p.frame->links()->outline()->setFocus();
    QTest::keyClick(p.frame->links()->outline(), Qt::Key_F5);
    ASSERT_TRUE(p.idle());
    EXPECT_EQ(texts(m), (std::vector<std::string>{site.root(), "a.html", "b.html"}));
}

TEST(Find, ReRootsAtTheSelectionAndListsWhatMatches) {
    Site site;
    // Two parents of one page; a page parsed elsewhere is not searched below.
    site.put("index.html",
             "<title>Home</title><a href=a.html>a</a><a href=b.html>b</a><a href=gone.html>g</a>");
    site.put("a.html", "<title>SHARED Title</title><a href=shared.html>s</a>");
    site.put("b.html", "<a href=shared.html>s</a><a href=a.html>again</a>");
    site.put("shared.html", "<title>Shared page</title><a href=deep/missing.html>m</a>");
    Program p;
    p.frame->show();
    ASSERT_TRUE(p.open(site.root()));
    SafeAnswers boxes;
    struct Case {
        const char* text;
        // An index into kLook below: 0 is "Hyperlink" and 2 is "Title".
        int lookIn;
        bool matchCase;
        bool broken;
        std::vector<std::pair<std::string, std::string>> rows;  // URL, parent URL
    };
    const std::string r = site.root();
    // An empty text with Broken ticked lists the broken links alone. "shared" without case finds
    // both titles and lists each page once for each parent, four rows from two pages. With case it
    // finds neither title, while "Shared" finds "Shared page" but not "SHARED Title".
    const std::vector<Case> cases = {
        {"", 0, false, true, {{r + "gone.html", r}, {r + "deep/missing.html", r + "shared.html"}}},
        {"shared",
         2,
         false,
         false,
         {{r + "a.html", r},
          {r + "a.html", r + "b.html"},
          {r + "shared.html", r + "a.html"},
          {r + "shared.html", r + "b.html"}}},
        {"shared", 2, true, false, {}},
        {"Shared", 2, true, false, {{r + "shared.html", r + "a.html"}, {r + "shared.html", r + "b.html"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Find re-roots the tree at the selected row first: the dialog opens over the new tree.
        std::string rootWhenAsked;
        onDialog<FindDialog>(p, [&](FindDialog* d) {
            // Taken inside the dialog's handler, because the tree must already have been re-rooted
            // when the person is asked what to find.
            rootWhenAsked = p.frame->links()->model().rootItem()->node->GetFullUrl();
            d->findChild<QLineEdit*>(QStringLiteral("String To Find"))->setText(QString::fromLatin1(c.text));
            static const char* const kLook[] = {"Hyperlink", "Filename", "Title", "Label", "URL"};
            d->findChild<QRadioButton*>(QString::fromLatin1(kLook[c.lookIn]))->setChecked(true);
            // Clicked as a person would, so that Find follows the boxes.
            const auto tick = [d](const char* name, bool on) {
                auto* b = d->findChild<QCheckBox*>(QString::fromLatin1(name));
                // A click flips the box, so it is made only when the box differs from what the
                // case wants.
                if (b->isChecked() != on) b->click();
            };
            tick("Match Case", c.matchCase);
            tick("Broken", c.broken);
            tick("External", false);
            tick("Virtual", false);
            QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("Find")), Qt::LeftButton);
        });
        p.frame->action(kFind)->trigger();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return p.frame->links()->results() && p.frame->links()->results()->finished(); }, 30000))
            << p.frame->statusText().toStdString() << " " << rootWhenAsked << " " << p.frame->working();
        EXPECT_EQ(rootWhenAsked, r);
        FindResults* res = p.frame->links()->results();
        std::vector<std::pair<std::string, std::string>> got;
        // Column 0 holds the link's address and column 6 its parent's, the pair that tells apart
        // two finds of one page.
        for (int i = 0; i < res->rows().rowCount(); ++i)
            got.emplace_back(res->rows().index(i, 0).data().toString().toStdString(),
                             res->rows().index(i, 6).data().toString().toStdString());
        // Both lists are sorted, so the order of discovery does not matter. Repeats are kept, so a
        // row listed twice would still fail.
        std::sort(got.begin(), got.end());
        auto want = c.rows;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        EXPECT_TRUE(res->statusText().endsWith(QStringLiteral("links searched")))
            << res->statusText().toStdString();
        ASSERT_TRUE(p.idle());
    }
    // No box said anything.
    EXPECT_TRUE(boxes.seen.empty());
}

TEST(Find, AnImmediateStopSearchesOneLink) {
    Site site;
    site.put("index.html", "<a href=a.html>a</a>");
    Program p;
    p.frame->show();
    ASSERT_TRUE(p.open(site.root()));
    onDialog<FindDialog>(p, [](FindDialog* d) {
        d->findChild<QLineEdit*>(QStringLiteral("String To Find"))->setText(QStringLiteral("zzz"));
        d->accept();
    });
    // Stop pressed as the window opens.
    p.frame->links()->resultsOpened = [](FindResults* r) {
        // Comes while the window is opening, before the search has gone past the root, so the
        // count in the status text must be exactly 1.
        QTest::mouseClick(r->findChild<QPushButton*>(QStringLiteral("Stop")), Qt::LeftButton);
    };
    p.frame->links()->Find();
    ASSERT_TRUE(p.frame->links()->results());
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.frame->links()->results()->finished(); }, 30000));
    EXPECT_EQ(p.frame->links()->results()->statusText().toStdString(),
              "No matching documents found, 1 links searched");
}

// Every menu has its Alt letter, and within the bar and each menu a letter
// is used once.
TEST(MainFrame, EveryMenuHasItsOwnAltLetter) {
    Site site;
    Program p;
    const auto letter = [](const QString& text) {
        const int at = text.indexOf(QLatin1Char('&'));
        // A null character stands for no letter, also when the mark ends the text. Lower case
        // makes "&File" and "&find" count as the same letter.
        return at >= 0 && at + 1 < text.size() ? text.at(at + 1).toLower() : QChar();
    };
    std::set<QChar> bar;
    for (QAction* top : p.frame->menuBar()->actions()) {
        const QChar l = letter(top->text());
        // The bar is held to more than the menus under it: a missing letter is an error here,
        // while an entry without one is passed over below.
        EXPECT_FALSE(l.isNull()) << top->text().toStdString() << " has no Alt letter";
        EXPECT_TRUE(bar.insert(l).second) << top->text().toStdString() << " shares its letter";
        std::set<QChar> items;
        for (QAction* a : top->menu()->actions()) {
            if (a->isSeparator() || a->text().isEmpty()) continue;
            const QChar i = letter(a->text());
            if (i.isNull()) continue;
            EXPECT_TRUE(items.insert(i).second)
                << top->text().toStdString() << ": " << a->text().toStdString() << " shares its letter";
        }
    }
    EXPECT_TRUE(bar.count(QLatin1Char('n'))) << "Navigate";
}

// A search does not check outside links: from another site's root it has
// the root alone, and the results say so.
TEST(Find, FromAnotherSitesRootTheResultsSayWhyOneLink) {
    Site site;
    lorvish::test::Peer peer(site);
    Program p;
    p.frame->show();
    ASSERT_TRUE(p.open(peer.url("/ok.html")));
    // Shows that the root was read, so the single link searched cannot be put down to a page that
    // failed to load.
    ASSERT_TRUE(p.frame->links()->model().rootItem()->node->parsed());
    onDialog<FindDialog>(p, [](FindDialog* d) {
        d->findChild<QLineEdit*>(QStringLiteral("String To Find"))->setText(QStringLiteral("zzz"));
        d->accept();
    });
    // Find re-roots the tree at the selected row, so selecting the root keeps the other site's
    // page as the starting point.
    p.frame->links()->selectItem(p.frame->links()->model().rootItem());
    p.frame->links()->Find();
    ASSERT_TRUE(p.frame->links()->results());
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.frame->links()->results()->finished(); }, 30000));
    EXPECT_EQ(p.frame->links()->results()->statusText().toStdString(),
              "No matching documents found, 1 links searched (only the root: outside links are not followed "
              "from another site's root)");
    ASSERT_TRUE(p.idle());
    // The search changes this setting while it runs, so it is read only after the program has come
    // to rest.
    EXPECT_EQ(p.mapper->settings().OutBound, 1u) << "restored after the search";
}

TEST(FindResults, ButtonsFollowTheRightEdge) {
    // Declared before the results window, which is its child on the stack: the child is destroyed
    // first and leaves its parent's list, so the owner does not delete it again.
    QWidget owner;
    FindResults r(&owner);
    r.show();
    r.resize(200, 300);
    // The window places its parts as its resize arrives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.list()->width() == 200; }));
    // At a width of 200 the buttons start at 119, which is 81 short of the right edge, and they
    // must keep that distance as the window narrows.
    for (const char* name : {"Stop", "Cancel", "New Search"})
        EXPECT_EQ(r.findChild<QPushButton*>(QString::fromLatin1(name))->x(), 119) << name;
    // The list begins 80 down and fills the rest: 300 less 80 leaves 220.
    EXPECT_EQ(r.list()->geometry(), QRect(0, 80, 200, 220));
}

TEST(FindResults, TheUrlColumnTakesTheRoomTheWindowGives) {
    Site site;  // no placement kept
    QWidget owner;
    FindResults r(&owner);
    r.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&r));
    // It opens wide enough for a whole URL beside the other columns, where the screen has room.
    const QRect area = r.screen()->availableGeometry();
    // On a screen narrower than 1000 the whole width is the most that can be asked for.
    EXPECT_GE(r.width(), std::min(area.width(), 1000));
    const auto widths = [&] {
        std::vector<int> w;
        for (int c = 0; c < 7; ++c) w.push_back(r.list()->columnWidth(c));
        return w;
    };
    // The columns are set as the window's resize arrives, when the list takes its width.
    const auto resized = [&](int w) {
        r.resize(w, 300);
        // Waiting for the list's width, not the window's, makes sure that the columns have been
        // set too before they are measured.
        return QTest::qWaitFor([&] { return r.list()->width() == w; });
    };
    ASSERT_TRUE(resized(1000));
    const std::vector<int> narrow = widths();
    ASSERT_TRUE(resized(1400));
    const std::vector<int> wide = widths();
    // From 1000 to 1400 the window gains 400, and the URL column must take the whole of it while
    // the six others keep their widths.
    EXPECT_EQ(wide[0] - narrow[0], 400);
    for (int c = 1; c < 7; ++c) EXPECT_EQ(wide[c], narrow[c]) << c;
    // A narrow window keeps the URL column as wide as it starts and scrolls.
    ASSERT_TRUE(resized(500));
    EXPECT_EQ(r.list()->columnWidth(0), 200);
    // A URL too long for its column keeps both of its ends.
    EXPECT_EQ(r.list()->textElideMode(), Qt::ElideMiddle);
}

TEST(OpenTree, IncompleteUrlsAreRefused) {
    SafeAnswers boxes;
    struct Case {
        const char* text;
        bool accepted;
    };
    for (const Case c : {Case{"http:///", false}, Case{"http://ab", false}, Case{"ftp://ab/cd", false},
                         Case{"http://ab/", true}, Case{"HTTP://ab/x.html", true}}) {
        SCOPED_TRACE(c.text);
        boxes.seen.clear();
        std::string buffer;
        OpenTreeDialog d(buffer);
        d.findChild<QLineEdit*>()->setText(QString::fromLatin1(c.text));
        // The dialog is never shown: accept() runs its check directly, and result() then tells
        // whether it let itself be closed.
        d.accept();
        EXPECT_EQ(d.result() == QDialog::Accepted, c.accepted);
        // The text is handed back even when it is refused, just as it was typed.
        EXPECT_EQ(buffer, c.text);
        ASSERT_EQ(boxes.seen.size(), c.accepted ? 0u : 1u);
        if (!c.accepted) {
            EXPECT_EQ(boxes.seen[0].caption.toStdString(), "Incomplete URL");
            EXPECT_EQ(boxes.seen[0].text.toStdString(), kIncompleteUrl);
        }
    }
    // An empty text leaves it open without a word.
    std::string buffer = "x";
    OpenTreeDialog d(buffer);
    d.findChild<QLineEdit*>()->clear();
    d.accept();
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.seen.empty());
}

TEST(Pictures, MainWindowResultsAndAPrintedPage) {
    const char* dir = std::getenv("LORVISH_PICTURES");
    // Ends the test before any window is made, so an ordinary run neither needs the folder nor
    // writes pictures.
    if (!dir) GTEST_SKIP() << "LORVISH_PICTURES names no folder";
    const QString folder = QString::fromLatin1(dir);
    Site site;
    site.put("index.html",
             "<a href=a.html>a</a><a href=gone.html>g</a><img src=x.gif>"
             "<a href=library/reference/functions-and-their-arguments.html>long</a>"
             "<a href=library/reference/a-page-that-is-not-there-either.html#and-its-anchor>long</a>");
    site.put("a.html", "<a href=b.html>b</a>");
    site.put("library/reference/functions-and-their-arguments.html", "<a href=gone-too.html>g</a>");
    Program p;
    // The whole screen, up to 1600x1000.
    p.frame->resize(
        QGuiApplication::primaryScreen()->availableGeometry().size().boundedTo(QSize(1600, 1000)));
    ASSERT_TRUE(p.shownExpanded(site.root()));
    EXPECT_TRUE(p.frame->grab().save(folder + QStringLiteral("/main.png")));
    // The Tools menu, with the commands whose programs are not there.
    auto* tools = p.frame->menuBar()->findChild<QMenu*>(QStringLiteral("Tools"));
    ASSERT_TRUE(tools);
    // popup() returns at once, where exec() would hold the test until the menu closed, so the menu
    // can be waited for and grabbed while open.
    tools->popup(p.frame->mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tools));
    EXPECT_TRUE(tools->grab().save(folder + QStringLiteral("/tools.png")));
    tools->hide();
    onDialog<FindDialog>(p, [](FindDialog* d) {
        d->findChild<QCheckBox*>(QStringLiteral("Broken"))->click();
        d->accept();
    });
    p.frame->links()->Find();
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.frame->links()->results()->finished(); }, 30000));
    EXPECT_TRUE(p.frame->links()->results()->grab().save(folder + QStringLiteral("/results.png")));
    // A printed page, as a PDF to look at.
    QPdfWriter pdf(folder + QStringLiteral("/printed.pdf"));
    pdf.setResolution(150);
    p.frame->links()->print(&pdf);
    // Only the file's existence is checked; how the page looks is for the person who opens it.
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/printed.pdf")));
}

}  // namespace
