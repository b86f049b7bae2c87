// The engine's system tags: service control, extension libraries, the engine's
// counters, child processes, registry keys and values, the settings reload,
// the job table, running under another account and raised errors.
#pragma once

#include "engine/core/vexil.h"
#include "engine/tags-net/io/net_tags.h"

namespace vexil::sys {

// The tag handler contract, as the network tags write it.
#define VEXIL_SYS_HANDLER(name) VEXIL_NET_HANDLER(name)

VEXIL_SYS_HANDLER(ServiceTag);
VEXIL_SYS_HANDLER(ExtensionTag);
VEXIL_SYS_HANDLER(ThreadsTag);
VEXIL_SYS_HANDLER(CgiTag);
VEXIL_SYS_HANDLER(RegKeyTag);
VEXIL_SYS_HANDLER(RegValueTag);
VEXIL_SYS_HANDLER(RefreshTag);
VEXIL_SYS_HANDLER(ScheduleTag);
VEXIL_SYS_HANDLER(ProxyTag);
VEXIL_SYS_HANDLER(ProxyEndTag);
VEXIL_SYS_HANDLER(SetErrorTag);

// The PAM service that checks the accounts of iProxy.
inline constexpr const char* kProxyService = "vexil";

// Puts the handlers into their tag slots; at engine start, after the tag
// table is set up.
void RegisterSysTags();

}  // namespace vexil::sys
