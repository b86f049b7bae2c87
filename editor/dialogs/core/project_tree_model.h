// The Projects tab's rows: a root, every project file of the project folder
// and, once asked for, a project's documents, captioned by the display mode.
// The commands that ask the user stand in the view above.
#pragma once

#include "editor/dialogs/core/tree_model.h"

class QMimeData;

namespace pennwick {

enum TqvProjectTreeFileDisplay {
    qvtDisplayFileOnly = 0,
    qvtDisplayFullPath,
    qvtDisplayRelPath,
    qvtDisplayDocTitle
};

// The pictures' numbers, as ImageOf gives them.
enum ProjectTreeImage {
    kProjectOpen = 0,
    kProjectClosed,
    kProjectMain,
    kFileNotFound,
    kProjectHtml,
    kFileAsp,
    kFileTsml,
    kFileJava
};

class ProjectTreeModel : public TTree2Model {
public:
    explicit ProjectTreeModel(QObject* parent = nullptr);

    int MaxCaptionLength = 78;
    int FileDisplay() const { return fileDisplay_; }
    // The mode for captions made from now on.
    void SetFileDisplay(int mode) { fileDisplay_ = mode; }

    // The root and a node for each project file; false when there is none.
    bool Reload();
    QModelIndex Root() const { return index(0, 0); }
    QModelIndex FindProject(const QString& file, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    // 0 for no node, 1 the root, 2 a project, 3 a document.
    static int NodeKind(const QModelIndex& node);
    static QString NodeFile(const QModelIndex& node);
    // A document's project file; empty for any other node.
    static QString ProjectFileOf(const QModelIndex& node);
    // The picture's number; -1 for no node.
    static int ImageOf(const QModelIndex& node);

    QModelIndex AddProjectNode(const QString& file, const QString& name);
    QModelIndex AddDocumentNode(const QModelIndex& project, const QString& file);
    // A project's documents from its file, unless they are there and not `force`d.
    void LoadDocuments(const QModelIndex& project, bool force);
    // Open folder or closed one.
    void SetProjectOpen(const QModelIndex& project, bool open);
    QString CaptionFor(const QModelIndex& project, const QString& file) const;
    // A long caption ends in "...".
    QString Cut(const QString& caption) const;
    // A label edit may start: checks that a document is still there.
    bool CanEdit(const QModelIndex& node) const;
    // The status line's text for the node under the mouse; empty for the root.
    QString StatusFor(const QModelIndex& node) const;

    // Projects and documents keep their label edits; a document only while titles show.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    // The documents' files, and the first document for a drop on the editor.
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

private:
    int fileDisplay_ = qvtDisplayFileOnly;
};

}  // namespace pennwick
