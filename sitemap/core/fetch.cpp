#include "fetch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "bodies.h"
#include "platform/text/ascii.h"

namespace lorvish {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kSlice{100};

enum class Wait { Done, Stopped, TimedOut, Failed };

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

Wait waitFor(int fd, short events, std::chrono::milliseconds limit, const std::atomic<bool>& stop) {
    const auto until = Clock::now() + limit;
    for (;;) {
        if (stop.load()) return Wait::Stopped;
        const auto now = Clock::now();
        if (now >= until) return Wait::TimedOut;
        const auto slice = std::min<Clock::duration>(until - now, kSlice);
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slice).count()) + 1);
        if (rc > 0) return Wait::Done;
        if (rc < 0 && errno != EINTR) return Wait::Failed;
    }
}

bool dotted(const std::string& host, int port, std::vector<Address>& out) {
    in_addr a{};
    if (::inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
    Address one;
    auto* sin = reinterpret_cast<sockaddr_in*>(&one.addr);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(static_cast<std::uint16_t>(port));
    sin->sin_addr = a;
    one.length = sizeof(sockaddr_in);
    out.push_back(one);
    return true;
}

bool systemResolver(const std::string& host, int port, std::vector<Address>& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
    for (addrinfo* a = found; a; a = a->ai_next) {
        Address one;
        std::memcpy(&one.addr, a->ai_addr, a->ai_addrlen);
        one.length = a->ai_addrlen;
        out.push_back(one);
    }
    ::freeaddrinfo(found);
    return !out.empty();
}

// The resolver on a thread of its own, so that a slow one is left behind at
// the time-out or the stop.
Wait lookUp(const FetchSettings& s, const std::string& host, int port, const std::atomic<bool>& stop,
            std::vector<Address>& out) {
    if (dotted(host, port, out)) return Wait::Done;
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false, ok = false;
        std::vector<Address> found;
    };
    auto shared = std::make_shared<Shared>();
    Resolver resolver = s.resolver ? s.resolver : Resolver(systemResolver);
    std::thread([shared, resolver, host, port] {
        std::vector<Address> found;
        const bool ok = resolver(host, port, found);
        std::lock_guard lock(shared->m);
        shared->done = true, shared->ok = ok, shared->found = std::move(found);
        shared->cv.notify_all();
    }).detach();
    const auto until = Clock::now() + s.lookup;
    std::unique_lock lock(shared->m);
    while (!shared->done) {
        if (stop.load()) return Wait::Stopped;
        if (Clock::now() >= until) return Wait::TimedOut;
        shared->cv.wait_for(lock, kSlice);
    }
    if (!shared->ok) return Wait::Failed;
    out = std::move(shared->found);
    return Wait::Done;
}

Wait connectTo(const Address& a, std::chrono::milliseconds limit, const std::atomic<bool>& stop, Fd& sock) {
    sock.fd = ::socket(a.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sock.fd < 0) return Wait::Failed;
    if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&a.addr), a.length) == 0) return Wait::Done;
    if (errno != EINPROGRESS) return Wait::Failed;
    const Wait w = waitFor(sock.fd, POLLOUT, limit, stop);
    if (w != Wait::Done) return w;
    int err = 0;
    socklen_t len = sizeof err;
    return ::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 ? Wait::Done : Wait::Failed;
}

Wait sendAll(int fd, const std::string& text, std::chrono::milliseconds limit, const std::atomic<bool>& stop) {
    for (std::size_t sent = 0; sent < text.size();) {
        const Wait w = waitFor(fd, POLLOUT, limit, stop);
        if (w != Wait::Done) return w;
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return Wait::Failed;
        sent += static_cast<std::size_t>(n);
    }
    return Wait::Done;
}

// The reply read into a buffer; a lost connection reads as its end.
class Reader {
public:
    Reader(int fd, std::chrono::milliseconds limit, const std::atomic<bool>& stop) : fd_(fd), limit_(limit), stop_(stop) {}
    // More bytes into the buffer: Done with none added at the end of the reply.
    Wait fill() {
        if (closed_) return Wait::Done;
        for (;;) {
            const Wait w = waitFor(fd_, POLLIN, limit_, stop_);
            if (w != Wait::Done) return w;
            char buf[16384];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                closed_ = true;
                return Wait::Done;
            }
            data_.append(buf, static_cast<std::size_t>(n));
            return Wait::Done;
        }
    }
    // One head line without CR, up to LF or kMaxHeadLine bytes.
    Wait line(std::string& out, bool& end) {
        out.clear();
        end = false;
        for (;;) {
            while (pos_ < data_.size()) {
                const char c = data_[pos_++];
                ++headBytes_;
                if (c == '\n') return Wait::Done;
                if (c != '\r') out += c;
                if (out.size() >= kMaxHeadLine) return Wait::Done;
            }
            if (headBytes_ >= kMaxHead || closed_) {
                end = true;
                return Wait::Done;
            }
            const Wait w = fill();
            if (w != Wait::Done) return w;
        }
    }
    std::string take() {
        std::string rest = data_.substr(pos_);
        data_.clear();
        pos_ = 0;
        return rest;
    }
    bool closed() const { return closed_; }

private:
    int fd_;
    std::chrono::milliseconds limit_;
    const std::atomic<bool>& stop_;
    std::string data_;
    std::size_t pos_ = 0;
    std::size_t headBytes_ = 0;
    bool closed_ = false;
};

std::string statusText(int status) { return "Server returned a " + std::to_string(status) + " status response"; }

bool isHttp(const CNode& node) { return ascii::equalsNoCase(node.scheme(), "http"); }

std::uint64_t leadingNumber(std::string_view v) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < v.size() && ascii::isDigit(v[i]) && n < (1ull << 40); ++i) n = n * 10 + (v[i] - '0');
    return n;
}

// Whether a Location names the node's own document.
bool namesItself(const CNode& node, const std::string& value) {
    const std::string path = node.GetPath();
    std::string full = "http://" + node.host();
    if (node.port() != 80) full += ":" + std::to_string(node.port());
    full += path;
    for (const std::string& own : {node.linkText(), node.url(), full, path})
        if (ascii::equalsNoCase(value, own)) return true;
    return false;
}

enum class Step { Finished, Stopped, Again };

Step readReply(CNode& node, int fd, const FetchSettings& s, const std::atomic<bool>& stop) {
    Reader in(fd, s.receive, stop);
    int status = 0;
    bool self = false, moved = false;
    std::uint64_t size = 0;
    bool first = true;
    for (;;) {
        std::string line;
        bool end = false;
        const Wait w = in.line(line, end);
        if (w == Wait::Stopped) return Step::Stopped;
        if (w != Wait::Done) {
            node.addFlags(kNotVerified);
            return Step::Finished;
        }
        if (line.empty()) break;
        if (first) {
            first = false;
            std::size_t i = 0;
            while (i < line.size() && line[i] != ' ') ++i;
            while (i < line.size() && line[i] == ' ') ++i;
            if (i == line.size()) break;
            status = static_cast<int>(std::min<std::uint64_t>(leadingNumber(std::string_view(line).substr(i)), 999));
            if (status == 204) break;
            if (end) break;
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::size_t v = colon + 1;
            while (v < line.size() && ascii::isSpace(line[v])) ++v;
            const std::string value = line.substr(v);
            if (!value.empty()) {
                if (ascii::startsWithNoCase(line, "Content-type:")) {
                    node.setContentType(value);
                } else if (ascii::startsWithNoCase(line, "Last-modified:")) {
                    FileStatus fs = node.fileStatus();
                    fs.modified = ParseHttpDate(value);
                    node.setFileStatus(fs);
                } else if (ascii::startsWithNoCase(line, "Content-length:")) {
                    size = leadingNumber(value);
                    FileStatus fs = node.fileStatus();
                    fs.size = size;
                    node.setFileStatus(fs);
                } else if (ascii::startsWithNoCase(line, "Redirect:") || ascii::startsWithNoCase(line, "uri:") ||
                           ascii::startsWithNoCase(line, "location:")) {
                    if (namesItself(node, value)) self = true;
                    node.clearPath();
                    node.ParseUrl(value, nullptr);
                    node.ComposeUrl();
                    moved = true;
                }
            }
        }
        if (end) break;
    }

    if (status >= 200 && status <= 299) {
        node.clearFlags(kError);
        node.setStatusText({});
        int fd = -1;
        auto body = MakeCrawlTempName(s.tempDir, ExtensionForType(s.server, node.contentType().value_or("")), &fd);
        if (!body) {
            node.addFlags(kNotVerified);
            return Step::Finished;
        }
        Fd file{fd};
        std::uint64_t written = 0;
        const std::uint64_t want = size ? std::min<std::uint64_t>(size, kMaxBody) : kMaxBody;
        std::string chunk = in.take();
        for (;;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), want - written));
            if (n && ::write(file.fd, chunk.data(), n) != static_cast<ssize_t>(n)) {
                node.addFlags(kNotVerified);
                return Step::Finished;
            }
            written += n;
            if (written >= want || in.closed()) break;
            const Wait w = in.fill();
            if (w == Wait::Stopped) return Step::Stopped;
            if (w != Wait::Done) break;  // what was read counts
            chunk = in.take();
        }
        FileStatus fs = node.fileStatus();
        fs.size = written;
        fs.regular = true;
        node.setFileStatus(fs);
        node.setBody(std::move(body));
        return Step::Finished;
    }
    if (self) {
        node.addFlags(kVirtual);
    } else if (status == 301 || status == 302) {
        if (moved) return Step::Again;
        node.addFlags(kError);
        node.setStatusText(statusText(status));
    } else if (status == 401) {
        node.addFlags(kAuthRequired);
        node.setStatusText(statusText(status));
    } else if (status == 403) {
        node.addFlags(kForbidden);
        node.setStatusText(statusText(status));
    } else {
        node.addFlags(kError);
        node.setStatusText(statusText(status));
    }
    return Step::Finished;
}


Step fetchOnce(CNode& node, const FetchSettings& s, const std::atomic<bool>& stop) {
    if (node.formMethod()) node.setFormMethod(ascii::toUpper(*node.formMethod()));
    // No TLS here: such links stay unchecked rather than go out in the clear.
    if (!isHttp(node)) {
        node.addFlags(kNotVerified);
        return Step::Finished;
    }
    // A byte below the blank would end the request line or the head early.
    for (const std::string* part : {&node.host(), &node.directory()})
        for (char c : *part)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                node.addFlags(kNotVerified);
                return Step::Finished;
            }
    const bool proxy = !s.proxyHost.empty();
    const std::string host = proxy ? s.proxyHost : node.host();
    const int port = proxy ? s.proxyPort : node.port();

    std::vector<Address> found;
    const Wait looked = lookUp(s, host, port, stop, found);
    if (looked == Wait::Stopped) return Step::Stopped;
    if (looked != Wait::Done || found.empty()) {
        if (s.lookupFailed) s.lookupFailed(node.host());
        node.addFlags(kNotVerified);
        return Step::Finished;
    }
    Fd sock;
    const Wait connected = connectTo(found.front(), s.connect, stop, sock);
    if (connected == Wait::Stopped) return Step::Stopped;
    if (connected != Wait::Done) {
        node.addFlags(kNotVerified);
        return Step::Finished;
    }
    const Wait sent = sendAll(sock.fd, RequestText(node, s), s.receive, stop);
    if (sent == Wait::Stopped) return Step::Stopped;
    if (sent != Wait::Done) {
        node.addFlags(kNotVerified);
        return Step::Finished;
    }

    return readReply(node, sock.fd, s, stop);
}

}  // namespace

std::string RequestText(const CNode& node, const FetchSettings& s) {
    const std::string method = node.formMethod().value_or("GET");
    std::string text = method + " ";
    if (!s.proxyHost.empty()) text += "http://" + node.host() + ":" + std::to_string(node.port());
    text += node.GetPath();
    if (node.query()) text += "?" + *node.query();
    text += " HTTP/1.0\r\nUser-Agent: Brannock-Ostrel-Lorvish/2.0\r\n"
            "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\nHost: " + node.host() + "\r\n";
    if (ascii::equalsNoCase(method, "POST"))
        text += "Content-length: 20\r\nContent-type: application/x-www-form-urlencoded\r\n\r\nLink-Check=Test-Post\r\n";
    else
        text += "\r\n";
    return text;
}

bool FetchReply(CNode& node, int fd, const FetchSettings& settings, const std::atomic<bool>& stop) {
    return readReply(node, fd, settings, stop) != Step::Stopped;
}

bool HttpFetch(CNode& node, const FetchSettings& settings, const std::atomic<bool>& stop) {
    for (int fetches = 0; fetches < kMaxFetches; ++fetches) {
        const Step step = fetchOnce(node, settings, stop);
        if (step == Step::Stopped) return false;
        if (step == Step::Finished) return true;
    }
    node.addFlags(kError);
    node.setStatusText(kTooManyRedirections);
    return true;
}

}  // namespace lorvish
