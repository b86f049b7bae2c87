/*
 * Answers a request by turning its normalized path into a file, ranges of one, a directory
 * listing, a redirect, or a run of a program or extension. process_get tries the built-in pages,
 * then maps the path; serve_document opens what it names and settles directories; send_file picks
 * a handler or the bytes by content type. The open file travels in tcb->file_handle, and ranges in
 * a per-thread list that is parsed, then coalesced, then sent. Refusals and redirects leave
 * through die, which does not return. Image maps and programs may re-enter process_get with a new
 * target, up to a fixed depth.
 */
#include "server/http/document.h"
#include "server/http/extension_points.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/core/config.h"
#include "server/core/counters.h"
#include "server/core/errors.h"
#include "server/core/logfiles.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/http/access.h"
#include "server/http/cgi.h"
#include "server/http/identity.h"
#include "server/http/imagemap.h"
#include "server/http/listing.h"
#include "server/http/paths.h"
#include "server/http/reply.h"
#include "server/http/request.h"
#include "server/http/stats.h"
#include "server/http/urlmap.h"
#include "server/include/tcb.h"
#include "server/net/netio.h"

namespace {

// uint64_t may be unsigned long on a 64-bit platform, while %llu needs unsigned long long; passing
// values through here keeps the format strings right on both.
unsigned long long ull(uint64_t v) { return v; }

constexpr const char* kMalformedRange = "malformed byte range specification";

// Opens a document for reading and takes its status. Non-blocking, so that a
// FIFO in the tree cannot hold the worker; -1 with *err on failure.
int open_document(const char* path, struct stat* st, int* err) {
    // O_CLOEXEC keeps the document's descriptor out of programs started while it is open, and
    // O_NOCTTY stops a terminal device in the tree from becoming the server's controlling
    // terminal.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    if (fstat(fd, st) != 0) {
        *err = errno;
        // The error is saved before this, since close may change errno.
        close(fd);
        return -1;
    }
    return fd;
}

// The size of the document an extension is about to be handed.
struct OfferedSize {
    // The size counts only for this request and this descriptor; take_document_size compares both,
    // so a leftover offer cannot be taken for another document.
    const TCB* tcb = nullptr;
    int fd = -1;
    int64_t size = -1;
};
thread_local OfferedSize t_offered;

// Setting the handle to -1 makes a second call harmless, so any path that ends a request may call
// this without knowing whether the file is still open.
void close_file(TCB* tcb) {
    if (tcb->file_handle >= 0) {
        close(tcb->file_handle);
        tcb->file_handle = -1;
    }
}

// The hosts of programs and extensions are not part of this build yet.
[[noreturn]] void not_available(const char* what, TCB* tcb) { die(501, what, tcb); }

// The absolute URL of url + "/" with the parameters and query kept.
[[noreturn]] void redirect_to_directory(TCB* tcb) {
    char path[3 * 1024 + 1];
    // At most 1022 characters of the URL plus the slash are kept, so path holds no more than 1023.
    snprintf(path, sizeof path, "%.1022s/", tcb->url);
    std::string abs(strlen(path) + 300, '\0');
    abs.resize(static_cast<size_t>(construct_url(abs.data(), path, tcb)));
    // An escaped character can grow to three, as a blank does to %20; 1023 characters need at most
    // 3069 bytes and the closing zero.
    char esc[3 * 1024 + 1];
    snprintf(esc, sizeof esc, "%.1023s", abs.c_str());
    escape_url(esc, tcb);
    // Parameters and query are added after the escaping, so they go out just as tcb holds them.
    std::string target = esc;
    if (tcb->url_params[0]) target += std::string(";") + tcb->url_params;
    if (tcb->query_string[0]) target += std::string("?") + tcb->query_string;
    if (tracing(kTraceRequests))
        trace("Dir tgt w/no ending '/', fix client with redirect to \"%s\"\n", target.c_str());
    die(302, target.c_str(), tcb);
}

// The URL value of [InternetShortcut], else the first line of the file.
bool read_redirection(const char* path, std::string& target, int& err) {
    // Returns false only when the file cannot be opened. An empty file gives true with an empty
    // target, which the caller must test for.
    FILE* f = fopen(path, "r");
    if (!f) {
        err = errno;
        return false;
    }
    std::string first;
    bool have_first = false, in_section = false, found = false;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        std::string l = line;
        if (!have_first) {
            first = l;
            have_first = true;
        }
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        size_t s = l.find_first_not_of(" \t");
        if (s == std::string::npos) continue;
        l.erase(0, s);
        if (l[0] == '[') {
            const size_t e = l.find(']');
            // Each section header sets the flag anew, so a URL key counts only between
            // [InternetShortcut] and the next header. The comparison ignores case.
            in_section = e != std::string::npos &&
                         ascii::compareNoCase(l.substr(1, e - 1).c_str(), "InternetShortcut") == 0;
            continue;
        }
        if (!in_section) continue;
        const size_t eq = l.find('=');
        if (eq == std::string::npos) continue;
        std::string key = l.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        if (ascii::compareNoCase(key.c_str(), "URL") == 0) {
            // Takes all that follows the first '=', so a target with '=' in its own query stays
            // whole.
            target = l.substr(eq + 1);
            found = true;
            break;
        }
    }
    fclose(f);
    if (!found) target = first;
    // Newline first, then carriage return: "/new\r\n" becomes "/new". The other order would leave
    // the carriage return in the redirect.
    if (!target.empty() && target.back() == '\n') target.pop_back();
    if (!target.empty() && target.back() == '\r') target.pop_back();
    return true;
}

// Reads the file by path, since send_file has already closed the handle it was opened with. Each
// way out ends the transaction: an access error, a 500 for an empty target, or the 302.
[[noreturn]] void send_redirection_document(const char* path, TCB* tcb) {
    restore_url_params(tcb);
    std::string target;
    int err = 0;
    if (!read_redirection(path, target, err)) die_file_access(path, err, tcb);
    if (target.empty()) {
        log_access_failure("empty redirection document", path, tcb);
        const std::string message = "Empty redirection document " + path_for_client(path, tcb);
        die(500, message.c_str(), tcb);
    }
    if (ascii::compareNoCaseN(target.c_str(), "http://", 7) != 0 &&
        ascii::compareNoCaseN(target.c_str(), "https://", 8) != 0) {
        // Anything without an http or https scheme counts as a path on this server: "docs/a.html"
        // becomes "/docs/a.html" and is then made absolute.
        if (target[0] != '/') target.insert(0, "/");
        // The 300 spare bytes are room for what construct_url puts before the path; the string is
        // then cut to the length it returns.
        std::string abs(target.size() + 300, '\0');
        abs.resize(static_cast<size_t>(construct_url(abs.data(), target.c_str(), tcb)));
        target = abs;
    }
    die(302, redirect_target(target.c_str(), tcb).c_str(), tcb);
}

// Sends the whole open file after its header (status 200).
void send_whole_file(const char* path, uint64_t size, TCB* tcb) {
    tcb->time_end = file_time_now();
    // An HTTP/0.9 reply is the bare body, with neither status line nor headers.
    if (!tcb->http09) {
        set_reply_length(size, tcb);
        send_http_header(tcb, 1);
    }
    // Reset after the header, so the count starts with the body.
    tcb->bytes_sent = 0;
    if (tracing(kTraceRequests)) trace(">>send file %s args=%s\n", path, tcb->query_string);
    nwrite_file(tcb->file_handle, 0, size, tcb);  // the length announced, not what it may grow to
    close_file(tcb);
    tcb->status = 200;
}

// Sends the range of the open file, or its ranges as a multipart body; false when the
// ranges asked for add up to more than the file, which is then sent whole.
bool send_ranges(const char* path, uint64_t size, TCB* tcb) {
    if (tracing(kTraceRequests)) trace("Byte-ranged request:\n");
    // parse_byte_ranges must come first, as it fills the list that coalesce_byte_ranges merges and
    // byte_ranges returns. A negative count means the text was malformed, and the file is closed
    // before the 400.
    int count = parse_byte_ranges(tcb->range, size, tcb);
    if (count < 0) {
        close_file(tcb);
        die(400, kMalformedRange, tcb);
    }
    count = coalesce_byte_ranges(size, tcb);
    if (count == 0) {
        send_whole_file(path, size, tcb);
        return false;
    }
    if (tracing(kTraceRequests)) trace("-- %u ranges\n", static_cast<unsigned>(count));
    char line[512];
    if (count == 1) {
        // One range is the bytes themselves: a client resuming a download
        // writes whatever body comes into its file.
        const auto [first, last] = byte_ranges()[0];
        if (tracing(kTraceRequests)) trace("-- Range 00: %llu-%llu/%llu\n", ull(first), ull(last), ull(size));
        send_status_line(tcb, "206 Partial Content", 1);
        if (tcb->content_type[0]) {
            snprintf(line, sizeof line, "Content-type: %s\r\n", tcb->content_type);
            nputs(line, tcb);
        }
        // Both ends are inclusive, hence the + 1: bytes 0-499 of a 1000-byte file are sent as
        // "bytes 0-499/1000" with a length of 500.
        snprintf(line, sizeof line,
                 "Last-modified: %s\r\nContent-Range: bytes %llu-%llu/%llu\r\nContent-length: %llu\r\n",
                 tcb->last_modified, ull(first), ull(last), ull(size), ull(last - first + 1));
        nputs(line, tcb);
        send_extra_headers(tcb);
        nputs("\r\n", tcb);
        tcb->bytes_sent = 0;
        nwrite_file(tcb->file_handle, static_cast<int64_t>(first), last - first + 1, tcb);
        close_file(tcb);
        tcb->range_count = 0;
        tcb->status = 206;
        return true;
    }
    // A multipart body has no length of its own.
    tcb->keep_alive = 0;
    char boundary[80];
    const uint32_t ticks = tcb_ticks();
    snprintf(boundary, sizeof boundary, "%08X-Talvern-Rules-Byte-Range-Data-%08X", ticks, ticks);
    send_status_line(tcb, "206 Partial Content", 1);
    snprintf(line, sizeof line, "Content-type: multipart/byteranges; boundary=%s\r\n", boundary);
    nputs(line, tcb);
    send_extra_headers(tcb);
    nputs("\r\n", tcb);
    tcb->bytes_sent = 0;
    // The first delimiter goes out before the loop, and each part then writes the one that follows
    // it, so there are always count + 1 of them.
    snprintf(line, sizeof line, "--%s\r\n", boundary);
    nputs(line, tcb);
    for (int i = 0; i < count; ++i) {
        const auto [first, last] = byte_ranges()[static_cast<size_t>(i)];
        if (tracing(kTraceRequests))
            trace("-- Range %02u: %llu-%llu/%llu\n", static_cast<unsigned>(i), ull(first), ull(last),
                  ull(size));
        if (tcb->content_type[0]) {
            snprintf(line, sizeof line, "Content-type: %s\r\n", tcb->content_type);
            nputs(line, tcb);
        }
        snprintf(line, sizeof line,
                 "Content-length: %llu\r\nLast-modified: %s\r\nContent-Range: bytes %llu-%llu/%llu\r\n\r\n",
                 ull(last - first + 1), tcb->last_modified, ull(first), ull(last), ull(size));
        nputs(line, tcb);
        nwrite_file(tcb->file_handle, static_cast<int64_t>(first), last - first + 1, tcb);
        // The last part closes the body with "--" behind the boundary; the others open the next
        // part. The leading line break belongs to the delimiter, not to the part's bytes, so
        // Content-length leaves it out.
        snprintf(line, sizeof line, i + 1 == count ? "\r\n--%s--\r\n" : "\r\n--%s\r\n", boundary);
        nputs(line, tcb);
    }
    close_file(tcb);
    tcb->range_count = 0;
    tcb->status = 206;
    return true;
}

// path is open in tcb->file_handle, st its status.
// A range is sent only while the client's copy is still this file: an
// If-Range that names another (an entity tag, which this server never gives,
// or a date other than the file's own) asks for the whole file.
bool if_range_holds(const TCB* tcb) {
    // The first If-Range header decides, and without one the ranges stand. Dates are compared as
    // parsed times, so two spellings of the same moment match; text that does not parse asks for
    // the whole file. last_modified must be filled before this is called.
    for (int i = 0; i < tcb->request_header_count; ++i) {
        if (ascii::compareNoCase(tcb->request_headers[i].name, "If-Range") != 0) continue;
        const char* v = tcb->request_headers[i].value;
        FileTime asked = 0, have = 0;
        return v[0] != '"' && std::strncmp(v, "W/", 2) != 0 && parse_date_text(v, &asked) &&
               parse_date_text(tcb->last_modified, &have) && asked == have;
    }
    return true;
}

// Ends the transaction with a 501 when a Range names a unit other than bytes.
void refuse_other_range_units(const char* range, TCB* tcb) {
    // A value without '=' passes, because parse_byte_ranges then reads it from its start: "0-499"
    // is taken as bytes, while "items=0-5" is refused.
    if (!strchr(range, '=') || ascii::compareNoCaseN(range, "bytes", 5) == 0) return;
    close_file(tcb);
    char shown[80];
    // A value over 64 characters is shown as its first 60 and three dots, which keeps it within
    // shown and the message built from it.
    if (strlen(range) > 64)
        snprintf(shown, sizeof shown, "%.60s...", range);
    else
        snprintf(shown, sizeof shown, "%s", range);
    log_access_failure("Requested range must be \"bytes\"", shown, tcb);
    char message[128];
    snprintf(message, sizeof message, "Unsupported range type - %s", shown);
    die(501, message, tcb);
}

// Runs after serve_document has checked that st is a regular file and not empty, so size is at
// least 1 here. The file may be open in tcb->file_handle, or not yet opened when path was found by
// the program look-up.
void send_file(const char* path, const char* method, const char* query, const struct stat& st, TCB* tcb) {
    // 1.
    char* type = get_content_type(path, tcb);
    if (!type) {
        close_file(tcb);
        die(500, "Failed to get content type", tcb);
    }
    // get_content_type hands over memory that the caller must free; the copy lets it go at once,
    // before any of the ways out below.
    const std::string t = type;
    free(type);
    // 2. Program types select a handler instead of being sent. An extension
    // may read the document the server checked (isapi_runner offers it).
    if (!tcb->raw_get && t[0] == 'w' && t.rfind("wwwserver/", 0) == 0 && t != "wwwserver/isapi")
        close_file(tcb);
    // With raw_get set the handlers are passed over, and a program or map file is sent as its own
    // text. A wwwserver type that matches none of the cases falls through and is sent like a
    // document.
    if (!tcb->raw_get && t[0] == 'w') {
        if (t == "wwwserver/redirection") send_redirection_document(path, tcb);
        if (t == "wwwserver/imagemap") {
            restore_url_params(tcb);
            g_counters->imagemap_queries++;
            do_imagemap(0, path, tcb->query_string, tcb);
            return;
        }
        if (t == "wwwserver/wincgi" || t == "wwwserver/doscgi" || t == "wwwserver/shellcgi") {
            check_exec_access(tcb);
            g_counters->cgi_execs++;
            const int kind = t == "wwwserver/wincgi"   ? KIND_WIN_CGI
                             : t == "wwwserver/doscgi" ? KIND_DOS_CGI
                                                       : KIND_SHELL_CGI;
            run_cgi("GET", path, query, kind, 0, tcb);
            return;
        }
        if (t == "wwwserver/tvapi" || t == "wwwserver/isapi") {
            tcb->time_end = file_time_now();
            g_counters->api_execs++;
            const ExtensionPoints& x = g_extension_points;
            auto run = t == "wwwserver/tvapi" ? x.run_api_process : x.isapi_runner;
            if (!run) not_available(kNoExtensions, tcb);
            check_exec_access(tcb);
            // The offer is made only with the file still open, and right before the run, so that
            // take_document_size finds this descriptor.
            if (tcb->file_handle >= 0) t_offered = {tcb, tcb->file_handle, static_cast<int64_t>(st.st_size)};
            run(method, path, query, tcb);
            return;
        }
    }
    // 3. The type found above, not looked up again.
    copy_text(tcb->content_type, sizeof tcb->content_type, t.c_str());
    if (g_extension_points.run_post_processors) {
        // The processors are given the path only when no file is open; with an open one they get
        // null and the handle in tcb.
        g_extension_points.run_post_processors(tcb->file_handle < 0 ? path : nullptr, tcb);
    } else if (tcb->file_handle < 0) {
        tcb->file_handle = open(path, O_RDONLY | O_CLOEXEC);
        if (tcb->file_handle < 0) die_file_access(path, errno, tcb);
    }
    if (tracing(kTraceRequests)) trace("-- REPLY --\n");
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // 4.
    if (!tcb->http09) {
        // content_length has 32 bits, so a 3 GB file shows as 2147483647 there. The reply itself
        // uses the full size through set_reply_length.
        tcb->content_length = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
        const time_t now = time(nullptr);
        // A file dated in the future is reported as modified now, so Last-modified never lies
        // ahead of the server's clock.
        http_timestr(st.st_mtime > now ? now : st.st_mtime, tcb->last_modified);
        // A 304 also needs the length the client gave with its date to equal the file's size; 0
        // and -1 count as no length given. The same later_than answer that allows the 304 here
        // lets ranges through for unless_modified_since below.
        if (tcb->if_modified_since[0] && later_than(tcb->last_modified, tcb->if_modified_since) &&
            (tcb->ims_length == 0 || tcb->ims_length == -1 ||
             static_cast<uint64_t>(tcb->ims_length) == size)) {
            close_file(tcb);
            die(304, "", tcb);
        }
    } else {
        restore_url_params(tcb);
    }
    // 5.
    if (tcb->head_only) {
        // HEAD is settled before the ranges are looked at, so it reports the full size with status
        // 200 even when a Range came along.
        tcb->time_end = file_time_now();
        if (!tcb->http09) {
            set_reply_length(size, tcb);
            send_http_header(tcb, 1);
        }
        tcb->bytes_sent = -1;
        close_file(tcb);
        tcb->status = 200;
        return;
    }
    // 6.
    const char* range = tcb->range ? tcb->range : "";
    // The order matters: HTTP/0.9 is ruled out before if_range_holds and later_than read
    // last_modified, which is filled only for later protocols.
    if (!range[0] || tcb->http09 || !if_range_holds(tcb) ||
        (tcb->unless_modified_since[0] && !later_than(tcb->last_modified, tcb->unless_modified_since))) {
        send_whole_file(path, size, tcb);
    } else {
        // 7.
        refuse_other_range_units(range, tcb);
        tcb->time_end = file_time_now();
        send_ranges(path, size, tcb);
    }
    // 8.
    if (tracing(kTraceRequests)) trace(">> done <<\n");
}

// Finds the program a CGI path names (or ends the transaction with a 404) and
// maps its path info to a file path.
void locate_program(char* path, struct stat* st, TCB* tcb) {
    // find_cgi_program gets path and st to work on; when it succeeds, the callers go on with both
    // as the program's own.
    if (!find_cgi_program(path, st, tcb)) die_file_not_found(path, tcb);
    if (tcb->path_info[0]) {
        char info[4096];
        // map_url rewrites its buffer in place, so it works on a copy and tcb->path_info keeps the
        // text from the URL.
        snprintf(info, sizeof info, "%s", tcb->path_info);
        map_url(info, sizeof info, tcb);
        copy_text(tcb->path_translated, sizeof tcb->path_translated, info);
    }
}

// The access check comes before any look at the file system, so a refused client learns nothing
// about which files exist. path is changed in place and must be writable.
void serve_document(char* path, const char* method, const char* query, TCB* tcb) {
    // 1.
    if (tcb->raw_get)
        check_publish_access(tcb);
    else
        check_url_access(tcb);
    if (tracing(kTraceRequests))
        trace("node=%s: params=%s args=%s\n", path, tcb->url_params, tcb->query_string);
    // 2.
    size_t len = strlen(path);
    // The slash is cut off for the look-up but remembered: "/docs/" must then turn out to be a
    // directory. A lone "/" is left as it is.
    const bool trailing = len > 1 && path[len - 1] == '/';
    if (trailing) path[--len] = '\0';
    // 3. One open and its status serve the look-up and the sending.
    struct stat st;
    bool directory = false;
    int err = 0;
    const int fd = open_document(path, &st, &err);
    if (fd < 0) {
        if (err == ENOENT || err == ENOTDIR) {
            // The path may run on past a program, as in "/cgi/prog/extra", where prog is a file
            // and the open fails with ENOTDIR. No handle is set on this way, so send_file opens
            // the file itself if it is to be sent.
            locate_program(path, &st, tcb);
        } else if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
            // Other errors end the request unless stat shows a directory: one that may be searched
            // but not read can still have its index document served.
            die_file_access(path, err, tcb);
        }
    } else {
        tcb->file_handle = fd;
        copy_text(tcb->cgi_script_name, sizeof tcb->cgi_script_name, tcb->url);
    }
    directory = S_ISDIR(st.st_mode);
    // Only a regular file keeps its handle; a directory's must be closed before the index
    // document's handle takes its place.
    if (directory || !S_ISREG(st.st_mode)) close_file(tcb);
    // 4.
    if (trailing && !directory) die_file_not_found(path, tcb);
    // Declared out here and not inside the directory branch, because path points into it until
    // send_file returns.
    char index[4096];
    if (directory) {
        // 5.
        const size_t ulen = strlen(tcb->url);
        // Without the closing slash a browser would resolve the page's relative links against the
        // parent directory, so it is sent to the URL with the slash first.
        if (ulen == 0 || tcb->url[ulen - 1] != '/') redirect_to_directory(tcb);
        // raw_get skips the index document, so the directory itself is listed if its access flags
        // allow that.
        if (tcb->raw_get || !find_index_document(path, index, sizeof index)) {
            restore_url_params(tcb);
            char message[1200];
            snprintf(message, sizeof message, "Browsing for %s is locked out by server configuration.",
                     tcb->url);
            if (tcb->access_flags & 0x4) {
                log_access_failure("directory browsing locked out", tcb->url, tcb);
                die(403, message, tcb);
            }
            if (tracing(kTraceRequests)) trace("Send index of %s\n", path);
            send_directory_listing(path, tcb);
            return;
        }
        const char* name = strrchr(index, '/');
        name = name ? name + 1 : index;
        const size_t n = strlen(tcb->cgi_script_name);
        // With cgi_script_name "/docs/" and the index "/www/docs/index.html" the name becomes
        // "/docs/index.html".
        snprintf(tcb->cgi_script_name + n, sizeof tcb->cgi_script_name - n, "%s", name);
        path = index;
        const int ifd = open_document(path, &st, &err);
        if (ifd < 0) die_file_access(path, err, tcb);
        tcb->file_handle = ifd;
        // The index name may itself be a directory or a device; its handle is closed here and the
        // check below answers 403.
        if (!S_ISREG(st.st_mode)) close_file(tcb);
    }
    // 6.
    if (!S_ISREG(st.st_mode)) {
        log_access_failure("improper file type", path, tcb);
        char message[1200];
        snprintf(message, sizeof message, "URL %s is not a file.", tcb->url);
        die(403, message, tcb);
    }
    // Empty files end here with a 204, and so size - 1 in the range code cannot wrap for a
    // document sent from here.
    if (st.st_size == 0) {
        close_file(tcb);
        die(204, "The file is empty", tcb);
    }
    // 7.
    send_file(path, method, query, st, tcb);
}

}  // namespace

// The offer is cleared by the first call, whoever makes it, so the size can be had only once. The
// result is -1 unless request and descriptor still match.
int64_t take_document_size(const TCB* tcb) {
    const OfferedSize offered = t_offered;
    t_offered = {};
    return offered.tcb == tcb && offered.fd >= 0 && offered.fd == tcb->file_handle ? offered.size : -1;
}

void restore_url_params(TCB* tcb) {
    // Puts back what was split off: "/a" with the parameters "x=1" becomes "/a;x=1". url_params is
    // not cleared, so a second call for the same URL would add them again.
    if (!tcb->url_params[0]) return;
    const size_t n = strlen(tcb->url);
    snprintf(tcb->url + n, sizeof tcb->url - n, ";%s", tcb->url_params);
}

namespace {

// The ranges of this thread's current request, in full 64 bits. parse_byte_ranges starts the list
// afresh, and the reference byte_ranges returns shows whatever the list holds at that moment.
thread_local std::vector<ByteRange> t_ranges;

// The modules' table holds 32-bit positions: one beyond them saturates.
void mirror_ranges(TCB* tcb) {
    const auto clip = [](uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); };
    // The index stays inside tcb->ranges because parsing refuses a list longer than the table and
    // merging only shortens it.
    for (size_t i = 0; i < t_ranges.size(); ++i)
        tcb->ranges[i] = {clip(t_ranges[i].first), clip(t_ranges[i].last)};
    tcb->range_count = static_cast<int>(t_ranges.size());
}

}  // namespace

const std::vector<ByteRange>& byte_ranges() { return t_ranges; }

// For a size of 1000, "bytes=0-499,-200,900-" gives 0-499, 800-999 and 900-999 and returns 3. One
// bad item makes the whole list fail with -1; the table in tcb is then left as it was, though
// t_ranges keeps the items read before it.
int parse_byte_ranges(const char* value, uint64_t size, TCB* tcb) {
    const char* eq = strchr(value, '=');
    const char* p = eq ? eq + 1 : value;
    t_ranges.clear();
    auto number = [](const char*& s, uint64_t& out) -> bool {
        while (*s == ' ' || *s == '\t') ++s;
        // strtoull would take a sign and wrap "-5" to a huge number, so the text must start with a
        // digit. A value too large for 64 bits is refused through ERANGE.
        if (*s < '0' || *s > '9') return false;
        char* end;
        errno = 0;
        const unsigned long long v = strtoull(s, &end, 0);
        if (errno == ERANGE) return false;
        out = v;
        s = end;
        return true;
    };
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        uint64_t first, last;
        if (*p == '-') {
            ++p;
            uint64_t n;
            // "-200" means the last 200 bytes. Zero bytes, or more than the file has, are refused,
            // so size - n cannot go below zero.
            if (!number(p, n) || n > size || n == 0) return -1;
            first = size - n;
            last = size - 1;
        } else {
            if (!number(p, first)) return -1;
            while (*p == ' ' || *p == '\t') ++p;
            if (*p != '-') return -1;
            ++p;
            while (*p == ' ' || *p == '\t') ++p;
            if (*p == ',' || *p == '\0') {
                last = size - 1;
            } else {
                if (!number(p, last)) return -1;
                // An end past the file is cut back: "900-5000" on 1000 bytes becomes 900-999.
                if (last > size - 1) last = size - 1;
            }
        }
        while (*p == ' ' || *p == '\t') ++p;
        if (*p != ',' && *p != '\0') return -1;
        // This also catches a start past the end: "1000-" on 1000 bytes has last 999, below first.
        // For size 0, where size - 1 has wrapped, the first test refuses the range.
        if (size == 0 || last < first) return -1;
        // The table holds 1,024 ranges; a longer list is refused, never written past it.
        if (t_ranges.size() >= TCB_MAX_RANGES) return -1;
        t_ranges.push_back({first, last});
        // A comma promises another item, so "0-4," fails on the next turn, where no number
        // follows.
        if (*p == '\0') break;
        ++p;
    }
    mirror_ranges(tcb);
    return static_cast<int>(t_ranges.size());
}

int coalesce_byte_ranges(uint64_t size, TCB* tcb) {
    std::vector<ByteRange>& r = t_ranges;
    // A list that asks for more than the file (the same bytes again and
    // again) would multiply one small request into a huge reply.
    uint64_t asked = 0;
    for (const ByteRange& b : r) {
        // Counted before merging, so overlaps count twice. Stopping once past size keeps the sum
        // from overflowing, as a single range is never longer than the file.
        asked += b.last - b.first + 1;
        if (asked > size) break;
    }
    // An emptied list returns 0, which send_ranges takes as the sign to send the whole file.
    if (asked > size) r.clear();
    // Merging needs the ranges in order of their start, so the parts go out in file order and not
    // in the order asked for.
    std::sort(r.begin(), r.end(), [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    size_t kept = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        // The + 1 joins neighbours too: 0-99 and 100-199 become 0-199. It cannot wrap, since last
        // is at most size - 1.
        if (kept > 0 && r[i].first <= r[kept - 1].last + 1) {
            if (r[i].last > r[kept - 1].last) r[kept - 1].last = r[i].last;
        } else {
            // kept never passes i, so packing the list in place overwrites only entries already
            // read.
            r[kept++] = r[i];
        }
    }
    r.resize(kept);
    mirror_ranges(tcb);
    return static_cast<int>(kept);
}

// Returns 0 once the request is answered, or kind + 1 for a mapping that none of the cases below
// handles.
int process_get(const char* method, const char* path, const char* query, TCB* tcb) {
    // A module may name any path: it is checked as the path it serves.
    if (path != tcb->norm_url && std::strcmp(path, tcb->norm_url) != 0) {
        copy_text(tcb->url, sizeof tcb->url, path);
        tcb->url_params[0] = 0;
        copy_text(tcb->norm_url, sizeof tcb->norm_url, path);
        normalize_url(tcb->norm_url);
        // The flags and rule belong to the path that came before; clearing them keeps the new path
        // from being judged by those.
        tcb->access_flags = 0;
        tcb->access_rule = nullptr;
        path = tcb->norm_url;
    }
    // Simple requests read no headers, so no Host chose their identity.
    if (tcb->http09) resolve_identity(tcb);
    // 1.
    if (tcb->http09 && tcb->head_only) {
        // Cleared first so that the refusal is not itself treated as a HEAD reply.
        tcb->head_only = 0;
        die(400, "Invalid HTTP/0.9 method.", tcb);
    }
    // 2.
    if (ascii::compareNoCase(path, "/~stats") == 0) {
        restore_url_params(tcb);
        check_special_access("/~stats", tcb);
        g_counters->special_functions++;
        send_statistics(tcb);
        return 0;
    }
    // 3.
    if (ascii::compareNoCaseN(path, "/~imagemap/", 11) == 0) {
        restore_url_params(tcb);
        check_special_access("/~imagemap", tcb);
        g_counters->imagemap_queries++;
        // 11 is the length of "/~imagemap/", so "/~imagemap/main" asks for the map "main".
        named_imagemap(0, path + 11, tcb->query_string, tcb);
        return 0;
    }
    // 4.
    if (ascii::compareNoCaseN(path, "/~tvapi", 7) == 0) {
        tcb->time_end = file_time_now();
        g_counters->api_execs++;
        // "/~tvapi/calc" and "/~tvapicalc" both give "calc", and a bare "/~tvapi" gives an empty
        // name. Both access checks see the name before the generator does.
        const char* name = path + 7;
        if (*name == '/') ++name;
        check_tvapi_access(name, tcb);
        check_exec_access(tcb);
        if (g_extension_points.run_generator) {
            g_extension_points.run_generator(name, tcb);
            return 0;
        }
        log_access_failure("unknown TVAPI processor DLL", name, tcb);
        char message[1200];
        snprintf(message, sizeof message, "Unknown TVAPI processor DLL %s", name);
        die(404, message, tcb);
    }
    // 5.
    char mapped[4096];
    // map_url writes its result over its input, so a copy is mapped and norm_url stays usable for
    // logging and checks.
    copy_text(mapped, sizeof mapped, path);
    int kind = map_url(mapped, sizeof mapped, tcb);
    // A raw read treats a program path as a document, which sends it to serve_document and its
    // check for publishing rather than to a run.
    if (tcb->raw_get) kind = kMapDocument;
    switch (kind) {
        case kMapDocument:
            serve_document(mapped, method, query, tcb);
            return 0;
        case kMapDosCgi:
        case kMapWinCgi:
        case kMapShellCgi: {
            struct stat st;
            // This way does not pass through serve_document, so URL access is checked here, before
            // the look-up, and the right to execute once the program is found.
            check_url_access(tcb);
            locate_program(mapped, &st, tcb);
            check_exec_access(tcb);
            g_counters->cgi_execs++;
            run_cgi(method, mapped, query, kind, 0, tcb);
            return 0;
        }
        case kMapRedirect:
            restore_url_params(tcb);
            // For a redirect, mapped holds the target and not a file path.
            die(302, redirect_target(mapped, tcb).c_str(), tcb);
        default:
            return kind + 1;
    }
}

namespace {

// A target served in place may lead to another one; one that leads back to
// itself must not recurse without end.
thread_local int g_in_place_depth = 0;
constexpr int kMaxInPlaceDepth = 4;

// The destructor lowers the count on a plain return and also when an exception unwinds the call,
// so one broken-off request does not use up the depth of the thread's next.
struct InPlaceNesting {
    InPlaceNesting() { ++g_in_place_depth; }
    ~InPlaceNesting() { --g_in_place_depth; }
};

}  // namespace

void do_imagemap(int form, const char* map, const char* coords, TCB* tcb) {
    // The target is read back from tcb->norm_url below, so resolving must come first.
    resolve_imagemap(form, map, coords, tcb);
    if (g_in_place_depth >= kMaxInPlaceDepth)
        die(500, "Image map targets lead back to image maps without end.", tcb);
    // Raised only after the test: four nested targets may run, and a fifth meets a depth of 4 and
    // is refused.
    InPlaceNesting nesting;
    process_get("GET", tcb->norm_url, tcb->query_string, tcb);
}

void serve_internal_get(const char* target, TCB* tcb) {
    // Stores the target in tcb, from where process_get takes path and query; the method is GET
    // whatever the first request used.
    take_internal_target(target, tcb);
    if (g_in_place_depth >= kMaxInPlaceDepth)
        die(500, "Local document replies lead back to themselves without end.", tcb);
    InPlaceNesting nesting;
    process_get("GET", tcb->norm_url, tcb->query_string, tcb);
}

void named_imagemap(int form, const char* name, const char* coords, TCB* tcb) {
    // The name comes from the URL, so it is checked before do_imagemap uses it as a map.
    check_map_name(name, tcb);
    do_imagemap(form, name, coords, tcb);
}

void process_get(TCB* tcb) { process_get(tcb->method, tcb->norm_url, tcb->query_string, tcb); }

namespace {
// Programs that name a local document as their reply come back here.
[[maybe_unused]] const bool g_cgi_documents = (set_cgi_document_server(&serve_internal_get), true);
}  // namespace
