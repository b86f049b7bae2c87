// Publishing: PUT and DELETE of documents once publishing access is granted.
#include "publish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "access.h"
#include "accounts.h"
#include "errors.h"
#include "logfiles.h"
#include "netio.h"
#include "paths.h"
#include "reply.h"
#include "tcb.h"
#include "text.h"
#include "trace.h"
#include "urlmap.h"

void put_upload(const char* path, const char* query, int executable, TCB* tcb) {
    (void)query;
    if (tracing(kTraceRequests)) trace("PUT: Receive %s -> %s\n", tcb->url, path);
    check_publish_access(tcb);
    store_upload(path, executable, tcb);
}

void store_upload(const char* path, int executable, TCB* tcb) {
    if (executable && !(tcb->access_flags & kAccessPutExecutable)) {
        log_access_failure("exec denied by server configuration", tcb->url, tcb);
        die(403, "PUT of executable content to this area is forbidden", tcb);
    }
    std::optional<ClientAccount> account(std::in_place, tcb);
    struct stat st;
    bool existed = lstat(path, &st) == 0;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (tcb->no_replace ? O_EXCL : O_TRUNC);
    bool made_folder = false;
    int fd;
    while ((fd = open(path, flags, 0644)) < 0) {
        int err = errno;
        if (err == ENOENT && !made_folder) {
            made_folder = true;
            if (tracing(kTraceRequests)) trace("PUT file %s - missing directories, creating...\n", path);
            if (!(tcb->access_flags & kAccessCreateFolders)) {
                if (tracing(kTraceRequests))
                    trace("PUT file %s - publish control forbids (sub)directory creation.\n", path);
                log_access_failure("dir create denied by server configuration", tcb->url, tcb);
                die(403, "Creating (sub)directories is forbidden", tcb);
            }
            std::string folder = path;
            size_t slash = folder.rfind('/');
            if (slash == std::string::npos) die(500, "Bad physical path in PUT", tcb);
            folder.resize(slash);
            if (mkdir(folder.c_str(), 0755) != 0) die(500, "PUT: Failed to create directory.", tcb);
            continue;
        }
        if (tracing(kTraceRequests)) trace("PUT file %s creation failed, code = %d\n", path, err);
        die_file_access(path, err, tcb);
    }

    uint64_t began = file_time_now();
    try {
        if (tcb->content_length > 0) nreadf(fd, static_cast<size_t>(tcb->content_length), tcb);
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    account.reset();
    tcb->time_start += file_time_now() - began;
    if (tracing(kTraceRequests))
        trace(">>PUT: File %s created, %d bytes\n", path, tcb->content_length < 0 ? 0 : tcb->content_length);
    tcb->time_end = file_time_now();

    if (existed) {
        tcb->location[0] = 0;
        die(204, "", tcb);
    }
    copy_text(tcb->status_text, sizeof tcb->status_text, "201 Created");
    char location[4200];
    construct_url(location, tcb->url, tcb);
    copy_text(tcb->location, sizeof tcb->location, location);
    tcb->last_modified[0] = tcb->content_encoding[0] = tcb->content_type[0] = 0;
    tcb->content_length = -1;
    send_http_header(tcb, 1);
    tcb->bytes_sent = 0;
    nflush(tcb);
}

void delete_document(const char* path, const char* query, TCB* tcb) {
    (void)query;
    if (tracing(kTraceRequests)) trace("DELETE: Remove %s\n", tcb->url);
    check_publish_access(tcb);
    remove_document(path, tcb);
}

void remove_document(const char* path, TCB* tcb) {
    std::optional<ClientAccount> account(std::in_place, tcb);
    if (unlink(path) != 0) {
        if (tracing(kTraceRequests)) trace("DELETE file %s deletion failed, code = %d\n", path, errno);
        log_errorf("DELETE URL %s failed. %s.", tcb->url, "Failed to delete document file.");
        die(500, "Failed to delete document file.", tcb);
    }
    account.reset();
    tcb->time_end = file_time_now();
    tcb->status = 204;
    nputs("HTTP/1.0 204 No Content\r\n", tcb);
    if (tcb->keep_alive) nputs("Connection: Keep-Alive\r\n", tcb);
    nputs("\r\n", tcb);
    nflush(tcb);
    if (tracing(kTraceRequests)) trace(">>DELETE: File %s deleted\n", path);
}
