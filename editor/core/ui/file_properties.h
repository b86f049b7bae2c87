// The properties of one file: a small dialog of the editor's own.
#pragma once

#include <QDialog>

namespace pennwick {

class FilePropertiesDialog : public QDialog {
    Q_OBJECT
public:
    FilePropertiesDialog(const QString& path, QWidget* parent);
};

// Shows the dialog modelessly; it frees itself when closed.
void ShowFileProperties(const QString& path, QWidget* owner);

}  // namespace pennwick
