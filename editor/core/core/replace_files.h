// Finding and replacing a text across document files. Each file is read
// whole and decoded as a document is; a changed file is written back in its
// own encoding with CR LF line breaks, replacing it whole or not at all.
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

namespace pennwick {

// The text less one final CR LF, when it is longer than one character.
QString TrimFinalLineBreak(const QString& text);

// Whether the file holds the text (a plain substring; without match case
// both are upper-cased first). None when the file cannot be read.
std::optional<bool> FileContainsText(const QString& file, const QString& text, bool matchCase);
// The files that hold the text, in list order; unreadable ones are dropped.
// Stops early, keeping what it found, once STOP is set.
QStringList KeepFilesContaining(const QStringList& files, const QString& text, bool matchCase,
                                const std::atomic<bool>* stop = nullptr,
                                const std::function<void(int)>& done = {});

struct ReplaceRow {
    QString file;
    int count = 0;
    QString message;
};
struct ReplaceOptions {
    bool matchCase = false;
    bool makeBackups = false;
};
// One file of a replacement run: no row for the editor's own temporary
// copies and for files without a match, else the row to show. With backups
// the unchanged bytes go to the file name plus ".bak" before the file is
// written; a file whose backup cannot be made is left as it was.
std::optional<ReplaceRow> ReplaceInFile(const QString& file, const QString& find, const QString& replacement,
                                        const ReplaceOptions& options);

struct ReplaceRun {
    QList<ReplaceRow> rows;
    QStringList changed;  // the files written
    bool stopped = false;
};
// Every file in list order; DONE gets the number of files handled after each.
ReplaceRun ReplaceInFiles(const QStringList& files, const QString& find, const QString& replacement,
                          const ReplaceOptions& options, const std::atomic<bool>* stop = nullptr,
                          const std::function<void(int)>& done = {});

}  // namespace pennwick
