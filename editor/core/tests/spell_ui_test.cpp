// The spell check from the main window: its window, the locking of the
// main window during a run and the walk over every document.
#include "editor/core/controls/modal.h"
#include "editor/core/core/startup.h"
#include "editor/core/tests/sandbox.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"
#include "editor/core/ui/spell_check.h"

#include "platform/testsupport/answers.h"
#include "platform/ui/prompt.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTest>

using namespace pennwick;
using pennwick_test::Sandbox;
namespace ui = talvern::ui;

namespace {

using pennwick_test::q;

}  // namespace

TEST(SpellWindow, OpensReadyToTypeAndEnterChanges) {
    TfSpellCheck dlg(q("wrld"), {q("world"), q("word")});
    dlg.show();
    // The focus check and the key presses below need a window that is really on screen, so the
    // test stops here if it does not appear.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    auto* change = dlg.findChild<QLineEdit*>(q("edtChange"));
    EXPECT_EQ(QApplication::focusWidget(), change);
    // The first suggestion is filled in as the replacement, so pressing Return at once would
    // accept it.
    EXPECT_EQ(change->text(), q("world"));
    EXPECT_TRUE(dlg.findChild<QPushButton*>(q("btnChange"))->isDefault());
    EXPECT_FALSE(dlg.findChild<QPushButton*>(q("btnCancel"))->isDefault());
    EXPECT_EQ(dlg.findChild<QListView*>(q("lstSuggestions"))->model()->rowCount(), 2);
    // The typed word must replace the suggestion, not join it. That works only if "world" is
    // selected when the window opens; otherwise the answer checked below would hold letters of
    // both words.
    QTest::keyClicks(change, q("whirled"));
    // Return in the text field acts through the default button, which is why btnChange has to be
    // the default and btnCancel must not be.
    QTest::keyClick(change, Qt::Key_Return);
    EXPECT_EQ(dlg.result(), int(QDialog::Accepted));
    EXPECT_EQ(dlg.Answer().kind, SpellAnswer::Change);
    EXPECT_EQ(dlg.Answer().replacement, q("whirled"));
}

// Runs Check All over three documents and answers each word window from inside the run, the only
// moment when the locked state can be seen. Then it checks a single document with the same main
// window.
TEST(SpellWindow, CheckAllVisitsEachDocumentLockedAndReturns) {
    Sandbox box;
    TfMain w;
    w.InterpretCommandLine({});
    w.AfterCreate();
    int n = 0;
    for (const char* text : {"<P>wrld one</P>", "<P>Tabel</P><TD>12.50</TD>", "<B>zork</B>"})
        w.OpenDocument(box.write(q("doc%1.html").arg(++n), text));
    TqvHTMLEditorTab& tabs = *w.TabHost();
    const int count = static_cast<int>(tabs.Documents().size());
    // At least three, not exactly three, so the test does not depend on whether the main window
    // starts with a document of its own.
    ASSERT_GE(count, 3);
    // Makes the "Tabel" document active. The run still offers "wrld" first, so it does not begin
    // at the active tab, and it has to come back to this one at the end.
    tabs.SetTabIndex(1);

    QStringList offered;
    // Both start as true and are combined with the result at each window, so one failure anywhere
    // stays visible. They would also stay true if no window came up, but the check of the offered
    // words rules that out.
    bool locked = true, refused = true;
    ModalRunnerScope runner([&](QDialog& d) {
        offered << d.findChild<QLineEdit*>(q("edtWord"))->text();
        locked = locked && w.SpellChecking() && !tabs.isEnabled() &&
                 !w.findChild<QMenu*>(q("mnuFile"))->menuAction()->isEnabled();
        // The window stays while the run walks its documents.
        refused = refused && !w.close() && int(tabs.Documents().size()) == count;
        d.findChild<QPushButton*>(q("btnIgnore"))->click();
        return d.result();
    });
    // Has to exist before the command is triggered, so that it catches the closing message box.
    talvern::test::Answers boxes;
    w.action(q("mnuToolsSpellCheckAll"))->trigger();
    // One word from each document, in tab order. "one" is a known word and "12.50" has no letters,
    // so neither is offered.
    EXPECT_EQ(offered, (QStringList{q("wrld"), q("Tabel"), q("zork")}));
    EXPECT_TRUE(locked);
    EXPECT_TRUE(refused);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, q("Spell check complete."));
    EXPECT_EQ(tabs.TabIndex(), 1);
    EXPECT_FALSE(w.SpellChecking());
    EXPECT_TRUE(tabs.isEnabled());
    EXPECT_TRUE(w.findChild<QMenu*>(q("mnuFile"))->menuAction()->isEnabled());

    // One document: only the active one, and Change puts the word in.
    offered.clear();
    // The same collector goes on recording, so without this the count below would include the box
    // from the first run.
    boxes.seen.clear();
    // The earlier runner is still in scope; this newer one takes over the word windows and answers
    // with Change instead of Ignore.
    ModalRunnerScope change([&](QDialog& d) {
        offered << d.findChild<QLineEdit*>(q("edtWord"))->text();
        d.findChild<QLineEdit*>(q("edtChange"))->setText(q("Table"));
        d.findChild<QPushButton*>(q("btnChange"))->click();
        return d.result();
    });
    w.action(q("mnuToolsSpellCheck"))->trigger();
    EXPECT_EQ(offered, QStringList{q("Tabel")});
    EXPECT_EQ(boxes.seen.size(), 1u);
    // Only the word itself is replaced; the tags and the second cell stay as they were.
    EXPECT_EQ(w.ActiveEditor()->GetAllText(), q("<P>Table</P><TD>12.50</TD>"));
}

// Without a dictionary nothing is offered as checked: one box names the
// package to install, and no word is asked about.
TEST(SpellWindow, WithoutADictionaryItSaysSoAndChecksNothing) {
    Sandbox box;
    // Both variables that lead to the data folders now point into the sandbox, where the test puts
    // no dictionary. Replacing XDG_DATA_DIRS also takes /usr/share out of the search, so an
    // installed dictionary is not found. This is done before the main window is made.
    talvern::test::ScopedEnv home("XDG_DATA_HOME", box.file(q("data")).toStdString());
    talvern::test::ScopedEnv dirs("XDG_DATA_DIRS", box.file(q("none")).toStdString());
    TfMain w;
    w.InterpretCommandLine({});
    w.AfterCreate();
    w.OpenDocument(box.write(q("doc.html"), "<P>wrld</P>"));
    int asked = 0;
    ModalRunnerScope runner([&](QDialog& d) {
        ++asked;
        return d.result();
    });
    talvern::test::Answers boxes;
    for (const char* command : {"mnuToolsSpellCheck", "mnuToolsSpellCheckAll"}) {
        // Cleared for each command, so that the count of one holds for each of them separately.
        boxes.seen.clear();
        w.action(q(command))->trigger();
        ASSERT_EQ(boxes.seen.size(), 1u) << command;
        EXPECT_TRUE(boxes.seen[0].text.contains(q("\"hunspell-en-us\""))) << command;
        EXPECT_EQ(boxes.seen[0].icon, ui::Icon::warning);
    }
    EXPECT_EQ(asked, 0);
    // The early end must leave the main window unlocked, just as a completed run does.
    EXPECT_FALSE(w.SpellChecking());
    EXPECT_TRUE(w.TabHost()->isEnabled());
}
