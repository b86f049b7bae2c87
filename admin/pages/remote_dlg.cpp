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
        QStringLiteral("Enter the computer (host) name of the Web server you want to work with (e.g. "
                       "\"\\\\peanut\"). On Windows NT "
                       "4.0, this can also be a real internet/DNS host name or dotted-quad IP address."),
        this);
    text->setWordWrap(true);
    layout->addWidget(text);
    name_ = new QLineEdit(this);
    ui::nameControl(name_, QStringLiteral("Computer name"));
    layout->addWidget(name_);
    auto* patience = new QLabel(
        QStringLiteral("Please be patient. Registry connects to Windows NT can take up to 2 minutes. "),
        this);
    patience->setWordWrap(true);
    layout->addWidget(patience);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    ok->setDefault(true);
    ui::nameButtons(this);
    connect(name_, &QLineEdit::textChanged, this, [ok](const QString& t) { ok->setEnabled(!t.isEmpty()); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QString RemoteServerDlg::machine() const { return name_->text(); }

}  // namespace pelgrant
