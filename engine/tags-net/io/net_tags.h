// The network tag handlers (HTTP fetch, raw TCP sessions, mail, POP3) and
// their installation into the engine's tag slots and store closers.
#pragma once

#include <cstddef>

#include "engine/core/vexil.h"

namespace vexil::net {

#define VEXIL_NET_HANDLER(name)                                                                          \
    int name(const char* text, Block* store, char** output, const char* page, std::size_t* pagePosition, \
             std::size_t* outputPosition)

VEXIL_NET_HANDLER(HttpTag);
VEXIL_NET_HANDLER(TelnetOpenTag);
VEXIL_NET_HANDLER(TelnetCloseTag);
VEXIL_NET_HANDLER(TelnetGetTag);
VEXIL_NET_HANDLER(TelnetSetTag);
VEXIL_NET_HANDLER(MailTag);
VEXIL_NET_HANDLER(FaxGateTag);
VEXIL_NET_HANDLER(CloserTag);
VEXIL_NET_HANDLER(PopTag);
VEXIL_NET_HANDLER(PopEndTag);
VEXIL_NET_HANDLER(PopFetchTag);
VEXIL_NET_HANDLER(PopHeaderTag);

// Puts the handlers into their tag slots and the session closers into the
// store; at engine start, after the tag table is set up.
void RegisterNetTags();

}  // namespace vexil::net
