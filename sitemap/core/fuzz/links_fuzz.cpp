// A document of any bytes, as text/html and as a page the server parses for
// includes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sitemap/core/links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const char* type : {"text/html", "wwwserver/html-ssi"}) {
        lorvish::CNode node;
        node.SetUrl("http://h/a/b.html#x", nullptr);
        node.setKind(lorvish::kHtml);
        node.setContentType(std::string(type));
        lorvish::ParseHtmlText(node, text);
    }
    lorvish::CNode url;
    url.SetUrl(std::string(text), nullptr);
    return 0;
}
