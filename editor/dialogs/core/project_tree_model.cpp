/*
 * Fills a tree three levels deep and answers questions about a row by its depth. Reload() makes
 * the root and the project rows and merely marks which projects have documents; LoadDocuments()
 * reads a project's file when those are wanted. Project and document rows carry the full path in
 * kValueRole, and lookups, status texts and drags go by it, since a caption may be shortened or a
 * title. A document's caption and picture are worked out when its row is added, so
 * SetFileDisplay() alone leaves existing rows as they were.
 */
#include "editor/dialogs/core/project_tree_model.h"

#include "editor/core/core/file_info.h"
#include "editor/core/core/html.h"
#include "editor/dialogs/core/project_store.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

namespace pennwick {

namespace {

// The folder part is cut off first, so a dot in a folder name does not count: "/a.b/readme" gives
// an empty string, "/a/Main.JAVA" gives "java".
QString lowerExtension(const QString& file) {
    const QString name = file.mid(file.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

// The disk is asked first, so a missing file gets kFileNotFound whatever its extension.
int documentImage(const QString& file) {
    if (!QFileInfo::exists(file)) return kFileNotFound;
    const QString ext = lowerExtension(file);
    if (ext == QLatin1String("tsm") || ext == QLatin1String("tsml")) return kFileTsml;
    if (ext == QLatin1String("asp") || ext == QLatin1String("asa")) return kFileAsp;
    if (ext == QLatin1String("java")) return kFileJava;
    return kProjectHtml;
}

}  // namespace

ProjectTreeModel::ProjectTreeModel(QObject* parent) : TTree2Model(parent) {}

// Depths 0, 1 and 2 become kinds 1, 2 and 3; anything deeper counts as a document too, and a
// negative depth means no node.
int ProjectTreeModel::NodeKind(const QModelIndex& node) {
    const int depth = Depth(node);
    return depth < 0 ? 0 : std::min(depth, 2) + 1;
}

QString ProjectTreeModel::NodeFile(const QModelIndex& node) { return node.data(kValueRole).toString(); }

QString ProjectTreeModel::ProjectFileOf(const QModelIndex& node) {
    return NodeKind(node) == 3 ? NodeFile(node.parent()) : QString();
}

int ProjectTreeModel::ImageOf(const QModelIndex& node) {
    return node.isValid() ? node.data(kImageRole).toInt() : -1;
}

// With a limit of 78, a caption of 80 characters keeps its first 75 and gains three dots. The
// floor of 0 matters for limits under 3, because left() with a negative count returns the whole
// string.
QString ProjectTreeModel::Cut(const QString& caption) const {
    if (caption.size() <= MaxCaptionLength) return caption;
    return caption.left(std::max(0, MaxCaptionLength - 3)) + QStringLiteral("...");
}

QModelIndex ProjectTreeModel::FindProject(const QString& file, Qt::CaseSensitivity cs) const {
    const QModelIndex root = Root();
    for (int i = 0; i < rowCount(root); ++i) {
        const QModelIndex project = index(i, 0, root);
        if (NodeFile(project).compare(file, cs) == 0) return project;
    }
    return {};
}

bool ProjectTreeModel::Reload() {
    Clear();
    const QStringList files = ListProjectFiles();
    const QModelIndex root = AddNode({}, QStringLiteral("Pennwick Projects"));
    SetImage(root, kProjectMain);
    if (files.isEmpty()) return false;
    BeginUpdate(root);
    for (const QString& file : files) {
        const QModelIndex project = AddProjectNode(file, ProjectNameOf(file));
        // Sets only a mark, so that a project can show it has documents while their rows are not
        // yet loaded.
        SetHasChildren(project, !IsProjectEmpty(file));
    }
    EndUpdate(root);
    return true;
}

QModelIndex ProjectTreeModel::AddProjectNode(const QString& file, const QString& name) {
    const QModelIndex project = AddNode(Root(), Cut(name));
    SetImage(project, kProjectClosed);
    SetValue(project, file);
    return project;
}

void ProjectTreeModel::SetProjectOpen(const QModelIndex& project, bool open) {
    if (NodeKind(project) == 2) SetImage(project, open ? kProjectOpen : kProjectClosed);
}

QString ProjectTreeModel::CaptionFor(const QModelIndex& project, const QString& file) const {
    const QString name = file.mid(file.lastIndexOf(u'/') + 1);
    switch (fileDisplay_) {
        case qvtDisplayFileOnly:
            return name;
        case qvtDisplayFullPath:
            return file;
        case qvtDisplayRelPath: {
            QString root = ReadProjectLocalRoot(NodeFile(project));
            // The added slash makes the root read as a folder; an empty root stays empty rather
            // than turning into "/".
            if (!root.isEmpty() && !root.endsWith(u'/')) root += u'/';
            return RelativePathTo(root, file, false) + name;
        }
        case qvtDisplayDocTitle:
            return DocumentTitleOf(file);
        default:
            return QString();
    }
}

QModelIndex ProjectTreeModel::AddDocumentNode(const QModelIndex& project, const QString& file) {
    const QModelIndex node = AddNode(project, Cut(CaptionFor(project, file)));
    SetImage(node, documentImage(file));
    SetValue(node, file);
    return node;
}

void ProjectTreeModel::LoadDocuments(const QModelIndex& project, bool force) {
    // Rows already there count as loaded, so the file is not read a second time unless `force` is
    // given.
    if (NodeKind(project) != 2 || (!force && rowCount(project) > 0)) return;
    DeleteChildren(project);
    const std::optional<QStringList> list = LoadProjectFileList(NodeFile(project), true);
    // The old rows are gone by now, so a missing or empty project file leaves the project without
    // document rows.
    if (!list || list->isEmpty()) return;
    BeginUpdate(project);
    for (const QString& file : *list) AddDocumentNode(project, file);
    EndUpdate(project);
}

Qt::ItemFlags ProjectTreeModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = TTree2Model::flags(index) & ~Qt::ItemIsEditable;
    const int kind = NodeKind(index);
    // ImageOf() gives the picture stored in the row, so this test needs no disk access; CanEdit()
    // asks the disk again before an edit starts.
    if (kind == 2 || (kind == 3 && fileDisplay_ == qvtDisplayDocTitle && ImageOf(index) != kFileNotFound))
        f |= Qt::ItemIsEditable;
    return f;
}

bool ProjectTreeModel::CanEdit(const QModelIndex& node) const {
    if (!(flags(node) & Qt::ItemIsEditable)) return false;
    return NodeKind(node) != 3 || QFileInfo::exists(NodeFile(node));
}

QString ProjectTreeModel::StatusFor(const QModelIndex& node) const {
    const QString file = NodeFile(node);
    switch (NodeKind(node)) {
        case 2: {
            const QString root = ReadProjectLocalRoot(file);
            return root.isEmpty() ? QStringLiteral("No project root defined")
                                  : QStringLiteral("Project root: ") + root;
        }
        case 3:
            if (fileDisplay_ == qvtDisplayDocTitle) return file;
            return QFileInfo::exists(file) ? DocumentTitleOf(file) : QStringLiteral("File not found");
        default:
            return QString();
    }
}

QStringList ProjectTreeModel::mimeTypes() const {
    return {QStringLiteral("text/uri-list"), QString::fromLatin1(kProjectDocumentMime)};
}

// Selected projects and the root add no URL. The kProjectDocumentMime part depends on the first
// index alone: when that is a project, the part is absent even if documents follow.
QMimeData* ProjectTreeModel::mimeData(const QModelIndexList& indexes) const {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QModelIndex& node : indexes)
        if (NodeKind(node) == 3) urls << QUrl::fromLocalFile(NodeFile(node));
    data->setUrls(urls);
    // A document dropped on the editor becomes a link to it.
    if (!indexes.isEmpty() && NodeKind(indexes.first()) == 3)
        data->setData(QString::fromLatin1(kProjectDocumentMime), NodeFile(indexes.first()).toUtf8());
    return data;
}

}  // namespace pennwick
