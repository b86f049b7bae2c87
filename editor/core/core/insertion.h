// The texts the tag insertion commands put into a document: the quick
// table, colours, style-sheet links and includes.
#pragma once

#include <QString>

namespace pennwick {

class EditorBase;

// ROWS rows of COLUMNS cells, tags cased by the tag-case setting; no line
// break after the closing tag.
QString QuickTableText(int rows, int columns);
// A named colour cell's text: "#RRGGBB" when hex is forced, else the name quoted.
QString NamedColorText(const QString& name, unsigned int rgb, bool forceHex);
// Puts a colour text in place of the selection, taking a "#" just before
// the selection along; at the caret without one.
void InsertColorText(EditorBase& editor, const QString& colorText);
// The file named from the document's folder: its relative folder and name.
QString RelativeFileRef(const QString& baseFolder, const QString& file, bool lowerCase);
QString StyleSheetLinkText(const QString& baseFolder, const QString& file, bool lowerCase);
// An include directive for the chosen file, ASP's or the server markup's.
QString IncludeText(bool asp, const QString& baseFolder, const QString& file, bool lowerCase);
// The warning for a drop-down entry whose file is missing.
QString MissingItemFileText(const QString& file);

}  // namespace pennwick
