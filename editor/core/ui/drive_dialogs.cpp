/*
 * Runs the dialogs that connect and disconnect network shares without blocking while the desktop
 * works. In the connect and disconnect dialogs, accept() checks the input and starts a
 * NetworkDriveJob instead of closing, and the job's Finished signal later stores the result and
 * closes the dialog. While the job runs, reject() only asks it to cancel, and the dialog waits for
 * that same signal. Questions from the job arrive as signals too and are answered by calls back
 * into it, with TfDrivePassword collecting the credentials. An accepted dialog means that the job
 * ended without being cancelled, so callers must read Result() to learn how.
 */
#include "editor/core/ui/drive_dialogs.h"

#include "editor/core/controls/modal.h"
#include "editor/core/core/startup.h"
#include "editor/core/ui/named.h"

#include "platform/ui/prompt.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QUrl>
#include <QVBoxLayout>

namespace pennwick {

namespace ui = talvern::ui;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

QDialogButtonBox* OkCancel(QDialog* dialog, const QString& okText) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // The name handed to Named has the mnemonic mark taken out, while the visible text keeps it.
    Named(buttons->button(QDialogButtonBox::Ok), s("btnOK"), QString(okText).remove(u'&'))->setText(okText);
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(s("btnCancel"));
    // QDialog::accept and reject are virtual, so the buttons reach the overrides of the dialog
    // passed in, which may start or cancel a job instead of closing it.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// Callers compare the answer with yes, so whatever else comes back counts as a refusal.
ui::Answer Ask(const QString& text, QWidget* parent) {
    ui::Prompt p;
    p.caption = kAppTitle;
    p.text = text;
    p.icon = ui::Icon::warning;
    p.buttons = ui::Buttons::yesNo;
    // Trusting a key or cutting off open documents is never the default.
    p.defaultButton = ui::Answer::no;
    return ui::ask(p, parent).answer;
}

}  // namespace

// ---- connect ----

TfConnectDrive::TfConnectDrive(QWidget* parent) : QDialog(parent) {
    setObjectName(s("TfConnectDrive"));
    setWindowTitle(s("Connect Network Drive"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(s("&Address:"));
    layout->addWidget(label);
    address_ = Named(new QLineEdit, s("edtAddress"), s("Address"));
    address_->setPlaceholderText(s("sftp://server/folder"));
    address_->setMinimumWidth(400);
    label->setBuddy(address_);
    layout->addWidget(address_);
    auto* hint = new QLabel(
        s("An address of the kind smb://server/share, sftp://server/folder, ftp://server/folder or "
          "dav://server/folder. A user name goes before the server, as in sftp://name@server/folder."));
    hint->setWordWrap(true);
    layout->addWidget(hint);
    status_ = Named(new QLabel, s("lblStatus"), s("Status"));
    layout->addWidget(status_);
    layout->addStretch(1);
    buttons_ = OkCancel(this, s("&Connect"));
    layout->addWidget(buttons_);
    PrepareModalDialog(*this, address_);

    connect(&job_, &NetworkDriveJob::PasswordWanted, this, &TfConnectDrive::askPassword);
    connect(&job_, &NetworkDriveJob::HostKeyUnknown, this, [this](const QString& host, const QString& key) {
        // Both values go into a single arg call, which fills the places in one pass; a "%2" inside
        // the host name would not be taken for a place of its own.
        const QString text = s("The host key of %1 is unknown: it is not among the known hosts.\n"
                               "The key it sent has the fingerprint %2.\n\n"
                               "Connect, and trust this key from now on?")
                                 .arg(host, key);
        // The job waits for its answer, so a refusal is sent as well: 0 for Yes, -1 for No.
        job_.AnswerQuestion(Ask(text, this) == ui::Answer::yes ? 0 : -1);
    });
    connect(&job_, &NetworkDriveJob::QuestionAsked, this,
            [this](const QString& message, const QStringList& choices) {
                // Only the first choice is offered, and Yes sends its index, 0. An empty list
                // gives an empty name here rather than a failed access. The arg call applies to
                // the added sentence alone, so percent signs in the message stay as they came.
                const QString text = message + s("\n\nAnswer Yes to \"%1\".").arg(choices.value(0));
                job_.AnswerQuestion(Ask(text, this) == ui::Answer::yes ? 0 : -1);
            });
    connect(&job_, &NetworkDriveJob::Finished, this, &TfConnectDrive::finished);
}

QString TfConnectDrive::Address() const { return address_->text().trimmed(); }

void TfConnectDrive::busy(bool on, const QString& status) {
    // Cancel is left enabled, as it is the way to stop a running job.
    address_->setEnabled(!on);
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(!on);
    status_->setText(status);
    if (on) {
        setCursor(Qt::BusyCursor);
        hold_.emplace();
    } else {
        // The hold stays until the dialog goes, so that a script's steps wait
        // for the box that tells how it ended.
        unsetCursor();
    }
}

void TfConnectDrive::accept() {
    // The disabled button does not cover every way into accept(), so a second start is refused
    // here too.
    if (job_.Running()) return;
    if (!NetworkDriveAddress(Address())) {
        Warn(s("Enter an address that starts with smb://, sftp://, ftp:// or dav:// and names a server."),
             this);
        address_->setFocus();
        return;
    }
    busy(true, s("Connecting to %1...").arg(QUrl(Address()).host()));
    job_.Connect(Address());
}

void TfConnectDrive::reject() {
    // Escape and the close button end the wait, and the dialog with it.
    if (job_.Running()) {
        status_->setText(s("Cancelling..."));
        // The dialog must not close yet: finished() does that once the job reports that it was
        // cancelled.
        job_.Cancel();
        return;
    }
    QDialog::reject();
}

void TfConnectDrive::askPassword(const QString& user, const QString& host, const QString& domain,
                                 bool askUser, bool askDomain) {
    TfDrivePassword dialog(this, user, host, domain, askUser, askDomain);
    // Input is let through while the password box is open, or the hold would keep a script from
    // filling it in.
    hold_.reset();
    const bool given = RunModal(dialog) == QDialog::Accepted;
    // The job may have ended while the box was open; then there is no more work to hold input for.
    if (job_.Running()) hold_.emplace();
    if (given)
        job_.GivePassword(dialog.User(), dialog.Domain(), dialog.Password());
    else
        job_.DeclinePassword();
}

void TfConnectDrive::finished(const DriveResult& result) {
    // Stored before the dialog closes, so that Result() is ready as soon as the caller's modal
    // loop returns.
    result_ = result;
    busy(false, QString());
    // The base class is called by name, because this class's own accept() would check the address
    // and start another connection. A failed connection takes the accept path too; only a
    // cancelled one rejects.
    if (result.outcome == DriveOutcome::cancelled)
        QDialog::reject();
    else
        QDialog::accept();
}

// ---- password ----

TfDrivePassword::TfDrivePassword(QWidget* parent, const QString& user, const QString& host,
                                 const QString& domain, bool askUser, bool askDomain)
    : QDialog(parent), givenUser_(user), givenDomain_(domain) {
    setObjectName(s("TfDrivePassword"));
    setWindowTitle(s("Connect Network Drive"));
    auto* layout = new QVBoxLayout(this);
    // The user is named only when known and not being asked for: "ann" on "srv" gives "Enter the
    // password of ann on srv.", while an empty user gives the general text.
    auto* text = new QLabel(askUser || user.isEmpty() ? s("Enter a user name and password for %1.").arg(host)
                                                      : s("Enter the password of %1 on %2.").arg(user, host));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* form = new QFormLayout;
    // Only what the share asks for is shown; the rest goes as it came.
    if (askUser) {
        user_ = Named(new QLineEdit(user), s("edtUser"), s("User name"));
        form->addRow(s("&User name:"), user_);
    }
    if (askDomain) {
        domain_ = Named(new QLineEdit(domain), s("edtDomain"), s("Domain"));
        form->addRow(s("&Domain:"), domain_);
    }
    password_ = Named(new QLineEdit, s("edtPassword"), s("Password"));
    password_->setEchoMode(QLineEdit::Password);
    password_->setMinimumWidth(260);
    form->addRow(s("&Password:"), password_);
    layout->addLayout(form);
    layout->addStretch(1);
    layout->addWidget(OkCancel(this, s("OK")));
    // The user field is passed only if it is shown and starts empty; otherwise the password is the
    // first thing left to type.
    PrepareModalDialog(*this, user_ && user.isEmpty() ? user_ : password_);
}

// A field that was not asked for is null, and the value given to the constructor is returned
// unchanged.
QString TfDrivePassword::User() const { return user_ ? user_->text() : givenUser_; }
QString TfDrivePassword::Domain() const { return domain_ ? domain_->text() : givenDomain_; }
QString TfDrivePassword::Password() const { return password_->text(); }

// ---- disconnect ----

TfDisconnectDrive::TfDisconnectDrive(QWidget* parent, const QList<NetworkShare>& shares,
                                     const QString& current,
                                     std::function<QStringList(const NetworkShare&)> openOn)
    : QDialog(parent), shares_(shares), openOn_(std::move(openOn)) {
    setObjectName(s("TfDisconnectDrive"));
    setWindowTitle(s("Disconnect Network Drive"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(shares.isEmpty() ? s("No network drive is connected.") : s("&Network drives:"));
    layout->addWidget(label);
    model_ = new QStandardItemModel(this);
    // Rows are added in the order of the shares, one for each, because accept() uses the row
    // number as an index into shares_.
    for (const NetworkShare& share : shares) {
        auto* row = new QStandardItem(share.name + s("    ") + share.address);
        row->setEditable(false);
        row->setToolTip(share.path.isEmpty() ? share.address : share.path);
        model_->appendRow(row);
    }
    list_ = Named(new QListView, s("lstDrives"), s("Network drives"));
    list_->setModel(model_);
    list_->setMinimumSize(460, 160);
    label->setBuddy(list_);
    layout->addWidget(list_, 1);
    status_ = Named(new QLabel, s("lblStatus"), s("Status"));
    layout->addWidget(status_);
    buttons_ = OkCancel(this, s("&Disconnect"));
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(!shares.isEmpty());
    layout->addWidget(buttons_);
    // The share the panes show is offered first.
    const NetworkShare* shown = ShareOfPath(shares, current);
    // The pointer must lie within this same list for the subtraction to give a row: the third
    // share gives 2. When no share holds the current path, the first row is used.
    const int first = shown ? static_cast<int>(shown - shares.constData()) : 0;
    if (!shares.isEmpty()) list_->setCurrentIndex(model_->index(first, 0));
    connect(list_, &QListView::doubleClicked, this, &TfDisconnectDrive::accept);
    connect(&job_, &NetworkDriveJob::Finished, this, &TfDisconnectDrive::finished);
    PrepareModalDialog(*this, list_);
}

void TfDisconnectDrive::accept() {
    const int row = list_->currentIndex().row();
    // A double-click on the list ends up here as well as the button, so a running job and a
    // missing selection are both ruled out before the row is used.
    if (job_.Running() || row < 0 || row >= shares_.size()) return;
    const NetworkShare& share = shares_[row];
    // The callback may be empty, in which case no question about open documents is asked.
    const QStringList open = openOn_ ? openOn_(share) : QStringList();
    if (!open.isEmpty()) {
        // Named as on the server: the share's local folder is long and says little.
        QStringList names;
        // The share's path is cut off by length, so the file's path is cleaned first to make the
        // lengths agree. With the path /run/x, 6 characters long, /run/x/docs/a.html is listed as
        // /docs/a.html.
        for (const QString& file : open) names << QDir::cleanPath(file).mid(share.path.size());
        const QString text = s("These documents are open from %1:\n%2\n\n"
                               "Disconnect it anyway? They stay open, and Save As can keep them elsewhere.")
                                 .arg(share.name, names.join(u'\n'));
        if (Ask(text, this) != ui::Answer::yes) return;
    }
    // Set only after the question was answered with Yes, yet before the outcome is known; it
    // counts once the dialog is accepted.
    chosen_ = share;
    list_->setEnabled(false);
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(false);
    status_->setText(s("Disconnecting %1...").arg(share.name));
    setCursor(Qt::BusyCursor);
    // Not released in finished(), so input stays held until the dialog is destroyed.
    hold_.emplace();
    job_.Disconnect(share.address);
}

void TfDisconnectDrive::reject() {
    if (job_.Running()) {
        status_->setText(s("Cancelling..."));
        job_.Cancel();
        return;
    }
    QDialog::reject();
}

void TfDisconnectDrive::finished(const DriveResult& result) {
    // The list and button are not enabled again, since every outcome closes the dialog. As in the
    // connect dialog, the base class is called directly, so that accept() does not start a second
    // job.
    result_ = result;
    unsetCursor();
    if (result.outcome == DriveOutcome::cancelled)
        QDialog::reject();
    else
        QDialog::accept();
}

}  // namespace pennwick
