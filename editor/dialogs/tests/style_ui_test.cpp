// The style dialog over a style file of its own, under Qt's offscreen platform.
#include "editor/core/controls/modal.h"
#include "editor/core/core/memory_editor.h"
#include "editor/core/tests/sandbox.h"
#include "editor/dialogs/tests/launcher_host.h"
#include "editor/dialogs/tests/ui_helpers.h"
#include "editor/dialogs/ui/launchers.h"
#include "editor/dialogs/ui/style_windows.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace pennwick;

namespace {

using pennwick_test::q;

// Answers the name boxes in turn (none left: Cancel), and the form chooser with kind KIND.
ModalRunnerScope Answering(QStringList& names, int kind = 0) {
    // The names are held by reference and used up from the front, so the list must outlive the
    // scope; the kind is copied.
    return ModalRunnerScope([&names, kind](QDialog& d) {
        if (auto* select = qobject_cast<TfStyleTagSelect*>(&d)) {
            // Kinds count from 0 but the buttons from 1, so kind 0 checks optStyle1.
            select->findChild<QRadioButton*>(QStringLiteral("optStyle%1").arg(kind + 1))->setChecked(true);
            return int(QDialog::Accepted);
        }
        auto* box = qobject_cast<QInputDialog*>(&d);
        if (!box || names.isEmpty()) return int(QDialog::Rejected);
        box->setTextValue(names.takeFirst());
        return int(QDialog::Accepted);
    });
}

// Adds text to a field as a user would, without clearing it first. The name is tried as a line
// edit and then as a combo box, whose inner line edit takes the keys; a name that is neither would
// crash the test.
void Type(TfStyleSheet& w, const char* field, const char* text) {
    auto* e = w.findChild<QLineEdit*>(q(field));
    if (!e) e = w.findChild<QComboBox*>(q(field))->lineEdit();
    // The two encodings compared below agree only for ASCII. A euro sign, for example, takes three
    // bytes in UTF-8 and has no place in Latin-1.
    const QString typed = QString::fromUtf8(text);
    // The test library types only ASCII; other characters arrive as pasted.
    if (typed.toLatin1() == typed.toUtf8())
        QTest::keyClicks(e, typed);
    else
        e->setText(e->text() + typed);
}

TEST(StyleWindow, EmptyNamesAreAskedAgainAndCancelSavesNothing) {
    pennwick_test::Sandbox box;
    StyleList styles(box.file(q("styles.dat")));
    TfStyleSheet w(styles);
    w.show();
    Type(w, "txtFontSize", "12");
    EXPECT_TRUE(w.Modified());
    // Both empty names are turned down and asked for again; the third box finds no answer left and
    // is cancelled.
    QStringList names{q(""), q("")};
    {
        // The block ends this runner before the next one is set up further down.
        auto runner = Answering(names);
        EXPECT_FALSE(w.SaveUnder({}));
    }
    // An emptied list proves that the box came back after an empty name instead of giving up at
    // the first.
    EXPECT_TRUE(names.isEmpty());
    EXPECT_FALSE(QFile::exists(styles.File()));
    // The typed size is still unsaved, so a cancelled save must not clear the mark.
    EXPECT_TRUE(w.Modified());
    names = QStringList{q(""), q("Body")};
    auto runner = Answering(names);
    ASSERT_TRUE(w.SaveUnder({}));
    EXPECT_FALSE(w.Modified());
    EXPECT_EQ(w.SavedList()->currentText(), q("Body"));
    // The file holds exactly one record of fixed size, so the cancelled attempt left nothing
    // behind.
    EXPECT_EQ(QFile(styles.File()).size(), kStyleRecordSize);
}

TEST(StyleWindow, OnlyWhatTheFileCanHoldIsSaved) {
    pennwick_test::Sandbox box;
    pennwick_test::Boxes boxes;
    StyleList styles(box.file(q("styles.dat")));
    TfStyleSheet w(styles);
    w.show();
    Type(w, "cboFontFamily", "\u20ac");
    QStringList names{q("euro"), q("omega")};
    auto runner = Answering(names);
    ASSERT_TRUE(w.SaveUnder({}));
    const QByteArray bytes = pennwick_test::ReadAll(styles.File());
    // The first record starts at the beginning of the file, so a slot's offset is its number times
    // the slot size. 0x80 is the euro sign in Windows-1252; in UTF-8 it would take three bytes.
    EXPECT_EQ(bytes.mid(kFontFamily * kStyleSlotSize, 2), QByteArray("\x01\x80", 2));
    // The omega joins the euro sign already in the field. Windows-1252 has no omega, so the whole
    // save is refused.
    Type(w, "cboFontFamily", "\u03a9");
    EXPECT_FALSE(w.SaveUnder({}));
    EXPECT_EQ(boxes.texts(), QStringList({kStyleCharsetWarning}));
    EXPECT_TRUE(w.Modified());
    // A refused save must leave the file byte for byte as it was, with the earlier style intact.
    EXPECT_EQ(pennwick_test::ReadAll(styles.File()), bytes);
}

TEST(StyleWindow, ChosenStylesFillTheFieldsAndCloseAsksFirst) {
    pennwick_test::Sandbox box;
    StyleList styles(box.file(q("styles.dat")));
    StyleRecord r;
    r.SetSlot(kStyleName, q("Head"));
    r.SetSlot(kFontSize, q("14"));
    r.SetSlot(kFontSizeUnit, q("px"));
    r.SetSlot(kTextColor, q("Red"));
    // Stored before the window is made, so that the style is in its list from the start.
    styles.PutStyle(r);
    TfStyleSheet w(styles);
    w.show();
    ASSERT_EQ(w.SavedList()->count(), 1);
    w.SavedList()->setCurrentIndex(0);
    // Qt sends activated only when a user picks an entry, not for setCurrentIndex, so the test
    // sends it by hand.
    emit w.SavedList()->activated(0);
    EXPECT_EQ(w.findChild<QLineEdit*>(q("txtFontSize"))->text(), q("14"));
    EXPECT_EQ(w.findChild<QComboBox*>(q("cboFontSizeAttr"))->currentText(), q("px"));
    // Just the filled attributes are written, with size and unit joined to 14px. The style's name
    // does not appear.
    EXPECT_EQ(w.StartTag(), q("<STYLE TYPE=\"text/css\">\r\n<!--\r\n\t{ font-size: 14px; color: Red }"));
    // Unsaved changes: Cancel in the question keeps the dialog open.
    Type(w, "txtFontSize", "0");
    pennwick_test::Boxes boxes;
    // The answer is given to the question that reject asks. Cancel leaves the window open, and No,
    // set further down, lets it close.
    boxes.answer = talvern::ui::Answer::cancel;
    w.reject();
    EXPECT_EQ(boxes.texts(), QStringList({q("Save changes to style \"Head\"?")}));
    EXPECT_TRUE(w.isVisible());
    boxes.answer = talvern::ui::Answer::no;
    w.reject();
    EXPECT_FALSE(w.isVisible());
}

TEST(StyleLaunchers, TheDialogInsertsItsFormAndTheListIsRefilled) {
    pennwick_test::Sandbox box;
    MemoryEditor editor;
    editor.setAllText(q("x"));
    editor.select({1, 1}, {1, 2});
    int refills = 0;
    LauncherHost h = pennwick_test::HostOf(editor);
    // The launcher reports through this call that the saved styles may have changed, so that a
    // list showing them can be refilled.
    h.stylesChanged = [&] { ++refills; };
    TagLaunchers launchers(h);
    QStringList names;
    auto runner = ModalRunnerScope([&](QDialog& d) {
        if (auto* select = qobject_cast<TfStyleTagSelect*>(&d)) {
            // The second form is the one that wraps the selection in a SPAN with the style inline.
            select->findChild<QRadioButton*>(q("optStyle2"))->setChecked(true);
            return int(QDialog::Accepted);
        }
        auto& w = static_cast<TfStyleSheet&>(d);
        Type(w, "cboFontWeight", "bold");
        // Insert closes the dialog itself, so its result is read afterwards and not set here.
        w.Insert();
        return w.result();
    });
    launchers.RunStyleSheetDialog();
    EXPECT_EQ(editor.allText(), q("<SPAN STYLE=\"font-weight: bold\">x\r\n</SPAN>\r\n"));
    // Counted so that a missing refill and a repeated one both fail.
    EXPECT_EQ(refills, 1);
}

}  // namespace

// The chooser is wide enough to show its caption whole.
TEST(StyleWindow, TheChooserShowsItsCaption) {
    TfStyleTagSelect select;
    select.show();
    // The caption is measured in the dialog's own font, with 100 pixels added because the title
    // bar, which the window system draws, needs room for more than the text.
    EXPECT_GT(select.width(), select.fontMetrics().horizontalAdvance(select.windowTitle()) + 100);
}
