/*
 * Asks for the name or address of another machine and hands it back as text. The dialog makes no
 * connection itself: the caller runs it and, once it is accepted, reads machine().
 */
#include "admin/pages/remote_dlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "admin/core/startup.h"
#include "platform/ui/session.h"

namespace pelgrant {

namespace ui = talvern::ui;

RemoteServerDlg::RemoteServerDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Remote Server"));
    ui::nameControl(this, QStringLiteral("Remote Server"));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(
        QStringLiteral("Enter the host name of the machine whose Web server you want to work with (e.g. "
                       "\"www2.example.com\"), or its dotted-quad IP address. The machine is reached "
                       "with ssh, which runs regtool there."),
        this);
    text->setWordWrap(true);
    layout->addWidget(text);
    name_ = new QLineEdit(this);
    ui::nameControl(name_, QStringLiteral("Computer name"));
    layout->addWidget(name_);
    auto* patience = new QLabel(
        QStringLiteral("Please be patient. Connecting to another machine can take up to 2 minutes."), this);
    patience->setWordWrap(true);
    layout->addWidget(patience);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    // The field starts empty and textChanged fires only on a change, so the button must be
    // disabled here by hand.
    ok->setEnabled(false);
    ok->setDefault(true);
    ui::nameButtons(this);
    // Only emptiness is tested. Whether the name can be reached is not known until it is used.
    connect(name_, &QLineEdit::textChanged, this, [ok](const QString& t) { ok->setEnabled(!t.isEmpty()); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Returns the text exactly as typed, without trimming, and works as long as the dialog object
// exists, even after it has closed.
QString RemoteServerDlg::machine() const { return name_->text(); }

}  // namespace pelgrant
