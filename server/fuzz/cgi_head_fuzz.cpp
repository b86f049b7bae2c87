// libFuzzer target: the head a CGI program writes before its data, and the
// status the access log takes from a head a program or module wrote whole.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text/ascii.h"
#include "server/core/errors.h"
#include "server/fuzz/fuzz_tcb.h"
#include "server/http/cgi.h"
#include "server/http/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536 || size == 0) return 0;
    const int named = status_named(reinterpret_cast<const char*>(data), size);
    if (named != 0 && (named < 100 || named > 599)) std::abort();
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return 0;
    FuzzConnection c = open_fuzz_connection();
    TCB* t = c.tcb;
    bool failed = false;
    int64_t length = -2;
    try {
        parse_cgi_header(f, "/cgi-bin/fuzz", t, &length);
    } catch (const ServerException&) {
        failed = true;
    }
    std::fclose(f);
    if (t->response_header_count > TCB_MAX_HEADERS) std::abort();
    // The program's framing never reaches the reply's own lines.
    for (int i = 0; i < t->response_header_count; ++i)
        for (const char* name : {"Content-Length", "Transfer-Encoding", "Connection", "Keep-Alive"})
            if (ascii::equalsNoCase(t->response_headers[i].name, name)) std::abort();
    if (!failed && (length < -1 || length > INT32_MAX)) std::abort();
    // A head that fails leaves none of its lines for the 500 reply.
    if (failed && t->status == 500 && t->response_header_count != 0) std::abort();
    if (!std::memchr(t->location, 0, sizeof t->location) ||
        !std::memchr(t->content_type, 0, sizeof t->content_type) ||
        !std::memchr(t->status_text, 0, sizeof t->status_text))
        std::abort();
    close_fuzz_connection(c);
    return 0;
}
