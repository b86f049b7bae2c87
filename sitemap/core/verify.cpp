/*
 * Works out what a link's target is and whether its document has to be read. Verify takes over a
 * page already parsed under the same URL, or has Resolve sort the target into a plain file, a
 * local URL or an external one, fetching it where the settings allow. A 0 from Verify is the
 * caller's cue to call Parse, which fills in the children and marks the node as parsed. Settings,
 * server map, proxy and stop flag come with one VerifyContext, filled by OpenVerifyContext and
 * only read by the other functions.
 */
#include "sitemap/core/verify.h"

#include <sys/stat.h>

#include <vector>

#include "platform/text/ascii.h"
#include "sitemap/core/identities.h"
#include "sitemap/core/links.h"
#include "sitemap/core/secure.h"

namespace lorvish {

namespace {

using ascii::equalsNoCase;
using ascii::startsWithNoCase;

bool isHttpScheme(const std::string& scheme) {
    return equalsNoCase(scheme, "http") || equalsNoCase(scheme, "https") || equalsNoCase(scheme, "shttp");
}

bool exists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool stopped(const VerifyContext& c) { return c.stop && c.stop->load(); }

// HttpFetch takes a flag by reference, so a context without one gets a shared flag that stays
// false. It is static because the reference outlives this call.
const std::atomic<bool>& stopFlag(const VerifyContext& c) {
    static const std::atomic<bool> never{false};
    return c.stop ? *c.stop : never;
}

}  // namespace

int OpenVerifyContext(Registry& registry, ServerMap& map, VerifyContext& c) {
    if (LoadSettings(registry, c.settings) != 0) return 1;
    map.Load(registry.server.get());
    // The context borrows the map and the registry's handles, so both arguments must outlive it.
    c.map = &map;
    c.sefrane = registry.secure.get();
    c.fetch.proxyHost = c.settings.ProxyHost;
    c.fetch.proxyPort = static_cast<int>(c.settings.ProxyPort);
    c.fetch.server = registry.server.get();
    return 0;
}

bool IsLocal(const CNode& node, const VerifyContext& c) {
    if (!c.map || !isHttpScheme(node.scheme())) return false;
    // The port must match too: with the server on 8080, a localhost URL on port 80 is external.
    if (!c.map->hasPort || static_cast<int>(c.map->tcpPort) != node.port()) return false;
    const std::string& host = node.host();
    // Host names have no case.
    return equalsNoCase(host, "localhost") || host == "127.0.0.1" || identities().FindIdentity(host) >= 0 ||
           equalsNoCase(host, c.map->serverName);
}

bool MayWait(const CNode& node, const VerifyContext& c) {
    if (!isHttpScheme(node.scheme())) return false;
    // A page checked outside the server is not asked again.
    if (node.parsed() && (node.flags() & (kExternal | kNotVerified)) == kExternal) return false;
    if (!node.parsed() && node.parent() && !node.url().empty() &&
        FindParsedNode(node.parent(), node.url(), &node))
        return false;
    // Whether a local URL is virtual is known only once Resolve has mapped it, so InBoundVirtual
    // alone already counts as a possible wait.
    return IsLocal(node, c) ? c.settings.InBoundVirtual != 0 : c.settings.OutBound != 0;
}

int VerifyExternal(CNode& node, const VerifyContext& c) {
    if (c.settings.OutBound && isHttpScheme(node.scheme())) {
        if (!HttpFetch(node, c.fetch, stopFlag(c))) return 0;
        SetKindFromType(node, c.map);
        return 1;
    }
    // With this flag Parse reads no document for the node but still marks it as parsed.
    node.addFlags(kNotVerified);
    SetKindFromType(node, c.map);
    return 1;
}

int Resolve(CNode& node, const VerifyContext& c) {
    // A link that did not parse keeps what was said about it.
    if (node.url().empty() && node.localFile().empty() && node.statusText() == kCouldNotParse) return 1;
    for (int redirections = 0;; ++redirections) {
        // What an earlier check, or the address redirected from, left on the node must not carry
        // over into this pass.
        node.clearFlags(kExternal | kAccessControlled | kSigned | kEncrypted | kError | kNotVerified |
                        kVirtual);
        node.setStatusText({});
        if (equalsNoCase(node.scheme(), "https")) node.addFlags(kEncrypted);
        if (equalsNoCase(node.scheme(), "shttp")) node.addFlags(kEncrypted | kSigned);

        if (node.url().empty()) {
            // A server-side include of a file names the file only.
            if (!exists(node.localFile())) {
                node.addFlags(kError);
                node.setStatusText(kLocalFileNotFound);
            }
            if (node.kind() == kUnknown) SetKindFromType(node, c.map);
            return 1;
        }
        if (!IsLocal(node, c)) {
            node.setLocalFile({});
            node.addFlags(kExternal);
            return VerifyExternal(node, c);
        }
        node.setLocalFile({});
        if (CheckAccess(node, *c.map)) node.addFlags(kAccessControlled);
        std::string style;
        if (c.sefrane && ReadSecureSettings(node.GetPath(), style, c.sefrane)) {
            const std::uint32_t response = ReadSecureStyle(style, "Response", c.sefrane);
            if (response & 1) node.addFlags(kEncrypted);
            if (response & 2) node.addFlags(kSigned);
        }
        if (MapLocal(node, *c.map) == MapResult::Redirected) {
            // Were kMaxFetches 5, four redirects would be followed and the fifth would end here.
            // The return is 1, as the node is settled and nobody stopped it.
            if (redirections + 1 >= kMaxFetches) {
                node.addFlags(kError);
                node.setStatusText(kTooManyRedirections);
                return 1;
            }
            continue;
        }
        if ((node.flags() & kVirtual) && c.settings.InBoundVirtual) {
            // The kind found by mapping is put back over whatever the fetch makes of it.
            const int kind = node.kind();
            if (!HttpFetch(node, c.fetch, stopFlag(c))) return 0;
            node.setKind(kind);
        }
        return 1;
    }
}

int Verify(CNode& node, const VerifyContext& c) {
    if (node.parsed()) {
        // A copy verified again stands for itself.
        node.setEqualNode(nullptr);
        const std::uint32_t f = node.flags();
        if ((f & kExternal) && !(f & kNotVerified)) return 1;
        const int k = node.kind();
        if (!(f & kError) && k != kImageMap && k != kDirectory && k != kProgram) {
            if (node.localFile().empty() && !node.bodyRead()) return 1;
            // Both are saved before Resolve, which clears the local file and maps it anew.
            const std::string before = node.localFile();
            const std::time_t then = node.fileStatus().modified;
            if (!Resolve(node, c)) return 2;
            const bool moved = !node.localFile().empty() && !(node.flags() & (kError | kNotVerified)) &&
                               node.localFile() != before;
            // A file modified at 1000 before and at 1200 now gives 0, as does a new local file
            // with an older time. The same file with the same time gives 1.
            return moved || node.fileStatus().modified > then ? 0 : 1;
        }
        return Resolve(node, c) ? 0 : 2;
    }
    if (node.parent() && !node.url().empty()) {
        if (CNode* equal = FindParsedNode(node.parent(), node.url(), &node)) {
            // The 0 sends the caller to Parse, which copies the equal node's results instead of
            // reading the document.
            node.setEqualNode(equal);
            return 0;
        }
    }
    return Resolve(node, c) ? 0 : 2;
}

int Parse(CNode& node, const VerifyContext& c) {
    // A fetched body is read here or never: it goes whatever the outcome, so
    // that a walk keeps no more bodies than it has fetches under way.
    struct Release {
        CNode& n;
        ~Release() { n.ReleaseBody(); }
    } release{node};
    if (stopped(c)) return 0;
    if (CNode* equal = node.equalNode()) {
        // Kept: a search does not walk a copy's children a second time.
        node.CopyFrom(*equal);
    } else if (!(node.flags() & (kError | kNotVerified))) {
        if (!ParseHtml(node, ParseContext{c.map ? c.map->server : c.fetch.server, c.stop})) {
            // Stopped part of the way: the node stays unparsed, as if never begun.
            node.clearChildren();
            return 0;
        }
    }
    // Set for copies and for nodes with kError or kNotVerified too, so that a walk, which expands
    // unparsed nodes only, does not take them up again.
    node.setParsed(true);
    return 1;
}

CNode* FindParsedNode(CNode* start, const std::string& url, const CNode* except) {
    // `start` is used unchecked, which is why the callers here test the parent first.
    return start->index().find(NormalUrl(url), except);
}

std::unique_ptr<CNode> NewNodeFromUrl(const std::optional<std::string>& text, const VerifyContext& c) {
    auto node = std::make_unique<CNode>();
    if (text) {
        node->SetUrl(*text, nullptr);
        if (node->flags() & kError) return node;
    } else {
        node->SetServerRoot(c.map ? c.map->serverName : std::string(),
                            c.map && c.map->hasPort ? c.map->tcpPort : 80);
    }
    if (Verify(*node, c) == 0) Parse(*node, c);
    return node;
}

}  // namespace lorvish
