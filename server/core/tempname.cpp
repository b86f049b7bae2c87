#include "server/core/tempname.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace {

std::mutex g_temp_lock;
uint32_t g_private_temp_counter = 0;
uint32_t* g_temp_counter = &g_private_temp_counter;

}  // namespace

void bind_temp_counter(uint32_t* counter) {
    std::lock_guard<std::mutex> lock(g_temp_lock);
    g_temp_counter = counter ? counter : &g_private_temp_counter;
}

void get_temp_name(char* out) {
    std::lock_guard<std::mutex> lock(g_temp_lock);
    // The counter lives in the shared record, which the statistics page copies
    // without this lock.
    const uint32_t taken = __atomic_fetch_add(g_temp_counter, 1u, __ATOMIC_RELAXED);
    if (taken + 1 > 0xFFFFFF) __atomic_store_n(g_temp_counter, 0u, __ATOMIC_RELAXED);
    sprintf(out, "%xtv", taken);
}

int prepare_temp_dir(const char* dir) {
    if (mkdir(dir, 0700) != 0 && errno != EEXIST) return 0;
    struct stat st;
    if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    // A shared folder (sticky, like /tmp) or someone else's is never tightened.
    if ((st.st_mode & S_ISVTX) || st.st_uid != geteuid()) return 0;
    if ((st.st_mode & 077) != 0 && chmod(dir, 0700) != 0) return 0;
    return 1;
}

int open_temp_file(const char* path, int extra_flags) {
    return open(path, O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_RDWR | extra_flags, 0600);
}
