/*
 * Puts its own write, sync, rename and operator new in front of the C library's so that one chosen
 * call can be made to fail. Each wrapper consults the slot of its Op; an armed slot numbers the
 * calls that pass its filter, and the call whose number equals the armed one fails without
 * reaching the real function. Other calls go on to the next definition or to malloc. The slots are
 * shared by the whole process and set through arm(), either by test code or by a static object
 * that reads the environment at start.
 */
#include "tools/faults/faults.h"

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace talvern::faults {
namespace {

struct Slot {
    std::atomic<long> armed{0};  // fail at this call number; 0: off
    std::atomic<long> count{0};  // calls since arming
    std::atomic<bool> hit{false};
    char filter[256] = "";  // set only while disarmed
};
// Constant-initialized, so a write or allocation made by another file's static constructor already
// finds valid, disarmed slots.
Slot g_slots[static_cast<int>(Op::count_)];
Slot& slot(Op op) { return g_slots[static_cast<int>(op)]; }

bool should_fail(Op op) {
    Slot& s = slot(op);
    // The atomic increment gives each caller its own number, so one thread at most sees n == at.
    // Armed at 2, calls get 1, 2, 3 and only the second fails; counting goes on afterwards.
    const long n = ++s.count;
    const long at = s.armed.load();
    if (at > 0 && n == at) {
        s.hit = true;
        return true;
    }
    return false;
}

bool regular_file(int fd) {
    struct stat st;
    // A descriptor that fstat rejects is not counted, so the real call gets to report its own
    // error.
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool path_matches(const Slot& s, const char* path) {
    return !s.filter[0] || (path && std::strstr(path, s.filter));
}

// A regular file whose path passes the slot's filter.
bool counts_fd(const Slot& s, int fd) {
    if (!regular_file(fd)) return false;
    if (!s.filter[0]) return true;
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink adds no terminator, hence the byte held back for path[n].
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n < 0) return false;
    path[n] = 0;
    return path_matches(s, path);
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// TALVERN_FAULT="write@3,rename@1"
struct EnvArm {
    EnvArm() {
        const char* spec = std::getenv("TALVERN_FAULT");
        if (!spec) return;
        const char* names[] = {"alloc", "write", "fsync", "rename"};
        const char* p = spec;
        while (*p) {
            const char* at = std::strchr(p, '@');
            if (!at) break;
            char* end = nullptr;
            // For "write@3:/b.txt,rename@1" this yields 3 and stops at the colon; the filter
            // becomes "/b.txt" and the next round starts at "rename". A filter cannot hold a
            // comma, since the comma ends it.
            const long n = std::strtol(at + 1, &end, 10);
            std::string filter;
            if (*end == ':') {
                const char* stop = std::strchr(end, ',');
                filter.assign(static_cast<const char*>(end + 1), stop ? stop : end + std::strlen(end));
            }
            // The names stand in the order of Op, because the index is cast to it. An unknown name
            // arms nothing.
            for (int i = 0; i < 4; ++i)
                if (std::strlen(names[i]) == static_cast<size_t>(at - p) &&
                    std::strncmp(p, names[i], static_cast<size_t>(at - p)) == 0)
                    arm(static_cast<Op>(i), n, filter.c_str());
            p = std::strchr(at, ',');
            if (!p) break;
            ++p;
        }
    }
} g_env_arm;

}  // namespace

void arm(Op op, long n, const char* path_part) {
    Slot& s = slot(op);
    // Disarm first and store n last: a wrapper that sees the new n also sees the cleared count and
    // the new filter.
    s.armed = 0;
    s.count = 0;
    s.hit = false;
    std::snprintf(s.filter, sizeof s.filter, "%s", path_part ? path_part : "");
    s.armed = n;
}

void disarm_all() {
    for (int i = 0; i < static_cast<int>(Op::count_); ++i) arm(static_cast<Op>(i), 0);
}

// Arming, even with 0, clears both the count and the hit flag, so read these results before
// disarming.
long calls(Op op) { return slot(op).count.load(); }
bool fired(Op op) { return slot(op).hit.load(); }

}  // namespace talvern::faults

using talvern::faults::Op;

namespace talvern::faults {
namespace {

// Whether this call on `fd` is the one to fail; sets errno when it is.
bool fails_on_fd(Op op, int fd, int err) {
    Slot& s = slot(op);
    // should_fail comes last because it uses up a number: calls on other files must not advance
    // the count. Testing armed first spares disarmed calls the fstat.
    if (!s.armed || !counts_fd(s, fd) || !should_fail(op)) return false;
    errno = err;
    return true;
}

// The same for a rename to `to`.
bool fails_on_path(const char* to) {
    Slot& s = slot(Op::rename);
    // Matches the target as the caller spelled it; a relative name is not resolved, nor is a
    // directory descriptor looked at.
    if (!s.armed || !path_matches(s, to) || !should_fail(Op::rename)) return false;
    errno = EIO;
    return true;
}

}  // namespace
}  // namespace talvern::faults

using talvern::faults::fails_on_fd;
using talvern::faults::fails_on_path;
using talvern::faults::next;

extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
    static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    return fails_on_fd(Op::write, fd, ENOSPC) ? -1 : real(fd, buf, n);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t off) {
    static auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    return fails_on_fd(Op::write, fd, ENOSPC) ? -1 : real(fd, buf, n, off);
}

// Forwards to the wrapper above, so the call is counted once.
ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) { return pwrite64(fd, buf, n, off); }

int fsync(int fd) {
    static auto real = next<int (*)(int)>("fsync");
    return fails_on_fd(Op::fsync, fd, EIO) ? -1 : real(fd);
}

// Shares the fsync slot: an fdatasync followed by an fsync makes two calls.
int fdatasync(int fd) {
    static auto real = next<int (*)(int)>("fdatasync");
    return fails_on_fd(Op::fsync, fd, EIO) ? -1 : real(fd);
}

int rename(const char* from, const char* to) {
    static auto real = next<int (*)(const char*, const char*)>("rename");
    return fails_on_path(to) ? -1 : real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    return fails_on_path(to) ? -1 : real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return fails_on_path(to) ? -1 : real(from_dir, from, to_dir, to, flags);
}

}  // extern "C"

// Allocations through operator new: the sanitizers' malloc stays underneath,
// and delete frees what new took from it.
namespace {
void count_allocation() {
    if (talvern::faults::slot(Op::alloc).armed && talvern::faults::should_fail(Op::alloc))
        throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) {
    count_allocation();
    // malloc(0) may return null, which would be mistaken for exhaustion.
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
// Goes through the throwing form, so an injected failure is counted once and comes out as null.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return operator new(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a) {
    count_allocation();
    const std::size_t align = static_cast<std::size_t>(a);
    // Rounds the size up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at 64
    // become 163 / 64 * 64 = 128.
    void* p = std::aligned_alloc(align, (n + align - 1) / align * align);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
// free takes back memory from both malloc and aligned_alloc, so all delete forms can ignore size
// and alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
