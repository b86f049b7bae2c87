// The project tree in the main window's Projects tab, with its documents
// opening in the editor and following a renamed project.
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/tests/sandbox.h"
#include "editor/core/ui/document_handlers.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"
#include "editor/dialogs/core/project_store.h"
#include "editor/dialogs/tests/print_qstring.h"
#include "editor/dialogs/tests/ui_helpers.h"
#include "editor/dialogs/ui/folio_window.h"
#include "editor/dialogs/ui/project_tree.h"
#include "editor/dialogs/ui/tag_list_window.h"

#include "platform/testsupport/answers.h"
#include "platform/testsupport/registry_sandbox.h"
#include "platform/ui/prompt.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

using namespace pennwick;
using namespace pennwick_test;

TEST(MainWindowProjects, TheTabFillsTheTreeAndDocumentsOpenWithTheirProject) {
    Sandbox box;
    Boxes boxes;
    QDir().mkpath(box.file("proj"));
    // The project folder and the project file are set up before the window exists, so the tree
    // finds them when it fills.
    SetProjectDir(box.file("proj"));
    const QString doc = box.write("site/a.htm", "<html><head><title>A</title></head></html>");
    const QString project = box.file("proj/Site.pwp");
    const QStringList docs{doc};
    ASSERT_TRUE(SaveProjectFileList(project, &docs));

    TfMain w;
    // Start-up is done by hand in this order, with an empty command line so that no document is
    // named on it.
    w.InterpretCommandLine({});
    w.AfterCreate();
    auto* tree = w.findChild<TqvProjectTree*>("qvProjectTree");
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->Model()->rowCount(), 0);  // filled when first shown
    // Showing the tab is what fills the tree, so each test that looks up a project in it has to
    // switch here first.
    w.findChild<QTabWidget*>("tabDocList")->setCurrentIndex(1);
    ASSERT_EQ(tree->Model()->rowCount(), 1);
    const QModelIndex site = tree->FindProject(project);
    ASSERT_TRUE(site.isValid());
    // The project is expanded before its documents are counted and indexed.
    tree->SetExpanded(site, true);
    ASSERT_EQ(tree->Model()->rowCount(site), 1);
    // The tree's commands act on the current node, so it has to be set before the command is
    // called.
    tree->SetCurrent(tree->Model()->index(0, 0, site));
    tree->OpenDocumentCommand();
    ASSERT_TRUE(w.ActiveEditor());
    EXPECT_EQ(w.ActiveEditor()->FileName(), doc);
    EXPECT_EQ(w.ActiveEditor()->ProjectFile(), project);

    QString name = "Renamed";
    // Renaming moves the project from Site.pwp to Renamed.pwp. The open editor must take over the
    // new path, or it would go on naming a file that is gone.
    tree->Edited(site, name);
    EXPECT_EQ(w.ActiveEditor()->ProjectFile(), box.file("proj/Renamed.pwp"));
}

// The tree's notices are the window's: a box to silence them, which holds.
TEST(MainWindowProjects, DeletingADocumentAsksOnceWithTheWindowsNotice) {
    Sandbox box;
    // On Linux this variable decides where per-user data goes, the trash folder included, so the
    // test keeps it in the sandbox.
    talvern::test::ScopedEnv data("XDG_DATA_HOME", box.file("data").toStdString());
    QDir().mkpath(box.file("proj"));
    SetProjectDir(box.file("proj"));
    const QString a = box.write("site/a.htm", "A"), b = box.write("site/b.htm", "B");
    const QString project = box.file("proj/Site.pwp");
    const QStringList docs{a, b};
    ASSERT_TRUE(SaveProjectFileList(project, &docs));
    TfMain w;
    w.InterpretCommandLine({});
    w.AfterCreate();
    auto* tree = w.findChild<TqvProjectTree*>("qvProjectTree");
    w.findChild<QTabWidget*>("tabDocList")->setCurrentIndex(1);
    // Answers OK with the check box ticked, which is what should silence the notice for the second
    // deletion.
    talvern::test::Answers asked(talvern::ui::Answer::ok, true);
    for (int i = 0; i < 2; ++i) {
        // Looked up afresh on each pass, because a model index must not be kept across changes to
        // the model. Row 0 is a.htm at first and b.htm once a.htm is gone.
        const QModelIndex site = tree->FindProject(project);
        tree->SetExpanded(site, true);
        tree->SetCurrent(tree->Model()->index(0, 0, site));
        tree->DeleteDocumentCommand();
    }
    // Two deletions but one question. Asserted, since the next line reads the first entry.
    ASSERT_EQ(asked.seen.size(), 1u);
    EXPECT_EQ(asked.seen[0].checkText, "Don't show this message again");
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_FALSE(QFileInfo::exists(b));
}

TEST(MainWindowDocument, StatusPanelsLineBreakKeyAndSingleSpacing) {
    Sandbox box;
    Boxes boxes;
    boxes.answer = talvern::ui::Answer::yes;
    TfMain w;
    w.InterpretCommandLine({});
    w.AfterCreate();
    w.show();
    TqvHTMLEditor* editor = w.ActiveEditor();
    ASSERT_TRUE(editor);
    editor->setFocus();
    QTest::keyClicks(editor, "ab");
    // Line and column count from 1, so after two typed characters the caret is at column 3.
    EXPECT_EQ(w.findChild<QLabel*>("staMainPanel0")->text(), "1: 3");
    EXPECT_EQ(w.findChild<QLabel*>("staMainPanel1")->text(), "INS");
    EXPECT_TRUE(w.action("spdSave")->isEnabled());
    // Ctrl+Enter puts in a br tag followed by a line break. The text is lowered before comparing
    // so that the case of the tag doesn't matter.
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(editor->GetAllText().toLower(), "ab<br>\r\n");
    // Two breaks in a row become one, so the blank lines between a, b and c go away. The prompt
    // has to be answered with yes for that to happen.
    editor->setAllText("a\r\n\r\nb\r\n\r\nc");
    w.action("mnuSearchReplaceDblSpace")->trigger();
    EXPECT_EQ(editor->GetAllText(), "a\r\nb\r\nc");
    EXPECT_EQ(boxes.texts(),
              QStringList{"This will replace all double-spaced lines with single-spaced lines.  Continue?"});
}

TEST(MainWindowProjects, ARetitledDocumentChangesInItsOpenEditor) {
    Sandbox box;
    Boxes boxes;
    QDir().mkpath(box.file("proj"));
    SetProjectDir(box.file("proj"));
    // One page has a title to replace and the other has none, so the edit must also be able to add
    // the element.
    const QString titled = box.write("site/t.htm", "<html><head><title>Old</title></head></html>");
    const QString bare = box.write("site/b.htm", "<html><head></head><body>x</body></html>");
    const QString project = box.file("proj/Site.pwp");
    const QStringList docs{titled, bare};
    ASSERT_TRUE(SaveProjectFileList(project, &docs));
    TfMain w;
    w.InterpretCommandLine({});
    w.AfterCreate();
    w.OpenDocument(titled, 0, project);
    w.OpenDocument(bare, 0, project);
    auto* tree = w.findChild<TqvProjectTree*>("qvProjectTree");
    w.findChild<QTabWidget*>("tabDocList")->setCurrentIndex(1);
    // With titles on display, editing a node changes the document's title.
    tree->SetFileDisplay(qvtDisplayDocTitle);
    const QModelIndex site = tree->FindProject(project);
    tree->SetExpanded(site, true);
    ASSERT_EQ(tree->Model()->rowCount(site), 2);
    for (int i = 0; i < 2; ++i) {
        const QModelIndex node = tree->Model()->index(i, 0, site);
        QString title = "New " + QString::number(i);
        // Edited can change the text it is given, and the check after it makes sure that the title
        // comes back as entered.
        tree->Edited(node, title);
        EXPECT_EQ(title, "New " + QString::number(i));
    }
    QStringList texts;
    // A tab's document may have no editor, so the pointer is tested first.
    for (const auto& d : w.TabHost()->Documents())
        if (d.editor) texts << d.editor->GetAllText().toLower();
    // Also fails when no text was collected, in which case the loop below would check nothing.
    EXPECT_TRUE(texts.join("|").contains("<title>new "));
    for (const QString& t : texts) EXPECT_TRUE(t.contains("<title>new ")) << t.toStdString();
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join("|").toStdString();
}

TEST(MainWindowDocument, LogicalTagCaptions) {
    Sandbox box;
    // Written before the window is built, because the first captions come from the stored setting.
    // The later call changes the menu of a window that is already open.
    RegPutString(kRootKey, "UseLogicalTags", true);
    TfMain w;
    const auto captions = [&] {
        QStringList out;
        // The comparison covers just the first two entries of the menu.
        for (QAction* a : w.findChild<QMenu*>("mnuTags")->actions().mid(0, 2)) out << a->text();
        return out;
    };
    EXPECT_EQ(captions(), QStringList({"S&trong", "Emp&hasis"}));
    SetUseLogicalTags(w, false);
    EXPECT_EQ(captions(), QStringList({"&Bold", "&Italic"}));
}

TEST(MainWindowDocument, CtrlDigitsDropDownTheCustomListsWhenAllowed) {
    Sandbox box;
    TfMain w;
    w.InterpretCommandLine({});
    w.AfterCreate();
    w.show();
    TqvHTMLEditor* editor = w.ActiveEditor();
    auto* list = w.findChild<QAbstractButton*>("qvListButton3");
    ASSERT_TRUE(editor && list);
    QSignalSpy clicks(list, &QAbstractButton::clicked);
    // A menu that drops down is closed again by the next tick.
    QTimer closer;
    // An open menu would keep the input to itself and hold up the test, so a timer closes whatever
    // popup is active.
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    closer.start(10);
    QTest::keyClick(editor, Qt::Key_3, Qt::ControlModifier);
    // Lets pending events run first, so that a click still on its way would be counted before zero
    // is expected.
    QApplication::processEvents();
    EXPECT_EQ(clicks.count(), 0);  // not allowed by default
    // Stored while the window is open, and the next key press must already follow it. The value -1
    // counts as true.
    RegPutString(kRootKey, "AllowCustomMenuShortcuts", -1);
    QTest::keyClick(editor, Qt::Key_3, Qt::ControlModifier);
    QTRY_COMPARE(clicks.count(), 1);
}

TEST(MainWindowTagList, TheViewCommandAndTheWindowsCloseAgree) {
    Sandbox box;
    TfMain w;
    w.InterpretCommandLine({});
    w.AfterCreate();
    QAction* view = w.action("mnuViewTagList");
    ASSERT_TRUE(view);
    // Set before the window is first shown, so that its entries come from the test's data folder.
    w.TagList()->dataFolder = TAG_LIST_DATA;
    view->trigger();
    ASSERT_TRUE(w.TagList()->isVisible());
    EXPECT_TRUE(view->isChecked());
    EXPECT_TRUE(w.action("spd2TagList")->isChecked());
    // The tag list holds the shipped entries.
    EXPECT_GT(w.TagList()->List(0)->model()->rowCount(), 10);
    // Closed from the window itself rather than through an action. Both the menu entry and the
    // tool button must lose their check mark, or the next trigger would go the wrong way.
    w.TagList()->close();
    EXPECT_FALSE(view->isChecked());
    EXPECT_FALSE(w.action("spd2TagList")->isChecked());
    // Opened by the button and closed by the menu entry, to show that the two share one state.
    w.action("spd2TagList")->trigger();
    EXPECT_TRUE(w.TagList()->isVisible());
    view->trigger();
    EXPECT_FALSE(w.TagList()->isVisible());
}

TEST(MainWindowFolio, TheViewCommandAndTheWindowsCloseAgree) {
    Sandbox box;
    TfMain w;
    w.InterpretCommandLine({});
    w.AfterCreate();
    QAction* view = w.action("mnuViewFolio");
    ASSERT_TRUE(view);
    // Names a single data file, where the tag list takes a folder. It too is set before the first
    // showing.
    w.Folio()->dataFile = QString(TAG_LIST_DATA) + "/sitedir.dat";
    view->trigger();
    ASSERT_TRUE(w.Folio()->isVisible());
    EXPECT_TRUE(view->isChecked());
    EXPECT_GT(w.Folio()->List()->model()->rowCount(), 3);
    // After the window closes itself the menu entry must be unchecked, so that one trigger shows
    // the window again and the next hides it.
    w.Folio()->close();
    EXPECT_FALSE(view->isChecked());
    view->trigger();
    EXPECT_TRUE(w.Folio()->isVisible());
    view->trigger();
    EXPECT_FALSE(w.Folio()->isVisible());
}
