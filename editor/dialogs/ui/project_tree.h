// The Projects tab's tree: the root, every project of the project folder and,
// loaded on a project's first expansion, its documents (ProjectTreeModel);
// with the commands of its pop-up menu. Every change goes straight to the
// project files; what the tree needs of the main window comes through ProjectHooks.
#pragma once

#include "editor/dialogs/core/project_tree_model.h"
#include "editor/dialogs/ui/project_hooks.h"
#include "editor/dialogs/ui/tree_view.h"

#include <QList>
#include <QString>

class QMenu;

namespace pennwick {

class TqvProjectTree : public TTree2View {
    Q_OBJECT
public:
    explicit TqvProjectTree(QWidget* parent = nullptr);

    ProjectHooks hooks;

    ProjectTreeModel* Model() const { return projects_; }
    void LoadTree();
    void ReloadTree();
    QModelIndex Root() const { return projects_->Root(); }
    QModelIndex FindProject(const QString& file) const { return projects_->FindProject(file); }

    void LoadProjectDocuments(const QModelIndex& project, bool force);
    void AddDocument(const QModelIndex& project, const QString& file);
    void AddDocuments(const QModelIndex& project, QStringList files);
    void AddDocumentsDialog();
    void RemoveDocumentNode(const QModelIndex& node);
    QModelIndex CreateProject();
    bool RenameProject(const QModelIndex& node, const QString& newName);
    bool DeleteProject(const QModelIndex& node);
    void ShowProjectProperties(const QModelIndex& project);

    int FileDisplay() const { return projects_->FileDisplay(); }
    void SetFileDisplay(int mode);
    // The display-mode command: the tree and the stored setting.
    void SetProjectFileDisplay(int mode);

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
    void Edited(const QModelIndex& node, QString& text);

protected:
    bool CanExpand(const QModelIndex& node) override;
    bool CanCollapse(const QModelIndex& node) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    static int kindOf(const QModelIndex& node) { return ProjectTreeModel::NodeKind(node); }
    static QString fileOf(const QModelIndex& node) { return ProjectTreeModel::NodeFile(node); }
    void status(const QString& text) const;
    QModelIndex selectedProject() const;

    ProjectTreeModel* projects_;
    bool loaded_ = false;
    QMenu* popup_ = nullptr;
    QPersistentModelIndex hovered_;
};

}  // namespace pennwick
