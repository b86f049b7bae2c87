// The refusal thread: a refused client's request is read and dropped, then
// the 503 reply goes out, away from the workers that accept.
#include "server/net/connections.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/core/errors.h"
#include "server/core/text.h"
#include "server/core/trace.h"

namespace connections {

namespace {

// Formats and sends the 503 reply, then closes the socket normally.
void send_503(int& sock, bool paused, const std::string& message, const std::string& admin) {
    char date[64];
    http_timestr(time(nullptr), date);
    std::string reply;
    reply.resize(1024 + message.size() + 2 * admin.size());
    int len = std::snprintf(
        reply.data(), reply.size(),
        "HTTP/1.0 503 Service Unavailable\r\nRetry-After: %d\r\nDate: %s\r\nServer: %s\r\n"
        "Content-Type: text/html\r\n\r\n<HTML><HEAD><TITLE>503 Service Unavailable</TITLE>"
        "</HEAD>\n<BODY><H1>503 Service Unavailable</H1>\n<HR>\n%s\n<HR><A HREF=\"mailto:%s\">"
        "<ADDRESS>%s</ADDRESS></A></BODY></HTML>",
        paused ? 600 : 30, date, TCB_SERVER_SOFTWARE, message.c_str(), admin.c_str(), admin.c_str());
    reply.resize(static_cast<size_t>(len));
    size_t done = 0;
    while (done < reply.size()) {
        ssize_t n = send(sock, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (tracing(kTraceSockets)) trace("Failed to send 503 message, %d\n", errno);
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(sock);
    sock = -1;
}

// A refused client whose request is being read and dropped before its reply.
struct Refusal {
    int sock;
    bool paused;
    bool arrived;
    uint64_t deadline;  // the drain waits at most 500 ms for a first byte
    std::string message, admin;
};

// Refusals in progress at once; beyond it a refused client is reset.
constexpr int kMaxRefusals = 1024;

struct Refusals {
    std::mutex lock;
    std::vector<Refusal*> incoming;
    int epoll_fd = -1;
    int wake_fd = -1;
    std::atomic<int> count{0};
    std::atomic<bool> stop{false};
    std::thread thread;
};
Refusals* g_refusals = nullptr;

enum class Drain { kWait, kReply, kDrop };

// Reads and drops what the client has sent: once something came, until
// nothing more is waiting (or the time is up, for a client that never stops).
Drain drain(Refusal& r) {
    char discard[2048];
    for (int i = 0; i < 64; ++i) {
        ssize_t n = recv(r.sock, discard, sizeof discard, MSG_DONTWAIT);
        if (n > 0) {
            r.arrived = true;
            continue;
        }
        if (n == 0) return Drain::kReply;  // the client has finished sending
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return r.arrived ? Drain::kReply : Drain::kWait;
        return Drain::kDrop;
    }
    return now_ms() >= r.deadline ? Drain::kReply : Drain::kWait;
}

// True when the refusal is over (replied to or reset).
bool advance(Refusal& r, bool time_up) {
    Drain d = drain(r);
    if (d == Drain::kWait && time_up) d = Drain::kReply;
    if (d == Drain::kWait) return false;
    if (d == Drain::kDrop)
        hard_close(r.sock);
    else
        send_503(r.sock, r.paused, r.message, r.admin);
    return true;
}

void refusals_main() {
    Refusals& rq = *g_refusals;
    std::vector<Refusal*> open;
    epoll_event events[64];
    while (!rq.stop) {
        int n = epoll_wait(rq.epoll_fd, events, 64, open.empty() ? 1000 : 100);
        if (rq.stop) break;
        for (int i = 0; i < n; ++i) {
            auto* r = static_cast<Refusal*>(events[i].data.ptr);
            if (r) {
                if (r->sock >= 0 && advance(*r, false)) r->sock = -1;
                continue;
            }
            uint64_t count;
            if (read(rq.wake_fd, &count, sizeof count) < 0) {
            }
            std::vector<Refusal*> fresh;
            {
                std::lock_guard<std::mutex> lock(rq.lock);
                fresh.swap(rq.incoming);
            }
            for (Refusal* f : fresh) {
                open.push_back(f);
                epoll_event ev{};
                ev.events = EPOLLIN | EPOLLRDHUP;
                ev.data.ptr = f;
                epoll_ctl(rq.epoll_fd, EPOLL_CTL_ADD, f->sock, &ev);
                if (advance(*f, false)) f->sock = -1;
            }
        }
        const uint64_t now = now_ms();
        for (auto it = open.begin(); it != open.end();) {
            Refusal* r = *it;
            if (r->sock >= 0 && now >= r->deadline && advance(*r, true)) r->sock = -1;
            if (r->sock < 0) {
                delete r;
                rq.count.fetch_sub(1);
                it = open.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Refusal* r : open) {
        if (r->sock >= 0) close(r->sock);
        delete r;
    }
}

}  // namespace

void start_refusals() {
    if (g_refusals) return;
    auto* rq = new Refusals;
    rq->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    rq->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (rq->epoll_fd < 0 || rq->wake_fd < 0) {
        trace("Failed to create work queue semaphore, code=%d\n", errno);
        raise_fatal();
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    epoll_ctl(rq->epoll_fd, EPOLL_CTL_ADD, rq->wake_fd, &ev);
    g_refusals = rq;
    rq->thread = std::thread(refusals_main);
}

void stop_refusals() {
    Refusals* rq = g_refusals;
    if (!rq) return;
    rq->stop = true;
    uint64_t one = 1;
    if (write(rq->wake_fd, &one, sizeof one) < 0) {
    }
    if (rq->thread.joinable()) rq->thread.join();
    for (Refusal* r : rq->incoming) {
        close(r->sock);
        delete r;
    }
    rq->incoming.clear();
}

// Hands a refused connection to the refusal thread. `message` and `admin`
// are copies taken under the admission lock: a reload may rebuild the
// configuration once it is released.
void refuse(int& sock, bool paused, std::string message, std::string admin) {
    if (tracing(0x2020)) trace("%s, send error message and close.\n", paused ? "Paused" : "Too Busy");
    Refusals* rq = g_refusals;
    if (!rq || rq->stop || rq->count.load() >= kMaxRefusals) {
        hard_close(sock);
        return;
    }
    rq->count.fetch_add(1);
    auto* r = new Refusal{sock, paused, false, now_ms() + 500, std::move(message), std::move(admin)};
    sock = -1;
    {
        std::lock_guard<std::mutex> lock(rq->lock);
        rq->incoming.push_back(r);
    }
    uint64_t one = 1;
    if (write(rq->wake_fd, &one, sizeof one) < 0) {
    }
}

}  // namespace connections
