// The tag insertion commands, the character bar and the file pane's
// handlers of the main window under Qt's offscreen platform.
#include "editor/core/controls/modal.h"
#include "editor/core/controls/small_controls.h"
#include "editor/core/controls/tag_buttons.h"
#include "editor/core/core/file_info.h"
#include "editor/core/core/html.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/tests/main_fixture.h"
#include "editor/core/tests/sandbox.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/file_view.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"
#include "editor/dialogs/core/styles.h"
#include "platform/testsupport/answers.h"

#include "platform/ui/prompt.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

using namespace pennwick;
using pennwick_test::ReadAll;
using pennwick_test::Sandbox;
namespace ui = talvern::ui;

namespace {

using pennwick_test::q;

using Boxes = talvern::test::Answers;

// Counts the dialogs shown and lets FILL end each.
struct Dialogs {
    // The runner keeps a pointer to this object to record names, so a Dialogs has to stay where it
    // was made. Without an argument each dialog is cancelled, which suits tests that only ask
    // whether one appeared.
    explicit Dialogs(std::function<int(QDialog&)> fill = [](QDialog&) { return int(QDialog::Rejected); })
        : scope([this, fill](QDialog& d) {
              names << d.objectName();
              return fill(d);
          }) {}
    // Declared before the scope, so the list is built first and destroyed last, and the runner
    // never writes to a list that is gone.
    QStringList names;
    ModalRunnerScope scope;
};

// The base fixture supplies the sandbox, the main window and the active editor. Settings a test
// wants at startup must be written before start(), as startIn() does.
class InsertFixture : public pennwick_test::MainWindowFixture {
protected:
    // Starts in FOLDER with every file listed, once the list is filled.
    void startIn(const QString& folder) {
        RegPutString(kRootKey, q("InitialDir"), folder);
        RegPutString(kRootKey + q("\\DocumentList"), q("FilterIndex"), 3);
        start();
        QSignalSpy done(w->FileList(), &TqvFileView::scanCompleted);
        ASSERT_TRUE(done.count() > 0 || done.wait(30000));
        // The rows are read only once the scan is over, as row numbers taken from a half-filled
        // list could change. ASSERT needs a function returning void, so this helper hands nothing
        // back.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !w->FileList()->Scanning(); }, 30000));
        ASSERT_GT(w->FileList()->RowCount(), 0);
    }
    // Looked up again at each use, since a rename or a move can change the row a file is in. A
    // result of 0 or more means the caption was found.
    int row(const char* caption) { return w->FileList()->FindCaption(q(caption)); }
};

TEST_F(InsertFixture, QuickTableTagListColoursAndDropDowns) {
    start();
    auto* quick = w->findChild<QToolButton*>(q("Tables/QuickTable"));
    ASSERT_NE(quick, nullptr);
    quick->click();
    // The picker is fetched after the first click. The cast gives null for any other widget, which
    // the next check catches before the pointer is used.
    auto* sizer = qobject_cast<TqvTableSizer*>(w->QuickTablePicker());
    ASSERT_TRUE(sizer && sizer->isVisible());
    quick->click();  // a second click hides it
    EXPECT_FALSE(sizer->isVisible());
    quick->click();
    // Row 3, column 2 gives a table of three rows and two cells in each, so six cells. Choosing a
    // cell also closes the picker.
    sizer->ClickCell(3, 2);
    EXPECT_FALSE(sizer->isVisible());
    const QString table = editor().allText();
    EXPECT_EQ(table.count(q("<TR>")), 3);
    EXPECT_EQ(table.count(q("<TD></TD>")), 6);
    EXPECT_TRUE(table.endsWith(q("</TR>\r\n</TABLE>")));

    auto* tags = w->findChild<QComboBox*>(q("cboTagList"));
    ASSERT_NE(tags, nullptr);
    // The list is replaced with two known entries, so the test does not depend on what the window
    // filled in.
    tags->clear();
    tags->addItems({q("<B>..</B>"), q("&nbsp;")});
    editor().setAllText(q("word"));
    editor().select({1, 1}, {1, 5});
    auto* insert = w->findChild<QToolButton*>(q("spdTagListInsert"));
    tags->setCurrentIndex(-1);
    insert->click();  // nothing chosen: nothing happens
    EXPECT_EQ(editor().allText(), q("word"));
    // The two dots mark where the selection goes: "<B>..</B>" around "word" gives "<B>word</B>".
    tags->setCurrentIndex(0);
    insert->click();
    EXPECT_EQ(editor().allText(), q("<B>word</B>"));
    // The setting changes the case of the entry's tags when they are inserted, not the selected
    // text. It is shared by the whole process, so it is put back to false below, before the
    // remaining checks expect their own case.
    SetLowerCaseTags(true);
    editor().setAllText(q("word"));
    editor().select({1, 1}, {1, 5});
    insert->click();
    EXPECT_EQ(editor().allText(), q("<b>word</b>"));
    tags->setCurrentIndex(1);
    editor().setAllText(QString());
    insert->click();  // no "..": the entry alone
    EXPECT_EQ(editor().allText(), q("&nbsp;"));
    SetLowerCaseTags(false);

    struct Colour {
        const char* cell;
        bool forceHex;
        const char* out;
    } colours[] = {{"clrNavy", false, "COLOR=\"Navy\""}, {"clrNavy", true, "COLOR=#000080"}};
    for (const Colour& c : colours) {
        // The value is written while the window is running, and the next colour command must
        // already follow it.
        RegPutString(kRootKey, q("ForceHexColor"), c.forceHex);
        editor().setAllText(q("COLOR=#X"));
        // Column 8 is the X and column 7 the hash, which has to go with the selection: otherwise
        // the result would be COLOR=# followed by the new colour.
        editor().select({1, 8}, {1, 9});
        w->action(q(c.cell))->trigger();
        EXPECT_EQ(editor().allText(), q(c.out)) << c.forceHex;
    }
    QStringList custom;
    // Builds the sixteen entries ColorA to ColorP.
    for (int i = 0; i < 16; ++i) custom << QStringLiteral("Color%1=%2").arg(QChar(u'A' + i)).arg(q("3366FF"));
    // The stored order is blue, green, red: 00, 00, FF. Turned round it becomes the #FF0000
    // expected below.
    custom[0] = q("ColorA=0000FF");  // red, in the dialog's byte order
    SaveCustomColors(kRootKey, custom);
    // Saving alone changes only the stored list; the window has to read it again before the custom
    // colour command uses it.
    w->RefreshCustomColors();
    editor().setAllText(QString());
    w->action(q("clrCustom1"))->trigger();
    EXPECT_EQ(editor().allText(), q("#FF0000"));

    Boxes boxes;
    const QString missing = box.file(q("gone.htm"));
    // A missing file leads to one message and leaves the document as it was, with the colour from
    // the previous step still in it.
    w->ListButtonItemClick(qvInsertFile, {}, {}, missing);
    EXPECT_EQ(boxes.texts(),
              QStringList{q("The file referenced by this item (\"") + missing + q("\") doesn't exist.")});
    EXPECT_EQ(editor().allText(), q("#FF0000"));
    const QString part = box.write(q("part.htm"), "PART");
    w->ListButtonItemClick(qvInsertFile, {}, {}, part);
    EXPECT_TRUE(editor().allText().contains(q("PART")));
    w->ListButtonItemClick(qvSimpleTag, q("<u>"), q("</u>"), {});
    EXPECT_TRUE(editor().allText().contains(q("<u></u>")));  // not re-cased

    // Palette buttons with their own handlers reach their dialogs.
    struct Reach {
        const char* button;
        const char* dialog;
    } reaches[] = {{"JavaScript/Message box", "TfJS_MsgBox"},
                   {"JavaScript/Open window", "TfJS_OpenWindow"},
                   {"Forms/Checkbox", ""},
                   {"spdMarquee", "TfMarquee"},
                   {"spdStyleSheet", "TfStyleSheet"}};
    for (const Reach& r : reaches) {
        QStringList names;
        // A new runner and a new list serve each button, so the count of 1 concerns that button
        // alone. The dialogs are cancelled, since reaching them is what matters here.
        ModalRunnerScope runner([&names](QDialog& d) {
            names << d.objectName();
            return int(QDialog::Rejected);
        });
        auto* b = w->findChild<QToolButton*>(q(r.button));
        ASSERT_NE(b, nullptr) << r.button;
        b->click();
        ASSERT_EQ(names.size(), 1) << r.button;
        if (*r.dialog) {
            EXPECT_EQ(names[0], q(r.dialog));
        }
    }
}

TEST_F(InsertFixture, SavedStylesFillTheListAndGoInAsSpans) {
    // The style is saved before start(), because the window fills its style list while starting.
    StyleList styles(StyleList::DefaultFile());
    StyleRecord r;
    r.SetSlot(kStyleName, q("Note"));
    r.SetSlot(kTextColor, q("Red"));
    styles.PutStyle(r);
    ASSERT_TRUE(styles.SaveStyles());
    start();
    auto* list = w->findChild<QComboBox*>(q("cboStyleList"));
    ASSERT_NE(list, nullptr);
    // The one saved style is the whole list, so index 0 below is sure to be it.
    ASSERT_EQ(list->count(), 1);
    editor().setAllText(q("x"));
    editor().select({1, 1}, {1, 2});
    auto* insert = w->findChild<QToolButton*>(q("spdStyleInsert"));
    insert->click();  // nothing chosen: nothing happens
    EXPECT_EQ(editor().allText(), q("x"));
    list->setCurrentIndex(0);
    insert->click();
    // The style's name only labels the list entry. What goes into the page is its declaration,
    // wrapped round the selection.
    EXPECT_EQ(editor().allText(), q("<SPAN STYLE=\"color: Red\">x</SPAN>"));
}

TEST_F(InsertFixture, CharacterBarAndTheConversion) {
    start();
    w->SetSpecialCharVisible(true);
    // The two extended pages hold 32 + 30 = 62 buttons, one for each entry of the extended table.
    // The special page holds that table's 24.
    const std::pair<const char*, int> pages[] = {
        {"tbsSpecialChar", 24}, {"tbsExtendedLCase", 32}, {"tbsExtendedUCase", 30}};
    for (const auto& [page, count] : pages) {
        QWidget* p = w->findChild<QWidget*>(q(page));
        ASSERT_NE(p, nullptr);
        const QList<TqvTagButton*> buttons = p->findChildren<TqvTagButton*>();
        EXPECT_EQ(buttons.size(), count) << page;
    }
    w->SetSpecialCharVisible(false);
    w->SetSpecialCharVisible(true);  // built once
    // Building the buttons again on the second showing would give 48 here.
    EXPECT_EQ(w->findChild<QWidget*>(q("tbsSpecialChar"))->findChildren<TqvTagButton*>().size(), 24);
    // Button names count from 1, so _2 is the entry at index 1 of the table. The buttons are 18
    // wide and the second starts at 19, which leaves one pixel between it and a first button at 0.
    auto* second = w->findChild<TqvTagButton*>(q("tbsExtendedLCase_2"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->geometry(), QRect(19, 0, 18, 22));
    EXPECT_EQ(second->TagStart, q("&acirc;"));
    EXPECT_EQ(second->toolTip(), q("a cirumflex"));

    auto* nbsp = w->findChild<TqvTagButton*>(q("tbsSpecialChar_6"));
    ASSERT_NE(nbsp, nullptr);
    editor().setAllText(q("one word"));
    // Columns 5 to 9 cover "word". The entity replaces the selection, and a single undo must bring
    // the word back, so removal and insertion form one step.
    editor().select({1, 5}, {1, 9});
    nbsp->click();
    EXPECT_EQ(editor().allText(), q("one &nbsp;"));
    editor().undo();
    EXPECT_EQ(editor().allText(), q("one word"));

    // The conversion both ways, as the dialog's buttons choose.
    auto choose = [](const char* radio, bool ok) {
        return [radio, ok](QDialog& d) {
            EXPECT_EQ(d.windowTitle(), q("Replace Extended Characters"));
            d.findChild<QRadioButton*>(q(radio))->setChecked(true);
            return int(ok ? QDialog::Accepted : QDialog::Rejected);
        };
    };
    editor().setAllText(q("Café Ü"));
    // Cleared so that the flag checked below shows the conversion's effect and not that of setting
    // the text.
    editor().setModified(false);
    {
        Boxes boxes;
        Dialogs d(choose("rbToEntities", true));
        w->RunReplaceExtChars();
        EXPECT_EQ(editor().allText(), q("Caf&eacute; &Uuml;"));
        EXPECT_EQ(boxes.texts(), QStringList{q("2 replacements made.")});
        EXPECT_TRUE(editor().isModified());
    }
    {
        Boxes boxes;
        Dialogs d(choose("rbToCharacters", false));  // Cancel changes nothing
        w->RunReplaceExtChars();
        EXPECT_EQ(editor().allText(), q("Caf&eacute; &Uuml;"));
        EXPECT_TRUE(boxes.seen.empty());
    }
    {
        Dialogs d(choose("rbToCharacters", true));
        Boxes boxes;
        w->RunReplaceExtChars();
        EXPECT_EQ(editor().allText(), q("Café Ü"));
    }
    // With nothing to convert the count is still reported, as 0, but the document must not become
    // modified.
    editor().setAllText(q("plain"));
    editor().setModified(false);
    Boxes boxes;
    Dialogs d(choose("rbToEntities", true));
    w->RunReplaceExtChars();
    EXPECT_EQ(boxes.texts(), QStringList{q("0 replacements made.")});
    EXPECT_FALSE(editor().isModified());
}

TEST_F(InsertFixture, FilesOpenOrBecomeTagsByKind) {
    const QString site = box.file(q("site"));
    box.write(q("site/note.xyz"), "x");
    box.write(q("site/link.url"), "[InternetShortcut]\r\nURL=http://127.0.0.1/shortcut/\r\n");
    box.write(q("site/pic.gif"), "GIF89a");
    box.write(q("one/a.html"), "A");
    box.write(q("one/b.html"), "B");
    box.write(q("two/c.html"), "C");
    startIn(site);
    // The count before the double click, against which the file of an unknown kind must open no
    // tab.
    const int tabs = int(w->TabHost()->Documents().size());
    {
        Dialogs d;
        w->FileDoubleClick(box.file(q("site/note.xyz")));
        EXPECT_TRUE(d.names.isEmpty());
        EXPECT_EQ(int(w->TabHost()->Documents().size()), tabs);
    }
    {
        QString url;
        Dialogs d([&url](QDialog& dialog) {
            // The dialog's fields can be read only while it is open, so the address is picked up
            // inside the runner. The combo box is found by its text, without relying on its name.
            for (QComboBox* c : dialog.findChildren<QComboBox*>())
                if (c->currentText().startsWith(q("http://"))) url = c->currentText();
            return int(QDialog::Rejected);
        });
        // The shortcut file is not opened as a document. The address in it is handed to the anchor
        // dialog.
        w->FileDoubleClick(box.file(q("site/link.url")));
        EXPECT_EQ(d.names, QStringList{q("TfAnchor")});
        EXPECT_EQ(url, q("http://127.0.0.1/shortcut/"));
    }
    {
        Dialogs d;
        w->FileList()->SelectRow(row("pic.gif"));
        w->InsertTagForSelectedFile();
        EXPECT_EQ(d.names, QStringList{q("TfImg")});
    }
    // Dropped from a file manager: an image goes in without its dialog.
    {
        // Nothing should open here; if a dialog did, it would be cancelled and its name recorded
        // for the check.
        Dialogs d;
        editor().setAllText(QString());
        w->DropShellFiles({box.file(q("site/pic.gif"))});
        EXPECT_TRUE(d.names.isEmpty());
        EXPECT_TRUE(editor().allText().contains(q("pic.gif")));
        EXPECT_TRUE(editor().allText().startsWith(q("<IMG"))) << editor().allText().toStdString();
    }
    // Dragged from the pane onto a place of the document.
    editor().setAllText(q("ab"));
    {
        // A selected row hands over an index for each column, so two columns of the same row are
        // passed. Qt leaves the returned data to the caller, hence the unique_ptr. It must outlive
        // the events below, which only point to it.
        FileViewModel* model = w->FileList()->Model();
        std::unique_ptr<QMimeData> data(
            model->mimeData({model->index(row("pic.gif"), 0), model->index(row("pic.gif"), 1)}));
        // Column 2 lies between the two letters, so the tag must end up as "a<IMG ...>b".
        const QPoint at = editor().PointOf({1, 2});
        // The events are sent straight to the viewport in the order of a real drag: enter, move,
        // drop. A widget that does not accept the enter event would get neither of the others from
        // Qt.
        QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(editor().viewport(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDragMoveEvent move(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(editor().viewport(), &move);
        EXPECT_EQ(editor().caret(), (TextPos{1, 2}));  // the caret follows the pointer
        QDropEvent drop(QPointF(at), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(editor().viewport(), &drop);
    }
    EXPECT_TRUE(editor().allText().startsWith(q("a<IMG"))) << editor().allText().toStdString();
    EXPECT_TRUE(editor().allText().endsWith(q(">b")));

    // A document dragged from the project tree becomes a link where it drops.
    {
        editor().setAllText(q("ab"));
        QMimeData data;
        data.setData(q(kProjectDocumentMime), box.file(q("one/a.html")).toUtf8());
        // Column 3 is just past the last letter, so the link follows "ab". No move event is sent
        // this time, so the place has to come from the enter or drop event itself.
        const QPoint at = editor().PointOf({1, 3});
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(editor().viewport(), &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(editor().viewport(), &drop);
        EXPECT_TRUE(editor().allText().startsWith(q("ab<A HREF="))) << editor().allText().toStdString();
        EXPECT_TRUE(editor().allText().contains(q("a.html")));
    }

    // Three documents dropped open three tabs; the folder follows the last.
    RegPutString(kRootKey, q("ResetDirOnOpen"), true);
    // The running window works from its settings in memory, so the stored value and the live one
    // are both set.
    w->Settings().resetDirOnOpen = true;
    const int before = int(w->TabHost()->Documents().size());
    w->DropShellFiles({box.file(q("one/a.html")), box.file(q("one/b.html")), box.file(q("two/c.html"))});
    // Asking for two more tabs and not three leaves room for one document to take over a tab that
    // was already open.
    EXPECT_GE(int(w->TabHost()->Documents().size()), before + 2);
    EXPECT_EQ(w->ActiveFileName(), box.file(q("two/c.html")));
    EXPECT_EQ(w->CurrentFolder(), box.file(q("two")));
}

TEST_F(InsertFixture, RenameMoveAndDeleteKey) {
    const QString site = box.file(q("site"));
    const QString a = box.write(q("site/a.html"), "A");
    const QString b = box.write(q("site/b.html"), "B");
    const QString c = box.write(q("site/c.html"), "C");
    box.write(q("dest/b.html"), "OLD B");
    startIn(site);
    w->OpenDocument(a);
    ASSERT_EQ(w->ActiveFileName(), a);
    {
        Boxes boxes;
        // An empty name is refused without a message, so the only text recorded below comes from
        // the second rename, whose target exists.
        EXPECT_FALSE(w->RenameFileRow(row("a.html"), QString()));
        EXPECT_FALSE(w->RenameFileRow(row("a.html"), q("b.html")));
        EXPECT_EQ(boxes.texts(), QStringList{q("A file with this name already exists.")});
        EXPECT_EQ(ReadAll(a), QByteArray("A"));
        EXPECT_EQ(ReadAll(b), QByteArray("B"));
        EXPECT_GE(row("a.html"), 0);
    }

    // While a caption is edited, Delete belongs to the edit box.
    QAction* del = w->action(q("mnuPF_FileDelete"));
    ASSERT_EQ(del->shortcut(), QKeySequence(QKeySequence::Delete));
    w->FileList()->SelectRow(row("a.html"));
    // Opens the edit box in the list itself, which is why it can be found as a child of the file
    // list.
    w->RenameSelectedFile();
    auto* line = w->FileList()->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(del->shortcut().isEmpty());
    // With the cursor in front, Delete takes the "a" and leaves ".html". That shows the key
    // reached the text and not the delete command.
    line->setCursorPosition(0);
    QTest::keyClick(line, Qt::Key_Delete);
    EXPECT_EQ(line->text(), q(".html"));
    line->setText(q("renamed.html"));
    {
        Boxes none;  // Return ends the edit and opens nothing
        QTest::keyClick(line, Qt::Key_Return);
        // The edit ends once the key has been handled.
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(box.file(q("site/renamed.html"))); }));
        EXPECT_TRUE(none.seen.empty()) << none.texts().join(u'|').toStdString();
    }
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_EQ(w->FileList()->ItemPath(row("renamed.html")), box.file(q("site/renamed.html")));
    // The open document follows its file: the tab, the caption and the next save.
    const QString renamed = box.file(q("site/renamed.html"));
    EXPECT_EQ(w->ActiveFileName(), renamed);
    EXPECT_EQ(editor().FileName(), renamed);
    EXPECT_EQ(w->TabHost()->Documents()[w->TabHost()->TabIndex()].fileName, renamed);
    EXPECT_TRUE(w->windowTitle().contains(renamed)) << w->windowTitle().toStdString();
    // Saving is the real proof that the document follows its file: a save to the remembered old
    // path would bring a.html back.
    editor().setAllText(q("A2"));
    w->action(q("mnuFileSave"))->trigger();
    EXPECT_EQ(ReadAll(renamed), QByteArray("A2"));
    EXPECT_FALSE(QFile::exists(a));
    // The shortcut may come back a moment after the edit has closed, so it is waited for.
    EXPECT_TRUE(QTest::qWaitFor([del] { return del->shortcut() == QKeySequence(QKeySequence::Delete); }));
    {
        // And afterwards it asks to delete the file (answered No here).
        Boxes boxes(ui::Answer::no);
        w->FileList()->setFocus();
        w->FileList()->SelectRow(row("renamed.html"));
        QTest::keyClick(w->FileList(), Qt::Key_Delete);
        EXPECT_EQ(boxes.texts(), QStringList{q("Delete the selected file?")});
    }

    // Three files moved; the second finds its name taken and stays.
    {
        // Stands in for the folder chooser and returns the destination at once. An empty optional
        // would mean that nothing was chosen.
        ui::FileChooserScope chooser([&](const ui::FileRequest& r) {
            EXPECT_EQ(r.caption, q("Select Destination Directory"));
            return std::optional<QString>(box.file(q("dest")));
        });
        Boxes boxes;
        // Cleared first, because the rows below are added to the selection one by one.
        w->FileList()->clearSelection();
        for (const char* name : {"renamed.html", "b.html", "c.html"})
            w->FileList()->selectionModel()->select(w->FileList()->Model()->index(row(name), 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // dest/b.html exists already, so b.html is refused with one message and both versions keep
        // their content. The run goes on to c.html after that failure.
        w->MoveSelectedFiles();
        EXPECT_EQ(boxes.texts(), QStringList{q("Error moving file \"") + b + q("\"")});
        EXPECT_EQ(ReadAll(box.file(q("dest/renamed.html"))), QByteArray("A2"));
        // The open document follows a move between folders just as it followed the rename.
        EXPECT_EQ(w->ActiveFileName(), box.file(q("dest/renamed.html")));
        EXPECT_EQ(ReadAll(box.file(q("dest/c.html"))), QByteArray("C"));
        EXPECT_EQ(ReadAll(box.file(q("dest/b.html"))), QByteArray("OLD B"));
        EXPECT_EQ(ReadAll(b), QByteArray("B"));
        EXPECT_FALSE(QFile::exists(c));
    }
}

// New Folder: the answer starts as the current folder.
TEST_F(InsertFixture, NewFolderStartsInTheCurrentFolder) {
    const QString site = box.file(q("site"));
    box.write(q("site/a.html"), "A");
    startIn(site);
    {
        Boxes boxes;
        // Accepting the dialog untouched returns the text it started with. The message about an
        // existing directory therefore shows that this was the current folder.
        Dialogs d([](QDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle(), q("New Folder"));
            return int(QDialog::Accepted);
        });
        w->NewFolder();
        EXPECT_EQ(boxes.texts(), QStringList{q("This directory already exists.")});
    }
    {
        Boxes boxes;
        Dialogs d([&](QDialog& dialog) {
            // The cast relies on the prompt being a QInputDialog, whose text is replaced as if
            // typed. Success is silent: the folder exists and no message appears.
            static_cast<QInputDialog&>(dialog).setTextValue(site + q("/fresh"));
            return int(QDialog::Accepted);
        });
        w->NewFolder();
        EXPECT_TRUE(boxes.seen.empty());
        EXPECT_TRUE(QFileInfo(site + q("/fresh")).isDir());
    }
}

TEST_F(InsertFixture, BarsClosedOnTheirOwnAndTheCharacterBarsHide) {
    start();
    // Qt reports a child as visible only while its window is shown, so without this the checks on
    // the bars would fail.
    w->show();
    w->SetCustomToolbarVisible(true);
    w->SetSecondaryToolbarVisible(true);
    const std::pair<const char*, const char*> bars[] = {{"oxDockCustom", "CustomToolbar"},
                                                        {"oxDockSecondary", "SecondaryToolbar"}};
    for (const auto& [name, value] : bars) {
        auto* bar = w->findChild<QToolBar*>(q(name));
        ASSERT_TRUE(bar && bar->isVisible()) << name;
        // The action belongs to the tool bar, so the window's own setter is not called. The window
        // has to notice the change and store "0". The default "none" would show that nothing had
        // been written.
        bar->toggleViewAction()->trigger();  // as its own close does
        EXPECT_FALSE(bar->isVisible());
        EXPECT_EQ(RegGetString(kRootKey, q(value), "none"), q("0")) << name;
    }
    // Hiding through the menu command must store the state as well, so the panel stays closed at
    // the next start.
    w->SetSpecialCharVisible(true);
    w->action(q("mnuPCharHide"))->trigger();
    EXPECT_FALSE(w->findChild<QWidget*>(q("pnlSpecialChar"))->isVisible());
    EXPECT_EQ(RegGetString(kRootKey, q("SpecialChar"), "none"), q("0"));
}

TEST_F(InsertFixture, CustomListsShareTheBarWidth) {
    start();
    w->resize(1200, 700);
    w->show();
    auto* bar = w->findChild<QToolBar*>(q("oxDockCustom"));
    ASSERT_NE(bar, nullptr);
    // The width is set by hand and the layout then called directly, so the result does not wait
    // for a resize to be handled.
    bar->resize(700, bar->height());
    w->LayoutCustomToolbar();
    const int first = w->findChild<QWidget*>(q("qvListButton1"))->minimumWidth();
    // The shared width never falls below what the first list needs for its own contents.
    EXPECT_GE(first, w->findChild<QWidget*>(q("qvListButton1"))->sizeHint().width());
    // The other five lists must get exactly the width of the first.
    for (int i = 2; i <= 6; ++i)
        EXPECT_EQ(w->findChild<QWidget*>(QStringLiteral("qvListButton%1").arg(i))->minimumWidth(), first);
}

}  // namespace
