/*
 * Loads a file into editor text with CR LF breaks and turns such text back into bytes for a save.
 * Loading notes the encoding and the dominant line break, and a save needs both again to give the
 * file its earlier form. Failures come back as a Report for the caller to show.
 */
#include "editor/core/core/document_file.h"

#include "editor/core/core/files.h"

#include <QFileInfo>

namespace pennwick {

LoadedDocument ReadDocumentFile(const QString& fileName) {
    LoadedDocument d;
    QByteArray bytes;
    if (!ReadFileText(fileName, bytes)) {
        d.report = {Report::error, QStringLiteral("Unable to open ") + fileName + QLatin1Char('.')};
        return d;
    }
    DecodedText decoded = DecodeDocument(bytes);
    d.ok = true;
    // Counted on the decoded text before ToCrLf runs, because afterwards every break is CR LF and
    // the file's own kind is lost.
    d.lineBreaks = DominantLineBreaks(decoded.text);
    // In UTF-16 NUL bytes are text, which a save writes back as it was.
    if (decoded.encoding != Encoding::utf16le && decoded.encoding != Encoding::utf16be)
        d.nulOffsets = NulOffsets(bytes);
    d.text = ToCrLf(decoded.text);
    d.encoding = decoded.encoding;
    return d;
}

QByteArray DocumentFileBytes(const QString& text, Encoding encoding, LineBreaks breaks) {
    return EncodeDocument(FromCrLf(text, breaks), encoding);
}

QList<qsizetype> NulOffsets(const QByteArray& bytes) {
    QList<qsizetype> out;
    // Offsets count bytes of the raw file, with any byte order mark included, and come out in
    // ascending order.
    for (qsizetype i = bytes.indexOf('\0'); i >= 0; i = bytes.indexOf('\0', i + 1)) out << i;
    return out;
}

bool WriteDocumentFile(const QString& fileName, const QString& text, Encoding encoding, LineBreaks breaks,
                       Report& report) {
    const SaveOutcome outcome = SaveTextFileQuietly(fileName, DocumentFileBytes(text, encoding, breaks));
    switch (outcome.kind) {
        case SaveOutcome::saved:
            return true;
        case SaveOutcome::readOnly:
            report = {Report::warning,
                      QStringLiteral("Unable to save - file ") + fileName + QStringLiteral(" is read-only.")};
            return false;
        case SaveOutcome::failed:
            break;
    }
    report = {Report::error, SaveOutcomeText(outcome, fileName)};
    return false;
}

}  // namespace pennwick
