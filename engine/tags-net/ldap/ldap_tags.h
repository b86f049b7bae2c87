// The LDAP directory tags: bind an alias, search, walk entries, attributes
// and values, and change the directory, over the OpenLDAP client (v3).
#pragma once

#include <string>

#include "engine/tags-net/io/net_tags.h"

namespace vexil::net {

VEXIL_NET_HANDLER(LdapOpenTag);
VEXIL_NET_HANDLER(LdapCloseTag);
VEXIL_NET_HANDLER(LdapSearchTag);
VEXIL_NET_HANDLER(LdapModAttrTag);
VEXIL_NET_HANDLER(LdapModNameTag);
VEXIL_NET_HANDLER(LdapAddEntryTag);
VEXIL_NET_HANDLER(LdapDeleteEntryTag);
VEXIL_NET_HANDLER(LdapGetEntryTag);
VEXIL_NET_HANDLER(LdapGetAttrNameTag);
VEXIL_NET_HANDLER(LdapGetAttrValueTag);
VEXIL_NET_HANDLER(LdapGetValueCountTag);

// A filter value as an assertion value: `*`, `(`, `)`, `\` and NUL as
// backslash escapes, so that it matches itself and nothing more.
std::string EscapeFilterValue(const std::string& value);

// Installs the handlers and the closer of aliases a page leaves open.
void RegisterLdapTags();

}  // namespace vexil::net
