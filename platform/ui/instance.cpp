#include "platform/ui/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QtEndian>

namespace talvern::ui {

namespace {

bool plainName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                        u == '.' || u == '_' || u == '-';
        if (!ok) return false;
    }
    return true;
}

// A folder that only this user can enter: a real directory (not a link),
// owned by us; group and other rights are taken away when we own it.
bool ownPrivateFolder(const QByteArray& path, bool tighten) {
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 077) == 0) return true;
    return tighten && ::chmod(path.constData(), 0700) == 0;
}

bool peerIsUs(qintptr fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return fd >= 0 && ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
           len == sizeof cred && cred.uid == ::geteuid();
}

// Held while a start decides whether it is the first: the kernel drops it
// with the process, so a crash leaves nothing stale.
class StartLock {
public:
    explicit StartLock(const QString& path) {
        fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~StartLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

constexpr int kHeader = 8;  // kind and path length, both big-endian 32 bits
constexpr char kHandled = 1;

}  // namespace

QByteArray messageBytes(quint32 kind, const QString& path) {
    const QByteArray bytes = path.toUtf8();
    QByteArray message(kHeader, '\0');
    qToBigEndian<quint32>(kind, message.data());
    qToBigEndian<quint32>(static_cast<quint32>(bytes.size()), message.data() + 4);
    return message + bytes;
}

Frame takeMessage(const QByteArray& bytes, quint32& kind, QString& path, qsizetype& used) {
    if (bytes.size() < kHeader) return Frame::incomplete;
    const quint32 length = qFromBigEndian<quint32>(bytes.constData() + 4);
    if (length > SingleInstance::kMaxPathBytes) return Frame::invalid;
    if (bytes.size() - kHeader < static_cast<qsizetype>(length)) return Frame::incomplete;
    const QByteArrayView text(bytes.constData() + kHeader, length);
    // A path that is not what the sender meant is not opened at all.
    if (text.contains('\0')) return Frame::invalid;
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString decoded = utf8.decode(text);
    if (utf8.hasError()) return Frame::invalid;
    kind = qFromBigEndian<quint32>(bytes.constData());
    path = std::move(decoded);
    used = kHeader + static_cast<qsizetype>(length);
    return Frame::complete;
}

QString instanceFolder(const QString& name) {
    if (!plainName(name)) return {};
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && ownPrivateFolder(runtime, false)) return QString::fromLocal8Bit(runtime);
    const QByteArray folder = "/tmp/" + name.toLatin1() + '-' + QByteArray::number(::geteuid());
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) return {};
    if (!ownPrivateFolder(folder, true)) return {};
    return QString::fromLatin1(folder);
}

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

SingleInstance::Role SingleInstance::start() {
    if (role_ != Role::alone || server_ || peer_) return role_;
    const QString folder = instanceFolder(name_);
    if (folder.isEmpty()) return role_ = Role::alone;
    socketPath_ = folder + QLatin1Char('/') + name_;
    StartLock lock(socketPath_ + QLatin1String(".lock"));
    if (!lock.held()) return role_ = Role::alone;

    auto listen = [this] {
        auto* server = new QLocalServer(this);
        // No socket options: with them Qt binds elsewhere and renames over
        // the path, which would steal a running instance's socket. The
        // folder's mode keeps others out.
        if (!server->listen(socketPath_)) {
            delete server;
            return false;
        }
        server_ = server;
        connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
        return true;
    };
    if (listen()) return role_ = Role::first;

    auto* peer = new QLocalSocket(this);
    peer->connectToServer(socketPath_);
    if (peer->waitForConnected(5000)) {
        if (!peerIsUs(peer->socketDescriptor())) {
            delete peer;
            return role_ = Role::alone;
        }
        peer_ = peer;
        return role_ = Role::second;
    }
    const auto why = peer->error();
    delete peer;
    // Nobody listens behind the socket: its program died. Take it over.
    if (why == QLocalSocket::ConnectionRefusedError || why == QLocalSocket::ServerNotFoundError) {
        QLocalServer::removeServer(socketPath_);
        if (listen()) return role_ = Role::first;
    }
    return role_ = Role::alone;
}

bool SingleInstance::send(quint32 kind, const QString& path, int timeoutMs) {
    if (role_ != Role::second || !peer_ || peer_->state() != QLocalSocket::ConnectedState) return false;
    const QByteArray message = messageBytes(kind, path);
    if (static_cast<quint64>(message.size()) > kHeader + quint64{kMaxPathBytes}) return false;
    // The second start has no window yet: it waits on the socket itself.
    QDeadlineTimer deadline(timeoutMs);
    peer_->write(message);
    while (peer_->bytesToWrite() > 0)
        if (!peer_->waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return false;
    while (peer_->bytesAvailable() < 1)
        if (deadline.hasExpired() || !peer_->waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return false;
    char answer = 0;
    return peer_->getChar(&answer) && answer == kHandled;
}

void SingleInstance::accept() {
    while (QLocalSocket* s = server_->nextPendingConnection()) {
        if (!peerIsUs(s->socketDescriptor())) {
            s->abort();
            s->deleteLater();
            continue;
        }
        connect(s, &QLocalSocket::readyRead, this, [this, s] { readFrom(s); });
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        readFrom(s);
    }
}

void SingleInstance::readFrom(QLocalSocket* s) {
    // Bytes stay in the socket until the whole message is there.
    if (s->state() != QLocalSocket::ConnectedState) return;
    const QByteArray head = s->peek(kHeader);
    const qint64 want =
        head.size() < kHeader ? kHeader : kHeader + qint64{qFromBigEndian<quint32>(head.constData() + 4)};
    if (want > kHeader + qint64{kMaxPathBytes}) {
        s->abort();
        return;
    }
    if (s->bytesAvailable() < want) return;
    quint32 kind = 0;
    QString path;
    qsizetype used = 0;
    if (takeMessage(s->peek(want), kind, path, used) != Frame::complete) {
        s->abort();
        return;
    }
    // The sender is answered and let go before anything is done with the
    // message: a slot may run a dialog's loop for longer than the sender
    // waits, and the socket must not go away under its own signal.
    s->skip(used);
    s->putChar(kHandled);
    s->disconnectFromServer();
    QMetaObject::invokeMethod(
        this, [this, kind, path] { emit received(kind, path); }, Qt::QueuedConnection);
}

}  // namespace talvern::ui
