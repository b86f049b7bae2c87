// The editor's own small HTTP client over POSIX sockets: TagSocket is the TCP
// (and TLS) connection, TagHTTP adds the URL, HEAD and GET and the reply.
// Both run on the caller's thread: every wait is a series of short polls
// with the Pump hook between them, so a window stays alive and may Cancel.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;

namespace pennwick {

inline constexpr int kErrTimedOut = 57000;
inline constexpr int kErrCanceled = 57001;
inline constexpr int kErrNoServer = 57002;
inline constexpr int kErrResolve = 57004;
inline constexpr int kErrNoService = 57005;
inline constexpr int kErrProxyPort = 57006;
inline constexpr int kErrInvalidURL = 57007;
inline constexpr int kErrNotConnected = 57008;
inline constexpr int kErrBusy = 57009;
inline constexpr int kErrTooLarge = 57013;
inline constexpr int kErrTLS = 57014;

// The three ends of a failed request; siblings, so a handler of one never
// catches another.
class SocketException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class ESocketError : public SocketException {
public:
    ESocketError(const std::string& message, int code) : SocketException(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};
class ETimedOutError : public SocketException {
public:
    using SocketException::SocketException;
};
class ECanceledError : public SocketException {
public:
    using SocketException::SocketException;
};

// Finds a host name's addresses (their ports are set later): 0, or a
// getaddrinfo error. Tests put their own in place of the system's.
using SocketLookup = std::function<int(const std::string& host, std::vector<sockaddr_storage>& out)>;
void SetSocketLookupHook(SocketLookup lookup);

// The status number of a reply's status line: the digits after its first
// blank; 0 when there are none.
int StatusCodeOf(std::string_view statusLine);

class TagSocket {
public:
    TagSocket();
    virtual ~TagSocket();
    TagSocket(const TagSocket&) = delete;
    TagSocket& operator=(const TagSocket&) = delete;

    std::string Server;  // host or address, optionally ":" and a port
    int TimeOut = 60;    // seconds one wait may last; 0 or less: no limit
    std::uint16_t DefaultPort = 0;
    std::string Service;

    std::function<void()> OnOpen, OnClosing, OnClosed, OnCancel;
    std::function<void(long long received)> OnRecvProgress;
    std::function<void(std::string& message)> OnError;  // may change the message
    std::function<void()> Pump;                         // runs between the slices of every wait

    // The sockets are part of the system: always there.
    bool WinsockLoaded() const { return true; }
    void SetWinsockLoaded(bool) {}

    virtual void ResetState();
    virtual void ProcessLine(const std::string&) {}
    // Fires OnOpen, then finds the server's addresses and port.
    virtual void Connect();
    virtual void Disconnect();
    // May be called at any time, from Pump or an event too; the request in
    // progress ends with ECanceledError.
    virtual void Cancel();
    // Cancel from another thread: the request's thread cancels at its next
    // slice (within 50 ms). A request asked to stop before it starts stops at
    // its first wait, until ClearCancelRequest.
    void RequestCancel() { cancelPending_ = true; }
    void ClearCancelRequest() { cancelPending_ = false; }
    bool IsOpen() const { return fd_ >= 0; }

protected:
    void ConnectSocket();
    void StartTls(const std::string& host);
    void WriteText(std::string_view text);
    // One line without its CR LF, at most 255 characters (the rest of a
    // longer line is skipped); empty once the peer has closed.
    std::string ReadLine();
    // Up to `max` bytes of what has arrived, after one wait; 0 at the close.
    std::size_t ReadSome(char* out, std::size_t max);
    bool PeerClosed() const { return peerClosed_ && inPos_ >= in_.size(); }
    void Adopt(int fd);

    [[noreturn]] void RaiseSocketError(int code);
    [[noreturn]] void RaiseMessage(std::string message, int code);
    [[noreturn]] void RaiseTimeOut();
    [[noreturn]] void RaiseCancel();

    bool busy_ = false;
    bool cancelled_ = false;

private:
    struct Lookup;
    bool cancelled();
    long long deadline() const;
    void waitFor(int fd, short events, long long until);
    void waitAfter(int error, short events, long long until);
    void waitLookup(long long until);
    bool fill(long long until);
    void closeSocket();

    int fd_ = -1;
    ssl_st* ssl_ = nullptr;
    ssl_ctx_st* ctx_ = nullptr;
    std::shared_ptr<Lookup> lookup_;
    std::vector<sockaddr_storage> addresses_;
    std::uint16_t port_ = 0;
    std::string in_;
    std::size_t inPos_ = 0;
    bool peerClosed_ = false;
    std::atomic<bool> cancelPending_{false};

protected:
    bool tls_ = false;  // set by TagHTTP for https
};

class TagHTTP : public TagSocket {
public:
    TagHTTP();

    // Raises "Invalid URL" unless the text starts with http:// or https://
    // (any case) and holds no control character.
    void SetURL(const std::string& url);
    const std::string& URL() const { return url_; }
    // "host:port", or empty for none; raises "Proxy port is required".
    void SetProxy(const std::string& proxy);
    const std::string& Proxy() const { return proxy_; }

    void Get();
    void Head();

    std::function<void()> OnSending;
    std::vector<std::string> Headers;  // status line, header lines, then one empty string
    std::string Body;

    // The request's bytes, as sent.
    std::string RequestText(const std::string& method) const;
    // Reads the reply to METHOD from a connected socket, which it then closes
    // (for the fuzzer and for peers that connected by other means).
    void ReceiveFrom(int fd, const std::string& method);

private:
    void request(const std::string& method);
    void exchange(const std::string& method, const std::function<void()>& open);
    void readHeaders();
    void readBody(const std::string& method);
    void readExactly(std::size_t count);
    void readToClose();
    void readChunks();
    void addBody(const char* data, std::size_t size);
    void openTunnel();

    std::string url_, proxy_, path_, hostPart_, host_;
    std::string authority_;  // host and port, the port named even when the URL leaves it out
};

}  // namespace pennwick
