/*
 * Sends one HTTP/1.0 request over a fresh connection and collects the answer. HttpRequest settles
 * where errors and the response go, builds the request text or takes the caller's, connects
 * through ConnectHttpHost, sends the text and then the body, and hands the open connection to
 * Get_http. That gathers head and body apart, so the caller can ask for either one. Results are 1
 * for success and 0 for failure, except in ConnectHttpHost, where 0 is success.
 */
#include "engine/tags-net/io/http_client.h"

#include <cstring>
#include <string>

#include "engine/core/budget.h"
#include "engine/core/heads.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/tags-net/io/net_util.h"

namespace vexil::net {

// A port of 8080 goes out as the text "8080", which OpenConnection takes as a number. The
// different connect failures fold into one code here.
int ConnectHttpHost(Connection** connection, const char* host, int port) {
    std::string service = port > 0 ? std::to_string(port) : std::string("http");
    return OpenConnection(host, service.c_str(), connection) == kConnOk ? 0 : kConnRemoteHostFailed;
}

int Get_http(Block* store, Connection* connection, char** response, int includeHead, int includeBody,
             int parseHead) {
    std::string head, body;
    unsigned char byte = 0;
    bool open = true;
    int code = kConnOk;
    // The response counts against the request's memory as it arrives.
    auto fits = [&] { return RequestMemoryAllows(head.size() + body.size() + 1); };
    while (open) {
        // A connection that ends inside the head clears `open`, which skips the body loop: what
        // arrived stays in `head` and the body is empty.
        if ((code = ConnGetChar(connection, false, &byte)) != kConnOk) {
            open = false;
            break;
        }
        if (!fits()) return Fail(store, 110);
        head.push_back(static_cast<char>(byte));
        std::size_t n = head.size();
        // The head ends at a LF that follows another LF, directly or with one CR between. The last
        // byte of "A: b\r\n\r\n" finds CR at n - 2 and LF at n - 3; the tests on n keep the look
        // back inside the string.
        if (byte == '\n' && n >= 2 &&
            (head[n - 2] == '\n' || (head[n - 2] == '\r' && n >= 3 && head[n - 3] == '\n')))
            break;
    }
    while (open && (code = ConnGetChar(connection, false, &byte)) == kConnOk) {
        if (!fits()) return Fail(store, 110);
        body.push_back(static_cast<char>(byte));
    }
    // Silence is no answer: only a peer that closes ends the response.
    if (code == kConnTimedOut) return Fail(store, 1900);
    // A failed header parse only lowers the result; the response text is still handed over below.
    int result = 1;
    if (parseHead) {
        // Header lines are texts: a zero byte in a hostile head ends them.
        if (!ParseHeaderLines(store, head.c_str(), "ihttp_header")) result = 0;
    }
    std::string text;
    if (includeHead) text += head;
    if (includeBody) text += body;
    if (!SetHandleBytes(store, response, text)) return 0;
    DiagLog(("Get_http body of " + std::to_string(body.size()) + " bytes").c_str(), true);
    return result;
}

}  // namespace vexil::net

extern "C" int HttpRequest(Block* store, const char* host, const char* url, const char* rawRequest,
                           const char* body, int bodyLength, char** response, int port, int includeHead,
                           const char* user, const char* password, int includeBody, int parseHead) {
    using namespace vexil;
    using namespace vexil::net;
    // A call without a store (the engine's own page fetch) works in a scratch one.
    Block* scratch = store ? nullptr : block_create();
    Block* work = store ? store : scratch;
    if (!work) return 0;
    // Declared before `discard` and so destroyed after it: the scratch block outlives the
    // discarded response on each return.
    struct Release {
        Block* scratch;
        ~Release() {
            if (scratch) block_free(scratch);
        }
    } release{scratch};
    char* discarded = nullptr;
    if (!response) response = &discarded;
    struct Discard {
        char** slot;
        ~Discard() { MemFree(*slot); }
    } discard{&discarded};

    std::string hostText = host ? host : "";
    std::string urlText = url ? url : "";
    std::string raw = rawRequest ? rawRequest : "";
    std::string userText = user ? user : "";
    std::string passwordText = password ? password : "";
    bool post = body && bodyLength >= 1;
    bool built = raw.empty();
    DiagLog("Entering HttpRequest", true);
    // Only the request we build ourselves must keep its lines; a raw request is
    // the caller's whole text by design.
    if (built && (HasLineBreak(hostText) || HasLineBreak(urlText) || HasLineBreak(userText) ||
                  HasLineBreak(passwordText))) {
        SetError(work, 740);
        return 0;
    }
    std::string token;
    // Either one is enough: user "u1" without a password encodes "u1:". Only a built request
    // carries the token.
    if (!userText.empty() || !passwordText.empty())
        token = Base64Encode(userText + ":" + passwordText, false);

    Connection* connection = nullptr;
    if (ConnectHttpHost(&connection, hostText.c_str(), port) != 0) {
        SetError(work, 1900);
        return 0;
    }
    std::string request;
    if (built) {
        if (post)
            request = "POST " + urlText + " HTTP/1.0\r\nUser-Agent: Vexil http access\r\nContent-Length:" +
                      std::to_string(bodyLength) + "\r\nHost: " + hostText;
        else
            request = "GET " + urlText + " HTTP/1.0\r\nHost: " + hostText;
        if (!token.empty()) request += "\r\nAuthorization: Basic " + token;
        request += "\r\n\r\n";
    } else {
        request = raw;
    }
    // No return stands between the connect and CloseConnection; a failed step skips the next ones
    // through `result` and still reaches the close.
    int result = SendBytes(connection, request.data(), request.size());
    if (result && post) result = SendBytes(connection, body, static_cast<std::size_t>(bodyLength));
    if (result) result = Get_http(work, connection, response, includeHead, includeBody, parseHead);
    CloseConnection(connection);
    DiagLog(result ? "HttpRequest done" : "HttpRequest failed", true);
    return result;
}
