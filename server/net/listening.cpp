// The listening sockets: a thread per port opens its socket, reopens it when
// accepting fails for good, and closes it at the stop.
#include "server/net/connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "server/core/config.h"
#include "server/core/hooks.h"
#include "server/core/process.h"
#include "server/core/trace.h"

namespace connections {

namespace {

std::mutex g_listener_lock;
std::vector<std::thread> g_listener_threads;

void set_timeout(int sock, int option, uint32_t ms, const char* name) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (setsockopt(sock, SOL_SOCKET, option, &tv, sizeof tv) != 0 && tracing(kTraceSockets))
        trace("Could not set %s, code = %d\n", name, errno);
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

// A listening socket, or -1 after the trace line.
int open_listener(bool ssl, int port, uint64_t* timeouts) {
    // Workers accept from their epoll sets: an accept finding nothing (another
    // worker took the connection) must not block.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
    // Set before the first connection can come. Replies leave at once: the
    // last piece of a reply must not wait for the client's delayed
    // acknowledgement.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The socket takes only what is about to leave; the rest of a large
    // reply waits in its file and goes as the client drains. A whole reply
    // queued at once was pushed out by the client's own acknowledgements, a
    // window at a time, so the client measured a round trip of tens of
    // microseconds and kept a receive buffer smaller than one reply.
    const int unsent = 128 * 1024;
    setsockopt(s, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
    // A connection is accepted once its first bytes are in (one that sends
    // nothing, after about a second): its worker reads the request at once
    // instead of parking the connection for another wake, and the accept
    // does not wait on the new socket while its request is being received.
    const int first_bytes_s = 1;
    if (setsockopt(s, IPPROTO_TCP, TCP_DEFER_ACCEPT, &first_bytes_s, sizeof first_bytes_s) != 0 &&
        tracing(kTraceSockets))
        trace("Could not set TCP_DEFER_ACCEPT, code = %d\n", errno);
    {
        ConfigHold hold;
        *timeouts = set_timeouts(s);
    }
    if (listen(s, listen_backlog()) != 0) {
        trace("listen() failed, code = %d.\n", errno);
        close(s);
        return -1;
    }
    if (tracing(kTraceSockets)) trace("Listening on %ssocket %d, port %d.\n", ssl ? "SSL " : "", s, port);
    return s;
}

// Takes the listening socket out of the sets and closes it, once no worker
// is accepting on it.
void retire(Intake& in) {
    std::unique_lock<std::shared_mutex> use(in.use);
    if (in.ls < 0) return;
    unwatch(in);
    hard_close(in.ls);
}

}  // namespace

// The time-outs in force on a socket. Accepted sockets take them, and
// TCP_NODELAY and the unsent low-water mark, from their listening socket:
// none is set per connection.
uint64_t configured_timeouts() { return uint64_t{g_config.send_timeout} << 32 | g_config.recv_timeout; }

uint64_t set_timeouts(int sock) {
    set_timeout(sock, SO_SNDTIMEO, g_config.send_timeout, "SO_SNDTIMEO");
    set_timeout(sock, SO_RCVTIMEO, g_config.recv_timeout, "SO_RCVTIMEO");
    return configured_timeouts();
}

}  // namespace connections

using namespace connections;

void start_listener(bool ssl) {
    std::lock_guard<std::mutex> lock(g_listener_lock);
    g_listener_threads.emplace_back(listener_thread, ssl);
}

void listener_thread(bool ssl) {
    Intake& in = g_intakes[ssl ? 1 : 0];
    int failures = 0;
    for (;;) {
        const int port = static_cast<int>(ssl ? published_config()->ssl_port : published_config()->tcp_port);
        uint64_t timeouts = 0;
        int ls = open_listener(ssl, port, &timeouts);
        if (ls < 0) break;
        {
            std::unique_lock<std::shared_mutex> use(in.use);
            in.ls = ls;
            in.ssl = ssl;
            in.timeouts = timeouts;
            in.failed = in.accepted = in.resting = false;
            if (!g_exit_flag) watch(in);
        }
        bool ended;
        {
            std::unique_lock<std::mutex> lock(in.lock);
            in.cv.wait(lock, [&in] { return g_exit_flag || in.failed; });
            ended = !in.failed;
        }
        retire(in);
        if (ended) return;
        if (in.accepted) failures = 0;
        if (++failures > 10) {
            trace("Failed to recover from accept() failures. Shutting down.\n");
            break;
        }
    }
    // A port that cannot be opened (one in use, say) is a failed start.
    set_exit_status(1);
    post_close_request();
}

void stop_listeners() {
    // Each listener thread waits for the exit flag or its socket's failure,
    // then closes the socket itself.
    for (Intake& in : g_intakes) {
        std::lock_guard<std::mutex> lock(in.lock);
        in.cv.notify_all();
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(g_listener_lock);
        threads.swap(g_listener_threads);
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
}
