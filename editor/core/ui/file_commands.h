// The shared routines that speak to the user: saving a text file and opening
// a file with the desktop's program report through the prompt service.
#pragma once

#include "editor/core/controls/color_controls.h"

#include <QByteArray>
#include <QColor>
#include <QString>

class QComboBox;
class QWidget;

namespace pennwick {

struct Report;

// The hourglass for as long as it lives, given back in every case.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// ApplyTagCase on every item of the box.
void ApplyTagCaseToItems(QComboBox* box);
// Whether the clipboard holds text.
bool ClipboardHasText();
// Shows a routine's warning or error in its box; nothing for none.
void ShowReport(const Report& report, QWidget* parent = nullptr);

// Writes the whole file safely; a refusal or failure is a box and false.
bool SaveTextFile(const QString& path, const QByteArray& data, QWidget* parent = nullptr);
// Opens the file with xdg-open; a failure that has a message shows it in an
// error box once xdg-open has ended.
void ShellOpenFileWithMessages(const QString& path, QWidget* parent = nullptr);

}  // namespace pennwick
