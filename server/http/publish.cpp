// Publishing: PUT and DELETE of documents once publishing access is granted.
#include "server/http/publish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "server/core/config.h"
#include "server/core/errors.h"
#include "server/core/logfiles.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/http/access.h"
#include "server/http/accounts.h"
#include "server/http/body.h"
#include "server/http/paths.h"
#include "server/http/reply.h"
#include "server/http/urlmap.h"
#include "server/include/tcb.h"
#include "server/net/netio.h"

// Stores and removes documents on behalf of publishing clients. The two request entry points check
// publishing access and then hand over to store_upload and remove_document, which do not check it
// themselves, so a direct caller of those must have done so, with access_flags already set for an
// upload. An upload is written to a temporary file in the target's folder and renamed over the
// target at the end, so a reader finds the old document or the whole new one. Failures end the
// transaction through the die functions or a rethrown exception.
void put_upload(const char* path, const char* query, int executable, TCB* tcb) {
    (void)query;
    if (tracing(kTraceRequests)) trace("PUT: Receive %s -> %s\n", tcb->url, path);
    check_publish_access(tcb, path);
    store_upload(path, executable, tcb);
}

namespace {

// Creates the folder `path` goes in, when the entry allows it.
void make_folder(const char* path, TCB* tcb) {
    if (tracing(kTraceRequests)) trace("PUT file %s - missing directories, creating...\n", path);
    if (!(tcb->access_flags & kAccessCreateFolders)) {
        if (tracing(kTraceRequests))
            trace("PUT file %s - publish control forbids (sub)directory creation.\n", path);
        log_access_failure("dir create denied by server configuration", tcb->url, tcb);
        die(403, "Creating (sub)directories is forbidden", tcb);
    }
    // Makes one level only: for "/srv/www/a/b/x.html" it creates "/srv/www/a/b", and if
    // "/srv/www/a" is missing as well, mkdir fails and the client gets a 500.
    std::string folder = path;
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos) die(500, "Bad physical path in PUT", tcb);
    folder.resize(slash);
    if (mkdir(folder.c_str(), 0755) != 0) die(500, "PUT: Failed to create directory.", tcb);
}

}  // namespace

// The checks that need only the request header come first, then those on the existing file, and
// only then is anything created on disk.
void store_upload(const char* path, int executable, TCB* tcb) {
    if (executable && !(tcb->access_flags & kAccessPutExecutable)) {
        log_access_failure("exec denied by server configuration", tcb->url, tcb);
        die(403, "PUT of executable content to this area is forbidden", tcb);
    }
    // Refused before anything is written: no length, or a length too large.
    require_body_length(tcb);
    // The cast to unsigned is made only for a positive length, as a negative one would turn into a
    // huge number. The same limit goes to receive_body below, which applies it to what really
    // arrives.
    if (tcb->content_length > 0 && static_cast<uint64_t>(tcb->content_length) > g_config.max_upload_size) {
        char reason[120];
        std::snprintf(reason, sizeof reason, "upload of %ld bytes exceeds MaxUploadSize %u",
                      static_cast<long>(tcb->content_length),
                      static_cast<unsigned>(g_config.max_upload_size));
        refuse_body_too_large(reason, tcb);
    }
    claim_body(g_config.max_upload_size, tcb);
    // Held in an optional so that reset() can end it before the reply is sent; when an exception
    // leaves the function earlier, its destructor does the same.
    std::optional<ClientAccount> account(std::in_place, tcb);
    struct stat st;
    // lstat looks at a link itself, not at its target. Any failure counts as "not there"; a real
    // obstacle then shows up when the temporary file is created.
    const bool existed = lstat(path, &st) == 0;
    // The old file is replaced, never written through: a link or a folder is refused.
    if (existed && !S_ISREG(st.st_mode)) die_file_access(path, S_ISLNK(st.st_mode) ? ELOOP : EISDIR, tcb);
    if (existed && tcb->no_replace) die_file_access(path, EEXIST, tcb);
    // Never a set-id bit: the new file belongs to whoever the server runs as.
    const mode_t mode = existed ? (st.st_mode & 0777) : 0644;

    // The body goes to a new file beside the old one, which it replaces only
    // once it is whole: a client that stops half-way leaves the document.
    std::string temp = path;
    // "/srv/www/a.html" becomes "/srv/www/.a.html.put-XXXXXX". Staying in the same folder keeps
    // both names on one file system, which the rename needs.
    const size_t slash = temp.rfind('/');
    temp.insert(slash == std::string::npos ? 0 : slash + 1, ".");
    temp += ".put-XXXXXX";
    bool made_folder = false;
    int fd;
    // Runs at most twice: the first ENOENT creates the folder and tries again, while a second one,
    // or another error, ends the request.
    while ((fd = mkostemp(temp.data(), O_CLOEXEC)) < 0) {
        // Saved at once, because the calls that follow may change errno.
        const int err = errno;
        if (err == ENOENT && !made_folder) {
            made_folder = true;
            make_folder(path, tcb);
            // mkostemp needs the name to end in six X and may have altered them in the failed try.
            temp.replace(temp.size() - 6, 6, "XXXXXX");
            continue;
        }
        if (tracing(kTraceRequests)) trace("PUT file %s creation failed, code = %d\n", path, err);
        die_file_access(path, err, tcb);
    }
    const auto discard = [&] {
        close(fd);
        unlink(temp.c_str());
    };
    // mkostemp creates the file readable and writable by its owner only, so the intended mode is
    // set here; fchmod is not subject to the umask. A replaced document of mode 0640 stays 0640.
    if (fchmod(fd, mode) != 0) {
        const int err = errno;
        discard();
        die_file_access(path, err, tcb);
    }

    uint64_t began = file_time_now();
    try {
        // A broken or refused body arrives as an exception. The temporary file is removed and the
        // exception passed on, so that the transaction still ends as it would have.
        receive_body(fd, g_config.max_upload_size, tcb);
    } catch (...) {
        discard();
        // A refused body (malformed, too large) has its reply and its
        // access-failure line; only a client gone half-way is logged here.
        if (!tcb->log_it)
            log_errorf("PUT URL %s failed. %s.", tcb->url,
                       "The upload ended before its content was complete");
        throw;
    }
    // The data is forced to disk before the rename, so the document's name does not move to
    // content that is not yet written. An error from close counts as a failed write too.
    if (fsync(fd) != 0 || close(fd) != 0) {
        const int err = errno;
        unlink(temp.c_str());
        log_errorf("PUT URL %s failed. %s.", tcb->url, std::strerror(err));
        die(500, "PUT: Failed to write the document file.", tcb);
    }
    // The earlier no_replace test can be overtaken by another upload; with this flag the rename
    // itself fails with EEXIST if the name has been taken meanwhile.
    const unsigned flags = tcb->no_replace ? RENAME_NOREPLACE : 0;
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path, flags) != 0) {
        const int err = errno;
        unlink(temp.c_str());
        die_file_access(path, err, tcb);
    }
    account.reset();
    // Moves the start forward by the time the upload took: start 100, began 110 and now 150 give a
    // start of 140, so only 10 units remain as the request's own time.
    tcb->time_start += file_time_now() - began;
    if (tracing(kTraceRequests))
        trace(">>PUT: File %s created, %d bytes\n", path, tcb->content_length < 0 ? 0 : tcb->content_length);
    tcb->time_end = file_time_now();

    if (existed) {
        // A replaced document is answered with 204 and no Location; die ends the transaction here
        // although nothing failed.
        tcb->location[0] = 0;
        die(204, "", tcb);
    }
    copy_text(tcb->status_text, sizeof tcb->status_text, "201 Created");
    char location[4200];
    construct_url(location, tcb->url, tcb);
    copy_text(tcb->location, sizeof tcb->location, location);
    tcb->last_modified[0] = tcb->content_encoding[0] = tcb->content_type[0] = 0;
    // Until here the field held the size of the upload, which the trace above still needs; it is
    // not the length of this reply.
    tcb->content_length = -1;
    send_http_header(tcb, 1);
    tcb->bytes_sent = 0;
    nflush(tcb);
}

void delete_document(const char* path, const char* query, TCB* tcb) {
    (void)query;
    if (tracing(kTraceRequests)) trace("DELETE: Remove %s\n", tcb->url);
    check_publish_access(tcb, path);
    remove_document(path, tcb);
}

// unlink takes away a name: for a link, the link goes and its target stays. Any failure, a missing
// file included, is answered with 500.
void remove_document(const char* path, TCB* tcb) {
    std::optional<ClientAccount> account(std::in_place, tcb);
    if (unlink(path) != 0) {
        if (tracing(kTraceRequests)) trace("DELETE file %s deletion failed, code = %d\n", path, errno);
        log_errorf("DELETE URL %s failed. %s.", tcb->url, "Failed to delete document file.");
        die(500, "Failed to delete document file.", tcb);
    }
    account.reset();
    tcb->time_end = file_time_now();
    // The reply is written by hand, so the status is set here as well. A 204 has no body, which
    // lets the connection stay open without a Content-Length.
    tcb->status = 204;
    nputs("HTTP/1.0 204 No Content\r\n", tcb);
    if (tcb->keep_alive) nputs("Connection: Keep-Alive\r\n", tcb);
    nputs("\r\n", tcb);
    nflush(tcb);
    if (tracing(kTraceRequests)) trace(">>DELETE: File %s deleted\n", path);
}
