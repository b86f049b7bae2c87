// File names written in pages, URL encoding and whole-file reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/fault_guard.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "engine/core/srvvars.h"

namespace vexil {
namespace {

// The longest full path a resolution may give.
constexpr std::size_t kMaxPath = 259;

// The page's folder, with its final "/"; the working folder when the page has
// no path.
std::string BaseFolder(Block* store) {
    std::string page = block_find(store, "i_path");
    std::size_t slash = page.rfind('/');
    if (slash != std::string::npos) return page.substr(0, slash + 1);
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return "/";
    std::string folder = cwd;
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// Folds ".", ".." and repeated "/" of an absolute path as text.
std::string Fold(const std::string& joined) {
    std::vector<std::string> parts;
    std::size_t k = 0;
    while (k <= joined.size()) {
        std::size_t slash = joined.find('/', k);
        if (slash == std::string::npos) slash = joined.size();
        std::string part = joined.substr(k, slash - k);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        k = slash + 1;
    }
    if (parts.empty()) return "/";
    std::string full;
    for (const std::string& part : parts) {
        full += '/';
        full += part;
    }
    return full;
}

// Joins the name to the page's folder and folds it.
std::string FullPath(Block* store, const char* name) {
    return Fold(name[0] == '/' ? std::string(name) : BaseFolder(store) + name);
}

// Roots the engine adds itself (its temporary folder), folded.
std::mutex g_extraLock;
std::vector<std::string> g_extraRoots;

// The folders of FileRoots; without them the request's document root, else
// the page's folder (none without a page). The engine's own roots always count.
std::vector<std::string> RootsOf(Block* store) {
    std::vector<std::string> roots;
    for (const std::string& root : CurrentSettings()->fileRoots)
        if (!root.empty() && root[0] == '/') roots.push_back(Fold(root));
    if (roots.empty()) {
        char* documentRoot = nullptr;
        if (block_find_server(store, "i_priv_srv") && GetSRVVar(store, &documentRoot, "DOCUMENT_ROOT", 1) &&
            documentRoot && documentRoot[0] == '/')
            roots.push_back(Fold(documentRoot));
        else if (const char* page = block_find(store, "i_path"); page[0] == '/')
            roots.push_back(Fold(BaseFolder(store)));
        MemFree(documentRoot);
    }
    std::lock_guard hold(g_extraLock);
    roots.insert(roots.end(), g_extraRoots.begin(), g_extraRoots.end());
    return roots;
}

bool Inside(const std::string& path, const std::string& root) {
    if (root == "/") return true;
    return path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

// Where a path really lies: its deepest existing folder resolved, links and
// all, with the rest of the name after it.
std::string RealLocation(const std::string& path) {
    std::string head = path, tail;
    for (;;) {
        char* real = ::realpath(head.c_str(), nullptr);
        if (real) {
            std::string whole = real;
            std::free(real);
            return Fold(whole + tail);
        }
        std::size_t slash = head.rfind('/');
        if (slash == std::string::npos || head == "/") return path;
        tail = head.substr(slash) + tail;
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

bool WithinRoots(Block* store, const std::string& path) {
    std::vector<std::string> roots = RootsOf(store);
    bool inside = false;
    for (const std::string& root : roots)
        if (Inside(path, root)) inside = true;
    if (!inside) return false;
    if (CurrentSettings()->followLinksOutOfRoots) return true;
    // A link inside a root must not lead out of every root.
    std::string real = RealLocation(path);
    for (const std::string& root : roots)
        if (Inside(real, RealLocation(root))) return true;
    return false;
}

// Besides the URL's own delimiters, whatever could end an attribute or a
// header line, or is no ASCII text: the quote, control bytes and bytes from 127.
bool IsEncoded(unsigned char c) {
    return c < 0x20 || c >= 0x7F || c == '"' || std::strchr(" !#$%&'()+,/:;<>?[]^{|}", c);
}

}  // namespace

void AddFileRoot(const char* folder) {
    if (!folder || folder[0] != '/') return;
    std::string root = Fold(folder);
    std::lock_guard hold(g_extraLock);
    for (const std::string& known : g_extraRoots)
        if (known == root) return;
    g_extraRoots.push_back(root);
}

void ClearFileRoots() {
    std::lock_guard hold(g_extraLock);
    g_extraRoots.clear();
}

int GetAbsPath(Block* store, const char* name, char** result) {
    if (!result) return 0;
    *result = nullptr;
    if (!name || !*name) return BufSet(store, result, "");
    DiagLog((std::string("GetAbsPath ") + name).c_str(), true);
    if (std::strpbrk(name, "?*")) {
        SetError(store, 915);
        return 0;
    }
    // A request value that held a NUL keeps it as this escape: such a name
    // names no file.
    if (std::strstr(name, "%00")) {
        SetError(store, 940);
        return 0;
    }
    std::string full;
    if (!Shielded([&] { full = FullPath(store, name); })) {
        DiagLog("Exception in GetAbsPath", true);
        full.clear();
    }
    // Names written in pages may come from a form: they stay inside the roots.
    if (full.empty() || full.size() > kMaxPath || !WithinRoots(store, full)) {
        SetError(store, 940);
        return 0;
    }
    DiagLog(full.c_str(), true);
    return BufSet(store, result, full.c_str());
}

int FullPathOf(Block* store, const char* name, std::string* path) {
    char* full = nullptr;
    int ok = GetAbsPath(store, name, &full);
    if (ok) *path = full ? full : "";
    MemFree(full);
    return ok;
}

int direxists(Block* store, const char* name) {
    if (!name || !*name) return 0;
    std::string full;
    if (!Shielded([&] { full = FullPath(store, name); })) {
        DiagLog("Exception in direxists", true);
        return 0;
    }
    if (full.size() > kMaxPath || !WithinRoots(store, full)) return 0;
    struct stat info;
    return ::stat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && ::access(full.c_str(), X_OK) == 0;
}

int FileExists(const char* path) {
    if (!path || !*path) return 0;
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return 0;
    struct stat info;
    bool file = ::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    ::close(fd);
    return file ? 1 : 0;
}

int URLEncode(Block* store, char** buffer, const char* text) {
    if (!store || !buffer) return 0;
    if (!text) text = "";
    std::size_t n = std::strlen(text);
    if (!MakeRoom(store, buffer, n + 10)) return 0;
    static const char kHex[] = "0123456789ABCDEF";
    std::size_t j = 0;
    for (const char* p = text; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (IsEncoded(c)) {
            (*buffer)[j++] = '%';
            (*buffer)[j++] = kHex[c >> 4];
            (*buffer)[j++] = kHex[c & 15];
        } else {
            (*buffer)[j++] = *p;
        }
        if (!MakeRoom(store, buffer, j + 12)) return 0;
    }
    (*buffer)[j] = '\0';
    return 1;
}

}  // namespace vexil

extern "C" int iReadFile(Block* store, const char* path, long offset, int* count, char** buffer,
                         int terminate) {
    using namespace vexil;
    if (!buffer) return 0;
    int fd = path ? ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY) : -1;
    struct stat info;
    // Only regular files: a folder or a pipe has no size to read.
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        SetError(store, 900);
        return 0;
    }
    if (offset < 0) offset = 0;
    long long available = info.st_size > offset ? info.st_size - offset : 0;
    long long wanted = count && *count > 0 ? *count : available;
    if (wanted > INT32_MAX - 16) wanted = INT32_MAX - 16;
    if (!MakeRoom(store, buffer, static_cast<std::size_t>(wanted) + 1)) {
        ::close(fd);
        return 0;
    }
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(wanted)) {
        ssize_t r = ::pread(fd, *buffer + got, static_cast<std::size_t>(wanted) - got,
                            static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    if (terminate) (*buffer)[got] = '\0';
    if (count) *count = static_cast<int>(got);
    if (got < static_cast<std::size_t>(wanted)) {
        SetError(store, 920);
        return 0;
    }
    return 1;
}
