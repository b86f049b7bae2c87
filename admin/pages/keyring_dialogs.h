// The key ring's small dialogs: its password at start, a new password
// (twice), the requestor of a renewal request, and the keystroke timing
// that stands in for noise when sound noise is off.
#pragma once

#include <QDialog>
#include <string>

#include "platform/entropy/entropy_pool.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace pelgrant {

// "Talvern Key Ring Password": an empty password() means going on without
// the key ring ("No Key Ring", Escape or the close button).
class RingPasswordDlg : public QDialog {
    Q_OBJECT
public:
    explicit RingPasswordDlg(QWidget* parent = nullptr);
    ~RingPasswordDlg() override;
    std::string password() const;
    bool savePassword() const;
    void accept() override;
    void reject() override;

private:
    void states();
    QLineEdit* password_;
    QCheckBox* save_;
    QPushButton* ok_;
};

// A new password typed twice; an empty password() means no change.
class NewRingPasswordDlg : public QDialog {
    Q_OBJECT
public:
    NewRingPasswordDlg(const QString& caption, const QString& prompt, bool cancelEnabled,
                       QWidget* parent = nullptr);
    ~NewRingPasswordDlg() override;
    std::string password() const;
    bool savePassword() const;
    // The ring holds the server's certificates: an unticked Save Password
    // is said to leave secure connections off.
    void setServerCertified(bool on);
    // Save Password as it stands now: ticked while a password is saved.
    void setSavePassword(bool on);
    void accept() override;
    void reject() override;

private:
    bool ready() const;
    void states();
    QLineEdit* password_;
    QLineEdit* again_;
    QCheckBox* save_;
    QLabel* unsaved_;
    QPushButton* ok_;
    bool certified_ = false;
};

class RequestorDlg : public QDialog {
    Q_OBJECT
public:
    explicit RequestorDlg(QWidget* parent = nullptr);
    std::string name() const;
    std::string email() const;

private:
    QLineEdit* name_;
    QLineEdit* email_;
};

// Counts down the bits still needed as keys are typed; ends itself at 0.
class KeystrokeDlg : public QDialog {
    Q_OBJECT
public:
    KeystrokeDlg(entropy::Pool& pool, int needBits, QWidget* parent = nullptr);

private:
    void typed();
    entropy::Pool& pool_;
    int need_;
    QPlainTextEdit* edit_;
    QLabel* counter_;
};

}  // namespace pelgrant
