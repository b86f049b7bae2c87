// What the file list shows of one file, read without a window: its kind
// icon, size, description and times; the order of rows by column; the
// worker that reads a folder's files one by one off the window thread.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <optional>

namespace pennwick {

// What a drag from the file list carries: the full names, one a line.
inline constexpr char kPaneFilesMime[] = "application/x-pennwick-pane-files";
// And a drag of a document from the project tree: its full name.
inline constexpr char kProjectDocumentMime[] = "application/x-pennwick-project-document";

// The rows' kind icons, by position.
enum FileIcon {
    kIconHTML = 0,
    kIconImage,
    kIconStyleSheet,
    kIconSound,
    kIconVideo,
    kIconUnknown,
    kIconNotFound,
    kIconShortcut,
    kIconWWW,
    kIconASP,
    kIconTSML,
    kIconJava,
    kFileIconCount
};

struct TFileViewInfo {
    QString description;
    QString size = QStringLiteral("0");
    QString modified;
    QString created;
    int kind = 5;
    int icon = kIconUnknown;
};

// Nanoseconds since the epoch; none when the file system keeps no such time.
struct FileTimes {
    std::optional<qint64> created;
    std::optional<qint64> modified;
};
// Creation time from statx; the modification time to the nanosecond.
FileTimes FileTimesOf(const QString& path);

// A file's age as the editor records it: its modification time to the
// nanosecond, 0 when the file is not there.
qint64 FileAgeOf(const QString& path);
// Whether two names are one file: their canonical paths, case kept, are
// equal (the cleaned absolute paths for names that do not exist).
bool SameFile(const QString& a, const QString& b);

// "1KB" for anything up to 1,536 bytes, then the kilobytes rounded with
// halves to the even number.
QString FileSizeText(qint64 bytes);
// "Jan 5 1998 " and the locale's long time, in local time.
QString FormatFileTime(qint64 nanoseconds);

// Details are left out when `namesOnly`; a title is then not read.
TFileViewInfo GetFileInfo(const QString& path, bool namesOnly);

// One row of the file list.
struct FileViewRow {
    QString path;     // full name
    QString caption;  // the name, or the full path
    int icon = kIconUnknown;
    // Type, Size, Description, Created, Modified; empty with names only.
    QStringList details;
};
// The row AddFile makes for the file.
FileViewRow MakeFileViewRow(const QString& path, bool namesOnly, bool showFullPath);
// Whether a file of that name is listed: its name does not begin, without
// ASCII case, with the prefix.
bool FileViewListed(const QString& path, const QString& ignorePrefix);

// Sorts rows by a column's code: 1/2 caption up/down, 3/4 size largest or
// smallest first, 5/6 type, 7/8 description, 9/10 created older or newer
// first, 11/12 modified; anything else captions ascending. Equal rows keep
// their order; times of a missing file compare equal.
void SortFileRows(QList<FileViewRow>& rows, int code);
// The code a click on a column sorts by, after the toggle flipped to `toggle`.
int FileSortCode(int column, int toggle);

// Reads each file's row in turn and hands it over; every signal is meant
// for a blocking queued connection, so the thread waits for the window
// thread at each step. Ends by itself after the last file or a stop.
class FileViewWorker : public QThread {
    Q_OBJECT
public:
    FileViewWorker(QStringList files, bool namesOnly, bool showFullPath, QString ignorePrefix);
    void Stop() { stop_ = true; }

signals:
    void scanStarted(int count, bool withProgress);
    void rowReady(const pennwick::FileViewRow& row);
    void progress(const QString& text);
    void scanEnded();

protected:
    void run() override;

private:
    const QStringList files_;
    const bool namesOnly_;
    const bool showFullPath_;
    const QString ignorePrefix_;
    std::atomic<bool> stop_{false};
};

// The file list's masks for an item of the filter box.
QString FileListMasks(int filterIndex);

// "Copy of NAME", else "Copy (2) of NAME", (3)..., free in the file's folder.
QString CopyNameFor(const QString& path);
// Copies without ever overwriting: the target is made with O_CREAT|O_EXCL.
bool CopyFileExclusive(const QString& from, const QString& to);

}  // namespace pennwick

Q_DECLARE_METATYPE(pennwick::FileViewRow)
