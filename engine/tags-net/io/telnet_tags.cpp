/*
 * Lets a page hold raw TCP sessions open across tags, each under an alias of its choice. Open
 * connects and puts the connection into the store; Set and Get look it up by alias, re-arm its
 * deadline and then send or read; Close ends it and removes the entry. An alias that names no such
 * session gives error 750.
 */
#include <cstring>
#include <string>

#include "engine/core/block.h"
#include "engine/core/memory.h"
#include "engine/tags-net/io/connection.h"
#include "engine/tags-net/io/net_tags.h"
#include "engine/tags-net/io/net_util.h"

namespace vexil::net {
namespace {

// Four characters without a NUL, compared by length. They must match the mark under which the
// store closer is registered, or sessions left open would not find it.
constexpr char kTelnetKind[4] = {'T', 'E', 'L', 'N'};

// The session named by the alias, or null after error 750.
Connection* FindSession(Block* store, const std::string& alias) {
    return static_cast<Connection*>(FindGenOfKind(store, alias, kTelnetKind));
}

bool NeedAlias(Block* store, const std::string& alias) {
    if (!alias.empty()) return true;
    SetError(store, 710);
    return false;
}

}  // namespace

VEXIL_NET_HANDLER(TelnetOpenTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string host, alias, port, timeout;
    // An attribute that cannot be read ends the tag before anything is connected.
    if (!Attribute(text, store, "HOST", &host) || !Attribute(text, store, "ALIAS", &alias) ||
        !Attribute(text, store, "PORT", &port, "80") || !Attribute(text, store, "TIMEOUT", &timeout, "30"))
        return 0;
    // Checked before connecting, as a session without an alias could not be reached by the other
    // tags.
    if (host.empty() || alias.empty()) {
        SetError(store, 710);
        return 0;
    }
    Connection* connection = nullptr;
    if (ConnectRemoteHost(&connection, host.c_str(), port.c_str()) != 0) {
        SetError(store, 2400);
        return 0;
    }
    if (!block_add_gen(store, alias.c_str(), kTelnetKind, connection)) {
        // The store did not take the connection, so it is still owned here and has to be closed.
        CloseConnection(connection);
        return 0;
    }
    return 1;
}

VEXIL_NET_HANDLER(TelnetSetTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string alias, source, timeout;
    if (!Attribute(text, store, "ALIAS", &alias) || !Attribute(text, store, "SRC", &source) ||
        !Attribute(text, store, "TIMEOUT", &timeout, "30"))
        return 0;
    if (alias.empty() || source.empty()) {
        SetError(store, 710);
        return 0;
    }
    Connection* connection = FindSession(store, alias);
    if (!connection) return 0;
    ConnArmDeadline(connection);
    // Sent by length exactly as given: no line end is added, so the page supplies the one its
    // protocol needs. The result of the send is the tag's result.
    return SendBytes(connection, source.data(), source.size());
}

VEXIL_NET_HANDLER(TelnetGetTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string alias, count, timeout;
    if (!Attribute(text, store, "ALIAS", &alias) || !Attribute(text, store, "NUM", &count, "-1") ||
        !Attribute(text, store, "TIMEOUT", &timeout, "30"))
        return 0;
    if (!NeedAlias(store, alias)) return 0;
    Connection* connection = FindSession(store, alias);
    if (!connection) return 0;
    ConnArmDeadline(connection);
    // Without NUM the count passed on is -1. The text read goes straight into the tag's output.
    return ReadUntil(store, connection, output, DecimalValue(count.c_str()));
}

VEXIL_NET_HANDLER(TelnetCloseTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string alias;
    if (!Attribute(text, store, "ALIAS", &alias)) return 0;
    if (!NeedAlias(store, alias)) return 0;
    Connection* connection = FindSession(store, alias);
    if (!connection) return 0;
    CloseConnection(connection);
    // The entry goes as well, so no later tag can find the closed connection, and the alias is
    // free for a new session.
    block_delete(store, alias.c_str());
    return 1;
}

}  // namespace vexil::net
