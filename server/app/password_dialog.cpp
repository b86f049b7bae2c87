/*
 * Asks the user for the key ring password in a modal dialog that cancels itself when nobody
 * reacts. A one-second timer drives the count-down; typing, clicking the check box or moving the
 * mouse ends it for good. Closing the dialog settles the password and the save choice, which
 * ask_key_ring_password() copies out only on acceptance. That function may be called from any
 * thread and shows the dialog on the application's own.
 */
#include "password_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QThread>

#include "process.h"
#include "secure.h"
#include "trace.h"
#include "window.h"

KeyRingPasswordDialog::KeyRingPasswordDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Talvern Key Ring Password");
    auto* layout = new QGridLayout(this);
    auto* icon = new QLabel;
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(new QLabel("Please enter the Talvern key ring password:"), 0, 1, 1, 2);
    edit_ = new QLineEdit;
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setMaxLength(254);
    layout->addWidget(edit_, 1, 1, 1, 2);
    save_box_ = new QCheckBox("Save &Password");
    layout->addWidget(save_box_, 2, 1);
    countdown_ = new QLabel("60");
    layout->addWidget(countdown_, 2, 2, Qt::AlignRight);
    auto* buttons = new QDialogButtonBox;
    ok_ = buttons->addButton("&OK", QDialogButtonBox::AcceptRole);
    buttons->addButton("&Cancel", QDialogButtonBox::RejectRole);
    ok_->setDefault(true);
    layout->addWidget(buttons, 0, 3, 3, 1, Qt::AlignTop);
    connect(buttons, &QDialogButtonBox::accepted, this, &KeyRingPasswordDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &KeyRingPasswordDialog::reject);
    // textEdited reports only the user's typing, while textChanged also reports changes made by
    // code, so clearing the field updates the buttons too.
    connect(edit_, &QLineEdit::textEdited, this, [this] { stop_countdown(); });
    connect(edit_, &QLineEdit::textChanged, this, [this] { update_buttons(); });
    connect(save_box_, &QCheckBox::clicked, this, [this] { stop_countdown(); });
    // A mouse move anywhere over the dialog stops the count-down too.
    setMouseTracking(true);
    // Mouse events go to the widget under the pointer, so each child needs the filter. Without
    // tracking, Qt reports moves only while a button is held. This must follow the creation of all
    // the children.
    installEventFilter(this);
    for (QWidget* w : findChildren<QWidget*>()) {
        w->setMouseTracking(true);
        w->installEventFilter(this);
    }
    update_buttons();
    edit_->setFocus();
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start(1000);
}

QString KeyRingPasswordDialog::countdown_text() const { return countdown_->text(); }

void KeyRingPasswordDialog::tick() {
    if (!counting_) return;
    // Zero stays visible for one more tick before the dialog cancels.
    if (left_ == 0) {
        stop_countdown();
        reject();
        return;
    }
    --left_;
    countdown_->setText(QString::number(left_));
}

void KeyRingPasswordDialog::stop_countdown() {
    counting_ = false;
    timer_.stop();
    countdown_->clear();
}

void KeyRingPasswordDialog::update_buttons() {
    const bool any = !edit_->text().isEmpty();
    ok_->setEnabled(any);
    save_box_->setEnabled(any);
}

void KeyRingPasswordDialog::accept() {
    // Guards calls that do not come through the OK button, which is disabled while the field is
    // empty.
    if (edit_->text().isEmpty()) return;
    password_ = edit_->text();
    save_ = save_box_->isChecked();
    QDialog::accept();
}

// Also the way out when the time is up; the password is dropped before the dialog closes.
void KeyRingPasswordDialog::reject() {
    password_.clear();
    edit_->clear();
    save_ = false;
    QDialog::reject();
}

bool KeyRingPasswordDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove && counting_) stop_countdown();
    // The event is passed on, so the widgets still get their mouse moves.
    return QDialog::eventFilter(watched, event);
}

// On false, password and save keep the caller's values.
bool ask_key_ring_password(std::string& password, bool& save) {
    if (g_process.headless || g_process.quiet || !qApp) {
        trace("[Talvern Key Ring Password] no display: cancelled.\n");
        return false;
    }
    bool ok = false;
    auto run = [&] {
        KeyRingPasswordDialog dialog;
        dialog.show();
        dialog.raise();
        dialog.activateWindow();
        ok = dialog.exec() == QDialog::Accepted;
        if (ok) {
            password = dialog.password().toStdString();
            save = dialog.save_password();
        }
    };
    // Widgets must live on the application's thread. A blocking queued call from that same thread
    // would deadlock, hence the direct call; from another thread, blocking keeps the locals
    // captured by reference alive until the dialog is done.
    if (QThread::currentThread() == qApp->thread())
        run();
    else
        QMetaObject::invokeMethod(qApp, run, Qt::BlockingQueuedConnection);
    return ok;
}

void install_key_ring_ui() {
    set_key_ring_ui({[](const std::string& text) { security_notice(text); }, ask_key_ring_password});
}
