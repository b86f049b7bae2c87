/*
 * Page tags that query the network: a finger request, a lookup between name and address, and a
 * ping. The handlers clear the output first, and those that take attributes read and check them
 * before touching the network, so bad input costs no connection. A handler returns 0 on failure,
 * usually through Fail, which is given an error number for the store. RegisterProbeTags must run
 * before the tags can be found by their numbers.
 */
#include "engine/tags-net/probe/probe_tags.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "engine/core/block.h"
#include "engine/core/memory.h"
#include "engine/core/tags.h"
#include "engine/tags-net/io/connection.h"
#include "engine/tags-net/io/http_client.h"
#include "engine/tags-net/io/net_util.h"
#include "engine/tags-net/probe/ping.h"

namespace vexil::net {
VEXIL_NET_HANDLER(FingerTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string host, port, user, timeout;
    if (!Attribute(text, store, "HOST", &host) || !Attribute(text, store, "PORT", &port, "79") ||
        !Attribute(text, store, "USER", &user) || !Attribute(text, store, "TIMEOUT", &timeout, "30"))
        return 0;
    if (host.empty()) return Fail(store, 710);
    Connection* connection = nullptr;
    if (ConnectRemoteHost(&connection, host.c_str(), port.c_str()) != 0) return Fail(store, 2400);
    // The request is one line: user "bob" is sent as "bob" with CR LF, and an empty user as the
    // bare line end.
    std::string query = user + "\r\n";
    // The whole answer is the "head": no header lines are read from it.
    int ok =
        SendBytes(connection, query.data(), query.size()) && Get_http(store, connection, output, 1, 1, 0);
    // Closed before the outcome is looked at, so both returns below leave no connection open.
    CloseConnection(connection);
    // A server that never finished answering is this tag's network error.
    if (!ok && std::string(block_find(store, "i_error")) == "1900") return Fail(store, 2400);
    return ok;
}

VEXIL_NET_HANDLER(NsLookupTag) {
    (void)text, (void)store, (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    return 1;
}

// ADDRESS wins when both attributes are given, and NAME is then not looked up.
VEXIL_NET_HANDLER(IpTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string address, name;
    if (!Attribute(text, store, "ADDRESS", &address) || !Attribute(text, store, "NAME", &name)) return 0;
    if (address.empty() && name.empty()) return Fail(store, 710);
    if (!address.empty()) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        if (::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1) return Fail(store, 2410);
        char host[NI_MAXHOST];
        // NI_NAMEREQD makes the lookup fail when there is no name, instead of returning the digits
        // as one. The tag still succeeds then and writes the address as it was given.
        bool named = ::getnameinfo(reinterpret_cast<sockaddr*>(&at), sizeof at, host, sizeof host, nullptr, 0,
                                   NI_NAMEREQD) == 0;
        return BufSet(store, output, named ? host : address.c_str());
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    // Of several addresses only the first in the list is used.
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || !list) return Fail(store, 2400);
    char dotted[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr, dotted,
                sizeof dotted);
    ::freeaddrinfo(list);
    return BufSet(store, output, dotted);
}

VEXIL_NET_HANDLER(PingTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string server, timeout, hops;
    if (!Attribute(text, store, "SERVER", &server, "localhost") ||
        !Attribute(text, store, "TIMEOUT", &timeout, "8000") ||
        !Attribute(text, store, "MAXHOPS", &hops, "20"))
        return 0;
    if (server.empty() || timeout.empty() || hops.empty()) return Fail(store, 710);
    long wait = DecimalValue(timeout.c_str());
    // Zero is allowed and means a single look for an answer without waiting.
    if (wait < 0) return Fail(store, 800);
    std::string address;
    int status = kPingSuccess;
    long value = PingHost(server, wait, HopLimit(hops), &address, &status);
    if (!BufSet(store, output, std::to_string(value).c_str())) return 0;
    if (!block_revise(store, "i_DiedAt", address.c_str())) return Fail(store, 110);
    // A status without a text leaves i_ping_status as it was.
    if (const char* said = PingStatusText(status))
        if (!block_revise(store, "i_ping_status", said)) return Fail(store, 110);
    return 1;
}

// The numbers tie the handlers to the engine's tag table, so they must agree with the numbering
// used there.
void RegisterProbeTags() {
    SetTagHandler(127, FingerTag);
    SetTagHandler(128, NsLookupTag);
    SetTagHandler(86, IpTag);
    SetTagHandler(97, PingTag);
}

}  // namespace vexil::net
