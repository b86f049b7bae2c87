/*
 * Small helpers shared by the editor's commands, mostly turning the outcome of quieter routines
 * into message boxes. Success stays silent; the icon tells a warning from an error.
 */
#include "editor/core/ui/file_commands.h"

#include "editor/core/controls/app_box.h"
#include "editor/core/core/files.h"
#include "editor/core/core/html.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/shell.h"
#include "editor/core/core/startup.h"

#include "platform/ui/prompt.h"

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QComboBox>
#include <QGuiApplication>
#include <QPointer>
#include <QStringList>

namespace pennwick {

namespace ui = talvern::ui;

// Override cursors form a stack, so these objects may be nested: each destructor takes off only
// one level.
WaitCursor::WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
WaitCursor::~WaitCursor() { QApplication::restoreOverrideCursor(); }

void ApplyTagCaseToItems(QComboBox* box) {
    for (int i = 0; i < box->count(); ++i) box->setItemText(i, ApplyTagCase(box->itemText(i)));
}

bool ClipboardHasText() { return !QGuiApplication::clipboard()->text().isEmpty(); }

void ShowReport(const Report& report, QWidget* parent) {
    if (report.kind == Report::none) return;
    AppBox(parent, report.text, report.kind == Report::warning ? ui::Icon::warning : ui::Icon::error);
}

bool SaveTextFile(const QString& path, const QByteArray& data, QWidget* parent) {
    const SaveOutcome r = SaveTextFileQuietly(path, data);
    if (r.kind == SaveOutcome::saved) return true;
    AppBox(parent, SaveOutcomeText(r, path),
           r.kind == SaveOutcome::readOnly ? ui::Icon::warning : ui::Icon::error);
    return false;
}

void ShellOpenFileWithMessages(const QString& path, QWidget* parent) {
    // The message can arrive after the parent window has gone. The guarded pointer is null by
    // then, where a plain one would dangle.
    QPointer<QWidget> owner(parent);
    ShellOpenFile(
        path, [owner](const QString& message) { ui::error(kAppTitle, message, owner); }, parent);
}

}  // namespace pennwick
