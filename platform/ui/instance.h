// The single-instance channel: the first start of a program listens on a
// local socket; a later start of the same user connects, hands over one or
// more messages (a kind number and a whole path) and ends.
//
// The socket is $XDG_RUNTIME_DIR/NAME when that folder is the user's own
// and closed to others, else /tmp/NAME-UID/NAME in a folder of mode 0700
// that the user owns (one that is not, or is a link, is refused: the
// program then runs on its own). Both ends check the other's uid with
// SO_PEERCRED. Start-up runs under a lock file beside the socket, so of two
// racing first starts one listens and the other, whose listen fails,
// connects; a socket left behind by a program that died is taken over.
//
//   talvern::ui::SingleInstance channel(QStringLiteral("pennwick"));
//   if (channel.start() == talvern::ui::SingleInstance::Role::second)
//       return channel.send(kOpenFile, path) ? 0 : 1;
//   QObject::connect(&channel, &talvern::ui::SingleInstance::received, ...);
#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace talvern::ui {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        first,   // listening: messages arrive as received()
        second,  // connected to the running instance: send() and end
        alone,   // no channel could be made: run as an instance of its own
    };

    // `name` is a plain file name ("pennwick"): letters, digits, '.', '_', '-'.
    explicit SingleInstance(QString name, QObject* parent = nullptr);
    ~SingleInstance() override;

    Role start();
    Role role() const { return role_; }
    QString socketPath() const { return socketPath_; }

    // In the second instance: hands the message over and waits, at most
    // `timeoutMs`, until the first has taken it. False when the message was
    // not taken (no channel, the first instance ended, the wait ran out).
    // One message a start: the first closes the connection once it has one.
    bool send(quint32 kind, const QString& path, int timeoutMs = 30000);

    // Longest path a message carries, in UTF-8 bytes.
    static constexpr quint32 kMaxPathBytes = 64 * 1024;

signals:
    // In the first instance, from the event loop after the sender has been
    // answered and let go.
    void received(quint32 kind, const QString& path);

private:
    void accept();
    void readFrom(QLocalSocket* socket);

    QString name_;
    QString socketPath_;
    Role role_ = Role::alone;
    QLocalServer* server_ = nullptr;
    QLocalSocket* peer_ = nullptr;
};

// The folder that holds the channel of `name`, created when missing; empty
// when no safe folder exists.
QString instanceFolder(const QString& name);

// The wire form of a message: kind and path length as big-endian 32-bit
// numbers, then the path in UTF-8. The receiver answers one byte, 1, once
// it has the whole message.
QByteArray messageBytes(quint32 kind, const QString& path);
enum class Frame { complete, incomplete, invalid };
// Takes the first message from `bytes`: complete (its size in `used`), not
// all there yet, or invalid (too long, not UTF-8, or holding a NUL).
Frame takeMessage(const QByteArray& bytes, quint32& kind, QString& path, qsizetype& used);

}  // namespace talvern::ui
