// "Connect network drive..." and "Disconnect network drive...": the
// address of a share, the password and host-key questions while it
// connects, and the choice of a connected share to disconnect. Each dialog
// stays open, busy and cancellable, until the desktop has answered.
#pragma once

#include "editor/core/core/network_drives.h"

#include "platform/ui/script.h"

#include <QDialog>

#include <functional>
#include <optional>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListView;
class QStandardItemModel;

namespace pennwick {

class TfConnectDrive : public QDialog {
    Q_OBJECT
public:
    explicit TfConnectDrive(QWidget* parent = nullptr);
    QString Address() const;
    // How the connection ended; meaningful once the dialog was accepted.
    const DriveResult& Result() const { return result_; }
    NetworkDriveJob& Job() { return job_; }

    void accept() override;
    void reject() override;

private:
    void busy(bool on, const QString& status);
    void askPassword(const QString& user, const QString& host, const QString& domain, bool askUser,
                     bool askDomain);
    void finished(const DriveResult& result);

    QLineEdit* address_;
    QLabel* status_;
    QDialogButtonBox* buttons_;
    NetworkDriveJob job_;
    DriveResult result_;
    // Held while the desktop works with no question open, and after it
    // answered until the dialog goes.
    std::optional<talvern::ui::InputHold> hold_;
};

// The user name, domain and password a share asks for.
class TfDrivePassword : public QDialog {
    Q_OBJECT
public:
    TfDrivePassword(QWidget* parent, const QString& user, const QString& host, const QString& domain,
                    bool askUser, bool askDomain);
    QString User() const;
    QString Domain() const;
    QString Password() const;

private:
    QString givenUser_, givenDomain_;  // as the share gave them
    QLineEdit* user_ = nullptr;
    QLineEdit* domain_ = nullptr;
    QLineEdit* password_ = nullptr;
};

class TfDisconnectDrive : public QDialog {
    Q_OBJECT
public:
    // OPEN_ON: the open documents on a share, asked about before it goes.
    TfDisconnectDrive(QWidget* parent, const QList<NetworkShare>& shares, const QString& current,
                      std::function<QStringList(const NetworkShare&)> openOn);
    // The share chosen and disconnected (once accepted).
    const NetworkShare& Share() const { return chosen_; }
    const DriveResult& Result() const { return result_; }

    void accept() override;
    void reject() override;

private:
    void finished(const DriveResult& result);

    QList<NetworkShare> shares_;
    std::function<QStringList(const NetworkShare&)> openOn_;
    QListView* list_;
    QStandardItemModel* model_;
    QLabel* status_;
    QDialogButtonBox* buttons_;
    NetworkDriveJob job_;
    NetworkShare chosen_;
    DriveResult result_;
    std::optional<talvern::ui::InputHold> hold_;
};

}  // namespace pennwick
