// The form, applet, parameter and ActiveX dialogs' windows and launchers on
// the in-memory editor, under Qt's offscreen platform.
#include "editor/core/controls/modal.h"
#include "editor/core/core/memory_editor.h"
#include "editor/core/core/settings.h"
#include "editor/core/tests/sandbox.h"
#include "editor/dialogs/core/form_dialogs.h"
#include "editor/dialogs/tests/launcher_fixture.h"
#include "editor/dialogs/tests/ui_helpers.h"
#include "editor/dialogs/ui/launchers.h"
#include "editor/dialogs/ui/tag_windows.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

using namespace pennwick;

namespace {

using pennwick_test::q;

// The addresses are given out of order on purpose: the ActiveX test expects the code base list to
// show them sorted.
struct Fixture : pennwick_test::LauncherFixture {
    QStringList captions;
    Fixture() { urlChoices = {q("http://b/"), q("http://a/")}; }
};

// Stands in for a user who fills in the dialog and presses OK. The captions list is held by
// reference and must outlive the returned scope, which callers keep in a local while the launchers
// run; fill is copied. The casts hold just for tag dialogs, so no other kind of modal dialog may
// open meanwhile.
ModalRunnerScope Accepting(QStringList& captions, std::function<void(TagDialogWindow&)> fill = {}) {
    return ModalRunnerScope([&captions, fill](QDialog& d) {
        captions << d.windowTitle();
        if (fill) fill(static_cast<TagDialogWindow&>(d));
        static_cast<TagDialogWindow&>(d).accept();
        // Reads the dialog's own result after accept, so a dialog that refuses to close is not
        // reported as accepted.
        return d.result();
    });
}

// Works on a line edit or on an editable combo box, whose inner line edit takes the keys. Key
// clicks are used because setting the text from code does not send Qt's textEdited signal.
void Type(TagDialogWindow& w, const char* control, const char* text) {
    auto* edit = qobject_cast<QLineEdit*>(w.Control(q(control)));
    if (!edit) edit = static_cast<QComboBox*>(w.Control(q(control)))->lineEdit();
    // Key clicks add to what is there, so the old text must go first.
    edit->clear();
    QTest::keyClicks(edit, q(text));
}

// Covers both ways to a dialog: by action, which wraps the selection or inserts at the caret, and
// by an existing tag, whose name chooses the dialog.
TEST(FormLaunchers, TagsAndButtonsReachTheirDialogs) {
    Fixture f;
    f.editor.setAllText(q("x"));
    // Positions are line and column counted from 1, with the end column just past the selection: 1
    // to 2 selects the single x.
    f.editor.select({1, 1}, {1, 2});
    auto runner = Accepting(f.captions);
    f.launchers.PerformTagAction(qvForm, {}, {}, true);
    EXPECT_EQ(f.editor.allText(), q("<FORM>x</FORM>"));
    for (const char* tag : {"<FORM ACTION=a>", "<APPLET CODE=a.class>", "<PARAM NAME=n>"}) {
        f.editor.setAllText(q(tag));
        // Selects the whole tag so that the result replaces it: the first one has 15 characters,
        // so the selection ends at column 16.
        f.editor.select({1, 1}, {1, static_cast<int>(qstrlen(tag)) + 1});
        f.launchers.RunDialogForTag(q(tag));
    }
    // The text is set anew for each tag, so this sees just the last one; the captions below prove
    // that the first two reached their dialogs.
    EXPECT_EQ(f.editor.allText(), q("<PARAM NAME=\"n\">"));
    f.editor.setAllText(q(""));
    f.launchers.PerformTagAction(qvApplet, {}, {}, true);
    EXPECT_EQ(f.editor.allText(), q("<APPLET>\r\n\r\n</APPLET>"));
    EXPECT_EQ(f.captions, QStringList({q("Form"), q("Form"), q("Applet"), q("Parameter"), q("Applet")}));
}

// The selected text must end up between the new options and the closing tag. Typing 2 into txtVal1
// gives the two OPTION lines.
TEST(FormLaunchers, SelectListWrapsTheSelection) {
    Fixture f;
    f.editor.setAllText(q("opts"));
    f.editor.select({1, 1}, {1, 5});
    auto runner = Accepting(f.captions, [](TagDialogWindow& w) {
        EXPECT_EQ(static_cast<QComboBox*>(w.Control(q("cboFormElement")))->currentText(), q("Select List"));
        EXPECT_FALSE(w.Control(q("txtValue"))->isVisibleTo(&w));
        EXPECT_FALSE(w.Control(q("txtVal2"))->isVisibleTo(&w));
        Type(w, "txtVal1", "2");
    });
    f.launchers.RunFormElementDialog(5);
    EXPECT_EQ(f.editor.allText(), q("<SELECT>\r\n\t<OPTION>\r\n\t<OPTION>\r\nopts\r\n</SELECT>"));
}

// The key press changes the kind as a user would, from the first entry to the next. The fields
// must be filled before it, or finding them empty would prove nothing.
TEST(FormWindows, AnotherKindEmptiesTheFieldsAndRelabels) {
    auto w = MakeTagWindow(q("TfFormElement"), nullptr);
    w->show();
    Type(*w, "txtName", "n");
    Type(*w, "txtVal1", "12");
    auto* kinds = static_cast<QComboBox*>(w->Control(q("cboFormElement")));
    kinds->setFocus();
    QTest::keyClick(kinds, Qt::Key_Down);
    EXPECT_EQ(kinds->currentText(), q("Text Area"));
    EXPECT_EQ(static_cast<QLineEdit*>(w->Control(q("txtName")))->text(), q(""));
    EXPECT_EQ(static_cast<QLineEdit*>(w->Control(q("txtVal1")))->text(), q(""));
    QStringList labels;
    // Hidden labels are skipped, because a label that exists but is not shown would make these
    // checks pass wrongly.
    for (QLabel* l : w->findChildren<QLabel*>())
        if (l->isVisibleTo(w.get())) labels << l->text();
    EXPECT_TRUE(labels.contains(q("&Rows:"))) << labels.join(' ').toStdString();
    EXPECT_TRUE(labels.contains(q("&Cols:")));
    EXPECT_FALSE(w->Control(q("txtValue"))->isVisibleTo(w.get()));
}

// Each kind opens with the focus on the name (the kind is chosen already),
// and shows the arrows of exactly the number fields it shows.
TEST(FormWindows, EachKindOpensOnTheNameWithOnlyItsOwnArrows) {
    // Each number field shown brings two arrows: kinds 0 and 1 have two such fields and so 4, kind
    // 5 has one and so 2.
    const struct {
        int kind;
        int arrows;
    } cases[] = {{0, 4}, {1, 4}, {2, 0}, {3, 0}, {4, 0}, {5, 2}, {6, 0}, {7, 0}};
    Fixture f;
    for (const auto& c : cases) {
        QWidget* focus = nullptr;
        QWidget* name = nullptr;
        // Starts at -1, a count no dialog can give, so a dialog that never opened fails here; the
        // two null pointers alone would compare equal.
        int arrows = -1;
        ModalRunnerScope runner([&](QDialog& d) {
            auto& w = static_cast<TagDialogWindow&>(d);
            name = w.Control(q("txtName"));
            focus = w.focusWidget();
            arrows = 0;
            for (QWidget* b : w.findChildren<QWidget*>())
                if (b->objectName().startsWith(q("upd")) && b->isVisibleTo(&w)) ++arrows;
            // Rejecting leaves the editor's text alone, so the same fixture serves all the kinds.
            return int(QDialog::Rejected);
        });
        f.launchers.RunFormElementDialog(c.kind);
        EXPECT_EQ(focus, name) << c.kind;
        EXPECT_EQ(arrows, c.arrows) << c.kind;
    }
}

// The stored names fill the list when the window is made, so the first one is put in the store
// before that. Accepting adds the typed name in its sorted place: Bgcolor comes before width.
TEST(FormWindows, ParameterNamesAreRememberedOnOk) {
    pennwick_test::Sandbox box;
    RegPutString(kRootKey + q("\\ParamNames"), q("ParamName1"), "width");
    {
        auto w = MakeTagWindow(q("TfParameter"), nullptr);
        auto* names = static_cast<QComboBox*>(w->Control(q("cboName")));
        ASSERT_EQ(names->count(), 1);
        EXPECT_EQ(names->itemText(0), q("width"));
        Type(*w, "cboName", "Bgcolor");
        w->accept();
    }
    EXPECT_EQ(LoadParamNames(), QStringList({q("Bgcolor"), q("width")}));
    // Cancel remembers nothing.
    auto w = MakeTagWindow(q("TfParameter"), nullptr);
    Type(*w, "cboName", "other");
    w->reject();
    EXPECT_EQ(LoadParamNames().size(), 2);
}

TEST(FormWindows, ActiveXWithoutControlsSaysSoAndRefusesOk) {
    pennwick_test::Sandbox box;
    pennwick_test::Boxes boxes;
    auto w = MakeTagWindow(q("TfActiveX"), nullptr);
    w->show();
    // The message comes through the event loop after the window is shown, so the test waits for
    // it, for up to ten seconds, instead of looking at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts().isEmpty(); }, 10000));
    EXPECT_EQ(boxes.texts(), QStringList({q("Error reading registry")}));
    // With no control to choose there is nothing to insert, so OK stays disabled after the
    // message.
    EXPECT_FALSE(w->findChild<QPushButton*>(q("btnOK"))->isEnabled());
}

// The controls are listed by name and not in the order of the file, so Arc is row 0 and Cal row 1.
// The import must come before the dialog opens, as the list is read from the registry.
TEST(FormLaunchers, ActiveXInsertsTheChosenControl) {
    Fixture f;
    const QString reg = f.box.write(q("c.reg"),
                                    "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\CLSID\\{1234}]\r\n@=\"Cal\"\r\n\r\n"
                                    "[HKEY_CLASSES_ROOT\\CLSID\\{1234}\\Control]\r\n\r\n"
                                    "[HKEY_CLASSES_ROOT\\CLSID\\{99}]\r\n@=\"Arc\"\r\n\r\n"
                                    "[HKEY_CLASSES_ROOT\\CLSID\\{99}\\Control]\r\n\r\n");
    ASSERT_FALSE(pennwick_test::Regtool({q("import"), reg}).isNull());
    QStringList listed, bases;
    auto runner = Accepting(f.captions, [&](TagDialogWindow& w) {
        auto* list = static_cast<QListView*>(w.Control(q("lstControls")));
        for (int i = 0; i < list->model()->rowCount(); ++i)
            listed << list->model()->index(i, 0).data().toString();
        auto* base = static_cast<QComboBox*>(w.Control(q("cboCodeBase")));
        for (int i = 0; i < base->count(); ++i) bases << base->itemText(i);
        // Chooses the second row, so the tag can't come out right just because the first control
        // was taken by default.
        list->setCurrentIndex(list->model()->index(1, 0));
    });
    f.launchers.PerformTagAction(qvActiveX, {}, {}, true);
    EXPECT_EQ(listed, QStringList({q("Arc"), q("Cal")}));
    EXPECT_EQ(bases, QStringList({q("http://a/"), q("http://b/")}));
    EXPECT_EQ(
        f.editor.allText(),
        q("<OBJECT "
          "\r\n\tID=\"Cal\"\r\n\tCLASSID=\"CLSID:1234\"\r\n\tWIDTH=80\r\n\tHEIGHT=30>\r\n\r\n</OBJECT>\r\n"));
}

// The dialog holds two independent pairs of radio buttons, one for the kind of id and one for the
// tag. If they shared one exclusive group, the click on optTag_Insert would clear optProgID.
TEST(FormLaunchers, ActiveXRadioGroupsAreEachExclusive) {
    Fixture f;
    const QString reg =
        f.box.write(q("c.reg"),
                    "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\CLSID\\{1234}]\r\n@=\"Cal\"\r\n\r\n"
                    "[HKEY_CLASSES_ROOT\\CLSID\\{1234}\\Control]\r\n\r\n"
                    "[HKEY_CLASSES_ROOT\\CLSID\\{1234}\\PROGID]\r\n@=\"Cal.Calendar\"\r\n\r\n");
    ASSERT_FALSE(pennwick_test::Regtool({q("import"), reg}).isNull());
    QStringList checked;
    auto runner = Accepting(f.captions, [&](TagDialogWindow& w) {
        auto button = [&](const char* name) { return static_cast<QAbstractButton*>(w.Control(q(name))); };
        QTest::mouseClick(button("optProgID"), Qt::LeftButton);
        QTest::mouseClick(button("optTag_Insert"), Qt::LeftButton);
        // Looks at the four buttons in a fixed order, so the result shows both what is on and that
        // its partner went off.
        for (const char* name : {"optClassID", "optProgID", "optTag_Object", "optTag_Insert"})
            if (button(name)->isChecked()) checked << q(name);
    });
    f.launchers.PerformTagAction(qvActiveX, {}, {}, true);
    EXPECT_EQ(checked, QStringList({q("optProgID"), q("optTag_Insert")}));
    // The text proves that both choices reach the tag: INSERT at both ends, and the program id in
    // place of the class id.
    EXPECT_EQ(f.editor.allText(),
              q("<INSERT \r\n\tID=\"Cal\"\r\n\tCLASSID=\"PROGID:Cal.Calendar\"\r\n\tWIDTH=80"
                "\r\n\tHEIGHT=30>\r\n\r\n</INSERT>\r\n"));
}

}  // namespace
