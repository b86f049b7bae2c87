// libFuzzer target: the form-data decoder. The input's first line is the
// request's content type (url-encoded or multipart with its boundary), the
// rest is the body; every field is decoded as an extension module would.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/core/errors.h"
#include "server/core/text.h"
#include "server/fuzz/fuzz_tcb.h"
#include "server/http/formdata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    std::string input(reinterpret_cast<const char*>(data), size);
    const size_t eol = input.find('\n');
    if (eol == std::string::npos) return 0;
    FuzzConnection c = open_fuzz_connection();
    TCB* t = c.tcb;
    copy_text(t->content_type, sizeof t->content_type, input.substr(0, eol).c_str());
    std::string body = input.substr(eol + 1);
    try {
        form_context* ctx = open_form_decoder(body.data(), static_cast<int>(body.size()), t);
        try {
            for (int n = 0; n < 10000; ++n) {
                form_field* f = decode_next_field(ctx, t);
                if (!f) break;
                if (!std::memchr(f->name, 0, sizeof f->name)) std::abort();
            }
        } catch (const ServerException&) {
        }
        close_form_decoder(ctx, t);
    } catch (const ServerException&) {
    }
    close_fuzz_connection(c);
    return 0;
}
