/*
 * Sets up dialogs as they open and silences their line edits as they are torn down, finding the
 * widgets among the window's children at any depth.
 */
#include "editor/dialogs/ui/dialog_base.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>

namespace pennwick {

void PrepareDialog(QDialog& dialog, QWidget* firstField) {
    dialog.setSizeGripEnabled(true);
    for (QDialogButtonBox* box : dialog.findChildren<QDialogButtonBox*>())
        if (QPushButton* ok = box->button(QDialogButtonBox::Ok)) {
            ok->setDefault(true);
            ok->setAutoDefault(true);
        }
    if (firstField) firstField->setFocus(Qt::OtherFocusReason);
}

// Only connections whose receiver is `window` itself are cut; other listeners still hear the
// fields.
void ForgetLeavingFields(QWidget* window) {
    for (QLineEdit* field : window->findChildren<QLineEdit*>())
        QObject::disconnect(field, &QLineEdit::editingFinished, window, nullptr);
}

}  // namespace pennwick
