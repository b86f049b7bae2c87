// The help pane from the main window: F2 on a tag, the pane's buttons and
// splitter, its links, and the outside help file.
#include "editor/core/controls/modal.h"
#include "editor/core/core/startup.h"
#include "editor/core/tests/help_fixture.h"
#include "editor/core/tests/sandbox.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/file_view.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"
#include "platform/testsupport/answers.h"

#include "platform/ui/prompt.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using namespace pennwick;
using pennwick_test::HelpFixture;
using pennwick_test::Sandbox;
namespace ui = talvern::ui;

namespace {

using pennwick_test::q;

using Boxes = talvern::test::DefaultAnswers;

TEST_F(HelpFixture, F2ShowsTheContentsFirstAndThenTheTagsPage) {
    // Column 14 lies inside the closing TD tag, which follows the seven characters of <TABLE> and
    // the four of <TR>.
    caretIn("<TABLE><TR></TD></TR>", 14);
    // With the pane closed the command opens it at the contents page and leaves the tag aside.
    // Only the next call, with the pane visible, looks up the tag.
    w->action(q("mnuHelpHTMLib"))->trigger();
    EXPECT_TRUE(pane()->isVisible());
    EXPECT_TRUE(w->action(q("spdHTMLib"))->isChecked());
    EXPECT_EQ(shown(), q("QR-Main.htm"));
    w->action(q("mnuHelpHTMLib"))->trigger();
    EXPECT_EQ(shown(), q("TD.HTM"));
    EXPECT_TRUE(viewer()->toPlainText().contains(q("TD.HTM")));
    // The same through the key, with the caret in the editor.
    caretIn("<TABLE border=1>", 3);
    w->ActiveEditor()->setFocus();
    QTest::keyClick(w->ActiveEditor(), Qt::Key_F2);
    // The topic line says Table.HTM#top: the name is matched to table.htm on disk, and the anchor
    // ends up in the source's fragment.
    EXPECT_EQ(shown(), q("table.htm"));
    EXPECT_EQ(viewer()->source().fragment(), q("top"));

    // RESOURCES has no line in the topic file and still gets its page. A keyword that is not
    // found, or an empty one, falls back to the contents.
    const std::pair<const char*, const char*> topics[] = {{"TABLE", "Tables.htm"},
                                                          {"<TABLE", "table.htm"},
                                                          {"RESOURCES", "Resources.htm"},
                                                          {"<TH", "QR-Main.htm"},
                                                          {"", "QR-Main.htm"}};
    for (const auto& [keyword, page] : topics) {
        w->ShowHelpTopic(q(keyword));
        EXPECT_EQ(shown(), q(page)) << keyword;
    }

    // Hide Help, then the help button twice: shown again with the contents, then hidden.
    w->findChild<QPushButton*>(q("spdHTMLib_HideHelp"))->click();
    EXPECT_FALSE(pane()->isVisible());
    EXPECT_FALSE(w->action(q("spdHTMLib"))->isChecked());
    // This puts the TD page in the pane, so that the contents page after the two triggers proves
    // that reopening starts over and does not return to the last topic.
    w->ShowHelpTopic(q("<TD"));
    w->action(q("spdHTMLib"))->trigger();
    EXPECT_FALSE(pane()->isVisible());
    w->action(q("spdHTMLib"))->trigger();
    EXPECT_TRUE(pane()->isVisible());
    EXPECT_EQ(shown(), q("QR-Main.htm"));
    w->findChild<QPushButton*>(q("spdHTMLib_Resources"))->click();
    EXPECT_EQ(shown(), q("Resources.htm"));
    w->CloseHTMLibPane();
    EXPECT_FALSE(pane()->isVisible());

    // F2 in the file list is the list's, not the help's.
    w->ShowHelpTopic(q("RESOURCES"));
    caretIn("<TD>", 2);
    w->FileList()->setFocus();
    // The caret stands in a TD tag, so if the lookup ran, the pane would change to TD.HTM. With
    // the focus in the list the page stays.
    w->HelpLookup();
    EXPECT_EQ(shown(), q("Resources.htm"));
}

TEST_F(HelpFixture, TheButtonsShareThePaneAndTheSplitterKeepsItsBounds) {
    w->ShowHelpTopic(QString());
    auto* splitter = w->findChild<QWidget*>(q("pnlSplitHTMLib"));
    // The layout settles only after events have run, so the starting width of 300 is waited for.
    // The widths below are worked out from it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return splitter->isVisible() && pane()->width() == 300; }));
    struct Case {
        int x;      // the release, from the splitter's left edge
        int width;  // the pane's width after it
    } cases[] = {{0, 300}, {-300, 500}, {300, 266}, {-50, 316}};
    // The pane lies to the right of the splitter, so its new width is the old one minus x, held
    // between 266 and 500. In turn: 300 - 0 = 300; 300 + 300 = 600, cut to 500; 500 - 300 = 200,
    // raised to 266; 266 + 50 = 316. Each case starts from the width the one before left, so their
    // order matters.
    for (const Case& c : cases) {
        const int before = pane()->width();
        QTest::mousePress(splitter, Qt::LeftButton, Qt::NoModifier, QPoint(1, 10));
        // The move names no changed button but reports the left one as held, as during a real
        // drag. The global position is worked out anew each time because the splitter has moved
        // since the last case.
        QMouseEvent move(QEvent::MouseMove, QPointF(c.x, 10), splitter->mapToGlobal(QPointF(c.x, 10)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(splitter, &move);
        QTest::mouseRelease(splitter, Qt::LeftButton, Qt::NoModifier, QPoint(c.x, 10));
        EXPECT_TRUE(QTest::qWaitFor([&] { return pane()->width() == c.width; })) << c.x << " from " << before;
    }
    auto* buttons = w->findChild<QWidget*>(q("pnlHTMLibBtns"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return buttons->width() > 250; }));
    // Each button gets a third of the row less 5, in whole numbers, with gaps of 4. A row of 300
    // would give buttons of 95 at 0, 99 and 198.
    const int w3 = buttons->width() / 3 - 5;
    int x = 0;
    for (const char* name : {"spdHTMLib_Contents", "spdHTMLib_HideHelp", "spdHTMLib_Resources"}) {
        const QRect g = w->findChild<QPushButton*>(q(name))->geometry();
        EXPECT_EQ(g.x(), x) << name;
        EXPECT_EQ(g.width(), w3) << name;
        x += w3 + 4;
    }
}

TEST_F(HelpFixture, LinksStayInTheReferenceOrGoToTheBrowser) {
    // The fake opener must be on PATH before a link is clicked, or the desktop's real browser
    // would start. The fixture puts the old PATH back at its end.
    const QString out = fakeOpener();
    w->ShowHelpTopic(QString());
    const QString folder = box.file(q("help"));
    // The link is written in small letters and still leads to Tables.htm, as links go through the
    // same search in any case as topics.
    w->HelpLinkClicked(QUrl::fromLocalFile(folder + q("/tables.htm")));
    EXPECT_EQ(shown(), q("Tables.htm"));
    w->HelpLinkClicked(QUrl(q("https://127.0.0.1/ref/")));
    // opened() waits for the script, which runs as a process of its own, and then deletes its
    // file. A file found at the end of the test would therefore come from one of the links that
    // must do nothing.
    EXPECT_EQ(opened(out), q("https://127.0.0.1/ref/"));
    // Outside the reference, or another scheme: nothing happens.
    for (const QUrl& url : {QUrl::fromLocalFile(box.write(q("secret.htm"), "s")),
                            QUrl::fromLocalFile(folder + q("/../secret.htm")), QUrl(q("file:///etc/passwd")),
                            QUrl(q("mailto:a@127.0.0.1")), QUrl(q("javascript:alert(1)"))}) {
        w->HelpLinkClicked(url);
        EXPECT_EQ(shown(), q("Tables.htm")) << url.toString().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(out));
}

TEST_F(HelpFixture, AMissingTopicFileAndTheOutsideHelpFile) {
    w->Settings().htmlibTopicFile = box.file(q("none/htmlib.dat"));
    {
        Boxes b;
        w->action(q("spdHTMLib"))->trigger();
        // The count is asserted, not just expected, because the next line reads the first box and
        // would run past an empty list.
        ASSERT_EQ(b.seen.size(), 1u);
        EXPECT_EQ(b.seen[0].text,
                  q("Pennwick was unable to find the HTML help topic file (") +
                      box.file(q("none/htmlib.dat")) +
                      q(").  Make sure that when you installed Pennwick you also installed the "
                        "HTML reference."));
        EXPECT_FALSE(pane()->isVisible());
        // Triggering a checkable action checks it by itself, so the failed opening has to uncheck
        // it again.
        EXPECT_FALSE(w->action(q("spdHTMLib"))->isChecked());
    }
    // Internal help off: the outside file opens, whatever the keyword.
    w->Settings().useInternalHTMLHelp = false;
    {
        Boxes b;
        // The value stays -1 if the settings dialog never runs, so the check below also proves
        // that it was opened.
        int page = -1;
        // The runner takes the place of the modal loop, which would otherwise wait for a user. It
        // notes the current tab and answers as if the dialog had been cancelled.
        ModalRunnerScope settings([&](QDialog& d) {
            page = d.findChild<QTabWidget*>()->currentIndex();
            return int(QDialog::Rejected);
        });
        w->HelpLookup();
        ASSERT_EQ(b.seen.size(), 1u);
        EXPECT_EQ(b.seen[0].text, q("Please specify an external HTML help file."));
        EXPECT_EQ(page, 2);  // the settings open on the Files page
    }
    const QString out = fakeOpener();
    const QString external = box.write(q("HTMLREF.htm"), "r");
    w->Settings().externalHTMLHelp = external;
    caretIn("<TD>", 2);
    // The caret is on a TD tag and the pane's own button is used, yet the opener gets the plain
    // path of the outside file. The pane stays hidden, so the button must not stay checked.
    w->action(q("spdHTMLib"))->trigger();
    EXPECT_EQ(opened(out), external);
    EXPECT_FALSE(w->action(q("spdHTMLib"))->isChecked());
    EXPECT_FALSE(pane()->isVisible());
    // The program's own help pages open the same way.
    w->action(q("mnuHelpKeyboard"))->trigger();
    EXPECT_EQ(opened(out), ShippedFile(q("Help/keyboard.htm")));
}

}  // namespace
