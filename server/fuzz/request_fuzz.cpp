// libFuzzer target: the request reader (request line, header block and their
// limits, over the connection buffers, and a chunked body), the URL normaliser, the internal
// targets of programs and modules, header names turned into CGI names, and
// the Host check.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/core/config.h"
#include "server/core/errors.h"
#include "server/core/logfiles.h"
#include "server/core/tempname.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/fuzz/fuzz_tcb.h"
#include "server/http/access_log.h"
#include "server/http/body.h"
#include "server/http/cgi.h"
#include "server/http/paths.h"
#include "server/http/reply.h"
#include "server/http/request.h"
#include "server/include/tcb.h"
#include "server/net/hostnames.h"
#include "server/net/listener.h"
#include "server/net/netio.h"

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

// A program's Location or a module's URL becomes the request's path: the
// path checked is the path served, and each field stays terminated.
void fuzz_internal_target(const uint8_t* data, size_t size) {
    auto* t = static_cast<TCB*>(std::calloc(1, sizeof(TCB)));
    take_internal_target(std::string(reinterpret_cast<const char*>(data), size), t);
    char again[sizeof t->norm_url];
    std::memcpy(again, t->norm_url, sizeof again);
    if (!std::memchr(again, 0, sizeof again)) std::abort();
    normalize_url(again);
    if (std::strcmp(again, t->norm_url) != 0 || t->norm_url[0] != '/') std::abort();
    if (!std::memchr(t->url, 0, sizeof t->url) || !std::memchr(t->query_string, 0, sizeof t->query_string) ||
        !std::memchr(t->url_params, 0, sizeof t->url_params))
        std::abort();
    std::free(t);
}

void fuzz_header_name(const uint8_t* data, size_t size) {
    const std::string name(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), size));
    for (unsigned prefixed : {0u, 1u}) {
        g_config.ncsa_extra_headers = prefixed;
        const std::string v = header_variable(name.c_str());
        for (char c : v)
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) std::abort();
        if (v == "HTTP_PROXY" || v == "PATH" || v.rfind("LD_", 0) == 0) std::abort();
        // A bare name is never one of the families programs read, and with
        // the prefix only an SHTTP name is bare.
        const bool bare = !v.empty() && v.rfind("HTTP_", 0) != 0;
        if (bare &&
            (v.find("PROXY") != std::string::npos || v.find("PATH") != std::string::npos ||
             v.rfind("SSL_", 0) == 0 || v.rfind("GIT_", 0) == 0 || v.find("KEYLOG") != std::string::npos))
            std::abort();
        if (bare && prefixed && v.rfind("SHTTP", 0) != 0) std::abort();
    }
}

void fuzz_request(const uint8_t* data, size_t size) {
    FuzzConnection c = open_fuzz_connection(data, size);
    TCB* t = c.tcb;
    try {
        read_request(t);
        normalize_url(t->norm_url);
        if (body_chunked(t)) {
            // The decoded body never outgrows its limit, and a body read
            // whole leaves no mark and its decoded size.
            const std::string body = receive_body_text(4096, t);
            if (body.size() > 4096 || body_chunked(t) ||
                t->content_length != static_cast<int32_t>(body.size()))
                std::abort();
        } else if (t->content_length > 0 && t->content_length < 65536) {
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
    close_fuzz_connection(c);
}

// A Host value that passes carries nothing a URL would read as more than
// its host and port.
void fuzz_host(const uint8_t* data, size_t size) {
    char value[512];
    const size_t n = size < sizeof value - 1 ? size : sizeof value - 1;
    std::memcpy(value, data, n);
    value[n] = 0;
    if (!valid_host_field(value)) return;
    if (std::strpbrk(value, "/?#@\\%;\r\n")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_config.keep_alive = kKeepAliveAllowed;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    fuzz_normalize(data, size);
    fuzz_internal_target(data, size);
    fuzz_header_name(data, size);
    fuzz_host(data, size);
    fuzz_request(data, size);
    return 0;
}
