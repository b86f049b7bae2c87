/*
 * Turns URL paths into file paths and back, and picks content types and index documents, from one
 * set of tables built out of g_config. load_site_tables builds them, or else the first call of
 * tables() does; later calls reach them through an atomic pointer without a lock. map_url ends the
 * request itself when a path is refused, so the code after a call sees a usable result. A
 * reference into the tables is good until the next reload or free.
 */
#include "server/http/urlmap.h"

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

#include "platform/urlmap/site_files.h"
#include "platform/urlmap/url_mapping.h"
#include "server/core/config.h"
#include "server/core/errors.h"
#include "server/core/logfiles.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/http/identity.h"
#include "server/http/paths.h"
#include "server/http/reply.h"
#include "server/include/tcb.h"

// Stands outside the unnamed namespace because the configuration record owns the object through
// site_tables. Both tables share one object, so a reload replaces them together.
struct SiteTables {
    urlmap::UrlMap map;
    urlmap::TypeMap types;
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
    // Asked again under the lock, since another request may have built the tables while this one
    // waited.
    if (!c.site_tables) {
        auto built = std::make_shared<SiteTables>();
        build_tables(*built, c);
        c.site_tables = std::move(built);
    }
    // Published after the tables are complete: the release store pairs with the acquire load
    // above, so a thread that sees the pointer also sees the filled tables.
    c.site_tables_ready.p.store(c.site_tables.get(), std::memory_order_release);
    return *c.site_tables;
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
    t.types.clear();
    t.types.setDefault(c.default_type);
    for (const ConfigPair& p : c.type_map) t.types.add(p.name, p.value);
}

void build_tables(SiteTables& t, const Config& c) {
    t.map = urlmap::UrlMap(c.doc_root, c.server_root);
    for (const UrlMapEntry& e : c.url_maps) t.map.addMapping(e.url, e.folder, e.kind);
    for (const ::RedirectEntry& r : c.redirects) t.map.addRedirect(r.url, r.target);
    load_types_into(t, c);
}

}  // namespace

// This and the builders below change the current tables in place and take no lock, so they need a
// moment when no request reads them. What they add is lost at the next load_site_tables, which
// starts again from g_config.
void clear_url_maps() { tables().map.clear(); }

void add_url_mapping(const char* url, const char* folder, int kind) {
    tables().map.addMapping(url, folder, kind);
}

void add_redirect(const char* url, const char* target) { tables().map.addRedirect(url, target); }

void load_type_map() { load_types_into(tables(), g_config); }

void free_type_map() { tables().types.clear(); }

void load_site_tables() {
    Config& c = g_config;
    // Built before the lock is taken, as nobody else can see the new object yet. The assignment
    // below drops the old tables, which is why no transaction may be active.
    auto built = std::make_shared<SiteTables>();
    build_tables(*built, c);
    std::lock_guard<std::mutex> lock(g_tables_lock);
    c.site_tables = std::move(built);
    c.site_tables_ready.p.store(c.site_tables.get(), std::memory_order_release);
}

void free_site_tables() {
    Config& c = g_config;
    std::lock_guard<std::mutex> lock(g_tables_lock);
    // Cleared before the tables go, so that a later call does not pick up the old pointer; such a
    // call builds them anew from g_config.
    c.site_tables_ready.p.store(nullptr, std::memory_order_release);
    c.site_tables.reset();
}

int map_url(char* buf, size_t size, TCB* tcb) {
    const SiteTables& t = tables();
    const urlmap::Mapped m =
        t.map.map(buf, tcb->url_prefix ? tcb->url_prefix : "", g_config.identities.url_prefixes);
    if (m.status == urlmap::Mapped::IdentityPrefix) {
        log_access_failure("Attempt to access identity via explicit prefix in URL", buf, tcb);
        die(404, buf, tcb);
    }
    if (m.kind != kMapRedirect) tcb->map_depth = m.depth;
    // buf still holds the URL here, since it is overwritten at the very end; the log and the reply
    // therefore name the URL and not the file path.
    if (m.status == urlmap::Mapped::Outside) refuse_outside(buf, tcb);
    // The terminator needs a byte too: with size 1024 a path of 1,023 characters fits and one of
    // 1,024 gets a 400.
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

const char* content_type_of(const char* name) { return tables().types.typeOf(name).c_str(); }

int url_to_file(char* buf, int index_flag, TCB* tcb) {
    const int kind = map_url(buf, 1024, tcb);
    backslash_to_slash(buf);
    if (index_flag) {
        char found[4096];
        // An index path too long for the caller's 1,024 bytes is dropped, and buf keeps the
        // folder.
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
    if (urlmap::extensionOf(name, ext, &dotdot) && dotdot) return nullptr;
    return strdup(content_type_of(name));
}

void set_content_length(int32_t length, TCB* tcb) { tcb->content_length = length; }

void die_file_access(const char* path, int err, TCB* tcb) {
    // A name longer than the file system takes names no file either.
    if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG) die_file_not_found(path, tcb);
    // The replies below quote the URL, not the path, so the client does not learn where the file
    // lies.
    char message[1200];
    if (err == EACCES || err == EPERM) {
        log_access_failure("file permissions deny server access", path, tcb);
        snprintf(message, sizeof message, "Access to %s is not allowed.", tcb->url);
        die(403, message, tcb);
    }
    snprintf(message, sizeof message, "File access error on %s: %s", tcb->url, strerror(err));
    die(500, message, tcb);
}

int find_index_document(const char* folder, char* out, size_t size) {
    std::string found;
    if (!urlmap::findIndexDocument(folder, g_config.index_docs, g_config.ignore_list, found)) {
        if (size) out[0] = '\0';
        return 0;
    }
    // A name longer than out is cut and still reported as found; url_to_file passes a larger
    // buffer and checks the length itself.
    snprintf(out, size, "%s", found.c_str());
    if (tracing(kTraceRequests)) trace("Found index file %s, use it.\n", out);
    return 1;
}
