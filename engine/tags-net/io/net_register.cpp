/*
 * Fills the engine's numbered tag slots with the network handlers and registers the functions that
 * end a session held in a store. The Telnet closer is handed the connection itself, the POP3
 * closer a record that points to it.
 */
#include "engine/core/block.h"
#include "engine/core/closers.h"
#include "engine/core/tags.h"
#include "engine/tags-net/io/connection.h"
#include "engine/tags-net/io/net_tags.h"
#include "engine/tags-net/io/pop3.h"

namespace vexil::net {
namespace {

void CloseTelnet(void* object) { CloseConnection(static_cast<Connection*>(object)); }

void ClosePop(void* value) {
    auto* record = static_cast<PopBlock*>(value);
    Connection* connection = static_cast<Connection*>(record->connection);
    // Detached before the close, so a second run on the same record gets null and ends at once.
    record->connection = nullptr;
    ClosePopConnection(connection);
}

}  // namespace

void RegisterNetTags() {
    struct Slot {
        int index;
        TagHandler handler;
    } const slots[] = {
        {85, HttpTag},       {131, TelnetOpenTag}, {132, TelnetCloseTag}, {133, TelnetGetTag},
        {134, TelnetSetTag}, {18, MailTag},        {19, CloserTag},       {466, FaxGateTag},
        {467, CloserTag},    {75, PopTag},         {76, PopEndTag},       {77, PopFetchTag},
        {78, PopHeaderTag},
    };
    for (const Slot& slot : slots) SetTagHandler(slot.index, slot.handler);
    RegisterGenCloser("TELN", CloseTelnet);
    RegisterCloser(ValueKind::Pop, ClosePop);
}

}  // namespace vexil::net
