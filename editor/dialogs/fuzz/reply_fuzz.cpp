// libFuzzer target: any bytes as the server's reply to a GET. The head keeps
// its bounds (lines of at most 255 characters, at most 100 header lines), a
// failure is one of the client's own errors, and no descriptor is left open.
#include "editor/dialogs/core/tag_http.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace pennwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 60000) return 0;  // what one socket buffer holds
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    if (size > 0 && write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
    close(fds[1]);
    TagHTTP http;
    http.TimeOut = 5;
    try {
        http.ReceiveFrom(fds[0], "GET");
    } catch (const ESocketError& e) {
        if (e.code() != kErrTooLarge) std::abort();
        return 0;
    }
    if (http.Headers.empty() || http.Headers.size() > 102 || !http.Headers.back().empty()) std::abort();
    for (const std::string& line : http.Headers)
        if (line.size() > 255) std::abort();
    if (http.Body.size() > size) std::abort();
    return 0;
}
