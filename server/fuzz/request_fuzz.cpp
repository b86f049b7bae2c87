// libFuzzer target: the request reader (request line, header block and their
// limits, over the connection buffers) and the URL normaliser.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "access_log.h"
#include "config.h"
#include "errors.h"
#include "hostnames.h"
#include "listener.h"
#include "logfiles.h"
#include "netio.h"
#include "paths.h"
#include "reply.h"
#include "request.h"
#include "tcb.h"
#include "tempname.h"
#include "text.h"
#include "trace.h"

namespace {

void fuzz_normalize(const uint8_t* data, size_t size) {
    char url[1024];
    size_t n = size < sizeof url - 1 ? size : sizeof url - 1;
    std::memcpy(url, data, n);
    url[n] = 0;
    normalize_url(url);
    // Normalising is idempotent and never grows the path.
    char again[1024];
    std::memcpy(again, url, sizeof again);
    normalize_url(again);
    if (std::strcmp(url, again) != 0 || std::strlen(url) > n + 1) std::abort();
}

void fuzz_request(const uint8_t* data, size_t size) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    int buf = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    size_t done = 0;
    while (done < size) {
        ssize_t w = write(sv[1], data + done, size - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    shutdown(sv[1], SHUT_WR);
    // A reply the peer never reads must not block the run.
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);

    auto* t = static_cast<TCB*>(std::calloc(1, sizeof(TCB)));
    t->socket = sv[0];
    t->file_handle = -1;
    t->access_log = -1;
    t->cgi_event = -1;
    t->server_name = "<opening>";
    t->client_addr_text = strdup("127.0.0.1");
    t->remote_host = t->client_addr_text;
    t->content_length = -1;
    t->ims_length = -1;
    reset_buffers(t);
    try {
        read_request(t);
        normalize_url(t->norm_url);
        if (t->content_length > 0 && t->content_length < 65536) {
            char* body = static_cast<char*>(std::malloc(static_cast<size_t>(t->content_length)));
            try {
                nread(body, static_cast<size_t>(t->content_length), t);
            } catch (const ServerException&) {
            }
            std::free(body);
        }
    } catch (const ServerException&) {
    }
    // Invariants of the block after any request.
    if (t->in_ptr > t->in_end || *t->in_end != 0) std::abort();
    if (t->request_header_count > TCB_MAX_HEADERS) std::abort();
    struct Field {
        const char* text;
        size_t size;
    } fields[] = {{t->url, sizeof t->url},
                  {t->method, sizeof t->method},
                  {t->host, sizeof t->host},
                  {t->accept, sizeof t->accept},
                  {t->referer, sizeof t->referer},
                  {t->user_agent, sizeof t->user_agent},
                  {t->from, sizeof t->from},
                  {t->content_type, sizeof t->content_type},
                  {t->request_line, sizeof t->request_line}};
    for (const Field& f : fields)
        if (!std::memchr(f.text, 0, f.size)) std::abort();
    release_tcb(t);
    close(sv[1]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_config.keep_alive = kKeepAliveAllowed;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    fuzz_normalize(data, size);
    fuzz_request(data, size);
    return 0;
}
