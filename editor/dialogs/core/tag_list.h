// The tag list's entries: four data files beside the program, one entry a
// line, each a start text and, after the first "..", an end text.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace pennwick {

// The data files in the order the tag list reads them, with their pages.
QStringList TagListFiles();  // "Tags.dat", "Attributes.dat", "Tessaline.dat", "ASP.dat"
QStringList TagListPages();  // "Tags", "Attributes", "Tessaline", "ASP"

// Where the editor's data files are: beside the program where they stand
// there (a build's stage), else the installed data folder.
QString EditorDataFolder();
// The file (or folder) of that name in the folder, its name's case ignored; empty when none.
QString FindDataFile(const QString& folder, const QString& name);
QString FindDataFolder(const QString& folder, const QString& name);

// A file's entries, one a line (CR LF or LF); none when the file cannot be read.
bool ReadTagListFile(const QString& path, QStringList& entries);
QStringList TagListEntries(QString text);
// The four lists, each sorted; a missing file leaves it and every later list empty.
QList<QStringList> LoadTagLists(const QString& folder);

// Start and end text of an entry, split at its first "..".
QPair<QString, QString> SplitTagEntry(const QString& entry);

}  // namespace pennwick
