// Reading a document file into an editor's text and writing it back, with
// the messages the editor shows for each failure.
#pragma once

#include "editor/core/core/document_text.h"
#include "editor/core/core/html.h"

#include <QList>
#include <QString>

namespace pennwick {

// The longest line the editor holds while word wrap is off.
inline constexpr qsizetype kParaLengthLimit = 32767;

inline const QString kLineTooLongOnLoad = QStringLiteral(
    "One or more lines in this document is too long to be displayed without word-wrap on. To correct this "
    "problem, "
    "switch word-wrap on and re-open the document.  Then try to break apart any lines that are exceptionally "
    "long.");

struct LoadedDocument {
    bool ok = false;
    QString text;  // CR LF line breaks
    Encoding encoding = Encoding::utf8;
    // How the file ended most of its lines: it is saved back that way.
    LineBreaks lineBreaks = LineBreaks::crlf;
    // Where the file holds NUL bytes: a binary file, which a save may change.
    QList<qsizetype> nulOffsets;
    Report report;
};
// Reads the whole file; with word wrap off a line longer than the limit
// refuses the load.
LoadedDocument ReadDocumentFile(const QString& fileName, bool wordWrap);

// The bytes a save writes for TEXT (CR LF line breaks).
QByteArray DocumentFileBytes(const QString& text, Encoding encoding, LineBreaks breaks);
// Where the bytes are NUL.
QList<qsizetype> NulOffsets(const QByteArray& bytes);

// Writes TEXT (CR LF line breaks) in ENCODING, with BREAKS as line breaks.
// The file is replaced whole or not at all, keeping its mode and owner.
bool WriteDocumentFile(const QString& fileName, const QString& text, Encoding encoding, LineBreaks breaks,
                       Report& report);

}  // namespace pennwick
