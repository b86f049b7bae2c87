// libFuzzer target: a request's URL path decoded, normalised and mapped as
// the server does it; a path that maps must stay inside its folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/urlmap/url_mapping.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const urlmap::UrlMap* map = [] {
        auto* m = new urlmap::UrlMap("/srv/docs", "/srv");
        m->addMapping("/a", "a", urlmap::kDocument);
        m->addMapping("/a/b", "/srv/ab", urlmap::kDocument);
        m->addMapping("/cgi-bin/", "cgi-bin", urlmap::kShellCgi);
        m->addRedirect("/old*", "/new*");
        return m;
    }();
    static const urlmap::IdentityList prefixes = {{"/vs1", "V_00000001"}};
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // as a request line gives it: up to a NUL
    std::string work = text;
    urlmap::unescape(work.data());
    work.resize(std::char_traits<char>::length(work.c_str()));
    urlmap::normalize(work.data());
    work.resize(std::char_traits<char>::length(work.c_str()));
    for (const std::string& prefix : {std::string(), std::string("/vs1")}) {
        const urlmap::Mapped m = map->map(work, prefix, prefixes);
        if (m.status == urlmap::Mapped::Ok && m.kind != urlmap::kRedirect &&
            m.path.find("/../") != std::string::npos)
            std::abort();
        std::string back = m.path;
        map->unmap(back, prefix, prefixes);
    }
    urlmap::pathWithin(text.c_str(), "/srv/docs");
    return 0;
}
