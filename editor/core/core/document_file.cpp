#include "document_file.h"

#include "files.h"

#include <QFileInfo>

namespace pennwick {

LoadedDocument ReadDocumentFile(const QString& fileName, bool wordWrap) {
    LoadedDocument d;
    QByteArray bytes;
    if (!ReadFileText(fileName, bytes)) {
        d.report = {Report::error, QStringLiteral("Unable to open ") + fileName + QLatin1Char('.')};
        return d;
    }
    DecodedText decoded = DecodeDocument(bytes);
    if (!wordWrap && LongestLine(decoded.text) > kParaLengthLimit) {
        d.report = {Report::error, kLineTooLongOnLoad};
        return d;
    }
    d.ok = true;
    d.text = ToCrLf(decoded.text);
    d.encoding = decoded.encoding;
    return d;
}

bool WriteDocumentFile(const QString& fileName, const QString& text, Encoding encoding, bool lf,
                       Report& report) {
    const bool existed = QFileInfo::exists(fileName);
    const SaveOutcome outcome =
        SaveTextFileQuietly(fileName, EncodeDocument(lf ? ToUnixLineBreaks(text) : text, encoding));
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
    report = {Report::error, QStringLiteral("Error %1.  Unable to %2 file ")
                                     .arg(outcome.error)
                                     .arg(existed ? QStringLiteral("save") : QStringLiteral("create")) +
                                 fileName + QLatin1Char('.')};
    return false;
}

}  // namespace pennwick
