#include "listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config.h"
#include "control_queue.h"
#include "counters.h"
#include "errors.h"
#include "events.h"
#include "fault.h"
#include "hooks.h"
#include "logfiles.h"
#include "netio.h"
#include "process.h"
#include "text.h"
#include "trace.h"

namespace {

using namespace std::chrono_literals;

constexpr int kMaxWorkers = 1024;
constexpr int kSemaphoreMax = 128;
constexpr uint32_t kLoopback = 0x7F000001;        // 127.0.0.1, host order
constexpr unsigned kOtherException = 0xE06D7363;  // a C++ exception in the clean-up

// A counting semaphore with a maximum: a release that would pass it fails
// and changes nothing.
class WorkSemaphore {
public:
    explicit WorkSemaphore(int max) : max_(max) {}
    bool release(int n = 1) {
        std::lock_guard<std::mutex> lock(m_);
        if (count_ + n > max_) return false;
        count_ += n;
        if (n == 1)
            cv_.notify_one();
        else
            cv_.notify_all();
        return true;
    }
    // Wakes every waiter for good (shutdown).
    void open_all() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return count_ > 0 || open_; });
        if (count_ > 0) --count_;
    }
    bool wait_for(std::chrono::milliseconds d) {
        std::unique_lock<std::mutex> lock(m_);
        if (!cv_.wait_for(lock, d, [this] { return count_ > 0 || open_; })) return false;
        if (count_ > 0) --count_;
        return true;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int count_ = 0;
    int max_;
    bool open_ = false;
};

// A control block of the pool with what the network layer keeps beside it.
struct Slot {
    TCB tcb;  // first: the pool's TCB* is its Slot*
    Slot* next_free;
    uint64_t deadline;  // ms (monotonic) at which a wait for a request head ends
    bool registered;    // in the waiting room's epoll set
    bool started;       // the transaction loop has run on it once
};

Slot* slot_of(TCB* t) { return reinterpret_cast<Slot*>(t); }

uint64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

using Waits = std::set<std::pair<uint64_t, Slot*>>;

struct Queue {
    std::mutex pending_lock, active_lock, dead_lock;
    // Connections waiting for a request head, by deadline; the waiting
    // room's thread watches their sockets.
    std::mutex waiting_lock;
    Waits waiting;
    int epoll_fd = -1;
    int wake_fd = -1;
    std::vector<std::thread> waiting_room;
    TCB* pending_head = nullptr;
    TCB* pending_tail = nullptr;
    int pending = 0;
    TCB* active_head = nullptr;
    int active = 0;
    TCB* dead_head = nullptr;
    int dead = 0;
    WorkSemaphore semaphore{kSemaphoreMax};
    std::vector<std::thread> workers;  // guarded by pending_lock
    std::atomic<int> live_workers{0};
    uint32_t last_growth = 0;
    bool grown_once = false;
    bool limit_reached = false;
    std::atomic<bool> exit{false};
};

// Published once the queue exists; the status and the dispatchers look at it
// from other threads.
std::atomic<Queue*> g_queue{nullptr};
ConnectionHandler g_connection_handler = nullptr;

std::mutex g_dispatcher_lock;
std::vector<std::thread> g_dispatchers;
std::atomic<int> g_listen_socket[2] = {-1, -1};  // plain, SSL

// Process-lifetime copies of settings that control blocks point at without
// owning them; a reload may replace the configuration under a kept connection.
const char* interned(const std::string& text) {
    static std::mutex m;
    static std::set<std::string> texts;
    std::lock_guard<std::mutex> lock(m);
    return texts.insert(text).first->c_str();
}

unsigned long block_id(const TCB* tcb) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(tcb));
}

// Finished blocks are kept for the next connections: a fresh block costs a
// 63 KB allocation, and its buffers need no clearing.
constexpr int kMaxFreeSlots = 1024;
std::mutex g_free_lock;
Slot* g_free_slots = nullptr;
int g_free_count = 0;

// Zeroes a reused block except the bytes of its buffers, which are only read
// after being written.
void zero_tcb(TCB* t) {
    auto* base = reinterpret_cast<unsigned char*>(t);
    auto clear = [base](size_t from, size_t to) { std::memset(base + from, 0, to - from); };
    clear(0, offsetof(TCB, ranges));
    clear(offsetof(TCB, range_count), offsetof(TCB, out_buffer));
    clear(offsetof(TCB, out_ptr), offsetof(TCB, in_buffer));
    clear(offsetof(TCB, in_end), offsetof(TCB, request_buffer));
    t->request_buffer[0] = 0;
    clear(offsetof(TCB, path_info), sizeof(TCB));
}

Slot* new_slot() {
    Slot* s;
    {
        std::lock_guard<std::mutex> lock(g_free_lock);
        s = g_free_slots;
        if (s) {
            g_free_slots = s->next_free;
            --g_free_count;
        }
    }
    if (!s) return static_cast<Slot*>(std::calloc(1, sizeof(Slot)));
    zero_tcb(&s->tcb);
    s->next_free = nullptr;
    s->deadline = 0;
    s->registered = s->started = false;
    return s;
}

// The release sequence of a block without freeing the block itself.
void release_owned(TCB* t);

void recycle(TCB* t) {
    release_owned(t);
    Slot* s = slot_of(t);
    {
        std::lock_guard<std::mutex> lock(g_free_lock);
        if (g_free_count < kMaxFreeSlots) {
            s->next_free = g_free_slots;
            g_free_slots = s;
            ++g_free_count;
            return;
        }
    }
    std::free(s);
}

void worker_main();
void park(TCB* t);
void append_pending(TCB* t);
void bury(TCB* t);

// Caller holds pending_lock.
void grow_pool(int n) {
    Queue& q = *g_queue.load();
    if (q.limit_reached) return;
    int created = static_cast<int>(q.workers.size());
    int target = created + n;
    int max_threads = static_cast<int>(g_config.max_threads);
    if (target > max_threads) {
        q.limit_reached = true;
        trace("Reached configured worker thread limit of %d\n", max_threads);
        target = max_threads;
    }
    if (target > kMaxWorkers) {
        q.limit_reached = true;
        trace("Reached absolute worker thread limit of %d\n", kMaxWorkers);
        target = kMaxWorkers;
    }
    while (static_cast<int>(q.workers.size()) < target) {
        q.live_workers.fetch_add(1);
        try {
            q.workers.emplace_back(worker_main);
        } catch (...) {
            q.live_workers.fetch_sub(1);
            break;
        }
    }
}

TCB* take_pending() {
    Queue& q = *g_queue.load();
    std::lock_guard<std::mutex> lock(q.pending_lock);
    TCB* t = q.pending_head;
    if (!t) return nullptr;
    q.pending_head = t->next;
    if (q.pending_head)
        q.pending_head->prev = nullptr;
    else
        q.pending_tail = nullptr;
    t->next = t->prev = nullptr;
    --q.pending;
    return t;
}

void worker_main() {
    Queue& q = *g_queue.load();
    for (;;) {
        TCB* t = take_pending();
        if (!t) {
            q.semaphore.wait();
            if (q.exit) break;
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(q.active_lock);
            t->next = q.active_head;
            t->prev = nullptr;
            if (q.active_head) q.active_head->prev = t;
            q.active_head = t;
            ++q.active;
        }
        t->thread_id = static_cast<uint32_t>(syscall(SYS_gettid));
        t->thread_handle = static_cast<uintptr_t>(pthread_self());
        if (tracing(0x30))
            trace("Activated TCB %lX. %d pending requests left.\n", block_id(t), pending_count());
        Slot* s = slot_of(t);
        const bool resumed = s->started;
        s->started = true;
        // The requests of this turn see one configuration, whatever a reload
        // publishes meanwhile.
        ConfigHold hold;
        if (g_connection_handler(t, resumed) == ConnectionEnd::kWaiting)
            park(t);
        else
            free_dead_blocks();  // at once: a finished block holds 63 KB
    }
    q.live_workers.fetch_sub(1);
}

// ---- The waiting room: connections between requests hold no worker ----

void unlink_active(TCB* t) {
    Queue& q = *g_queue.load();
    std::lock_guard<std::mutex> lock(q.active_lock);
    if (t->prev)
        t->prev->next = t->next;
    else if (q.active_head == t)
        q.active_head = t->next;
    if (t->next) t->next->prev = t->prev;
    t->next = t->prev = nullptr;
    --q.active;
}

// Watches the socket (again) for one readiness report. Caller holds
// waiting_lock.
void arm(Slot* s) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.ptr = s;
    if (epoll_ctl(g_queue.load()->epoll_fd, s->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, s->tcb.socket, &ev) == 0)
        s->registered = true;
}

// A worker hands back a kept connection whose next head is not in yet. The
// wait for the whole head is bounded by RecvTimeout.
void park(TCB* t) {
    Queue& q = *g_queue.load();
    unlink_active(t);
    Slot* s = slot_of(t);
    {
        std::lock_guard<std::mutex> lock(q.waiting_lock);
        if (!q.exit) {
            s->deadline = now_ms() + g_config.recv_timeout;
            q.waiting.emplace(s->deadline, s);
            arm(s);
            return;
        }
    }
    hard_close(t->socket);
    bury(t);
}

// Queues the connections whose wait is over; their reads then see the end.
void expire_waits() {
    Queue& q = *g_queue.load();
    std::vector<Slot*> due;
    {
        std::lock_guard<std::mutex> lock(q.waiting_lock);
        const uint64_t now = now_ms();
        while (!q.waiting.empty() && q.waiting.begin()->first <= now) {
            Slot* s = q.waiting.begin()->second;
            q.waiting.erase(q.waiting.begin());
            epoll_event none{};
            epoll_ctl(q.epoll_fd, EPOLL_CTL_MOD, s->tcb.socket, &none);
            due.push_back(s);
        }
    }
    for (Slot* s : due) {
        shutdown(s->tcb.socket, SHUT_RD);
        append_pending(&s->tcb);
    }
}

int next_wait_ms() {
    Queue& q = *g_queue.load();
    std::lock_guard<std::mutex> lock(q.waiting_lock);
    if (q.waiting.empty()) return 1000;
    const uint64_t now = now_ms(), first = q.waiting.begin()->first;
    return first <= now ? 0 : static_cast<int>(std::min<uint64_t>(first - now, 1000));
}

// Threads sharing the waiting room's epoll set; each readiness report (one
// shot) goes to one of them, so a busy machine does not queue every
// connection behind one thread.
constexpr int kWaitingRoomThreads = 4;

void waiting_room_main() {
    Queue& q = *g_queue.load();
    epoll_event events[256];
    while (!q.exit) {
        int n = epoll_wait(q.epoll_fd, events, 256, next_wait_ms());
        if (q.exit) break;
        for (int i = 0; i < n; ++i) {
            auto* s = static_cast<Slot*>(events[i].data.ptr);
            if (!s) continue;  // the stop: the wake stays readable for every thread
            {
                std::lock_guard<std::mutex> lock(q.waiting_lock);
                // A report that raced with the deadline: the block has gone on.
                if (!q.waiting.erase({s->deadline, s})) continue;
            }
            if (request_head_ready(&s->tcb)) {
                append_pending(&s->tcb);
                continue;
            }
            std::lock_guard<std::mutex> lock(q.waiting_lock);
            q.waiting.emplace(s->deadline, s);
            arm(s);
        }
        expire_waits();
    }
}

void start_waiting_room() {
    Queue& q = *g_queue.load();
    q.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    q.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (q.epoll_fd < 0 || q.wake_fd < 0) {
        trace("Failed to create work queue semaphore, code=%d\n", errno);
        raise_fatal();
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    epoll_ctl(q.epoll_fd, EPOLL_CTL_ADD, q.wake_fd, &ev);
    for (int i = 0; i < kWaitingRoomThreads; ++i) q.waiting_room.emplace_back(waiting_room_main);
}

// Ends the waiting room's thread and resets every connection still waiting.
void stop_waiting_room() {
    Queue& q = *g_queue.load();
    uint64_t one = 1;
    if (q.wake_fd >= 0 && write(q.wake_fd, &one, sizeof one) < 0) {
    }
    for (auto& t : q.waiting_room)
        if (t.joinable()) t.join();
    q.waiting_room.clear();
    Waits left;
    {
        std::lock_guard<std::mutex> lock(q.waiting_lock);
        left.swap(q.waiting);
    }
    for (auto& w : left) {
        hard_close(w.second->tcb.socket);
        recycle(&w.second->tcb);
    }
}

TCB* create_tcb(int sock, bool ssl, const sockaddr_in& client, const sockaddr_in& local, int port) {
    Slot* slot = new_slot();
    if (!slot) return nullptr;
    TCB* t = &slot->tcb;
    t->socket = sock;
    t->is_ssl = ssl ? 1 : 0;
    std::memcpy(t->client_ip, &client.sin_addr.s_addr, 4);
    std::memcpy(t->local_ip, &local.sin_addr.s_addr, 4);
    t->server_port = port;
    t->main_window = main_window();
    t->service_mode = g_process.service ? 1 : 0;
    t->ext_trace = (g_config.trace_flags & kTraceExtensions) ? 1 : 0;
    t->temp_dir = interned(g_config.temp_dir);
    t->server_software = strdup(TCB_SERVER_SOFTWARE);
    t->server_name = "<opening>";
    t->file_handle = -1;
    t->user_token = -1;
    // Until the identity is resolved the request belongs to the main log.
    t->access_log = main_access_log();
    t->content_length = -1;
    t->ims_length = -1;
    t->start_ticks = tcb_ticks();
    t->ntlm_state = 1;
    t->cgi_event = eventfd(0, EFD_CLOEXEC);
    t->isapi_done_event = -1;
    reset_buffers(t);
    if (!t->server_software || t->cgi_event < 0) {
        const int e = errno;
        if (t->cgi_event >= 0) close(t->cgi_event);
        std::free(t->server_software);
        std::free(slot);
        errno = e;
        return nullptr;
    }
    return t;
}

// ---- Refusals: the 503 replies, written away from the accept loop ----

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

// Out of descriptors or buffers: the connections already open will end and
// free some, so the listener waits a moment instead of failing.
bool resource_accept_error(int e) { return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM; }

bool transient_accept_error(int e) {
    // The connection failed before it was taken; the listener is fine.
    switch (e) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case EAGAIN:
            return true;
        default:
            return false;
    }
}

// The kernel's own limit: bursts of connections wait in the backlog, not in
// client retries.
int listen_backlog() {
    int backlog = SOMAXCONN;
    if (FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "re")) {
        char text[32] = {};
        size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        int value = 0;
        auto [end, ec] = std::from_chars(text, text + n, value);
        if (ec == std::errc() && end != text && value > 0) backlog = value;
    }
    return backlog;
}

// Steps 1 and 2 of the dispatcher: a listening socket, or -1 after the trace line.
int open_listener(bool ssl, int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        trace("Could not get listener socket, code = %d\n", errno);
        return -1;
    }
    int on = 1;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        trace("Could not set SO_REUSEADDR, code = %d\n", errno);
        close(s);
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        trace("bind all IPs to port %d failed, code = %d.\n", port, errno);
        close(s);
        return -1;
    }
    if (listen(s, listen_backlog()) != 0) {
        trace("listen() failed, code = %d.\n", errno);
        close(s);
        return -1;
    }
    if (tracing(kTraceSockets)) trace("Listening on %ssocket %d, port %d.\n", ssl ? "SSL " : "", s, port);
    return s;
}

const int on_flag = 1;

void set_timeout(int sock, int option, uint32_t ms, const char* name) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (setsockopt(sock, SOL_SOCKET, option, &tv, sizeof tv) != 0 && tracing(kTraceSockets))
        trace("Could not set %s, code = %d\n", name, errno);
}

// Hard-closes the recorded listening socket of a dispatcher.
void close_listener(int slot) {
    int s = g_listen_socket[slot].exchange(-1);
    hard_close(s);
}

}  // namespace

// ---------------------------------------------------------------------------

void create_queue(ConnectionHandler handler) {
    g_connection_handler = handler;
    if (g_queue) return;
    g_queue = new Queue;
    start_waiting_room();
    start_refusals();
    std::lock_guard<std::mutex> lock(g_queue.load()->pending_lock);
    grow_pool(static_cast<int>(g_config.num_initial_threads));
}

bool queue_created() { return g_queue != nullptr; }

void start_dispatcher(bool ssl) {
    std::lock_guard<std::mutex> lock(g_dispatcher_lock);
    g_dispatchers.emplace_back(dispatcher_thread, ssl);
}

void stop_dispatchers() {
    // shutdown() makes a blocked accept return; the dispatcher then sees the
    // exit flag and closes its socket itself.
    for (auto& s : g_listen_socket) {
        int fd = s.load();
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(g_dispatcher_lock);
        threads.swap(g_dispatchers);
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

void dispatcher_thread(bool ssl) {
    const int slot = ssl ? 1 : 0;
    int failures = 0;
    for (;;) {
        const int port = static_cast<int>(ssl ? published_config()->ssl_port : published_config()->tcp_port);
        int ls = open_listener(ssl, port);
        if (ls < 0) break;
        g_listen_socket[slot] = ls;
        if (g_exit_flag) {
            close_listener(slot);
            return;
        }

        bool failed = false;
        for (;;) {
            if (g_exit_flag) {
                close_listener(slot);
                return;
            }
            sockaddr_in client{};
            socklen_t clen = sizeof client;
            int sock = accept4(ls, reinterpret_cast<sockaddr*>(&client), &clen, SOCK_CLOEXEC);
            if (sock < 0) {
                if (g_exit_flag) {
                    close_listener(slot);
                    return;
                }
                if (transient_accept_error(errno)) continue;
                if (resource_accept_error(errno)) {
                    if (tracing(kTraceSockets)) trace("accept() short of resources, code = %d\n", errno);
                    std::this_thread::sleep_for(50ms);
                    continue;
                }
                trace(
                    "accept() failed, code = %d. This probably means the TCP service has failed. "
                    "Attempting recovery...\n",
                    errno);
                close_listener(slot);
                failed = true;
                break;
            }
            ConfigHold hold;  // one configuration for the whole admission
            sockaddr_in local{};
            socklen_t llen = sizeof local;
            if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &llen) != 0) {
                if (tracing(kTraceSockets)) trace("getsockname(%d...) failed, code = %d\n", sock, errno);
                hard_close(sock);
                continue;
            }
            failures = 0;
            if (tracing(0x2010)) trace("Connect received and accepted.\n");
            set_timeout(sock, SO_SNDTIMEO, g_config.send_timeout, "SO_SNDTIMEO");
            set_timeout(sock, SO_RCVTIMEO, g_config.recv_timeout, "SO_RCVTIMEO");
            // Replies leave at once: the last piece of a reply must not wait
            // for the client's delayed acknowledgement.
            setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on_flag, sizeof on_flag);

            std::unique_lock<std::timed_mutex> admission(g_control_mutex, std::defer_lock);
            if (!admission.try_lock_for(60s)) {
                trace("GACK! The CTRL mutex is deadlocked!\n");
                hard_close(sock);
                continue;
            }
            bool local_client = ntohl(client.sin_addr.s_addr) == kLoopback;
            // Every open connection counts, waiting ones too: they hold a
            // descriptor and a block each.
            int active = open_connections();
            if (ssl && (g_paused || active >= static_cast<int>(g_config.max_connects))) {
                if (tracing(0x2020)) trace("503 on SSL connect, die quietly\n");
                hard_close(sock);
            } else if (g_paused && !local_client) {
                refuse(sock, true, offline_message(), g_config.server_admin);
            } else if (active < static_cast<int>(g_config.max_connects) || local_client) {
                if (tracing(0x2010)) trace("Queueing transaction...\n");
                queue_connection(sock, ssl, client, local, ntohs(local.sin_port));
            } else {
                ++g_counters->too_busy;
                log_error("Server reached max concurrent transaction limit");
                refuse(sock, false, g_config.too_busy_msg, g_config.server_admin);
            }
        }
        if (!failed) break;
        if (++failures > 10) {
            trace("Failed to recover from accept() failures. Shutting down.\n");
            break;
        }
    }
    close_listener(slot);
    // A port that cannot be opened (one in use, say) is a failed start.
    set_exit_status(1);
    post_close_request();
}

void queue_connection(int sock, bool ssl, const sockaddr_in& client, const sockaddr_in& local, int port) {
    TCB* t = g_queue ? create_tcb(sock, ssl, client, local, port) : nullptr;
    if (!t && (errno == EMFILE || errno == ENFILE)) {
        // Short of descriptors, not of memory: this connection is refused and
        // the server goes on.
        if (tracing(kTraceSockets)) trace("No descriptor for a new TCB, code = %d\n", errno);
        hard_close(sock);
        return;
    }
    if (!t) {
        beep();
        trace("SERIOUS ERROR: Failed to allocate TCB, code = %d\n", errno);
        hard_close(sock);
        post_close_request();
        return;
    }
    append_pending(t);
}

namespace {

void append_pending(TCB* t) {
    Queue& q = *g_queue.load();
    {
        std::lock_guard<std::mutex> lock(q.pending_lock);
        t->next = nullptr;
        t->prev = q.pending_tail;
        if (q.pending_tail)
            q.pending_tail->next = t;
        else
            q.pending_head = t;
        q.pending_tail = t;
        ++q.pending;
        uint32_t now = tcb_ticks();
        if (q.pending >= static_cast<int>(g_config.thread_creation_threshold) &&
            (!q.grown_once || now - q.last_growth > 5000)) {
            q.last_growth = now;
            q.grown_once = true;
            grow_pool(static_cast<int>(g_config.thread_creation_increment));
        }
    }
    q.semaphore.release();
}

}  // namespace

int active_count() {
    if (!g_queue) return 0;
    std::lock_guard<std::mutex> lock(g_queue.load()->active_lock);
    return g_queue.load()->active;
}

int waiting_count() {
    if (!g_queue) return 0;
    std::lock_guard<std::mutex> lock(g_queue.load()->waiting_lock);
    return static_cast<int>(g_queue.load()->waiting.size());
}

int open_connections() { return pending_count() + active_count() + waiting_count(); }

int pending_count() {
    if (!g_queue) return 0;
    std::lock_guard<std::mutex> lock(g_queue.load()->pending_lock);
    return g_queue.load()->pending;
}

int worker_count() {
    if (!g_queue) return 0;
    std::lock_guard<std::mutex> lock(g_queue.load()->pending_lock);
    return static_cast<int>(g_queue.load()->workers.size());
}

namespace {

void bury(TCB* tcb) {
    Queue& q = *g_queue.load();
    std::lock_guard<std::mutex> lock(q.dead_lock);
    tcb->next = q.dead_head;
    q.dead_head = tcb;
    ++q.dead;
}

}  // namespace

void deactivate(TCB* tcb) {
    unlink_active(tcb);
    bury(tcb);
    if (tracing(0x30)) trace("Deactivated TCB %lX. %d active TCBs left.\n", block_id(tcb), active_count());
}

void free_dead_blocks() {
    if (!g_queue) return;
    Queue& q = *g_queue.load();
    std::lock_guard<std::mutex> lock(q.dead_lock);
    while (q.dead_head) {
        TCB* t = q.dead_head;
        q.dead_head = t->next;
        --q.dead;
        if (tracing(0x30)) trace("Cleaning up TCB %lX.\n", block_id(t));
        try {
            recycle(t);
        } catch (...) {
            char heading[64];
            std::snprintf(heading, sizeof heading, "EXCEPTION 0x%08X cleaning up TCB", kOtherException);
            report_fault(0xAFEE0FA4, heading, kOtherException, 0, nullptr, 0);
        }
    }
    q.dead = 0;
}

void release_tcb(TCB* t) {
    release_owned(t);
    std::free(t);
}

namespace {

void release_owned(TCB* t) {
    if (t->ssl_connection) SSL_free(static_cast<SSL*>(t->ssl_connection));
    t->ssl_connection = nullptr;
    if (t->ssl_session) SSL_SESSION_free(static_cast<SSL_SESSION*>(t->ssl_session));
    t->ssl_session = nullptr;
    if (t->file_handle >= 0) close(t->file_handle);
    t->file_handle = -1;
    std::free(t->client_dns_name);
    std::free(t->client_addr_text);
    std::free(t->server_software);
    std::free(t->range);
    std::free(t->auth_type);
    std::free(t->auth_realm);
    // An account token made for the connection is one malloc block.
    if (t->own_token && t->user_token != -1) std::free(reinterpret_cast<void*>(t->user_token));
    for (int i = 0; i < t->request_header_count; ++i) {
        std::free(t->request_headers[i].name);
        std::free(t->request_headers[i].value);
    }
    for (int i = 0; i < t->response_header_count; ++i) {
        std::free(t->response_headers[i].name);
        std::free(t->response_headers[i].value);
    }
    // A program runs in a process group of its own, with what it started.
    if (t->cgi_process > 0) kill(-t->cgi_process, SIGKILL);
    if (t->cgi_thread > 0) close(t->cgi_thread);
    t->cgi_process = t->cgi_thread = 0;
    if (t->cgi_event >= 0) close(t->cgi_event);
    if (t->isapi_done_event > 0) close(t->isapi_done_event);
    if (t->socket >= 0) hard_close(t->socket);
}

}  // namespace

int detach_socket(TCB* tcb) {
    if (!g_queue) {
        const int s = tcb->socket;
        tcb->socket = -1;
        return s;
    }
    std::lock_guard<std::mutex> lock(g_queue.load()->active_lock);
    const int s = tcb->socket;
    tcb->socket = -1;
    return s;
}

void hard_close(int& sock) {
    if (sock == -1) return;
    linger lg{1, 0};
    setsockopt(sock, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(sock);
    if (tracing(kTraceSockets)) trace("Socket %d hard-closed, RST sent.\n", sock);
    sock = -1;
}

void kill_all() {
    if (!g_queue) return;
    std::lock_guard<std::mutex> lock(g_queue.load()->active_lock);
    for (TCB* t = g_queue.load()->active_head; t; t = t->next) {
        // The worker may be inside a call on this socket: reset and shut it
        // down so that the call fails at once, and let the worker close the
        // descriptor, which could otherwise be reused under it.
        if (t->socket >= 0) {
            linger lg{1, 0};
            setsockopt(t->socket, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
            shutdown(t->socket, SHUT_RDWR);
            if (tracing(kTraceSockets)) trace("Socket %d hard-closed, RST sent.\n", t->socket);
        }
        if (t->cgi_process > 0) {
            kill(-t->cgi_process, SIGKILL);
            if (t->cgi_thread > 0) close(t->cgi_thread);
            t->cgi_process = t->cgi_thread = 0;
            uint64_t one = 1;
            if (t->cgi_event >= 0 && write(t->cgi_event, &one, sizeof one) < 0) {
            }
        }
    }
}

void stop_queue() {
    if (!g_queue) return;
    Queue& q = *g_queue.load();
    q.exit = true;
    stop_refusals();
    stop_waiting_room();
    while (TCB* t = take_pending()) {
        q.semaphore.wait_for(2000ms);
        hard_close(t->socket);
        recycle(t);
    }
    kill_all();
    int max_threads = static_cast<int>(g_config.max_threads);
    if (!q.semaphore.release(max_threads)) {
        beep();
        trace("Shutdown - queue lock non-zero!\n");
    }
    // Every worker must see the exit flag, however many there are.
    q.semaphore.open_all();
    for (int i = 0; i < 300 && active_count() > 0; ++i) std::this_thread::sleep_for(100ms);
    free_dead_blocks();
    for (int i = 0; i < 100 && q.live_workers.load() > 0; ++i) std::this_thread::sleep_for(20ms);
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(q.pending_lock);
        workers.swap(q.workers);
    }
    bool all_ended = q.live_workers.load() == 0;
    for (auto& w : workers) {
        if (all_ended)
            w.join();
        else
            w.detach();
    }
}
