// The texts the tag insertion commands put into a document: the quick
// table, tag-list entries, colours, style-sheet links and includes.
#pragma once

#include <QString>
#include <QStringList>

#include <utility>

namespace pennwick {

class EditorBase;

// ROWS rows of COLUMNS cells, tags cased by the tag-case setting; no line
// break after the closing tag.
QString QuickTableText(int rows, int columns);
// The lines of "tags.dat" in FOLDER, its name in any case; none without it.
QStringList ReadTagListFile(const QString& folder);
// An entry split at its first "..": start and end texts, both re-cased.
std::pair<QString, QString> TagListEntryTags(const QString& entry);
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
