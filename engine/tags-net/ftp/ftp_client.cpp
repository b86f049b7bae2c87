/*
 * Drives one FTP control connection and opens a separate, short-lived data socket for each
 * transfer. Command sends a line and ReadReply boils the answer down to its first digit, so
 * callers compare with 1, 2 or 3; 550 alone stays whole. Connect comes first, since the others do
 * nothing useful while session.control is negative. A transfer runs TYPE, PORT and the command,
 * moves the bytes, then reads the closing reply, which must not be left for the next command to
 * find. Socket waits pass through WaitReady, which looks at the thread's deadline.
 */
#include "engine/tags-net/ftp/ftp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "engine/core/budget.h"
#include "engine/core/logs.h"
#include "engine/core/settings.h"

namespace vexil::net::ftp {
namespace {

constexpr int kWaitMs = 30000;

// The end of the FTP tag this thread runs (TagDeadline).
thread_local RequestClock::time_point t_deadline = RequestClock::time_point::max();

void Trace(const std::string& text) { DiagLog(("FTP " + text).c_str(), true); }

// Waits for the socket to become ready for the events; false on silence past
// the bound or the tag's deadline, or a failed wait.
bool WaitReady(int fd, short events, int timeoutMs = kWaitMs) {
    pollfd watch{fd, events, 0};
    int ready;
    do {
        RequestClock::time_point now = RequestClock::now();
        if (now >= t_deadline) return false;
        // Rounded up, so that a remainder of 0.4 ms polls for 1 ms and not for 0. With no tag
        // deadline set the remainder is huge; it is compared as long long before the cast to int.
        long long left = std::chrono::ceil<std::chrono::milliseconds>(t_deadline - now).count();
        ready = ::poll(&watch, 1, left < timeoutMs ? static_cast<int>(left) : timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// A connect bounded like every other wait; the socket stays blocking.
bool ConnectBounded(int fd, const sockaddr* address, socklen_t size) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    bool connected = ::connect(fd, address, size) == 0;
    if (!connected && errno == EINPROGRESS && WaitReady(fd, POLLOUT)) {
        // Writable only means that the attempt has ended; SO_ERROR tells how it ended.
        int error = 0;
        socklen_t length = sizeof error;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    return ::fcntl(fd, F_SETFL, flags) == 0 && connected;
}

bool SendAll(int fd, const char* bytes, std::size_t length) {
    while (length) {
        if (!WaitReady(fd, POLLOUT)) return false;
        // The socket blocks, so a piece larger than the free room would wait inside send, beyond
        // the reach of WaitReady; small pieces make that unlikely. 2500 bytes go out as 1024, 1024
        // and 452 when each send takes its whole piece.
        std::size_t piece = length < 1024 ? length : 1024;
        ssize_t sent = ::send(fd, bytes, piece, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool WriteAll(int fd, const char* bytes, std::size_t length) {
    while (length) {
        ssize_t wrote = ::write(fd, bytes, length);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes += wrote;
        length -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// Needs three leading digits and ignores what follows: "226 done" gives 226, while "22" and " 211
// x" give 0.
int CodeOf(const std::string& line) {
    if (line.size() < 3) return 0;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

// One reply line without its line end and trailing blanks; its code, 421 when
// the peer closed before the line ended, -1 after an error or the bound.
int ReadLine(int fd, std::string* line) {
    line->clear();
    bool ended = false;
    while (line->size() < 4000) {
        if (!WaitReady(fd, POLLIN)) return -1;
        // Byte by byte, because Session keeps no buffer: whatever was read past the line end would
        // be lost to the next reply.
        char byte = 0;
        ssize_t got = ::recv(fd, &byte, 1, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) {
            ended = true;
            break;
        }
        *line += byte;
        if (byte == '\n') break;
    }
    // Turns "220 " into "220", which is why ReadReply also accepts a bare code as a last line.
    while (line->size() > 2 && (line->back() == '\n' || line->back() == '\r' || line->back() == ' '))
        line->pop_back();
    // A close wins over the digits already read, so a "230 in" cut off before its line end cannot
    // pass for a success.
    return ended ? 421 : CodeOf(*line);
}

// 226 gives 2, 331 gives 3, 999 gives 0. 550 stays apart from 5 because Twice retries on 5 alone.
int ValueOf(int code) {
    if (code == 550) return 550;
    if (code >= 100 && code <= 599) return code / 100;
    return 0;
}

void CloseQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

// Ports are left out, as the server's data connection does not come from its control port.
bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// A listener on the control connection's own address, announced with PORT;
// -1 when it could not be made.
int OpenListener(Session& session, std::string* reply) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(session.control, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
        local.sin_family != AF_INET)
        return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in bound = local;
    // Port 0 lets the system pick a free one; the second getsockname reads which, for the PORT
    // line. The listener is up before PORT goes out, so the server cannot connect too early.
    bound.sin_port = 0;
    size = sizeof bound;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    Command(session, PortLine(local.sin_addr.s_addr, ntohs(bound.sin_port)), reply);
    return fd;
}

// The server's data connection: only one from the control peer's address
// is taken; -1 after the bound.
int AcceptData(Session& session, int listener) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(session.control, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return -1;
    // Fixed before the loop, so refused connections cannot stretch the wait.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !WaitReady(listener, POLLIN, static_cast<int>(left.count()))) return -1;
        sockaddr_in from{};
        size = sizeof from;
        int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return -1;
        }
        if (SameAddress(from, peer)) return fd;
        Trace("data connection from another address refused");
        ::close(fd);
    }
}

// Opens the data connection for a transfer command: TYPE, PORT, the command
// and its preliminary reply, the server's connection. -1 on any refusal.
int StartTransfer(Session& session, char type, const std::string& line, std::string* reply) {
    if (session.control < 0) return -1;
    Command(session, type == 'L' ? std::string("TYPE L 8") : std::string("TYPE ") + type, reply);
    int listener = OpenListener(session, reply);
    if (listener < 0) return -1;
    int data = -1;
    // Only a 1xx reply promises a connection; waiting after anything else could cost the full
    // bound. A server that connects before its reply is read sits in the listen queue until then.
    if (Command(session, line, reply) == 1) data = AcceptData(session, listener);
    ::close(listener);
    return data;
}

// The data connection's bytes into the file; true when the server ended it.
bool ReceiveInto(int data, int file) {
    char buffer[16384];
    for (;;) {
        if (!WaitReady(data, POLLIN)) return false;
        ssize_t got = ::recv(data, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!WriteAll(file, buffer, static_cast<std::size_t>(got))) return false;
    }
}

bool Download(Session& session, char type, const std::string& line, const std::string& localPath,
              std::string* reply) {
    if (session.control < 0) return false;
    // The file is checked before anything is asked, and emptied only once data comes.
    struct stat before {};
    bool existed = ::stat(localPath.c_str(), &before) == 0;
    // Opened without O_TRUNC: a refused transfer must leave an existing file as it was.
    int file = ::open(localPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) {
        Trace("local file cannot be created");
        return false;
    }
    int data = StartTransfer(session, type, line, reply);
    if (data < 0) {
        ::close(file);
        if (!existed) ::unlink(localPath.c_str());
        return false;
    }
    bool whole = ::ftruncate(file, 0) == 0 && ReceiveInto(data, file);
    // A close can report a write error that came late, so it counts towards the result.
    bool written = ::close(file) == 0;
    ::close(data);
    // Read whatever happened above, to keep replies and commands paired. The data socket is closed
    // first, so a server still sending gets an error and can move on to its reply.
    int done = ReadReply(session, reply);
    return whole && written && done == 2;
}

bool Twice(Session& session, const std::string& word, const std::string& xword, const std::string& argument,
           std::string* reply) {
    std::string tail = argument.empty() ? "" : " " + argument;
    int value = Command(session, word + tail, reply);
    // 500 or 502 means the server may not know the word, so the X form is tried. 550 is a refusal
    // of the request itself and a line too long gives 0; neither is retried.
    if (value == 5) value = Command(session, xword + tail, reply);
    return value == 2;
}

}  // namespace

int ReadReply(Session& session, std::string* lastLine, std::string* allLines) {
    if (session.control < 0) return 0;
    std::string line;
    int code = ReadLine(session.control, &line);
    *lastLine = line;
    if (allLines) *allLines = line + "\r\n";
    if (code < 0) return -1;
    // A reply of several lines runs to the line that starts with its code and a blank.
    if (code != 421 && line.size() >= 4 && line[3] == '-' && CodeOf(line) > 0) {
        // For "211-Status" the end is "211 ". Inner lines are compared from their first character,
        // so " 211 indented" does not end the reply.
        std::string end = line.substr(0, 3) + " ";
        for (;;) {
            int next = ReadLine(session.control, &line);
            if (next < 0) break;
            *lastLine = line;
            // A peer's reply may not outgrow what the request may hold.
            if (allLines && !RequestMemoryAllows(allLines->size() + line.size() + 2)) return -1;
            if (allLines) *allLines += line + "\r\n";
            if (next == 421 || line.compare(0, 4, end) == 0 || line == end.substr(0, 3)) break;
        }
    }
    Trace("< " + *lastLine);
    return ValueOf(code);
}

// The line must hold no CR or LF, or the server would read the rest as a further command and the
// replies would fall out of step; the tag handlers check for this.
int Command(Session& session, const std::string& line, std::string* lastLine, std::string* allLines) {
    if (session.control < 0) return 0;
    // Counted without CR LF: "USER " leaves room for 86 characters. The flag tells this case from
    // a server's refusal, as nothing was sent.
    if (line.size() > kMaxCommandLine) {
        session.tooLong = true;
        return 0;
    }
    bool secret = line.size() >= 5 && (line.compare(0, 5, "PASS ") == 0 || line.compare(0, 5, "ACCT ") == 0);
    Trace("> " + (secret ? line.substr(0, 5) + "****" : line));
    std::string bytes = line + "\r\n";
    if (!SendAll(session.control, bytes.data(), bytes.size())) return 0;
    return ReadReply(session, lastLine, allLines);
}

TagDeadline::TagDeadline() {
    t_deadline = DeadlineWithin(std::chrono::seconds(CurrentSettings()->netDeadlineSeconds));
}
// Does not nest: it sets no limit at all, not the deadline that held before.
TagDeadline::~TagDeadline() { t_deadline = RequestClock::time_point::max(); }

bool Connect(Session& session, const std::string& host, int port, const std::string& user,
             const std::string& password, const std::string& account) {
    session.control = -1;
    if (port < 1 || port > 65535) return false;
    addrinfo hints{};
    // IPv4 only, since the PORT line has room for no other address.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0 || !list) return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool connected = fd >= 0 && ConnectBounded(fd, list->ai_addr, list->ai_addrlen);
    ::freeaddrinfo(list);
    if (!connected) {
        CloseQuietly(fd);
        Trace("no connection");
        return false;
    }
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
    session.control = fd;
    std::string reply;
    int value;
    // A 1xx greeting announces a later one, so reading goes on until another value comes.
    do value = ReadReply(session, &reply);
    while (value == 1);
    // Only 3 will do: a server that answers USER with 230 at once counts as a failed login.
    bool in = value == 2 && Command(session, "USER " + user, &reply) == 3;
    if (in) {
        value = Command(session, "PASS " + password, &reply);
        if (value == 3) value = Command(session, "ACCT " + account, &reply);
        in = value == 2;
    }
    if (!in) {
        Trace("login failed");
        Abort(session);
    }
    return in;
}

void Abort(Session& session) {
    if (session.control < 0) return;
    ::shutdown(session.control, SHUT_RDWR);
    // Lingering for 0 seconds makes the close drop unsent data and reset the connection, without
    // waiting.
    linger now{1, 0};
    ::setsockopt(session.control, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(session.control);
    session.control = -1;
}

bool MakeDir(Session& s, const std::string& path, std::string* reply) {
    return Twice(s, "MKD", "XMKD", path, reply);
}
bool ChangeDir(Session& s, const std::string& path, std::string* reply) {
    return Twice(s, "CWD", "XCWD", path, reply);
}
bool PrintDir(Session& s, std::string* reply) { return Twice(s, "PWD", "XPWD", "", reply); }
bool RemoveDir(Session& s, const std::string& path, std::string* reply) {
    return Twice(s, "RMD", "XRMD", path, reply);
}
bool Delete(Session& s, const std::string& path, std::string* reply) {
    return Command(s, "DELE " + path, reply) == 2;
}
bool Chmod(Session& s, const std::string& modes, const std::string& path, std::string* reply) {
    return Command(s, "SITE CHMOD " + modes + " " + path, reply) == 2;
}

bool GetFile(Session& s, const std::string& remotePath, const std::string& localPath, std::string* reply) {
    return Download(s, 'L', "RETR " + remotePath, localPath, reply);
}

bool List(Session& s, const std::string& localPath, std::string* reply) {
    return Download(s, 'A', "LIST", localPath, reply);
}

bool PutFile(Session& s, const std::string& remotePath, const std::string& localPath, std::string* reply) {
    if (s.control < 0) return false;
    // Opened before any command, so with a missing local file nothing is asked of the server.
    int file = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    int data = StartTransfer(s, 'L', "STOR " + remotePath, reply);
    bool sent = data >= 0;
    char chunk[512];
    while (sent) {
        ssize_t got = ::read(file, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            sent = got == 0;
            break;
        }
        sent = SendAll(data, chunk, static_cast<std::size_t>(got));
    }
    ::close(file);
    if (data < 0) return false;
    // An orderly end, so that the last bytes reach the server before the close.
    ::shutdown(data, SHUT_WR);
    ::close(data);
    // ReadReply stands first so that it runs even when sending failed; behind sent it would be
    // skipped and the next command would take this reply for its own.
    return ReadReply(s, reply) == 2 && sent;
}

bool Stat(Session& s, const std::string& remotePath, const std::string& localPath, std::string* reply) {
    if (s.control < 0) return false;
    std::string all;
    int value = Command(s, "STAT " + remotePath, reply, &all);
    if (s.tooLong) return false;
    int file = ::open(localPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) return false;
    bool written = WriteAll(file, all.data(), all.size());
    return ::close(file) == 0 && written && value == 2;
}

std::string PortLine(unsigned address, unsigned port) {
    // Network order puts the bytes in memory in dotted order on any machine. They are read as
    // unsigned, so 200 does not turn negative. Port 1025 is 4 * 256 + 1 and ends the line as
    // "4,1".
    const auto* a = reinterpret_cast<const unsigned char*>(&address);
    return "PORT " + std::to_string(a[0]) + "," + std::to_string(a[1]) + "," + std::to_string(a[2]) + "," +
           std::to_string(a[3]) + "," + std::to_string((port >> 8) & 255) + "," + std::to_string(port & 255);
}

}  // namespace vexil::net::ftp
