#include "listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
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

struct Queue {
    std::mutex pending_lock, active_lock, dead_lock;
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

Queue* g_queue = nullptr;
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

void worker_main();

// Caller holds pending_lock.
void grow_pool(int n) {
    Queue& q = *g_queue;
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
    Queue& q = *g_queue;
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
    Queue& q = *g_queue;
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
        g_connection_handler(t);
    }
    q.live_workers.fetch_sub(1);
}

TCB* create_tcb(int sock, bool ssl, const sockaddr_in& client, const sockaddr_in& local, int port) {
    auto* t = static_cast<TCB*>(std::calloc(1, sizeof(TCB)));
    if (!t) return nullptr;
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
        if (t->cgi_event >= 0) close(t->cgi_event);
        std::free(t->server_software);
        std::free(t);
        return nullptr;
    }
    return t;
}

// The 503 reply, written after the admission lock is released so that a slow
// client cannot hold up other connections.
// `message` and `admin` are copied under the admission lock, since a reload
// may rebuild the configuration once it is released.
void send_503(int& sock, bool paused, const std::string& message, const std::string& admin) {
    const char* which = paused ? "Paused" : "Too Busy";
    if (tracing(0x2020)) trace("%s, send error message and close.\n", which);

    int flags = fcntl(sock, F_GETFL);
    fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    // The drain is bounded by time as a whole: a client that never stops
    // sending must not keep the dispatcher from accepting others.
    char discard[2048];
    bool arrived = false;
    auto deadline = std::chrono::steady_clock::now() + 500ms;
    for (int waited = 0;;) {
        ssize_t n = recv(sock, discard, sizeof discard, 0);
        if (n > 0) {
            arrived = true;
            if (std::chrono::steady_clock::now() >= deadline) break;
            continue;
        }
        if (n == 0) break;  // the client has finished sending
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            hard_close(sock);
            return;
        }
        if (arrived || waited >= 500) break;
        pollfd p{sock, POLLIN, 0};
        poll(&p, 1, 100);
        waited += 100;
    }
    fcntl(sock, F_SETFL, flags & ~O_NONBLOCK);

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
    if (listen(s, 64) != 0) {
        trace("listen() failed, code = %d.\n", errno);
        close(s);
        return -1;
    }
    if (tracing(kTraceSockets)) trace("Listening on %ssocket %d, port %d.\n", ssl ? "SSL " : "", s, port);
    return s;
}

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
    std::lock_guard<std::mutex> lock(g_queue->pending_lock);
    grow_pool(static_cast<int>(g_config.num_initial_threads));
}

bool queue_created() { return g_queue != nullptr; }

void start_dispatcher(bool ssl) {
    // No SSL layer in this build: the secure port stays closed rather than
    // accepting connections it cannot serve.
    if (ssl) {
        if (tracing(kTraceSockets)) trace("SSL port %u not opened: no SSL support.\n", g_config.ssl_port);
        return;
    }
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
        int port = static_cast<int>(ssl ? g_config.ssl_port : g_config.tcp_port);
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
                trace(
                    "accept() failed, code = %d. This probably means the TCP service has failed. "
                    "Attempting recovery...\n",
                    errno);
                close_listener(slot);
                failed = true;
                break;
            }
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

            std::unique_lock<std::timed_mutex> admission(g_control_mutex, std::defer_lock);
            if (!admission.try_lock_for(60s)) {
                trace("GACK! The CTRL mutex is deadlocked!\n");
                hard_close(sock);
                continue;
            }
            bool local_client = ntohl(client.sin_addr.s_addr) == kLoopback;
            int active = active_count();
            if (ssl && (g_paused || active >= static_cast<int>(g_config.max_connects))) {
                if (tracing(0x2020)) trace("503 on SSL connect, die quietly\n");
                hard_close(sock);
            } else if (g_paused && !local_client) {
                std::string admin = g_config.server_admin;
                admission.unlock();
                send_503(sock, true, offline_message(), admin);
            } else if (active < static_cast<int>(g_config.max_connects) || local_client) {
                if (tracing(0x2010)) trace("Queueing transaction...\n");
                queue_connection(sock, ssl, client, local, ntohs(local.sin_port));
            } else {
                ++g_counters->too_busy;
                log_error("Server reached max concurrent transaction limit");
                std::string message = g_config.too_busy_msg, admin = g_config.server_admin;
                admission.unlock();
                send_503(sock, false, message, admin);
            }
        }
        if (!failed) break;
        if (++failures > 10) {
            trace("Failed to recover from accept() failures. Shutting down.\n");
            break;
        }
    }
    close_listener(slot);
    post_close_request();
}

void queue_connection(int sock, bool ssl, const sockaddr_in& client, const sockaddr_in& local, int port) {
    TCB* t = g_queue ? create_tcb(sock, ssl, client, local, port) : nullptr;
    if (!t) {
        beep();
        trace("SERIOUS ERROR: Failed to allocate TCB, code = %d\n", errno);
        hard_close(sock);
        post_close_request();
        return;
    }
    Queue& q = *g_queue;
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

int active_count() {
    if (!g_queue) return 0;
    std::lock_guard<std::mutex> lock(g_queue->active_lock);
    return g_queue->active;
}

int pending_count() {
    if (!g_queue) return 0;
    std::lock_guard<std::mutex> lock(g_queue->pending_lock);
    return g_queue->pending;
}

int worker_count() {
    if (!g_queue) return 0;
    std::lock_guard<std::mutex> lock(g_queue->pending_lock);
    return static_cast<int>(g_queue->workers.size());
}

void deactivate(TCB* tcb) {
    Queue& q = *g_queue;
    int left;
    {
        std::lock_guard<std::mutex> lock(q.active_lock);
        if (tcb->prev)
            tcb->prev->next = tcb->next;
        else if (q.active_head == tcb)
            q.active_head = tcb->next;
        if (tcb->next) tcb->next->prev = tcb->prev;
        tcb->prev = nullptr;
        --q.active;
        left = q.active;
    }
    {
        std::lock_guard<std::mutex> lock(q.dead_lock);
        tcb->next = q.dead_head;
        q.dead_head = tcb;
        ++q.dead;
    }
    if (tracing(0x30)) trace("Deactivated TCB %lX. %d active TCBs left.\n", block_id(tcb), left);
}

void free_dead_blocks() {
    if (!g_queue) return;
    Queue& q = *g_queue;
    std::lock_guard<std::mutex> lock(q.dead_lock);
    while (q.dead_head) {
        TCB* t = q.dead_head;
        q.dead_head = t->next;
        --q.dead;
        if (tracing(0x30)) trace("Cleaning up TCB %lX.\n", block_id(t));
        try {
            release_tcb(t);
        } catch (...) {
            char heading[64];
            std::snprintf(heading, sizeof heading, "EXCEPTION 0x%08X cleaning up TCB", kOtherException);
            report_fault(0xAFEE0FA4, heading, kOtherException, 0, nullptr, 0);
        }
    }
    q.dead = 0;
}

void release_tcb(TCB* t) {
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
    if (t->cgi_process > 0) kill(t->cgi_process, SIGKILL);
    if (t->cgi_thread > 0) close(t->cgi_thread);
    t->cgi_process = t->cgi_thread = 0;
    if (t->cgi_event >= 0) close(t->cgi_event);
    if (t->isapi_done_event > 0) close(t->isapi_done_event);
    if (t->socket >= 0) hard_close(t->socket);
    std::free(t);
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
    std::lock_guard<std::mutex> lock(g_queue->active_lock);
    for (TCB* t = g_queue->active_head; t; t = t->next) {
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
            kill(t->cgi_process, SIGKILL);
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
    Queue& q = *g_queue;
    q.exit = true;
    while (TCB* t = take_pending()) {
        q.semaphore.wait_for(2000ms);
        hard_close(t->socket);
        release_tcb(t);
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
