/*
 * Shows dialogs modally through a replaceable global runner that nested scopes set and put back,
 * and readies a dialog's buttons and focus.
 */
#include "editor/core/controls/modal.h"

#include <QDialogButtonBox>
#include <QPushButton>

namespace pennwick {

namespace {
ModalRunner g_runner;
}

int RunModal(QDialog& dialog) { return g_runner ? g_runner(dialog) : dialog.exec(); }

ModalRunnerScope::ModalRunnerScope(ModalRunner runner) : previous_(std::move(g_runner)) {
    g_runner = std::move(runner);
}
ModalRunnerScope::~ModalRunnerScope() { g_runner = std::move(previous_); }

void PrepareModalDialog(QDialog& dialog, QWidget* firstField) {
    dialog.setSizeGripEnabled(true);
    for (QDialogButtonBox* box : dialog.findChildren<QDialogButtonBox*>()) {
        // An auto-default button takes over as the default when it gains focus, so this is
        // switched off before OK is chosen.
        for (QAbstractButton* b : box->buttons())
            if (auto* push = qobject_cast<QPushButton*>(b)) push->setAutoDefault(false);
        if (QPushButton* ok = box->button(QDialogButtonBox::Ok)) ok->setDefault(true);
    }
    if (firstField) firstField->setFocus(Qt::OtherFocusReason);
}

}  // namespace pennwick
