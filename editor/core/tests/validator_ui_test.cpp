// The validator from the main window: starting it, taking only the results
// it was told to write, the list and going to a finding's line.
#include "editor/core/core/startup.h"
#include "editor/core/core/validator.h"
#include "editor/core/tests/main_fixture.h"
#include "editor/core/tests/sandbox.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"
#include "platform/testsupport/answers.h"

#include "platform/ui/prompt.h"

#include <gtest/gtest.h>

#include <functional>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QTabWidget>
#include <QTreeView>

using namespace pennwick;
using pennwick_test::Sandbox;
namespace ui = talvern::ui;

namespace {

using pennwick_test::q;

using Boxes = talvern::test::DefaultAnswers;

// Follows a validation through the main window: the validate action puts a copy of the document in
// the private folder, starts the validator program and remembers one awaited results path;
// ReceiveValidatorResults takes that path alone, lists its rows and deletes both files. With
// /bin/true as the program no results are written, so a test can supply them or leave them out.
// ShowValidatorResults fills the list directly, without a run. The list, its rows and the check
// mark of spdValidate are expected to go together when the output ends.
class ValidatorFixture : public pennwick_test::MainWindowFixture {
protected:
    ValidatorFixture() { start(); }
    QTreeView& view() { return *w->findChild<QTreeView*>(q("pnlValidator")); }
    QString cell(int row, int column) { return view().model()->index(row, column).data().toString(); }
};

}  // namespace

TEST_F(ValidatorFixture, EmptyDocumentsAndAMissingTidyStartNothing) {
    {
        // Lives in a block of its own, so the recorder further down starts with nothing seen.
        Boxes b;
        w->action(q("mnuToolsValidate"))->trigger();
        ASSERT_EQ(b.seen.size(), 1u);
        EXPECT_EQ(b.seen[0].text, q("This document is empty - there is nothing to validate."));
    }
    w->ActiveEditor()->setAllText(q("<p>x</p>"));
    const QByteArray path = qgetenv("PATH");
    // Hides tidy by pointing PATH at the sandbox. The old value returns before the first
    // assertion, so a failure cannot leave later tests without their programs.
    qputenv("PATH", QFile::encodeName(box.path()));
    Boxes b;
    w->action(q("mnuToolsValidate"))->trigger();
    qputenv("PATH", path);
    ASSERT_EQ(b.seen.size(), 1u);
    EXPECT_TRUE(b.seen[0].text.contains(q("Debian's package \"tidy\""))) << b.seen[0].text.toStdString();
    // A percent sign left in the text would mean a placeholder that was not filled in.
    EXPECT_FALSE(b.seen[0].text.contains(u'%'));
    EXPECT_TRUE(w->AwaitedValidatorResults().isEmpty());
    EXPECT_FALSE(view().isVisible());
}

TEST_F(ValidatorFixture, OnlyTheAwaitedResultsAreReadAndDeleted) {
    w->ActiveEditor()->setAllText(q("<title>t</title>\r\n<p><b>x</p>\r\n"));
    w->SetValidatorProgram(q("/bin/true"));  // the results are written below instead
    w->action(q("mnuToolsValidate"))->trigger();
    const QString results = w->AwaitedValidatorResults();
    ASSERT_FALSE(results.isEmpty());
    EXPECT_EQ(QFileInfo(results).path(), ValidatorFolder());
    // The copy's full name is not known here, so it is found by its prefix; exactly one match also
    // shows that no older copy is lying about.
    const QStringList copies = QDir(ValidatorFolder()).entryList({q("~pw*")}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    const QString copy = ValidatorFolder() + u'/' + copies[0];

    QProcess tidy;
    tidy.start(q("tidy"), {q("-q"), q("-e"), copy});
    ASSERT_TRUE(tidy.waitForFinished(60000));
    const QByteArray text = ValidatorResultsFromTidy(QString::fromUtf8(tidy.readAllStandardError())).toUtf8();
    const QString other = box.write(q("other.txt"), text);
    // The content is valid and only the path differs, so this shows that the path decides: the
    // file stays on disk and no row appears.
    w->ReceiveValidatorResults(other);  // not the file it awaits
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_EQ(view().model()->rowCount(), 0);

    QFile out(results);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text);
    // Closing flushes the text to disk before the window reads the file by name.
    out.close();
    w->ReceiveValidatorResults(results);
    EXPECT_FALSE(QFileInfo::exists(results));
    EXPECT_FALSE(QFileInfo::exists(copy));
    // isHidden() asks about the view's own state, whereas isVisible() would also depend on whether
    // the window around it is shown.
    EXPECT_FALSE(view().isHidden());
    bool found = false;
    // The unclosed b is on the second line of the document, so its row must carry " 2"; a carriage
    // return and line feed count as one break.
    for (int r = 0; r < view().model()->rowCount(); ++r)
        if (cell(r, 1).contains(q("missing </b>"))) found = cell(r, 0) == q(" 2");
    EXPECT_TRUE(found);
    EXPECT_TRUE(w->action(q("spdValidate"))->isChecked());
    // A second hand-over of the same name is no longer awaited.
    const QString again = box.write(q("again.txt"), text);
    w->ReceiveValidatorResults(again);
    EXPECT_TRUE(QFileInfo::exists(again));
}

TEST_F(ValidatorFixture, GoToALineTurnsWrapOffAndSelectsIt) {
    QStringList lines;
    for (int i = 1; i <= 20; ++i) lines << QString(i == 12 ? 30 : 5, QLatin1Char('a' + i % 26));
    w->ActiveEditor()->setAllText(lines.join(q("\r\n")));
    w->SetWordWrap(true);
    const QString results = box.write(q("r.txt"),
                                      "MESSAGETYPE=ERROR\nLINENUMBER=12\nMESSAGE=bad\n"
                                      "MESSAGETYPE=WARNING\nMESSAGE=no line\nENDOFFILE=YES\n");
    Boxes b;
    // Word wrap was switched on just before, and showing the results must turn it off again, with
    // a single notice to the user.
    w->ShowValidatorResults(results);
    ASSERT_EQ(view().model()->rowCount(), 2);
    EXPECT_EQ(cell(0, 0), q(" 12"));
    EXPECT_EQ(cell(1, 0), q(" "));
    EXPECT_FALSE(w->ActiveEditor()->wordWrap());
    EXPECT_EQ(b.seen.size(), 1u);  // notice 10

    auto* popup = w->findChild<QMenu*>(q("mnuPopupValidator"));
    view().setCurrentIndex(view().model()->index(1, 0));
    // The menu entry is updated when the popup is about to show, so the signal is sent by hand
    // instead of opening the menu. This row has a blank caption and so no line to go to.
    emit popup->aboutToShow();
    EXPECT_FALSE(w->action(q("mnuPV_GoTo"))->isEnabled());
    // Column 1 is the message, not the number, so the command must work from the row whichever
    // cell is current.
    view().setCurrentIndex(view().model()->index(0, 1));
    emit popup->aboutToShow();
    EXPECT_TRUE(w->action(q("mnuPV_GoTo"))->isEnabled());
    // Switched on once more to show that going to a line turns wrap off by itself, not only the
    // arrival of results.
    w->SetWordWrap(true);
    w->action(q("mnuPV_GoTo"))->trigger();
    EXPECT_FALSE(w->ActiveEditor()->wordWrap());
    EXPECT_EQ(w->ActiveEditor()->selectedText(), lines[11]);
    EXPECT_EQ(w->ActiveEditor()->caret(), (TextPos{12, 1}));

    w->action(q("mnuPV_Close"))->trigger();
    EXPECT_TRUE(view().isHidden());
    EXPECT_EQ(view().model()->rowCount(), 0);
    EXPECT_FALSE(w->action(q("spdValidate"))->isChecked());

    // The Browse page and another document tab each end the output too.
    auto* pages = w->findChild<QTabWidget*>(q("pgHTML"));
    // Opens a second tab, so that going to tab 0 below really leaves the current document.
    w->OpenDocument(box.write(q("second.html"), "x"));
    for (const auto& leave : std::vector<std::function<void()>>{[&] { pages->setCurrentIndex(1); },
                                                                [&] { w->TabHost()->SetTabIndex(0); }}) {
        // The first way of leaving ends on the Browse page, so the edit page is brought back
        // before each round.
        pages->setCurrentIndex(0);
        w->ShowValidatorResults(
            box.write(q("r.txt"), "MESSAGETYPE=ERROR\nLINENUMBER=1\nMESSAGE=m\nENDOFFILE=YES\n"));
        // Without a list on show first, finding it hidden after leave() would prove nothing.
        ASSERT_FALSE(view().isHidden());
        leave();
        EXPECT_TRUE(view().isHidden());
        EXPECT_EQ(view().model()->rowCount(), 0);
        EXPECT_FALSE(w->action(q("spdValidate"))->isChecked());
    }
}

TEST_F(ValidatorFixture, TheCopyGoesEvenWhenNoResultsWereWritten) {
    w->ActiveEditor()->setAllText(q("<p>x</p>"));
    w->SetValidatorProgram(q("/bin/true"));  // writes no results file
    w->action(q("mnuToolsValidate"))->trigger();
    const QString results = w->AwaitedValidatorResults();
    ASSERT_FALSE(results.isEmpty());
    const QStringList copies = QDir(ValidatorFolder()).entryList({q("~pw*")}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    // The awaited path is handed over although no file was ever written there. The run still ends:
    // the copy is removed, the list stays hidden and nothing is awaited any more.
    w->ReceiveValidatorResults(results);
    EXPECT_TRUE(QDir(ValidatorFolder()).entryList({q("~pw*")}, QDir::Files).isEmpty());
    EXPECT_TRUE(view().isHidden());
    EXPECT_TRUE(w->AwaitedValidatorResults().isEmpty());
}
