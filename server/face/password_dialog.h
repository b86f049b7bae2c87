// The key-ring password dialog: asks for the ring's password at start when
// none is saved, counting down from 60 seconds to Cancel unless the operator
// touches it.
#pragma once

#include <QDialog>
#include <QTimer>

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class KeyRingPasswordDialog : public QDialog {
public:
    explicit KeyRingPasswordDialog(QWidget* parent = nullptr);

    // One second of the count-down (the dialog's timer calls it).
    void tick();
    bool counting() const { return counting_; }
    QString countdown_text() const;

    QString password() const { return password_; }
    bool save_password() const { return save_; }

    QLineEdit* edit() const { return edit_; }
    QCheckBox* save_box() const { return save_box_; }
    QPushButton* ok_button() const { return ok_; }

    void accept() override;
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void stop_countdown();
    void update_buttons();

    QLineEdit* edit_;
    QCheckBox* save_box_;
    QPushButton* ok_;
    QLabel* countdown_;
    QTimer timer_;
    int left_ = 60;
    bool counting_ = true;
    QString password_;
    bool save_ = false;
};
