/*
 * Gives client TCP connections whose socket waits are bounded in time. OpenConnection resolves the
 * host, connects a non-blocking socket and hands out a handle that ConnClose must release. Reads
 * are served from a small receive buffer that GetBuffer refills; writes go straight to the socket
 * or collect in a send buffer until it is full or flushed. Blocking waits all pass through Await,
 * which obeys both the shared wait bound and the connection's deadline. The set of live
 * connections has a lock, but the fields of a connection have none, so one handle must not be used
 * by two threads at once.
 */
#include "engine/tags-net/io/connection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "engine/core/budget.h"
#include "engine/core/errors.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/settings.h"

namespace vexil::net {

// Bytes from position up to length are received but not yet handed out; equal values mean the
// buffer is used up. The first fill bytes of send wait to go out, and between calls fill stays
// below 512. A socket of -1 means none is open.
struct Connection {
    int socket = -1;
    unsigned char receive[512];
    unsigned char send[512];
    unsigned position = 0;
    unsigned length = 0;
    unsigned fill = 0;
    // The end of the exchange of the tag using the connection.
    RequestClock::time_point deadline = RequestClock::time_point::max();
};

namespace {

// Guards g_list only, not the connections it points to.
std::mutex g_listLock;
std::unordered_set<Connection*> g_list;
// Atomic, because SetReadWait may change it while other threads wait.
std::atomic<long long> g_readWaitMs{45000};

void Trace(const std::string& text) { DiagLog(text.c_str(), true); }

void Unlist(Connection* connection) {
    std::lock_guard<std::mutex> hold(g_listLock);
    g_list.erase(connection);
}

// Waits for the events within the wait bound and the connection's deadline:
// above 0 ready, 0 timed out, below 0 failed (errno set).
int Await(Connection* connection, short events) {
    for (;;) {
        // The wait bound restarts from now after an interruption, but the deadline is a fixed time
        // and still ends the wait. With a bound of 45 s and a deadline 10 s away, the wait lasts
        // at most 10 s.
        RequestClock::time_point now = RequestClock::now();
        RequestClock::time_point until = now + std::chrono::milliseconds(g_readWaitMs.load());
        if (connection->deadline < until) until = connection->deadline;
        // Once the deadline has passed, the answer is a timeout even if the socket is ready.
        if (until <= now) return 0;
        // Rounded up, because a remainder of 0.4 ms would otherwise become 0 and end the wait
        // early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        pollfd watch{connection->socket, events, 0};
        int ready = ::poll(&watch, 1, static_cast<int>(left < INT_MAX ? left : INT_MAX));
        if (ready < 0 && errno == EINTR) continue;
        return ready;
    }
}

// A connect on the non-blocking socket, bounded like every other wait.
int Connect(Connection* connection, const addrinfo* a) {
    if (::connect(connection->socket, a->ai_addr, a->ai_addrlen) == 0) return kConnOk;
    int error = errno;
    // A non-blocking connect normally reports EINPROGRESS; the socket turns writable when the
    // attempt has ended, whether well or badly.
    if (error == EINPROGRESS) {
        int ready = Await(connection, POLLOUT);
        if (ready == 0) {
            Trace("connect: no answer within the wait bound");
            return kConnConnectFailed;
        }
        // SO_ERROR holds the real outcome of the attempt, with 0 for success. If poll or
        // getsockopt itself failed, errno is taken instead.
        socklen_t size = sizeof error;
        if (ready < 0 || ::getsockopt(connection->socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        if (error == 0) return kConnOk;
    }
    if (error == ECONNREFUSED) return kConnRefused;
    Trace("unexpected error " + std::to_string(error) + " from connect");
    return kConnConnectFailed;
}

// The port of a service text, or a layer code.
int ServicePort(const char* service, int* port) {
    const char* text = service ? service : "";
    bool digits = true;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') digits = false;
    if (digits) {
        // An empty or null service also counts as all digits, so it has to be refused here.
        if (!*text) return kConnBadService;
        long value = 0;
        // Stops as soon as the value passes 65535, so a long digit string cannot overflow:
        // 99999999 ends at 99999 and is refused.
        for (const char* p = text; *p && value <= 65535; ++p) value = value * 10 + (*p - '0');
        if (value > 65535) return kConnBadService;
        *port = static_cast<int>(value);
        return kConnOk;
    }
    servent entry;
    servent* found = nullptr;
    char scratch[1024];
    // The reentrant lookup keeps its result in the local scratch buffer, so threads do not share
    // it. The port arrives in network byte order.
    if (getservbyname_r(text, "tcp", &entry, scratch, sizeof scratch, &found) != 0 || !found)
        return kConnBadService;
    *port = ntohs(static_cast<std::uint16_t>(found->s_port));
    return kConnOk;
}

// Tries the resolved addresses in order and keeps the first that connects. If none does, the code
// of the last connect attempt is returned, or kConnNoSocket if no socket could be made. The
// deadline is not renewed between addresses.
int Open(Connection* connection, const char* host, const char* service) {
    int port = 0;
    if (int code = ServicePort(service, &port)) return code;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    std::string portText = std::to_string(port);
    if (getaddrinfo(host ? host : "", portText.c_str(), &hints, &list) != 0 || !list) return kConnUnknownHost;
    int code = kConnNoSocket;
    for (addrinfo* a = list; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        connection->socket = fd;
        code = Connect(connection, a);
        if (code == kConnOk) break;
        ::close(fd);
        // Reset so that OpenConnection does not close the same descriptor again after a failure.
        connection->socket = -1;
    }
    freeaddrinfo(list);
    return code;
}

// Overwrites the receive buffer from its start, so it may run only when all earlier bytes have
// been handed out. With noWait it polls once without waiting and reports kConnNoData if nothing is
// there.
int GetBuffer(Connection* connection, bool noWait) {
    int ready;
    if (noWait) {
        pollfd watch{connection->socket, POLLIN, 0};
        do ready = ::poll(&watch, 1, 0);
        while (ready < 0 && errno == EINTR);
    } else {
        ready = Await(connection, POLLIN);
    }
    if (ready == 0) {
        if (noWait) return kConnNoData;
        Trace("connection::get_buffer() no data within the wait bound");
        return kConnTimedOut;
    }
    // A poll failure is only logged; the recv below decides the result.
    if (ready < 0) Trace("connection::get_buffer() unexpected error from poll: " + std::to_string(errno));
    ssize_t got;
    do got = ::recv(connection->socket, connection->receive, sizeof connection->receive, MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    if (got > 0) {
        connection->position = 0;
        connection->length = static_cast<unsigned>(got);
        return kConnOk;
    }
    // Zero bytes mean that the peer has ended its side of the stream.
    if (got == 0) {
        Trace("0 bytes read");
        return kConnClosed;
    }
    // Readiness can prove false by the time of recv; MSG_DONTWAIT then returns here instead of
    // blocking past the deadline.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return noWait ? kConnNoData : kConnTimedOut;
    Trace("connection::get_buffer() unexpected error: " + std::to_string(errno));
    return kConnClosed;
}

// Returns kConnOk only when all bytes were handed to the socket. After an error some may already
// be sent, and the caller is not told how many.
int PutData(Connection* connection, const unsigned char* bytes, std::size_t length) {
    while (length) {
        // A peer that stops reading fills the socket: each wait is bounded.
        int ready = Await(connection, POLLOUT);
        if (ready == 0) {
            Trace("connection::put_data() no room to send within the wait bound");
            return kConnTimedOut;
        }
        if (ready < 0) {
            Trace("connection::put_data() unexpected error from poll: " + std::to_string(errno));
            return kConnSendFailed;
        }
        std::size_t piece = length < 1024 ? length : 1024;
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; without it SIGPIPE would by
        // default end the process. The call may take less than the piece, so the loop advances by
        // what was sent.
        ssize_t sent = ::send(connection->socket, bytes, piece, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            if (errno == ENOTCONN || errno == EPIPE || errno == ECONNRESET) return kConnClosed;
            Trace("connection::put_data() unexpected error from send(): " + std::to_string(errno));
            return kConnSendFailed;
        }
        bytes += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return kConnOk;
}

}  // namespace

int OpenConnection(const char* host, const char* service, Connection** handle) {
    if (handle) *handle = nullptr;
    auto* connection = new (std::nothrow) Connection;
    if (!connection) return kConnNoMemory;
    // Armed before the connect, so that connecting already counts against the deadline.
    ConnArmDeadline(connection);
    {
        std::lock_guard<std::mutex> hold(g_listLock);
        g_list.insert(connection);
    }
    int code = Open(connection, host, service);
    // With a null handle nobody could close the connection, so even a successful one is torn down
    // and reported as kConnNullHandle.
    if (code != kConnOk || !handle) {
        if (connection->socket >= 0) ::close(connection->socket);
        Unlist(connection);
        delete connection;
        return code != kConnOk ? code : kConnNullHandle;
    }
    *handle = connection;
    return kConnOk;
}

// Sets a new end time from the current settings, replacing the old one; reads and writes do not
// extend it.
void ConnArmDeadline(Connection* connection) {
    if (!connection) return;
    connection->deadline = DeadlineWithin(std::chrono::seconds(CurrentSettings()->netDeadlineSeconds));
}

int ConnGetChar(Connection* connection, bool noWait, unsigned char* byte) {
    if (!connection) return kConnNullHandle;
    // Buffered bytes are handed out without a wait or a deadline check. On failure the output byte
    // is left untouched.
    if (connection->position >= connection->length) {
        if (int code = GetBuffer(connection, noWait)) return code;
    }
    *byte = connection->receive[connection->position++];
    return kConnOk;
}

// Bypasses the send buffer, so bytes held by ConnBufferData must be flushed first to keep their
// order.
int ConnPutData(Connection* connection, const void* bytes, std::size_t length) {
    if (!connection) return kConnNullHandle;
    return PutData(connection, static_cast<const unsigned char*>(bytes), length);
}

int ConnBufferData(Connection* connection, const void* bytes, std::size_t length) {
    if (!connection) return kConnNullHandle;
    auto* p = static_cast<const unsigned char*>(bytes);
    constexpr std::size_t kRoom = sizeof connection->send;
    while (length) {
        // A buffer that becomes exactly full is sent at once. With 500 bytes held and 30 added, 12
        // complete the 512 that go out and the other 18 start the next filling.
        if (connection->fill + length >= kRoom) {
            std::size_t take = kRoom - connection->fill;
            std::memcpy(connection->send + connection->fill, p, take);
            if (int code = PutData(connection, connection->send, kRoom)) return code;
            connection->fill = 0;
            p += take;
            length -= take;
        } else {
            std::memcpy(connection->send + connection->fill, p, length);
            connection->fill += static_cast<unsigned>(length);
            length = 0;
        }
    }
    return kConnOk;
}

int ConnFlush(Connection* connection) {
    if (!connection) return kConnNullHandle;
    // An empty buffer succeeds without waiting. On failure fill is kept, so another flush starts
    // again from the first buffered byte.
    if (int code = PutData(connection, connection->send, connection->fill)) return code;
    connection->fill = 0;
    return kConnOk;
}

// Does not flush: bytes still in the send buffer are lost unless ConnFlush ran before. After
// kConnOk the handle is invalid.
int ConnClose(Connection* connection) {
    if (!connection) return kConnNullHandle;
    // Linux has released the descriptor even when close reports EINTR, so that counts as closed
    // and must not be retried.
    if (connection->socket >= 0 && ::close(connection->socket) != 0 && errno != EINTR)
        return kConnCloseFailed;
    Unlist(connection);
    delete connection;
    return kConnOk;
}

int GetLocalHostName(char* buffer, std::size_t size) {
    if (!buffer || size == 0) return -1 - 5000;
    if (::gethostname(buffer, size) != 0) return -1 - 5000;
    // POSIX leaves open whether a shortened name is terminated, so the last byte is set in any
    // case.
    buffer[size - 1] = '\0';
    return 0;
}

int ConnectRemoteHost(Connection** handle, const char* host, const char* service) {
    return OpenConnection(host, service, handle) == kConnOk ? 0 : kConnRemoteHostFailed;
}

int CloseConnection(Connection* connection) {
    return ConnClose(connection) == kConnOk ? 0 : kConnCloseConnectionFailed;
}

// A positive count reads that many bytes, and 0 reads until the connection ends. With -1 it stops
// after CR LF or two line feeds, so "ab\r\n" ends after four bytes. Any other negative count stops
// after the byte of that value, such as -10 for a line feed. The stopping bytes are kept in the
// result.
int ReadUntil(Block* store, Connection* connection, char** handle, long count) {
    if (!BufSet(store, handle, "")) return 0;
    std::string text;
    unsigned char byte = 0;
    unsigned char previous = 0;
    int code;
    while ((code = ConnGetChar(connection, false, &byte)) == kConnOk) {
        if (!RequestMemoryAllows(text.size() + 1)) {
            SetError(store, 110);
            return 0;
        }
        text.push_back(static_cast<char>(byte));
        if (count > 0 && text.size() >= static_cast<std::size_t>(count)) break;
        if (count == -1) {
            if (byte == '\n' && text.size() > 1 && (previous == '\r' || previous == '\n')) break;
        } else if (count < 0 && static_cast<long>(byte) == -count) {
            break;
        }
        previous = byte;
    }
    // Only a timeout discards the text. When the peer closes, the bytes read so far are still
    // stored.
    if (code == kConnTimedOut) {
        SetError(store, 2400);
        return 0;
    }
    return BufSetBytes(store, handle, text.data(), text.size());
}

// Returns 1 on success and 0 on failure, and null text counts as failure.
int SendText(Connection* connection, const char* text) {
    if (!text) return 0;
    return ConnPutData(connection, text, std::strlen(text)) == kConnOk;
}

int SendBytes(Connection* connection, const void* bytes, std::size_t length) {
    auto* p = static_cast<const unsigned char*>(bytes);
    while (length) {
        std::size_t piece = length < 16384 ? length : 16384;
        if (ConnPutData(connection, p, piece) != kConnOk) return 0;
        p += piece;
        length -= piece;
    }
    return 1;
}

// Includes connections that are still being opened, since they are listed before the connect.
std::size_t ConnectionCount() {
    std::lock_guard<std::mutex> hold(g_listLock);
    return g_list.size();
}

std::chrono::milliseconds ReadWait() { return std::chrono::milliseconds(g_readWaitMs.load()); }

// Takes effect from the next pass through Await; a poll in progress keeps its old bound. A wait of
// zero makes Await report a timeout at once.
void SetReadWait(std::chrono::milliseconds wait) { g_readWaitMs.store(wait.count()); }

}  // namespace vexil::net
