// The server's URL mapping without its connection state: decoding and
// normalising a URL path, choosing the identity (virtual server) of a
// request, and mapping a path to a file over the document map, the program
// maps and the redirects, longest prefix first, and back. The server calls
// it for every request; other programs call it to see what the server would.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace urlmap {

// ---- decoding and normalising ----

// "%XX" to its byte, in place; a "%" without two hex digits stays.
void unescape(char* text);
// Backslashes to "/", "." and ".." segments and doubled "/" removed, in
// place, until the text is stable; 1 when it changed.
int normalize(char* text);
// True when `path` (normalised) lies inside `folder` or is the folder itself,
// with no "." or ".." segment after it.
bool pathWithin(const char* path, const char* folder);
int countSlashes(std::string_view text);

// ---- identities ----

// One value of a list as the loader keeps it; in a MultiHome list `name` is
// the data (a URL prefix, host name, log or address) and `value` the key of
// its identity (a local address or a "V_" name).
struct NameValue {
    std::string name;
    std::string value;
};
using IdentityList = std::vector<NameValue>;

// True when `path` begins with a non-empty prefix of the list directly followed by "/".
bool isIdentityPrefix(const IdentityList& urlPrefixes, const char* path);
// The newest entry whose key is `key` (without case), or null.
const char* findByKey(const IdentityList& list, const char* key);
// The key of the newest host name equal to `host` (without case), or null.
const char* keyForHost(const IdentityList& hostNames, const char* host);

struct IdentityChoice {
    enum Status { Chosen, Unknown, NoPrefix } status = Unknown;
    const char* key = nullptr;
    const char* hostName = nullptr;
    const char* urlPrefix = nullptr;
};
// The identity of a request: by the name a secure handshake asked for
// (empty for none), then by its Host header when `byHost`, else by the local
// address it came in on. The lists must have identities.
IdentityChoice chooseIdentity(const IdentityList& urlPrefixes, const IdentityList& hostNames,
                              const char* handshakeName, const char* hostHeader, bool byHost,
                              const char* localAddress);

// ---- mapping ----

// Map kinds, as the loader numbers them.
enum Kind : int { kRedirect = -1, kDocument = 0, kDosCgi = 1, kWinCgi = 2, kShellCgi = 4 };

struct Mapping {
    std::string url;     // no trailing "/" (a lone "/" stays)
    std::string folder;  // absolute, forward slashes, no trailing "/"
    int kind;
    int depth;  // "/" in the folder
};

struct Redirect {
    std::string url;
    std::string target;
    int flags;  // bit 0: prefix match; bit 1: target takes the rest
};

struct Mapped {
    enum Status {
        Ok,              // `path` is the file path (or the redirect's target)
        IdentityPrefix,  // the path spells out an identity's prefix: not found
        Outside,         // the mapped path would leave its folder: forbidden
    } status = Ok;
    std::string path;
    std::string folder;  // the folder mapped to; empty for a redirect
    int kind = kDocument;
    int depth = -1;  // of the folder mapped to; -1 for a redirect
};

class UrlMap {
public:
    // `docRoot` and `serverRoot`: absolute, forward slashes, no trailing "/".
    UrlMap(std::string docRoot = {}, std::string serverRoot = {});

    // A folder relative to the document root (document maps) or the server
    // root (program maps); backslashes become "/".
    void addMapping(const std::string& url, const std::string& folder, int kind);
    // A trailing "*" on the URL makes a prefix match, on the target a target
    // that takes the rest of the path. Empty ones are left out.
    void addRedirect(const std::string& url, const std::string& target);
    void clear();

    // Maps a decoded, normalised URL path of the identity with `urlPrefix`
    // ("" for none). `identities` are the URL prefixes of every identity.
    Mapped map(const std::string& path, const std::string& urlPrefix, const IdentityList& identities) const;
    // A file path back to a URL path of the identity; false when it lies
    // outside every mapping (the path stays as it is).
    bool unmap(std::string& path, const std::string& urlPrefix, const IdentityList& identities) const;

    const std::vector<Mapping>& mappings() const { return maps_; }
    const std::vector<Redirect>& redirects() const { return redirects_; }
    const std::string& docRoot() const { return docRoot_; }

private:
    std::string docRoot_, serverRoot_;
    std::vector<Mapping> maps_;
    std::vector<Redirect> redirects_;
};

}  // namespace urlmap
