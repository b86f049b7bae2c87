// libFuzzer target: a reply head and a URL, as a peer or a page gives them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/httpclient/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    httpclient::Response r;
    httpclient::parseHead(text, r);
    httpclient::parseHead(text, r, 16);
    httpclient::Request q;
    httpclient::requestFor(text, q);
    return 0;
}
