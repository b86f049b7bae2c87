// The temporary files of a CGI run: their names, the account's folder
// they live in, the accept-types file, and their removal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/core/config.h"
#include "server/core/tempname.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/http/accounts.h"
#include "server/http/cgi.h"
#include "server/http/cgi_internal.h"
#include "server/include/tcb.h"

namespace cgi {

void make_base_name(const std::string& folder, int kept, TCB* tcb) {
    char name[32];
    get_temp_name(name);
    const std::string base = folder + "/" + name;
    if (base.size() + 5 >= sizeof tcb->cgi_temp_base) {
        trace("Failed to create %s, %s\n", base.c_str(), "name too long");
        fail(kept, 500, "Failed to create CGI content file.", tcb);
    }
    copy_text(tcb->cgi_temp_base, sizeof tcb->cgi_temp_base, base.c_str());
}

std::string base_plus(const char* suffix, TCB* tcb) { return std::string(tcb->cgi_temp_base) + suffix; }

// Creates a run's file and sets its name field once it exists; -1 on failure.
int create_named(char* field, size_t size, const char* suffix, TCB* tcb) {
    const std::string path = base_plus(suffix, tcb);
    const int fd = open_temp_file(path.c_str(), 0);
    if (fd < 0) {
        trace("Failed to create %s, %s\n", path.c_str(), std::strerror(errno));
        field[0] = 0;
        return -1;
    }
    copy_text(field, size, path.c_str());
    return fd;
}

bool write_all(int fd, const std::string& text) {
    const char* p = text.data();
    size_t n = text.size();
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The account's own 0700 folder inside TempDir, for the files a program
// under a client's account opens by name.
std::string account_folder(const AccountToken* account, int kept, TCB* tcb) {
    const std::string folder = std::string(tcb->temp_dir ? tcb->temp_dir : g_config.temp_dir.c_str()) + "/u" +
                               std::to_string(account->uid);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        trace("Failed to create %s, %s\n", folder.c_str(), std::strerror(errno));
        fail(kept, 500, "Failed to create CGI content file.", tcb);
    }
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        (st.st_uid != account->uid && chown(folder.c_str(), account->uid, account->gid) != 0) ||
        chmod(folder.c_str(), 0700) != 0) {
        trace("Failed to create %s, %s\n", folder.c_str(), "not the account's folder");
        fail(kept, 500, "Failed to create CGI content file.", tcb);
    }
    return folder;
}

// The accept file: one accepted type a line.
void write_accept_file(int kept, TCB* tcb) {
    std::string text;
    const char* a = tcb->accept;
    while (*a == ' ' || *a == '\t') ++a;
    while (*a) {
        const char* end = std::strchr(a, ',');
        text.append(a, end ? static_cast<size_t>(end - a) : std::strlen(a));
        text += '\n';
        if (!end) break;
        a = end + 1;
        while (*a == ' ' || *a == '\t') ++a;
    }
    const int fd = create_named(tcb->cgi_accept_file, sizeof tcb->cgi_accept_file, ".acc", tcb);
    const bool ok = fd >= 0 && write_all(fd, text);
    if (fd >= 0) close(fd);
    if (!ok) fail(kept, 500, "Failed to create CGI accept-types file", tcb);
}

}  // namespace cgi

using namespace cgi;

void delete_cgi_temp_files(TCB* tcb) {
    // Every name is made from the base: a request that ran no program leaves
    // the five names' lines of the block alone.
    if (!tcb->cgi_temp_base[0] && !tcb->temp_file_count) return;
    char* names[] = {tcb->cgi_batch_file, tcb->cgi_input_file, tcb->cgi_output_file, tcb->cgi_accept_file,
                     tcb->cgi_profile_file};
    const bool keep = debug_mode();
    for (char* n : names) {
        if (n[0] && !keep) unlink(n);
        n[0] = 0;
    }
    for (unsigned i = 0; i < tcb->temp_file_count && !keep; ++i) {
        char path[300];
        std::snprintf(path, sizeof path, "%s.%03u", tcb->cgi_temp_base, i);
        unlink(path);
    }
    tcb->temp_file_count = 0;
    tcb->cgi_temp_base[0] = 0;
}
