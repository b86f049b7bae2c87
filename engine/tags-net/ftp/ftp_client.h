// The engine's own FTP client on POSIX sockets: a logged-in control
// connection, one-line commands with their replies, the directory commands
// with the older X-command fallbacks, and transfers in active mode (the
// client listens, announces the port with PORT, the server connects).
#pragma once

#include <cstddef>
#include <string>

namespace vexil::net::ftp {

// A command line holds at most this many characters before its CR LF.
constexpr std::size_t kMaxCommandLine = 91;

struct Session {
    int control = -1;
    // Set when a command line was too long to send; the caller reports it.
    bool tooLong = false;
};

// The value of a reply: 550 for exactly 550, the first digit of any other
// code 100..599, 0 without such a code (or when nothing could be sent), -1
// after a receive error or a silence past the read bound.
int ReadReply(Session& session, std::string* lastLine, std::string* allLines = nullptr);
int Command(Session& session, const std::string& line, std::string* lastLine,
            std::string* allLines = nullptr);

// The deadline of the FTP tag the calling thread runs, for its length: every
// wait of the client ends by then (NetTagDeadline, within the request's
// time), besides the bound of each wait.
struct TagDeadline {
    TagDeadline();
    ~TagDeadline();
    TagDeadline(const TagDeadline&) = delete;
    TagDeadline& operator=(const TagDeadline&) = delete;
};
// Connects and logs in (USER, PASS, ACCT when asked); false leaves no socket.
bool Connect(Session& session, const std::string& host, int port, const std::string& user,
             const std::string& password, const std::string& account);
// Ends the control connection abortively (there is no QUIT).
void Abort(Session& session);

// Each is true when the server did it (a 2xx reply at the end).
bool MakeDir(Session& session, const std::string& path, std::string* reply);
bool ChangeDir(Session& session, const std::string& path, std::string* reply);
bool PrintDir(Session& session, std::string* reply);
bool RemoveDir(Session& session, const std::string& path, std::string* reply);
bool Delete(Session& session, const std::string& path, std::string* reply);
bool Chmod(Session& session, const std::string& modes, const std::string& path, std::string* reply);
// The remote file into the local one; true when all of it arrived.
bool GetFile(Session& session, const std::string& remotePath, const std::string& localPath,
             std::string* reply);
bool PutFile(Session& session, const std::string& remotePath, const std::string& localPath,
             std::string* reply);
// The listing of the current remote folder into the local file.
bool List(Session& session, const std::string& localPath, std::string* reply);
// The server's status of the path, answered on the control connection,
// written whole into the local file.
bool Stat(Session& session, const std::string& remotePath, const std::string& localPath, std::string* reply);

// The PORT line for a listener at the IPv4 address (network order) and port.
std::string PortLine(unsigned address, unsigned port);

}  // namespace vexil::net::ftp
