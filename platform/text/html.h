// Text written into HTML: the characters that would open markup, end an
// attribute's quotes or start an entity, written as entities.
#pragma once

#include <string>
#include <string_view>

namespace markup {

// `apostrophe`: also "'" (as "&#39;"), for values that may sit in single quotes.
inline std::string escape(std::string_view in, bool apostrophe = true) {
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                if (apostrophe) {
                    out += "&#39;";
                    break;
                }
                [[fallthrough]];
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace markup
