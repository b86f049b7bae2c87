// File and path helpers. "/" is the only separator; file names are
// case-sensitive, masks compare without ASCII case, and a name that starts
// with "." is hidden.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace pennwick {

// A new, empty file named PREFIX plus a unique suffix, made with mkstemp in
// `folder` (empty: the system's temporary folder); empty text on failure.
QString MakeTempFileName(const QString& prefix, const QString& folder = QString());
// There are no short names: both give the absolute, cleaned path.
QString ShortPathOf(const QString& path);
QString LongPathOf(const QString& path);
bool PathExists(const QString& path);
// True when the user may not write the file, or its mode has no write bit
// at all (so a `chmod a-w` file counts as read-only for root too).
bool IsReadOnlyFile(const QString& path);
// Moves a file (not a folder) to the desktop's trash; false when it does not
// exist or the move fails.
bool RecycleFile(const QString& path);
bool ReadFileText(const QString& path, QByteArray& out);
bool ReadFileHead(qint64 count, const QString& path, QByteArray& out);

// How SaveTextFileQuietly ended; `error` is the errno of a failure.
struct SaveOutcome {
    enum Kind { saved, readOnly, failed } kind = saved;
    int error = 0;
    bool existed = false;  // the file was there before
    bool damaged = false;  // written in place, and its old bytes could not be put back
};
// Writes `data` as the file's whole new content without ever leaving it half
// written: a mkstemp file in the same folder is written, synced and renamed
// over the file, keeping its mode and owner; for a symbolic link the link's
// target is replaced, not the link. In a folder the user may not write, a
// writable file is written in place instead, its old bytes held in memory and
// put back when the write fails.
SaveOutcome SaveTextFileQuietly(const QString& path, const QByteArray& data);
// The message for an outcome other than saved; it names the cause.
QString SaveOutcomeText(const SaveOutcome& outcome, const QString& path);
// "Disk full", "Permission denied", ...: the cause of a failed write.
QString WriteFailureCause(int error);

// Full names of the folder's plain files that match any of the "|"-separated
// masks, each once, in the order found; hidden files are left out. No list
// at all for an empty folder name.
std::optional<QStringList> ListFilesByMasks(const QString& folder, const QString& masks);
// The same over the folder (empty: the current folder) and every subfolder
// that is not hidden, depth first; hidden files are listed here. Symbolic
// links to folders are not followed.
QStringList ListFilesByMasksDeep(const QString& folder, const QString& masks);

// A file time as "Monday, January 5, 1998 " and the locale's long time.
QString FileTimeToText(const QDateTime& time);

}  // namespace pennwick
