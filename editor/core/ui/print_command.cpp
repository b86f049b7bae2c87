// TfMain's print command and the steps through the document tabs.
#include "editor/core/controls/app_box.h"
#include "editor/core/controls/line_printer.h"
#include "editor/core/controls/modal.h"
#include "editor/core/core/startup.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/file_commands.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"

#include "platform/ui/prompt.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QFutureWatcher>
#include <QLocale>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QtConcurrent>

namespace pennwick {

// Collects the text on the window thread, starts a worker and returns at once; the finished
// handler tidies up and emits printFinished. The caller needs an active editor and a printer that
// is not null.
void TfMain::PrintDocument(std::unique_ptr<QPrinter> printer, const QString& title, bool lineNumbers) {
    if (printJob_) return;  // one job at a time
    TqvHTMLEditor* editor = ActiveEditor();
    ShowStatusText(QStringLiteral("Processing..."));
    // Paragraphs are the document's lines whatever word wrap shows; they are
    // taken now, so that editing on while it prints changes nothing.
    QStringList lines;
    for (int p = 1; p <= editor->paragraphCount(); ++p) lines << editor->paragraphText(p);
    lines = PrintCommandLines(lines, title, QLocale().toString(QDate::currentDate(), QLocale::ShortFormat),
                              lineNumbers, editor->TabSize());
    // Copied here because widgets may be read only on the window thread.
    const QFont font = editor->font();
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // A long document prints off the window thread, which keeps painting
    // the progress window and answering.
    QPointer<TfMain> self(this);
    TLinePrinter::ProgressHook progress = [self](const QString& status, const QString& job, int page,
                                                 bool done) {
        // qApp receives the call because the window may be gone when the worker reports; self is
        // tested when the call runs, on the window thread.
        QMetaObject::invokeMethod(
            qApp,
            [self, status, job, page, done] {
                if (self) self->ShowPrintProgress(status, job, page, done);
            },
            Qt::QueuedConnection);
    };
    printJob_ = new QFutureWatcher<QString>(this);
    // Connected before setFuture, so that the end of a very short job is not missed.
    connect(printJob_, &QFutureWatcher<QString>::finished, this, [this] {
        const QString failure = printJob_->result();
        printJob_->deleteLater();
        printJob_ = nullptr;
        // The worker has ended, so the printer it used through a bare pointer can go.
        printer_.reset();
        ShowPrintProgress(QString(), QString(), 0, true);
        QApplication::restoreOverrideCursor();
        ShowStatusText();
        // The job, progress window and busy cursor are cleared before the message waits for an
        // answer.
        if (!failure.isEmpty()) {
            AppBox(this, failure, talvern::ui::Icon::error, talvern::ui::Buttons::ok);
        }
        emit printFinished();
    });
    printer_ = std::move(printer);
    QPrinter* target = printer_.get();
    printJob_->setFuture(QtConcurrent::run([target, lines, title, font, progress]() -> QString {
        // The job's result is the error text, and an empty string means success.
        try {
            PrintEditorLines(*target, lines, title, font, progress);
        } catch (const ELinePrinter& e) {
            return e.text;
        }
        return QString();
    }));
}

void TfMain::ShowPrintProgress(const QString& status, const QString& title, int page, bool done) {
    if (done) {
        printProgress_.reset();
        return;
    }
    // Made on the first report, and again for the next job after done has removed it.
    if (!printProgress_) printProgress_ = std::make_unique<TPrntProgDlg>(this);
    printProgress_->SetProgress(status, title, page);
    if (!printProgress_->isVisible()) printProgress_->show();
}

void TfMain::WaitForPrintJob() {
    // Blocks the window thread until the worker ends. The finished handler runs later, from the
    // event loop, so printJob_ is still set when this returns.
    if (printJob_) printJob_->waitForFinished();
}

void TfMain::connectPrintCommands() {
    if (QAction* a = action(QStringLiteral("mnuFilePrint")))
        connect(a, &QAction::triggered, this, [this] {
            // Tested before the dialog too, so that nobody fills in settings for a job
            // PrintDocument would turn down.
            if (printJob_) return;
            auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
            QPrintDialog dialog(printer.get(), this);
            if (RunModal(dialog) != QDialog::Accepted) return;
            const QString file = ActiveEditor()->FileName();
            PrintDocument(std::move(printer), file.isEmpty() ? QStringLiteral("[Untitled]") : file,
                          settings_.printLineNumbers);
        });
    auto step = [this](int by) {
        const int count = static_cast<int>(tabHost_->Documents().size());
        // Adding count keeps the remainder from going negative: with 3 tabs, one step back from
        // tab 0 gives (0 - 1 + 3) % 3 = 2.
        if (count > 0) tabHost_->SetTabIndex((tabHost_->TabIndex() + by + count) % count);
    };
    if (QAction* a = action(QStringLiteral("mnuViewNext")))
        connect(a, &QAction::triggered, this, [step] { step(1); });
    if (QAction* a = action(QStringLiteral("mnuViewPrevious")))
        connect(a, &QAction::triggered, this, [step] { step(-1); });
}

}  // namespace pennwick
