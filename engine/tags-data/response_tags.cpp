// Tags that shape what the browser receives: redirects, extra header lines,
// the content type, URL encoding, markup escaping, links, and the error page.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/core/block.h"
#include "engine/core/heads.h"
#include "engine/core/memory.h"
#include "engine/core/services.h"
#include "engine/tags-data/common.h"
#include "engine/tags-data/handlers.h"
#include "platform/text/ascii.h"

namespace vexil::data {
namespace {

// URLEncode hands back a buffer that belongs to the caller. The text is copied out first and the
// buffer freed on success and failure alike; a null buffer after a success counts as empty text.
// On failure the caller's string is left untouched.
int Encode(Block* store, const char* text, std::string* encoded) {
    char* buffer = nullptr;
    int ok = URLEncode(store, &buffer, text);
    if (ok) *encoded = buffer ? buffer : "";
    MemFree(buffer);
    return ok;
}

// The earliest of the link protocols in the text from `from`, without case.
std::size_t NextAddress(const std::string& text, std::size_t from) {
    // npos doubles as "nothing found" and as the first search limit. Once a protocol is found, the
    // others are searched only before that position, so the order of the list does not affect the
    // result.
    std::size_t best = std::string::npos;
    for (const char* protocol : {"http:", "ftp:", "mailto:"}) {
        std::size_t n = std::strlen(protocol);
        for (std::size_t i = from; i + n <= text.size() && i < best; ++i)
            if (ascii::equalsNoCase(std::string_view(text).substr(i, n), protocol)) {
                best = i;
                break;
            }
    }
    return best;
}

// The test of c before strchr matters: strchr also finds the terminating zero of its list, so a
// zero byte in the text would otherwise count as part of an address.
bool AddressChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c && std::strchr("-_.~:/\\@?&#", c));
}

// Values spliced into the error handler's engine text must not end an
// attribute or a tag there.
bool SafeInHandler(std::string_view value) {
    return value.find_first_of("<>\"'` \t\r\n") == std::string_view::npos;
}

}  // namespace

// Only records the redirect in the request's variables; no header line is written here. VAR names
// a variable whose value is carried along: URL /next with VAR city gives /next?city= followed by
// the encoded value of city.
VEXIL_DATA_HANDLER(RedirTag) {
    ClearOutput(output);
    Attr url, var;
    if (!url.Read(text, store, "URL", "") || !var.Read(text, store, "VAR", "")) return 0;
    if (url.empty()) return Fail(store, 710);
    std::string target = OneLine(url.view());
    if (!var.empty()) {
        std::string value;
        if (!Encode(store, block_find(store, var.c_str()), &value)) return 0;
        target += "?" + OneLine(var.view()) + "=" + value;
    }
    if (!block_revise(store, "i_priv_protocol_status", "302") ||
        !block_revise(store, "i_priv_redir", target.c_str()))
        return Fail(store, 110);
    return 1;
}

// SRC is a complete header line and wins over NAME and VALUE, which are joined only when SRC is
// empty: NAME X-Test with VALUE 1 gives X-Test: 1. With neither SRC nor NAME the tag fails with
// 710.
VEXIL_DATA_HANDLER(AddHeaderTag) {
    ClearOutput(output);
    Attr src, name, value;
    if (!src.Read(text, store, "SRC", "") || !name.Read(text, store, "NAME", "") ||
        !value.Read(text, store, "VALUE", ""))
        return 0;
    if (src.empty() && name.empty()) return Fail(store, 710);
    std::string line =
        !src.empty() ? OneLine(src.view()) : OneLine(name.view()) + ": " + OneLine(value.view());
    // The line end is added after OneLine has handled the parts, so it is the one the tag itself
    // puts there.
    line += "\r\n";
    return AddExtraHeader(store, line.c_str());
}

VEXIL_DATA_HANDLER(ContentTag) {
    ClearOutput(output);
    Attr type;
    if (!type.Read(text, store, "TYPE", "text/html")) return 0;
    return block_revise(store, "VEXIL_CONTENT_TYPE", type.c_str()) ? 1 : Fail(store, 110);
}

VEXIL_DATA_HANDLER(URLEncodeTag) {
    ClearOutput(output);
    Attr src;
    if (!src.Read(text, store, "SRC", " ")) return 0;
    return URLEncode(store, output, src.c_str());
}

// Turns angle brackets into entities so that markup shows as text. Other characters, the ampersand
// included, pass unchanged.
VEXIL_DATA_HANDLER(VexilDecodeTag) {
    ClearOutput(output);
    Attr src;
    if (!src.Read(text, store, "SRC", "")) return 0;
    const std::string_view from = src.view();
    // Each bracket grows by three: the text's size is known before it is built.
    const auto brackets = static_cast<std::size_t>(
        std::count_if(from.begin(), from.end(), [](char c) { return c == '<' || c == '>'; }));
    // A bracket is one character and its entity four, hence the three extra. For a, bracket, b,
    // bracket the sum is 4 + 3 * 2 = 10, which is the exact length of the result.
    if (!TextMayGrow(store, from.size() + 3 * brackets)) return 0;
    std::string shown;
    shown.reserve(from.size() + 3 * brackets);
    // The one-character view points at the loop variable and is appended before the next turn
    // changes it.
    for (char c : from) shown += c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string_view(&c, 1);
    return SetOutput(store, output, shown);
}

// Alternates between plain text, copied as it is, and addresses, which are wrapped in a link and
// shown as their own label. The position moves past each address, so text already linked is not
// searched again.
VEXIL_DATA_HANDLER(LinkTag) {
    ClearOutput(output);
    Attr src;
    if (!src.Read(text, store, "SRC", " ")) return 0;
    std::string from = src.str(), linked;
    std::size_t at = 0;
    for (;;) {
        std::size_t start = NextAddress(from, at);
        if (start == std::string::npos) break;
        linked.append(from, at, start - at);
        // The scan starts on the protocol itself, whose letters and colon all pass AddressChar.
        // The end therefore lies beyond the start and every turn of the loop makes progress.
        std::size_t end = start;
        while (end < from.size() && AddressChar(from[end])) ++end;
        std::string address = from.substr(start, end - start);
        linked += "<A HREF=\"" + address + "\">" + address + "</A>";
        // An address appears twice in the result, so the output can outgrow the source
        // considerably. The size is checked after each link, not only at the end.
        if (!TextMayGrow(store, linked.size())) return 0;
        at = end;
    }
    linked.append(from, at, std::string::npos);
    return SetOutput(store, output, linked);
}

VEXIL_DATA_HANDLER(MidnightTag) {
    return SetOutput(store, output, "<h1>Just One More Click</h1><br><A href=/>Egg<A>");
}

VEXIL_DATA_HANDLER(ErrorPageTag) {
    ClearOutput(output);
    Attr templ, mailto;
    if (!templ.Read(text, store, "TEMPLATE", "") || !mailto.Read(text, store, "MAILTO", "")) return 0;
    // Both values become part of engine text that is built below, so they are checked before any
    // of it is put together.
    if (!SafeInHandler(templ.view()) || !SafeInHandler(mailto.view())) return Fail(store, 740);
    // The variables and inner tags are stored here as plain text and nothing is resolved yet. They
    // have to describe the failing request, whose error does not exist when this tag runs.
    std::string handler =
        "<iredir url=http://:i_host//" + templ.str() + "?" + "Error.Diagnostics=<iurlencode src=:i_error>&" +
        "Error.MailTo=<iurlencode src='" + mailto.str() + "'>&" +
        "Error.DateTime=<iurlencode src=<idate>>%20<iurlencode src=<itime>>&" +
        "Error.Browser=<iurlencode src=':i_browser'>&" + "Error.RemoteAddress=<iurlencode src=':i_ip'>&" +
        "Error.HTTPReferer=<iurlencode src=':i_referer'>&" +
        "Error.Template=<iurlencode src=':i_priv_path'>&" +
        "Error.QueryString=<iurlencode src=':i_priv_query'>>";
    return block_revise(store, "i_priv_evexil", handler.c_str()) ? 1 : Fail(store, 110);
}

}  // namespace vexil::data
