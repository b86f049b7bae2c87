#include "project_tree.h"

#include "file_info.h"

#include "files.h"
#include "html.h"
#include "notices.h"
#include "project_properties.h"
#include "project_store.h"
#include "settings.h"
#include "small_controls.h"
#include "startup.h"

#include "platform/ui/prompt.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyle>
#include <QUrl>

#include <fcntl.h>
#include <stdio.h>

namespace pennwick {

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;

enum Image {
    kProjectOpen = 0,
    kProjectClosed,
    kProjectMain,
    kFileNotFound,
    kProjectHtml,
    kFileAsp,
    kFileTsml,
    kFileJava
};

QIcon imageIcon(int image) {
    const QStyle::StandardPixmap pixmaps[] = {QStyle::SP_DirOpenIcon,  QStyle::SP_DirClosedIcon,
                                              QStyle::SP_DriveHDIcon,  QStyle::SP_MessageBoxCritical,
                                              QStyle::SP_FileIcon,     QStyle::SP_FileLinkIcon,
                                              QStyle::SP_DriveNetIcon, QStyle::SP_ComputerIcon};
    return QApplication::style()->standardIcon(pixmaps[std::clamp(image, 0, 7)]);
}

QString lowerExtension(const QString& file) {
    const QString name = file.mid(file.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

int documentImage(const QString& file) {
    if (!QFileInfo::exists(file)) return kFileNotFound;
    const QString ext = lowerExtension(file);
    if (ext == QLatin1String("tsm") || ext == QLatin1String("tsml")) return kFileTsml;
    if (ext == QLatin1String("asp") || ext == QLatin1String("asa")) return kFileAsp;
    if (ext == QLatin1String("java")) return kFileJava;
    return kProjectHtml;
}

bool sameNoCase(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

void warn(QWidget* parent, const QString& text, talvern::ui::Icon icon = talvern::ui::Icon::warning) {
    talvern::ui::Prompt p;
    p.caption = kAppTitle;
    p.text = text;
    p.icon = icon;
    talvern::ui::ask(p, parent);
}

// A name that keeps the project file in the project folder.
bool validProjectName(const QString& name) {
    return !name.isEmpty() && !name.contains(u'/') && name != QLatin1String(".") &&
           name != QLatin1String("..") && !name.contains(QChar(0));
}

}  // namespace

void RouteStoreMessagesToBoxes() {
    static const bool routed = [] {
        SetStoreMessenger([](StoreNotice kind, const QString& text) {
            talvern::ui::Prompt p;
            p.caption = kAppTitle;
            p.text = text;
            p.icon = kind == StoreNotice::error         ? talvern::ui::Icon::error
                     : kind == StoreNotice::information ? talvern::ui::Icon::information
                                                        : talvern::ui::Icon::none;
            talvern::ui::ask(p, QApplication::activeWindow());
        });
        return true;
    }();
    (void)routed;
}

TqvProjectTree::TqvProjectTree(QWidget* parent) : TTree2View(parent) {
    RouteStoreMessagesToBoxes();
    setObjectName(QStringLiteral("qvProjectTree"));
    setAccessibleName(QStringLiteral("Projects"));
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    setMouseTracking(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The stored mode, 0 to 3; any other stands for file names only.
    const int mode = RegGetInt(kRootKey, QStringLiteral("ProjectTreeDisplayType"), 0);
    fileDisplay_ = mode >= 0 && mode <= 3 ? mode : qvtDisplayFileOnly;
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu()->exec(viewport()->mapToGlobal(at)); });
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this] { OpenDocumentCommand(); });
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* node) {
        if (node != editing_) return;
        editing_ = nullptr;
        QString text = node->text(0);
        Edited(node, text);
        const QSignalBlocker quiet(this);
        node->setText(0, text);
    });
}

int TqvProjectTree::NodeKind(QTreeWidgetItem* node) const {
    if (!node) return 0;
    int level = 0;
    for (QTreeWidgetItem* p = node->parent(); p; p = p->parent()) ++level;
    return std::min(level, 2) + 1;
}

QString TqvProjectTree::NodeFile(QTreeWidgetItem* node) const {
    return node ? node->data(0, kPathRole).toString() : QString();
}

QString TqvProjectTree::ProjectFileOf(QTreeWidgetItem* node) const {
    return NodeKind(node) == 3 ? NodeFile(node->parent()) : QString();
}

int TqvProjectTree::ImageOf(QTreeWidgetItem* node) { return node ? node->data(0, kImageRole).toInt() : -1; }

void TqvProjectTree::setImage(QTreeWidgetItem* node, int image) const {
    const QSignalBlocker quiet(const_cast<TqvProjectTree*>(this));
    node->setData(0, kImageRole, image);
    node->setIcon(0, imageIcon(image));
}

QString TqvProjectTree::cut(const QString& caption) const {
    if (caption.size() <= MaxCaptionLength) return caption;
    return caption.left(std::max(0, MaxCaptionLength - 3)) + QStringLiteral("...");
}

void TqvProjectTree::status(const QString& text) const {
    if (hooks.showStatus) hooks.showStatus(text);
}

QTreeWidgetItem* TqvProjectTree::FindProject(const QString& file) const {
    QTreeWidgetItem* root = Root();
    for (int i = 0; root && i < root->childCount(); ++i)
        if (NodeFile(root->child(i)) == file) return root->child(i);
    return nullptr;
}

void TqvProjectTree::LoadTree() {
    if (!loaded_) ReloadTree();
}

void TqvProjectTree::ReloadTree() {
    const QSignalBlocker quiet(this);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    clear();
    setIndentation(12);
    const QStringList files = ListProjectFiles();
    QApplication::restoreOverrideCursor();
    QTreeWidgetItem* root = AddNode(nullptr, QStringLiteral("Pennwick Projects"));
    setImage(root, kProjectMain);
    if (files.isEmpty()) {
        loaded_ = false;
        return;
    }
    BeginUpdate(root);
    for (const QString& file : files) {
        QTreeWidgetItem* project = AddNode(root, cut(ProjectNameOf(file)));
        setImage(project, kProjectClosed);
        project->setData(0, kPathRole, file);
        project->setFlags(project->flags() | Qt::ItemIsEditable);
        SetHasChildren(project, !IsProjectEmpty(file));
    }
    root->setExpanded(true);
    loaded_ = true;
    EndUpdate(root);
}

QString TqvProjectTree::CaptionFor(QTreeWidgetItem* project, const QString& file) const {
    const QString name = file.mid(file.lastIndexOf(u'/') + 1);
    switch (fileDisplay_) {
        case qvtDisplayFileOnly:
            return name;
        case qvtDisplayFullPath:
            return file;
        case qvtDisplayRelPath: {
            QString root = ReadProjectLocalRoot(NodeFile(project));
            if (!root.isEmpty() && !root.endsWith(u'/')) root += u'/';
            return RelativePathTo(root, file, false) + name;
        }
        case qvtDisplayDocTitle:
            return DocumentTitleOf(file);
        default:
            return QString();
    }
}

QTreeWidgetItem* TqvProjectTree::AddDocumentNode(QTreeWidgetItem* project, const QString& file) {
    const QSignalBlocker quiet(this);
    QTreeWidgetItem* node = AddNode(project, cut(CaptionFor(project, file)));
    setImage(node, documentImage(file));
    node->setData(0, kPathRole, file);
    node->setFlags(node->flags() | Qt::ItemIsEditable);
    return node;
}

void TqvProjectTree::LoadProjectDocuments(QTreeWidgetItem* project, bool force) {
    if (!project || (!force && project->childCount() > 0)) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    qDeleteAll(project->takeChildren());
    const std::optional<QStringList> list = LoadProjectFileList(NodeFile(project), true);
    if (list && !list->isEmpty()) {
        BeginUpdate(project);
        for (const QString& file : *list) AddDocumentNode(project, file);
        EndUpdate(project);
    } else {
        SetHasChildren(project, false);
    }
    QApplication::restoreOverrideCursor();
}

bool TqvProjectTree::CanExpand(QTreeWidgetItem* node) {
    if (!TTree2View::CanExpand(node)) return false;
    if (NodeKind(node) == 2) {
        LoadProjectDocuments(node, false);
        setImage(node, kProjectOpen);
    }
    setCurrentItem(node);
    return true;
}

bool TqvProjectTree::CanCollapse(QTreeWidgetItem* node) {
    if (NodeKind(node) == 1) return false;  // the root never collapses
    if (!TTree2View::CanCollapse(node)) return false;
    if (NodeKind(node) == 2) setImage(node, kProjectClosed);
    return true;
}

bool TqvProjectTree::CanEdit(QTreeWidgetItem* node) const {
    switch (NodeKind(node)) {
        case 2:
            return true;
        case 3:
            return fileDisplay_ == qvtDisplayDocTitle && QFileInfo::exists(NodeFile(node));
        default:
            return false;
    }
}

bool TqvProjectTree::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    QTreeWidgetItem* node = itemFromIndex(index);
    if (!node || !CanEdit(node)) return false;
    if (!TTree2View::edit(index, trigger, event)) return false;
    editing_ = node;
    editingCaption_ = node->text(0);
    return true;
}

void TqvProjectTree::mousePressEvent(QMouseEvent* event) {
    TTree2View::mousePressEvent(event);
    if (event->button() == Qt::RightButton)
        if (QTreeWidgetItem* node = itemAt(event->position().toPoint())) setCurrentItem(node);
}

void TqvProjectTree::mouseMoveEvent(QMouseEvent* event) {
    TTree2View::mouseMoveEvent(event);
    QTreeWidgetItem* node = itemAt(event->position().toPoint());
    if (node == hovered_) return;
    hovered_ = node;
    const QString file = NodeFile(node);
    if (NodeKind(node) == 3) {
        if (fileDisplay_ == qvtDisplayDocTitle)
            status(file);
        else
            status(QFileInfo::exists(file) ? DocumentTitleOf(file) : QStringLiteral("File not found"));
    } else if (NodeKind(node) == 2) {
        const QString root = ReadProjectLocalRoot(file);
        status(root.isEmpty() ? QStringLiteral("No project root defined")
                              : QStringLiteral("Project root: ") + root);
    }
}

void TqvProjectTree::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !IsEditing()) {
        const int kind = NodeKind(currentItem());
        if (kind == 2) {
            ShowProjectProperties(currentItem());
            return;
        }
        if (kind == 3) {
            OpenDocumentCommand();
            return;
        }
    }
    TTree2View::keyPressEvent(event);
}

QMimeData* TqvProjectTree::mimeData(const QList<QTreeWidgetItem*>& items) const {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (QTreeWidgetItem* node : items)
        if (NodeKind(node) == 3) urls << QUrl::fromLocalFile(NodeFile(node));
    data->setUrls(urls);
    // A document dropped on the editor becomes a link to it.
    if (!items.isEmpty() && NodeKind(items.first()) == 3)
        data->setData(QString::fromLatin1(kProjectDocumentMime), NodeFile(items.first()).toUtf8());
    return data;
}

void TqvProjectTree::AddDocument(QTreeWidgetItem* project, const QString& file) {
    if (NodeKind(project) != 2 || !AddProjectDocument(NodeFile(project), file)) return;
    if (project->childCount() > 0)
        AddDocumentNode(project, file);
    else
        LoadProjectDocuments(project, false);
}

void TqvProjectTree::AddDocuments(QTreeWidgetItem* project, QStringList files) {
    if (NodeKind(project) != 2) return;
    if (AddProjectDocuments(NodeFile(project), files) && !files.isEmpty())
        LoadProjectDocuments(project, true);
}

QTreeWidgetItem* TqvProjectTree::selectedProject() const {
    QTreeWidgetItem* node = currentItem();
    switch (NodeKind(node)) {
        case 2:
            return node;
        case 3:
            return node->parent();
        default:
            return nullptr;
    }
}

void TqvProjectTree::AddDocumentsDialog() {
    QTreeWidgetItem* project = selectedProject();
    if (!project) return;
    talvern::ui::FileRequest request;
    request.caption = QStringLiteral("Add documents to project");
    request.filter =
        QStringLiteral("HTML Documents (%1);;Text Files (*.txt);;Style Sheets (*.css);;All Files (*)")
            .arg(HTMLExtensionMask(QStringLiteral(" ")).trimmed());
    request.suggested = ReadProjectLocalRoot(NodeFile(project));
    QStringList files;
    // One choice at a time through the prompt service; each file must exist.
    if (const std::optional<QString> file = talvern::ui::chooseFile(request, this))
        if (QFileInfo::exists(*file)) files << *file;
    if (!files.isEmpty()) AddDocuments(project, files);
}

void TqvProjectTree::RemoveDocumentNode(QTreeWidgetItem* node) {
    if (NodeKind(node) != 3) return;
    if (RemoveProjectDocument(ProjectFileOf(node), NodeFile(node))) delete node;
}

QTreeWidgetItem* TqvProjectTree::CreateProject() {
    QString dir = GetProjectDir();
    const bool ours = RegGetString(kRootKey, QStringLiteral("ProjectDir"), QString()).isEmpty();
    // The default folder is the program's own to make.
    if (ours) QDir().mkpath(dir);
    if (!QDir(dir).exists()) {
        talvern::ui::Prompt p;
        p.caption = kAppTitle;
        p.text = QStringLiteral(
                     "The path to your project files - %1 - is invalid.  "
                     "Please select a directory to use for your projects.")
                     .arg(dir);
        p.icon = talvern::ui::Icon::warning;
        p.buttons = talvern::ui::Buttons::okCancel;
        if (talvern::ui::ask(p, this).answer != talvern::ui::Answer::ok) return nullptr;
        TqvBrowseDlg browse;
        browse.Title = QStringLiteral("Select Project Directory");
        if (!browse.Execute(this) || browse.Directory.isEmpty()) return nullptr;
        if (!QDir(browse.Directory).exists()) {
            warn(this, QStringLiteral("Invalid directory selected."), talvern::ui::Icon::error);
            return nullptr;
        }
        SetProjectDir(browse.Directory);
        ReloadTree();
        dir = GetProjectDir();
    }
    if (!Root()) ReloadTree();
    const QStringList names = ListProjectNames().value_or(QStringList());
    const auto taken = [&](const QString& name) {
        return std::any_of(names.begin(), names.end(), [&](const QString& n) { return sameNoCase(n, name); });
    };
    QString name = QStringLiteral("[Untitled]");
    for (int n = 1; taken(name); ++n) name = QStringLiteral("[Untitled #%1]").arg(n);
    const QString file = dir + name + QStringLiteral(".pwp");
    if (!SaveProjectFileList(file, nullptr)) return nullptr;
    QTreeWidgetItem* node;
    {
        const QSignalBlocker quiet(this);
        node = AddNode(Root(), cut(name));
        setImage(node, kProjectClosed);
        node->setData(0, kPathRole, file);
        node->setFlags(node->flags() | Qt::ItemIsEditable);
    }
    Root()->setExpanded(true);
    loaded_ = true;
    setCurrentItem(node);
    editItem(node);
    return node;
}

bool TqvProjectTree::RenameProject(QTreeWidgetItem* node, const QString& newName) {
    if (NodeKind(node) != 2) return false;
    if (sameNoCase(node->text(0), newName) || sameNoCase(ProjectNameOf(NodeFile(node)), newName)) return true;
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
    if (renameat2(AT_FDCWD, QFile::encodeName(NodeFile(node)).constData(), AT_FDCWD,
                  QFile::encodeName(target).constData(), RENAME_NOREPLACE) != 0)
        return false;
    const QSignalBlocker quiet(this);
    node->setData(0, kPathRole, target);
    return true;
}

bool TqvProjectTree::DeleteProject(QTreeWidgetItem* node) {
    if (NodeKind(node) != 2) return false;
    if (!QFile::remove(NodeFile(node))) {
        warn(this, QStringLiteral("Unable to delete project."), talvern::ui::Icon::error);
        return false;
    }
    delete node;
    return true;
}

void TqvProjectTree::ShowProjectProperties(QTreeWidgetItem* project) {
    if (NodeKind(project) != 2) return;
    const QString file = NodeFile(project);
    const QString root = ReadProjectLocalRoot(file);
    TfProjectProperties dialog(this);
    dialog.hooks = hooks;
    dialog.SetRootText(root);
    if (!dialog.SetProjectFile(file)) return;
    if (dialog.exec() != QDialog::Accepted) return;
    bool changed = dialog.DocumentsChanged();
    if (dialog.RootText() != root) {
        WriteProjectLocalRoot(file, dialog.RootText());
        if (fileDisplay_ == qvtDisplayRelPath) changed = true;
    }
    if (changed) LoadProjectDocuments(project, true);
}

void TqvProjectTree::SetFileDisplay(int mode) {
    fileDisplay_ = mode;
    if (!loaded_) return;
    QString keep;
    QTreeWidgetItem* project = selectedProject();
    if (project && project->isExpanded()) keep = NodeFile(project);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    BeginUpdate();
    ReloadTree();
    if (!keep.isEmpty()) {
        QTreeWidgetItem* root = Root();
        for (int i = 0; root && i < root->childCount(); ++i)
            if (sameNoCase(NodeFile(root->child(i)), keep)) {
                LoadProjectDocuments(root->child(i), true);
                Expand(root->child(i));
                break;
            }
    }
    EndUpdate();
    QApplication::restoreOverrideCursor();
}

void TqvProjectTree::SetProjectFileDisplay(int mode) {
    if (popup_)
        for (QAction* a : popup_->findChildren<QAction*>())
            if (a->objectName().startsWith(QLatin1String("mnuPP_Display")))
                a->setChecked(a->data().toInt() == mode);
    SetFileDisplay(mode);
    RegPutString(kRootKey, QStringLiteral("ProjectTreeDisplayType"), mode);
}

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
            if (QTreeWidgetItem* p = selectedProject(); p && hooks.openProject)
                hooks.openProject(NodeFile(p));
        });
        item("mnuPP_CreateProject", QStringLiteral("Create project"), [this] { CreateProject(); });
        item("mnuPP_DeleteProject", QStringLiteral("Delete project"), [this] { DeleteProjectCommand(); });
        item("mnuPP_RenameProject", QStringLiteral("Rename project"), [this] {
            if (currentItem()) editItem(currentItem());
        });
        separator("sep1");
        item("mnuPP_OpenDoc", QStringLiteral("Open document"), [this] { OpenDocumentCommand(); });
        item("mnuPP_AddDocs", QStringLiteral("Add documents to project..."),
             [this] { AddDocumentsDialog(); });
        item("mnuPP_RemoveDoc", QStringLiteral("Remove document from project"),
             [this] { RemoveDocumentNode(currentItem()); });
        item("mnuPP_AddCurrentDoc", QStringLiteral("Add current document to project"),
             [this] { AddCurrentDocument(); });
        item("mnuPP_AddAllDocs", QStringLiteral("Add all open documents to project"),
             [this] { AddAllDocuments(); });
        separator("sep2");
        item("mnuPP_DeleteDoc", QStringLiteral("Delete document"), [this] { DeleteDocumentCommand(); });
        separator("sep3");
        const auto forDocument = [this](std::function<void(const QString&)> ProjectHooks::*hook) {
            return [this, hook] {
                if (NodeKind(currentItem()) == 3 && hooks.*hook) (hooks.*hook)(NodeFile(currentItem()));
            };
        };
        item("mnuPP_Publish", QStringLiteral("Pu&blish..."), forDocument(&ProjectHooks::publish));
        item("mnuPP_VerifyLinks", QStringLiteral("Verify Links..."), forDocument(&ProjectHooks::verifyLinks));
        item("mnuPP_DocWeight", QStringLiteral("Document &Weight"),
             forDocument(&ProjectHooks::documentWeight));
        separator("sep4");
        item("mnuPP_Refresh", QStringLiteral("Refresh"), [this] { SetFileDisplay(fileDisplay_); });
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
            a->setChecked(i == fileDisplay_);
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

void TqvProjectTree::UpdatePopup() {
    if (!popup_) return;
    const int kind = NodeKind(currentItem());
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
    show("sep4", kind == 1 || kind == 3);
    show("mnuPP_CreateProject", kind == 1 || kind == 2);
    for (const char* o : {"mnuPP_Properties", "sep2", "sep5"}) show(o, kind != 1);
    for (QAction* a : popup_->actions()) {
        if (a->objectName() == QLatin1String("mnuPP_Properties")) {
            if (kind == 2) a->setText(QStringLiteral("Project properties"));
            if (kind == 3) a->setText(QStringLiteral("Document properties"));
            if (kind == 2) popup_->setDefaultAction(a);
        }
        if (a->objectName() == QLatin1String("mnuPP_OpenDoc") && kind == 3) popup_->setDefaultAction(a);
    }
    if (kind != 2 && kind != 3) popup_->setDefaultAction(nullptr);
}

void TqvProjectTree::OpenDocumentCommand() {
    QTreeWidgetItem* node = currentItem();
    if (NodeKind(node) == 1) {
        FullCollapse();
    } else if (NodeKind(node) == 3 && hooks.openDocument) {
        hooks.openDocument(NodeFile(node), ProjectFileOf(node));
    }
}

void TqvProjectTree::PropertiesCommand() {
    QTreeWidgetItem* node = currentItem();
    if (NodeKind(node) == 2)
        ShowProjectProperties(node);
    else if (NodeKind(node) == 3 && hooks.documentProperties)
        hooks.documentProperties(NodeFile(node));
}

void TqvProjectTree::DeleteProjectCommand() {
    QTreeWidgetItem* node = currentItem();
    if (NodeKind(node) != 2) return;
    talvern::ui::Prompt p;
    p.caption = kAppTitle;
    p.text = QStringLiteral("Delete project \"%1?\"").arg(node->text(0));
    p.icon = talvern::ui::Icon::question;
    p.buttons = talvern::ui::Buttons::yesNo;
    if (talvern::ui::ask(p, this).answer != talvern::ui::Answer::no) DeleteProject(node);
}

void TqvProjectTree::AddCurrentDocument() {
    const QList<OpenEditor> editors = hooks.openEditors ? hooks.openEditors() : QList<OpenEditor>();
    const int active = hooks.activeEditor ? hooks.activeEditor() : -1;
    if (active < 0 || active >= editors.size()) return;
    if (editors[active].file.isEmpty()) {
        warn(this, QStringLiteral("This new document must be saved before it can be added to a project."));
        return;
    }
    QTreeWidgetItem* project = currentItem();
    if (NodeKind(project) != 2) return;
    AddDocument(project, editors[active].file);
    if (hooks.setEditorProject) hooks.setEditorProject(active, NodeFile(project));
}

void TqvProjectTree::AddAllDocuments() {
    QTreeWidgetItem* project = currentItem();
    if (NodeKind(project) != 2 || !hooks.openEditors) return;
    const int active = hooks.activeEditor ? hooks.activeEditor() : -1;
    QStringList files;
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
            talvern::ui::Prompt p;
            p.caption = kAppTitle;
            p.text = QStringLiteral(
                "This file must be saved before it can be added to the project.  Save it now?");
            p.icon = talvern::ui::Icon::question;
            p.buttons = talvern::ui::Buttons::yesNo;
            if (talvern::ui::ask(p, this).answer != talvern::ui::Answer::yes) continue;
            if (!hooks.saveEditor || !hooks.saveEditor(i)) continue;
            file = hooks.openEditors().value(i).file;
            if (file.isEmpty()) continue;
        }
        files << file;
        if (hooks.setEditorProject) hooks.setEditorProject(i, NodeFile(project));
    }
    if (!files.isEmpty()) AddDocuments(project, files);
}

void TqvProjectTree::DeleteDocumentCommand() {
    QTreeWidgetItem* node = currentItem();
    if (NodeKind(node) != 3) return;
    bool go = true;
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
    const QString file = NodeFile(node);
    if (!QFileInfo::exists(file) || RecycleFile(file)) RemoveDocumentNode(node);
}

void TqvProjectTree::Edited(QTreeWidgetItem* node, QString& text) {
    if (NodeKind(node) == 2) {
        text = text.left(MaxCaptionLength);
        const QString old = NodeFile(node);
        if (!RenameProject(node, text)) {
            text = editingCaption_;
            return;
        }
        const QString now = NodeFile(node);
        if (now == old || !hooks.openEditors || !hooks.setEditorProject) return;
        const QList<OpenEditor> editors = hooks.openEditors();
        for (int i = 0; i < editors.size(); ++i)
            if (sameNoCase(editors[i].project, old)) hooks.setEditorProject(i, now);
    } else if (NodeKind(node) == 3 && fileDisplay_ == qvtDisplayDocTitle) {
        const QString file = NodeFile(node);
        if (!QFileInfo::exists(file)) {
            warn(this, QStringLiteral("File not found."), talvern::ui::Icon::error);
            text = editingCaption_;
            return;
        }
        Report report;
        if (!SetDocumentTitle(file, text, report)) {
            if (report.kind != Report::none) warn(this, report.text);
            text = editingCaption_;
            return;
        }
        if (hooks.retitleOpenEditors) hooks.retitleOpenEditors(file, text);
    }
}

}  // namespace pennwick
