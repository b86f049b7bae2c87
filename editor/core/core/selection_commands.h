// The edit and selection commands' text work, without a window: lines
// turned into lists, tables or breaks, the outermost tags stripped, ASCII
// case, the line number a "Go to Line" answer names, and the local file an
// IMG or A tag's value names.
#pragma once

#include "editor/core/core/editor_base.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace pennwick {

enum class LineConversion { orderedList, unorderedList, tableRows, tableCells, breaks };

// The text that replaces LINES (each written whole, each followed by CR LF).
QString ConvertLinesText(const QStringList& lines, LineConversion kind);
// Converts the whole lines the selection touches (a last line reached only
// at column 1 is left out); nothing without a selection.
void ConvertSelectedLines(EditorBase& editor, LineConversion kind);

// The text without its outermost tags, or none when it stays as it is.
std::optional<QString> StripOuterTags(const QString& text);
// Only a-z and A-Z change.
QString AsciiCase(const QString& text, bool upper);

// The line a "Go to Line" answer names: text that is no number counts as 1;
// none when it lies outside 1..LINES.
std::optional<int> GotoLineOf(const QString& answer, int lines);

// The local file a tag's SRC or HREF value names from the document's folder
// BASE; an HREF loses its query ("?" on). None for a value with "://" (see
// `NamesRemoteFile`) or an empty one.
bool NamesRemoteFile(const QString& value);
QString LocalFileOfLink(const QString& base, const QString& value, bool dropQuery);

}  // namespace pennwick
