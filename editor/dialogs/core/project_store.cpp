/*
 * Keeps projects as INI files: a numbered list of documents, a local root and a pair of path
 * mappings. Changes follow one path: the file is read into a profile, altered there and written
 * back whole, so sections a function does not touch survive. The functions that add or remove
 * documents load the list, edit it and pass it to SaveProjectFileList, which also makes the
 * backup. Problems are told to the user through StoreMessage, which uses the one messenger set by
 * SetStoreMessenger. The mapping functions at the end work on strings alone.
 */
#include "editor/dialogs/core/project_store.h"

#include "editor/core/core/files.h"
#include "editor/core/core/html.h"
#include "editor/core/core/settings.h"

#include "platform/ini/ini.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>

namespace pennwick {

namespace {

const char kProject[] = "Project";
const char kFileList[] = "FileList";
const char kMappings[] = "Mappings";

// The one messenger that SetStoreMessenger replaces and StoreMessage calls. As a local static it
// is built on first use, so it is ready even for a call made during program start-up.
StoreMessenger& messenger() {
    static StoreMessenger m;
    return m;
}

std::string utf8(const QString& s) { return s.toUtf8().toStdString(); }
// A null pointer, as for a key that is not in the profile, becomes an empty string.
QString fromUtf8(const std::string* s) { return s ? QString::fromStdString(*s) : QString(); }

bool readProfile(const QString& file, talvern::Profile& out) {
    return talvern::ini::readFile(utf8(file), out);
}

// The folder part of a file name, up to and with its last "/".
QString folderOf(const QString& file) { return file.left(file.lastIndexOf(u'/') + 1); }

// Key=Value lines ended by CR LF, with no blank lines between sections.
QByteArray profileBytes(const talvern::Profile& profile) {
    QByteArray out;
    for (const QByteArray& line : QByteArray::fromStdString(profile.text()).split('\n')) {
        // Also drops the empty piece that split yields after a final line break.
        if (line.isEmpty()) continue;
        out += line;
        out += "\r\n";
    }
    return out;
}

bool writeProfile(const QString& file, const talvern::Profile& profile) {
    return SaveTextFileQuietly(file, profileBytes(profile)).kind == SaveOutcome::saved;
}

// One value changed in the file, the rest kept as it stands.
bool writeValue(const QString& file, const char* section, const char* key, const QString& value) {
    if (!QDir(folderOf(file)).exists()) return false;
    talvern::Profile profile;
    // The result is not tested: for a file that does not exist yet, the profile holds just the
    // value set below, and the write creates the file.
    readProfile(file, profile);
    profile.set(section, key, utf8(value));
    return writeProfile(file, profile);
}

QString readValue(const QString& file, const char* section, const char* key) {
    return QString::fromStdString(talvern::ini::valueOf(utf8(file), section, key));
}

}  // namespace

// An empty messenger is allowed and sends the messages to stderr again.
void SetStoreMessenger(StoreMessenger m) { messenger() = std::move(m); }

void StoreMessage(StoreNotice kind, const QString& text) {
    if (messenger())
        messenger()(kind, text);
    else
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

void SortProjectList(QStringList& list) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(list.begin(), list.end(), [&](const QString& a, const QString& b) {
        const int c = collator.compare(a, b);
        // Names that the collator finds equal, such as "A.html" and "a.html", are ordered by their
        // character codes, so the result does not depend on the order they came in.
        return c != 0 ? c < 0 : a < b;
    });
}

std::optional<QStringList> LoadProjectFileList(const QString& file, bool sorted) {
    talvern::Profile profile;
    // None means there is no readable project file; a project without documents gives an empty
    // list instead.
    if (!QFileInfo(file).isFile() || !readProfile(file, profile)) return std::nullopt;
    QStringList list;
    for (int n = 1;; ++n) {
        const std::string* v = profile.get(kFileList, "File" + std::to_string(n));
        // The list ends at the first missing or empty number: with File1 and File3 present, just
        // File1 is read. SaveProjectFileList therefore numbers without gaps.
        if (!v || v->empty()) break;
        list << QString::fromStdString(*v);
    }
    if (sorted) SortProjectList(list);
    return list;
}

QString ProjectNameOf(const QString& file) {
    QString name = file.mid(file.lastIndexOf(u'/') + 1);
    // The properties dialog edits a copy named after its project.
    if (name.endsWith(QLatin1String(".tmp"))) name.chop(4);
    // "/p/site.pwp.tmp" has lost ".tmp" by now and gives "site"; "my.site.pwp" gives "my.site". A
    // name whose one dot comes first is kept whole, as cutting there would leave nothing.
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

bool SaveProjectFileList(const QString& file, const QStringList* list) {
    // The old content is copied before anything is changed. A failed backup is reported but does
    // not stop the save.
    if (QFileInfo::exists(file)) {
        const QString backup = file + QStringLiteral(".bak");
        QByteArray old;
        if (!ReadFileText(file, old) || SaveTextFileQuietly(backup, old).kind != SaveOutcome::saved)
            StoreMessage(StoreNotice::plain, QStringLiteral("Unable to backup project data file."));
    }
    const QString folder = folderOf(file);
    if (!QDir(folder).exists()) {
        QString shown = folder;
        if (shown.size() > 1 && shown.endsWith(u'/')) shown.chop(1);
        StoreMessage(StoreNotice::error,
                     QStringLiteral("The path to your project files - %1 - is invalid.").arg(shown));
        return false;
    }
    talvern::Profile profile;
    // Loads what is there first, so that the local root, the mappings and other entries are kept.
    readProfile(file, profile);
    profile.set(kProject, "ProjectName", utf8(ProjectNameOf(file)));
    profile.set(kProject, "Version", "2.5");
    // Erased before it is refilled: going from five documents to three would otherwise leave File4
    // and File5, which the next load would take for members. A null list leaves the section empty.
    profile.eraseSection(kFileList);
    profile.addSection(kFileList);
    if (list)
        for (qsizetype i = 0; i < list->size(); ++i)
            profile.set(kFileList, "File" + std::to_string(i + 1), utf8(list->at(i)));
    return writeProfile(file, profile);
}

namespace {

QString notHtmlText(const QString& doc) {
    return QStringLiteral(
               "File \"%1\" isn't a recognized HTML document.  To add new HTML document types to Pennwick, "
               "go "
               "to settings and switch to the page labeled \"Files.\"")
        .arg(doc);
}

void insertSorted(QStringList& list, const QString& doc) {
    list << doc;
    SortProjectList(list);
}

}  // namespace

bool AddProjectDocument(const QString& file, const QString& doc) {
    if (!IsHTMLExtension(doc)) {
        StoreMessage(StoreNotice::information, notHtmlText(doc));
        return false;
    }
    // A project that cannot be loaded counts as empty, so adding a document can start a new one.
    QStringList list = LoadProjectFileList(file, true).value_or(QStringList());
    // An exact comparison, case included, although the sorting ignores case.
    if (list.contains(doc)) {
        StoreMessage(StoreNotice::information,
                     QStringLiteral("This document already exists in this project."));
        return false;
    }
    insertSorted(list, doc);
    return SaveProjectFileList(file, &list);
}

// On return `docs` holds the documents that were accepted, in their given order, even if the save
// then fails. Each refused file type gets its own message, while duplicates share one at the end.
// A document given twice is a duplicate the second time, because the list grows inside the loop.
bool AddProjectDocuments(const QString& file, QStringList& docs) {
    QStringList list = LoadProjectFileList(file, true).value_or(QStringList());
    bool duplicate = false;
    QStringList added;
    for (const QString& doc : docs) {
        if (!IsHTMLExtension(doc)) {
            StoreMessage(StoreNotice::information, notHtmlText(doc));
        } else if (list.contains(doc)) {
            duplicate = true;
        } else {
            list << doc;
            added << doc;
        }
    }
    docs = added;
    if (duplicate)
        StoreMessage(
            StoreNotice::information,
            QStringLiteral("One or more documents already exist in this project and were not added."));
    if (added.isEmpty()) return false;
    SortProjectList(list);
    return SaveProjectFileList(file, &list);
}

bool RemoveProjectDocument(const QString& file, const QString& doc) {
    std::optional<QStringList> list = LoadProjectFileList(file, true);
    // Nothing is written, and no backup made, when the project or the document is not there.
    if (!list || !list->removeOne(doc)) return false;
    return SaveProjectFileList(file, &*list);
}

bool RemoveProjectDocuments(const QString& file, const QStringList& docs) {
    std::optional<QStringList> list = LoadProjectFileList(file, true);
    if (!list || list->isEmpty() || docs.isEmpty()) return false;
    // Documents not in the list are passed over without a message; the result is that of the save.
    for (const QString& doc : docs) list->removeOne(doc);
    return SaveProjectFileList(file, &*list);
}

QString GetProjectDir() {
    QString dir = RegGetString(kRootKey, QStringLiteral("ProjectDir"), QString());
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
              QStringLiteral("/Pennwick/Projects/");
    // The stored folder may lack its last slash, since SetProjectDir writes it as given; callers
    // get one ending in "/" either way.
    if (!dir.endsWith(u'/')) dir += u'/';
    return dir;
}

void SetProjectDir(const QString& folder) { RegPutString(kRootKey, QStringLiteral("ProjectDir"), folder); }

QStringList ListProjectFiles() {
    return ListFilesByMasks(GetProjectDir(), QStringLiteral("*.pwp")).value_or(QStringList());
}

std::optional<QStringList> ListProjectNames() {
    QStringList names;
    for (const QString& file : ListProjectFiles()) names << ProjectNameOf(file);
    if (names.isEmpty()) return std::nullopt;
    return names;
}

QString ReadProjectLocalRoot(const QString& file) { return readValue(file, kProject, "LocalRoot"); }

bool WriteProjectLocalRoot(const QString& file, const QString& folder) {
    return writeValue(file, kProject, "LocalRoot", folder);
}

bool IsProjectEmpty(const QString& file) {
    // Looking at File1 is enough, because the list ends at the first empty number.
    return !QFileInfo(file).isFile() || readValue(file, kFileList, "File1").isEmpty();
}

std::pair<QString, QString> ReadProjectMappings(const QString& file) {
    talvern::Profile profile;
    readProfile(file, profile);
    return {fromUtf8(profile.get(kMappings, "MapFrom")), fromUtf8(profile.get(kMappings, "MapTo"))};
}

bool WriteProjectMappings(const QString& file, const QString& mapFrom, const QString& mapTo) {
    if (!QDir(folderOf(file)).exists()) return false;
    talvern::Profile profile;
    readProfile(file, profile);
    // Both halves go into one write, so the file does not end up with a new MapFrom beside an old
    // MapTo.
    profile.set(kMappings, "MapFrom", utf8(mapFrom));
    profile.set(kMappings, "MapTo", utf8(mapTo));
    return writeProfile(file, profile);
}

namespace {

// ASCII upper case only: names from outside compare without the locale.
QString asciiUpper(const QString& s) {
    QString out = s;
    for (QChar& c : out)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 32);
    return out;
}

}  // namespace

QString MapPathToURL(const QString& path, const QString& from, const QString& to) {
    if (from.isEmpty()) return path;
    // The upper-case copies have the same length as the originals, so a position found in them is
    // valid in `path` too.
    const QString upPath = asciiUpper(path), upFrom = asciiUpper(from);
    // The match may stand anywhere, and what precedes it is dropped. For "/web2/web/a.html" with
    // from "/web", the match at 0 is refused because "2" follows; the one at 5 gives `to` +
    // "/a.html".
    for (qsizetype at = upPath.indexOf(upFrom); at >= 0; at = upPath.indexOf(upFrom, at + 1)) {
        const qsizetype end = at + from.size();
        // "/web" must not match inside "/web2": the match ends at a folder's end.
        if (from.endsWith(u'/') || end == path.size() || path[end] == u'/') return to + path.mid(end);
    }
    return path;
}

QString MapURLToPath(const QString& url, const QString& from, const QString& to) {
    if (to.isEmpty() || !asciiUpper(url).startsWith(asciiUpper(to))) return url;
    return from + url.mid(to.size());
}

}  // namespace pennwick
