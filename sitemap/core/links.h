// Turning a node's document into children: HTML through libxml2's HTML
// parser, image maps from a map file or the server's registry.
#pragma once

#include <atomic>
#include <string_view>

#include "platform/registry/registry.h"
#include "sitemap/core/node.h"

namespace lorvish {

inline constexpr const char* kRegistryMapFailed = "Lorvish was unable to parse registry based imagemap";
// The largest document read for its links.
inline constexpr std::size_t kMaxDocument = 64u << 20;

struct ParseContext {
    winreg::HKEY server = nullptr;            // the server's tree, for registry image maps
    const std::atomic<bool>* stop = nullptr;  // ends a long parse between blocks
};

// Replaces the node's children with the links of its document; false when
// stopped (the children are then incomplete).
bool ParseHtml(CNode& node, const ParseContext& context);
// The same over a document already in memory.
bool ParseHtmlText(CNode& node, std::string_view html, const std::atomic<bool>* stop = nullptr);
void ParseImageMap(CNode& node, const ParseContext& context);

// The name and value of an include directive ("virtual=\"/a.html\"").
void ParseSsiDirective(std::string_view text, std::string& name, std::string& value);

}  // namespace lorvish
