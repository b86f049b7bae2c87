#include "urlmap.h"

#include <strings.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config.h"
#include "errors.h"
#include "identity.h"
#include "logfiles.h"
#include "paths.h"
#include "reply.h"
#include "tcb.h"
#include "text.h"
#include "trace.h"

namespace {

struct MapEntry {
    std::string url;     // no trailing "/" (a lone "/" stays)
    std::string folder;  // absolute, forward slashes, no trailing "/"
    int kind;
    int depth;  // "/" in the folder
};

struct RedirectRule {
    std::string url;
    std::string target;
    int flags;  // bit 0: prefix match; bit 1: target takes the rest
};

struct TypeEntry {
    std::string ext;
    std::string type;
};

}  // namespace

struct SiteTables {
    std::vector<MapEntry> url_map;
    std::vector<RedirectRule> redirects;
    std::vector<TypeEntry> types[27];  // each list in its insertion order
    std::string default_type;
};

namespace {

// Guards the tables pointer of a record: built once, by whichever request
// needs them first when the loader did not build them.
std::mutex g_tables_lock;

void build_tables(SiteTables& t, const Config& c);

SiteTables& tables() {
    Config& c = g_config;
    // Every request asks several times: once built, no lock.
    if (SiteTables* ready = c.site_tables_ready.p.load(std::memory_order_acquire)) return *ready;
    std::lock_guard<std::mutex> lock(g_tables_lock);
    if (!c.site_tables) {
        auto built = std::make_shared<SiteTables>();
        build_tables(*built, c);
        c.site_tables = std::move(built);
    }
    c.site_tables_ready.p.store(c.site_tables.get(), std::memory_order_release);
    return *c.site_tables;
}

int list_of(const char* ext) {
    const int c = ascii_lower(ext[0]);
    return c >= 'a' && c <= 'z' ? c - 'a' : 26;
}

// The insertion rule keeps a list's head in place once it has two entries.
void insert_type(SiteTables& t, const std::string& ext, const std::string& type) {
    std::vector<TypeEntry>& l = t.types[list_of(ext.c_str())];
    if (l.empty()) {
        l.push_back({ext, type});
    } else if (l.size() == 1) {
        if (strcmp(l[0].ext.c_str(), ext.c_str()) >= 0)
            l.insert(l.begin(), {ext, type});
        else
            l.push_back({ext, type});
    } else {
        size_t i = 1;
        while (i < l.size() && strcmp(l[i].ext.c_str(), ext.c_str()) < 0) ++i;
        l.insert(l.begin() + static_cast<long>(i), {ext, type});
    }
}

bool is_absolute_folder(const std::string& f) {
    return (!f.empty() && f[0] == '/') || (f.size() > 1 && f[1] == ':');
}

// The extension of a name for type look-ups; null when the name has none.
// Sets *dotdot when the dot follows another dot.
const char* extension_of(const char* name, std::string& ext, bool* dotdot) {
    const char* dot = strrchr(name, '.');
    if (!dot) return nullptr;
    if (dotdot) *dotdot = dot > name && dot[-1] == '.';
    const char* slash = strchr(dot, '/');
    ext.assign(dot + 1, slash ? static_cast<size_t>(slash - dot - 1) : strlen(dot + 1));
    return ext.c_str();
}

[[noreturn]] void refuse_outside(const char* url, TCB* tcb) {
    log_access_failure("mapped path leaves its folder", url, tcb);
    char message[1100];
    snprintf(message, sizeof message, "URL %s is not allowed.", url);
    die(403, message, tcb);
}

}  // namespace

namespace {

void add_mapping_to(SiteTables& t, const Config& c, const char* url, const char* folder, int kind) {
    std::string f = folder;
    for (char& ch : f)
        if (ch == '\\') ch = '/';
    if (!is_absolute_folder(f)) f = (kind == kMapDocument ? c.doc_root : c.server_root) + "/" + f;
    if (f.size() > 1 && f.back() == '/') f.pop_back();
    std::string u = url;
    if (u.size() > 1 && u.back() == '/') u.pop_back();
    t.url_map.push_back({u, f, kind, count_slashes(f.c_str())});
}

void add_redirect_to(SiteTables& t, const char* url, const char* target) {
    if (!*url || !*target) return;
    RedirectRule e{url, target, 0};
    if (e.url.back() == '*') {
        e.url.pop_back();
        e.flags |= 1;
    }
    if (!e.target.empty() && e.target.back() == '*') {
        e.target.pop_back();
        e.flags |= 2;
    }
    t.redirects.push_back(e);
}

void load_types_into(SiteTables& t, const Config& c) {
    for (auto& l : t.types) l.clear();
    t.default_type = c.default_type;
    for (const ConfigPair& p : c.type_map) {
        std::string ext = p.name;
        if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
        insert_type(t, ext, p.value);
    }
}

void build_tables(SiteTables& t, const Config& c) {
    for (const UrlMapEntry& e : c.url_maps) add_mapping_to(t, c, e.url.c_str(), e.folder.c_str(), e.kind);
    for (const ::RedirectEntry& r : c.redirects) add_redirect_to(t, r.url.c_str(), r.target.c_str());
    load_types_into(t, c);
}

}  // namespace

void clear_url_maps() {
    SiteTables& t = tables();
    t.url_map.clear();
    t.redirects.clear();
}

void add_url_mapping(const char* url, const char* folder, int kind) {
    add_mapping_to(tables(), g_config, url, folder, kind);
}

void add_redirect(const char* url, const char* target) { add_redirect_to(tables(), url, target); }

void load_type_map() { load_types_into(tables(), g_config); }

void free_type_map() {
    SiteTables& t = tables();
    for (auto& l : t.types) l.clear();
    t.default_type.clear();
}

void load_site_tables() {
    Config& c = g_config;
    auto built = std::make_shared<SiteTables>();
    build_tables(*built, c);
    std::lock_guard<std::mutex> lock(g_tables_lock);
    c.site_tables = std::move(built);
    c.site_tables_ready.p.store(c.site_tables.get(), std::memory_order_release);
}

void free_site_tables() {
    Config& c = g_config;
    std::lock_guard<std::mutex> lock(g_tables_lock);
    c.site_tables_ready.p.store(nullptr, std::memory_order_release);
    c.site_tables.reset();
}

int map_url(char* buf, size_t size, TCB* tcb) {
    const SiteTables& t = tables();
    const bool has_prefix = tcb->url_prefix && tcb->url_prefix[0];
    // 1. Identities are reached by host, never by spelling out their prefix.
    if (!has_prefix && is_identity_prefix(buf)) {
        log_access_failure("Attempt to access identity via explicit prefix in URL", buf, tcb);
        die(404, buf, tcb);
    }
    std::string url = buf;
    // 2.
    if (has_prefix) url = std::string(tcb->url_prefix) + url;

    // 3. Redirects: the longest matching entry URL, the first among equals.
    const RedirectRule* redirect = nullptr;
    for (const RedirectRule& r : t.redirects) {
        const bool match = (r.flags & 1) ? ascii_ncasecmp(url.c_str(), r.url.c_str(), r.url.size()) == 0
                                         : ascii_casecmp(url.c_str(), r.url.c_str()) == 0;
        if (match && (!redirect || r.url.size() > redirect->url.size())) redirect = &r;
    }
    std::string result;
    int kind;
    std::string folder;
    if (redirect) {
        // 7.
        if ((redirect->flags & 3) == 3)
            result = redirect->target + url.substr(redirect->url.size());
        else
            result = redirect->target;
        kind = kMapRedirect;
    } else {
        // 4.
        const MapEntry* best = nullptr;
        for (const MapEntry& e : t.url_map) {
            const size_t n = e.url == "/" ? 0 : e.url.size();
            if (ascii_ncasecmp(url.c_str(), e.url.c_str(), n) != 0) continue;
            if (url[n] != '/' && url[n] != '\0') continue;
            if (!best || e.url.size() > best->url.size()) best = &e;
        }
        if (best) {
            // 6.
            const size_t n = best->url == "/" ? 0 : best->url.size();
            result = best->folder + url.substr(n);
            folder = best->folder;
            tcb->map_depth = best->depth;
            kind = best->kind;
        } else {
            // 5. Path information is split off below the document root itself.
            result = g_config.doc_root + url;
            folder = g_config.doc_root;
            tcb->map_depth = count_slashes(folder.c_str());
            kind = kMapDocument;
        }
        // The mapped path must stay inside the folder it was mapped to, for every
        // method: normalisation alone is not trusted with that.
        if (!path_within(result.c_str(), folder.c_str())) refuse_outside(buf, tcb);
    }
    if (result.size() >= size) {
        char message[64];
        snprintf(message, sizeof message, "Mapped path longer than %zu characters.", size - 1);
        die(400, message, tcb);
    }
    memcpy(buf, result.c_str(), result.size() + 1);
    return kind;
}

void unmap_file(char* path, TCB* tcb) {
    const SiteTables& t = tables();
    const char* prefix = tcb->url_prefix ? tcb->url_prefix : "";
    const size_t plen = strlen(prefix);
    const MapEntry* best = nullptr;
    int best_slashes = -1;
    for (const MapEntry& e : t.url_map) {
        const size_t n = e.folder.size();
        if (strncmp(path, e.folder.c_str(), n) != 0 || (path[n] != '/' && path[n] != '\0')) continue;
        if (plen) {
            if (strncmp(e.url.c_str(), prefix, plen) != 0) continue;
        } else if (is_identity_prefix(e.url.c_str())) {
            continue;
        }
        const int s = count_slashes(e.url.c_str());
        if (s > best_slashes) {
            best = &e;
            best_slashes = s;
        }
    }
    std::string out;
    if (best) {
        out = (best->url == "/" ? std::string() : best->url) + (path + best->folder.size());
        if (out.empty()) out = "/";
        if (plen) out.erase(0, out.size() >= plen ? plen : out.size());
        if (out.empty()) out = "/";
    } else {
        const std::string& root = g_config.doc_root;
        if (!root.empty() && strncmp(path, root.c_str(), root.size()) == 0 &&
            (path[root.size()] == '/' || path[root.size()] == '\0')) {
            out = path + root.size();
            if (out.empty()) out = "/";
        } else {
            return;  // outside every mapping: unchanged
        }
    }
    memcpy(path, out.c_str(), out.size() + 1);
}

const char* content_type_of(const char* name) {
    const SiteTables& tables_now = tables();
    std::string ext;
    if (!extension_of(name, ext, nullptr)) return tables_now.default_type.c_str();
    for (const TypeEntry& t : tables_now.types[list_of(ext.c_str())])
        if (ascii_casecmp(t.ext.c_str(), ext.c_str()) == 0) return t.type.c_str();
    return tables_now.default_type.c_str();
}

int url_to_file(char* buf, int index_flag, TCB* tcb) {
    const int kind = map_url(buf, 1024, tcb);
    backslash_to_slash(buf);
    if (index_flag) {
        char found[4096];
        if (find_index_document(buf, found, sizeof found) && strlen(found) < 1024) strcpy(buf, found);
    }
    return kind;
}

void file_to_url(char* buf, TCB* tcb) {
    backslash_to_slash(buf);
    unmap_file(buf, tcb);
}

void set_content_type(const char* name, TCB* tcb) {
    copy_text(tcb->content_type, sizeof tcb->content_type, content_type_of(name));
}

char* get_content_type(const char* name, TCB* tcb) {
    (void)tcb;
    std::string ext;
    bool dotdot = false;
    if (extension_of(name, ext, &dotdot) && dotdot) return nullptr;
    return strdup(content_type_of(name));
}

void set_content_length(int32_t length, TCB* tcb) { tcb->content_length = length; }

void die_file_access(const char* path, int err, TCB* tcb) {
    if (err == ENOENT || err == ENOTDIR) die_file_not_found(path, tcb);
    char message[1200];
    if (err == EACCES || err == EPERM) {
        log_access_failure("file permissions deny server access", path, tcb);
        snprintf(message, sizeof message, "Access to %s is not allowed.", tcb->url);
        die(403, message, tcb);
    }
    snprintf(message, sizeof message, "File access error on %s: %s", tcb->url, strerror(err));
    die(500, message, tcb);
}

namespace {

bool hidden_or_ignored(const char* name) {
    if (name[0] == '.') return true;  // hidden, as dot files are here
    for (const std::string& pattern : g_config.ignore_list)
        if (wildcard_match(name, pattern.c_str(), 1) == 0) return true;
    return false;
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int find_index_document(const char* folder, char* out, size_t size) {
    std::string base = folder;
    if (base.empty() || base.back() != '/') base += '/';
    for (const std::string& name : g_config.index_docs) {
        // The exact name first; the folder is read only for patterns and names
        // that differ in case.
        if (!has_wildcards(name.c_str()) && !hidden_or_ignored(name.c_str()) &&
            is_regular_file(base + name)) {
            snprintf(out, size, "%s%s", base.c_str(), name.c_str());
            if (tracing(kTraceRequests)) trace("Found index file %s, use it.\n", out);
            return 1;
        }
        DIR* d = opendir(folder);
        if (!d) break;
        bool found = false;
        while (dirent* e = readdir(d)) {
            if (wildcard_match(e->d_name, name.c_str(), 1) != 0 || hidden_or_ignored(e->d_name)) continue;
            if (!is_regular_file(base + e->d_name)) continue;
            snprintf(out, size, "%s%s", base.c_str(), e->d_name);
            found = true;
            break;
        }
        closedir(d);
        if (found) {
            if (tracing(kTraceRequests)) trace("Found index file %s, use it.\n", out);
            return 1;
        }
    }
    if (size) out[0] = '\0';
    return 0;
}
