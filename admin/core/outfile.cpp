#include "admin/core/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "admin/core/reglayer.h"
#include "platform/registry/registry.h"

namespace pelgrant {

namespace fs = std::filesystem;

namespace {

// The absolute path with links and "." and ".." resolved as far as the path exists.
fs::path resolved(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? fs::absolute(path).lexically_normal() : p;
}

bool sameFile(const fs::path& a, const fs::path& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return a == b;
}

std::string failure(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

}  // namespace

std::string ServerFileRefusal(const std::string& target, const std::string& ringPath) {
    if (target.empty()) return {};
    const fs::path t = resolved(target);
    if (!ringPath.empty()) {
        const struct {
            std::string path;
            const char* what;
        } ring[] = {{ringPath, "the server's key ring"},
                    {ringPath + ".bak", "the backup of the server's key ring"},
                    {ringPath + ".new", "the file the key ring is written by"}};
        for (const auto& r : ring)
            if (sameFile(t, resolved(r.path))) return target + " is " + r.what + ". Choose another file.";
    }
    const fs::path store = resolved(winreg::storeFolder());
    if (t.parent_path() == store || sameFile(t.parent_path(), store))
        return target + " is in the folder of the server's settings. Choose another file.";
    return {};
}

std::string CannotWriteFile(const std::string& path, const std::string& what) {
    const fs::path p = resolved(path);
    const fs::path dir = p.parent_path();
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return failure(what, path, errno);
    if (!S_ISDIR(st.st_mode)) return failure(what, path, ENOTDIR);
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return failure(what, path, errno);
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return failure(what, path, EISDIR);
    return {};
}

void WriteWholeFile(const std::string& path, const std::function<void(std::FILE*)>& write,
                    const std::string& what) {
    const fs::path p = resolved(path);
    std::string temp = (p.parent_path() / ("." + p.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) throw StrError(failure(what, path, errno));
    struct stat st {};
    mode_t mode = 0;
    if (::stat(p.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    std::FILE* f = ::fdopen(fd, "w");
    if (!f) {
        const int e = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        throw StrError(failure(what, path, e));
    }
    const auto drop = [&](int e) {
        std::fclose(f);
        ::unlink(temp.c_str());
        throw StrError(failure(what, path, e));
    };
    try {
        write(f);
    } catch (...) {
        std::fclose(f);
        ::unlink(temp.c_str());
        throw;
    }
    if (std::fflush(f) != 0 || std::ferror(f)) drop(errno ? errno : EIO);
    if (::fsync(fd) != 0 || ::fchmod(fd, mode) != 0) drop(errno);
    if (std::fclose(f) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        throw StrError(failure(what, path, e));
    }
    if (::rename(temp.c_str(), p.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        throw StrError(failure(what, path, e));
    }
}

}  // namespace pelgrant
