/*
 * Performs one HTTP/1.0 exchange over a plain socket, with time, size and stop limits. A fetch
 * checks the request's parts, finds and connects to an address, sends the text and reads the
 * reply; a reply can also be read from a descriptor the caller already has. One overall deadline
 * is fixed at the start and passed through each stage, beside that stage's own bound. Waits are
 * cut into short slices so that the stop flag is noticed. URL splitting and head parsing stand
 * apart and touch no socket.
 */
#include "platform/httpclient/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/text/ascii.h"

namespace httpclient {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kSlice{100};  // how often a wait looks at the stop flag

// A null flag means the exchange cannot be stopped. Relaxed order is enough, as no other data is
// published through the flag.
bool stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

// Line breaks or other control bytes would let a value start a header or a
// request of its own.
bool clean(std::string_view s) {
    // The cast keeps bytes from 0x80 up from turning negative and being refused where char is
    // signed. Spaces pass, so the caller tests for them where they matter.
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

// Closes its descriptor on every way out; whoever takes the descriptor over must set fd to -1 here
// first.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Waits for `events` on fd until `until`; Error::None when they came.
Error waitFor(int fd, short events, Clock::time_point until, Clock::time_point deadline, Error late,
              const std::atomic<bool>* stop) {
    for (;;) {
        if (stopped(stop)) return Error::Stopped;
        const auto now = Clock::now();
        // The overall deadline is tested before the stage's bound, so when both have passed the
        // result is Timeout and not the stage's own error.
        if (now >= deadline) return Error::Timeout;
        if (now >= until) return late;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(until, deadline) - now);
        pollfd p{fd, events, 0};
        // The cast to milliseconds rounds down, so 0.4 ms left would become a poll of 0 and spin;
        // the added 1 prevents that. A slice is thus at most 101 ms.
        const int n = ::poll(&p, 1, static_cast<int>(std::min(left, kSlice).count()) + 1);
        // A hang-up or socket error also wakes poll and counts as ready; the caller's next call on
        // the socket reports it.
        if (n > 0) return Error::None;
        if (n < 0 && errno != EINTR) return late;
    }
}

// A numeric address is connected to as it is, never looked up.
bool numeric(const std::string& host, int port, std::vector<Address>& out) {
    Address a;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.addr);
    // inet_pton takes only full dotted-quad or IPv6 text, so a short form such as "127.1" falls
    // through to the look-up.
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        a.length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        a.length = sizeof(sockaddr_in6);
    } else {
        return false;
    }
    out.push_back(a);
    return true;
}

// Resolves without blocking past `until`: the look-up runs on the C
// library's own thread.
Error resolveSystem(const std::string& host, int port, Clock::time_point until, Error late,
                    const std::atomic<bool>* stop, std::vector<Address>& out) {
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The request block only points at the host, the service and the hints, so all of them must
    // stay alive until the look-up has ended or been cancelled.
    gaicb request{};
    request.ar_name = host.c_str();
    request.ar_service = service.c_str();
    request.ar_request = &hints;
    gaicb* list[] = {&request};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) return Error::Resolve;
    for (;;) {
        const int rc = gai_error(&request);
        if (rc == 0) {
            for (addrinfo* a = request.ar_result; a; a = a->ai_next) {
                Address one;
                // The addresses are copied out because the list is freed just below; the smaller
                // of the two sizes keeps the copy inside the storage.
                std::memcpy(&one.addr, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof one.addr));
                one.length = a->ai_addrlen;
                out.push_back(one);
            }
            if (request.ar_result) freeaddrinfo(request.ar_result);
            return out.empty() ? Error::Resolve : Error::None;
        }
        if (rc != EAI_INPROGRESS) return Error::Resolve;
        const auto now = Clock::now();
        if (stopped(stop) || now >= until) {
            if (gai_cancel(&request) != EAI_CANCELED) {
                // Already running: it has to end before `request` goes.
                const gaicb* wait[] = {&request};
                while (gai_error(&request) == EAI_INPROGRESS) gai_suspend(wait, 1, nullptr);
                // A look-up that finished after the bound may still have produced a list, which is
                // freed here since nobody will read it.
                if (request.ar_result) freeaddrinfo(request.ar_result);
            }
            return stopped(stop) ? Error::Stopped : late;
        }
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::min<Clock::duration>(until - now, kSlice));
        // Splits the nanoseconds: a full slice of 100 ms becomes 0 seconds and 100,000,000
        // nanoseconds.
        timespec ts{static_cast<time_t>(left.count() / 1000000000),
                    static_cast<long>(left.count() % 1000000000)};
        const gaicb* wait[] = {&request};
        gai_suspend(wait, 1, &ts);
    }
}

// The caller's resolver on a thread of its own, so that a slow one is left
// behind at the bound or the stop.
Error resolveWith(const Resolver& resolver, const std::string& host, int port, Clock::time_point until,
                  Error late, const std::atomic<bool>* stop, std::vector<Address>& out) {
    // Owned jointly by the waiting caller and the detached thread, so whichever finishes last
    // frees it.
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false, ok = false;
        std::vector<Address> found;
    };
    auto shared = std::make_shared<Shared>();
    try {
        // Everything is captured by copy because the caller may return while the resolver still
        // runs. Anything the resolver itself refers to must outlive that thread as well.
        std::thread([shared, resolver, host, port] {
            std::vector<Address> found;
            // Runs without the lock, so the waiting side can keep checking its bound and the stop
            // flag.
            const bool ok = resolver(host, port, found);
            std::lock_guard lock(shared->m);
            shared->done = true, shared->ok = ok, shared->found = std::move(found);
            shared->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return Error::Resolve;
    }
    std::unique_lock lock(shared->m);
    while (!shared->done) {
        if (stopped(stop)) return Error::Stopped;
        const auto now = Clock::now();
        if (now >= until) return late;
        // A slice that runs out and a spurious wake-up are treated alike: the loop tests
        // everything again.
        shared->cv.wait_for(lock, std::min<Clock::duration>(until - now, kSlice));
    }
    if (!shared->ok || shared->found.empty()) return Error::Resolve;
    out = std::move(shared->found);
    return Error::None;
}

Error connectTo(const Request& r, const Limits& limits, Clock::time_point deadline,
                const std::atomic<bool>* stop, Fd& sock, int& systemError) {
    // With a look-up limit, look-up and connection are timed separately; without one they share
    // the connect limit. With connect at 5 s and no look-up limit, a 2 s look-up leaves 3 s to
    // connect; with a look-up limit, connecting gets the full 5 s.
    const bool ownBound = limits.lookup.count() > 0;
    const Error late = ownBound ? Error::ResolveTimeout : Error::ConnectTimeout;
    auto until = Clock::now() + (ownBound ? limits.lookup : limits.connect);
    std::vector<Address> found;
    if (!numeric(r.host, r.port, found)) {
        const auto by = std::min(until, deadline);
        const Error e = r.resolver ? resolveWith(r.resolver, r.host, r.port, by, late, stop, found)
                                   : resolveSystem(r.host, r.port, by, late, stop, found);
        // The look-up was given the earlier of two times and reports both as `late`; the clock
        // tells which one it was.
        if (e != Error::None) return e == late && Clock::now() >= deadline ? Error::Timeout : e;
    }
    if (ownBound) until = Clock::now() + limits.connect;
    // Stands if every address fails at once, with systemError holding the last reason.
    Error result = Error::Connect;
    for (const Address& a : found) {
        Fd s;
        s.fd = ::socket(a.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s.fd < 0) {
            systemError = errno;
            continue;
        }
        // The socket is non-blocking, so EINPROGRESS is the usual answer; an immediate success
        // skips the wait.
        if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&a.addr), a.length) != 0) {
            if (errno != EINPROGRESS) {
                systemError = errno;
                continue;
            }
            result = waitFor(s.fd, POLLOUT, until, deadline, Error::ConnectTimeout, stop);
            if (result != Error::None) {
                // The addresses share one time bound, so once it has passed, or a stop has come,
                // trying the next would be pointless.
                if (result == Error::ConnectTimeout || result == Error::Timeout || result == Error::Stopped)
                    break;
                systemError = errno;
                result = Error::Connect;
                continue;
            }
            // Becoming writable only means that the attempt has ended. SO_ERROR tells whether it
            // succeeded; a refused connection shows up here.
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
                systemError = err ? err : errno;
                result = Error::Connect;
                continue;
            }
        }
        // Drops the error an earlier address may have left, then hands the descriptor to the
        // caller so that s does not close it.
        systemError = 0;
        sock.fd = s.fd;
        s.fd = -1;
        result = Error::None;
        break;
    }
    return result;
}

Clock::time_point deadlineOf(const Limits& limits) {
    // An overall limit of zero or less means none: the latest possible time is never reached.
    return limits.overall.count() > 0 ? Clock::now() + limits.overall : Clock::time_point::max();
}

// The end of the head (just past its empty line), or npos.
std::size_t headEnd(const std::string& data) {
    // Accepts bare line feeds as well as CRLF. In "A\r\n\r\nB" the first line feed is at 2 and the
    // result is 5, the index of B. The search restarts from the beginning on each call, so an
    // ending split between two reads is still found.
    for (std::size_t i = data.find('\n'); i != std::string::npos; i = data.find('\n', i + 1)) {
        if (i + 1 < data.size() && data[i + 1] == '\n') return i + 2;
        if (i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n') return i + 3;
    }
    return std::string::npos;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Reads the reply: the head into a buffer, the body into it too or, when
// streamed, to the receiver as it comes.
Result readReply(int fd, const Limits& limits, Clock::time_point deadline, const std::atomic<bool>* stop,
                 const Receiver* receiver) {
    // Each pass first uses what is buffered, then reads more. The head must be complete, or cut
    // short in partial mode, before any byte counts as body; after that, data holds either the
    // whole body so far or just the piece about to be handed on.
    Result result;
    Response& response = result.response;
    const bool partial = receiver && receiver->partialHead;
    const bool streamed = receiver && receiver->body;
    const std::size_t headBound = limits.maxHead;
    std::string data;  // the head while it is read, then the body (or the piece not yet handed on)
    bool inBody = false;
    bool closed = false;
    std::size_t total = 0;                   // bytes read, head and body
    std::size_t handed = 0;                  // body bytes given to the receiver
    std::size_t length = std::string::npos;  // the body's, once Content-Length gives it
    char buf[16384];
    for (;;) {
        if (!inBody) {
            std::size_t end = headEnd(data);
            // An ending beyond the bound is treated as not found, so the next test handles it:
            // TooLarge, or in partial mode a cut at the bound, with the remainder taken as body.
            if (headBound && end != std::string::npos && end > headBound) end = std::string::npos;
            if (headBound && end == std::string::npos && data.size() >= headBound) {
                if (!partial) {
                    result.error = Error::TooLarge;
                    return result;
                }
                end = headBound;
            }
            // The peer closed before the head ended. Only partial mode accepts that, and only if
            // something arrived.
            if (end == std::string::npos && closed) {
                if (!partial || data.empty()) {
                    result.error = Error::BadResponse;
                    return result;
                }
                end = data.size();
            }
            if (end != std::string::npos) {
                if (!parseHead(std::string_view(data).substr(0, end), response, limits.maxHeadLine)) {
                    result.error = Error::BadResponse;
                    return result;
                }
                std::size_t cl = 0;
                if (const std::string* v = response.header("Content-Length");
                    v && ascii::parseNumber(*v, cl)) {
                    // Written as a subtraction because cl + end could overflow; end cannot exceed
                    // maxBytes, as the reads below are held to it. With maxBytes 1000 and a
                    // 100-byte head, 900 passes and 901 is TooLarge.
                    if (cl > limits.maxBytes - end) {
                        result.error = Error::TooLarge;
                        return result;
                    }
                    length = cl;
                }
                data.erase(0, end);
                inBody = true;
                if (receiver && receiver->head && !receiver->head(response)) return result;
            }
        }
        if (inBody) {
            // Drops bytes beyond the announced length: with length 10, 8 already handed on and a
            // piece of 5, 2 are kept.
            if (length != std::string::npos && handed + data.size() > length) data.resize(length - handed);
            if (streamed && !data.empty()) {
                handed += data.size();
                const bool more = receiver->body(data);
                data.clear();
                if (!more) return result;
            }
            // handed stays 0 when buffering and data is empty after streaming, so the sum is the
            // body's size in both modes. A length of 0 ends here without another wait.
            if (closed || (length != std::string::npos && handed + data.size() >= length)) break;
        }
        // The read limit starts anew for each wait, so it bounds silence, not the whole reply; the
        // deadline does that.
        const Error e = waitFor(fd, POLLIN, Clock::now() + limits.read, deadline, Error::ReadTimeout, stop);
        if (e != Error::None) {
            result.error = e;
            return result;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0 && !inBody && (data.empty() || !partial)) {
            // Cut off before anything of a reply: no close that a reply could end at.
            result.error = Error::Reset;
            result.systemError = errno;
            return result;
        }
        // A receive error during the body, or after part of a head in partial mode, counts as a
        // close too. The next pass then finishes with what is buffered and never reads again.
        if (n <= 0) {
            closed = true;  // the end of an HTTP/1.0 reply
            continue;
        }
        // total never exceeds maxBytes, so the subtraction cannot wrap. Head and body count
        // together.
        if (static_cast<std::size_t>(n) > limits.maxBytes - total) {
            result.error = Error::TooLarge;
            return result;
        }
        total += static_cast<std::size_t>(n);
        data.append(buf, static_cast<std::size_t>(n));
    }
    if (!streamed) response.body = std::move(data);
    return result;
}

}  // namespace

const std::string* Response::header(std::string_view name) const {
    // The first match wins when a name is repeated. The pointer leads into this response and lasts
    // only as long as its header list is unchanged.
    for (const auto& [n, v] : headers)
        if (ascii::equalsNoCase(n, name)) return &v;
    return nullptr;
}

bool parseHead(std::string_view head, Response& out, std::size_t maxLine) {
    // Starting from an empty response keeps a reused object from mixing two replies. After a false
    // return it may be partly filled.
    out = Response();
    std::size_t at = 0;
    bool first = true;
    while (at < head.size()) {
        std::size_t end = head.find('\n', at);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Long lines are cut, not refused: at 16, "HTTP/1.1 404 Not Found" becomes "HTTP/1.1 404
        // Not", with status 404 and reason "Not".
        if (maxLine && line.size() > maxLine) line = line.substr(0, maxLine);
        if (first) {
            first = false;
            // "HTTP/1.x NNN reason"
            if (line.size() < 12 || !ascii::startsWithNoCase(line, "HTTP/") ||
                line.find(' ') == std::string_view::npos)
                return false;
            const std::size_t sp = line.find(' ');
            out.version.assign(line.substr(0, sp));
            std::string_view rest = line.substr(sp + 1);
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            // Exactly three digits, followed by a space or the end: "200" passes without a reason,
            // "2000" does not.
            if (rest.size() < 3 || !ascii::isDigit(rest[0]) || !ascii::isDigit(rest[1]) ||
                !ascii::isDigit(rest[2]) || (rest.size() > 3 && rest[3] != ' '))
                return false;
            out.status = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
            out.reason.assign(trim(rest.substr(3)));
            continue;
        }
        if (line.empty()) break;
        // Before the first header there is nothing to continue, so such a line goes on to the
        // colon test like any other.
        if ((line.front() == ' ' || line.front() == '\t') && !out.headers.empty()) {
            // A folded line continues the header above it.
            out.headers.back().second.append(" ").append(trim(line));
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;  // not a header: left out
        out.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                 std::string(trim(line.substr(colon + 1))));
    }
    // True once a status line was accepted, even with no headers; an empty head gives false.
    return !first;
}

std::string requestText(const Request& r) {
    // Asking as HTTP/1.0 keeps the reply free of chunked coding, which the reader does not decode,
    // and lets a close mark its end.
    std::string text = r.method + " " + r.target + " HTTP/1.0\r\n";
    if (r.addHeaders) {
        // A colon in the host marks an IPv6 address, which needs brackets to keep it apart from
        // the port: ::1 with port 8080 gives "Host: [::1]:8080".
        const bool v6 = r.host.find(':') != std::string::npos;
        text += "Host: " + (v6 ? "[" + r.host + "]" : r.host);
        if (r.port != 80) text += ":" + std::to_string(r.port);
        text += "\r\n";
    }
    for (const auto& [name, value] : r.headers) text += name + ": " + value + "\r\n";
    if (r.addHeaders && !r.body.empty()) text += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    text += "\r\n";
    return text + r.body;
}

Result fetch(const Request& request, const Limits& limits, const std::atomic<bool>* stop,
             const Receiver* receiver) {
    Result result;
    // A space in the method or target would shift the fields of the request line. These checks
    // come before any look-up, so a refused request causes no traffic.
    if (!clean(request.method) || request.method.find(' ') != std::string::npos || !clean(request.target) ||
        request.target.find(' ') != std::string::npos || !clean(request.host) || request.host.empty()) {
        result.error = Error::BadRequest;
        return result;
    }
    for (const auto& [name, value] : request.headers)
        if (!clean(name) || name.find(':') != std::string::npos || !clean(value)) {
            result.error = Error::BadRequest;
            return result;
        }
    // Taken once, so look-up, connecting, sending and reading all draw on the same overall time.
    const auto deadline = deadlineOf(limits);
    Fd sock;
    if ((result.error = connectTo(request, limits, deadline, stop, sock, result.systemError)) != Error::None)
        return result;

    const std::string text = requestText(request);
    for (std::size_t sent = 0; sent < text.size();) {
        // Sending borrows the read limit, so a peer that stops accepting data ends in ReadTimeout.
        const Error e =
            waitFor(sock.fd, POLLOUT, Clock::now() + limits.read, deadline, Error::ReadTimeout, stop);
        if (e != Error::None) {
            result.error = e;
            return result;
        }
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
        // process. A short send is resumed from `sent`.
        const ssize_t n = ::send(sock.fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            result.error = Error::Send;
            result.systemError = n < 0 ? errno : 0;
            return result;
        }
        sent += static_cast<std::size_t>(n);
    }
    return readReply(sock.fd, limits, deadline, stop, receiver);
}

Result receive(int fd, const Limits& limits, const std::atomic<bool>* stop, const Receiver* receiver) {
    // The descriptor remains the caller's and is not closed here; the overall time starts with
    // this call.
    return readReply(fd, limits, deadlineOf(limits), stop, receiver);
}

bool requestFor(std::string_view url, Request& out) {
    if (!ascii::startsWithNoCase(url, "http://")) return false;
    url.remove_prefix(7);
    const std::size_t slash = url.find_first_of("/?#");
    std::string_view authority = url.substr(0, slash);
    std::string_view rest = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
    // User information before the last @ is dropped and does not reach the request.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    int port = 80;
    std::string_view host = authority;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        // The host is stored without its brackets, and what remains of the authority must be empty
        // or start with the port's colon.
        host = authority.substr(1, close - 1);
        authority.remove_prefix(close + 1);
        if (!authority.empty() && authority.front() != ':') return false;
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        authority.remove_prefix(colon);
    } else {
        authority = {};
    }
    if (!authority.empty()) {  // ":port"
        authority.remove_prefix(1);
        // A colon with nothing after it keeps port 80.
        if (!authority.empty() && (!ascii::parseNumber(authority, port) || port < 1 || port > 65535))
            return false;
    }
    if (host.empty()) return false;
    // A fragment is for the client alone and is not sent.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    out = Request();
    out.host.assign(host);
    out.port = port;
    out.target = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
    return true;
}

const char* describe(Error error) {
    // With no default case, a compiler can warn when a new error has no text here; the last return
    // serves values outside the enumeration.
    switch (error) {
        case Error::None:
            return "no error";
        case Error::BadRequest:
            return "the request holds a line break or control character";
        case Error::Resolve:
            return "the host name is not known";
        case Error::Connect:
            return "no connection could be made";
        case Error::ConnectTimeout:
            return "no connection in time";
        case Error::Send:
            return "the request could not be sent";
        case Error::ResolveTimeout:
            return "the host name was not found in time";
        case Error::ReadTimeout:
            return "the server did not answer in time";
        case Error::Timeout:
            return "the exchange took too long";
        case Error::TooLarge:
            return "the reply is too large";
        case Error::BadResponse:
            return "the reply is not HTTP";
        case Error::Stopped:
            return "stopped";
        case Error::Reset:
            return "the connection was reset";
    }
    return "unknown error";
}

}  // namespace httpclient
