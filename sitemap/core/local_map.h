// What the local server would do with a link into it, worked out from the
// server's own registry tree and files with the server's own mapping code:
// the file or program it reaches, its content type, whether the server makes
// the reply itself (virtual), and whether access rules cover it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/urlmap/site_files.h"
#include "platform/urlmap/url_mapping.h"
#include "sitemap/core/node.h"

namespace lorvish {

inline constexpr const char* kLocalFileNotFound = "Local file not found";
inline constexpr const char* kListingsDisabled = "Directory listings disabled";
// What a fetch would have said of a request the server refuses or cannot run.
inline constexpr const char* kServerRejects = "Server returned a 400 status response";
inline constexpr const char* kServerFails = "Server returned a 500 status response";

// The parts of the server's tree that decide a mapping, read as the server's
// loader reads them. A missing key or value leaves its part empty.
struct ServerMap {
    struct Rule {
        std::string path;  // ends in "/"
        bool restricts = false;
    };

    winreg::HKEY server = nullptr;
    std::string serverName;
    std::uint32_t tcpPort = 0;
    bool hasPort = false;
    std::string serverRoot;
    std::string docRoot;
    urlmap::UrlMap urls;
    urlmap::TypeMap types;
    urlmap::IdentityList urlPrefixes;
    std::vector<std::string> indexDocs;
    std::vector<std::string> ignore;
    std::uint32_t enableIndexing = 0;
    std::vector<Rule> rules;  // Access\Basic, in enumeration order

    void Load(winreg::HKEY serverKey);
};

// The URL path of a node as the server takes it from a request line:
// decoded first, then normalised.
std::string DecodedPath(const CNode& node);

// True when the server's access rules cover the node's path.
bool CheckAccess(const CNode& node, const ServerMap& map);

// The content type the server's type map gives a file name.
std::string ContentTypeForFile(const std::string& path, const ServerMap& map);

// The longest leading part of `path` that is an existing, readable regular
// file, cutting at "/"; empty when none is.
std::string FindExistingFilePrefix(const std::string& path);

// The kind from the scheme and content type; without a type, the local
// file's type (kept on the node) when `map` is given.
void SetKindFromType(CNode& node, const ServerMap* map);

// The file a document link names on the server's disk, whether it exists or
// not (for creating a missing one); empty when the server would not serve a
// document there or the path leaves its mapped folder.
std::string DocumentPath(const CNode& node, const ServerMap& map);

enum class MapResult { Done, Redirected };

// Maps a local node onto the server's files: local file, file status, kind,
// content type and the virtual and error flags. A redirection replaces the
// node's URL and answers Redirected: the caller resolves the node again.
MapResult MapLocal(CNode& node, const ServerMap& map);

}  // namespace lorvish
