/*
 * Refuses output paths that would hit the key ring or the settings folder, and writes a file under
 * a temporary name that is renamed over its target at the end. Paths pass through resolved()
 * first, so links are judged and written at the file they lead to. PendingFile goes from open
 * stream through finish() to publish(); file_ and temp_ record how far it got, and fail() and the
 * destructor clean up by them. Neither PendingFile nor WriteWholeFile calls ServerFileRefusal, so
 * the caller asks it beforehand.
 */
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

// Device and inode also match hard links; when either file does not exist yet, such as a ".new"
// between writes, the resolved names decide.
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

PendingFile::PendingFile(const std::string& path, const std::string& what) : given_(path), what_(what) {
    const fs::path p = resolved(path);
    path_ = p.string();
    struct stat st {};
    const bool exists = ::stat(path_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw StrError(failure(what_, path, EISDIR));
    // The same folder keeps the rename within one file system, where it can replace the target in
    // one step.
    temp_ = (p.parent_path() / ("." + p.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd < 0) {
        temp_.clear();
        throw StrError(failure(what_, path, errno));
    }
    if (exists) {
        mode_ = st.st_mode & 07777;
    } else {
        // The mask can be read only by setting it, so the second call puts it back; 022 gives mode
        // 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode_ = 0666 & ~mask;
    }
    file_ = ::fdopen(fd, "w");
    if (!file_) {
        const int e = errno;
        ::close(fd);
        // A throwing constructor gets no destructor call, so fail() has to remove the temporary
        // file itself.
        fail(e);
    }
}

PendingFile::~PendingFile() {
    if (file_) std::fclose(file_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void PendingFile::fail(int error) {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    ::unlink(temp_.c_str());
    temp_.clear();
    throw StrError(failure(what_, given_, error));
}

void PendingFile::finish() {
    if (!file_) return;
    if (std::fflush(file_) != 0 || std::ferror(file_)) fail(errno ? errno : EIO);
    const int fd = ::fileno(file_);
    // Data reaches the disk before the rename can expose it, and the private mode mkostemp gave is
    // replaced while the descriptor is still open.
    if (::fsync(fd) != 0 || ::fchmod(fd, static_cast<mode_t>(mode_)) != 0) fail(errno);
    std::FILE* f = file_;
    // fclose ends the stream even when it fails, so the member is cleared first to keep fail()
    // from closing it twice.
    file_ = nullptr;
    if (std::fclose(f) != 0) fail(errno);
}

void PendingFile::publish() {
    finish();
    if (::rename(temp_.c_str(), path_.c_str()) != 0) fail(errno);
    // The temporary name is gone now; an empty temp_ leaves the destructor nothing to unlink.
    temp_.clear();
}

void WriteWholeFile(const std::string& path, const std::function<void(std::FILE*)>& write,
                    const std::string& what) {
    PendingFile out(path, what);
    write(out.file());
    out.publish();
}

}  // namespace pelgrant
