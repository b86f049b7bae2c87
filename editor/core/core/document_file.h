// Reading a document file into an editor's text and writing it back, with
// the messages the editor shows for each failure.
#pragma once

#include "editor/core/core/document_text.h"
#include "editor/core/core/html.h"

#include <QList>
#include <QString>

namespace pennwick {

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
// Reads the whole file. Lines of any length load, word wrap on or off: the
// text widget has no limit on them.
LoadedDocument ReadDocumentFile(const QString& fileName);

// The bytes a save writes for TEXT (CR LF line breaks).
QByteArray DocumentFileBytes(const QString& text, Encoding encoding, LineBreaks breaks);
// Where the bytes are NUL.
QList<qsizetype> NulOffsets(const QByteArray& bytes);

// Writes TEXT (CR LF line breaks) in ENCODING, with BREAKS as line breaks.
// The file is replaced whole or not at all, keeping its mode and owner.
bool WriteDocumentFile(const QString& fileName, const QString& text, Encoding encoding, LineBreaks breaks,
                       Report& report);

}  // namespace pennwick
