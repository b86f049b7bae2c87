// Path helpers of the request side: absolute URLs, associations, URL
// parameters, CGI programs and the file-not-found reply.
#include "server/http/paths.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/core/config.h"
#include "server/core/errors.h"
#include "server/core/logfiles.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/http/reply.h"
#include "server/include/tcb.h"

int construct_url(char* out, const char* url_path, TCB* tcb) {
    const char* scheme = tcb->is_ssl ? "https" : "http";
    const char* host = tcb->host[0] ? tcb->host : (tcb->server_name ? tcb->server_name : "");
    const int port = tcb->server_port;
    if ((port == 80 && !tcb->is_ssl) || (port == 443 && tcb->is_ssl))
        return sprintf(out, "%s://%s%s", scheme, host, url_path);
    return sprintf(out, "%s://%s:%d%s", scheme, host, port, url_path);
}

// The query is cut off before unescape_url runs, so an encoded question mark in the path stays
// part of the path.
void take_internal_target(const std::string& target, TCB* tcb) {
    const size_t q = target.find('?');
    std::string path = target.substr(0, q);
    // "docs/a.html" becomes "/docs/a.html", and an empty path, as in "?x=1", becomes "/".
    if (path.empty() || (path[0] != '/' && path[0] != '\\')) path = "/" + path;
    copy_text(tcb->query_string, sizeof tcb->query_string,
              q == std::string::npos ? "" : target.c_str() + q + 1);
    copy_text(tcb->url, sizeof tcb->url, path.c_str());
    unescape_url(tcb->url);
    tcb->url_params[0] = '\0';
    if (char* semi = strchr(tcb->url, ';')) {
        copy_text(tcb->url_params, sizeof tcb->url_params, semi + 1);
        *semi = '\0';
    }
    // Copied only after the parameters are cut off, so the normalised path is free of them; url
    // itself keeps the decoded spelling.
    copy_text(tcb->norm_url, sizeof tcb->norm_url, tcb->url);
    normalize_url(tcb->norm_url);
    tcb->access_flags = 0;
    tcb->access_rule = nullptr;
    tcb->access_granted = 0;
}

// ---------------------------------------------------------------------------
// Associations, parameters, CGI programs.

int lookup_association(const char* path, char* out_program, TCB* tcb) {
    // The extension as a path splitter gives it: from the last '.' of the name.
    const char* name = strrchr(path, '/');
    // Only the last path component is searched, so the dot in "/a.d/run" does not count as an
    // extension.
    name = name ? name + 1 : path;
    const char* dot = strrchr(name, '.');
    char ext[32] = "";
    if (dot) snprintf(ext, sizeof ext, "%s", dot);
    const char* program = nullptr;
    if (ext[0]) {
        // The first matching entry wins, so the order of the configured associations matters. The
        // names must include the dot, since ext does (".pl").
        for (const ConfigPair& a : g_config.associations)
            if (ascii::compareNoCase(a.name.c_str(), ext) == 0) {
                program = a.value.c_str();
                break;
            }
    }
    if (!program) {
        if (tracing(kTraceCgi)) trace("No file association for %s.\n", path);
        strcpy(out_program, path);
        return 0;
    }
    // An association may carry a parameter after a semicolon: "/usr/bin/perl;-w" gives the program
    // "/usr/bin/perl" and assoc_param "-w". Without one, assoc_param keeps its former value.
    const char* semi = strchr(program, ';');
    if (semi) {
        memcpy(out_program, program, static_cast<size_t>(semi - program));
        out_program[semi - program] = '\0';
        if (semi[1] && tcb) snprintf(tcb->assoc_param, sizeof tcb->assoc_param, "%s", semi + 1);
    } else {
        strcpy(out_program, program);
    }
    return 1;
}

// Returns only when the URL had no parameters. Otherwise the log line shows URL and parameters
// joined by ";" again, as the client sent them apart from decoding.
void refuse_url_params(TCB* tcb) {
    if (!tcb->url_params[0]) return;
    char both[2100];
    snprintf(both, sizeof both, "%s;%s", tcb->url, tcb->url_params);
    log_access_failure("URL parameters not supported", both, tcb);
    die(400, "Unknown URL parameters", tcb);
}

int find_cgi_program(char* mapped_path, struct stat* st, TCB* tcb) {
    tcb->path_info[0] = '\0';
    const int d = tcb->map_depth;
    const int n = count_slashes(mapped_path);
    const size_t plen = strlen(mapped_path);
    char* prefix = static_cast<char*>(malloc(plen + 2));
    if (!prefix) die(6992, "Out of heap memory", tcb);
    auto try_prefix = [&](int k) -> bool {
        if (k > n)
            strcpy(prefix, mapped_path);
        else
            path_prefix(mapped_path, k, prefix);
        return stat(prefix, st) == 0 && S_ISREG(st->st_mode);
    };
    bool found = false;
    if (n >= d) {
        // Tries the longer prefixes first, from just below the mapped depth up to the whole path,
        // then the shorter ones. With d = 3 and n = 5 the order is 4, 5, 6 (the whole path), 3, 2.
        // The first regular file ends the search.
        for (int k = d + 1; k <= n + 1 && !found; ++k) found = try_prefix(k);
        for (int k = d; k >= 2 && !found; --k) found = try_prefix(k);
    }
    if (found) {
        const size_t cut = strlen(prefix);
        // With "/srv/cgi/run.pl/a/b" and the URL "/cgi/run.pl/a/b", rest is "/a/b"; 15 - 4 = 11
        // characters of the URL are kept, giving the script name "/cgi/run.pl". This relies on the
        // URL ending in the same text as the mapped path.
        const char* rest = mapped_path + cut;
        const size_t rest_len = strlen(rest);
        snprintf(tcb->path_info, sizeof tcb->path_info, "%s", rest);
        const size_t url_len = strlen(tcb->url);
        const size_t keep = url_len >= rest_len ? url_len - rest_len : 0;
        memcpy(tcb->cgi_script_name, tcb->url, keep);
        tcb->cgi_script_name[keep] = '\0';
        // Cuts the caller's path down to the program file. It must come after path_info is filled,
        // because rest points into this same buffer.
        mapped_path[cut] = '\0';
    } else {
        snprintf(tcb->cgi_script_name, sizeof tcb->cgi_script_name, "%s", tcb->url);
    }
    free(prefix);
    return found ? 1 : 0;
}

namespace {
// The part of path below the document root ("/x/y"), or null.
const char* below_document_root(const char* path) {
    const std::string& root = g_config.doc_root;
    const size_t n = root.size();
    // The slash after the root is required: with root "/srv/www", "/srv/www/a" gives "/a" but
    // "/srv/www2/a" gives null. The result points into path and lives no longer than it.
    return n && strncmp(path, root.c_str(), n) == 0 && path[n] == '/' ? path + n : nullptr;
}
}  // namespace

std::string path_for_client(const char* path, TCB* tcb) {
    const char* below = below_document_root(path);
    return below ? below : tcb->url;
}

void die_file_not_found(const char* path, TCB* tcb) {
    log_access_failure("file does not exist", path, tcb);
    char url[6 * 1024 + 1], native[6 * 1024 + 1];
    // The URL comes from the client and goes into an HTML body, so it is escaped; the log line
    // above gets the full file path.
    html_escape(tcb->url, url, sizeof url);
    // A string, so the unwinding of the transaction end releases it.
    std::string message = url;
    // The client learns where the file would be below the document root,
    // never where the server keeps its files.
    if (const char* below = below_document_root(path)) {
        html_escape(below, native, sizeof native);
        message += std::string("<P>(") + native + ")";
    }
    die_html(404, message.c_str(), tcb);
}

std::string redirect_target(const char* target, TCB* tcb) {
    const char* q = strchr(target, '?');
    std::string base(target, q ? static_cast<size_t>(q - target) : strlen(target));
    char esc[3 * 1024 + 1];
    // escape_url works in place and can turn one byte into three (%XX), so at most 1,023 bytes are
    // taken: 3 * 1,023 plus the terminator fits in esc.
    snprintf(esc, sizeof esc, "%.1023s", base.c_str());
    escape_url(esc, tcb);
    std::string out = esc;
    if (tcb->url_params[0]) out += std::string(";") + tcb->url_params;
    // For the target "/new?x=1", a request query "y=2" gives "/new?y=2"; without a request query
    // the result is "/new?x=1". The two are not merged.
    if (tcb->query_string[0]) {
        out += "?";
        out += tcb->query_string;
    } else if (q && q[1]) {
        snprintf(esc, sizeof esc, "%.1023s", q + 1);
        escape_url(esc, tcb);
        out += "?";
        out += esc;
    }
    return out;
}

// With stop ' ', the line "GET /a" gives out "GET" and leaves "/a". Without a stop character the
// whole line is the word and line ends up empty.
void getword(char* out, int size, char* line, char stop) {
    int i = 0;
    for (; line[i] && line[i] != stop; ++i) {
        // The longest word is size - 2 characters: 6 for a buffer of 8.
        if (i >= size - 2) {
            log_error("Array bounds exceeded in getword()");
            raise_fatal();
        }
        out[i] = line[i];
    }
    out[i] = '\0';
    if (line[i] == stop) ++i;
    // The ranges overlap, so memmove is needed; the + 1 moves the terminator too.
    memmove(line, line + i, strlen(line + i) + 1);
}
