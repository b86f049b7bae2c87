// The network probe tags: ask a finger server, turn names into addresses and
// back, send one echo with a hop limit; and the look-up tag that does nothing.
#pragma once

#include "engine/tags-net/io/net_tags.h"

namespace vexil::net {

VEXIL_NET_HANDLER(FingerTag);
VEXIL_NET_HANDLER(NsLookupTag);
VEXIL_NET_HANDLER(IpTag);
VEXIL_NET_HANDLER(PingTag);

void RegisterProbeTags();

}  // namespace vexil::net
