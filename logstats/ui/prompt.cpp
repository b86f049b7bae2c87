/*
 * Sends a message or a file choice to an installed callback if there is one, then to a fixed
 * answer when headless, and otherwise to a modal Qt dialog.
 */
#include "prompt.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>

namespace morvat {

namespace {
// Empty until set; installing an empty function brings back the built-in behaviour.
PromptAnswerer g_answerer;
ReportFileChooser g_chooser;
}  // namespace

bool Headless() {
    const QString p = QGuiApplication::platformName();
    return p == QLatin1String("offscreen") || p == QLatin1String("minimal");
}

void SetPromptAnswerer(PromptAnswerer answerer) { g_answerer = std::move(answerer); }
void SetReportFileChooser(ReportFileChooser chooser) { g_chooser = std::move(chooser); }

int Prompt(const std::string& caption, const std::string& text, PromptKind kind, QWidget* parent) {
    if (g_answerer) return g_answerer(caption, text, kind);
    // Without a screen a question counts as agreed: it returns 6, while the other kinds return 1.
    const int fallback = kind == PromptKind::question ? kAnswerYes : kAnswerOk;
    if (Headless()) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return fallback;
    }
    const QString c = QString::fromStdString(caption), t = QString::fromStdString(text);
    switch (kind) {
        // Closing the box without a choice also gives kAnswerNo, since the result is compared with
        // Yes alone.
        case PromptKind::question:
            return QMessageBox::question(parent, c, t, QMessageBox::Yes | QMessageBox::No) ==
                           QMessageBox::Yes
                       ? kAnswerYes
                       : kAnswerNo;
        case PromptKind::error:
            QMessageBox::critical(parent, c, t);
            return kAnswerOk;
        default:
            QMessageBox::information(parent, c, t);
            return kAnswerOk;
    }
}

std::optional<std::string> ChooseReportFile(QWidget* parent, const std::string& suggested) {
    if (g_chooser) return g_chooser(suggested);
    // Callers cannot tell this from a cancelled dialog, so no report is chosen.
    if (Headless()) return std::nullopt;
    QFileDialog dlg(parent, QString(), QString::fromStdString(suggested),
                    QStringLiteral("HTML Files (*.html)"));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    // A typed name without a suffix gains one: week becomes week.html.
    dlg.setDefaultSuffix(QStringLiteral("html"));
    dlg.setFileMode(QFileDialog::AnyFile);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    return dlg.selectedFiles().first().toStdString();
}

}  // namespace morvat
