/*
 * Turns a request's URL path into a file path or a redirect target, and a file path back into a
 * URL path. Text is decoded and normalised in place first; map() relies on that and does neither
 * itself. The identity look-ups supply the URL prefix that map() puts before the path and unmap()
 * takes off a matched mapping's URL. UrlMap keeps its entries in one form, without trailing
 * slashes, so both directions can join and cut strings by length alone. Redirects are tried before
 * mappings, and a mapped path is checked against its folder last.
 */
#include "platform/urlmap/url_mapping.h"

#include <cstdint>
#include <cstring>

#include "platform/text/ascii.h"

namespace urlmap {

namespace {

int caseCmp(const char* a, const char* b) { return ascii::compareNoCaseN(a, b, SIZE_MAX); }

// --- normalize passes; each returns whether it changed the text ---

bool slashesPass(char* t) {
    // Runs first in each round, because the other two passes look for "/" only.
    bool changed = false;
    for (; *t; ++t)
        if (*t == '\\') {
            *t = '/';
            changed = true;
        }
    return changed;
}

// Removes each ".." segment together with the segment before it, by closing the gap in place. At
// the top there is nothing left to remove, so "/../x" becomes "/x".
bool parentPass(char* t) {
    bool changed = false;
    size_t i = 0;
    // Two characters must remain, so t[p + 1] below is at worst the terminator.
    while (t[i] && t[i + 1]) {
        if (t[i] == '.' && t[i + 1] == '.') {
            const size_t p = i + 1;
            const char c = t[p + 1];
            if (c == '\0' || (c == '/' && (p <= 3 || t[p - 2] == '/'))) {
                // Start on the last character of the previous segment and walk back to its slash.
                // In "/a/b/../c" p is 6, start goes from 3 to 2, and moving "/c" there gives
                // "/a/c".
                size_t start = p >= 3 ? p - 3 : 0;
                while (start > 0 && t[start] != '/') --start;
                // The ranges overlap, hence memmove; the extra byte carries the terminator along.
                memmove(t + start, t + p + 1, strlen(t + p + 1) + 1);
                changed = true;
                // Scanning resumes at the joint, so a following ".." is seen as well:
                // "/a/b/../../c" becomes "/a/../c" and then "/c".
                i = start;
                continue;
            }
        }
        ++i;
    }
    return changed;
}

// Copies the text onto itself, with src skipping what is dropped. dst never passes src, so no
// unread character is overwritten.
bool copyPass(char* t) {
    size_t src = 0, dst = 0;
    for (;;) {
        while (t[src] == '/' && t[src + 1] == '.' && (t[src + 2] == '/' || t[src + 2] == '\0')) src += 2;
        // This also drops a dot that ends a name: "/a./b" becomes "/a/b".
        if (t[src] == '.' && (t[src + 1] == '/' || t[src + 1] == '\0')) ++src;
        while (t[src] == '/' && t[src + 1] == '/') ++src;
        t[dst++] = t[src];
        if (t[src] == '\0') break;
        ++src;
    }
    // At the terminator dst has been advanced once more than src, so they differ by exactly one
    // when nothing was skipped.
    return dst != src + 1;
}

// A colon as second character counts as a drive, so "c:/x" is not put under a root.
bool isAbsoluteFolder(const std::string& f) {
    return (!f.empty() && f[0] == '/') || (f.size() > 1 && f[1] == ':');
}

}  // namespace

// Three characters become one, so the write position never overtakes the read position. A decoded
// byte is not looked at again: "%2541" becomes "%41", not "A".
void unescape(char* text) {
    char* o = text;
    for (char* s = text; *s;) {
        // Both following characters must exist before they are read as digits; a "%" near the end
        // is copied as it is.
        if (s[0] == '%' && s[1] && s[2]) {
            const int hi = ascii::hexValue(s[1]), lo = ascii::hexValue(s[2]);
            if (hi >= 0 && lo >= 0) {
                *o++ = static_cast<char>(hi * 16 + lo);
                s += 3;
                continue;
            }
        }
        *o++ = *s++;
    }
    *o = '\0';
}

// The loop ends because a round that changes something either replaces backslashes or shortens the
// text. Empty text stays empty; other text has room for the two bytes of "/".
int normalize(char* text) {
    if (!*text) return 0;
    bool any = false;
    // One round of the three passes can leave work for another ("..." loses a
    // dot only after the parent pass ran), so repeat until the text is stable.
    for (;;) {
        bool changed = slashesPass(text);
        // The "|=" keeps every pass running in each round; a short-circuit "||" would skip the
        // later ones.
        changed |= parentPass(text);
        changed |= copyPass(text);
        if (!changed) break;
        any = true;
    }
    // "/." would otherwise collapse to nothing; the root is what it names.
    if (any && !*text) strcpy(text, "/");
    return any ? 1 : 0;
}

bool pathWithin(const char* path, const char* folder) {
    size_t n = strlen(folder);
    while (n > 1 && folder[n - 1] == '/') --n;
    // The root already ends in the separator, so the boundary test used for other folders would
    // refuse "/a". The whole path is scanned instead.
    const bool root = n == 1 && folder[0] == '/';
    const char* rest;
    if (root) {
        if (path[0] != '/') return false;
        rest = path;
    } else {
        if (strncmp(path, folder, n) != 0) return false;
        // The match must end at a segment boundary: "/srv/www2" is not inside "/srv/www".
        if (path[n] != '\0' && path[n] != '/') return false;
        rest = path + n;
    }
    // No "." or ".." segment may follow: the text prefix alone proves nothing.
    for (const char* s = rest; *s;) {
        while (*s == '/') ++s;
        const char* e = s;
        while (*e && *e != '/') ++e;
        const size_t len = static_cast<size_t>(e - s);
        // Only whole segments count, so names such as "..a" pass. "/a/../b" is refused even though
        // it would resolve inside the folder.
        if ((len == 1 && s[0] == '.') || (len == 2 && s[0] == '.' && s[1] == '.')) return false;
        s = e;
    }
    return true;
}

int countSlashes(std::string_view text) {
    int n = 0;
    for (char c : text)
        if (c == '/') ++n;
    return n;
}

// ---- identities ----

bool isIdentityPrefix(const IdentityList& urlPrefixes, const char* path) {
    for (const NameValue& p : urlPrefixes) {
        const size_t n = p.name.size();
        // An empty prefix is skipped, as it would match every path that begins with "/".
        if (n && strncmp(path, p.name.c_str(), n) == 0 && path[n] == '/') return true;
    }
    return false;
}

// The lists hold {data, key} in registry order; look-ups see the newest
// entry first, as a list built by pushing each value would.
const char* findByKey(const IdentityList& list, const char* key) {
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (caseCmp(it->value.c_str(), key) == 0) return it->name.c_str();
    return nullptr;
}

namespace {
// Searches by name where findByKey() searches by key. The pointer refers into the list and lasts
// only while the list is unchanged.
const NameValue* hostEntry(const IdentityList& hostNames, const char* host) {
    for (auto it = hostNames.rbegin(); it != hostNames.rend(); ++it)
        if (caseCmp(it->name.c_str(), host) == 0) return &*it;
    return nullptr;
}
}  // namespace

const char* keyForHost(const IdentityList& hostNames, const char* host) {
    const NameValue* e = hostEntry(hostNames, host);
    return e ? e->value.c_str() : nullptr;
}

// Each step runs only if the one before found no key, so an unknown handshake name still falls
// back to the Host header or the address. The result borrows its pointers from the lists and from
// the arguments, which must outlive it.
IdentityChoice chooseIdentity(const IdentityList& urlPrefixes, const IdentityList& hostNames,
                              const char* handshakeName, const char* hostHeader, bool byHost,
                              const char* localAddress) {
    IdentityChoice c;
    if (const NameValue* e = handshakeName[0] ? hostEntry(hostNames, handshakeName) : nullptr) {
        c.key = e->value.c_str();
        c.hostName = e->name.c_str();
    }
    if (!c.key && byHost) {
        c.key = keyForHost(hostNames, hostHeader);
        if (c.key) c.hostName = hostHeader;
    }
    if (!c.key) {
        c.hostName = findByKey(hostNames, localAddress);
        if (c.hostName) c.key = localAddress;
    }
    if (!c.key) {
        c.hostName = nullptr;
        c.status = IdentityChoice::Unknown;
        return c;
    }
    // Without a prefix the key and host name stay set, so NoPrefix still tells which identity was
    // meant.
    c.urlPrefix = findByKey(urlPrefixes, c.key);
    c.status = c.urlPrefix ? IdentityChoice::Chosen : IdentityChoice::NoPrefix;
    return c;
}

// ---- mapping ----

UrlMap::UrlMap(std::string docRoot, std::string serverRoot)
    : docRoot_(std::move(docRoot)), serverRoot_(std::move(serverRoot)) {}

void UrlMap::addMapping(const std::string& url, const std::string& folder, int kind) {
    std::string f = folder;
    for (char& ch : f)
        if (ch == '\\') ch = '/';
    // An empty folder names the root itself: "/srv/www" + "/" loses its slash again on the next
    // line.
    if (!isAbsoluteFolder(f)) f = (kind == kDocument ? docRoot_ : serverRoot_) + "/" + f;
    if (f.size() > 1 && f.back() == '/') f.pop_back();
    std::string u = url;
    if (u.size() > 1 && u.back() == '/') u.pop_back();
    // Counted before f is moved into the list.
    const int depth = countSlashes(f);
    maps_.push_back({u, std::move(f), kind, depth});
}

void UrlMap::addRedirect(const std::string& url, const std::string& target) {
    // back() below needs non-empty strings. A lone "*" passes and leaves an empty URL, which
    // matches every path.
    if (url.empty() || target.empty()) return;
    Redirect e{url, target, 0};
    if (e.url.back() == '*') {
        e.url.pop_back();
        e.flags |= 1;
    }
    if (!e.target.empty() && e.target.back() == '*') {
        e.target.pop_back();
        e.flags |= 2;
    }
    redirects_.push_back(e);
}

// The two roots stay, so new relative folders resolve as before.
void UrlMap::clear() {
    maps_.clear();
    redirects_.clear();
}

Mapped UrlMap::map(const std::string& path, const std::string& urlPrefix,
                   const IdentityList& identities) const {
    Mapped out;
    const bool hasPrefix = !urlPrefix.empty();
    // Identities are reached by host, never by spelling out their prefix.
    if (!hasPrefix && isIdentityPrefix(identities, path.c_str())) {
        out.status = Mapped::IdentityPrefix;
        return out;
    }
    // Most requests have no prefix: the path is not copied for them.
    std::string prefixed;
    if (hasPrefix) prefixed = urlPrefix + path;
    const std::string& url = hasPrefix ? prefixed : path;

    // Redirects: the longest matching entry URL, the first among equals.
    const Redirect* redirect = nullptr;
    for (const Redirect& r : redirects_) {
        // A prefix entry needs no segment boundary: "/old*" also matches "/older".
        const bool match = (r.flags & 1)
                               ? ascii::compareNoCaseN(url.c_str(), r.url.c_str(), r.url.size()) == 0
                               : caseCmp(url.c_str(), r.url.c_str()) == 0;
        if (match && (!redirect || r.url.size() > redirect->url.size())) redirect = &r;
    }
    if (redirect) {
        out.path = (redirect->flags & 3) == 3 ? redirect->target + url.substr(redirect->url.size())
                                              : redirect->target;
        out.kind = kRedirect;
        return out;
    }
    const Mapping* best = nullptr;
    for (const Mapping& e : maps_) {
        // "/" counts as length 0, so the boundary test looks at the path's first slash and the
        // append below keeps it.
        const size_t n = e.url == "/" ? 0 : e.url.size();
        if (ascii::compareNoCaseN(url.c_str(), e.url.c_str(), n) != 0) continue;
        if (url[n] != '/' && url[n] != '\0') continue;
        if (!best || e.url.size() > best->url.size()) best = &e;
    }
    std::string folder;
    if (best) {
        const size_t n = best->url == "/" ? 0 : best->url.size();
        out.path.reserve(best->folder.size() + url.size() - n);
        out.path.append(best->folder).append(url, n);
        folder = best->folder;
        out.depth = best->depth;
        out.kind = best->kind;
    } else {
        // Path information is split off below the document root itself.
        out.path.reserve(docRoot_.size() + url.size());
        out.path.append(docRoot_).append(url);
        folder = docRoot_;
        out.depth = countSlashes(folder);
        out.kind = kDocument;
    }
    // The mapped path must stay inside the folder it was mapped to, for every
    // method: normalisation alone is not trusted with that.
    if (!pathWithin(out.path.c_str(), folder.c_str())) out.status = Mapped::Outside;
    out.folder = std::move(folder);
    return out;
}

// Among the mappings whose folder holds the path, the URL with the most slashes wins, the first
// among equals.
bool UrlMap::unmap(std::string& path, const std::string& urlPrefix, const IdentityList& identities) const {
    const size_t plen = urlPrefix.size();
    const Mapping* best = nullptr;
    int bestSlashes = -1;
    for (const Mapping& e : maps_) {
        const size_t n = e.folder.size();
        if (path.compare(0, n, e.folder) != 0 || (path[n] != '/' && path[n] != '\0')) continue;
        if (plen) {
            // Without a prefix, a mapping URL below an identity's prefix is passed over, since
            // map() would refuse the resulting path.
            if (e.url.compare(0, plen, urlPrefix) != 0) continue;
        } else if (isIdentityPrefix(identities, e.url.c_str())) {
            continue;
        }
        const int s = countSlashes(e.url);
        if (s > bestSlashes) {
            best = &e;
            bestSlashes = s;
        }
    }
    std::string out;
    if (best) {
        out = (best->url == "/" ? std::string() : best->url) + path.substr(best->folder.size());
        if (out.empty()) out = "/";
        // With prefix "/v1", "/v1/docs/x" becomes "/docs/x". If only the prefix was there, the
        // next line supplies "/".
        if (plen) out.erase(0, out.size() >= plen ? plen : out.size());
        if (out.empty()) out = "/";
    } else {
        const std::string& root = docRoot_;
        // An empty root is left out, because it would match every path beginning with "/".
        if (!root.empty() && path.compare(0, root.size(), root) == 0 &&
            (path[root.size()] == '/' || path[root.size()] == '\0')) {
            out = path.substr(root.size());
            if (out.empty()) out = "/";
        } else {
            return false;  // outside every mapping: unchanged
        }
    }
    path = out;
    return true;
}

}  // namespace urlmap
