#include "editor/core/core/file_moves.h"

#include <QFile>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace pennwick {

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

// Copies to a target made with O_EXCL; a half-made target is removed.
int copyThenDelete(const QByteArray& from, const QByteArray& to) {
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = S_ISREG(st.st_mode) ? errno : EISDIR;
        ::close(in);
        return e;
    }
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return e;
    }
    int error = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        for (ssize_t done = 0; done < n && error == 0;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno != EINTR) error = errno;
            if (w > 0) done += w;
        }
        if (error) break;
    }
    if (error == 0 && ::fsync(out) != 0) error = errno;
    if (::close(out) != 0 && error == 0) error = errno;
    ::close(in);
    if (error != 0) {
        ::unlink(to.constData());
        return error;
    }
    return ::unlink(from.constData()) == 0 ? 0 : errno;
}

}  // namespace

int MoveByLinkNoReplace(const QString& from, const QString& to) {
    const QByteArray f = QFile::encodeName(from), t = QFile::encodeName(to);
    // A new link never replaces a name: a file moves without a window in
    // which another could be lost.
    if (::link(f.constData(), t.constData()) == 0) return ::unlink(f.constData()) == 0 ? 0 : errno;
    if (errno == EEXIST) return EEXIST;
    struct stat st {};
    // Folders, and file systems without links: looked at first, then renamed.
    if (::lstat(t.constData(), &st) == 0) return EEXIST;
    return ::rename(f.constData(), t.constData()) == 0 ? 0 : errno;
}

int MoveFileNoReplace(const QString& from, const QString& to) {
    const QByteArray f = QFile::encodeName(from), t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    if (error == EXDEV) return copyThenDelete(f, t);
    // The file system cannot refuse to replace (it says EINVAL, which also
    // means a folder moved into itself: the rename below says so again).
    if (error == EINVAL) return MoveByLinkNoReplace(from, to);
    return error;
}

QString RenameFileText(int error) {
    switch (error) {
        case 0:
            return QString();
        case EEXIST:
        case ENOTEMPTY:
            return s("A file with this name already exists.");
        case EINVAL:
        case ENAMETOOLONG:
            return s("Invalid filename.");
        default:
            return s("Unable to rename file (#") + QString::number(error) + s(").");
    }
}

QString RenameInFolder(const QString& folder, const QString& oldName, const QString& newName) {
    // A name is one entry of the folder: a "/" or a dot name would reach elsewhere.
    if (newName.contains(u'/') || newName == QLatin1String(".") || newName == QLatin1String("..") ||
        newName.contains(QChar(0)))
        return RenameFileText(EINVAL);
    const QString dir = folder.endsWith(u'/') ? folder : folder + u'/';
    return RenameFileText(MoveFileNoReplace(dir + oldName, dir + newName));
}

int MakeFolder(const QString& path) {
    return ::mkdir(QFile::encodeName(path).constData(), 0777) == 0 ? 0 : errno;
}

FolderOutcome MakeFolderOutcome(int error) {
    switch (error) {
        case 0:
            return {FolderOutcome::made, QString()};
        case EEXIST:
            return {FolderOutcome::exists, s("This directory already exists.")};
        case ENOENT:
        case ENOTDIR:
            return {FolderOutcome::failed, s("Invalid path.")};
        case EINVAL:
        case ENAMETOOLONG:
            return {FolderOutcome::failed, s("Invalid directory name.")};
        default:
            return {FolderOutcome::failed,
                    s("Unable to create directory (#") + QString::number(error) + s(").")};
    }
}

}  // namespace pennwick
