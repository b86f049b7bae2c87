/*
 * Fetches HTTP and HTTPS URLs over non-blocking sockets behind calls that return only when the
 * exchange is over. SetURL and SetProxy choose the server; Get and Head then run one exchange:
 * look-up, connect, proxy tunnel and TLS where needed, request, headers, body. Waits on
 * descriptors go through waitFor, which runs Pump between short polls and turns a cancel or a
 * passed deadline into an exception. Reply bytes enter in_ through fill, and ReadLine and ReadSome
 * take them out from inPos_ on, so lines and body blocks can be mixed freely.
 */
#include "editor/dialogs/core/tag_http.h"

#include "editor/dialogs/core/net_errors.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace pennwick {

namespace {

// The longest single poll, and so roughly how long Pump or a cancel request can be kept waiting
// while the network is silent.
constexpr int kSliceMs = 50;
// Limits on what a server can make the client store: 255 characters kept of a line, 100 header
// lines after the status line, and 64 << 20 = 67,108,864 bytes of body.
constexpr std::size_t kMaxLine = 255;
constexpr std::size_t kMaxHeaderLines = 100;
constexpr std::size_t kMaxBody = 64u << 20;
constexpr std::size_t kBlock = 8192;

// Taken from the steady clock, so a change of the system time neither shortens nor stretches a
// deadline.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Guards lookupHook(). Both are function-local statics, built on first use, so a hook can be set
// even while other static objects are still being constructed.
std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}
// Hold hookMutex() while using the reference; Connect copies the hook under the lock and calls the
// copy without it.
SocketLookup& lookupHook() {
    static SocketLookup hook;
    return hook;
}

// Returns a getaddrinfo code, 0 for success. A hook must use the same codes, as Connect passes
// either result to SocketErrorFromLookup. The addresses carry no port; ConnectSocket fills it in.
int systemLookup(const std::string& host, std::vector<sockaddr_storage>& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) return rc;
    for (addrinfo* a = list; a; a = a->ai_next) {
        sockaddr_storage s{};
        std::memcpy(&s, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof s));
        out.push_back(s);
    }
    freeaddrinfo(list);
    return out.empty() ? EAI_NONAME : 0;
}

// A numeric address needs no look-up at all.
bool numericAddress(const std::string& host, sockaddr_storage& out) {
    // Zeroing the whole storage leaves the port at 0 for ConnectSocket to set; the family is
    // written only once the text has parsed.
    out = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        return true;
    }
    return false;
}

// Host and port text of "host", "host:port" or "[v6]:port".
void splitServer(const std::string& server, std::string& host, std::string& port) {
    if (!server.empty() && server[0] == '[') {
        const std::size_t close = server.find(']');
        // For "[::1]:8080" the closing bracket is at 4, so 3 characters from index 1 give "::1",
        // and the colon is searched for from the bracket on, past those of the address. A missing
        // bracket makes all the rest the host.
        host = server.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        const std::size_t colon = close == std::string::npos ? std::string::npos : server.find(':', close);
        port = colon == std::string::npos ? std::string() : server.substr(colon + 1);
        return;
    }
    // The first colon ends the host, so an IPv6 address must come in brackets: a bare "::1" would
    // give an empty host and the port text ":1".
    const std::size_t colon = server.find(':');
    host = server.substr(0, colon);
    port = colon == std::string::npos ? std::string() : server.substr(colon + 1);
}

// The low 16 bits of the leading digits; 0 when there are none.
std::uint16_t portOf(const std::string& text) {
    unsigned long value = 0;
    std::size_t i = 0;
    // At most ten digits are read, and text after them is ignored. "8080/x" gives 8080; "65616"
    // gives 80, being 65536 + 80. Connect takes a result of 0 as no port given.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 10; ++i)
        value = value * 10 + (text[i] - '0');
    return i == 0 ? 0 : static_cast<std::uint16_t>(value & 0xFFFF);
}

// Only the text is raised to upper case, so the prefix must be passed in upper case already or its
// letters never match.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != prefix[i]) return false;
    }
    return true;
}

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

// Blanks and bytes beyond ASCII as %XX, so that the request line stays one
// line of three words.
std::string encodeUnsafe(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // A "%" passes through unchanged, so escapes already in the URL are not encoded twice: "/a
        // b%20c" becomes "/a%20b%20c". Control characters are not handled here because SetURL has
        // refused them.
        if (c == ' ' || c >= 0x80) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace

// Takes effect from the next look-up; one already running keeps the copy it started with.
void SetSocketLookupHook(SocketLookup lookup) {
    std::lock_guard<std::mutex> lock(hookMutex());
    lookupHook() = std::move(lookup);
}

// Reads up to three digits after the first run of blanks: "HTTP/1.1 404 Not Found" gives 404. A
// line without a blank or without digits there gives 0, which matches none of the status tests.
int StatusCodeOf(std::string_view line) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return 0;
    std::size_t i = blank;
    while (i < line.size() && line[i] == ' ') ++i;
    int code = 0, digits = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 3; ++i, ++digits)
        code = code * 10 + (line[i] - '0');
    return digits == 0 ? 0 : code;
}

// A look-up on a helper thread of its own: the waiting side polls its
// eventfd and may walk away (on cancel or time-out) while it still runs.
struct TagSocket::Lookup {
    // Guards done, rc and addresses, which the helper thread writes. The event descriptor is set
    // before that thread starts and closed by the last owner, so a late helper still writes to its
    // own descriptor and not to a reused number.
    std::mutex mutex;
    bool done = false;
    int rc = 0;
    std::vector<sockaddr_storage> addresses;
    int event = -1;
    ~Lookup() {
        if (event >= 0) close(event);
    }
};

TagSocket::TagSocket() = default;

TagSocket::~TagSocket() {
    // closeSocket and not Disconnect, so no OnClosing or OnClosed runs during destruction. The TLS
    // context outlives single connections and is freed only here.
    closeSocket();
    if (ctx_) SSL_CTX_free(ctx_);
}

// Clears the cancel left by the previous exchange; until then cancelled_ stays set and every check
// raises it again. The descriptor and the read buffer are left alone.
void TagSocket::ResetState() {
    cancelled_ = false;
    busy_ = false;
    lookup_.reset();
}

// TimeOut counts in seconds; zero or less gives -1, which waitFor takes as no limit. Each step
// asks for its own deadline, so the limit applies to a step and not to the whole exchange.
long long TagSocket::deadline() const { return TimeOut > 0 ? nowMs() + TimeOut * 1000LL : -1; }

// Tells OnError first, then throws, so it never returns; callers rely on that and go straight on
// to use what they have just checked.
void TagSocket::RaiseMessage(std::string message, int code) {
    if (OnError) OnError(message);
    throw ESocketError(message, code);
}

void TagSocket::RaiseSocketError(int code) { RaiseMessage(SocketErrorText(code), code); }

void TagSocket::RaiseTimeOut() {
    std::string message = SocketErrorText(kErrTimedOut);
    if (OnError) OnError(message);
    // The connection is closed before the throw. RaiseCancel has no such call because Cancel has
    // already disconnected by the time cancelled_ is seen.
    Disconnect();
    throw ETimedOutError(SocketErrorText(kErrTimedOut));
}

void TagSocket::RaiseCancel() {
    std::string message = SocketErrorText(kErrCanceled);
    if (OnError) OnError(message);
    throw ECanceledError(SocketErrorText(kErrCanceled));
}

void TagSocket::Cancel() {
    // Set before the callbacks run, so that a check made from inside them finds the cancel done
    // and does not start it a second time.
    cancelled_ = true;
    if (OnCancel) OnCancel();
    // Drops only this side's share of the look-up; the helper thread holds another and finishes in
    // its own time.
    lookup_.reset();
    Disconnect();
}

void TagSocket::closeSocket() {
    // The TLS object does not own the descriptor given to it with SSL_set_fd, so both must be
    // released, the TLS object first while its descriptor is still open.
    if (ssl_) {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    // Leftover bytes or the closed mark would otherwise be taken as part of the next connection's
    // reply.
    in_.clear();
    inPos_ = 0;
    peerClosed_ = false;
}

void TagSocket::Adopt(int fd) {
    closeSocket();
    // Every read and write expects EAGAIN and a poll instead of blocking; a blocking descriptor
    // would keep Pump, cancel and time-out from running. The descriptor belongs to this object
    // from here on.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fd_ = fd;
}

void TagSocket::Disconnect() {
    // The callbacks run only for an open descriptor, so a repeated Disconnect, as after a cancel
    // or a time-out, tells the owner nothing twice.
    if (fd_ >= 0) {
        if (OnClosing) OnClosing();
        closeSocket();
        if (OnClosed) OnClosed();
    }
    busy_ = false;
}

bool TagSocket::cancelled() {
    // The exchange takes the pending mark and clears it in one step, so one request leads to one
    // Cancel, carried out here by the code that is using the socket.
    if (cancelPending_.exchange(false) && !cancelled_) Cancel();
    return cancelled_;
}

// One wait for the descriptor, in slices with the pump between them.
void TagSocket::waitFor(int fd, short events, long long until) {
    for (;;) {
        if (cancelled()) RaiseCancel();
        int slice = kSliceMs;
        if (until >= 0) {
            const long long left = until - nowMs();
            if (left <= 0) RaiseTimeOut();
            // The last slice is cut to the time left: with 30 ms to go it polls for 30, not 50.
            // left is at least 1 here, so the cast cannot give the negative time-out that means
            // forever.
            slice = static_cast<int>(std::min<long long>(slice, left));
        }
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, slice);
        // Kept before Pump runs, as whatever Pump calls may overwrite errno.
        const int error = errno;
        if (Pump) Pump();
        // Checked again because Pump may have cancelled and closed the descriptor; returning then
        // would send the caller back to a closed socket. Any event, an error included, counts as
        // ready, and the caller's next call on the socket reports it.
        if (cancelled()) RaiseCancel();
        if (r > 0) return;
        if (r < 0 && error != EINTR) RaiseSocketError(SocketErrorFromErrno(error));
    }
}

// A call that would block waits for its descriptor; any other failure is
// raised (as the cancel when one was asked for).
void TagSocket::waitAfter(int error, short events, long long until) {
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
        waitFor(fd_, events, until);
        return;
    }
    // A cancel may itself be what made the call fail, so it is reported ahead of the error number.
    if (cancelled()) RaiseCancel();
    RaiseSocketError(SocketErrorFromErrno(error));
}

void TagSocket::Connect() {
    if (OnOpen) OnOpen();
    if (Server.empty()) RaiseSocketError(kErrNoServer);
    std::string host, portText;
    splitServer(Server, host, portText);
    addresses_.clear();
    sockaddr_storage numeric;
    if (numericAddress(host, numeric)) {
        addresses_.push_back(numeric);
    } else {
        // Copied so that the helper thread neither holds the lock during a slow look-up nor sees a
        // later change of the hook.
        SocketLookup hook;
        {
            std::lock_guard<std::mutex> lock(hookMutex());
            hook = lookupHook();
        }
        auto state = std::make_shared<Lookup>();
        state->event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (state->event < 0) RaiseSocketError(SocketErrorFromErrno(errno));
        lookup_ = state;
        busy_ = true;
        // getaddrinfo has neither a time-out nor a way to cancel it, hence a detached thread. It
        // captures copies and the shared state, never this, because the socket may be gone before
        // it ends.
        std::thread([state, host, hook] {
            std::vector<sockaddr_storage> found;
            const int rc = hook ? hook(host, found) : systemLookup(host, found);
            std::lock_guard<std::mutex> lock(state->mutex);
            state->rc = rc;
            state->addresses = std::move(found);
            // The result is stored before the event is signalled, all under the lock, so a waiter
            // that sees done also sees rc and addresses.
            state->done = true;
            const std::uint64_t one = 1;
            (void)!write(state->event, &one, sizeof one);
        }).detach();
        waitLookup(deadline());
        std::lock_guard<std::mutex> lock(state->mutex);
        lookup_.reset();
        if (state->rc != 0) RaiseSocketError(SocketErrorFromLookup(state->rc));
        addresses_ = state->addresses;
        if (addresses_.empty()) RaiseSocketError(kErrResolve);
    }
    port_ = portOf(portText);
    // Without a port in Server the service name decides, and DefaultPort steps in when the
    // system's services list does not know it.
    if (port_ == 0) {
        if (Service.empty()) RaiseSocketError(kErrNoService);
        if (cancelled()) RaiseCancel();
        servent entry{}, *found = nullptr;
        char buffer[1024];
        if (getservbyname_r(Service.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) == 0 && found)
            port_ = ntohs(static_cast<std::uint16_t>(found->s_port));
        else
            port_ = DefaultPort;
    }
}

void TagSocket::waitLookup(long long until) {
    // A share of its own: Pump may lead to Cancel, which resets lookup_ while waitFor is still
    // polling this state's descriptor.
    const std::shared_ptr<Lookup> state = lookup_;
    for (;;) {
        {
            // done is tested before each wait, so a look-up that finished early is not missed. The
            // event is never read back, so it stays readable once signalled.
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->done) return;
        }
        waitFor(state->event, POLLIN, until);
    }
}

void TagSocket::ConnectSocket() {
    if (cancelled()) RaiseCancel();
    // One deadline for the whole list: a slow address uses up time that the later ones would have
    // had.
    const long long until = deadline();
    busy_ = true;
    int lastError = ECONNREFUSED;
    // Tried in the order of the look-up until one connects. Each is a copy, so the port is written
    // there and addresses_ stays as it was found.
    for (sockaddr_storage address : addresses_) {
        socklen_t length = 0;
        if (address.ss_family == AF_INET) {
            reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port_);
            length = sizeof(sockaddr_in);
        } else {
            reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(port_);
            length = sizeof(sockaddr_in6);
        }
        fd_ = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) RaiseSocketError(SocketErrorFromErrno(errno));
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0) return;
        if (errno == EINPROGRESS) {
            waitFor(fd_, POLLOUT, until);
            int error = 0;
            socklen_t size = sizeof error;
            // A non-blocking connect makes the socket writable on failure as well as on success;
            // SO_ERROR tells which of them it was.
            if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) return;
            lastError = error;
        } else {
            lastError = errno;
        }
        // Not Disconnect: a failed attempt must not fire OnClosing and OnClosed or clear busy_
        // while further addresses remain.
        closeSocket();
    }
    RaiseSocketError(SocketErrorFromErrno(lastError));
}

namespace {

std::string tlsReason(ssl_st* ssl) {
    // A rejected certificate is named first, since its text says more than the general entry in
    // OpenSSL's error queue. Without a TLS object only the queue is asked.
    const long verify = ssl ? SSL_get_verify_result(ssl) : X509_V_OK;
    if (verify != X509_V_OK) return X509_verify_cert_error_string(verify);
    const unsigned long e = ERR_get_error();
    if (e == 0) return "handshake failed";
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return text;
}

}  // namespace

void TagSocket::StartTls(const std::string& host) {
    // SSL_get_error also looks at the thread's error queue, so an old entry there could make a
    // mere "try again" look like a failure.
    ERR_clear_error();
    if (!ctx_) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (!ctx_) RaiseMessage("[TLS] " + tlsReason(nullptr), kErrTLS);
        // The system's CA store; SSL_CERT_FILE and SSL_CERT_DIR name another.
        SSL_CTX_set_default_verify_paths(ctx_);
        // Makes the handshake fail on a certificate that does not lead to a known CA; OpenSSL's
        // default for a client is to carry on.
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    }
    ssl_ = SSL_new(ctx_);
    if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) RaiseMessage("[TLS] " + tlsReason(nullptr), kErrTLS);
    sockaddr_storage numeric;
    // The certificate must match the address or name asked for, as a valid chain alone would
    // accept any other site's certificate. Server name indication takes names only, so a numeric
    // address is not sent.
    if (numericAddress(host, numeric)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl_, host.c_str());
        SSL_set1_host(ssl_, host.c_str());
    }
    const long long until = deadline();
    for (;;) {
        const int r = SSL_connect(ssl_);
        if (r == 1) return;
        const int e = SSL_get_error(ssl_, r);
        // TLS may need to read while connecting or to write while reading, so the wait follows
        // what OpenSSL asks for and not the direction of the call.
        if (e == SSL_ERROR_WANT_READ)
            waitFor(fd_, POLLIN, until);
        else if (e == SSL_ERROR_WANT_WRITE)
            waitFor(fd_, POLLOUT, until);
        else
            RaiseMessage("[TLS] " + tlsReason(ssl_), kErrTLS);
    }
}

void TagSocket::WriteText(std::string_view text) {
    if (fd_ < 0) RaiseSocketError(kErrNotConnected);
    // One deadline covers the whole text, however many partial sends it takes.
    const long long until = deadline();
    while (!text.empty()) {
        if (cancelled()) RaiseCancel();
        ssize_t sent;
        if (ssl_) {
            ERR_clear_error();
            // Capped at 1 << 20 bytes so the size fits an int. After a wait the loop repeats the
            // call with the same pointer and size, as OpenSSL requires of a retried write.
            const int r =
                SSL_write(ssl_, text.data(), static_cast<int>(std::min<std::size_t>(text.size(), 1 << 20)));
            if (r <= 0) {
                const int e = SSL_get_error(ssl_, r);
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                    waitFor(fd_, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, until);
                    continue;
                }
                RaiseMessage("[TLS] " + tlsReason(ssl_), kErrTLS);
            }
            sent = r;
        } else {
            // MSG_NOSIGNAL: sending to a peer that has closed then fails with EPIPE instead of
            // raising SIGPIPE, which by default ends the process.
            sent = send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                waitAfter(errno, POLLOUT, until);
                continue;
            }
        }
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Waits for more of the reply and appends it to the buffer; false at the close.
bool TagSocket::fill(long long until) {
    // Both callers come here only when every byte has been taken, so the buffer restarts empty and
    // peerClosed_ is set only with nothing left to read.
    if (inPos_ > 0 && inPos_ >= in_.size()) {
        in_.clear();
        inPos_ = 0;
    }
    if (peerClosed_) return false;
    if (fd_ < 0) RaiseSocketError(kErrNotConnected);
    char block[kBlock];
    for (;;) {
        if (cancelled()) RaiseCancel();
        ssize_t got;
        if (ssl_) {
            ERR_clear_error();
            const int r = SSL_read(ssl_, block, sizeof block);
            if (r <= 0) {
                const int e = SSL_get_error(ssl_, r);
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                    waitFor(fd_, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, until);
                    continue;
                }
                // A peer that closes without its TLS goodbye ends the reply too.
                if (e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_SYSCALL || e == SSL_ERROR_SSL) {
                    // Peeked and not taken, so the entry is still in the queue for tlsReason. Only
                    // a missing TLS goodbye counts as the end; other protocol errors are raised.
                    if (e == SSL_ERROR_SSL && ERR_peek_error() != 0 &&
                        ERR_GET_REASON(ERR_peek_error()) != SSL_R_UNEXPECTED_EOF_WHILE_READING)
                        RaiseMessage("[TLS] " + tlsReason(ssl_), kErrTLS);
                    got = 0;
                } else {
                    RaiseMessage("[TLS] " + tlsReason(ssl_), kErrTLS);
                }
            } else {
                got = r;
            }
        } else {
            got = recv(fd_, block, sizeof block, 0);
            if (got < 0) {
                waitAfter(errno, POLLIN, until);
                continue;
            }
        }
        if (got == 0) {
            peerClosed_ = true;
            return false;
        }
        in_.append(block, static_cast<std::size_t>(got));
        return true;
    }
}

std::string TagSocket::ReadLine() {
    // After the peer has closed, an empty line is returned instead of an error, and the loops that
    // read headers end on it.
    if (fd_ < 0 && !peerClosed_) RaiseSocketError(kErrNotConnected);
    const long long until = deadline();
    std::string line;
    for (;;) {
        if (inPos_ >= in_.size() && !fill(until)) break;
        const std::size_t end = in_.find('\n', inPos_);
        const std::size_t stop = end == std::string::npos ? in_.size() : end;
        // A longer line is cut but still read to its end: of 300 characters 255 are returned, and
        // the next call starts at the following line.
        if (line.size() < kMaxLine) line.append(in_, inPos_, std::min(stop - inPos_, kMaxLine - line.size()));
        inPos_ = end == std::string::npos ? in_.size() : end + 1;
        if (end != std::string::npos) break;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    ProcessLine(line);
    return line;
}

// Hands out what is buffered before it waits for more, so body bytes that arrived along with the
// headers are not lost. 0 means the peer has closed, so max must not be 0. Each wait gets a new
// deadline: a long body may take longer than TimeOut as long as data keeps coming.
std::size_t TagSocket::ReadSome(char* out, std::size_t max) {
    if (inPos_ >= in_.size() && !fill(deadline())) return 0;
    const std::size_t n = std::min(max, in_.size() - inPos_);
    std::memcpy(out, in_.data() + inPos_, n);
    inPos_ += n;
    return n;
}

TagHTTP::TagHTTP() {
    DefaultPort = 80;
    Service = "http";
}

void TagHTTP::SetURL(const std::string& url) {
    // All checks come before the first assignment, so a refused URL leaves the earlier one in
    // place.
    const bool http = startsWithNoCase(url, "HTTP://"), https = startsWithNoCase(url, "HTTPS://");
    if (!http && !https) RaiseSocketError(kErrInvalidURL);
    // A line break would start a header line of the URL's own.
    for (const char c : url)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) RaiseSocketError(kErrInvalidURL);
    url_ = url;
    tls_ = https;
    const std::string rest = url.substr(https ? 8 : 7);
    const std::size_t slash = rest.find('/');
    hostPart_ = rest.substr(0, slash);
    path_ = slash == std::string::npos ? std::string("/") : encodeUnsafe(rest.substr(slash));
    std::string port;
    splitServer(hostPart_, host_, port);
    // For an HTTPS URL with the rest "host/a b", hostPart_ is "host", path_ "/a%20b" and
    // authority_ "host:443".
    authority_ = port.empty() && !hostPart_.empty() ? hostPart_ + (tls_ ? ":443" : ":80") : hostPart_;
    // Service is "http", so Connect would look up the plain HTTP port for a TLS host without a
    // port; authority_ always names one.
    Server = tls_ ? authority_ : hostPart_;
    // Server has just been set to the target itself; with a proxy the connection must go there
    // instead.
    if (!proxy_.empty()) SetProxy(proxy_);
}

void TagHTTP::SetProxy(const std::string& proxy) {
    // A proxy has no scheme to take a port from, so it must name one.
    if (!proxy.empty() && proxy.find(':') == std::string::npos) RaiseSocketError(kErrProxyPort);
    proxy_ = proxy;
    Server = proxy;
}

std::string TagHTTP::RequestText(const std::string& method) const {
    // Through a TLS tunnel the proxy is out of the way: the path alone.
    const std::string target = !proxy_.empty() && !tls_ ? encodeUnsafe(url_) : path_;
    return method + " " + target + " HTTP/1.1\r\nHost: " + hostPart_ + "\r\nAccept: */*\r\n\r\n";
}

void TagHTTP::Get() { request("GET"); }
void TagHTTP::Head() { request("HEAD"); }

void TagHTTP::request(const std::string& method) {
    // Pump and the callbacks run during an exchange and may call Get or Head again, which would
    // reset the state of the one in progress.
    if (busy_) RaiseSocketError(kErrBusy);
    exchange(method, [this, &method] {
        Connect();
        ConnectSocket();
        if (tls_) {
            // The tunnel must stand before the handshake, so that TLS is spoken with the target
            // host and not with the proxy.
            if (!proxy_.empty()) openTunnel();
            StartTls(host_);
        }
        if (OnSending) OnSending();
        WriteText(RequestText(method));
    });
}

// Runs the reading half on a descriptor that is already connected, without sending a request. The
// descriptor is closed at the end like one opened here.
void TagHTTP::ReceiveFrom(int fd, const std::string& method) {
    exchange(method, [this, fd] { Adopt(fd); });
}

// One request: its connection is closed however it ends.
void TagHTTP::exchange(const std::string& method, const std::function<void()>& open) {
    ResetState();
    busy_ = true;
    struct Closer {
        TagHTTP* self;
        // Runs on a throw as well, which also clears busy_ so that the next request is not
        // refused. OnClosing and OnClosed are then called from a destructor and must not throw.
        ~Closer() { self->Disconnect(); }
    } closer{this};
    open();
    readHeaders();
    if (method == "GET") readBody(method);
}

void TagHTTP::openTunnel() {
    WriteText("CONNECT " + authority_ + " HTTP/1.1\r\nHost: " + authority_ + "\r\n\r\n");
    const std::string status = ReadLine();
    for (std::size_t n = 0;; ++n) {
        if (n > kMaxHeaderLines) RaiseSocketError(kErrTooLarge);
        // The proxy's headers are read up to the blank line, or they would be taken for the start
        // of the TLS handshake. A proxy that closes early yields an empty status, so code 0, and
        // is refused below.
        if (ReadLine().empty()) break;
    }
    if (StatusCodeOf(status) != 200) RaiseMessage("[TLS] The proxy refused the tunnel: " + status, kErrTLS);
}

void TagHTTP::readHeaders() {
    Headers.clear();
    for (;;) {
        const bool closed = PeerClosed();
        // A close counts as the blank line, so Headers ends with an empty entry and its first
        // entry exists even if nothing arrived.
        Headers.push_back(closed ? std::string() : ReadLine());
        if (Headers.back().empty()) break;
        if (Headers.size() > kMaxHeaderLines + 1) RaiseSocketError(kErrTooLarge);
    }
}

void TagHTTP::addBody(const char* data, std::size_t size) {
    // Checked before the append, so Body never grows beyond the limit, whichever framing delivers
    // it.
    if (Body.size() + size > kMaxBody) RaiseSocketError(kErrTooLarge);
    Body.append(data, size);
    if (OnRecvProgress) OnRecvProgress(static_cast<long long>(Body.size()));
}

void TagHTTP::readExactly(std::size_t count) {
    char block[kBlock];
    while (count > 0) {
        const std::size_t got = ReadSome(block, std::min(count, sizeof block));
        if (got == 0) return;  // closed early: the body as far as it came
        addBody(block, got);
        count -= got;
    }
}

void TagHTTP::readToClose() {
    char block[kBlock];
    while (const std::size_t got = ReadSome(block, sizeof block)) addBody(block, got);
}

void TagHTTP::readChunks() {
    for (;;) {
        // The size is in hexadecimal and ends at the first other character, so an extension is
        // ignored: "1A;x" gives 1 * 16 + 10 = 26.
        const std::string line = ReadLine();
        std::size_t size = 0, digits = 0;
        for (const char c : line) {
            int v;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            else
                break;
            // Eight digits give at most 0xFFFFFFFF; the limit keeps the multiplication from
            // overflowing however long the line is. Leading zeros count too.
            if (++digits > 8) RaiseSocketError(kErrTooLarge);
            size = size * 16 + static_cast<std::size_t>(v);
        }
        if (digits == 0) return;  // not a chunk: the body ends where the framing broke
        if (size == 0) {
            // Chunk size 0 ends the body; trailer lines up to the blank one are read and dropped.
            for (std::size_t n = 0; !PeerClosed() && !ReadLine().empty(); ++n)
                if (n > kMaxHeaderLines) RaiseSocketError(kErrTooLarge);
            return;
        }
        // Refuses an oversized chunk from its announced size, before any of it is read.
        if (Body.size() + size > kMaxBody) RaiseSocketError(kErrTooLarge);
        readExactly(size);
        if (PeerClosed()) return;
        ReadLine();  // the CR LF after the chunk
    }
}

void TagHTTP::readBody(const std::string& method) {
    Body.clear();
    if (OnRecvProgress) OnRecvProgress(0);
    const int status = Headers.empty() ? 0 : StatusCodeOf(Headers.front());
    bool chunked = false;
    long long length = -1;
    // Starts after the status line; the closing empty entry has no colon and is skipped. The first
    // usable Content-Length counts, later ones are ignored. With fewer than 19 digits the value
    // fits a long long, so stoll cannot throw.
    for (std::size_t i = 1; i < Headers.size(); ++i) {
        const std::string& h = Headers[i];
        const std::size_t colon = h.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = lowerAscii(trimmed(h.substr(0, colon)));
        const std::string value = lowerAscii(trimmed(h.substr(colon + 1)));
        if (name == "transfer-encoding") {
            // Only the ending is compared, so "gzip, chunked" is also read as chunks; the gzip
            // layer stays in Body undecoded. Chunked framing takes precedence over a
            // Content-Length in the tests below.
            chunked = value.size() >= 7 && value.compare(value.size() - 7, 7, "chunked") == 0;
        } else if (name == "content-length" && !value.empty() && length < 0 &&
                   value.find_first_not_of("0123456789") == std::string::npos && value.size() < 19) {
            length = std::stoll(value);
        }
    }
    if (method == "HEAD" || (status >= 100 && status < 200) || status == 204 || status == 304) {
        // No body follows these.
    } else if (chunked) {
        readChunks();
    } else if (length >= 0) {
        if (static_cast<unsigned long long>(length) > kMaxBody) RaiseSocketError(kErrTooLarge);
        readExactly(static_cast<std::size_t>(length));
    } else {
        readToClose();
    }
    if (OnClosed) OnClosed();
}

}  // namespace pennwick
