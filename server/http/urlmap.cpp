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
#include "url_mapping.h"

namespace {

struct TypeEntry {
    std::string ext;
    std::string type;
};

}  // namespace

struct SiteTables {
    urlmap::UrlMap map;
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
    t.map = urlmap::UrlMap(c.doc_root, c.server_root);
    for (const UrlMapEntry& e : c.url_maps) t.map.addMapping(e.url, e.folder, e.kind);
    for (const ::RedirectEntry& r : c.redirects) t.map.addRedirect(r.url, r.target);
    load_types_into(t, c);
}

}  // namespace

void clear_url_maps() { tables().map.clear(); }

void add_url_mapping(const char* url, const char* folder, int kind) { tables().map.addMapping(url, folder, kind); }

void add_redirect(const char* url, const char* target) { tables().map.addRedirect(url, target); }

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
    const urlmap::Mapped m = t.map.map(buf, tcb->url_prefix ? tcb->url_prefix : "", g_config.identities.url_prefixes);
    if (m.status == urlmap::Mapped::IdentityPrefix) {
        log_access_failure("Attempt to access identity via explicit prefix in URL", buf, tcb);
        die(404, buf, tcb);
    }
    if (m.kind != kMapRedirect) tcb->map_depth = m.depth;
    if (m.status == urlmap::Mapped::Outside) refuse_outside(buf, tcb);
    if (m.path.size() >= size) {
        char message[64];
        snprintf(message, sizeof message, "Mapped path longer than %zu characters.", size - 1);
        die(400, message, tcb);
    }
    memcpy(buf, m.path.c_str(), m.path.size() + 1);
    return m.kind;
}

void unmap_file(char* path, TCB* tcb) {
    std::string p = path;
    if (tables().map.unmap(p, tcb->url_prefix ? tcb->url_prefix : "", g_config.identities.url_prefixes))
        memcpy(path, p.c_str(), p.size() + 1);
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
