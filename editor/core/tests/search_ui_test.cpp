// Extended Find and Extended Replace through the main window under Qt's
// offscreen platform: the dialogs as a person fills them in, the runs over
// files on their worker, the result windows and the reload offer.
#include "editor/core/controls/modal.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/tests/main_fixture.h"
#include "editor/core/tests/sandbox.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/extended_search.h"
#include "editor/core/ui/file_view.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"
#include "editor/dialogs/core/project_store.h"
#include "platform/testsupport/answers.h"

#include "platform/ui/prompt.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using namespace pennwick;
using pennwick_test::ReadAll;
using pennwick_test::Sandbox;
namespace ui = talvern::ui;

namespace {

using pennwick_test::q;

using talvern::test::Answers;

// What the search dialog is given, and the rows of the result windows.
struct Fill {
    // Null in find, replacement, scope or project leaves that field of the dialog as it is, so a
    // test names just what it needs.
    const char* find = nullptr;
    const char* replacement = nullptr;
    const char* scope = nullptr;  // a radio button's name
    QString folder = QString();
    bool backups = true;
    bool matchCase = false;
    const char* project = nullptr;  // a project's name in the list
};

// Plays the person at the modal dialogs while it lives. The runner fills in and accepts the search
// dialog, then notes the rows of a result window and closes it. Tests read the public fields once
// the command or its run has ended.
struct Dialogs {
    explicit Dialogs(Fill fill)
        : scope([this, fill](QDialog& d) {
              shown << d.objectName();
              d.show();  // as exec() would: the dialog loads its texts as it shows
              if (auto* search = qobject_cast<TfExtendedSearch*>(&d)) {
                  // Read before the fill below overwrites it, so memFind holds the text the dialog
                  // loaded by itself, such as the editor's selection.
                  memFind = d.findChild<QPlainTextEdit*>(q("memFind"))->toPlainText();
                  if (fill.find) d.findChild<QPlainTextEdit*>(q("memFind"))->setPlainText(q(fill.find));
                  if (fill.replacement)
                      d.findChild<QPlainTextEdit*>(q("memReplace"))->setPlainText(q(fill.replacement));
                  if (fill.scope) d.findChild<QRadioButton*>(q(fill.scope))->setChecked(true);
                  if (!fill.folder.isEmpty()) search->SetFolder(fill.folder);
                  // Looked up with a null check because the box need not exist in each search
                  // dialog; the setting is applied only where it does.
                  if (auto* b = d.findChild<QCheckBox*>(q("chkMakeBackups"))) b->setChecked(fill.backups);
                  d.findChild<QCheckBox*>(q("chkMatchCase"))->setChecked(fill.matchCase);
                  if (fill.project) {
                      auto* projects = d.findChild<QComboBox*>(q("cboProjects"));
                      projects->setCurrentIndex(projects->findText(q(fill.project)));
                  }
                  search->accept();
              } else if (auto* results = qobject_cast<TfExtReplaceResults*>(&d)) {
                  // The run's progress is gone by the time its results show.
                  for (QWidget* p : d.parentWidget()->findChildren<QProgressDialog*>())
                      progressLeft |= p->isVisible();
                  resultsTitle = d.windowTitle();
                  // Joins file, count and note with bars: two replacements in page.html give
                  // "page.html|2|", with nothing after the last bar when there is no note.
                  for (int r = 0; r < results->Rows().rowCount(); ++r)
                      rows << results->Rows().item(r, 0)->text() + u'|' + results->Rows().item(r, 1)->text() +
                                  u'|' + results->Rows().item(r, 2)->text();
                  d.accept();
              } else if (auto* found = qobject_cast<TfExtFindResults*>(&d)) {
                  for (int r = 0; r < found->Files()->RowCount(); ++r) rows << found->Files()->ItemPath(r);
                  if (openFirst && found->Files()->RowCount() > 0) {
                      found->Files()->SelectRow(0);
                      found->OpenSelected();
                  }
                  d.reject();
              }
              // Needed for a dialog that accept() left open; for one already closed it changes
              // nothing.
              d.hide();
              return d.result();
          }) {}
    QStringList shown, rows;
    QString memFind, resultsTitle;
    bool progressLeft = false;
    // May be set after construction, because the runner reads it through this; the Fill, in
    // contrast, is copied when the runner is made.
    bool openFirst = false;
    // Declared last, so the fields its runner writes to are built before it is installed and still
    // exist when it is taken away.
    ModalRunnerScope scope;
};

class SearchFixture : public pennwick_test::MainWindowFixture {
protected:
    // Runs the command and waits until its run over files has ended.
    void runAndWait(void (TfMain::*command)()) {
        // The spy must exist before the command starts, or a run that ends at once would send its
        // signal unseen.
        QSignalSpy finished(w.get(), &TfMain::extendedRunFinished);
        (w.get()->*command)();
        if (w->ExtendedRunBusy() || finished.isEmpty()) {
            // Tests the count first, since wait() looks only for a further signal and would time
            // out on one that has already come. A failure here leaves this helper, not the test
            // that called it.
            ASSERT_TRUE(finished.count() > 0 || finished.wait(30000));
        }
    }
};

TEST_F(SearchFixture, TheDialogTakesTheSelectionAndWantsAProject) {
    start();
    editor().setAllText(q("line one\r\nline two\r\nthree"));
    editor().select({1, 1}, {3, 1});
    {
        Answers boxes(ui::Answer::yes);
        Dialogs run({.scope = "rbProject"});
        // No project is chosen, so the run has to end at the message and leave the text alone.
        w->RunExtendedReplace();
        EXPECT_EQ(run.memFind, q("line one\nline two"));  // without the final break
        EXPECT_EQ(boxes.texts(), QStringList{q("Please select a project.")});
        EXPECT_EQ(editor().allText(), q("line one\r\nline two\r\nthree"));
    }
    TfExtendedSearch* d = w->ExtendedReplaceDialog();
    EXPECT_EQ(d, w->ExtendedReplaceDialog());  // one for the whole run
    const auto* ok = d->findChild<QPushButton*>(q("cmdReplace"));
    EXPECT_TRUE(ok->isDefault());
    struct Scope {
        const char* radio;
        bool backups, browse, projects;
    } scopes[] = {{"rbCurrentDocument", false, false, false},
                  {"rbOpenDocuments", false, false, false},
                  {"rbFolder", true, true, false},
                  {"rbProject", true, false, true}};
    // Each scope enables just the controls it can use: backups for the two that work on files, the
    // folder button and the project list for one scope each.
    for (const Scope& s : scopes) {
        d->findChild<QRadioButton*>(q(s.radio))->setChecked(true);
        EXPECT_EQ(d->findChild<QCheckBox*>(q("chkMakeBackups"))->isEnabled(), s.backups) << s.radio;
        EXPECT_EQ(d->findChild<QPushButton*>(q("btnFolder"))->isEnabled(), s.browse) << s.radio;
        EXPECT_EQ(d->findChild<QWidget*>(q("cboProjects"))->isEnabled(), s.projects) << s.radio;
    }
    d->findChild<QPlainTextEdit*>(q("memFind"))->setPlainText(QString());
    EXPECT_FALSE(ok->isEnabled());

    // The current document: a count, and the document marked changed.
    editor().setAllText(q("abc adc"));
    // Cleared so that the later check can be met only by the replacement, not by the text set
    // above.
    editor().setModified(false);
    Answers boxes(ui::Answer::yes);
    // In Replace the question mark matches one character of any kind, so a?c takes both abc and
    // adc and the count is 2.
    Dialogs run({.find = "a?c", .replacement = "x", .scope = "rbCurrentDocument"});
    // Called without waiting: a run over the current document is finished when the command
    // returns.
    w->RunExtendedReplace();
    EXPECT_EQ(editor().allText(), q("x x"));
    EXPECT_TRUE(editor().isModified());
    EXPECT_EQ(boxes.texts(), QStringList{q("2 replacements made.")});
}

TEST_F(SearchFixture, AFolderRunWithAnOpenDocumentBackupsAndReadOnlyFiles) {
    const QString page = box.write(q("site/page.html"), "abc adc\nend\n");
    const QString same = box.write(q("site/same.html"), "nothing");
    const QString locked = box.write(q("site/locked.html"), "abc");
    box.write(q("site/notes.txt"), "abc");
    // Holds text that matches but has no write rights, so it must be listed as skipped with a
    // count of 0 and keep its content.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0444), 0);
    start();
    // An open document in the folder is what brings the clause about open documents into the
    // warning, and the offer to reload afterwards.
    w->OpenDocument(page);
    ASSERT_EQ(w->ActiveFileName(), page);
    Answers boxes(ui::Answer::yes);
    Dialogs run({.find = "a?c", .replacement = "x", .scope = "rbFolder", .folder = box.file(q("site"))});
    runAndWait(&TfMain::RunExtendedReplace);
    // Stops the test here if a box is absent, as both entries are read by index below.
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].text,
              q("This will affect all specified HTML documents, including one or more open "
                "documents, without further confirmation.\r\rContinue?"));
    EXPECT_EQ(boxes.seen[0].icon, ui::Icon::warning);
    EXPECT_EQ(boxes.seen[1].text, q("Reload affected documents?"));
    QStringList rows = run.rows;  // in the folder's own order
    rows.sort();
    // The file without a match and the text file get no row; the read-only one gets a row although
    // nothing in it changed.
    EXPECT_EQ(rows, (QStringList{locked + q("|0|skipped read-only file"), page + q("|2|")}));
    EXPECT_EQ(ReadAll(page), QByteArray("x x\nend\n"));  // its LF line ends kept
    EXPECT_EQ(ReadAll(page + q(".bak")), QByteArray("abc adc\nend\n"));
    EXPECT_FALSE(QFile::exists(same + q(".bak")));
    EXPECT_EQ(ReadAll(locked), QByteArray("abc"));
    EXPECT_EQ(ReadAll(box.file(q("site/notes.txt"))), QByteArray("abc"));
    // The editor holds CR LF line ends even though the file on disk keeps its LF ones.
    EXPECT_EQ(editor().allText(), q("x x\r\nend\r\n"));  // reloaded
    EXPECT_FALSE(w->ExtendedRunBusy());
    EXPECT_FALSE(run.progressLeft);

    // No is the end of it: nothing is written.
    Answers no(ui::Answer::no);
    // The page now holds "x x", so a run that went on despite the answer would show as "y y".
    Dialogs again({.find = "x", .replacement = "y", .scope = "rbFolder", .folder = box.file(q("site"))});
    // The finished signal is expected after a No as well; without it this wait would fail.
    runAndWait(&TfMain::RunExtendedReplace);
    EXPECT_EQ(ReadAll(page), QByteArray("x x\nend\n"));
    EXPECT_TRUE(again.rows.isEmpty());
}

TEST_F(SearchFixture, FindIsLiteralAndOpensWhatItFound) {
    // Would match if Find took the question mark as a wildcard, as Replace does. Its absence from
    // the rows shows that the search is literal.
    const QString wild = box.write(q("site/wild.html"), "abc adc");
    const QString literal = box.write(q("site/sub/literal.htm"), "x a?c y");
    box.write(q("empty/readme.txt"), "a?c");
    start();
    {
        Answers boxes(ui::Answer::yes);
        Dialogs run({.find = "a?c", .scope = "rbFolder", .folder = box.file(q("site"))});
        run.openFirst = true;
        // The matching file lies in a subfolder, so the search must go down. The tick is set
        // beforehand because the runner does not touch this box.
        w->ExtendedFindDialog()->findChild<QCheckBox*>(q("chkRecurse"))->setChecked(true);
        runAndWait(&TfMain::RunExtendedFind);
        EXPECT_EQ(run.rows, QStringList{literal});
        EXPECT_TRUE(boxes.seen.empty());
        EXPECT_EQ(w->ActiveFileName(), literal);
    }
    struct Case {
        const char* find;
        QString folder;
        const char* message;
    } cases[] = {{"zzz", box.file(q("site")), "No documents containing the search text were found."},
                 {"a?c", box.file(q("empty")), "No documents found."}};
    // The two messages differ in their cause: the first folder has HTML files but none with the
    // text, the second has the text but only in a file that is not HTML.
    for (const Case& c : cases) {
        Answers boxes(ui::Answer::yes);
        Dialogs run({.find = c.find, .scope = "rbFolder", .folder = c.folder});
        runAndWait(&TfMain::RunExtendedFind);
        EXPECT_EQ(boxes.texts(), QStringList{q(c.message)}) << c.find;
    }
    EXPECT_EQ(ReadAll(wild), QByteArray("abc adc"));
}

TEST_F(SearchFixture, AllOpenDocuments) {
    const QString one = box.write(q("one.html"), "abc");
    const QString two = box.write(q("two.html"), "none");
    start();
    w->OpenDocument(one);
    w->OpenDocument(two);
    // Kept to show that changing the first document, which is not the active one, does not switch
    // tabs.
    const int active = w->TabHost()->TabIndex();
    Answers boxes(ui::Answer::yes);
    Dialogs run({.find = "b", .replacement = "B", .scope = "rbOpenDocuments"});
    w->RunExtendedReplace();
    // The document without a match gets no row.
    EXPECT_EQ(run.rows, QStringList{one + q("|1|")});
    EXPECT_EQ(w->TabHost()->TabIndex(), active);
    EXPECT_EQ(ReadAll(one), QByteArray("abc"));  // only the documents change, not yet their files
}

TEST_F(SearchFixture, AProjectRunChangesItsListedDocumentsInTheirOwnEncoding) {
    QDir().mkpath(box.file(q("proj")));
    SetProjectDir(box.file(q("proj")));
    // The literal is split after the byte order mark because a hex escape takes in every hex digit
    // that follows: \xBF joined to "caf" would read c, a and f as part of it.
    const QString bom = box.write(q("site/a/bom.html"),
                                  "\xEF\xBB\xBF"
                                  "caf\xC3\xA9 abc\r\n");
    // The lone byte E9 is not valid UTF-8, so it survives only if the file is written back in its
    // single-byte encoding.
    const QString latin = box.write(q("site/b/latin.htm"), "caf\xE9 abc abc\r\n");
    const QString unlisted = box.write(q("site/a/other.html"), "abc");
    const QString missing = box.file(q("site/b/gone.html"));
    // The missing file stands in the middle, so the run has to report it and still go on to the
    // last one.
    const QStringList listed{bom, missing, latin};
    ASSERT_TRUE(SaveProjectFileList(box.file(q("proj/Site.pwp")), &listed));
    start();
    Answers boxes(ui::Answer::yes);
    Dialogs run(
        {.find = "abc", .replacement = "xyz", .scope = "rbProject", .backups = false, .project = "Site"});
    runAndWait(&TfMain::RunExtendedReplace);
    // None of the listed files is open, so the warning lacks the clause on open documents and no
    // reload is offered after it.
    EXPECT_EQ(boxes.texts(), QStringList{q("This will affect all specified HTML documents without further "
                                           "confirmation.\r\rContinue?")});
    QStringList rows = run.rows;
    rows.sort();
    QStringList expected{bom + q("|1|"), latin + q("|2|"), missing + q("|0|File not found")};
    expected.sort();
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(ReadAll(bom), QByteArray("\xEF\xBB\xBF"
                                       "caf\xC3\xA9 xyz\r\n"));
    EXPECT_EQ(ReadAll(latin), QByteArray("caf\xE9 xyz xyz\r\n"));
    // It lies beside a listed file and contains the text, yet only the project's list decides what
    // is changed.
    EXPECT_EQ(ReadAll(unlisted), QByteArray("abc"));
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_FALSE(w->ExtendedRunBusy());
}

TEST_F(SearchFixture, StopEndsAFolderRunBetweenWholeFiles) {
    // Enough files, each with enough to replace, that the run is still going
    // when its progress first moves.
    constexpr int count = 1500;
    const QByteArray before = QByteArray("abc\r\n").repeated(2000);
    const QByteArray after = QByteArray("xyz\r\n").repeated(2000);
    QStringList files;
    for (int i = 0; i < count; ++i)
        files << box.write(q("many/page%1.html").arg(i, 4, 10, QLatin1Char('0')), before);
    start();
    Answers boxes(ui::Answer::yes);
    // Without backups the folder must hold exactly the original files at the end, which the count
    // of its entries relies on.
    const Fill replaceAll{.find = "abc",
                          .replacement = "xyz",
                          .scope = "rbFolder",
                          .folder = box.file(q("many")),
                          .backups = false};
    Dialogs run(replaceAll);
    QSignalSpy finished(w.get(), &TfMain::extendedRunFinished);
    // Not run through runAndWait, which would return only after the end; here Stop has to be
    // clicked while the worker is busy.
    w->RunExtendedReplace();
    QProgressDialog* progress = nullptr;
    // The lambda is called again and again while events are handled. A value above 0 means the run
    // has made progress, so stopping now leaves some files done.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (QProgressDialog* p : w->findChildren<QProgressDialog*>())
                if (p->isVisible() && p->value() > 0) progress = p;
            return progress != nullptr;
        }(),
        60000);
    auto* stop = progress->findChild<QPushButton*>();
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->text(), q("Stop"));
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(finished.count() > 0 || finished.wait(120000));
    EXPECT_FALSE(w->ExtendedRunBusy());
    EXPECT_EQ(run.resultsTitle, q("Replace Results (stopped)"));

    QStringList changed;
    // Works out from the disk which files were changed, to be compared with what the results
    // claim. A finished file has 2000 replacements, one for each line.
    for (const QString& f : files) {
        const QByteArray now = ReadAll(f);
        if (now == after)
            changed << f + q("|2000|");
        else
            EXPECT_EQ(now, before) << f.toStdString();  // never half-written
    }
    // Both bounds matter: with no file changed, or with all 1500, the test would not have shown a
    // stop in the middle.
    EXPECT_GT(changed.size(), 0);
    EXPECT_LT(changed.size(), count);
    QStringList rows = run.rows;
    rows.sort();
    EXPECT_EQ(rows, changed);
    // Hidden entries are counted too, so a leftover with a leading dot would show.
    EXPECT_EQ(QDir(box.file(q("many"))).entryList(QDir::Files | QDir::Hidden).size(),
              count);  // no temporaries

    // The window goes on: the same run again finishes what was left.
    Dialogs again(replaceAll);
    QSignalSpy ended(w.get(), &TfMain::extendedRunFinished);
    w->RunExtendedReplace();
    ASSERT_TRUE(ended.count() > 0 || ended.wait(120000));
    EXPECT_EQ(again.resultsTitle, q("Replace Results"));
    // Files done in the first run no longer contain "abc" and get no row: had 40 been changed,
    // 1460 rows would remain.
    EXPECT_EQ(again.rows.size(), count - changed.size());
    for (const QString& f : files) EXPECT_EQ(ReadAll(f), after) << f.toStdString();
}

}  // namespace
