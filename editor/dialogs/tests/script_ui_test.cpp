// The script wizard's window and the script launchers on the in-memory editor,
// under Qt's offscreen platform.
#include "editor/core/controls/modal.h"
#include "editor/core/core/memory_editor.h"
#include "editor/core/tests/sandbox.h"
#include "editor/dialogs/core/text_rows_model.h"
#include "editor/dialogs/tests/launcher_host.h"
#include "editor/dialogs/tests/ui_helpers.h"
#include "editor/dialogs/ui/launchers.h"
#include "editor/dialogs/ui/script_windows.h"
#include "editor/dialogs/ui/tag_windows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

using namespace pennwick;

namespace {

using pennwick_test::q;

// Answers the input boxes in turn (none: Cancel).
ModalRunnerScope Answering(QStringList& answers) {
    // The lambda holds the caller's list by reference and takes answers off its front, so the list
    // must outlive the returned scope, and a test can refill it or see what is left.
    return ModalRunnerScope([&answers](QDialog& d) {
        auto* box = qobject_cast<QInputDialog*>(&d);
        // A dialog that is not an input box is rejected too, so one that opens unexpectedly ends
        // as Cancel instead of waiting for a user.
        if (!box || answers.isEmpty()) return int(QDialog::Rejected);
        box->setTextValue(answers.takeFirst());
        return int(QDialog::Accepted);
    });
}

TEST(ScriptWizardWindow, ItemsAreAskedForAndNamesStayUnique) {
    pennwick_test::Sandbox box;
    pennwick_test::Boxes boxes;
    TfScriptWizard w;
    // GetScript needs the menu template, so the wizard is pointed at the shipped scripts.
    w.Model().Set(q("ScriptsFolder"), q(TAG_LIST_DATA) + q("/Scripts"));
    // Five answers serve three calls. The first takes Home and index.htm, the second takes Home
    // and stops at the duplicate before asking for a URL, and the third takes News and the blanks.
    QStringList answers{q("Home"), q("index.htm"), q("Home"), q("News"), q("  ")};
    auto runner = Answering(answers);
    EXPECT_TRUE(w.AddItem());
    EXPECT_FALSE(w.AddItem());  // the same name
    EXPECT_EQ(boxes.texts(), QStringList({q("This name already exists in the list.")}));
    EXPECT_FALSE(w.AddItem());  // a blank URL adds nothing
    ASSERT_EQ(w.Items()->model(), w.ItemRows());
    ASSERT_EQ(w.ItemRows()->rowCount(), 1);
    EXPECT_EQ(w.ItemRows()->Text(0, 0), q("Home"));
    EXPECT_EQ(w.ItemRows()->Text(0, 1), q("index.htm"));
    // The added row becomes the current one. DeleteItem is called further down with no selecting
    // in between.
    EXPECT_EQ(w.Items()->currentIndex().row(), 0);
    const QString script = w.GetScript();
    EXPECT_TRUE(script.contains(q("document.write('<option value=\"index.htm\">Home');")))
        << script.toStdString();
    // The generated item lines do not hold this name, so finding it shows that the text of menu.js
    // around the marker was kept.
    EXPECT_TRUE(script.contains(q("pennwickGo")));
    // Asked again, the list is not written twice.
    EXPECT_EQ(w.GetScript().count(q("Home")), 1);
    w.DeleteItem();
    EXPECT_EQ(w.ItemRows()->rowCount(), 0);
}

TEST(ScriptLaunchers, WizardToTheDocumentOrTheClipboard) {
    pennwick_test::Sandbox box;
    pennwick_test::Boxes boxes;
    MemoryEditor editor;
    TagLaunchers launchers(pennwick_test::HostOf(editor));
    bool clipboard = false;
    // The flag is captured by reference, so setting it between the launches sends the second run
    // to the clipboard through the same runner.
    ModalRunnerScope ok([&](QDialog& d) {
        auto& w = static_cast<TfScriptWizard&>(d);
        // Index 5 is the page that the command line calls page=5, the one that writes the
        // document's location.
        w.Pages()->setCurrentIndex(5);
        QLineEdit* prefix = nullptr;
        // The loop keeps the last line edit it finds, so the page has to hold at least one, and
        // the prefix must be the last if there are more.
        for (QLineEdit* e : w.Pages()->widget(5)->findChildren<QLineEdit*>()) prefix = e;
        prefix->setText(q("Here"));
        if (clipboard) w.findChild<QRadioButton*>(q("optClipboard"))->setChecked(true);
        // Calling accept runs the dialog's own closing code, and the result it sets is then handed
        // back as the outcome of the modal run.
        d.accept();
        return d.result();
    });
    launchers.PerformTagAction(qvScriptWizard, {}, {}, true);
    EXPECT_TRUE(editor.allText().contains(q("document.write(\"Here \" + document.Location);")));
    clipboard = true;
    // Emptied so that the check after the second run shows that nothing went into the document.
    editor.setAllText(q(""));
    launchers.PerformTagAction(qvScriptWizard, {}, {}, true);
    EXPECT_EQ(editor.allText(), q(""));
    EXPECT_TRUE(QApplication::clipboard()->text().contains(q("\"Here \"")));
    // One message for two runs: inserting into the document reports nothing.
    EXPECT_EQ(boxes.texts(), QStringList({q("The script has been copied to the clipboard.")}));
}

TEST(ScriptLaunchers, MessageBoxAndOpenWindow) {
    pennwick_test::Sandbox box;
    MemoryEditor editor;
    TagLaunchers launchers(pennwick_test::HostOf(editor));
    QStringList captions;
    // One runner serves both dialogs. A field that a dialog lacks fails the cast and is passed
    // over, and the captions record which dialogs came up and in what order.
    ModalRunnerScope ok([&](QDialog& d) {
        auto& w = static_cast<TagDialogWindow&>(d);
        captions << d.windowTitle();
        if (auto* m = qobject_cast<QLineEdit*>(w.Control(q("txtMessage"))))
            QTest::keyClicks(m, q("Hi \"you\""));
        if (auto* t = qobject_cast<QLineEdit*>(w.Control(q("txtTitle")))) QTest::keyClicks(t, q("w"));
        w.accept();
        return d.result();
    });
    launchers.RunMsgBoxDialog();
    launchers.RunOpenWindowDialog();
    EXPECT_EQ(captions, QStringList({q("Message Box"), q("Open Window")}));
    EXPECT_EQ(editor.allText(), q("alert(\"Hi \\\"you\\\"\");window.open('http://', 'w');"));
}

}  // namespace
