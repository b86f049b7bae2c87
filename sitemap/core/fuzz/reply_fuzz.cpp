// A server's reply of any bytes, read from a socket as the link check reads it.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sitemap/core/fetch.h"

namespace {
std::string g_temp;
}

// Makes one scratch directory per process for the stored bodies. The exit handler is registered
// after g_temp was constructed, so it runs before that string is destroyed.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/reply-fuzz-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    g_temp = dir;
    std::atexit([] { std::filesystem::remove_all(g_temp); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    // The whole input is written before anything reads it, so a write beyond the socket's buffer
    // would block; hence the request for 1 MiB on both ends.
    int buffer = 1 << 20;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    for (std::size_t sent = 0; sent < size;) {
        const ssize_t n = write(pair[1], data + sent, size - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    // Closing the writing end first lets the reader meet an end of stream after the last byte.
    close(pair[1]);
    lorvish::CNode node;
    node.SetUrl("http://h/a/b.html", nullptr);
    lorvish::FetchSettings settings;
    settings.tempDir = g_temp;
    std::atomic<bool> stop{false};
    lorvish::FetchReply(node, pair[0], settings, stop);
    close(pair[0]);
    return 0;
}
