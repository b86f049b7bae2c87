// The table and frame wizards' windows and their launchers on the in-memory
// editor, under Qt's offscreen platform.
#include "editor/core/controls/color_controls.h"
#include "editor/core/controls/modal.h"
#include "editor/core/core/memory_editor.h"
#include "editor/core/tests/sandbox.h"
#include "editor/dialogs/core/wizard_models.h"
#include "editor/dialogs/tests/launcher_fixture.h"
#include "editor/dialogs/tests/ui_helpers.h"
#include "editor/dialogs/ui/launchers.h"
#include "editor/dialogs/ui/wizard_windows.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

using namespace pennwick;

namespace {

using pennwick_test::q;

struct Fixture : pennwick_test::LauncherFixture {
    Fixture() { urlChoices = {q("index.htm")}; }
};

// Runs the given function on the dialog and accepts it only if that returns true. The cast is
// unchecked, so the type must be that of the wizard the action opens.
template <typename W>
ModalRunnerScope Running(std::function<bool(W&)> act) {
    return ModalRunnerScope([act](QDialog& d) {
        auto& w = static_cast<W&>(d);
        if (act(w)) d.accept();
        // A wizard that refuses accept() has no Accepted result, so the launcher sees it as
        // cancelled.
        return d.result() == QDialog::Accepted ? int(QDialog::Accepted) : int(QDialog::Rejected);
    });
}

// Gives null when no field has that name; the callers use the result without checking.
QLineEdit* Edit(QWidget& w, const char* name) { return w.findChild<QLineEdit*>(q(name)); }

// The table wizard's grid, cell by cell (rows and columns from 0, as the view numbers them).
void SetCurrent(TfTableWizard& w, int row, int col) {
    // Selection and current cell move together, and the fields for a cell's settings follow the
    // current cell.
    w.Grid()->selectionModel()->setCurrentIndex(w.Cells()->index(row, col),
                                                QItemSelectionModel::ClearAndSelect);
}
// A failed ASSERT in a helper like this ends the helper only, and the calling test runs on.
void SetText(TfTableWizard& w, int row, int col, const QString& text) {
    ASSERT_TRUE(w.Cells()->setData(w.Cells()->index(row, col), text));
}
QString Text(TfTableWizard& w, int row, int col) { return w.Cells()->index(row, col).data().toString(); }

void TypeCount(QLineEdit* field, const char* text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, q(text));
    // Keys alone do not end an edit, so the signal that makes the wizard take the count is raised
    // by hand.
    emit field->editingFinished();
}

TEST(TableWizardWindow, UnchangedItBuildsOneBlankCell) {
    Fixture f;
    auto runner = Running<TfTableWizard>([](TfTableWizard&) { return true; });
    f.launchers.PerformTagAction(qvTableWizard, {}, {}, true);
    EXPECT_EQ(f.editor.allText(), q("<TABLE BORDER=0>\r\n<TR>\r\n\t<TD> </TD>\r\n</TR>\r\n</TABLE>"));
    // This runner is set up while the first is still alive and takes over from it, so the second
    // wizard is cancelled and the number of tables stays at 1.
    ModalRunnerScope cancel([](QDialog&) { return int(QDialog::Rejected); });
    f.launchers.PerformTagAction(qvTableWizard, {}, {}, true);
    EXPECT_EQ(f.editor.allText().count(q("<TABLE")), 1);
}

TEST(TableWizardWindow, RowsComeBackFreshAndTypedHeightsStay) {
    TfTableWizard w;
    w.show();
    TypeCount(Edit(w, "txtRows"), "5");
    ASSERT_EQ(w.Grid()->model(), w.Cells());
    ASSERT_EQ(w.Cells()->rowCount(), 5);
    SetCurrent(w, 3, 0);
    QTest::keyClicks(Edit(w, "txtCellHeight"), q("20"));
    SetText(w, 3, 0, q("x"));
    // The view counts from 0 and the wizard's model from 1, so the grid's cell (3, 0) is the
    // model's (4, 1).
    EXPECT_EQ(w.Model().At(4, 1).text, q("x"));
    // A typed height stays when another cell is selected and back again.
    SetCurrent(w, 0, 0);
    EXPECT_EQ(Edit(w, "txtCellHeight")->text(), q(""));
    SetCurrent(w, 3, 0);
    EXPECT_EQ(Edit(w, "txtCellHeight")->text(), q("20"));
    // Typed into the grid, a cell's text reaches the wizard.
    SetCurrent(w, 1, 0);
    QTest::keyClick(w.Grid(), 'I');  // the first key opens the cell's editor
    // The cell's editor is a child of the grid's viewport and exists only while the cell is being
    // edited, so it has to be looked up after the first key.
    auto* cellEditor = w.Grid()->viewport()->findChild<QLineEdit*>();
    ASSERT_TRUE(cellEditor);
    QTest::keyClicks(cellEditor, q("tem"));
    QTest::keyClick(cellEditor, Qt::Key_Return);
    // The delegate commits on the next turn of the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Model().At(2, 1).text == q("Item"); }));
    EXPECT_EQ(Text(w, 1, 0), q("Item"));
    // Down to 2 with the stepper, and back to 5: rows 3 to 5 start afresh.
    for (int i = 0; i < 3; ++i) w.findChild<QToolButton*>(q("updRowsDown"))->click();
    EXPECT_EQ(Edit(w, "txtRows")->text(), q("2"));
    EXPECT_EQ(w.Cells()->rowCount(), 2);
    TypeCount(Edit(w, "txtRows"), "5");
    // The text "x" typed into this row earlier is gone, and so is its height of 20: removing a row
    // forgets its cell, and adding one does not bring it back.
    EXPECT_EQ(Text(w, 3, 0), q(""));
    SetCurrent(w, 3, 0);
    EXPECT_EQ(Edit(w, "txtCellHeight")->text(), q(""));
    // A count that is no number counts as 1.
    TypeCount(Edit(w, "txtCols"), "");
    EXPECT_EQ(w.Cells()->columnCount(), 1);
}

TEST(TableWizardWindow, CellAndTableSettingsReachTheText) {
    TfTableWizard w;
    w.show();
    TypeCount(Edit(w, "txtCols"), "2");
    // The width, the no-wrap box and the colour below belong to this second cell alone; in the
    // final text the first cell carries no attributes.
    SetCurrent(w, 0, 1);
    QTest::keyClicks(Edit(w, "txtCellWidth"), q("40"));
    w.findChild<QCheckBox*>(q("chkNoWrap"))->setChecked(true);
    auto* cellColor = w.findChild<QCheckBox*>(q("chkCellBgColor"));
    cellColor->setChecked(true);
    auto* selector = w.findChild<TqvColorSelection*>(q("selCellColor"));
    auto* tabs = w.findChild<QTabWidget*>(q("pgTabs"));
    tabs->setCurrentIndex(1);
    w.findChild<QToolButton*>(q("btnCellColor"))->click();
    EXPECT_TRUE(selector->isVisibleTo(&w));
    // The signal stands in for a click on a colour. It both sets the cell's colour, red becoming
    // #FF0000, and closes the selector.
    emit selector->ColorSelect(selector, QColor(255, 0, 0));
    EXPECT_FALSE(selector->isVisibleTo(&w));
    SetText(w, 0, 0, q("a"));
    QTest::keyClicks(Edit(w, "txtCaption"), q("Prices"));
    Edit(w, "txtBorder")->setText(q("1"));
    // Another tab hides an open selector.
    auto* tableColor = w.findChild<TqvColorSelection*>(q("selTableColor"));
    tabs->setCurrentIndex(0);
    // The table's colour is switched on but none is chosen, so it goes out as black, #000000.
    w.findChild<QCheckBox*>(q("chkTableBgColor"))->setChecked(true);
    w.findChild<QToolButton*>(q("btnTableColor"))->click();
    EXPECT_TRUE(tableColor->isVisibleTo(&w));
    tabs->setCurrentIndex(1);
    EXPECT_FALSE(tableColor->isVisibleTo(&w));
    w.accept();
    EXPECT_EQ(w.Model().StartTag(),
              q("<TABLE BORDER=1 "
                "BGCOLOR=\"#000000\">\r\n\t<CAPTION>Prices</CAPTION>\r\n\r\n<TR>\r\n\t<TD>a</TD>\r\n"
                "\t<TD WIDTH=\"40\" NOWRAP BGCOLOR=\"#FF0000\"> </TD>\r\n</TR>\r\n</TABLE>"));
    w.findChild<QAbstractButton*>(q("cmdClear"))->click();
    EXPECT_EQ(w.Cells()->columnCount(), 1);
    EXPECT_EQ(Edit(w, "txtCols")->text(), q("1"));
    // A cleared cell holds one space, the same blank that an untouched wizard writes between its
    // TD tags.
    EXPECT_EQ(Text(w, 0, 0), q(" "));
}

// Drives the frame wizard to its last page: the layout, the count and the
// frames of each row or column.
void ToPreview(TfFrameWizard& w, bool columns, int count, const QStringList& divide) {
    // The wizard has to stand on its first page when this is called. Each next() moves one page
    // on: layout, count, division, then preview.
    w.show();
    // Rows are not clicked, so a caller who wants them relies on that choice still being set.
    if (columns) w.findChild<QAbstractButton*>(q("optColumns"))->click();
    w.next();
    w.findChild<QSpinBox*>(q("txtCount"))->setValue(count);
    w.next();
    ASSERT_EQ(w.findChild<QTableView*>(q("grdDivide"))->model(), w.Divide());
    ASSERT_EQ(w.Divide()->rowCount(), count);
    // The list may be shorter than the count; the rows it does not reach keep the value the wizard
    // gave them.
    for (int r = 0; r < divide.size(); ++r)
        ASSERT_TRUE(w.Divide()->setData(w.Divide()->index(r, 1), divide[r]));
    // The division is checked on leaving its page, so a bad number keeps the wizard on page 3 and
    // callers look at currentId() to tell.
    w.next();
}

TEST(FrameWizardWindow, TheLaunchedWizardInsertsItsFrameset) {
    Fixture f;
    auto runner = Running<TfFrameWizard>([](TfFrameWizard& w) {
        // Two columns divided into 2 and 1 give three frames. The first column becomes a nested
        // frameset of two rows, while the second, with a single frame, is written as a plain
        // FRAME.
        ToPreview(w, true, 2, {q("2"), q("1")});
        EXPECT_EQ(w.currentId(), 4);
        return true;
    });
    f.launchers.PerformTagAction(qvFrameWizard, {}, {}, true);
    EXPECT_EQ(
        f.editor.allText(),
        q("<FRAMESET ROWS=\"100%\" COLS=\"50%,*\">\r\n\t<FRAMESET ROWS=\"50%,*\">\r\n\t\t<FRAME NAME=\"Frame "
          "1\" "
          "SRC=\"\" SCROLLING=\"AUTO\">\r\n\t\t<FRAME NAME=\"Frame 2\" SRC=\"\" SCROLLING=\"AUTO\">\r\n\t</"
          "FRAMESET>\r\n\t<FRAME NAME=\"Frame 3\" SRC=\"\" SCROLLING=\"AUTO\">\r\n</FRAMESET>"));
}

TEST(FrameWizardWindow, BadCountsStayOnThePage) {
    // The three values are one below the range, no number at all, and one above it.
    for (const char* bad : {"0", "", "10"}) {
        pennwick_test::Boxes boxes;
        TfFrameWizard w;
        ToPreview(w, false, 3, {q("1"), q(bad), q("1")});
        EXPECT_EQ(w.currentId(), 3) << bad;
        EXPECT_EQ(boxes.texts(), QStringList({q("Please enter a number between 1 and 9")})) << bad;
        // The bad value is in the middle of three rows, so finding row 1 current shows that the
        // wizard went to the faulty one.
        EXPECT_EQ(w.DivideGrid()->currentIndex().row(), 1) << bad;
    }
}

TEST(FrameWizardWindow, PanelsSelectAndTakeThePageEdits) {
    TfFrameWizard w;
    // Back is greyed on the first page only.
    w.show();
    QAbstractButton* back = w.button(QWizard::BackButton);
    EXPECT_TRUE(back->isVisible());
    EXPECT_FALSE(back->isEnabled());
    w.next();
    EXPECT_TRUE(back->isVisible() && back->isEnabled());
    back->click();
    EXPECT_EQ(w.currentId(), 1);
    EXPECT_FALSE(back->isEnabled());
    // The wizard is back on page 1, as the helper needs. Two rows with 1 and 3 frames make 4
    // panels, numbered row by row, so panel 2 is the middle frame of the second row.
    ToPreview(w, false, 2, {q("1"), q("3")});
    ASSERT_EQ(w.Panels().size(), 4);
    EXPECT_TRUE(w.Panels()[0]->Selected());
    TqvFramePanel* third = w.Panels()[2];
    QTest::mouseClick(third, Qt::LeftButton);
    EXPECT_TRUE(third->Selected());
    // Only one panel is selected at a time: choosing the third releases the first, which the
    // preview had selected by itself.
    EXPECT_FALSE(w.Panels()[0]->Selected());
    EXPECT_EQ(third->palette().color(QPalette::Window), QColor(Qt::yellow));
    EXPECT_EQ(w.Panels()[0]->palette().color(QPalette::Window), QColor(Qt::white));
    // Rows: the second row's three frames stand side by side.
    EXPECT_EQ(third->y(), w.Panels()[1]->y());
    EXPECT_GT(third->x(), w.Panels()[1]->x());
    auto* name = Edit(w, "txtFrameName");
    name->selectAll();
    // The page's fields edit the selected panel, and each change reaches its caption and the built
    // text without a separate confirmation.
    QTest::keyClicks(name, q("Main"));
    auto* url = w.findChild<QComboBox*>(q("cboFrameURL"));
    url->setEditText(q("main.htm"));
    w.findChild<QCheckBox*>(q("chkNoResize"))->setChecked(true);
    EXPECT_TRUE(third->Caption().startsWith(q("Main\nmain.htm")));
    EXPECT_TRUE(w.BuildFrameset().contains(
        q("\t\t<FRAME NAME=\"Main\" SRC=\"main.htm\" SCROLLING=\"AUTO\" NORESIZE>")))
        << w.BuildFrameset().toStdString();
    // Back to page 3 and forward again: the frames start afresh.
    w.back();
    w.next();
    EXPECT_EQ(w.Panels().size(), 4);
    // Entering the preview builds the panels anew even though the division has not changed, so
    // names typed there are lost on the way back.
    EXPECT_FALSE(w.BuildFrameset().contains(q("Main")));
    EXPECT_TRUE(w.Panels()[0]->Selected());
}

TEST(FrameWizardWindow, AShapePicksItsLayout) {
    TfFrameWizard w;
    w.show();
    // Clicking the drawing of a layout has to set the matching option button, and the wording of
    // the next page follows that choice.
    QTest::mouseClick(w.findChild<QWidget*>(q("shpColumn2")), Qt::LeftButton);
    EXPECT_TRUE(w.findChild<QAbstractButton*>(q("optColumns"))->isChecked());
    w.next();
    QStringList texts;
    for (QLabel* l : w.findChild<QWidget*>(q("pnlPage2"))->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(q("How many columns would you like (2-9) ?")));
    w.back();
    ToPreview(w, true, 3, {q("1"), q("1"), q("1")});
    // A hundred divided by three is rounded down to 33, and the last column takes what is left
    // with "*".
    EXPECT_TRUE(w.BuildFrameset().startsWith(q("<FRAMESET ROWS=\"100%\" COLS=\"33%,33%,*\">")));
}

// Tab goes through each page's controls in the order they stand.
TEST(FrameWizardWindow, TabFollowsThePagesInTheirOrder) {
    TfFrameWizard w;
    const QStringList names = {q("optRows"),         q("optColumns"),  q("txtCount"),    q("grdDivide"),
                               q("txtFrameName"),    q("cboFrameURL"), q("btnFrameURL"), q("txtMarginWidth"),
                               q("txtMarginHeight"), q("chkNoResize"), q("cboScrolling")};
    QStringList chain;
    QWidget* first = w.findChild<QWidget*>(names[0]);
    ASSERT_NE(first, nullptr);
    QWidget* at = first;
    do {
        // The chain runs through every widget of the window, so those not in the list are passed
        // over and each listed one is noted at its first visit.
        if (names.contains(at->objectName()) && !chain.contains(at->objectName())) chain << at->objectName();
        // Qt's focus chain is a ring, so the walk ends when it comes back to its starting widget.
        at = at->nextInFocusChain();
    } while (at != first);
    EXPECT_EQ(chain, names);
}

// A window that notes what the editor holds each time it is painted.
class PaintWatch : public QWidget {
public:
    std::function<void()> onPaint;

protected:
    void paintEvent(QPaintEvent*) override {
        if (onPaint) onPaint();
    }
};

// The window under a closed wizard is painted before the wizard's text goes
// in, and no event that waits in the queue is handled while the wizard's
// handler runs.
TEST(Wizards, TheOwnerIsPaintedBeforeTheBuildAndNoEventIsHandled) {
    // Either wizard is accepted, the frame wizard once it has its frames.
    ModalRunnerScope runner([](QDialog& d) {
        // Only the frame wizard needs to be led through its pages; for the table wizard the cast
        // gives null and it is accepted as it stands.
        if (auto* frames = dynamic_cast<TfFrameWizard*>(&d)) ToPreview(*frames, true, 2, {q("2"), q("1")});
        d.accept();
        return int(QDialog::Accepted);
    });
    const struct Case {
        TqvAction action;
        const char* start;
    } cases[] = {{qvTableWizard, "<TABLE"}, {qvFrameWizard, "<FRAMESET"}};
    for (const Case& c : cases) {
        Fixture f;
        PaintWatch owner;
        QStringList painted;
        owner.onPaint = [&] { painted << f.editor.allText(); };
        owner.resize(200, 100);
        owner.show();
        // The first paint must be over before the recording starts, or it could be mistaken for
        // the one the launcher causes.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        LauncherHost host = f.Host();
        host.owner = &owner;
        TagLaunchers launchers(host);
        bool queuedRan = false;
        // This call waits in the owner's queue. It would run if the launcher let the event loop
        // turn, so the flag must still be false when the action returns.
        QMetaObject::invokeMethod(
            &owner, [&] { queuedRan = true; }, Qt::QueuedConnection);
        // Drops what was painted when the window was first shown; only paints during the action
        // count from here.
        painted.clear();
        launchers.PerformTagAction(c.action, {}, {}, true);
        EXPECT_FALSE(queuedRan) << c.start;
        ASSERT_FALSE(painted.isEmpty()) << c.start;
        // The first paint during the action must find the editor still empty, which shows that the
        // owner was redrawn before the wizard's text went in.
        EXPECT_EQ(painted.first(), QString()) << c.start;
        EXPECT_TRUE(f.editor.allText().startsWith(q(c.start))) << c.start;
        // Once the event loop turns again the waiting call does arrive, so it was held back and
        // not lost.
        QTRY_VERIFY(queuedRan);
    }
}

}  // namespace
