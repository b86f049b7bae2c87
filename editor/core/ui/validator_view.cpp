// TfMain's HTML validator: starts the validator on a copy of the document
// and lists the findings it hands back.
#include "editor/core/core/startup.h"
#include "editor/core/core/validator.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/file_commands.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"
#include "editor/core/ui/named.h"
#include "editor/core/ui/notice.h"

#include "platform/ui/prompt.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QProcess>
#include <QStandardItemModel>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryFile>
#include <QTreeView>
#include <QUuid>

namespace pennwick {

namespace ui = talvern::ui;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

const char* const kNoTemp =
    "Pennwick was unable to create a temporary file containing the current document's contents.  ";

}  // namespace

// Looks the panel up by object name on each call, and findChild gives null when the window has no
// such child.
QTreeView* TfMain::validatorView() const { return findChild<QTreeView*>(s("pnlValidator")); }

// Gives the panel its two-column model and pop-up menu and connects the commands that open,
// refresh and close it. Without a validator panel it returns before anything is connected, so the
// menu and toolbar commands do nothing from here either.
void TfMain::connectValidatorCommands() {
    QTreeView* view = validatorView();
    if (!view) return;
    auto* model = new QStandardItemModel(0, 2, view);
    model->setHorizontalHeaderLabels({s("Line"), s("Message")});
    view->setModel(model);
    view->setRootIsDecorated(false);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->header()->setSectionsClickable(false);
    view->header()->resizeSection(0, 70);
    // This policy makes the view emit customContextMenuRequested; without it the handler below
    // would not run and the pop-up would not open.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* popup = new QMenu(this);
    popup->setObjectName(s("mnuPopupValidator"));
    QAction* goTo = popup->addAction(s("&Go to this line"));
    goTo->setObjectName(s("mnuPV_GoTo"));
    // The object names have to be set before the connects that follow, which look these two
    // actions up by name.
    popup->addAction(s("&Revalidate"))->setObjectName(s("mnuPV_Revalidate"));
    popup->addAction(s("&Close validator output"))->setObjectName(s("mnuPV_Close"));
    connect(goTo, &QAction::triggered, this, [this] { GoToValidatorLine(); });
    connect(action(s("mnuPV_Revalidate")), &QAction::triggered, this, [this] { ValidateDocument(); });
    connect(action(s("mnuPV_Close")), &QAction::triggered, this, [this] { CloseValidatorOutput(); });
    // Decided anew at each opening: a row that gives no line number, or no current row at all,
    // leaves the item disabled.
    connect(popup, &QMenu::aboutToShow, this, [this, goTo] { goTo->setEnabled(validatorRowLine() > 0); });
    // The row under the mouse becomes current before the menu opens, because both the enabling of
    // the first item and the jump read the current row. A click below the rows keeps the earlier
    // one. The position is in viewport coordinates, so it is the viewport that maps it to the
    // screen.
    connect(view, &QWidget::customContextMenuRequested, this, [view, popup](const QPoint& at) {
        if (const QModelIndex row = view->indexAt(at); row.isValid()) view->setCurrentIndex(row);
        popup->popup(view->viewport()->mapToGlobal(at));
    });
    connect(view, &QAbstractItemView::doubleClicked, this, [this] { GoToValidatorLine(); });
    if (QAction* a = action(s("mnuToolsValidate")))
        connect(a, &QAction::triggered, this, [this] { ValidateDocument(); });
    if (QAction* a = action(s("spdValidate"))) {
        a->setCheckable(true);
        // A click flips the check mark by itself, so the handler goes by whether the panel is
        // visible. ShowValidatorResults and CloseValidatorOutput then set the mark to match the
        // panel.
        connect(a, &QAction::triggered, this, [this, view] {
            if (view->isVisible())
                CloseValidatorOutput();
            else
                ValidateDocument();
        });
    }
    connect(tabHost_, &TqvHTMLEditorTab::pageChange, this, [this] { CloseValidatorOutput(); });
    // The findings belong to the Edit page's document: switching to Browse ends them too.
    if (auto* pages = findChild<QTabWidget*>(s("pgHTML")))
        connect(pages, &QTabWidget::currentChanged, this, [this] { CloseValidatorOutput(); });
}

// Reads the line from column 0 of the current row, whichever column was clicked. 0 stands for no
// line: no panel or no current row gives it, and GoToValidatorLine and the pop-up test for it.
int TfMain::validatorRowLine() const {
    QTreeView* view = validatorView();
    const QModelIndex current = view ? view->currentIndex() : QModelIndex();
    if (!current.isValid()) return 0;
    return ValidatorRowLine(view->model()->index(current.row(), 0).data().toString());
}

// Writes the editor's text to a temporary copy, starts the validator on it and returns without
// waiting; the findings come later through ReceiveValidatorResults. Each way out before that
// closes the panel, which also clears the button's check mark.
void TfMain::ValidateDocument() {
    TqvHTMLEditor* editor = ActiveEditor();
    if (editor->GetAllText().isEmpty()) {
        AppBox(this, s("This document is empty - there is nothing to validate."), ui::Icon::information);
        CloseValidatorOutput();
        return;
    }
    if (!ValidatorPresent()) {
        AppBox(
            this,
            s("This feature requires the HTML checker tidy (Debian's package \"tidy\"), which is a separate "
              "product from Pennwick.  It was not found on your system.  Install it, and make sure the "
              "program \"tidy\" is on your PATH.\n\r\n\rFor more information on tidy, stop by "
              "https://www.html-tidy.org/."),
            ui::Icon::warning);
        CloseValidatorOutput();
        return;
    }
    const QString folder = ValidatorFolder();
    QString file;
    if (!folder.isEmpty()) {
        QTemporaryFile copy(folder + s("/~pwXXXXXX.html"));
        // The validator runs on after this function ends, so the copy must outlive the
        // QTemporaryFile object. ReceiveValidatorResults deletes it later, and a failed write
        // deletes it right here.
        copy.setAutoRemove(false);
        if (copy.open()) {
            // Opening was needed only to create the file under its unique name; WriteDocument then
            // writes to it by that name.
            copy.close();
            if (editor->WriteDocument(copy.fileName(), LineBreaks::crlf))
                file = copy.fileName();
            else
                QFile::remove(copy.fileName());
        }
    }
    // Still empty when there was no folder, the copy could not be created or the write failed. The
    // document's own file stands in if it exists on disk, and then edits not yet saved are not
    // checked.
    if (file.isEmpty()) {
        if (editor->FileName().isEmpty() || !QFileInfo(editor->FileName()).isFile()) {
            AppBox(this, s(kNoTemp) + s("Operation cancelled."), ui::Icon::error);
            CloseValidatorOutput();
            return;
        }
        AppBox(this, s(kNoTemp) + s("Proceeding with actual document instead."), ui::Icon::error);
        file = editor->FileName();
    }
    // Only the results file handed to this validator is read (and deleted)
    // when a path comes back; it lies in the private folder.
    const QString results = (folder.isEmpty() ? CacheFolder() : folder) + s("/results-") +
                            QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The result tells only whether the process started. A program path set in validatorProgram_
    // takes the place of the usual helper.
    if (!QProcess::startDetached(
            validatorProgram_.isEmpty() ? HelperProgram(s("pennwick-validate")) : validatorProgram_,
            {s("-h"), file, s("-o"), results})) {
        CloseValidatorOutput();
        AppBox(this, s("Unable to locate pennwick-validate.  You may need to re-install Pennwick."),
               ui::Icon::error);
        return;
    }
    // Left empty when the real document was handed over, since ReceiveValidatorResults deletes
    // whatever file is named here.
    validatorCopy_ = file == editor->FileName() ? QString() : file;
    awaitedResults_ = results;
}

// Takes a path only if it is the one the latest run was given, and forgets it at once, so the same
// path arriving twice is shown once. The temporary copy is removed even when the validator left no
// results file.
void TfMain::ReceiveValidatorResults(const QString& path) {
    if (awaitedResults_.isEmpty() || QFileInfo(path).absoluteFilePath() != awaitedResults_) return;
    awaitedResults_.clear();
    if (!validatorCopy_.isEmpty()) QFile::remove(validatorCopy_);
    validatorCopy_.clear();
    if (QFileInfo::exists(path)) ShowValidatorResults(path);
}

// Replaces the rows of the previous run, deletes the results file once read and opens the panel.
// If the file cannot be opened the panel still appears, without rows.
void TfMain::ShowValidatorResults(const QString& file) {
    if (ActiveEditor()->wordWrap()) {
        ShowNotice(10, this);
        SetWordWrap(false);
    }
    QTreeView* view = validatorView();
    auto* model = static_cast<QStandardItemModel*>(view->model());
    WaitCursor wait;
    model->removeRows(0, model->rowCount());
    QFile in(file);
    QStringList lines;
    // Split on line feeds, "a\r\nb\r\n" gives "a\r", "b\r" and an empty piece. The loop takes off
    // the carriage returns and the last step drops the empty piece, leaving "a" and "b".
    if (in.open(QIODevice::ReadOnly)) lines = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'));
    for (QString& l : lines)
        if (l.endsWith(QLatin1Char('\r'))) l.chop(1);
    if (lines.size() > 1 && lines.last().isEmpty()) lines.removeLast();
    if (in.isOpen() || !lines.isEmpty()) {
        // Indexed by the row's image number, so the order matters: 0 is information, 1 critical, 2
        // warning.
        const QStyle::StandardPixmap images[] = {QStyle::SP_MessageBoxInformation,
                                                 QStyle::SP_MessageBoxCritical, QStyle::SP_MessageBoxWarning};
        for (const ValidatorRow& r : ReadValidatorResults(lines)) {
            auto* caption = new QStandardItem(r.caption);
            if (!r.caption.isEmpty()) caption->setIcon(style()->standardIcon(images[r.image]));
            model->appendRow({caption, new QStandardItem(r.message)});
        }
    }
    // Closed before it is deleted, because some systems refuse to remove an open file.
    in.close();
    QFile::remove(file);
    view->resizeColumnToContents(1);
    view->setVisible(true);
    if (QAction* a = action(s("spdValidate"))) a->setChecked(true);
}

// Hides the panel and empties it, so no current row is left for GoToValidatorLine to use. Calling
// it on a panel already closed changes nothing.
void TfMain::CloseValidatorOutput() {
    QTreeView* view = validatorView();
    if (!view) return;
    view->setVisible(false);
    if (QAction* a = action(s("spdValidate"))) a->setChecked(false);
    if (view->model()) view->model()->removeRows(0, view->model()->rowCount());
}

void TfMain::GoToValidatorLine() {
    const int line = validatorRowLine();
    if (line == 0) return;
    TqvHTMLEditor* editor = ActiveEditor();
    if (editor->wordWrap()) {
        ShowNotice(10, this);
        SetWordWrap(false);
    }
    // Columns count from 1, so the end of a line lies one past its length: a line of 20 characters
    // is selected between columns 21 and 1.
    editor->select({line, editor->lineLength(line) + 1}, {line, 1});
    editor->setFocus();
}

}  // namespace pennwick
