// TfMain's print command and the steps through the document tabs.
#include "editor_tab.h"
#include "file_commands.h"
#include "html_editor.h"
#include "line_printer.h"
#include "main_window.h"
#include "modal.h"
#include "startup.h"

#include "platform/ui/prompt.h"

#include <QAction>
#include <QDate>
#include <QLocale>
#include <QPrintDialog>
#include <QPrinter>

namespace pennwick {

void TfMain::PrintDocument(QPrinter& printer, const QString& title, bool lineNumbers) {
    TqvHTMLEditor* editor = ActiveEditor();
    WaitCursor wait;
    ShowStatusText(QStringLiteral("Processing..."));
    // Paragraphs are the document's lines whatever word wrap shows.
    QStringList lines;
    for (int p = 1; p <= editor->paragraphCount(); ++p) lines << editor->paragraphText(p);
    try {
        PrintEditorLines(
            printer,
            PrintCommandLines(lines, title, QLocale().toString(QDate::currentDate(), QLocale::ShortFormat),
                              lineNumbers, editor->TabSize()),
            title, editor->font());
    } catch (const ELinePrinter& e) {
        talvern::ui::Prompt p;
        p.caption = kAppTitle;
        p.text = e.text;
        p.icon = talvern::ui::Icon::error;
        p.buttons = talvern::ui::Buttons::ok;
        talvern::ui::ask(p, this);
    }
    ShowStatusText();
}

void TfMain::connectPrintCommands() {
    if (QAction* a = action(QStringLiteral("mnuFilePrint")))
        connect(a, &QAction::triggered, this, [this] {
            QPrinter printer(QPrinter::HighResolution);
            QPrintDialog dialog(&printer, this);
            if (RunModal(dialog) != QDialog::Accepted) return;
            const QString file = ActiveEditor()->FileName();
            PrintDocument(printer, file.isEmpty() ? QStringLiteral("[Untitled]") : file,
                          settings_.printLineNumbers);
        });
    auto step = [this](int by) {
        const int count = static_cast<int>(tabHost_->Documents().size());
        if (count > 0) tabHost_->SetTabIndex((tabHost_->TabIndex() + by + count) % count);
    };
    if (QAction* a = action(QStringLiteral("mnuViewNext")))
        connect(a, &QAction::triggered, this, [step] { step(1); });
    if (QAction* a = action(QStringLiteral("mnuViewPrevious")))
        connect(a, &QAction::triggered, this, [step] { step(-1); });
}

}  // namespace pennwick
