// TfMain's Extended Find and Extended Replace: the dialogs are made once and
// keep their choices; a run over a folder's or a project's files goes on a
// worker thread, with the progress shown and a Stop that ends it between
// files, and the window answers while it runs.
#include "editor/core/controls/modal.h"
#include "editor/core/core/editing.h"
#include "editor/core/core/file_info.h"
#include "editor/core/core/files.h"
#include "editor/core/core/html.h"
#include "editor/core/core/replace_files.h"
#include "editor/core/core/startup.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/extended_search.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"
#include "editor/core/ui/named.h"
#include "editor/dialogs/core/project_store.h"

#include "platform/ui/prompt.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QProgressDialog>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace pennwick {

namespace ui = talvern::ui;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

}  // namespace

// What a run shares with its worker.
struct TfMain::FileRun {
    // Set on the window's thread by the Stop button or StopExtendedRun, and read by the worker
    // through a pointer, hence atomic.
    std::atomic<bool> stop = false;
    // The worker's count of files handled; the window's timer polls it, so the worker never has to
    // touch a widget.
    std::atomic<int> done = 0;
    int total = 0;
};

// The constructor's flag picks the kind of dialog: false here for find, true below for replace.
TfExtendedSearch* TfMain::ExtendedFindDialog() {
    if (!extFind_) extFind_ = new TfExtendedSearch(false, this);
    return extFind_;
}

TfExtendedSearch* TfMain::ExtendedReplaceDialog() {
    if (!extReplace_) extReplace_ = new TfExtendedSearch(true, this);
    return extReplace_;
}

// Only asks. The worker notices the flag at its next check, and fileRun_ stays set until the
// finished handler has run, so a new run cannot start in between. With no run under way this does
// nothing.
void TfMain::StopExtendedRun() {
    if (fileRun_) fileRun_->stop = true;
}

// Runs work on a pool thread and then, after it ends, on the window's thread. work must therefore
// keep away from widgets, and whatever it hands to then has to live in shared objects that both
// closures hold. A non-null fileRun_ marks a run in progress, and the two commands test it before
// opening their dialogs.
void TfMain::runOffThread(const QString& caption, std::function<void(FileRun&)> work,
                          std::function<void()> then) {
    // The member, the Stop connection, the timer and the worker each hold a share, so the flags
    // outlive the reset of fileRun_.
    auto run = std::make_shared<FileRun>();
    fileRun_ = run;
    ShowProgress(caption);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto* progress = new QProgressDialog(caption, s("Stop"), 0, 100, this);
    progress->setObjectName(s("dlgFileRunProgress"));
    progress->setWindowTitle(kAppTitle);
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(500);
    // The position can reach 100 before the finished handler has run; with auto close or auto
    // reset on, the dialog would go away by itself at that point.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setValue(0);
    // Stop does not skip the ending: then still runs, with whatever work had gathered.
    connect(progress, &QProgressDialog::canceled, this, [run] { run->stop = true; });
    auto* watcher = new QFutureWatcher<void>(this);
    // Being the watcher's child, the timer is deleted with it.
    auto* tick = new QTimer(watcher);
    connect(tick, &QTimer::timeout, this, [this, run, progress] {
        // With 30 of 120 files done the position is 25. While the file list is still being built
        // total is 0, which gives 0 instead of a division by zero.
        const int position = run->total > 0 ? qMin(100, run->done * 100 / run->total) : 0;
        SetProgress(position);
        progress->setValue(position);
    });
    tick->start(100);
    // The watcher lives on the window's thread, so this handler runs there too. It is connected
    // before setFuture, so that even a run that ends at once is noticed.
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, progress, tick, then] {
        // Gone before the result windows open, which run their own loops.
        tick->stop();
        // A reset also stops the timer that would show the dialog later.
        progress->setAutoClose(true);
        // reset() hides the dialog only when auto close is on, which is why it was turned on just
        // before.
        progress->reset();
        watcher->deleteLater();
        progress->deleteLater();
        HideProgress();
        QApplication::restoreOverrideCursor();
        // Cleared before then is called, so that a search begun from there is not turned away as a
        // second run.
        fileRun_.reset();
        then();
    });
    watcher->setFuture(QtConcurrent::run([run, work] { work(*run); }));
}

// Fills in only what the user has not settled: a selection replaces the search text, but without
// one the earlier text stays, and a project or folder already chosen is kept.
void TfMain::prepareExtendedDialog(TfExtendedSearch& dialog) {
    TqvHTMLEditor* e = ActiveEditor();
    // Selecting a whole line takes its line break along, which would otherwise become part of the
    // search text.
    if (e->hasSelection()) dialog.SetFindText(TrimFinalLineBreak(e->GetSelectedText()));
    if (!dialog.ProjectChosen()) dialog.PreselectProject(e->ProjectFile());
    if (dialog.Folder().isEmpty()) dialog.SetFolder(CurrentFolder());
}

// Takes the choices out of the dialog as plain values before the run starts, then searches either
// a project's listed files or a folder.
void TfMain::RunExtendedFind() {
    if (fileRun_) return;
    TfExtendedSearch& dialog = *ExtendedFindDialog();
    prepareExtendedDialog(dialog);
    if (RunModal(dialog) != QDialog::Accepted) return;
    const QString text = dialog.FindText();
    const bool matchCase = dialog.MatchCase();
    if (dialog.Scope() == TfExtendedSearch::project) {
        const QString project = dialog.ProjectFile();
        // A project whose list cannot be loaded is treated like one without files.
        const QStringList files = LoadProjectFileList(project, false).value_or(QStringList());
        if (files.isEmpty()) {
            AppBox(this, s("Project \"") + project + s("\" is empty."));
            return;
        }
        findInFiles({}, false, files, text, matchCase);
    } else if (!dialog.Folder().isEmpty()) {
        findInFiles(dialog.Folder(), dialog.Recurse(), {}, text, matchCase);
    }
}

// Either folder or listed supplies the files: a non-empty folder is scanned on the worker and
// replaces the list, an empty one means that listed is used as given.
void TfMain::findInFiles(const QString& folder, bool deep, const QStringList& listed, const QString& text,
                         bool matchCase) {
    // Both closures copy these pointers, not the lists, so the ending sees what the worker filled
    // in. No lock is needed, since the ending runs only after the worker has finished.
    auto files = std::make_shared<QStringList>(listed);
    auto kept = std::make_shared<QStringList>();
    // The masks are put together here, on the window's thread, and the worker gets its own copy.
    const QString masks = HTMLExtensionMask(s("|"));
    ShowStatusText(s("Building file list..."));
    runOffThread(
        s("Scanning..."),
        [=](FileRun& run) {
            if (!folder.isEmpty())
                *files = deep ? ListFilesByMasksDeep(folder, masks)
                              : ListFilesByMasks(folder, masks).value_or(QStringList());
            // Set before the search begins, so that the count has something to be measured
            // against.
            run.total = int(files->size());
            *kept = KeepFilesContaining(*files, text, matchCase, &run.stop, [&run](int n) { run.done = n; });
        },
        [=, this] {
            ShowStatusText();
            if (files->isEmpty())
                AppBox(this, s("No documents found."));
            else if (kept->isEmpty())
                AppBox(this, s("No documents containing the search text were found."));
            else {
                TfExtFindResults results(this);
                for (const QString& f : *kept)
                    if (!IsTempDocumentName(QFileInfo(f).fileName())) results.AddFile(f);
                // The results window stays open while documents are opened from it;
                // extendedRunFinished is emitted only after it closes.
                connect(&results, &TfExtFindResults::openFile, this,
                        [this](const QString& f) { OpenDocument(f); });
                RunModal(results);
            }
            emit extendedRunFinished();
        });
}

// The first two scopes change text in the editors at once, leaving the documents modified but
// unsaved. The project and folder scopes go through replaceInFiles, which changes files on disk
// and asks first.
void TfMain::RunExtendedReplace() {
    if (fileRun_) return;
    TfExtendedSearch& dialog = *ExtendedReplaceDialog();
    prepareExtendedDialog(dialog);
    if (RunModal(dialog) != QDialog::Accepted) return;
    const QString find = dialog.FindText(), replacement = dialog.ReplaceText();
    ReplaceOptions options{dialog.MatchCase(), dialog.MakeBackups()};
    switch (dialog.Scope()) {
        case TfExtendedSearch::currentDocument: {
            TqvHTMLEditor* e = ActiveEditor();
            const int count = ReplaceAll(*e, find, replacement, options.matchCase);
            // A document without a match keeps its modified state as it was.
            if (count > 0) e->setModified(true);
            AppBox(this, QString::number(count) + s(" replacements made."));
            break;
        }
        case TfExtendedSearch::openDocuments: {
            const int active = tabHost_->TabIndex();
            TfExtReplaceResults results(this);
            for (int i = 0; i < tabHost_->Documents().size(); ++i) {
                // ActiveEditor() follows the tab index, so each document is brought forward in
                // turn; the tab that was active comes back after the results window closes.
                tabHost_->SetTabIndex(i);
                TqvHTMLEditor* e = ActiveEditor();
                const int count = ReplaceAll(*e, find, replacement, options.matchCase);
                if (count > 0) {
                    e->setModified(true);
                    results.AddResult(e->FileName(), count, QString());
                }
            }
            RunModal(results);
            tabHost_->SetTabIndex(active);
            break;
        }
        case TfExtendedSearch::project: {
            const QString project = dialog.ProjectFile();
            const QStringList files = LoadProjectFileList(project, false).value_or(QStringList());
            if (files.isEmpty()) {
                AppBox(this, s("Project \"") + project + s("\" is empty."));
                return;
            }
            replaceInFiles(files, find, replacement, options);
            break;
        }
        case TfExtendedSearch::folder: {
            const QString folder = dialog.Folder();
            if (folder.isEmpty()) return;
            const bool deep = dialog.Recurse();
            // The folder scope takes two runs. The first only builds the list, because
            // replaceInFiles needs it whole to tell in its question whether open documents are
            // among the files.
            auto files = std::make_shared<QStringList>();
            const QString masks = HTMLExtensionMask(s("|"));
            ShowStatusText(s("Building file list..."));
            runOffThread(
                s("Building file list..."),
                [=](FileRun&) {
                    *files = deep ? ListFilesByMasksDeep(folder, masks)
                                  : ListFilesByMasks(folder, masks).value_or(QStringList());
                },
                [=, this] {
                    ShowStatusText();
                    // The run goes on from here once the list is whole.
                    QTimer::singleShot(0, this,
                                       [=, this] { replaceInFiles(*files, find, replacement, options); });
                });
            break;
        }
    }
}

// Asks for consent, replaces on the worker, shows the results and offers to reload open documents.
// Each of its three ways out emits extendedRunFinished, and a new one has to do the same.
void TfMain::replaceInFiles(const QStringList& files, const QString& find, const QString& replacement,
                            const ReplaceOptions& options) {
    if (files.isEmpty()) {
        AppBox(this, s("No documents found."));
        emit extendedRunFinished();
        return;
    }
    // Unnamed documents have no file and cannot match. The answer shapes the question below and
    // later decides whether a reload is offered.
    bool openAmong = false;
    for (const TqvHTMLEditorTab::Document& d : tabHost_->Documents())
        for (const QString& f : files)
            if (!d.fileName.isEmpty() && SameFile(d.fileName, f)) openAmong = true;
    QString question = s("This will affect all specified HTML documents");
    if (openAmong) question += s(", including one or more open documents,");
    question += s(" without further confirmation.\r\rContinue?");
    if (AppBox(this, question, ui::Icon::warning, ui::Buttons::yesNo) != ui::Answer::yes) {
        emit extendedRunFinished();
        return;
    }
    const bool reloadPrompt = settings_.reloadPromptOnChange;
    // The run itself changes files that may be open, so the prompt for each change is off
    // meanwhile and one question at the end stands in for it. The old value is put back in the
    // ending, so no return may be added there before that line.
    settings_.reloadPromptOnChange = false;
    auto result = std::make_shared<ReplaceRun>();
    runOffThread(
        s("Scanning..."),
        [=](FileRun& run) {
            run.total = int(files.size());
            *result =
                ReplaceInFiles(files, find, replacement, options, &run.stop, [&run](int n) { run.done = n; });
        },
        [=, this] {
            ShowStatusText(s("Operation completed"));
            {
                // The inner scope destroys the results window before the reload question comes up.
                TfExtReplaceResults results(this);
                for (const ReplaceRow& row : result->rows)
                    results.AddResult(row.file, row.count, row.message);
                // Rows for files handled before the stop are still listed; the title tells that
                // the list is partial.
                if (result->stopped) results.setWindowTitle(s("Replace Results (stopped)"));
                RunModal(results);
            }
            if (openAmong && !result->changed.isEmpty() &&
                AppBox(this, s("Reload affected documents?"), ui::Icon::question, ui::Buttons::yesNo) ==
                    ui::Answer::yes) {
                const int active = tabHost_->TabIndex();
                for (int i = 0; i < tabHost_->Documents().size(); ++i) {
                    const QString name = tabHost_->Documents()[i].fileName;
                    bool changed = false;
                    for (const QString& f : result->changed)
                        changed = changed || (!name.isEmpty() && SameFile(name, f));
                    if (!changed) continue;
                    // Reload acts on the active editor, so the tab must be switched first. Only
                    // documents whose file was really changed get here.
                    tabHost_->SetTabIndex(i);
                    ActiveEditor()->Reload();
                }
                tabHost_->SetTabIndex(active);
            }
            // Put back only after the reloads, so that they too run with the prompt off.
            settings_.reloadPromptOnChange = reloadPrompt;
            ShowStatusText();
            emit extendedRunFinished();
        });
}

void TfMain::connectSearchCommands() {
    for (const char* name : {"mnuSearchReplaceEx", "spdReplaceEx"})
        onTriggered(name, [this] { RunExtendedReplace(); });
    onTriggered("mnuSearchFindEx", [this] { RunExtendedFind(); });
}

}  // namespace pennwick
