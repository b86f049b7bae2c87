/*
 * Predicts the server's answer to a local link and records it on the node. ServerMap::Load reads
 * the registry tree into one ServerMap, which must be filled before MapLocal, DocumentPath or
 * CheckAccess can give useful answers. MapLocal resets the node, tries the server's special URLs,
 * then the URL mappings and the disk, and lastly derives kind and type with SetKindFromType.
 * DecodedPath supplies the path for all three, so they agree on what a URL means. The registry
 * handle must stay open after loading, as mapSpecial looks up program modules through it.
 */
#include "sitemap/core/local_map.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/config/server_tree.h"
#include "platform/text/ascii.h"

namespace lorvish {

namespace {

using ascii::equalsNoCase;
using ascii::startsWithNoCase;

// A null key or a failed read gives an empty string, and whatever a failed read left in `out` is
// dropped. Callers therefore cannot tell a missing value from an empty one.
std::string textOf(winreg::HKEY key, const servertree::Value& row) {
    std::string out;
    if (!key || servertree::readText(key, row, out) != servertree::Status::Ok) out.clear();
    return out;
}

// Every value of a list key, name and text, in enumeration order.
std::vector<urlmap::NameValue> listOf(winreg::HKEY parent, const std::string& key) {
    std::vector<urlmap::NameValue> out;
    winreg::Key k;
    if (!parent || k.open(parent, key) != winreg::ERROR_SUCCESS) return out;
    for (const std::string& name : k.valueNames()) {
        std::string data;
        // A value that cannot be read ends the list; those before it are kept.
        if (k.queryString(name, data) != winreg::ERROR_SUCCESS) break;
        out.push_back({name, data});
    }
    return out;
}

// Drops one final separator, so "/srv/www/" becomes "/srv/www". The length test keeps a lone "/"
// from becoming empty.
std::string trimmed(std::string folder) {
    if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return folder;
}

// The "/~icons/" and "/~tvdocs/" folders, once per distinct identity prefix.
void addSpecial(ServerMap& m, const std::string& suffix, const std::string& folder) {
    // Without identities the folder is mapped once under the bare suffix; otherwise it is mapped
    // only under the prefixes.
    if (m.urlPrefixes.empty()) {
        m.urls.addMapping(suffix, folder, urlmap::kDocument);
        return;
    }
    std::vector<std::string> seen;
    for (const urlmap::NameValue& p : m.urlPrefixes) {
        bool dup = false;
        // Several identities can share a prefix. They are compared without case and the first
        // spelling is the one mapped.
        for (const std::string& s : seen) dup = dup || equalsNoCase(s, p.name);
        if (dup) continue;
        seen.push_back(p.name);
        m.urls.addMapping(p.name + suffix, folder, urlmap::kDocument);
    }
}

// Follows symbolic links, as stat does. On failure `out` is untouched, so a fresh FileStatus keeps
// its defaults.
bool statFile(const std::string& path, FileStatus& out) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    out.directory = S_ISDIR(st.st_mode);
    out.regular = S_ISREG(st.st_mode);
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.modified = st.st_mtime;
    return true;
}

// Folders and devices fail the regular file test even when they may be read. access asks for this
// process's real user, so the answer depends on who runs the program.
bool readable(const std::string& path) {
    FileStatus fs;
    return statFile(path, fs) && fs.regular && ::access(path.c_str(), R_OK) == 0;
}

void notFound(CNode& node) {
    node.addFlags(kError);
    node.setStatusText(kLocalFileNotFound);
}

// Choosing the kind here also keeps MapLocal from deriving one at its end.
void asDirectory(CNode& node) {
    node.setKind(kDirectory);
    node.addFlags(kVirtual);
    node.setContentType(std::string("application/x-directory"));
}

struct Special {
    const char* name;
    int kind;
};
// Matched as whole paths without case, so "/~stats/x" is not one of them.
constexpr Special kControls[] = {{"/~stats", kStats},
                                 {"/~zero-ctrs", kZeroStats},
                                 {"/~cycle-acc", kCycleAccess},
                                 {"/~cycle-err", kCycleErrors},
                                 {"/~cycle-both", kCycleAll}};

// The URLs the server answers itself, before any mapping. True when `path` is one.
bool mapSpecial(CNode& node, const std::string& path, const ServerMap& map) {
    for (const Special& s : kControls)
        if (equalsNoCase(path, s.name)) {
            node.setKind(s.kind);
            node.addFlags(kVirtual);
            return true;
        }
    // No local file is set, which is what makes ParseImageMap read the map from the registry.
    if (startsWithNoCase(path, "/~imagemap/")) {
        node.setKind(kImageMap);
        node.setContentType(std::string("wwwserver/imagemap"));
        return true;
    }
    if (startsWithNoCase(path, "/~tvapi")) {
        node.setKind(kCgiDll);
        node.setContentType(std::string("application/x-windows-dll"));
        node.addFlags(kVirtual);
        // 7 is the length of "/~tvapi". "/~tvapi/abc" leaves "/abc" and then "abc"; the bare URL
        // leaves an empty name, for which no lookup is made.
        std::string name = path.substr(7);
        if (!name.empty() && name[0] == '/') name.erase(0, 1);
        winreg::Key dll;
        std::string module;
        // A failed lookup leaves the local file empty, but the URL still counts as special and is
        // not tried as a document.
        if (map.server && !name.empty() &&
            dll.open(map.server, "CGI\\DLL\\" + name) == winreg::ERROR_SUCCESS &&
            dll.queryString("ExtCgiDll", module) == winreg::ERROR_SUCCESS)
            node.setLocalFile(module);
        return true;
    }
    return false;
}

// Matches the start of the type, so parameters after it do no harm.
bool isProgramType(const std::string& type) {
    for (const char* t :
         {"wwwserver/isapi", "wwwserver/tvapi", "wwwserver/shellcgi", "wwwserver/doscgi", "wwwserver/wincgi"})
        if (startsWithNoCase(type, t)) return true;
    return false;
}

struct TypeRule {
    const char* type;
    int kind;
};
// Tested by prefix, in this order, before the virtual flag is considered. That way a virtual reply
// typed text/html is still kHtml and not kProgram.
constexpr TypeRule kBeforeVirtual[] = {
    {"image/", kImage},
    {"text/html", kHtml},
    {"wwwserver/html-ssi", kHtml},
    {"text/plain", kText},
    {"video/", kVideo},
    {"audio/", kAudio},
    {"application/postscript", kBinary},
    {"application/msword", kBinary},
    {"application/pdf", kBinary},
    {"application/rtf", kBinary},
    {"application/mswrite", kBinary},
    {"wwwserver/shellcgi", kProgram},
    {"wwwserver/isapi", kProgram},
    {"wwwserver/tvapi", kProgram},
    {"application/x-windows-dll", kCgiDll},
    {"application/x-directory", kDirectory},
    {"wwwserver/doscgi", kProgram},
    {"wwwserver/wincgi", kProgram},
    {"wwwserver/imagemap", kImageMap},
};
constexpr TypeRule kSchemes[] = {
    {"mailto", kMailTo}, {"telnet", kTelnet}, {"gopher", kGopher}, {"news", kNews}, {"ftp", kFtp}};

}  // namespace

void SetKindFromType(CNode& node, const ServerMap* map) {
    // The scheme decides before any type, and must match whole: a mailto link has no document
    // whose type could matter.
    for (const TypeRule& r : kSchemes)
        if (equalsNoCase(node.scheme(), r.type)) {
            node.setKind(r.kind);
            return;
        }
    if (!node.contentType()) {
        if (node.localFile().empty()) {
            node.setKind(kUnknown);
            return;
        }
        // The type found is stored on the node for later users. Without a map it stays none, and
        // the kind then rests on the virtual flag alone.
        if (map) node.setContentType(ContentTypeForFile(node.localFile(), *map));
    }
    const std::string type = node.contentType().value_or("");
    for (const TypeRule& r : kBeforeVirtual)
        if (startsWithNoCase(type, r.type)) {
            node.setKind(r.kind);
            return;
        }
    // Only types missing from the table get here. application/zip is kProgram on a virtual node
    // and kBinary on a plain file. The octet-stream test must precede the general "application/"
    // one, which would otherwise take it as kBinary.
    if (node.flags() & kVirtual)
        node.setKind(kProgram);
    else if (startsWithNoCase(type, "application/zip"))
        node.setKind(kBinary);
    else if (startsWithNoCase(type, "application/octet-stream"))
        node.setKind(kUnknown);
    else if (startsWithNoCase(type, "application/"))
        node.setKind(kBinary);
    else
        node.setKind(kUnknown);
}

void ServerMap::Load(winreg::HKEY serverKey) {
    *this = ServerMap();
    // The handle is kept, not just read from, and nothing here closes it. A null key leaves the
    // map in its empty state.
    server = serverKey;
    if (!server) return;
    serverName = textOf(server, servertree::row("", "ServerName"));
    hasPort =
        servertree::readNumber(server, servertree::row("", "TCP Port"), tcpPort) == servertree::Status::Ok;
    // Read before the folders below, which configPath resolves against it. Backslashes become "/"
    // because later path code cuts at "/".
    serverRoot = trimmed(textOf(server, servertree::row("", "ServerRoot")));
    for (char& c : serverRoot)
        if (c == '\\') c = '/';

    for (const urlmap::NameValue& p : listOf(server, "MultiHome\\URLPrefix")) {
        std::string prefix = p.value;
        if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
        // Name and value change places: the value "/one/" under the name "a" is kept as {"/one",
        // "a"}, so `name` holds the prefix. Its final "/" is dropped because addSpecial appends
        // suffixes that begin with one, giving "/one/~icons/".
        urlPrefixes.push_back({prefix, p.name});
    }

    winreg::Key docs, dir, types_;
    docs.open(server, servertree::row("DocMap", "/").key);
    docRoot = trimmed(urlmap::configPath(textOf(docs.get(), servertree::row("DocMap", "/")), serverRoot));
    // Replaces the whole mapping table, so it must come before the first addMapping. The prefixes
    // must be complete by now too, since addSpecial reads them.
    urls = urlmap::UrlMap(docRoot, serverRoot);

    // Mappings in the order the server's loader adds them.
    const std::string tvdocs = textOf(server, servertree::row("", "TVDocsDir"));
    if (!tvdocs.empty()) addSpecial(*this, "/~tvdocs/", trimmed(urlmap::configPath(tvdocs, serverRoot)));
    dir.open(server, servertree::row("DirIndex", "IconDir").key);
    const std::string icons = textOf(dir.get(), servertree::row("DirIndex", "IconDir"));
    if (!icons.empty()) addSpecial(*this, "/~icons/", trimmed(urlmap::configPath(icons, serverRoot)));
    indexDocs = urlmap::splitIndexDocs(textOf(dir.get(), servertree::row("DirIndex", "IndexDoc")));
    if (dir) servertree::readNumber(dir.get(), servertree::row("DirIndex", "EnableIndexing"), enableIndexing);
    for (const urlmap::NameValue& v : listOf(server, "DirIndex\\Ignore")) ignore.push_back(v.value);

    // "/" is left out because it already became docRoot, which the table was built with.
    for (const urlmap::NameValue& v : listOf(server, "DocMap"))
        if (v.name != "/") urls.addMapping(v.name, v.value, urlmap::kDocument);
    // A redirection lacking its source or its target is skipped.
    for (const urlmap::NameValue& v : listOf(server, "RedirMap"))
        if (!v.name.empty() && !v.value.empty()) urls.addRedirect(v.name, v.value);
    const std::pair<const char*, int> programs[] = {
        {"ConsExeMap", urlmap::kDosCgi}, {"WinExeMap", urlmap::kWinCgi}, {"ShellExeMap", urlmap::kShellCgi}};
    for (const auto& [key, kind] : programs)
        for (const urlmap::NameValue& v : listOf(server, key)) urls.addMapping(v.name, v.value, kind);

    if (types_.open(server, servertree::row("TypeMap", "").key) == winreg::ERROR_SUCCESS) {
        types.setDefault(textOf(types_.get(), servertree::row("TypeMap", "")));
        for (const urlmap::NameValue& v : listOf(server, "TypeMap")) types.add(v.name, v.value);
    }

    winreg::Key basic;
    if (basic.open(server, "Access\\Basic") == winreg::ERROR_SUCCESS) {
        for (const std::string& name : basic.subkeys()) {
            winreg::Key rule;
            if (rule.open(basic.get(), name) != winreg::ERROR_SUCCESS) continue;
            Rule r{name, false};
            // The final "/" makes a rule for "/a" end at a folder boundary: it becomes "/a/".
            if (r.path.empty() || r.path.back() != '/') r.path += '/';
            for (const std::string& child : rule.subkeys()) {
                const auto values = listOf(rule.get(), child);
                // Any entry under "*deny" restricts. "*allow" restricts unless it is empty or its
                // first value is "all". Any other subkey restricts once it holds a value.
                if (equalsNoCase(child, "*deny"))
                    r.restricts = r.restricts || !values.empty();
                else if (equalsNoCase(child, "*allow"))
                    r.restricts = r.restricts || (!values.empty() && values.front().value != "all");
                else
                    r.restricts = r.restricts || !values.empty();
            }
            // A rule that restricts nothing is stored too, because it can be the governing one in
            // CheckAccess and make the answer false.
            rules.push_back(std::move(r));
        }
    }
}

std::string DecodedPath(const CNode& node) {
    std::string path = node.GetPath();
    // unescape and normalize work in place on the buffer and may shorten the text, so each is
    // followed by a resize to the new terminator. An encoded NUL would thus cut the path here,
    // which is why callers look for "%00" in the raw path.
    urlmap::unescape(path.data());
    path.resize(std::char_traits<char>::length(path.c_str()));
    // The server takes what follows the first ';' of the decoded path as parameters.
    path.resize(std::min(path.size(), path.find(';')));
    // Normalising comes after the cut, so parameters have no say in how the path is resolved.
    // Cutting after decoding means that "%3B" starts parameters just as ";" does.
    urlmap::normalize(path.data());
    path.resize(std::char_traits<char>::length(path.c_str()));
    return path;
}

bool CheckAccess(const CNode& node, const ServerMap& map) {
    const std::string path = DecodedPath(node);
    std::string checked = path;
    // The server checks its own icon and tvdocs folders without the identity's prefix.
    if (!startsWithNoCase(path, "/~icons/") && !startsWithNoCase(path, "/~tvdocs/"))
        checked = node.identityPrefix().value_or("") + path;
    const ServerMap::Rule* governing = nullptr;
    // `depth` is passed from one call to the next, and the last rule that considerRule accepts
    // governs. With no such rule the path is open and the answer is false.
    int depth = 0;
    for (const ServerMap::Rule& r : map.rules)
        if (urlmap::considerRule(checked.c_str(), r.path, depth)) governing = &r;
    return governing && governing->restricts;
}

std::string ContentTypeForFile(const std::string& path, const ServerMap& map) {
    return map.types.typeOf(path.c_str());
}

// For "/cgi/run/x/y" this tries the full path, then "/cgi/run/x", then "/cgi/run", and returns
// that if it is a readable file. It gives up once the only "/" left is the leading one, so the
// root itself is not tried.
std::string FindExistingFilePrefix(const std::string& path) {
    std::string p = path;
    for (;;) {
        if (readable(p)) return p;
        const std::size_t cut = p.rfind('/');
        if (cut == std::string::npos || cut == 0) return {};
        p.resize(cut);
    }
}

// Follows the document part of MapLocal but does not look at the disk, so the file may be missing.
// Special URLs, redirections and programs have no document to name.
std::string DocumentPath(const CNode& node, const ServerMap& map) {
    if (node.GetPath().find("%00") != std::string::npos) return {};
    const urlmap::Mapped m =
        map.urls.map(DecodedPath(node), node.identityPrefix().value_or(""), map.urlPrefixes);
    if (m.status != urlmap::Mapped::Ok || m.kind != urlmap::kDocument) return {};
    std::string file = m.path;
    // A final "/" names a folder and not a file that could be created.
    if (file.size() > 1 && file.back() == '/') return {};
    if (!urlmap::pathWithin(file.c_str(), m.folder.c_str())) return {};
    return file;
}

MapResult MapLocal(CNode& node, const ServerMap& map) {
    // Results of an earlier mapping go first, so that none survive on a path that sets nothing.
    // kUnknown also serves as the sign, tested at the end, that no branch has chosen a kind.
    node.setLocalFile({});
    node.setContentType(std::nullopt);
    node.clearFlags(kVirtual);
    node.setKind(kUnknown);
    node.setMapFolder({});
    node.setFileStatus({});

    const std::string path = DecodedPath(node);
    if (node.GetPath().find("%00") != std::string::npos) {
        // The server refuses an encoded NUL rather than cut the path at it.
        node.addFlags(kError);
        node.setStatusText(kServerRejects);
    } else if (!mapSpecial(node, path, map)) {
        const urlmap::Mapped m = map.urls.map(path, node.identityPrefix().value_or(""), map.urlPrefixes);
        if (m.status != urlmap::Mapped::Ok) {
            notFound(node);
        } else if (m.kind == urlmap::kRedirect) {
            // The target replaces the whole URL, as the server's Location does.
            node.clearPath();
            node.ParseUrl(m.path, nullptr);
            node.ComposeUrl();
            // Returns before a kind is derived, since the node now has another URL that has not
            // been mapped.
            return MapResult::Redirected;
        } else if (m.kind != urlmap::kDocument) {
            node.addFlags(kVirtual);
            // The URL may carry extra path after the program, so the longest existing file is
            // taken. The test below rejects one found by cutting back beyond the mapped folder.
            const std::string program = FindExistingFilePrefix(m.path);
            if (program.empty() || !urlmap::pathWithin(program.c_str(), m.folder.c_str())) {
                notFound(node);
            } else if (m.kind == urlmap::kShellCgi && ::access(program.c_str(), X_OK) != 0) {
                // Only shell programs need the execute permission; the other program kinds are
                // accepted once the file is readable.
                node.addFlags(kError);
                node.setStatusText(kServerFails);
            } else {
                FileStatus fs;
                statFile(program, fs);
                node.setLocalFile(program);
                node.setFileStatus(fs);
            }
        } else {
            std::string file = m.path;
            const bool trailing = file.size() > 1 && file.back() == '/';
            // stat fails on a regular file written with a final "/", so it is removed for the
            // lookup. `trailing` remembers it, because such a URL may name only a folder.
            if (trailing) file.pop_back();
            FileStatus fs;
            if (!statFile(file, fs)) {
                // A document followed by path information is served as that document.
                const std::string prefix = FindExistingFilePrefix(file);
                if (!trailing && !prefix.empty() && urlmap::pathWithin(prefix.c_str(), m.folder.c_str())) {
                    statFile(prefix, fs);
                    node.setLocalFile(prefix);
                    node.setFileStatus(fs);
                } else {
                    // A URL without a file part asked for a folder, so it keeps the folder's kind
                    // and type even though it is missing.
                    if (!node.file()) asDirectory(node);
                    notFound(node);
                }
            } else if (fs.directory) {
                if (node.file()) {
                    // The server sends such a URL to the folder's own, with its "/".
                    std::string folder = node.directory() + *node.file() + "/";
                    if (node.query()) folder += "?" + *node.query();
                    // Saved before the URL is rebuilt and put back afterwards, so the form method
                    // is not lost. With directory "/docs/", file "old" and query "q=1", the new
                    // URL is "/docs/old/?q=1".
                    const std::optional<std::string> method = node.formMethod();
                    node.clearPath();
                    node.ParseUrl(folder, nullptr);
                    node.setFormMethod(method);
                    node.ComposeUrl();
                }
                std::string index;
                // With an index document the node stands for that file. Without one the reply is a
                // listing made by the server, which is an error when listings are turned off.
                if (urlmap::findIndexDocument(file, map.indexDocs, map.ignore, index)) {
                    statFile(index, fs);
                    node.setLocalFile(index);
                    node.setFileStatus(fs);
                } else {
                    asDirectory(node);
                    node.setFileStatus(fs);
                    if (!map.enableIndexing) {
                        node.addFlags(kError);
                        node.setStatusText(kListingsDisabled);
                    }
                }
            } else if (trailing) {
                // A regular file asked for with a final "/" is refused, not served as if the "/"
                // were absent.
                notFound(node);
            } else {
                node.setLocalFile(file);
                node.setFileStatus(fs);
            }
            // Set for documents only, once a file was found. includeFile needs it, so programs and
            // special URLs bring in no files by path.
            if (!node.localFile().empty()) node.setMapFolder(m.folder);
        }
    }
    if (node.kind() == kUnknown) SetKindFromType(node, &map);
    // A document mapping can also reach a file whose type makes the server run it. This has to
    // follow SetKindFromType, which may only then have stored the type.
    if (node.contentType() && isProgramType(*node.contentType())) node.addFlags(kVirtual);
    return MapResult::Done;
}

}  // namespace lorvish
