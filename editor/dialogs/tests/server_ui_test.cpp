// The server-markup dialogs' windows and the variables window, under Qt's
// offscreen platform.
#include "editor/core/controls/modal.h"
#include "editor/core/core/history.h"
#include "editor/core/core/memory_editor.h"
#include "editor/core/tests/sandbox.h"
#include "editor/dialogs/core/server_dialogs.h"
#include "editor/dialogs/core/text_rows_model.h"
#include "editor/dialogs/tests/launcher_host.h"
#include "editor/dialogs/tests/ui_helpers.h"
#include "editor/dialogs/ui/folio_window.h"
#include "editor/dialogs/ui/launchers.h"
#include "editor/dialogs/ui/tag_windows.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

using namespace pennwick;

namespace {

using pennwick_test::q;

// Drives the server dialogs and the variables window with simulated keys and clicks, and checks
// what reaches the controls, the saved histories and the editor. Launcher tests put a tag into a
// MemoryEditor, select it and launch; a ModalRunnerScope, which must be alive at that moment,
// fills in and accepts the dialog, and the editor's text is then compared. The variables window
// gets its data file before it is shown. HistoryOf reads a saved list back from the settings by
// its name, independently of the window that wrote it.
QStringList HistoryOf(const char* name) {
    SavedHistory h;
    h.SetRegistryKey(kServerHistoryRoot, q(name));
    return h.items;
}

TEST(ServerWindows, CancelledMailStillKeepsTheAddresses) {
    pennwick_test::Sandbox box;
    {
        // The window lives in a block of its own, so it is destroyed before the lists are read
        // back and the addresses can come only from what was saved.
        auto w = MakeTagWindow(q("TfTSMail"), nullptr);
        w->show();
        QTest::keyClicks(static_cast<QComboBox*>(w->Control(q("cboFrom")))->lineEdit(), q("me@a.example"));
        QTest::keyClicks(static_cast<QComboBox*>(w->Control(q("cboCC")))->lineEdit(), q("cc@a.example"));
        w->reject();
    }
    EXPECT_EQ(HistoryOf("TSMailFrom"), QStringList({q("me@a.example")}));
    // The CC address is filed in the same list as the To addresses, and that is why cboTo offers
    // it in the next dialog.
    EXPECT_EQ(HistoryOf("TSMailTo"), QStringList({q("cc@a.example")}));
    // The next dialog offers them.
    auto again = MakeTagWindow(q("TfTSMail"), nullptr);
    EXPECT_EQ(static_cast<QComboBox*>(again->Control(q("cboTo")))->itemText(0), q("cc@a.example"));
}

TEST(ServerWindows, FileActionsEnableTheirFields) {
    pennwick_test::Sandbox box;
    auto w = MakeTagWindow(q("TfTSFile"), nullptr);
    w->show();
    // A new dialog stands at Upload, which writes to a destination and has no use for a source.
    EXPECT_TRUE(w->Control(q("txtDestination"))->isEnabled());
    EXPECT_TRUE(w->Control(q("btnDestination"))->isEnabled());
    EXPECT_FALSE(w->Control(q("txtSource"))->isEnabled());
    // The keys below walk down the list, so the test depends on the order Upload, Copy, Move,
    // Delete.
    auto* action = static_cast<QComboBox*>(w->Control(q("cboAction")));
    action->setFocus();
    QTest::keyClick(action, Qt::Key_Down);  // Copy
    EXPECT_EQ(action->currentText(), q("Copy"));
    EXPECT_TRUE(w->Control(q("txtSource"))->isEnabled());
    EXPECT_FALSE(w->Control(q("txtFileField"))->isEnabled());
    QTest::keyClick(action, Qt::Key_Down);  // Move
    QTest::keyClick(action, Qt::Key_Down);  // Delete
    EXPECT_FALSE(w->Control(q("txtDestination"))->isEnabled());
    // The button beside the destination follows its field, so it cannot fill in a value that the
    // action ignores.
    EXPECT_FALSE(w->Control(q("btnDestination"))->isEnabled());
    EXPECT_TRUE(w->Control(q("txtFile"))->isEnabled());
}

TEST(ServerLaunchers, ServerTagsReachTheirDialogs) {
    pennwick_test::Sandbox box;
    MemoryEditor editor;
    TagLaunchers launchers(pennwick_test::HostOf(editor));
    QStringList captions;
    // Accepts each dialog unchanged, so any difference in the text comes from loading and
    // rebuilding the tag.
    ModalRunnerScope ok([&](QDialog& d) {
        captions << d.windowTitle();
        static_cast<TagDialogWindow&>(d).accept();
        return d.result();
    });
    for (const char* tag : {"<TSQUERY NAME=q>", "<TSMAIL TO=t>", "<TSFILE ACTION=Delete FILE=f>", "<TSTABLE>",
                            "<TSCOL>", "<TSOUTPUT QUERY=q>"}) {
        editor.setAllText(q(tag));
        // Columns count from 1 and the end lies just past the last character: <TSTABLE> has nine
        // characters and is selected from 1 to 10.
        editor.select({1, 1}, {1, static_cast<int>(qstrlen(tag)) + 1});
        launchers.RunDialogForTag(q(tag));
    }
    // A loaded tag without a start row keeps none.
    EXPECT_EQ(editor.allText(), q("<TSOUTPUT QUERY=\"q\">"));
    editor.setAllText(q("x"));
    editor.select({1, 1}, {1, 2});
    launchers.PerformTagAction(qvTSQuery, {}, {}, true);
    // Launched as a new tag, the dialog wraps the selected x instead of replacing it.
    EXPECT_EQ(editor.allText(), q("<TSQUERY>\r\nx\r\n\r\n\r\n</TSQUERY>"));
    EXPECT_EQ(captions, QStringList({q("Tessaline Query"), q("Tessaline Mail"), q("Tessaline File"),
                                     q("Tessaline Table"), q("Tessaline Table Column"), q("Tessaline Output"),
                                     q("Tessaline Query")}));
}

TEST(FolioWindow, VariablesListSortAndInsert) {
    pennwick_test::Sandbox box;
    MemoryEditor editor;
    TfFolio w;
    w.dataFile = box.write(q("sitedir.dat"), "doc : x : the x\r\nnfo : b : bee\r\n");
    // The window fetches its editor through this call, so the test supplies one without the main
    // program.
    w.editor = [&] { return static_cast<EditorBase*>(&editor); };
    w.show();
    QTreeView* list = w.List();
    TextRowsModel* rows = w.Rows();
    ASSERT_EQ(list->model(), rows);
    ASSERT_EQ(rows->rowCount(), 2);
    // The rows carry padding, one space before the type and two after the name, so comparisons
    // need it or must trim.
    EXPECT_EQ(rows->Text(0, 0), q(" DOC"));
    EXPECT_EQ(rows->Text(0, 1), q("x  "));
    EXPECT_EQ(rows->Text(0, 2), q("the x"));
    // The row keeps the picture number of its type, 3 for DOC, beside the icon drawn from it.
    EXPECT_EQ(rows->index(0, 0).data(Qt::UserRole).toInt(), 3);
    EXPECT_FALSE(rows->index(0, 0).data(Qt::DecorationRole).isNull());
    EXPECT_TRUE(list->selectionModel()->isRowSelected(0, {}));
    const QPoint at = list->visualRect(rows->index(0, 0)).center();
    // A real double click begins with a plain click, so both are sent to the same spot.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    // The padding shown in the list does not reach the document: the name is x, not "x  ".
    EXPECT_EQ(editor.allText(), q("<!--#echo var=\"x\"-->"));
    // The first sort is descending; the next flips it.
    w.SortBy(1);
    // The file already has x before b, so the order alone proves little here; the checked button
    // shows that the sort was taken, and the click below then turns the order round.
    EXPECT_EQ(rows->Text(0, 1), q("x  "));
    EXPECT_TRUE(w.findChild<QToolButton*>(q("btnSortVariable"))->isChecked());
    w.findChild<QToolButton*>(q("btnSortVariable"))->click();
    EXPECT_EQ(rows->Text(0, 1), q("b  "));
    // Nothing highlighted: the warning, and nothing inserted.
    pennwick_test::Boxes boxes;
    // In Qt this leaves the current row in place, so the warning shows that inserting goes by the
    // highlight and not by the current row.
    list->clearSelection();
    editor.setAllText(q(""));
    w.findChild<QToolButton*>(q("btnInsert"))->click();
    EXPECT_EQ(boxes.texts(), QStringList({q("Please highlight a variable in the list.")}));
    EXPECT_EQ(editor.allText(), q(""));
}

TEST(FolioWindow, AMissingFileGivesOneErrorRow) {
    pennwick_test::Sandbox box;
    TfFolio w;
    w.dataFile = box.file(q("none.dat"));
    int closed = 0;
    w.closed = [&] { ++closed; };
    w.show();
    ASSERT_EQ(w.List()->model()->rowCount(), 1);
    EXPECT_EQ(w.Rows()->Text(0, 0).trimmed(), q("Err"));
    EXPECT_EQ(w.Rows()->Text(0, 2), q("Error reading data file."));
    // Closing must call the callback exactly once, which is why a counter is used and not a flag.
    w.close();
    EXPECT_EQ(closed, 1);
}

TEST(ServerWindows, OutputRowsTakeTheUpDownsWholeRange) {
    pennwick_test::Sandbox box;
    MemoryEditor editor;
    TagLaunchers launchers(pennwick_test::HostOf(editor));
    QString stepped;
    ModalRunnerScope ok([&](QDialog& d) {
        auto& w = static_cast<TagDialogWindow&>(d);
        auto* rows = static_cast<QLineEdit*>(w.Control(q("txtMaxRows")));
        auto* start = static_cast<QLineEdit*>(w.Control(q("txtStartRow")));
        QTest::keyClicks(rows, q("32767"));
        // The start row may already hold a number, and typed keys would be added to it.
        start->clear();
        QTest::keyClicks(start, q("32766"));
        // The first click goes from 32766 to 32767, the top of the range.
        static_cast<QToolButton*>(w.Control(q("updStartRowUp")))->click();
        static_cast<QToolButton*>(w.Control(q("updStartRowUp")))->click();  // stays at the top
        // Copied out while the dialog is still open, so that it can be checked after the launcher
        // has returned.
        stepped = start->text();
        w.accept();
        return d.result();
    });
    editor.setAllText(q("<TSOUTPUT>"));
    editor.select({1, 1}, {1, 11});
    launchers.RunDialogForTag(q("<TSOUTPUT>"));
    EXPECT_EQ(stepped, q("32767"));
    // The loaded tag had neither attribute; both are written now because their fields were filled.
    EXPECT_EQ(editor.allText(), q("<TSOUTPUT MAXROWS=32767 STARTROW=32767>"));
}

TEST(FolioWindow, VariablesSortByCodePoints) {
    pennwick_test::Sandbox box;
    // A locale's collation would put these in dictionary order.
    const QLocale was;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TfFolio w;
    // By code point B is 66, Z is 90 and a is 97, so capitals come before small letters, and a
    // comes before alpha as its beginning. Dictionary order would be a, alpha, B, Zeta.
    w.dataFile = box.write(q("sitedir.dat"), "doc:alpha:d\r\ndoc:Zeta:c\r\ndoc:a:b\r\ndoc:B:a\r\n");
    w.show();
    TextRowsModel* list = w.Rows();
    ASSERT_EQ(list->rowCount(), 4);
    auto names = [&] {
        QStringList out;
        // Trimmed because the name column is padded with spaces.
        for (int i = 0; i < list->rowCount(); ++i) out << list->Text(i, 1).trimmed();
        return out;
    };
    QToolButton* sort = w.findChild<QToolButton*>(q("btnSortVariable"));
    sort->click();
    const QStringList descending = names();
    sort->click();
    const QStringList ascending = names();
    // The default locale belongs to the whole process, so it is put back before the lists are
    // compared.
    QLocale::setDefault(was);
    EXPECT_EQ(descending, QStringList({q("alpha"), q("a"), q("Zeta"), q("B")}));
    EXPECT_EQ(ascending, QStringList({q("B"), q("Zeta"), q("a"), q("alpha")}));
}

}  // namespace
