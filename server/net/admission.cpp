// Accepting and admission: the workers take new connections off the
// listening sockets in their epoll sets, and each is admitted (a new
// control block, pending), refused with a 503 or dropped.
#include "server/net/connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "server/core/config.h"
#include "server/core/control_queue.h"
#include "server/core/counters.h"
#include "server/core/hooks.h"
#include "server/core/logfiles.h"
#include "server/core/process.h"
#include "server/core/tcb_clear.h"
#include "server/core/trace.h"
#include "server/net/netio.h"

namespace connections {

Intake g_intakes[2];

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1, host order

}  // namespace

// An address's places. A kept connection leaves its place and takes it again
// around every wait: it changes the count through its own pointer, without
// the lock, which only the admissions and the ends of connections take.
struct AddressShare {
    std::atomic<int> places{0};
    int holders = 0;  // admissions and open connections; guarded by g_address_lock
};

namespace {

// The open connections of each client address: one address, the local one
// too, may hold at most a quarter of MaxConnects, so that slow or silent
// connections from one place leave room for everyone else.
std::mutex g_address_lock;
std::unordered_map<uint32_t, AddressShare> g_address_places;

int places_of(uint32_t address) {
    std::lock_guard<std::mutex> lock(g_address_lock);
    const auto it = g_address_places.find(address);
    return it == g_address_places.end() ? 0 : it->second.places.load(std::memory_order_relaxed);
}

// Caller holds g_address_lock.
void let_go(std::unordered_map<uint32_t, AddressShare>::iterator it) {
    if (--it->second.holders == 0) g_address_places.erase(it);
}

// An admitted connection counts as open from its admission on, so that the
// next admission sees it before its block exists.
void take_place(uint32_t address) {
    if (Pool* q = g_pool.load()) q->open.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(g_address_lock);
    AddressShare& share = g_address_places[address];
    ++share.holders;
    share.places.fetch_add(1, std::memory_order_relaxed);
}

void give_back_place(uint32_t address) {
    if (Pool* q = g_pool.load()) q->open.fetch_sub(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(g_address_lock);
    const auto it = g_address_places.find(address);
    if (it == g_address_places.end()) return;
    it->second.places.fetch_sub(1, std::memory_order_relaxed);
    let_go(it);
}

// Refusals of each address and limit since their last error-log line: a
// client that keeps asking past its limit would otherwise write a line a
// refusal, tens of megabytes a minute.
struct RefusalNote {
    uint64_t last_ms = 0;
    uint64_t unreported = 0;
    std::string limit;
};
constexpr uint64_t kNoteMs = 60000;
std::mutex g_note_lock;
std::unordered_map<uint64_t, RefusalNote> g_notes;  // by address << 8 | limit

// Caller holds g_note_lock.
void write_refusals(uint32_t address, RefusalNote& n, uint64_t now) {
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address, ip, sizeof ip);
    log_errorf("Server reached max concurrent transaction limit for %s: %s; %llu refused in the last minute",
               ip, n.limit.c_str(), static_cast<unsigned long long>(n.unreported));
    n.last_ms = now;
    n.unreported = 0;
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

TCB* create_tcb(int sock, bool ssl, const sockaddr_in& client, const sockaddr_in& local, int port) {
    Slot* slot = new_slot();
    if (!slot) return nullptr;
    TCB* t = tcb_of(slot);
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
    start_request_fields(t);
    t->start_ticks = tcb_ticks();
    t->ntlm_state = 1;
    t->cgi_event = -1;  // made when a program first runs on the connection
    t->isapi_done_event = -1;
    reset_buffers(t);
    if (!t->server_software) {
        discard_slot(slot);
        errno = ENOMEM;
        return nullptr;
    }
    enroll(slot);
    return t;
}

// An admitted connection in a new control block, or null (its place given
// back) when none can be made.
TCB* admitted_block(int sock, bool ssl, const sockaddr_in& client, const sockaddr_in& local, int port) {
    TCB* t = g_pool ? create_tcb(sock, ssl, client, local, port) : nullptr;
    if (!t) give_back_place(client.sin_addr.s_addr);
    if (!t && (errno == EMFILE || errno == ENFILE)) {
        // Short of descriptors, not of memory: this connection is refused and
        // the server goes on.
        if (tracing(kTraceSockets)) trace("No descriptor for a new TCB, code = %d\n", errno);
        hard_close(sock);
        return nullptr;
    }
    if (!t) {
        beep();
        trace("SERIOUS ERROR: Failed to allocate TCB, code = %d\n", errno);
        hard_close(sock);
        post_close_request();
        return nullptr;
    }
    return t;
}

constexpr uint64_t kRestMs = 50;

// Caller holds `use`.
void rest(Intake& in) {
    in.rest_until = now_ms() + kRestMs;
    if (!in.resting.exchange(true)) unwatch(in);
}

// Wakes the listener thread of a failed listening socket.
void report_failure(Intake& in) {
    std::lock_guard<std::mutex> lock(in.lock);
    in.failed = true;
    in.cv.notify_all();
}

// Admits a connection just accepted: its block, pending, for the caller to
// serve, or null when it is refused (the reply goes out on the refusal
// thread) or dropped. The caller holds the configuration.
TCB* admit(Intake& in, int sock, const sockaddr_in& client) {
    const bool ssl = in.ssl;
    sockaddr_in local{};
    socklen_t llen = sizeof local;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &llen) != 0) {
        if (tracing(kTraceSockets)) trace("getsockname(%d...) failed, code = %d\n", sock, errno);
        hard_close(sock);
        return nullptr;
    }
    if (!in.accepted.load(std::memory_order_relaxed)) in.accepted = true;
    if (tracing(0x2010)) trace("Connect received and accepted.\n");

    // The verdict is reached under the lock (with a place taken for an
    // admitted connection); the work it leads to is done without it.
    enum class Verdict { kQueue, kDrop, kPaused, kBusy } verdict;
    std::string message, admin, limit;
    RefusalLimit which = RefusalLimit::kShare;
    {
        std::unique_lock<std::timed_mutex> admission(g_control_mutex, std::defer_lock);
        if (!admission.try_lock_for(60s)) {
            trace("GACK! The CTRL mutex is deadlocked!\n");
            hard_close(sock);
            return nullptr;
        }
        const bool local_client = ntohl(client.sin_addr.s_addr) == kLoopback;
        // Every open connection counts, waiting ones too: they hold a
        // descriptor and a block each. A local client is never refused for
        // remote ones, on either port, but holds no more than its share.
        const int active = open_connections();
        const int max = static_cast<int>(g_config.max_connects);
        const int share = std::max(1, max / 4);
        const bool room = places_of(client.sin_addr.s_addr) < share && (local_client || active < max);
        if (ssl && (g_paused || !room)) {
            verdict = Verdict::kDrop;
        } else if (g_paused && !local_client) {
            verdict = Verdict::kPaused;
            message = offline_message();
            admin = g_config.server_admin;
        } else if (room) {
            verdict = Verdict::kQueue;
            take_place(client.sin_addr.s_addr);
        } else {
            verdict = Verdict::kBusy;
            ++g_counters->too_busy;
            message = g_config.too_busy_msg;
            admin = g_config.server_admin;
            if (places_of(client.sin_addr.s_addr) >= share) {
                limit = "its share of the connections (" + std::to_string(share) +
                        ", a quarter of MaxConnects) is taken";
            } else {
                which = RefusalLimit::kConnections;
                limit = "MaxConnects (" + std::to_string(max) + ") connections are open";
            }
        }
    }
    switch (verdict) {
        case Verdict::kDrop:
            if (tracing(0x2020)) trace("503 on SSL connect, die quietly\n");
            hard_close(sock);
            break;
        case Verdict::kPaused:
            refuse(sock, true, std::move(message), std::move(admin));
            break;
        case Verdict::kQueue:
            if (tracing(0x2010)) trace("Queueing transaction...\n");
            return admitted_block(sock, ssl, client, local, ntohs(local.sin_port));
        case Verdict::kBusy:
            note_refusal(client.sin_addr.s_addr, which, limit);
            refuse(sock, false, std::move(message), std::move(admin));
            break;
    }
    return nullptr;
}

}  // namespace

void note_refusal(uint32_t address, RefusalLimit which, const std::string& limit) {
    const uint64_t now = now_ms();
    std::lock_guard<std::mutex> lock(g_note_lock);
    RefusalNote& n = g_notes[static_cast<uint64_t>(address) << 8 | static_cast<uint8_t>(which)];
    n.limit = limit;
    ++n.unreported;
    // The first refusal is told at once, later ones a minute after the last line.
    if (n.last_ms == 0 || now - n.last_ms >= kNoteMs) write_refusals(address, n, now);
}

void report_refusals() {
    const uint64_t now = now_ms();
    std::lock_guard<std::mutex> lock(g_note_lock);
    for (auto it = g_notes.begin(); it != g_notes.end();) {
        RefusalNote& n = it->second;
        if (now - n.last_ms < kNoteMs) {
            ++it;
        } else if (n.unreported) {
            write_refusals(static_cast<uint32_t>(it->first >> 8), n, now);
            ++it;
        } else {
            it = g_notes.erase(it);
        }
    }
}

void release_place(Slot* s) {
    if (!s->placed) return;
    s->placed = false;
    s->share->places.fetch_sub(1, std::memory_order_relaxed);
}

void retake_place(Slot* s) {
    if (s->placed) return;
    s->placed = true;
    s->share->places.fetch_add(1, std::memory_order_relaxed);
}

void join_share(Slot* s) {
    std::lock_guard<std::mutex> lock(g_address_lock);
    // Its admission's place and hold pass to the connection.
    s->share = &g_address_places[s->address];
}

void leave_share(Slot* s) {
    if (!s->share) return;
    std::lock_guard<std::mutex> lock(g_address_lock);
    const auto it = g_address_places.find(s->address);
    s->share = nullptr;
    if (it != g_address_places.end()) let_go(it);
}

Intake* intake_of(void* tag) {
    for (Intake& in : g_intakes)
        if (tag == &in) return &in;
    return nullptr;
}

// Caller holds `use`. EPOLLEXCLUSIVE: a new connection wakes one idle worker.
void watch(Intake& in) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.ptr = &in;
    for (int set : g_pool.load()->sets)
        if (epoll_ctl(set, EPOLL_CTL_ADD, in.ls, &ev) != 0 && tracing(kTraceSockets))
            trace("Could not watch listener socket %d, code = %d\n", in.ls, errno);
}

void unwatch(Intake& in) {
    for (int set : g_pool.load()->sets) epoll_ctl(set, EPOLL_CTL_DEL, in.ls, nullptr);
}

// The sweeper puts rested listeners back.
void end_rests() {
    for (Intake& in : g_intakes) {
        if (!in.resting.load(std::memory_order_relaxed) || now_ms() < in.rest_until) continue;
        std::shared_lock<std::shared_mutex> use(in.use);
        if (in.ls < 0 || !in.resting.exchange(false)) continue;
        watch(in);
    }
}

// Takes one connection off a listening socket and admits it: its pending
// block, or null (none was waiting, it was refused, or the socket failed).
TCB* accept_one(Intake& in) {
    sockaddr_in client{};
    int sock;
    std::optional<ConfigHold> hold;  // one configuration for the time-outs and the admission
    {
        std::shared_lock<std::shared_mutex> use(in.use);
        if (in.ls < 0 || in.failed.load(std::memory_order_relaxed)) return nullptr;
        socklen_t clen = sizeof client;
        // A secure connection's socket does not block: its handshake waits
        // for the client without a worker.
        sock = accept4(in.ls, reinterpret_cast<sockaddr*>(&client), &clen,
                       SOCK_CLOEXEC | (in.ssl ? SOCK_NONBLOCK : 0));
        if (sock < 0) {
            const int e = errno;
            if (g_exit_flag || transient_accept_error(e)) return nullptr;
            if (resource_accept_error(e)) {
                if (tracing(kTraceSockets)) trace("accept() short of resources, code = %d\n", e);
                rest(in);
                return nullptr;
            }
            if (in.failed.exchange(true)) return nullptr;
            trace(
                "accept() failed, code = %d. This probably means the TCP service has failed. "
                "Attempting recovery...\n",
                e);
            unwatch(in);
            report_failure(in);
            return nullptr;
        }
        hold.emplace();
        if (in.timeouts.load(std::memory_order_relaxed) != configured_timeouts()) {
            // A reload changed them: the listening socket passes the new ones
            // on; this connection was made with the old.
            in.timeouts = set_timeouts(in.ls);
            set_timeouts(sock);
        }
    }
    if (g_exit_flag) {
        hard_close(sock);
        return nullptr;
    }
    return admit(in, sock, client);
}

}  // namespace connections
