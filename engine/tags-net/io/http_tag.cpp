/*
 * Turns a tag's attributes into one HttpRequest call and puts the response in the tag's output, or
 * in a page variable when MESSAGE names one.
 */
#include <string>

#include "engine/core/block.h"
#include "engine/core/memory.h"
#include "engine/tags-net/io/http_client.h"
#include "engine/tags-net/io/net_tags.h"
#include "engine/tags-net/io/net_util.h"

namespace vexil::net {

VEXIL_NET_HANDLER(HttpTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string host, url, port, headers, myHeaders, post, uid, pword, message, timeout, body, parse;
    if (!Attribute(text, store, "HOST", &host) || !Attribute(text, store, "URL", &url) ||
        !Attribute(text, store, "PORT", &port, "80") ||
        !Attribute(text, store, "HEADERS", &headers, "true") ||
        !Attribute(text, store, "MYHEADERS", &myHeaders) || !Attribute(text, store, "POST", &post) ||
        !Attribute(text, store, "UID", &uid) || !Attribute(text, store, "PWORD", &pword) ||
        !Attribute(text, store, "MESSAGE", &message) || !Attribute(text, store, "TIMEOUT", &timeout, "30") ||
        !Attribute(text, store, "BODY", &body, "true") || !Attribute(text, store, "PARSE", &parse, "false"))
        return 0;
    // OBJECT is read only when URL is empty; error 710 needs both the host and this final URL to
    // be empty.
    if (url.empty() && !Attribute(text, store, "OBJECT", &url)) return 0;
    if (host.empty() && url.empty()) {
        SetError(store, 710);
        return 0;
    }
    // MYHEADERS goes in as the raw request: when it is not empty it replaces the whole built text,
    // so URL, UID and PWORD no longer shape what is sent, while HOST and PORT still choose the
    // server. An empty POST has size 0 and gives a GET.
    int result = HttpRequest(store, host.c_str(), url.c_str(), myHeaders.c_str(), post.c_str(),
                             static_cast<int>(post.size()), output, BoundedInt(port), IsTrueText(headers),
                             uid.c_str(), pword.c_str(), IsTrueText(body), IsTrueText(parse));
    if (!message.empty()) {
        if (!CheckVarName(store, message.c_str())) {
            ClearOutput(output);
            return 0;
        }
        // The variable must take the response before ClearOutput drops it. The output then becomes
        // an empty text, and the tag still returns the request's own result.
        int stored = block_revise(store, message.c_str(), *output ? *output : "");
        ClearOutput(output);
        if (!stored || !BufSet(store, output, "")) {
            SetError(store, 110);
            return 0;
        }
    }
    return result;
}

}  // namespace vexil::net
