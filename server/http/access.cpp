/*
 * Decides whether a request may go on, by finding the entry of g_config.access_entries that
 * governs its path and holding the client's address, connection and user against it. Ordinary
 * paths go through evaluate_path, which leaves its verdict in the TCB, and refuse_unless_granted
 * then turns a denial into a 403 or a redirect to the secure port. Publishing and the server's own
 * URLs choose their entry by stricter rules and refuse on the spot. The options of the chosen
 * entry stay in access_flags, so the check on program execution has to come after one of these
 * evaluations.
 */
#include "server/http/access.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/urlmap/site_files.h"
#include "server/core/config.h"
#include "server/core/errors.h"
#include "server/core/logfiles.h"
#include "server/core/process.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/http/auth.h"
#include "server/http/extension_points.h"
#include "server/http/paths.h"
#include "server/http/reply.h"
#include "server/http/secure.h"
#include "server/http/urlmap.h"
#include "server/include/tcb.h"

namespace {

bool trace_on() { return tracing(kTraceAccess) != 0; }

bool match_pattern(const std::string& pattern, const char* subject) {
    if (trace_on()) trace("     %s in %s ?\n", subject, pattern.c_str());
    // wildcard_match answers 0 on a match.
    if (has_wildcards(pattern.c_str())) return wildcard_match(subject, pattern.c_str(), 1) == 0;
    return pattern == subject;
}

// A reverse name is the client's own claim; it counts only when it resolves
// back to the client's address. One answer is kept per worker thread for
// the connection it last served.
bool name_confirmed(TCB* tcb) {
    thread_local const TCB* cached_tcb = nullptr;
    thread_local std::string cached_name;
    thread_local bool cached_result = false;
    if (cached_tcb == tcb && cached_name == tcb->client_dns_name) return cached_result;
    bool ok = false;
    addrinfo hints{};
    // The loop below reads the results as sockaddr_in and compares 4 address bytes, so nothing but
    // IPv4 may come back.
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    // One matching address among several is enough. A failed lookup leaves ok false, and that
    // answer is kept too, so the next list does not repeat the query.
    if (getaddrinfo(tcb->client_dns_name, nullptr, &hints, &res) == 0) {
        for (addrinfo* a = res; a && !ok; a = a->ai_next)
            ok = std::memcmp(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, tcb->client_ip, 4) == 0;
        freeaddrinfo(res);
    }
    cached_tcb = tcb;
    cached_name = tcb->client_dns_name;
    cached_result = ok;
    return ok;
}

bool match_list(const std::vector<std::string>& list, TCB* tcb) {
    const char* name = tcb->client_dns_name;
    const bool use_name = name && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
    int confirmed = -1;  // looked up on the first pattern that needs it
    for (const std::string& p : list) {
        // Stands before the name check, so a list that opens with "all" costs no DNS query.
        if (p == "all") return true;
        if (use_name) {
            if (confirmed < 0) confirmed = name_confirmed(tcb) ? 1 : 0;
            if (confirmed && match_pattern(p, name)) return true;
        }
        if (tcb->client_addr_text && match_pattern(p, tcb->client_addr_text)) return true;
    }
    return false;
}

bool match_allow(const access_entry& e, TCB* tcb) {
    if (trace_on()) trace("  allow %s?\n", e.allow.empty() ? "" : e.allow.front().c_str());
    const bool m = match_list(e.allow, tcb);
    if (trace_on()) trace(m ? "    yes.\n" : "  no.\n");
    return m;
}

bool match_deny(const access_entry& e, TCB* tcb) {
    if (trace_on()) trace("  deny %s ?\n", e.deny.empty() ? "" : e.deny.front().c_str());
    const bool m = match_list(e.deny, tcb);
    if (trace_on()) trace(m ? "    yes.\n" : "    no.\n");
    return m;
}

// The list read last has the last word: a client found in both lists is denied with order 1 and
// allowed with another order. When neither list matches, `allowed` keeps the value it came in
// with, which lets evaluate_path carry a result from one entry to the next.
void class_access(const access_entry& e, bool& allowed, TCB* tcb) {
    if (e.order == 1) {
        if (match_allow(e, tcb)) allowed = true;
        if (match_deny(e, tcb)) allowed = false;
    } else {
        if (match_deny(e, tcb)) allowed = false;
        if (match_allow(e, tcb)) allowed = true;
    }
}

bool has_users(const access_entry& e) { return !e.users_groups.empty(); }

// The TCB gets a pointer to the entry, not a copy, so the entry has to stay in place while the
// request uses access_rule.
void take_rule(const access_entry& e, TCB* tcb) {
    tcb->access_flags = static_cast<int>(e.options);
    tcb->access_rule = const_cast<access_entry*>(&e);
    tcb->run_as_user = (e.options & kAccessRunAsUser) && g_process.nt ? 1 : 0;
}

// The class result and the mode decide; users and groups are checked where
// the entry lists them. A denied client is never let through by an entry
// that names no one to check.
bool decide(const access_entry& e, bool class_allowed, TCB* tcb) {
    // When the class is allowed, AND mode still asks for a listed user and OR mode does not; when
    // it is denied, a listed user can get in through OR mode alone. authenticate_user ends the
    // request with 401 if its check fails, so the lines after it stand for a user who passed.
    const bool or_mode = (e.options & kAccessOr) != 0;
    if (trace_on()) {
        trace("  Class access is %s at this level%s\n", class_allowed ? "ALLOWED" : "DENIED",
              has_users(e) ? " and there are users/groups here." : ".");
        trace("  Allow on IP/host %s user/group\n", or_mode ? "OR" : "AND");
    }
    if (class_allowed) {
        if (!or_mode && has_users(e)) authenticate_user(tcb);
        return true;
    }
    if (or_mode && has_users(e)) {
        authenticate_user(tcb);
        return true;
    }
    if (!or_mode) tcb->access_flags = 0;
    return false;
}

// "~" standing anywhere before `end` must follow a "/": 8.3 aliases of long
// names would get round the entries.
bool short_name_in(const char* path, const char* end) {
    // Testing p == path first keeps p[-1] inside the string. "/PROGRA~1/a" is caught because an
    // "A" stands before the "~"; "/~icons/a" is not.
    for (const char* p = path; *p && p < end; ++p)
        if (*p == '~' && (p == path || p[-1] != '/')) return true;
    return false;
}

// Callers count on this not returning: check_special_access uses its rule pointer right after the
// call that handles a null one.
[[noreturn]] void refuse_special(const char* path, TCB* tcb) {
    if (trace_on()) trace("  ACCESS DENIED.\n");
    char what[1100];
    std::snprintf(what, sizeof what, "special URL %s", path);
    log_access_failure("access denied by server configuration", what, tcb);
    char message[1200];
    std::snprintf(message, sizeof message, "Access to %s denied by server configuration.", what);
    die(403, message, tcb);
}

void evaluate_path(const std::string& path, TCB* tcb);
void refuse_unless_granted(TCB* tcb);

}  // namespace

// Text for traces. A value shown here as "<unknown>" is treated by class_access like 0, deny list
// first.
const char* order_name(int order) {
    return order == 0 ? "deny,allow" : order == 1 ? "allow,deny" : "<unknown>";
}

extern "C" void evaluate_access(const char* url_path, TCB* tcb) {
    std::string path = url_path ? url_path : "";
    // Closes a bare name with "/": in "/~tvapi/report" no slash follows index 8, so it becomes
    // "/~tvapi/report/", the form check_tvapi_access builds too. The "/servlet" branch does the
    // same from index 9. Paths under "/~icons/" and "/~tvdocs/" are matched as they stand, without
    // the identity's prefix.
    if (ascii::compareNoCaseN(path.c_str(), "/~tvapi", 7) == 0 &&
        (path.size() <= 8 || path.find('/', 8) == std::string::npos))
        path += '/';
    else if (ascii::compareNoCaseN(path.c_str(), "/servlet", 8) == 0 &&
             (path.size() <= 9 || path.find('/', 9) == std::string::npos))
        path += '/';
    else if (ascii::compareNoCaseN(path.c_str(), "/~icons/", 8) != 0 &&
             ascii::compareNoCaseN(path.c_str(), "/~tvdocs/", 9) != 0)
        path = std::string(tcb->url_prefix ? tcb->url_prefix : "") + path;
    evaluate_path(path, tcb);
}

namespace {

void evaluate_path(const std::string& path, TCB* tcb) {
    // Starts as denied, so the early returns for a missing SSL connection leave a refusal behind.
    tcb->access_granted = 0;
    if (trace_on()) trace("ACC-CHK: Path = \"%s\"\n", path.c_str());

    const char* p = path.c_str();
    const char* last_slash = std::strrchr(p, '/');
    // The search ends at the last slash, so the file name itself is not looked at:
    // "/REPORT~1/a.txt" gets 400, "/docs/report~1.txt" goes on.
    if (last_slash && short_name_in(p, last_slash))
        die(400, "DOS \"short\" names not allowed in path. Use the real name.", tcb);

    // The class result runs through the accepted entries in turn, while options and users come
    // from the last one alone. If one entry denies the client and a later one has empty lists, the
    // client stays denied; if the later one's allow list matches, it is let in again.
    bool class_allowed = true;
    const access_entry* rule = nullptr;
    int depth = 0;
    for (const access_entry& e : g_config.access_entries) {
        if (e.publishing) continue;
        if (!urlmap::considerRule(p, e.path, depth)) continue;
        if (trace_on()) {
            trace("  => Found ACE for \"%s\"\n", e.path.c_str());
            trace("  Check access to %s --\n", p);
            trace("  type=%s  realm=%s  order=%s\n", e.auth_type.c_str(), e.realm.c_str(),
                  order_name(e.order));
        }
        class_access(e, class_allowed, tcb);
        rule = &e;
    }
    // A path that no entry governs is open.
    if (!rule) {
        tcb->access_granted = 1;
        return;
    }
    // Has to come before the SSL tests: refuse_unless_granted reads kAccessSsl from access_flags
    // to choose the redirect.
    take_rule(*rule, tcb);
    if ((rule->options & kAccessSsl) && !tcb->is_ssl) {
        if (trace_on()) trace("ACE requires SSL, not SSL connection. ACCESS DENIED.\n");
        return;
    }
    // Options 0x400 without SSL end in a 403, since access_flags lacks the SSL bit; 0x402 has
    // already returned above and leads to the redirect.
    if (rule->options & kAccessClientCert) {
        if (!tcb->is_ssl) {
            if (trace_on()) trace("ACE requires client auth, not SSL connection. ACCESS DENIED.\n");
            return;
        }
        ssl_client_auth(tcb);
    }
    tcb->access_granted = decide(*rule, class_allowed, tcb) ? 1 : 0;
    if (trace_on()) trace(tcb->access_granted ? "ACCESS ALLOWED.\n" : "ACCESS DENIED.\n");
}

// 403, or the redirect to the secure port, for a request whose check failed.
void refuse_unless_granted(TCB* tcb) {
    if (tcb->access_granted) return;
    // A redirect helps only where the entry wants SSL and the connection has none; other denials
    // end here with 403.
    if (!(tcb->access_flags & kAccessSsl) || tcb->is_ssl) {
        log_access_failure("access denied by server configuration", tcb->url, tcb);
        char message[1200];
        std::snprintf(message, sizeof message, "Access to URL %s denied.", tcb->url);
        die(403, message, tcb);
    }
    log_access_failure("access requires SSL, redirected", tcb->url, tcb);
    std::string path = tcb->url;
    if (tcb->url_params[0]) path += std::string(";") + tcb->url_params;
    // Escaping works in place and can turn one byte into three, as in "%20", so a path of 10
    // characters gets 31 bytes with its terminator. The resize below cuts off what was not used.
    std::string escaped(3 * path.size() + 1, '\0');
    std::memcpy(escaped.data(), path.c_str(), path.size() + 1);
    escape_url(escaped.data(), tcb);
    escaped.resize(std::strlen(escaped.c_str()));
    // Added after the escaping, so the "?" and the query go out as they were received.
    if (tcb->query_string[0]) escaped += std::string("?") + tcb->query_string;
    // The reply names the secure port of this host.
    const int was_ssl = tcb->is_ssl, was_port = tcb->server_port;
    // Both fields are changed just for construct_url and put back before die, which still answers
    // over the unsecured connection.
    tcb->is_ssl = 1;
    tcb->server_port = static_cast<int>(g_config.ssl_port);
    std::string target(escaped.size() + 600, '\0');
    const int n = construct_url(target.data(), escaped.c_str(), tcb);
    tcb->is_ssl = was_ssl;
    tcb->server_port = was_port;
    target.resize(static_cast<size_t>(n > 0 ? n : 0));
    die(302, target.c_str(), tcb);
}

}  // namespace

void check_url_access(TCB* tcb) {
    evaluate_access(tcb->norm_url, tcb);
    refuse_unless_granted(tcb);
}

void check_tvapi_access(const char* text, TCB* tcb) {
    // With no generator hook installed the length is 0 and the request is checked like an ordinary
    // URL.
    const size_t name_length =
        g_extension_points.generator_name_length ? g_extension_points.generator_name_length(text) : 0;
    if (name_length == 0) return check_url_access(tcb);
    const char* rest = text + name_length;
    // Drops one slash because the path below puts its own after the name. With a name length of 6,
    // "report/x" and "reportx" both give "/~tvapi/report/x", and "report" gives "/~tvapi/report/".
    if (*rest == '/') ++rest;
    // Never behind an identity's prefix: the generator is the same for all.
    const std::string path = "/~tvapi/" + std::string(text, name_length) + "/" + rest;
    evaluate_path(path, tcb);
    refuse_unless_granted(tcb);
}

// Reads the options that take_rule stored, so the path has to be evaluated first.
void check_exec_access(TCB* tcb) {
    if (!(tcb->access_flags & kAccessNoExec)) return;
    log_access_failure("exec denied by server configuration", tcb->url, tcb);
    char message[1200];
    std::snprintf(message, sizeof message, "Execute access to URL %s denied.", tcb->url);
    die(403, message, tcb);
}

namespace {

// The path with every folder that exists resolved (links, "." and ".."),
// and the rest, which a PUT may create, as written.
std::string resolved(std::string path, int depth = 0) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // realpath fails when part of the path does not exist. With a null buffer it allocates the
    // result, which is freed here once copied.
    if (char* real = realpath(path.c_str(), nullptr)) {
        std::string r = real;
        std::free(real);
        return r;
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || depth > 64) return path;
    // Takes off one name per call until a folder resolves, then puts the names back. If "/srv/www"
    // links to "/data/www" and "new" does not exist, "/srv/www/new/a" becomes "/data/www/new/a".
    return resolved(path.substr(0, slash), depth + 1) + path.substr(slash);
}

// The folder `written` goes in is the entry's folder or lies below it.
bool entry_covers(const access_entry& e, const char* written, TCB* tcb) {
    // Entries are written with the identity's prefix and map_url is given the path without it:
    // under "/site1", the entry "/site1/docs/" becomes "/docs/". An entry no longer than the
    // prefix stands for "/".
    const size_t prefix = tcb->url_prefix ? std::strlen(tcb->url_prefix) : 0;
    char folder[4096];
    copy_text(folder, sizeof folder, e.path.size() > prefix ? e.path.c_str() + prefix : "/");
    if (map_url(folder, sizeof folder, tcb) != kMapDocument) return false;
    std::string file = written;
    file.resize(file.rfind('/') == std::string::npos ? 0 : file.rfind('/'));
    const std::string have = resolved(file), want = resolved(folder);
    if (trace_on()) trace("  folder \"%s\" in \"%s\" ?\n", have.c_str(), want.c_str());
    // The character after the common part must be a slash: for "/srv/docs", index 9 of
    // "/srv/docs/sub" is "/" and passes, while in "/srv/docs2" it is "2" and fails. The root needs
    // its own case, as its slash is already part of the match.
    return have == want || (have.size() > want.size() && have.compare(0, want.size(), want) == 0 &&
                            (want == "/" || have[want.size()] == '/'));
}

}  // namespace

void check_publish_access(TCB* tcb, const char* written) {
    tcb->access_granted = 0;
    if (tracing(kTraceAccess)) trace("PUB-CHK: user \"%s\"\n", tcb->auth_user);
    // The path that is written: normalised, as the file name is made from it.
    const std::string path = std::string(tcb->url_prefix ? tcb->url_prefix : "") + tcb->norm_url;
    if (trace_on()) trace("PUB-CHK: Path = \"%s\"\n", path.c_str());
    const char* p = path.c_str();
    // Unlike evaluate_path, this searches the whole path, file name included.
    if (short_name_in(p, p + path.size()))
        die(400, "DOS \"short\" names not allowed. Use the real name.", tcb);

    const access_entry* rule = nullptr;
    int depth = 0;
    for (const access_entry& e : g_config.access_entries) {
        // A publishing entry that lists no users is passed over, so it cannot open a folder, nor
        // hide an entry that does list some.
        if (!e.publishing || !has_users(e)) continue;
        if (!urlmap::considerRule(p, e.path, depth)) continue;
        if (trace_on()) {
            trace("  => Found publish ACE for \"%s\"\n", e.path.c_str());
            trace("     ...and there are users/groups here\n");
        }
        rule = &e;
    }
    // When the governing entry does not cover the file, publishing is refused; no other entry is
    // tried in its place.
    if (rule && written && !entry_covers(*rule, written, tcb)) rule = nullptr;
    if (!rule) {
        if (trace_on()) trace("No usable ACE - PUBLISH DENIED.\n");
        tcb->access_flags = 0;
        std::string folder = path;
        // Keeps the text up to the last slash, "/docs/a.txt" giving "/docs/". Without a slash,
        // npos + 1 wraps to 0 and the folder is empty.
        folder.resize(folder.rfind('/') + 1);
        log_access_failure("publishing not permitted", tcb->url, tcb);
        char message[1200];
        std::snprintf(message, sizeof message, "Publishing to URL path \"%s\" is not permitted.",
                      folder.c_str());
        die(403, message, tcb);
    }
    take_rule(*rule, tcb);
    if ((rule->options & kAccessSsl) && !tcb->is_ssl) {
        log_access_failure("publishing requires SSL", tcb->url, tcb);
        die(403, "Publishing to this location requires a secure (SSL) connection.", tcb);
    }
    // Runs for whatever entry was chosen, as the loop took none without users. The host lists and
    // the OR option play no part in publishing.
    authenticate_user(tcb);
    tcb->access_granted = 1;
    if (trace_on()) trace("PUBLISH ALLOWED.\n");
}

void check_special_access(const char* special, TCB* tcb) {
    std::string name = special;
    // Reduces the URL to its first name: "/~stats" and "/~stats/x" both look for the entry
    // "/~stats/".
    const size_t second = name.find('/', 1);
    if (second != std::string::npos) name.resize(second);
    name += '/';
    if (trace_on()) trace("SPEC-ACC-CHK: Name = \"%s\"\n", name.c_str());
    const access_entry* rule = nullptr;
    for (const access_entry& e : g_config.access_entries) {
        // The path must be equal, case included, and the first such entry decides; nothing is
        // inherited from other entries.
        if (!e.publishing && e.path == name) {
            rule = &e;
            break;
        }
    }
    if (!rule) refuse_special(special, tcb);
    if (trace_on()) trace("  => Found ACE.\n");
    take_rule(*rule, tcb);
    if ((rule->options & (kAccessSsl | kAccessClientCert)) && !tcb->is_ssl) refuse_special(special, tcb);
    if (rule->options & kAccessClientCert) ssl_client_auth(tcb);
    // Starts as denied, the opposite of evaluate_path: the client must match the allow list, or
    // pass the user check in OR mode.
    bool class_allowed = false;
    class_access(*rule, class_allowed, tcb);
    const bool or_mode = (rule->options & kAccessOr) != 0;
    if (trace_on()) trace("Allow on IP/host %s user/group\n", or_mode ? "OR" : "AND");
    if (class_allowed) {
        if (!or_mode && has_users(*rule)) authenticate_user(tcb);
    } else if (or_mode && has_users(*rule)) {
        authenticate_user(tcb);
    } else {
        refuse_special(special, tcb);
    }
    tcb->access_granted = 1;
}

void refuse_file_errno(const char* path, int err, TCB* tcb) {
    const char* text = std::strerror(err);
    log_access_failure(text, tcb->url, tcb);
    // URL and path are put into an HTML page, so both are escaped first.
    char url[6 * 1024], file[6 * 1024];
    html_escape(tcb->url, url, sizeof url);
    html_escape(path_for_client(path, tcb).c_str(), file, sizeof file);
    std::string message(sizeof url + sizeof file + 200, '\0');
    const int n = std::snprintf(message.data(), message.size(),
                                "File for URL %s (%s) cannot be accessed: \n<pre>   %s (code=%d)</pre>", url,
                                file, text, err);
    message.resize(static_cast<size_t>(n > 0 ? n : 0));
    die_html(403, message.c_str(), tcb);
}
