// Text search and replacement with a one-character wildcard. Positions are
// 1-based and 0 means not found. Case is folded for ASCII letters only, so
// the result does not depend on the process locale.
#pragma once

#include <QString>

namespace pennwick {

// The first match of `pattern` at or after position abs(start): case-sensitive
// for a positive start, ignoring the case of ASCII letters for a negative
// one. "?" in the pattern matches any character. 0 for an empty text or
// pattern, a start of 0, or a start past the end.
qsizetype StrSearchPos(const QString& text, const QString& pattern, qsizetype start);
// The first `ch` at or after `start`; 0 when start is 0 or past the end.
qsizetype CharPosFrom(const QString& text, QChar ch, qsizetype start);
// The last `ch` within the first `limit` characters (0, or a limit not below
// the length, means the whole text).
qsizetype CharLastPos(const QString& text, QChar ch, qsizetype limit);
// Replaces every `find` in `text` by `replacement`; a replacement is never
// searched again. Returns the number made.
int ReplaceAllText(QString& text, const QString& find, const QString& replacement, bool matchCase);
QString ReplaceChar(const QString& text, QChar from, QChar to);
// Deletes every occurrence of `part` without regard to ASCII case, also those
// that a deletion forms.
QString RemoveTextNoCase(const QString& text, const QString& part);

// Wildcard mask ("*", "?") against a file name, ASCII case folded; "*.*"
// matches every name.
bool MaskMatches(const QString& mask, const QString& name);

}  // namespace pennwick
