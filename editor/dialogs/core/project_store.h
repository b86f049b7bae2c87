// Projects: a named list of documents kept in one ".pwp" INI file in the
// project folder, and the mapping between local paths and browser URLs.
// Every routine opens the file, works and closes it; none keeps state.
// Paths are absolute and use "/"; documents compare exactly, since two
// names that differ in case are two files here.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace pennwick {

// How the store tells the user something; the windows route it to a message
// box, the drivers and tests to standard error or a log.
enum class StoreNotice { plain, error, information };
using StoreMessenger = std::function<void(StoreNotice kind, const QString& text)>;
void SetStoreMessenger(StoreMessenger messenger);
void StoreMessage(StoreNotice kind, const QString& text);

// The documents from File1 up to the first missing or empty value; no list
// when the file does not exist. Sorted: without case in the locale's order,
// ties broken exactly.
std::optional<QStringList> LoadProjectFileList(const QString& file, bool sorted);
void SortProjectList(QStringList& list);
// Writes ProjectName, Version and the whole FileList (null or empty: an empty
// FileList), after copying an existing file to FILE.bak. The new content
// replaces the file at once, so a failed save leaves it as it was.
bool SaveProjectFileList(const QString& file, const QStringList* list);
QString ProjectNameOf(const QString& file);

bool AddProjectDocument(const QString& file, const QString& doc);
// Afterwards `docs` holds exactly the documents that were added.
bool AddProjectDocuments(const QString& file, QStringList& docs);
bool RemoveProjectDocument(const QString& file, const QString& doc);
bool RemoveProjectDocuments(const QString& file, const QStringList& docs);

// The project folder, ending in "/".
QString GetProjectDir();
void SetProjectDir(const QString& folder);
QStringList ListProjectFiles();
std::optional<QStringList> ListProjectNames();

QString ReadProjectLocalRoot(const QString& file);
bool WriteProjectLocalRoot(const QString& file, const QString& folder);
bool IsProjectEmpty(const QString& file);
std::pair<QString, QString> ReadProjectMappings(const QString& file);
bool WriteProjectMappings(const QString& file, const QString& mapFrom, const QString& mapTo);

// `to` plus what follows the first occurrence of `from` (ASCII case-blind)
// in the path; the occurrence must end at a "/" or the path's end unless
// `from` ends in "/". The path unchanged when there is none.
QString MapPathToURL(const QString& path, const QString& from, const QString& to);
// `from` plus the rest of a URL that starts with `to` (case-blind).
QString MapURLToPath(const QString& url, const QString& from, const QString& to);

}  // namespace pennwick
