/*
 * Saves, reads, recycles and lists files, and turns save results and times into text. A save
 * follows links to the real file, refuses read-only and special targets, writes a temporary file
 * beside the target and renames it over the old one, so a reader sees either the old or the new
 * content whole. Where the folder forbids a temporary file, the target is rewritten in place with
 * its old bytes held in memory for putting back. Listing matches masks separated by "|" against
 * file names, either in one folder or down a tree, and names each file once.
 */
#include "editor/core/core/files.h"

#include "editor/core/core/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace pennwick {

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// The file a save lands in: symbolic links followed to their final target,
// which need not exist yet.
QString finalTarget(const QString& path) {
    QString p = QFileInfo(path).absoluteFilePath();
    // Saving renames over the target, which would replace a link rather than the file it points
    // to. The hop count ends a loop of links; a final name that does not exist is returned as it
    // is, so a new file can be made there.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(native(p).constData(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        QString link = QFile::symLinkTarget(p);
        if (link.isEmpty()) break;
        p = QDir::cleanPath(link);
    }
    return p;
}

mode_t currentUmask() {
    // umask() can only be read by setting it, which races with other threads.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The value is octal text: "0022" is read as 18, which is 022.
                uint v = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) return static_cast<mode_t>(v);
            }
        }
    }
    return 022;
}

// Loops because write() may take only part of the data. On false, errno still holds the cause, and
// callers read it before making another call.
bool writeAll(int fd, const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

bool readOnlyStat(const QByteArray& path, const struct stat& st) {
    // The mode is tested first because access() grants root a write even where no write bit is
    // set; this way such a file counts as read-only for root too. access() adds causes the mode
    // does not show, such as a read-only mount.
    return (st.st_mode & 0222) == 0 || access(path.constData(), W_OK) != 0;
}

QString withSlash(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

bool hidden(const QFileInfo& fi) { return fi.fileName().startsWith(QLatin1Char('.')); }

QFileInfoList entriesOf(const QString& folder) {
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
}

// The folder must end in a slash, since names are simply appended to it. A folder's own files come
// before those of its subfolders, and the set shared by all masks keeps a file from being listed
// twice.
void walk(const QString& folder, const QString& mask, QStringList& out, QSet<QString>& seen, int depth) {
    const QFileInfoList entries = entriesOf(folder);
    for (const QFileInfo& fi : entries) {
        QString full = folder + fi.fileName();
        if (!fi.isDir() && MaskMatches(mask, fi.fileName()) && !seen.contains(full)) {
            seen.insert(full);
            out << full;
        }
    }
    if (depth > 256) return;  // deeper than any real tree: a guard, not a limit
    for (const QFileInfo& fi : entries)
        if (fi.isDir() && !fi.isSymLink() && !hidden(fi))
            walk(folder + fi.fileName() + QLatin1Char('/'), mask, out, seen, depth + 1);
}

// The locale's long time format without its time zone, which file times in
// local time do not show.
QString longTimeWithoutZone(const QLocale& loc) {
    const QString format = loc.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        if (c == QLatin1Char('\'')) quoted = !quoted;
        // Drops the zone letters but keeps a "t" inside quoted literal text. "HH:mm:ss t" becomes
        // "HH:mm:ss", with simplified() removing the blank left over.
        if (quoted || c != QLatin1Char('t')) out += c;
    }
    return out.simplified();
}

}  // namespace

QString MakeTempFileName(const QString& prefix, const QString& folder) {
    if (prefix.contains(QLatin1Char('/'))) return QString();
    QString dir = folder.isEmpty() ? QDir::tempPath() : folder;
    QByteArray tmpl = native(withSlash(dir) + prefix + QStringLiteral("XXXXXX"));
    // Creates the file as well as choosing its name, writing the final letters into tmpl. The
    // empty file stays on disk to hold the name, so the caller has to remove it when done.
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return QString();
    ::close(fd);
    return QFile::decodeName(tmpl);
}

QString ShortPathOf(const QString& path) { return LongPathOf(path); }

QString LongPathOf(const QString& path) {
    if (path.isEmpty()) return QString();
    // Cleaning works on the text alone, so "/a/b/../c" becomes "/a/c" without following links.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool PathExists(const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); }

bool IsReadOnlyFile(const QString& path) {
    QByteArray p = native(path);
    struct stat st;
    // A file that cannot be looked up, such as a missing one, counts as not read-only.
    return stat(p.constData(), &st) == 0 && readOnlyStat(p, st);
}

bool RecycleFile(const QString& path) {
    QFileInfo fi(path);
    if (!fi.isFile()) return false;
    // Without the data folder Qt makes the trash below the current folder.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty() || !QDir().mkpath(data)) return false;
    QFile f(path);
    return f.moveToTrash();
}

bool ReadFileText(const QString& path, QByteArray& out) { return ReadFileHead(-1, path, out); }

bool ReadFileHead(qint64 count, const QString& path, QByteArray& out) {
    QFile f(path);
    // The plain-file test comes before the open, which would block on a pipe without a writer. On
    // false, out keeps its earlier content.
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly)) return false;
    out = count < 0 ? f.readAll() : f.read(count);
    return true;
}

namespace {

// Truncates and writes the file itself; its old bytes go back on a failure.
SaveOutcome saveInPlace(const QByteArray& target, const QByteArray& data) {
    // The old bytes are read completely before anything is truncated; if they cannot be read, the
    // save stops with the file untouched.
    QByteArray old;
    {
        const int in = ::open(target.constData(), O_RDONLY | O_CLOEXEC);
        if (in < 0) return {SaveOutcome::failed, errno, true};
        char buf[65536];
        for (;;) {
            const ssize_t r = ::read(in, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                const int error = errno;
                ::close(in);
                return {SaveOutcome::failed, error, true};
            }
            if (r == 0) break;
            old.append(buf, r);
        }
        ::close(in);
    }
    // Opened without O_TRUNC, so the content is lost only at the explicit ftruncate, once the
    // descriptor is known to be writable.
    const int fd = ::open(target.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return {SaveOutcome::failed, errno, true};
    if (ftruncate(fd, 0) == 0 && writeAll(fd, data) && fsync(fd) == 0) {
        if (::close(fd) == 0) return {SaveOutcome::saved, 0, true};
        return {SaveOutcome::failed, errno, true};
    }
    // Kept at once, because the calls that restore the old bytes may overwrite errno.
    const int error = errno;
    const bool back =
        ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0 && writeAll(fd, old) && fsync(fd) == 0;
    ::close(fd);
    return {SaveOutcome::failed, error, true, !back};
}

}  // namespace

SaveOutcome SaveTextFileQuietly(const QString& path, const QByteArray& data) {
    const QString target = finalTarget(path);
    const QByteArray t = native(target);
    struct stat st;
    const bool exists = stat(t.constData(), &st) == 0;
    if (exists && readOnlyStat(t, st)) return {SaveOutcome::readOnly, 0, true};
    // The rename would replace a device or pipe with an ordinary file, so only regular files get
    // past here.
    if (exists && !S_ISREG(st.st_mode))
        return {SaveOutcome::failed, S_ISDIR(st.st_mode) ? EISDIR : EINVAL, true};

    QFileInfo fi(target);
    // Kept well inside NAME_MAX whatever the file's own name is.
    QByteArray tmpl =
        native(withSlash(fi.path()) + QLatin1Char('.') + fi.fileName().left(100) + QStringLiteral(".XXXXXX"));
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    // A file can be writable in a folder that is not. Only a refused permission takes this path;
    // other errors, such as a full disk, fail before the target is touched.
    if (fd < 0 && exists && (errno == EACCES || errno == EPERM)) return saveInPlace(t, data);
    if (fd < 0) return {SaveOutcome::failed, errno, exists};
    // The error arrives by value, so errno is read before close and unlink can change it.
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(tmpl.constData());
        return SaveOutcome{SaveOutcome::failed, error, exists};
    };
    // Owner first: a change of owner clears set-id bits that the mode then restores.
    if (exists && (st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(fd, st.st_uid, st.st_gid) != 0)
        (void)!fchown(fd, static_cast<uid_t>(-1),
                      st.st_gid);  // without the right to give it away, the group stays
    // mkostemp gives access to the owner only, so the mode is set here. An existing file keeps its
    // own bits; a new one gets 0666 less the umask, which fchmod does not apply itself: with 022
    // that is 0644.
    if (fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~currentUmask())) != 0) return fail(errno);
    // The data must reach the disk before the rename, or a crash could leave the name pointing to
    // an incomplete file.
    if (!writeAll(fd, data) || fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        // The fail helper is not used here: it would close the descriptor again, and that number
        // may by now belong to another thread's file.
        int error = errno;
        ::unlink(tmpl.constData());
        return {SaveOutcome::failed, error, exists};
    }
    if (std::rename(tmpl.constData(), t.constData()) != 0) {
        int error = errno;
        ::unlink(tmpl.constData());
        return {SaveOutcome::failed, error, exists};
    }
    // Syncing the folder makes the rename itself last through a crash. Its result is ignored,
    // because the new content is already in place.
    int dir = ::open(native(fi.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
    return {SaveOutcome::saved, 0};
}

QString WriteFailureCause(int error) {
    switch (error) {
        case ENOSPC:
            return QStringLiteral("Disk full");
        case EDQUOT:
            return QStringLiteral("Disk quota exceeded");
        case EACCES:
        case EPERM:
            return QStringLiteral("Permission denied");
        case EROFS:
            return QStringLiteral("Read-only file system");
        case ENOENT:
            return QStringLiteral("No such folder");
        case ENOTDIR:
            return QStringLiteral("A part of the path is not a folder");
        case EISDIR:
            return QStringLiteral("It is a folder");
        case EFBIG:
            return QStringLiteral("File too large");
        case ENAMETOOLONG:
            return QStringLiteral("Name too long");
        case EIO:
            return QStringLiteral("Input/output error");
        default:
            return QStringLiteral("Error %1").arg(error);
    }
}

QString SaveOutcomeText(const SaveOutcome& outcome, const QString& path) {
    switch (outcome.kind) {
        case SaveOutcome::saved:
            return QString();
        case SaveOutcome::readOnly:
            return QStringLiteral("Unable to save - file ") + path + QStringLiteral(" is read-only.");
        case SaveOutcome::failed:
            break;
    }
    const QString cause = WriteFailureCause(outcome.error) + QStringLiteral(": ") + path;
    // The wording depends on what is left on disk: no file, a damaged one, or the old one. A full
    // disk while making "/a/b.htm" reads "Disk full: /a/b.htm was not created."
    if (!outcome.existed) return cause + QStringLiteral(" was not created.");
    if (outcome.damaged)
        return cause + QStringLiteral(" was not saved, and its old content could not be put back.");
    return cause + QStringLiteral(" was not saved; the file on disk is unchanged.");
}

std::optional<QStringList> ListFilesByMasks(const QString& folder, const QString& masks) {
    // No folder name gives no list at all, which callers can tell apart from a folder without
    // matches.
    if (folder.isEmpty()) return std::nullopt;
    const QString dir = withSlash(folder);
    const QFileInfoList entries = entriesOf(dir);
    QStringList out;
    QSet<QString> seen;
    // Results are grouped by mask and sorted by name within each. With "*.htm|i*", "index.htm"
    // appears once, in the first group.
    for (const QString& mask : masks.split(QLatin1Char('|'))) {
        for (const QFileInfo& fi : entries) {
            if (!MaskMatches(mask, fi.fileName()) || hidden(fi) || !fi.isFile()) continue;
            QString full = dir + fi.fileName();
            if (!seen.contains(full)) {
                seen.insert(full);
                out << full;
            }
        }
    }
    return out;
}

QStringList ListFilesByMasksDeep(const QString& folder, const QString& masks) {
    // Unlike the flat listing, an empty name here means the current folder. The tree is walked
    // once per mask, so results are grouped by mask.
    const QString dir = withSlash(folder.isEmpty() ? QDir::currentPath() : folder);
    QStringList out;
    QSet<QString> seen;
    for (const QString& mask : masks.split(QLatin1Char('|'))) walk(dir, mask, out, seen, 0);
    return out;
}

QString FileTimeToText(const QDateTime& time) {
    const QDateTime local = time.toLocalTime();
    const QDate d = local.date();
    const QLocale loc;
    // In an English locale this gives "Monday, January 5, 1998", followed by the time; the year is
    // padded to four digits.
    QString date = loc.dayName(d.dayOfWeek(), QLocale::LongFormat) + QStringLiteral(", ") +
                   loc.monthName(d.month(), QLocale::LongFormat) + QLatin1Char(' ') +
                   QString::number(d.day()) + QStringLiteral(", ") +
                   QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0'));
    return date + QLatin1Char(' ') + loc.toString(local.time(), longTimeWithoutZone(loc));
}

}  // namespace pennwick
