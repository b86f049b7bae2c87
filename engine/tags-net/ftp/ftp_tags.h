// The FTP session tags: open and log in a named session, run one action on
// it (folders, files, transfers, listings), end it.
#pragma once

#include "engine/tags-net/io/net_tags.h"

namespace vexil::net {

VEXIL_NET_HANDLER(FtpOpenTag);
VEXIL_NET_HANDLER(FtpActionTag);
VEXIL_NET_HANDLER(FtpCloseTag);

// Installs the handlers and the closer of sessions a page leaves open.
void RegisterFtpTags();

}  // namespace vexil::net
