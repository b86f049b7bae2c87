// Link verification: whether a link points into the local server or outside
// it, what its target is (mapped on the server's files, or fetched), and
// whether its document has to be parsed; a link to a page parsed elsewhere in
// the tree takes that page's results instead of a second fetch.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sitemap/core/fetch.h"
#include "sitemap/core/local_map.h"
#include "sitemap/core/startup.h"

namespace lorvish {

struct VerifyContext {
    // The server the mapper runs beside; null when it looks at another
    // machine's server (-r), whose files are out of reach: every link is then
    // checked over HTTP.
    const ServerMap* map = nullptr;
    winreg::HKEY sefrane = nullptr;  // Secure HTTP styles, may be null
    Settings settings;
    FetchSettings fetch;
    const std::atomic<bool>* stop = nullptr;
};

// Reads the program's settings below `registry` and points the context at
// what that opened: the server's tree and its map, the Secure HTTP store, the
// proxy. 1 when the server's tree or the own settings cannot be opened.
int OpenVerifyContext(Registry& registry, ServerMap& map, VerifyContext& context);

// True when the node's URL names the local server.
bool IsLocal(const CNode& node, const VerifyContext& context);

// Whether verifying the node may wait on the network: its URL would be
// fetched rather than mapped on the server's files or taken from a page
// parsed elsewhere. Asked before the node is verified; it errs towards a wait.
bool MayWait(const CNode& node, const VerifyContext& context);

// 0 when stopped, else 1 with the node's flags, kind, type and local file set.
int Resolve(CNode& node, const VerifyContext& context);
int VerifyExternal(CNode& node, const VerifyContext& context);

// 0: parse the node now; 1: nothing to do; 2: stopped.
int Verify(CNode& node, const VerifyContext& context);
// 0 when stopped before it began, else 1 (the node is then parsed).
int Parse(CNode& node, const VerifyContext& context);

// A parsed page of the tree of `start` whose URL equals `url` (scheme and
// host without case), other than `except`; null when none. Copies are not
// found: their page is.
CNode* FindParsedNode(CNode* start, const std::string& url, const CNode* except);

// A node made from `text` (the server's root without one), verified and,
// when that asks for it, parsed.
std::unique_ptr<CNode> NewNodeFromUrl(const std::optional<std::string>& text, const VerifyContext& context);

}  // namespace lorvish
