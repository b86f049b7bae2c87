// Network drives on the desktop's own mounts (GVfs through GIO): connecting
// to a share by its address, the shares mounted, and disconnecting one. The
// questions a connection asks (password, an unknown host key) come out as
// signals and are answered by calls, so that windows and tests answer them
// alike. GIO's callbacks arrive in the window thread's event loop.
#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

namespace pennwick {

struct NetworkShare {
    QString name;     // as the desktop names it ("publisher on 127.0.0.1")
    QString address;  // its root's address
    QString path;     // its files as local files (FUSE); empty when none
};

// Whether a desktop session bus is there to ask; without one nothing is
// mounted, and asking would start a bus of its own.
bool DesktopSessionPresent();
// The network shares the desktop has mounted; none without a session.
QList<NetworkShare> MountedShares();
// The share (of SHARES) whose local folder holds PATH; null when none.
const NetworkShare* ShareOfPath(const QList<NetworkShare>& shares, const QString& path);

// Addresses a network drive takes: smb://, sftp://, ftp:// and dav:// with a
// server. The scheme is compared without case.
bool NetworkDriveAddress(const QString& address);

enum class DriveOutcome { done, cancelled, refused, unreachable, untrusted, busy, failed };
struct DriveResult {
    DriveResult() = default;
    DriveResult(DriveOutcome o, QString d = {}) : outcome(o), detail(std::move(d)) {}
    DriveOutcome outcome = DriveOutcome::failed;
    QString detail;  // the desktop's own words for a failure
    QString path;    // a connected share's local folder; empty when it has none
};

// One connection to a share, or the end of one.
class NetworkDriveJob : public QObject {
    Q_OBJECT
public:
    explicit NetworkDriveJob(QObject* parent = nullptr);
    ~NetworkDriveJob() override;

    void Connect(const QString& address);
    void Disconnect(const QString& address);
    // Ends the job as cancelled; Finished follows.
    void Cancel();
    bool Running() const { return pending_ != nullptr; }
    // How long the desktop may take without a question open (ms).
    void SetTimeLimit(int ms) { limitMs_ = ms; }

    // Answers to PasswordWanted; no password at all cancels.
    void GivePassword(const QString& user, const QString& domain, const QString& password);
    void DeclinePassword();
    // Answers to HostKeyUnknown and QuestionAsked: the choice, or -1 to decline.
    void AnswerQuestion(int choice);

    struct Pending;

signals:
    void PasswordWanted(const QString& user, const QString& host, const QString& domain, bool askUser,
                        bool askDomain);
    void HostKeyUnknown(const QString& host, const QString& fingerprint);
    void QuestionAsked(const QString& message, const QStringList& choices);
    void Finished(const pennwick::DriveResult& result);

private:
    friend struct Pending;
    void begin(const QString& address);
    void finish(DriveResult result);
    void armLimit();
    Pending* pending_ = nullptr;
    QString host_;
    int limitMs_ = 30000;
    int limitTimer_ = 0;
    void timerEvent(QTimerEvent* event) override;
};

// The text of a failed connection or disconnection, for its error box.
QString DriveResultText(const DriveResult& result, const QString& address);

}  // namespace pennwick

Q_DECLARE_METATYPE(pennwick::DriveResult)
