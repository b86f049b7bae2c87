/*
 * Builds the rows of a file list, sorts them, and picks names and makes copies for the files in
 * it. The worker filters each path by prefix, then has a row made, which takes its icon and
 * description from the file's kind and its size and times from the file system. Rows carry display
 * text in a fixed column order, and sorting reads those positions back, except for times, which it
 * asks the file system for again. The worker's settings are constant after construction; only its
 * stop flag is shared between threads while it runs.
 */
#include "editor/core/core/file_info.h"

#include "editor/core/core/files.h"
#include "editor/core/core/html.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>

namespace pennwick {

namespace {

// Works on its own copy and shifts only ASCII letters, whose two cases lie 32 apart, so the result
// does not depend on the locale and accented letters stay as they are.
QString asciiCase(QString s, bool up) {
    for (QChar& c : s) {
        const char16_t u = c.unicode();
        if (up && u >= u'a' && u <= u'z') c = QChar(char16_t(u - 32));
        if (!up && u >= u'A' && u <= u'Z') c = QChar(char16_t(u + 32));
    }
    return s;
}

// The result keeps its dot: "Page.tar.GZ" gives ".gz", and a name without a dot gives an empty
// string. Only the file name is searched, so a dot in a folder name does not count.
QString lowerExtension(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : asciiCase(name.mid(dot), false);
}

qint64 nanos(const statx_timestamp& t) { return qint64(t.tv_sec) * 1000000000LL + t.tv_nsec; }

}  // namespace

FileTimes FileTimesOf(const QString& path) {
    FileTimes out;
    struct statx st {};
    const QByteArray name = QFile::encodeName(path);
    if (statx(AT_FDCWD, name.constData(), 0, STATX_MTIME | STATX_BTIME, &st) != 0) return out;
    // statx can succeed without supplying each requested time. The returned mask tells which
    // fields were filled in, so a missing creation time stays empty instead of reading as the
    // epoch.
    if (st.stx_mask & STATX_MTIME) out.modified = nanos(st.stx_mtime);
    if (st.stx_mask & STATX_BTIME) out.created = nanos(st.stx_btime);
    return out;
}

qint64 FileAgeOf(const QString& path) { return FileTimesOf(path).modified.value_or(0); }

bool SameFile(const QString& a, const QString& b) {
    auto canonical = [](const QString& p) {
        const QFileInfo fi(p);
        const QString c = fi.canonicalFilePath();
        // canonicalFilePath is empty for a file that does not exist, and two missing files would
        // then compare equal whatever their names. The cleaned absolute path keeps them apart.
        return c.isEmpty() ? QDir::cleanPath(fi.absoluteFilePath()) : c;
    };
    return !a.isEmpty() && !b.isEmpty() && canonical(a) == canonical(b);
}

QString FileSizeText(qint64 bytes) {
    // The floor makes an empty file show "1KB". With the default rounding mode halves go to the
    // even number: 2560 bytes are 2.5 and give "2KB", 3584 are 3.5 and give "4KB".
    double k = double(bytes) / 1024.0;
    if (k < 1) k = 1;
    return QString::number(static_cast<qint64>(std::nearbyint(k))) + QStringLiteral("KB");
}

QString FormatFileTime(qint64 nanoseconds) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(nanoseconds / 1000000).toLocalTime();
    const QLocale loc;
    const QDate d = local.date();
    QString time = loc.toString(local.time(), QLocale::LongFormat);
    // Used only when the locale yields no text for the time; minutes and seconds are padded, as in
    // "9:05:07".
    if (time.isEmpty())
        time = QStringLiteral("%1:%2:%3")
                   .arg(local.time().hour())
                   .arg(local.time().minute(), 2, 10, QLatin1Char('0'))
                   .arg(local.time().second(), 2, 10, QLatin1Char('0'));
    return loc.monthName(d.month(), QLocale::ShortFormat) + QLatin1Char(' ') + QString::number(d.day()) +
           QLatin1Char(' ') + QString::number(d.year()) + QLatin1Char(' ') + time;
}

TFileViewInfo GetFileInfo(const QString& path, bool namesOnly) {
    TFileViewInfo info;
    info.kind = FileKindOf(path);
    const QString ext = lowerExtension(path);
    switch (info.kind) {
        case kHTMLDocument:
            // Only a plain file is read: a pipe of that name would block.
            if (!namesOnly) info.description = QFileInfo(path).isFile() ? DocumentTitleOf(path) : QString();
            if (ext == QLatin1String(".tsm") || ext == QLatin1String(".tsml"))
                info.icon = kIconTSML;
            else if (ext == QLatin1String(".asp") || ext == QLatin1String(".asa"))
                info.icon = kIconASP;
            else if (ext == QLatin1String(".js") || ext == QLatin1String(".java"))
                info.icon = kIconJava;
            else
                info.icon = kIconHTML;
            break;
        case kStyleSheet:
            info.description = QStringLiteral("Style Sheet");
            info.icon = kIconStyleSheet;
            break;
        case kImage:
            info.description = QStringLiteral("Image");
            info.icon = kIconImage;
            break;
        case kSound:
            info.description = QStringLiteral("Sound");
            info.icon = kIconSound;
            break;
        case kVideo:
            info.description = QStringLiteral("Animation");
            info.icon = kIconVideo;
            break;
        case kInternetShortcut:
            // The address is read from inside the file, so it gets the same plain-file test as a
            // document's title.
            if (!namesOnly && QFileInfo(path).isFile()) info.description = ShortcutURLOf(path);
            info.icon = kIconShortcut;
            break;
        default:
            info.icon = kIconUnknown;
    }
    // Some kinds set a fixed description above even in this mode, so it is cleared here. Returning
    // now also spares the file system calls for size and times; the kind and icon are kept.
    if (namesOnly) {
        info.description.clear();
        return info;
    }
    struct stat st {};
    // On failure the size stays "0" and the times stay empty, but the kind, icon and description
    // found so far are still returned.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return info;
    const FileTimes times = FileTimesOf(path);
    if (times.created) info.created = FormatFileTime(*times.created);
    if (times.modified) info.modified = FormatFileTime(*times.modified);
    info.size = FileSizeText(st.st_size);
    return info;
}

bool FileViewListed(const QString& path, const QString& ignorePrefix) {
    // Every name starts with an empty string, so without this test an empty prefix would hide all
    // files.
    if (ignorePrefix.isEmpty()) return true;
    return !asciiCase(QFileInfo(path).fileName(), true).startsWith(asciiCase(ignorePrefix, true));
}

FileViewRow MakeFileViewRow(const QString& path, bool namesOnly, bool showFullPath) {
    FileViewRow row;
    row.path = path;
    row.caption = showFullPath ? path : QFileInfo(path).fileName();
    if (QFileInfo::exists(path)) {
        const TFileViewInfo info = GetFileInfo(path, namesOnly);
        row.icon = info.icon;
        if (!namesOnly) {
            const QString ext = lowerExtension(path);
            // The order is Type, Size, Description, Created, Modified. SortFileRows addresses the
            // first three by index, so both must change together. The type drops its dot: ".htm"
            // shows as "HTM".
            row.details = {asciiCase(ext.mid(1), true), info.size, info.description, info.created,
                           info.modified};
        }
    } else {
        row.icon = kIconNotFound;
        if (!namesOnly)
            row.details = {QString(), QStringLiteral("0"), QStringLiteral("[file not found]"), QString(),
                           QString()};
    }
    return row;
}

// Maps a column to the first code of its pair, and the toggle picks within the pair: column 2 with
// toggle 1 gives 3 + 1 = 4, smallest size first. A column outside 0 to 5 falls back to the
// caption.
int FileSortCode(int column, int toggle) {
    static const int kBase[] = {1, 5, 3, 7, 9, 11};
    return (column >= 0 && column < 6 ? kBase[column] : 1) + toggle;
}

void SortFileRows(QList<FileViewRow>& rows, int code) {
    // value() gives an empty string for an index that is not there, so rows made with names only
    // can still be sorted by any column.
    auto detail = [](const FileViewRow& r, int i) { return r.details.value(i); };
    // Turns the size text back into a number, since as text "10KB" would sort before "9KB". Text
    // without "KB", such as the "0" of a missing file, counts as 0.
    auto kb = [&](const FileViewRow& r) {
        const QString s = detail(r, 1);
        const qsizetype at = s.indexOf(QLatin1String("KB"));
        bool ok = false;
        const qint64 v = at < 0 ? 0 : s.left(at).toLongLong(&ok);
        return ok ? v : 0;
    };
    // The displayed times begin with a month name and would not sort by date, so the real times
    // are fetched by path.
    if (code == 9 || code == 10 || code == 11 || code == 12) {
        // Each file is looked at once, not at every comparison.
        using Keyed = std::pair<std::optional<qint64>, FileViewRow>;
        QList<Keyed> keyed;
        for (const FileViewRow& r : rows) {
            const FileTimes t = FileTimesOf(r.path);
            keyed.append({code <= 10 ? t.created : t.modified, r});
        }
        const bool older = code == 9 || code == 11;
        std::stable_sort(keyed.begin(), keyed.end(), [older](const Keyed& a, const Keyed& b) {
            if (!a.first || !b.first) return false;
            const qint64 x = *a.first, y = *b.first;
            return older ? x < y : x > y;
        });
        for (qsizetype i = 0; i < rows.size(); ++i) rows[i] = keyed[i].second;
        return;
    }
    auto text = [&](const FileViewRow& a, const FileViewRow& b, int i, bool up) {
        const int c =
            i < 0 ? QString::compare(a.caption, b.caption) : QString::compare(detail(a, i), detail(b, i));
        return up ? c < 0 : c > 0;
    };
    // Descending orders swap the comparison rather than reverse the list, so equal rows keep their
    // earlier order in both directions. The comparisons must stay strict, as std::stable_sort
    // requires.
    std::stable_sort(rows.begin(), rows.end(), [&](const FileViewRow& a, const FileViewRow& b) {
        switch (code) {
            case 2:
                return text(a, b, -1, false);
            case 3:
                return kb(a) > kb(b);
            case 4:
                return kb(a) < kb(b);
            case 5:
                return text(a, b, 0, true);
            case 6:
                return text(a, b, 0, false);
            case 7:
                return text(a, b, 2, true);
            case 8:
                return text(a, b, 2, false);
            default:
                return text(a, b, -1, true);
        }
    });
}

FileViewWorker::FileViewWorker(QStringList files, bool namesOnly, bool showFullPath, QString ignorePrefix)
    : files_(std::move(files)),
      namesOnly_(namesOnly),
      showFullPath_(showFullPath),
      ignorePrefix_(std::move(ignorePrefix)) {}

// An empty list emits scanEnded without scanStarted, and a stopped scan emits scanEnded too, so
// receivers can rely on the end but not on the start.
void FileViewWorker::run() {
    const qsizetype n = files_.size();
    const bool withProgress = n > 30;
    const double step = n ? 100.0 / double(n) : 0;
    double percent = 0;
    // Starting above the limit makes the first file report progress at once; after that a report
    // comes on each sixth file.
    int counter = 10;
    if (n >= 1) emit scanStarted(int(n), withProgress);
    for (const QString& file : files_) {
        // The flag is looked at between files, so a row already being read is still finished and
        // delivered.
        if (stop_) break;
        // The listing rule runs again where the row is added; here it saves the read.
        if (FileViewListed(file, ignorePrefix_))
            emit rowReady(MakeFileViewRow(file, namesOnly_, showFullPath_));
        if (withProgress && ++counter > 5) {
            percent = std::min(100.0, percent + 5 * step);
            counter = 0;
            emit progress(QStringLiteral("Scanning ... [%1%]").arg(int(percent)));
        }
    }
    emit scanEnded();
}

QString FileListMasks(int filterIndex) {
    QString docs = HTMLExtensionMask(QStringLiteral("|"));
    // A trailing separator would leave an empty mask in the middle once more masks are joined on.
    if (docs.endsWith(u'|')) docs.chop(1);
    const QString images = QStringLiteral("*.GIF|*.JPG|*.JPEG|*.PNG|*.BMP");
    switch (filterIndex) {
        case 0:
            return docs;
        case 1:
            return images;
        case 2:
            return docs + u'|' + images + QStringLiteral("|*.WAV|*.MID|*.MIDI|*.AIFF|*.AU|*.AVI|*.MOV|*.URL");
        default:
            return QStringLiteral("*.*");
    }
}

QString CopyNameFor(const QString& path) {
    const QFileInfo fi(path);
    const QString folder = fi.path() + u'/';
    QString candidate = folder + QStringLiteral("Copy of ") + fi.fileName();
    // exists() follows links and is false for a dangling one, though its name is taken, so links
    // are tested separately. The name is only free at this moment; creating it exclusively, as
    // CopyFileExclusive does, settles the matter.
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
        candidate = folder + QStringLiteral("Copy (%1) of ").arg(n) + fi.fileName();
    return candidate;
}

bool CopyFileExclusive(const QString& from, const QString& to) {
    // O_NONBLOCK keeps the open from hanging on a pipe with no writer; the check on the open
    // descriptor then turns away anything but a regular file.
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return false;
    struct stat st {};
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    const int out =
        ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    // Returns before the cleanup at the end, so a target that already existed is not unlinked.
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        const ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            ok = r == 0;
            break;
        }
        // write() may take fewer bytes than offered, so the rest of the block is offered again
        // from where it stopped.
        for (ssize_t done = 0; done < r;) {
            const ssize_t w = ::write(out, buf + done, size_t(r - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    ::close(in);
    // Some file systems report a failed write only on close, so this result decides too whether
    // the copy counts.
    if (::close(out) != 0) ok = false;
    // A half-made copy is not left behind.
    if (!ok) ::unlink(QFile::encodeName(to).constData());
    return ok;
}

}  // namespace pennwick
