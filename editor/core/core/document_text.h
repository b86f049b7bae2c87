// A document's bytes as text and back. Valid UTF-8 (with or without a byte
// order mark) reads as UTF-8, valid UTF-16 after its byte order mark as
// UTF-16 of that byte order, anything else as Windows-1252 with its five
// unassigned bytes kept as the control characters of the same number, so
// that every byte reads and writes back unchanged. Line breaks are the only
// thing a load and a save change.
#pragma once

#include <QByteArray>
#include <QString>

namespace pennwick {

enum class Encoding { utf8, utf8WithBom, windows1252, utf16le, utf16be };

struct DecodedText {
    QString text;  // line breaks as they were in the bytes
    Encoding encoding = Encoding::utf8;
};
DecodedText DecodeDocument(const QByteArray& bytes);
// A character the encoding cannot hold is written as a numeric reference.
QByteArray EncodeDocument(const QString& text, Encoding encoding);

// How a file ends its lines: the kind most of its lines end with, CR LF
// when none is more common (and for a text of one line).
enum class LineBreaks { crlf, lf, cr };
LineBreaks DominantLineBreaks(const QString& text);
// Every CR LF, lone CR and lone LF as CR LF.
QString ToCrLf(const QString& text);
// A text with CR LF breaks with every CR LF as `breaks`.
QString FromCrLf(const QString& text, LineBreaks breaks);
// Every CR LF as LF.
QString ToUnixLineBreaks(const QString& text);
// The longest line of a text, line breaks of any kind ending a line.
qsizetype LongestLine(const QString& text);

}  // namespace pennwick
