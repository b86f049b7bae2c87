#include "server/face/password_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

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
    connect(edit_, &QLineEdit::textEdited, this, [this] { stop_countdown(); });
    connect(edit_, &QLineEdit::textChanged, this, [this] { update_buttons(); });
    connect(save_box_, &QCheckBox::clicked, this, [this] { stop_countdown(); });
    // A mouse move anywhere over the dialog stops the count-down too.
    setMouseTracking(true);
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
    if (edit_->text().isEmpty()) return;
    password_ = edit_->text();
    save_ = save_box_->isChecked();
    QDialog::accept();
}

void KeyRingPasswordDialog::reject() {
    password_.clear();
    edit_->clear();
    save_ = false;
    QDialog::reject();
}

bool KeyRingPasswordDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove && counting_) stop_countdown();
    return QDialog::eventFilter(watched, event);
}
