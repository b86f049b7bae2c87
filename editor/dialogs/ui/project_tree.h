// The Projects tab's tree: the root, every project of the project folder and,
// loaded on a project's first expansion, its documents; with the commands of
// its pop-up menu. Every change goes straight to the project files; what the
// tree needs of the main window comes through ProjectHooks.
#pragma once

#include "project_hooks.h"
#include "tree_view.h"

#include <QList>
#include <QString>

class QMenu;

namespace pennwick {

enum TqvProjectTreeFileDisplay {
    qvtDisplayFileOnly = 0,
    qvtDisplayFullPath,
    qvtDisplayRelPath,
    qvtDisplayDocTitle
};

class TqvProjectTree : public TTree2View {
    Q_OBJECT
public:
    explicit TqvProjectTree(QWidget* parent = nullptr);

    ProjectHooks hooks;
    int MaxCaptionLength = 78;

    void LoadTree();
    void ReloadTree();
    int NodeKind(QTreeWidgetItem* node) const;
    QString NodeFile(QTreeWidgetItem* node) const;
    QString ProjectFileOf(QTreeWidgetItem* node) const;
    static int ImageOf(QTreeWidgetItem* node);
    QTreeWidgetItem* Root() const { return topLevelItem(0); }
    QTreeWidgetItem* FindProject(const QString& file) const;

    void LoadProjectDocuments(QTreeWidgetItem* project, bool force);
    QTreeWidgetItem* AddDocumentNode(QTreeWidgetItem* project, const QString& file);
    void AddDocument(QTreeWidgetItem* project, const QString& file);
    void AddDocuments(QTreeWidgetItem* project, QStringList files);
    void AddDocumentsDialog();
    void RemoveDocumentNode(QTreeWidgetItem* node);
    QTreeWidgetItem* CreateProject();
    bool RenameProject(QTreeWidgetItem* node, const QString& newName);
    bool DeleteProject(QTreeWidgetItem* node);
    void ShowProjectProperties(QTreeWidgetItem* project);

    int FileDisplay() const { return fileDisplay_; }
    void SetFileDisplay(int mode);
    // The display-mode command: the tree and the stored setting.
    void SetProjectFileDisplay(int mode);
    QString CaptionFor(QTreeWidgetItem* project, const QString& file) const;

    // The pop-up menu as it shows for the selected node.
    QMenu* PopupMenu();
    void UpdatePopup();
    // The menu's commands.
    void OpenDocumentCommand();
    void AddCurrentDocument();
    void AddAllDocuments();
    void DeleteDocumentCommand();
    void DeleteProjectCommand();
    void PropertiesCommand();
    // The end of a label edit: the text may change, and becomes the caption.
    void Edited(QTreeWidgetItem* node, QString& text);

protected:
    bool CanExpand(QTreeWidgetItem* node) override;
    bool CanCollapse(QTreeWidgetItem* node) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;

private:
    bool CanEdit(QTreeWidgetItem* node) const;
    QString cut(const QString& caption) const;
    void setImage(QTreeWidgetItem* node, int image) const;
    void status(const QString& text) const;
    QTreeWidgetItem* selectedProject() const;

    int fileDisplay_ = qvtDisplayFileOnly;
    bool loaded_ = false;
    QMenu* popup_ = nullptr;
    QTreeWidgetItem* editing_ = nullptr;
    QString editingCaption_;
    QTreeWidgetItem* hovered_ = nullptr;
};

}  // namespace pennwick
