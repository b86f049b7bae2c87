/*
 * Searches and replaces text across a list of files, one after another. A file is decoded and
 * brought to CR LF line breaks before the search, and a changed one is written back with the
 * encoding and line breaks derived from its old content. ReplaceInFile handles one file and
 * returns a row for a change or a problem, and ReplaceInFiles gathers those rows. Both list
 * functions look at the stop flag between files, so a file once begun is finished.
 */
#include "editor/core/core/replace_files.h"

#include "editor/core/core/document_file.h"
#include "editor/core/core/document_text.h"
#include "editor/core/core/files.h"
#include "editor/core/core/html.h"
#include "editor/core/core/text.h"

#include <QFileInfo>

namespace pennwick {

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

bool stopped(const std::atomic<bool>* stop) { return stop && stop->load(); }

}  // namespace

QString TrimFinalLineBreak(const QString& text) {
    // One break goes, not all of them: "a" with two breaks keeps one, and a lone break becomes
    // empty text.
    if (text.size() > 1 && text.endsWith(QLatin1String("\r\n"))) return text.left(text.size() - 2);
    return text;
}

std::optional<bool> FileContainsText(const QString& file, const QString& text, bool matchCase) {
    QByteArray bytes;
    // No value means the file could not be read, which is not the same as false;
    // KeepFilesContaining drops both.
    if (!QFileInfo(file).isFile() || !ReadFileText(file, bytes)) return std::nullopt;
    const QString body = ToCrLf(DecodeDocument(bytes).text);
    // A plain substring test: "?" means itself here.
    if (matchCase) return body.contains(text);
    return body.toUpper().contains(text.toUpper());
}

QStringList KeepFilesContaining(const QStringList& files, const QString& text, bool matchCase,
                                const std::atomic<bool>* stop, const std::function<void(int)>& done) {
    QStringList kept;
    int handled = 0;
    for (const QString& f : files) {
        if (stopped(stop)) break;
        if (FileContainsText(f, text, matchCase).value_or(false)) kept << f;
        if (done) done(++handled);
    }
    return kept;
}

std::optional<ReplaceRow> ReplaceInFile(const QString& file, const QString& find, const QString& replacement,
                                        const ReplaceOptions& options) {
    if (IsTempDocumentName(QFileInfo(file).fileName())) return std::nullopt;
    const QFileInfo info(file);
    if (!info.exists()) return ReplaceRow{file, 0, s("File not found")};
    if (IsReadOnlyFile(file)) return ReplaceRow{file, 0, s("skipped read-only file")};
    QByteArray bytes;
    // Only plain files are read: a FIFO would block the run.
    if (!info.isFile() || !ReadFileText(file, bytes)) return ReplaceRow{file, 0, s("unable to read file")};
    const DecodedText decoded = DecodeDocument(bytes);
    // Text to find that spans lines must therefore have CR LF breaks, whatever the file itself
    // uses.
    QString text = ToCrLf(decoded.text);
    const int count = ReplaceAllText(text, find, replacement, options.matchCase);
    if (count == 0) return std::nullopt;
    // The backup is the file's bytes as they were, made only when the file
    // is about to change, so an unchanged file never has one.
    if (options.makeBackups && SaveTextFileQuietly(file + s(".bak"), bytes).kind != SaveOutcome::saved)
        return ReplaceRow{file, 0, s("unable to make backup")};
    const SaveOutcome saved = SaveTextFileQuietly(
        file, DocumentFileBytes(text, decoded.encoding, DominantLineBreaks(decoded.text)));
    if (saved.kind != SaveOutcome::saved) return ReplaceRow{file, 0, SaveOutcomeText(saved, file)};
    return ReplaceRow{file, count, QString()};
}

ReplaceRun ReplaceInFiles(const QStringList& files, const QString& find, const QString& replacement,
                          const ReplaceOptions& options, const std::atomic<bool>* stop,
                          const std::function<void(int)>& done) {
    ReplaceRun run;
    int handled = 0;
    for (const QString& f : files) {
        if (stopped(stop)) {
            run.stopped = true;
            break;
        }
        if (std::optional<ReplaceRow> row = ReplaceInFile(f, find, replacement, options)) {
            // A row with count 0 tells of a problem, so its file appears in rows but not in
            // changed.
            if (row->count > 0) run.changed << f;
            run.rows << *row;
        }
        // Files without a row count too, so the number reaches the size of the list unless the run
        // is stopped.
        if (done) done(++handled);
    }
    return run;
}

}  // namespace pennwick
