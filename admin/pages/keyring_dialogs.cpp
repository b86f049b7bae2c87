/*
 * Builds the dialogs in which the operator types a password, a requestor's details or random
 * keystrokes. In the two password dialogs each edit runs states(), which decides which controls
 * are live, and accept() checks the same condition again. Their reject() and destructors clear the
 * fields, so a caller reads password() after the dialog has closed but before it is destroyed. The
 * keystroke dialog works on a pool it holds by reference and closes itself once that pool has
 * enough bits.
 */
#include "admin/pages/keyring_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "admin/core/keyring_store.h"
#include "platform/ui/session.h"

namespace pelgrant {

namespace ui = talvern::ui;

namespace {

QLineEdit* passwordField(QWidget* parent, const QString& name) {
    auto* e = new QLineEdit(parent);
    e->setEchoMode(QLineEdit::Password);
    e->setMaxLength(static_cast<int>(kMaxRingPassword));
    ui::nameControl(e, name);
    return e;
}

// Qt keeps no copy we could cleanse; at least the field's own text goes.
void forget(QLineEdit* e) {
    e->clear();
    e->setModified(false);
}

// toStdString() encodes as UTF-8, so one typed é becomes two bytes in the result.
std::string utf8(const QLineEdit* e) { return e->text().toStdString(); }

}  // namespace

RingPasswordDlg::RingPasswordDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Talvern Key Ring Password"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Please enter the Talvern key ring password:"), this);
    layout->addWidget(label);
    password_ = passwordField(this, QStringLiteral("Password"));
    label->setBuddy(password_);
    layout->addWidget(password_);
    save_ = new QCheckBox(QStringLiteral("Save &Password"), this);
    ui::nameControl(save_, QStringLiteral("Save Password"));
    layout->addWidget(save_);
    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    QPushButton* none = buttons->addButton(QStringLiteral("&No Key Ring"), QDialogButtonBox::RejectRole);
    // Enter goes to OK even while No Key Ring has the focus, because that button gives up
    // autoDefault. With an empty field OK is disabled and Enter does nothing.
    ok_->setDefault(true);
    none->setAutoDefault(false);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(password_, &QLineEdit::textChanged, this, [this] { states(); });
    // textChanged has not fired yet, so this first call is what makes OK and Save Password start
    // out disabled.
    states();
    password_->setFocus();
    ui::nameButtons(this);
    ui::fitCaption(this);
}

// The widgets are children that the base destructor deletes later, so they are still alive here.
// That matters because clearing a filled field fires textChanged, and states() then touches ok_
// and save_.
RingPasswordDlg::~RingPasswordDlg() { forget(password_); }

std::string RingPasswordDlg::password() const { return utf8(password_); }
bool RingPasswordDlg::savePassword() const { return save_->isChecked(); }

void RingPasswordDlg::states() {
    const bool any = !password_->text().isEmpty();
    ok_->setEnabled(any);
    save_->setEnabled(any);
}

// accept() can be called without the button, so a disabled OK alone would not stop an empty
// password from counting as an answer.
void RingPasswordDlg::accept() {
    if (!password_->text().isEmpty()) QDialog::accept();
}

// Escape and the window's close button arrive here too. Clearing before closing is what makes
// password() come back empty, however much was typed.
void RingPasswordDlg::reject() {
    forget(password_);
    QDialog::reject();
}

NewRingPasswordDlg::NewRingPasswordDlg(const QString& caption, const QString& prompt, bool cancelEnabled,
                                       QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(prompt, this);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* form = new QFormLayout;
    password_ = passwordField(this, QStringLiteral("Password"));
    again_ = passwordField(this, QStringLiteral("Again"));
    form->addRow(QStringLiteral("&Password:"), password_);
    form->addRow(QStringLiteral("&Again:"), again_);
    layout->addLayout(form);
    // Its own letter: "&Password:" has P.
    save_ = new QCheckBox(QStringLiteral("&Save Password"), this);
    ui::nameControl(save_, QStringLiteral("Save Password"));
    layout->addWidget(save_);
    unsaved_ = new QLabel(QString::fromLatin1(kUnsavedWarning), this);
    unsaved_->setWordWrap(true);
    ui::nameControl(unsaved_, QStringLiteral("Password not saved"));
    unsaved_->hide();
    layout->addWidget(unsaved_);
    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    // The flag governs the button alone. Escape and the close button still reach reject(), which
    // leaves password() empty.
    cancel->setEnabled(cancelEnabled);
    cancel->setAutoDefault(false);
    ok_->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(password_, &QLineEdit::textChanged, this, [this] { states(); });
    connect(again_, &QLineEdit::textChanged, this, [this] { states(); });
    // The tick takes part as well as the two fields: they decide whether OK is live, while the
    // tick decides whether the warning shows.
    connect(save_, &QCheckBox::toggled, this, [this] { states(); });
    states();
    password_->setFocus();
    ui::nameButtons(this);
    ui::fitCaption(this);
}

NewRingPasswordDlg::~NewRingPasswordDlg() {
    forget(password_);
    forget(again_);
}

std::string NewRingPasswordDlg::password() const { return utf8(password_); }
bool NewRingPasswordDlg::savePassword() const { return save_->isChecked(); }
// Both fields must hold the same text and some text: "abc" twice is ready, "abc" with "ab" is not,
// and neither are two empty fields, although those are equal.
bool NewRingPasswordDlg::ready() const {
    return !password_->text().isEmpty() && password_->text() == again_->text();
}

void NewRingPasswordDlg::setServerCertified(bool on) {
    certified_ = on;
    states();
}

// setChecked() works on a disabled box, so the tick can be set while the fields are still empty.
// It fires toggled only when the tick changes, and the direct call covers the other case.
void NewRingPasswordDlg::setSavePassword(bool on) {
    save_->setChecked(on);
    states();
}

// The warning does not depend on ready(). With certified_ set, an unticked box and empty fields,
// it already shows while OK is still disabled.
void NewRingPasswordDlg::states() {
    ok_->setEnabled(ready());
    save_->setEnabled(ready());
    unsaved_->setVisible(certified_ && !save_->isChecked());
}

void NewRingPasswordDlg::accept() {
    if (ready()) QDialog::accept();
}

// Both fields go, so after a cancel password() is empty and ready() is false.
void NewRingPasswordDlg::reject() {
    forget(password_);
    forget(again_);
    QDialog::reject();
}

// Nothing typed here is checked: OK is live from the start, and an empty name or email is handed
// back as it is.
RequestorDlg::RequestorDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Requestor's Identity"));
    auto* layout = new QVBoxLayout(this);
    auto* text =
        new QLabel(QStringLiteral("The certificate renewal request requires the name and email address of "
                                  "the requestor. This is often used by the CA for returning the "
                                  "certificate and for administrative purposes."),
                   this);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* form = new QFormLayout;
    name_ = new QLineEdit(this);
    email_ = new QLineEdit(this);
    ui::nameControl(name_, QStringLiteral("Requestor's Name"));
    ui::nameControl(email_, QStringLiteral("Requestor's email"));
    form->addRow(QStringLiteral("Requestor's &Name"), name_);
    form->addRow(QStringLiteral("Requestor's &email"), email_);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    name_->setFocus();
    ui::nameButtons(this);
    ui::fitCaption(this);
}

std::string RequestorDlg::name() const { return utf8(name_); }
std::string RequestorDlg::email() const { return utf8(email_); }

// The pool is kept by reference and must outlive the dialog. There are no buttons: the dialog is
// accepted from typed() alone, so any other way of closing it means the bits were not reached.
KeystrokeDlg::KeystrokeDlg(entropy::Pool& pool, int needBits, QWidget* parent)
    : QDialog(parent), pool_(pool), need_(needBits) {
    setWindowTitle(QStringLiteral("Talvern New Key Wizard"));
    auto* layout = new QVBoxLayout(this);
    auto* text =
        new QLabel(QStringLiteral("Please type something into the area below. It does not matter what you "
                                  "type, only your keystroke timings are used as random data. "
                                  "Irregularity in your keystroke timing makes the best randomness."),
                   this);
    text->setWordWrap(true);
    layout->addWidget(text);
    edit_ = new QPlainTextEdit(this);
    ui::nameControl(edit_, QStringLiteral("Keystrokes"));
    edit_->setMinimumHeight(120);
    layout->addWidget(edit_, 1);
    auto* row = new QHBoxLayout;
    auto* note =
        new QLabel(QStringLiteral("This would not be needed if your system had a sound card."), this);
    note->setWordWrap(true);
    counter_ = new QLabel(this);
    ui::nameControl(counter_, QStringLiteral("Still need"));
    row->addWidget(note, 1);
    row->addWidget(counter_);
    layout->addLayout(row);
    counter_->setText(QStringLiteral("Still need %1 bits\nof entropy...").arg(need_));
    connect(edit_, &QPlainTextEdit::textChanged, this, [this] { typed(); });
    edit_->setFocus();
    resize(480, 300);
}

// Runs on each change of the text, so deleting or pasting counts as well as typing. The pool gets
// a constant 0, never the characters themselves.
void KeystrokeDlg::typed() {
    pool_.addNoise(0);
    // need_ is compared with the pool's whole count, not with what this dialog added. With need_
    // at 128, a pool at 100 leaves 28; a pool at 130 gives -2, which is shown as 0 and ends the
    // dialog.
    const int left = need_ - pool_.entropyBits();
    counter_->setText(QStringLiteral("Still need %1 bits\nof entropy...").arg(left > 0 ? left : 0));
    if (left <= 0) accept();
}

}  // namespace pelgrant
