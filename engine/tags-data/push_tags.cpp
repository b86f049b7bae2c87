// Tags that act on the connection while the page runs: server push of the
// output so far, clearing it, the client test and the client's network.
#include <cstring>
#include <string>

#include "engine/core/block.h"
#include "engine/core/heads.h"
#include "engine/core/memory.h"
#include "engine/core/requests.h"
#include "engine/core/resolver.h"
#include "engine/core/srvvars.h"
#include "engine/tags-data/common.h"
#include "engine/tags-data/handlers.h"

namespace vexil::data {
namespace {

constexpr const char kBoundary[] = "------------------------------------VeXiLBoUnDaRyMaRkER";

// The head of one part; the first push of a request opens the stream with
// the response head of its own.
int PushHead(Block* store, char** head, unsigned long length, int status) {
    std::string type =
        IsBlock(store, "VEXIL_CONTENT_TYPE") ? block_find(store, "VEXIL_CONTENT_TYPE") : "text/html";
    if (!BufSet(store, head, "")) return 0;
    if (!IsBlock(store, "i_priv_pushed")) {
        if (!block_revise(store, "i_priv_pushed", "true")) return Fail(store, 110);
        if (!AddServerResponseHead(store, head, status, 1) || !AddStatusHeader(store, head, status) ||
            !BufAppend(
                store, head,
                (std::string("Content-Type: multipart/x-mixed-replace; boundary=") + kBoundary + "\r\n\r\n")
                    .c_str()))
            return 0;
    }
    if (!BufAppend(store, head, (std::string("\r\n--") + kBoundary + "\r\n").c_str()) ||
        !AddContentHeaders(store, head, type.c_str(), length))
        return 0;
    return IsBlock(store, "i_priv_ka") ? AddKeepAliveHeader(store, head) : 1;
}

}  // namespace

VEXIL_DATA_HANDLER(PushTag) {
    ClearOutput(output);
    Attr restart, headers;
    int ok = restart.Read(text, store, "RESTART", "true") && headers.Read(text, store, "HEADERS", "true");
    std::string data = block_find(store, "i_priv_pushdata");
    if (ok && !IsTrue(headers.c_str()) && !IsBlock(store, "i_priv_pushed") &&
        data.find_first_not_of(" \t\r\n") == std::string::npos) {
        // Nothing would reach the client, not even a head (blanks before a
        // head are the host's probe of the client): the request stays out of
        // push mode, so its reply, blanks included, goes out with its own head.
        block_delete(store, "i_priv_pushdata");
        return 1;
    }
    if (ok) {
        char* head = nullptr;
        ok = PushHead(store, &head, data.size(), 200) &&
             WriteToClient(store, &head, data.c_str(), IsTrue(headers.c_str()), data.size());
        MemFree(head);
        if (!ok)
            SetError(store, 3210);
        else if (IsTrue(restart.c_str()))
            *outputPos = 0;
    }
    block_delete(store, "i_priv_pushdata");
    return ok;
}

VEXIL_DATA_HANDLER(ClearTag) {
    ClearOutput(output);
    *outputPos = 0;
    block_delete(store, "i_priv_pushdata");
    return block_revise(store, "i_priv_clear", "true") ? 1 : Fail(store, 110);
}

VEXIL_DATA_HANDLER(PeekTag) {
    ClearOutput(output);
    int there = ClientThere(store);
    if (there < 0) return 0;
    return SetOutput(store, output, there ? "true" : "false");
}

VEXIL_DATA_HANDLER(ClassCTag) {
    ClearOutput(output);
    std::string address = ServerFactText(store, "i_ip"), network;
    int fields = 0;
    for (std::size_t at = 0; at <= address.size() && fields < 3;) {
        std::size_t dot = address.find('.', at);
        if (dot == std::string::npos) dot = address.size();
        if (dot > at) {
            if (fields++) network += '.';
            network.append(address, at, dot - at);
        }
        at = dot + 1;
    }
    return SetOutput(store, output, network);
}

}  // namespace vexil::data
