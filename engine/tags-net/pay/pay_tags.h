// The payment tag ipay and its installation into its tag slot.
#pragma once

#include "engine/tags-net/io/net_tags.h"

namespace vexil::net {

VEXIL_NET_HANDLER(PayTag);

// At engine start, after the tag table is set up.
void RegisterPayTags();

}  // namespace vexil::net
