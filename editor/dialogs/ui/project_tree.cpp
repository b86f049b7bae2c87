/*
 * Runs the project tree: a root node (kind 1), projects (kind 2) and their documents (kind 3).
 * Clicks, keys and menu items read the current node, test its kind and then call the project
 * store; the model's nodes change only after the store or the disk has accepted the change, so a
 * refusal leaves the tree as it was. Work that needs the editor window goes through the optional
 * functions in hooks, which are tested before each call. Project nodes are loaded by ReloadTree,
 * while a project's documents wait until it is expanded or changed. A changed display mode
 * rebuilds the nodes, so code that must find a project again afterwards keeps its file path and
 * not its index.
 */
#include "editor/dialogs/ui/project_tree.h"

#include "editor/core/controls/app_box.h"
#include "editor/core/controls/small_controls.h"
#include "editor/core/core/files.h"
#include "editor/core/core/html.h"
#include "editor/core/core/notices.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/dialogs/core/project_store.h"
#include "editor/dialogs/ui/project_properties.h"

#include "platform/ui/prompt.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>

#include <fcntl.h>
#include <stdio.h>

namespace pennwick {

namespace {

// The image number is the position in the table, so the order of the entries matters. Numbers
// outside 0 to 7 go to the nearest end: -1 gives the open folder and 9 the computer.
QIcon imageIcon(int image) {
    const QStyle::StandardPixmap pixmaps[] = {QStyle::SP_DirOpenIcon,  QStyle::SP_DirClosedIcon,
                                              QStyle::SP_DriveHDIcon,  QStyle::SP_MessageBoxCritical,
                                              QStyle::SP_FileIcon,     QStyle::SP_FileLinkIcon,
                                              QStyle::SP_DriveNetIcon, QStyle::SP_ComputerIcon};
    return QApplication::style()->standardIcon(pixmaps[std::clamp(image, 0, 7)]);
}

bool sameNoCase(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

void warn(QWidget* parent, const QString& text, talvern::ui::Icon icon = talvern::ui::Icon::warning) {
    AppBox(parent, text, icon);
}

// A name that keeps the project file in the project folder.
bool validProjectName(const QString& name) {
    // A slash would put the file in another folder, and a null character would cut the path short
    // once it is passed to the system as a C string.
    return !name.isEmpty() && !name.contains(u'/') && name != QLatin1String(".") &&
           name != QLatin1String("..") && !name.contains(QChar(0));
}

}  // namespace

// The static initializer runs once per process, so building several trees installs the messenger a
// single time. The parent window is looked up when a message arrives, not when the messenger is
// set.
void RouteStoreMessagesToBoxes() {
    static const bool routed = [] {
        SetStoreMessenger([](StoreNotice kind, const QString& text) {
            AppBox(QApplication::activeWindow(), text,
                   kind == StoreNotice::error         ? talvern::ui::Icon::error
                   : kind == StoreNotice::information ? talvern::ui::Icon::information
                                                      : talvern::ui::Icon::none);
        });
        return true;
    }();
    (void)routed;
}

// The base class is given the model, and projects_ is the same object under its own type. The cast
// relies on Model() returning the model passed here, so the two must change together.
TqvProjectTree::TqvProjectTree(QWidget* parent)
    : TTree2View(parent, new ProjectTreeModel),
      projects_(static_cast<ProjectTreeModel*>(TTree2View::Model())) {
    RouteStoreMessagesToBoxes();
    setObjectName(QStringLiteral("qvProjectTree"));
    setAccessibleName(QStringLiteral("Projects"));
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    // Double-click is left out of the edit triggers because it opens documents, through the
    // connection at the end of this constructor.
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    // Without tracking, move events would arrive only while a button is held, and the status text
    // would not follow the pointer.
    setMouseTracking(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    projects_->Images = [](int image) { return QVariant(imageIcon(image)); };
    // The text is passed by reference, so Edited can shorten it or put the former caption back.
    projects_->OnEdited = [this](const QModelIndex& node, QString& text) { Edited(node, text); };
    // The stored mode, 0 to 3; any other stands for file names only.
    const int mode = RegGetInt(kRootKey, QStringLiteral("ProjectTreeDisplayType"), 0);
    projects_->SetFileDisplay(mode >= 0 && mode <= 3 ? mode : qvtDisplayFileOnly);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu()->exec(viewport()->mapToGlobal(at)); });
    connect(this, &QAbstractItemView::doubleClicked, this, [this] { OpenDocumentCommand(); });
}

void TqvProjectTree::status(const QString& text) const {
    if (hooks.showStatus) hooks.showStatus(text);
}

// Does nothing once a load has succeeded. After a failed one loaded_ is still false, so the next
// call tries again.
void TqvProjectTree::LoadTree() {
    if (!loaded_) ReloadTree();
}

void TqvProjectTree::ReloadTree() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setIndentation(12);
    // The reload replaces the nodes, so the remembered one must not be compared with new ones.
    hovered_ = QModelIndex();
    loaded_ = projects_->Reload();
    QApplication::restoreOverrideCursor();
    if (loaded_) expand(Root());
}

// With force false this serves a first expansion; callers pass true when the document list or the
// way names are shown has changed and rows already there are out of date.
void TqvProjectTree::LoadProjectDocuments(const QModelIndex& project, bool force) {
    if (kindOf(project) != 2) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    projects_->LoadDocuments(project, force);
    QApplication::restoreOverrideCursor();
}

// The base class decides first, so a refused expansion loads nothing. Documents are loaded here,
// just before the project opens, which spares ReloadTree from reading them.
bool TqvProjectTree::CanExpand(const QModelIndex& node) {
    if (!TTree2View::CanExpand(node)) return false;
    if (kindOf(node) == 2) {
        LoadProjectDocuments(node, false);
        projects_->SetProjectOpen(node, true);
    }
    SetCurrent(node);
    return true;
}

bool TqvProjectTree::CanCollapse(const QModelIndex& node) {
    if (kindOf(node) == 1) return false;  // the root never collapses
    if (!TTree2View::CanCollapse(node)) return false;
    projects_->SetProjectOpen(node, false);
    return true;
}

// Key, click and program edits all pass through this overload, so the model's refusal holds for
// each of them.
bool TqvProjectTree::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (!projects_->CanEdit(index)) return false;
    return TTree2View::edit(index, trigger, event);
}

void TqvProjectTree::mousePressEvent(QMouseEvent* event) {
    TTree2View::mousePressEvent(event);
    // The menu commands work on currentIndex(), so the node under a right click has to become
    // current before the menu opens.
    if (event->button() == Qt::RightButton)
        if (const QModelIndex node = indexAt(event->position().toPoint()); node.isValid()) SetCurrent(node);
}

void TqvProjectTree::mouseMoveEvent(QMouseEvent* event) {
    TTree2View::mouseMoveEvent(event);
    const QModelIndex node = indexAt(event->position().toPoint());
    // Moves within one node stop here, so the status text is set only on entering another. Over
    // the root or empty space the node is remembered but the last text stays.
    if (node == hovered_) return;
    hovered_ = node;
    if (kindOf(node) >= 2) status(projects_->StatusFor(node));
}

void TqvProjectTree::keyPressEvent(QKeyEvent* event) {
    // While a caption is being edited, Enter is left to the base class. On a project it shows the
    // properties, on a document it opens it; on the root it also falls through to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !IsEditing()) {
        const int kind = kindOf(currentIndex());
        if (kind == 2) {
            ShowProjectProperties(currentIndex());
            return;
        }
        if (kind == 3) {
            OpenDocumentCommand();
            return;
        }
    }
    TTree2View::keyPressEvent(event);
}

// The project file is updated first. If the project already has rows, one more is appended; if it
// has none, they may not have been loaded yet, so the list is loaded instead of showing the new
// document alone.
void TqvProjectTree::AddDocument(const QModelIndex& project, const QString& file) {
    if (kindOf(project) != 2 || !AddProjectDocument(fileOf(project), file)) return;
    if (projects_->rowCount(project) > 0)
        projects_->AddDocumentNode(project, file);
    else
        LoadProjectDocuments(project, false);
}

void TqvProjectTree::AddDocuments(const QModelIndex& project, QStringList files) {
    if (kindOf(project) != 2) return;
    // A forced load is needed because the project may already have rows. If the store fails or the
    // list is empty, the rows are left alone.
    if (AddProjectDocuments(fileOf(project), files) && !files.isEmpty()) LoadProjectDocuments(project, true);
}

// A document stands for the project that holds it, so the commands using this work from either
// node. The root, or no node at all, gives an invalid index.
QModelIndex TqvProjectTree::selectedProject() const {
    const QModelIndex node = currentIndex();
    switch (kindOf(node)) {
        case 2:
            return node;
        case 3:
            return node.parent();
        default:
            return {};
    }
}

void TqvProjectTree::AddDocumentsDialog() {
    const QModelIndex project = selectedProject();
    if (!project.isValid()) return;
    talvern::ui::FileRequest request;
    request.caption = QStringLiteral("Add documents to project");
    request.filter =
        QStringLiteral("HTML Documents (%1);;Text Files (*.txt);;Style Sheets (*.css);;All Files (*)")
            .arg(HTMLExtensionMask(QStringLiteral(" ")).trimmed());
    // The prompt starts from the project's local root.
    request.suggested = ReadProjectLocalRoot(fileOf(project));
    QStringList files;
    // One choice at a time through the prompt service; each file must exist.
    if (const std::optional<QString> file = talvern::ui::chooseFile(request, this))
        if (QFileInfo::exists(*file)) files << *file;
    if (!files.isEmpty()) AddDocuments(project, files);
}

void TqvProjectTree::RemoveDocumentNode(const QModelIndex& node) {
    if (kindOf(node) != 3) return;
    // The node goes only once the project file no longer lists the document. The document's own
    // file is not touched here; DeleteDocumentCommand deals with that before it calls this.
    if (RemoveProjectDocument(ProjectTreeModel::ProjectFileOf(node), fileOf(node)))
        projects_->RemoveNode(node);
}

QModelIndex TqvProjectTree::CreateProject() {
    QString dir = GetProjectDir();
    // An empty setting means the user has chosen no folder. A chosen folder that is missing is not
    // created but leads to the question below.
    const bool ours = RegGetString(kRootKey, QStringLiteral("ProjectDir"), QString()).isEmpty();
    // The default folder is the program's own to make.
    if (ours) QDir().mkpath(dir);
    if (!QDir(dir).exists()) {
        if (AppBox(this,
                   QStringLiteral("The path to your project files - %1 - is invalid.  "
                                  "Please select a directory to use for your projects.")
                       .arg(dir),
                   talvern::ui::Icon::warning, talvern::ui::Buttons::okCancel) != talvern::ui::Answer::ok)
            return {};
        TqvBrowseDlg browse;
        browse.Title = QStringLiteral("Select Project Directory");
        if (!browse.Execute(this) || browse.Directory.isEmpty()) return {};
        if (!QDir(browse.Directory).exists()) {
            warn(this, QStringLiteral("Invalid directory selected."), talvern::ui::Icon::error);
            return {};
        }
        // The setting is stored before the reload so that the tree lists the new folder, and dir
        // is read back because the old value is used no further.
        SetProjectDir(browse.Directory);
        ReloadTree();
        dir = GetProjectDir();
    }
    if (!Root().isValid()) ReloadTree();
    const QStringList names = ListProjectNames().value_or(QStringList());
    const auto taken = [&](const QString& name) {
        return std::any_of(names.begin(), names.end(), [&](const QString& n) { return sameNoCase(n, name); });
    };
    QString name = QStringLiteral("[Untitled]");
    // Tries names until one is free, ignoring case. With "[Untitled]" and "[untitled #1]" present,
    // n = 1 gives a taken name and n = 2 gives "[Untitled #2]", which ends the loop.
    for (int n = 1; taken(name); ++n) name = QStringLiteral("[Untitled #%1]").arg(n);
    // The parts are joined without a separator, so dir has to end in a slash. The file is written
    // before the node is added, and a failed save leaves the tree unchanged.
    const QString file = dir + name + QStringLiteral(".pwp");
    if (!SaveProjectFileList(file, nullptr)) return {};
    const QModelIndex node = projects_->AddProjectNode(file, name);
    expand(Root());
    // A later LoadTree then keeps the tree, with its new node, instead of rebuilding it.
    loaded_ = true;
    setCurrentIndex(node);
    EditLabel(node);
    return node;
}

// Returns true when the project may carry the new name, including when nothing had to be done. On
// false the file and node are unchanged, and Edited puts the old caption back.
bool TqvProjectTree::RenameProject(const QModelIndex& node, const QString& newName) {
    if (kindOf(node) != 2) return false;
    // A change of case alone counts as no change, so "Site" to "site" succeeds without renaming
    // the file. This has to come before the search for duplicates, which would otherwise find the
    // project itself.
    if (sameNoCase(projects_->Text(node), newName) || sameNoCase(ProjectNameOf(fileOf(node)), newName))
        return true;
    if (!validProjectName(newName)) {
        warn(this, QStringLiteral("Invalid project name."));
        return false;
    }
    for (const QString& name : ListProjectNames().value_or(QStringList()))
        if (sameNoCase(name, newName)) {
            warn(this, QStringLiteral("A project with this name already exists."));
            return false;
        }
    const QString target = GetProjectDir() + newName + QStringLiteral(".pwp");
    // Never over another file, even one that appeared since the check.
    if (renameat2(AT_FDCWD, QFile::encodeName(fileOf(node)).constData(), AT_FDCWD,
                  QFile::encodeName(target).constData(), RENAME_NOREPLACE) != 0)
        return false;
    // Must follow the rename: Edited compares the node's path before and after to learn whether
    // the file moved.
    projects_->SetValue(node, target);
    return true;
}

bool TqvProjectTree::DeleteProject(const QModelIndex& node) {
    if (kindOf(node) != 2) return false;
    // A file that cannot be removed, even because it is already gone, keeps its node.
    if (!QFile::remove(fileOf(node))) {
        warn(this, QStringLiteral("Unable to delete project."), talvern::ui::Icon::error);
        return false;
    }
    projects_->RemoveNode(node);
    return true;
}

void TqvProjectTree::ShowProjectProperties(const QModelIndex& project) {
    if (kindOf(project) != 2) return;
    const QString file = fileOf(project);
    // Read before the dialog runs, as the value that the edited root is compared with afterwards.
    const QString root = ReadProjectLocalRoot(file);
    TfProjectProperties dialog(this);
    dialog.hooks = hooks;
    dialog.SetRootText(root);
    if (!dialog.SetProjectFile(file)) return;
    if (dialog.exec() != QDialog::Accepted) return;
    bool changed = dialog.DocumentsChanged();
    if (dialog.RootText() != root) {
        // Written after exec() has returned, because OK replaces the whole project file with the
        // dialog's copy and would overwrite a root stored earlier.
        WriteProjectLocalRoot(file, dialog.RootText());
        // Relative names are worked out from the root, so in that mode a new root changes the
        // captions even if the documents are the same.
        if (FileDisplay() == qvtDisplayRelPath) changed = true;
    }
    if (changed) LoadProjectDocuments(project, true);
}

// Also serves as Refresh when called with the current mode. The model gets the mode first, so the
// reloaded nodes use it; before the first load there is nothing to rebuild.
void TqvProjectTree::SetFileDisplay(int mode) {
    projects_->SetFileDisplay(mode);
    if (!loaded_) return;
    QString keep;
    const QModelIndex project = selectedProject();
    // Kept as a path because the reload makes the index useless. A collapsed project leaves keep
    // empty, and then nothing is expanded again.
    if (IsExpanded(project)) keep = fileOf(project);
    // Override cursors form a stack, so the pairs set and restored inside ReloadTree and
    // LoadProjectDocuments nest within this one.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    BeginUpdate();
    ReloadTree();
    if (const QModelIndex again = projects_->FindProject(keep, Qt::CaseInsensitive);
        !keep.isEmpty() && again.isValid()) {
        LoadProjectDocuments(again, true);
        Expand(again);
    }
    EndUpdate();
    QApplication::restoreOverrideCursor();
}

void TqvProjectTree::SetProjectFileDisplay(int mode) {
    // The display items are not in an exclusive group, so this loop clears the others and checks
    // the chosen one again if the click unchecked it. setChecked does not emit triggered, so it
    // does not call back here. If the menu is not built yet, PopupMenu takes the checks from
    // FileDisplay().
    if (popup_)
        for (QAction* a : popup_->findChildren<QAction*>())
            if (a->objectName().startsWith(QLatin1String("mnuPP_Display")))
                a->setChecked(a->data().toInt() == mode);
    SetFileDisplay(mode);
    RegPutString(kRootKey, QStringLiteral("ProjectTreeDisplayType"), mode);
}

// Built on first use and then kept. The object names are the keys by which UpdatePopup and
// SetProjectFileDisplay find the items, so a name changed here must change there too.
QMenu* TqvProjectTree::PopupMenu() {
    if (!popup_) {
        popup_ = new QMenu(this);
        popup_->setObjectName(QStringLiteral("mnuPopupProject"));
        const auto item = [this](const char* object, const QString& text, std::function<void()> fn) {
            QAction* a = popup_->addAction(text);
            a->setObjectName(QString::fromLatin1(object));
            connect(a, &QAction::triggered, this, fn);
            return a;
        };
        const auto separator = [this](const char* object) { popup_->addSeparator()->setObjectName(object); };
        item("mnuPP_OpenProject", QStringLiteral("Open all files in project"), [this] {
            if (const QModelIndex p = selectedProject(); p.isValid() && hooks.openProject)
                hooks.openProject(fileOf(p));
        });
        item("mnuPP_CreateProject", QStringLiteral("Create project"), [this] { CreateProject(); });
        item("mnuPP_DeleteProject", QStringLiteral("Delete project"), [this] { DeleteProjectCommand(); });
        item("mnuPP_RenameProject", QStringLiteral("Rename project"), [this] {
            if (currentIndex().isValid()) EditLabel(currentIndex());
        });
        separator("sep1");
        item("mnuPP_OpenDoc", QStringLiteral("Open document"), [this] { OpenDocumentCommand(); });
        item("mnuPP_AddDocs", QStringLiteral("Add documents to project..."),
             [this] { AddDocumentsDialog(); });
        item("mnuPP_RemoveDoc", QStringLiteral("Remove document from project"),
             [this] { RemoveDocumentNode(currentIndex()); });
        item("mnuPP_AddCurrentDoc", QStringLiteral("Add current document to project"),
             [this] { AddCurrentDocument(); });
        item("mnuPP_AddAllDocs", QStringLiteral("Add all open documents to project"),
             [this] { AddAllDocuments(); });
        separator("sep2");
        item("mnuPP_DeleteDoc", QStringLiteral("Delete document"), [this] { DeleteDocumentCommand(); });
        separator("sep3");
        // Takes a pointer to a member, so the hook is looked up at each click and one assigned
        // after the menu was built still works. The inner function copies its captures because it
        // outlives this call.
        const auto forDocument = [this](std::function<void(const QString&)> ProjectHooks::*hook) {
            return [this, hook] {
                if (kindOf(currentIndex()) == 3 && hooks.*hook) (hooks.*hook)(fileOf(currentIndex()));
            };
        };
        item("mnuPP_Publish", QStringLiteral("Pu&blish..."), forDocument(&ProjectHooks::publish));
        item("mnuPP_VerifyLinks", QStringLiteral("Verify Links..."), forDocument(&ProjectHooks::verifyLinks));
        item("mnuPP_DocWeight", QStringLiteral("Document &Weight"),
             forDocument(&ProjectHooks::documentWeight));
        separator("sep4");
        item("mnuPP_Refresh", QStringLiteral("Refresh"), [this] { SetFileDisplay(FileDisplay()); });
        QMenu* display = popup_->addMenu(QStringLiteral("Display"));
        display->setObjectName(QStringLiteral("mnuPP_Display"));
        const QString modes[] = {QStringLiteral("File name only"), QStringLiteral("Full path and file name"),
                                 QStringLiteral("Relative path and file name"),
                                 QStringLiteral("Document title")};
        const char* objects[] = {"mnuPP_DisplayFileOnly", "mnuPP_DisplayFullPath", "mnuPP_DisplayRelPath",
                                 "mnuPP_DisplayDocTitle"};
        for (int i = 0; i < 4; ++i) {
            QAction* a = display->addAction(modes[i]);
            a->setObjectName(QString::fromLatin1(objects[i]));
            a->setCheckable(true);
            a->setChecked(i == FileDisplay());
            a->setData(i);
            connect(a, &QAction::triggered, this, [this, i] { SetProjectFileDisplay(i); });
        }
        separator("sep5");
        item("mnuPP_Properties", QStringLiteral("Properties"), [this] { PropertiesCommand(); });
        connect(popup_, &QMenu::aboutToShow, this, &TqvProjectTree::UpdatePopup);
    }
    UpdatePopup();
    return popup_;
}

// Fits the menu to the kind of the current node. It runs when PopupMenu is called and again on
// aboutToShow.
void TqvProjectTree::UpdatePopup() {
    if (!popup_) return;
    const int kind = kindOf(currentIndex());
    const auto show = [this](const char* object, bool on) {
        for (QAction* a : popup_->actions())
            if (a->objectName() == QLatin1String(object)) a->setVisible(on);
    };
    for (const char* o : {"mnuPP_OpenProject", "mnuPP_DeleteProject", "mnuPP_RenameProject", "mnuPP_AddDocs",
                          "mnuPP_AddCurrentDoc", "mnuPP_AddAllDocs", "sep1"})
        show(o, kind == 2);
    for (const char* o : {"mnuPP_OpenDoc", "mnuPP_RemoveDoc", "mnuPP_VerifyLinks", "mnuPP_DocWeight",
                          "mnuPP_Publish", "mnuPP_DeleteDoc", "sep3"})
        show(o, kind == 3);
    // On a project the items between sep2 and Refresh are hidden, so sep2 already divides them and
    // sep4 would be a second line in the same place.
    show("sep4", kind == 1 || kind == 3);
    show("mnuPP_CreateProject", kind == 1 || kind == 2);
    for (const char* o : {"mnuPP_Properties", "sep2", "sep5"}) show(o, kind != 1);
    for (QAction* a : popup_->actions()) {
        // One action serves both kinds and changes its text. The default item matches what Enter
        // does: properties for a project, opening for a document.
        if (a->objectName() == QLatin1String("mnuPP_Properties")) {
            if (kind == 2) a->setText(QStringLiteral("Project properties"));
            if (kind == 3) a->setText(QStringLiteral("Document properties"));
            if (kind == 2) popup_->setDefaultAction(a);
        }
        if (a->objectName() == QLatin1String("mnuPP_OpenDoc") && kind == 3) popup_->setDefaultAction(a);
    }
    if (kind != 2 && kind != 3) popup_->setDefaultAction(nullptr);
}

// On the root this collapses the tree, and on a project it does nothing; a double-click comes here
// too.
void TqvProjectTree::OpenDocumentCommand() {
    const QModelIndex node = currentIndex();
    if (kindOf(node) == 1) {
        FullCollapse();
    } else if (kindOf(node) == 3 && hooks.openDocument) {
        hooks.openDocument(fileOf(node), ProjectTreeModel::ProjectFileOf(node));
    }
}

void TqvProjectTree::PropertiesCommand() {
    const QModelIndex node = currentIndex();
    if (kindOf(node) == 2)
        ShowProjectProperties(node);
    else if (kindOf(node) == 3 && hooks.documentProperties)
        hooks.documentProperties(fileOf(node));
}

void TqvProjectTree::DeleteProjectCommand() {
    const QModelIndex node = currentIndex();
    if (kindOf(node) != 2) return;
    if (AppBox(this, QStringLiteral("Delete project \"%1?\"").arg(projects_->Text(node)),
               talvern::ui::Icon::question, talvern::ui::Buttons::yesNo) != talvern::ui::Answer::no)
        DeleteProject(node);
}

void TqvProjectTree::AddCurrentDocument() {
    const QList<OpenEditor> editors = hooks.openEditors ? hooks.openEditors() : QList<OpenEditor>();
    const int active = hooks.activeEditor ? hooks.activeEditor() : -1;
    // Without an activeEditor hook the index is -1. This test keeps editors[active] below within
    // the list.
    if (active < 0 || active >= editors.size()) return;
    if (editors[active].file.isEmpty()) {
        warn(this, QStringLiteral("This new document must be saved before it can be added to a project."));
        return;
    }
    const QModelIndex project = currentIndex();
    if (kindOf(project) != 2) return;
    AddDocument(project, editors[active].file);
    if (hooks.setEditorProject) hooks.setEditorProject(active, fileOf(project));
}

void TqvProjectTree::AddAllDocuments() {
    const QModelIndex project = currentIndex();
    if (kindOf(project) != 2 || !hooks.openEditors) return;
    const int active = hooks.activeEditor ? hooks.activeEditor() : -1;
    QStringList files;
    // Saving may bring other editors to the front. The destructor returns to the one active at the
    // start however the function ends, and after the documents have been added.
    struct Back {
        const ProjectHooks& hooks;
        int active;
        ~Back() {
            if (active >= 0 && hooks.activateEditor) hooks.activateEditor(active);
        }
    } back{hooks, active};
    const QList<OpenEditor> editors = hooks.openEditors();
    for (int i = 0; i < editors.size(); ++i) {
        QString file = editors[i].file;
        if (editors[i].modified || file.isEmpty()) {
            if (hooks.activateEditor) hooks.activateEditor(i);
            // Saying no, or a save that fails, skips this editor only; the loop goes on with the
            // rest.
            if (AppBox(this,
                       QStringLiteral(
                           "This file must be saved before it can be added to the project.  Save it now?"),
                       talvern::ui::Icon::question, talvern::ui::Buttons::yesNo) != talvern::ui::Answer::yes)
                continue;
            if (!hooks.saveEditor || !hooks.saveEditor(i)) continue;
            // The editors list was copied before the save, so a new document's name has to be
            // fetched again. value(i) gives an empty entry instead of failing if the index no
            // longer exists.
            file = hooks.openEditors().value(i).file;
            if (file.isEmpty()) continue;
        }
        files << file;
        if (hooks.setEditorProject) hooks.setEditorProject(i, fileOf(project));
    }
    if (!files.isEmpty()) AddDocuments(project, files);
}

void TqvProjectTree::DeleteDocumentCommand() {
    const QModelIndex node = currentIndex();
    if (kindOf(node) != 3) return;
    bool go = true;
    // If the hook is set, its answer is final. Otherwise the prompt appears only if the notice
    // exists and has not been silenced; failing that, the deletion goes ahead unasked.
    if (hooks.showNotice) {
        go = hooks.showNotice(12);
    } else if (const std::optional<Notice> notice = NoticeFor(12); notice && !NoticeSilenced(*notice)) {
        talvern::ui::Prompt p;
        p.caption = QString::fromUtf8(notice->caption);
        p.text = QString::fromUtf8(notice->text);
        p.icon = talvern::ui::Icon::warning;
        p.buttons = talvern::ui::Buttons::okCancel;
        go = talvern::ui::ask(p, this).answer == talvern::ui::Answer::ok;
    }
    if (!go) return;
    const QString file = fileOf(node);
    // A file that is already missing needs no recycling and just leaves the project. If recycling
    // fails, the document stays listed.
    if (!QFileInfo::exists(file) || RecycleFile(file)) RemoveDocumentNode(node);
}

void TqvProjectTree::Edited(const QModelIndex& node, QString& text) {
    // A refused edit leaves the caption as it was.
    const QString before = projects_->Text(node);
    if (kindOf(node) == 2) {
        // Cut before the rename, so the caption and the file name come from the same text.
        text = text.left(projects_->MaxCaptionLength);
        const QString old = fileOf(node);
        if (!RenameProject(node, text)) {
            text = before;
            return;
        }
        const QString now = fileOf(node);
        // Equal paths mean that only the case differed and no file moved, so the editors need no
        // update.
        if (now == old || !hooks.openEditors || !hooks.setEditorProject) return;
        const QList<OpenEditor> editors = hooks.openEditors();
        // Open editors remember their project by path, so those holding the old one are pointed at
        // the new file.
        for (int i = 0; i < editors.size(); ++i)
            if (sameNoCase(editors[i].project, old)) hooks.setEditorProject(i, now);
    } else if (kindOf(node) == 3 && FileDisplay() == qvtDisplayDocTitle) {
        const QString file = fileOf(node);
        if (!QFileInfo::exists(file)) {
            warn(this, QStringLiteral("File not found."), talvern::ui::Icon::error);
            text = before;
            return;
        }
        Report report;
        if (!SetDocumentTitle(file, text, report)) {
            if (report.kind != Report::none) warn(this, report.text);
            text = before;
            return;
        }
        // Reached only after the file holds the new title, so open editors are not told of one
        // that was refused.
        if (hooks.retitleOpenEditors) hooks.retitleOpenEditors(file, text);
    }
}

}  // namespace pennwick
