// The link-check client: one HTTP/1.0 request per fetch, the node's flags,
// status text, type, size, date and body file from the reply. Every wait is
// bounded and ends within a tenth of a second of a raised stop flag.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/httpclient/http_client.h"
#include "platform/registry/registry.h"
#include "sitemap/core/node.h"

namespace lorvish {

inline constexpr const char* kTooManyRedirections = "Too many redirections";
inline constexpr const char* kNotFetched = "Not checked: Lorvish fetches only http links";
inline constexpr int kMaxFetches = 10;
inline constexpr std::size_t kMaxHeadLine = 2048;
inline constexpr std::size_t kMaxHead = 64u << 10;
inline constexpr std::size_t kMaxBody = 64u << 20;

using Address = httpclient::Address;
// Finds the addresses of a host name; false when it has none. It may block:
// the client waits for it up to `lookup`.
using Resolver = httpclient::Resolver;

struct FetchSettings {
    std::string proxyHost;  // empty: no proxy
    int proxyPort = 0;
    std::string tempDir;            // where bodies go (GetTempDir)
    winreg::HKEY server = nullptr;  // TypeMap for body extensions
    Resolver resolver;              // empty: getaddrinfo
    std::chrono::milliseconds lookup{15000};
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds receive{10000};
    // Asked when a look-up fails; true turns external checking off.
    std::function<bool(const std::string& host)> lookupFailed;
};

// Fetches the node. False when stopped, else true with the outcome on the node.
bool HttpFetch(CNode& node, const FetchSettings& settings, const std::atomic<bool>& stop);

// Reads a reply to the node's request from a connected socket, as HttpFetch
// does, without following a redirection.
bool FetchReply(CNode& node, int fd, const FetchSettings& settings, const std::atomic<bool>& stop);

// The text of a request as sent (request line and head, and a form body).
std::string RequestText(const CNode& node, const FetchSettings& settings);

}  // namespace lorvish
