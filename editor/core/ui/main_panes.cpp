// TfMain's handlers of the file, folder and drive panes: opening or inserting
// a file by its kind, renaming in place, moving, new folders, refreshing, and
// the custom bar's list buttons sharing its width.
#include "editor/core/controls/folders.h"
#include "editor/core/controls/modal.h"
#include "editor/core/controls/small_controls.h"
#include "editor/core/controls/tag_buttons.h"
#include "editor/core/core/file_moves.h"
#include "editor/core/core/html.h"
#include "editor/core/core/network_drives.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/shell.h"
#include "editor/core/core/startup.h"
#include "editor/core/ui/drive_dialogs.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/file_commands.h"
#include "editor/core/ui/file_properties.h"
#include "editor/core/ui/file_view.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"
#include "editor/core/ui/named.h"
#include "editor/dialogs/ui/launchers.h"

#include "platform/ui/prompt.h"

#include <QAction>
#include <QEvent>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QStyledItemDelegate>
#include <QToolBar>

namespace pennwick {

namespace ui = talvern::ui;

namespace {

// Wires the panes' menus, shortcuts and drops to the handlers below, which work on the selected
// rows, the current folder or the chosen drive. A rename runs from the command through an in-place
// editor and its delegate to the disk, and only then to the row; a move goes through a folder
// dialog. Both end by retargeting documents open on the file, so that tabs and caption keep
// pointing at it. Dialog commands act only once accepted, and report failures in a message box.
// Drive commands first require a desktop session, and disconnecting also brings the folder pane
// back to a folder that exists.
QString s(const char* text) { return QString::fromUtf8(text); }

// Edits a row's caption in place: the Delete key belongs to the edit box
// while it is open, and the rename happens as the edit ends.
class CaptionDelegate : public QStyledItemDelegate {
public:
    CaptionDelegate(TfMain& main, QObject* parent) : QStyledItemDelegate(parent), main_(main) {}
    // Pairs with destroyEditor, which gives the Delete key back to the command. The editor itself
    // is still the one the base class builds.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        if (QAction* del = main_.action(s("mnuPF_FileDelete"))) del->setShortcut(QKeySequence());
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
    // Qt calls this after a commit and after a cancel alike, so the shortcut returns even when no
    // rename took place.
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
        if (QAction* del = main_.action(s("mnuPF_FileDelete"))) del->setShortcut(QKeySequence::Delete);
        QStyledItemDelegate::destroyEditor(editor, index);
    }
    // Nothing is written to the model argument. RenameFileRow updates the row itself once the disk
    // rename has worked, so a refused name leaves the old caption showing. An editor that is not a
    // QLineEdit is ignored.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
        if (auto* line = qobject_cast<QLineEdit*>(editor)) main_.RenameFileRow(index.row(), line->text());
    }

private:
    TfMain& main_;
};

}  // namespace

// Expects the panes, bars and tab host to exist already, since it uses them directly. A second
// call would build the pop-up menus and their connections again.
void TfMain::connectPaneCommands() {
    fileList_->Model()->SetCaptionsEditable(true);
    // The view does not take ownership of a delegate, so the list is passed as its parent to
    // delete it. Column 0 is also the column RenameSelectedFile opens for editing.
    fileList_->setItemDelegateForColumn(0, new CaptionDelegate(*this, fileList_));
    // Delete deletes files while the list has the focus and no caption is edited.
    if (QAction* del = action(s("mnuPF_FileDelete"))) {
        del->setShortcut(QKeySequence::Delete);
        // With this context the key works only while a widget holding the action has the focus,
        // which is why the action is also added to the list itself.
        del->setShortcutContext(Qt::WidgetShortcut);
        fileList_->addAction(del);
    }
    onTriggered("mnuPF_FileRename", [this] { RenameSelectedFile(); });
    onTriggered("mnuPF_FileMove", [this] { MoveSelectedFiles(); });
    fileList_->installEventFilter(this);

    // The folder pane's and the drive box's shortcut menus.
    auto* dirPopup = new QMenu(this);
    dirPopup->setObjectName(s("mnuPopupDir"));
    const std::pair<const char*, const char*> dirItems[] = {{"Refresh", "mnuPDirRefresh"},
                                                            {"&Explore from Here...", "mnuPDirExplore"},
                                                            {"&New Folder...", "mnuPDirNew"},
                                                            {"Properties", "mnuPDirProperties"}};
    // The object name goes on the action that addAction returns, before the onTriggered calls
    // below refer to it by that name.
    for (const auto& [text, name] : dirItems) dirPopup->addAction(s(text))->setObjectName(s(name));
    auto* drivePopup = new QMenu(this);
    drivePopup->setObjectName(s("mnuPopupDrive"));
    const std::pair<const char*, const char*> driveItems[] = {
        {"Refresh", "mnuPDriveRefresh"},
        {"Connect network drive...", "mnuPDriveConnect"},
        {"Disconnect network drive...", "mnuPDriveDisconnect"},
        {"&Properties", "mnuPDriveProperties"}};
    for (const auto& [text, name] : driveItems) drivePopup->addAction(s(text))->setObjectName(s(name));
    onTriggered("mnuPDirRefresh", [this] { RefreshFolders(); });
    onTriggered("mnuPDirExplore", [this] { ExploreFolder(); });
    onTriggered("mnuPDirNew", [this] { NewFolder(); });
    onTriggered("mnuPDirProperties", [this] { ShowFileProperties(CurrentFolder(), this); });
    onTriggered("mnuPDriveRefresh", [this] {
        // The drive is read before the refresh and set again after it, so the user's choice
        // carries over the rebuilt list.
        const QString drive = drives_->Drive();
        drives_->RefreshDrives();
        drives_->SetDrive(drive);
    });
    onTriggered("mnuPDriveConnect", [this] { ConnectNetworkDrive(); });
    onTriggered("mnuPDriveDisconnect", [this] { DisconnectNetworkDrive(); });
    onTriggered("mnuPDriveProperties", [this] { ShowFileProperties(drives_->Drive(), this); });
    dirList_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(dirList_, &QWidget::customContextMenuRequested, this, [this, dirPopup](const QPoint& at) {
        // The folder under the pointer opens first, so the menu acts on it.
        const QModelIndex index = dirList_->indexAt(at);
        // A click on empty space gives an invalid index; the menu then acts on the folder that is
        // already current.
        if (index.isValid()) emit dirList_->activated(index);
        // A scrolling view reports the position in viewport coordinates, so the viewport does the
        // mapping. The drive box below maps the point itself.
        dirPopup->popup(dirList_->viewport()->mapToGlobal(at));
    });
    drives_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(drives_, &QWidget::customContextMenuRequested, this,
            [this, drivePopup](const QPoint& at) { drivePopup->popup(drives_->mapToGlobal(at)); });
    if (QToolBar* bar = findChild<QToolBar*>(s("oxDockCustom"))) bar->installEventFilter(this);
    // A bar closed on its own reaches its setter, as the colour bar does.
    connect(custom_, &QToolBar::visibilityChanged, this, [this](bool visible) {
        // The signal also reports false when the main window is hidden, and that must not switch
        // the bar off for good. The setter is called only if the bar is still recorded as shown,
        // the window is visible and the bar really is not.
        if (!visible && customToolbarVisible_ && isVisible() && !custom_->isVisible())
            SetCustomToolbarVisible(false);
    });
    connect(secondary_, &QToolBar::visibilityChanged, this, [this](bool visible) {
        if (!visible && secondaryToolbarVisible_ && isVisible() && !secondary_->isVisible())
            SetSecondaryToolbarVisible(false);
    });
    // The character bar's pop-up.
    auto* charPopup = new QMenu(this);
    charPopup->setObjectName(s("mnuPopupChar"));
    charPopup->addAction(s("&Hide"))->setObjectName(s("mnuPCharHide"));
    onTriggered("mnuPCharHide", [this] { SetSpecialCharVisible(false); });
    special_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(special_, &QWidget::customContextMenuRequested, this,
            [this, charPopup](const QPoint& at) { charPopup->popup(special_->mapToGlobal(at)); });
    // Rows of the file pane dropped on the active document.
    const auto watch = [this](TqvHTMLEditor* editor) {
        // The property marks an editor that is already connected. Without it, each return to a tab
        // would add another connection and one drop would be handled several times.
        if (!editor || editor->property("pennwickPaneDrops").toBool()) return;
        editor->setProperty("pennwickPaneDrops", true);
        connect(editor, &TqvHTMLEditor::paneFilesDropped, this,
                [this](const QStringList& files, int line, int column, bool fromProject) {
                    DropPaneFiles(files, {line, column}, fromProject);
                });
    };
    // The document active now is hooked up here; others are hooked up when they first become
    // active.
    watch(ActiveEditor());
    connect(TabHost(), &TqvHTMLEditorTab::activeDocChange, this, watch);
}

// Only opens the editor on the first selected row, even if several are selected. The rename
// happens later, when the edit is committed and the delegate calls RenameFileRow.
void TfMain::RenameSelectedFile() {
    const QList<int> rows = fileList_->SelectedRows();
    if (rows.isEmpty()) return;
    fileList_->setFocus();
    fileList_->edit(fileList_->Model()->index(rows.first(), 0));
}

// Returns true only if the file was renamed on disk. A row out of range, an empty name or an
// unchanged one returns false silently; a failed rename shows its message first.
bool TfMain::RenameFileRow(int row, const QString& newName) {
    if (row < 0 || row >= fileList_->RowCount()) return false;
    const QFileInfo old(fileList_->ItemPath(row));
    // No name: the caption stays as it was.
    if (newName.isEmpty() || newName == old.fileName()) return false;
    // An empty string means success; other text is the message to show.
    const QString failure = RenameInFolder(old.absolutePath(), old.fileName(), newName);
    if (!failure.isEmpty()) {
        AppBox(this, failure, ui::Icon::error);
        return false;
    }
    // Row and documents change only after the disk has. Renaming x.html to y.html in /home/a gives
    // the row the path /home/a/y.html and the caption y.html, then retargets documents open on
    // /home/a/x.html.
    fileList_->Model()->RenameRow(row, old.absolutePath() + u'/' + newName, newName);
    FollowMovedFile(old.absoluteFilePath(), old.absolutePath() + u'/' + newName);
    return true;
}

// Called after the file has moved, so the old path no longer exists. Absolute paths are compared
// because they can be worked out without the file being there.
void TfMain::FollowMovedFile(const QString& from, const QString& to) {
    const QString was = QFileInfo(from).absoluteFilePath();
    QList<TqvHTMLEditorTab::Document>& docs = tabHost_->Documents();
    for (int i = 0; i < docs.size(); ++i) {
        TqvHTMLEditor* e = docs[i].editor;
        // Untitled documents have no path to compare. The loop does not stop at a match, so a file
        // open in two tabs is updated in both.
        if (e->FileName().isEmpty() || QFileInfo(e->FileName()).absoluteFilePath() != was) continue;
        e->SetFileName(to);
        e->RememberFileAge(to);
        tabHost_->SetDocumentName(i, to);
        // The window's own file name and caption describe the current tab alone, so they stay as
        // they are when a background document is retargeted.
        if (i == tabHost_->TabIndex()) {
            activeFileName_ = to;
            UpdateCaption();
        }
    }
}

void TfMain::MoveSelectedFiles() {
    const QList<int> rows = fileList_->SelectedRows();
    if (rows.isEmpty()) return;
    TqvBrowseDlg browse;
    browse.Title = s("Select Destination Directory");
    browse.Directory = CurrentFolder();
    if (!browse.Execute(this)) return;
    QStringList files;
    // Paths are collected before the first move, so the loop below does not depend on row numbers.
    for (int r : rows) files << fileList_->ItemPath(r);
    // Makes the target end in exactly one added slash where needed: "/" stays "/", and "/home/a"
    // becomes "/home/a/".
    const QString target = browse.Directory.endsWith(u'/') ? browse.Directory : browse.Directory + u'/';
    for (const QString& f : files)
        if (MoveFileNoReplace(f, target + QFileInfo(f).fileName()) != 0)
            AppBox(this, s("Error moving file \"") + f + s("\""), ui::Icon::error);
        else
            FollowMovedFile(f, target + QFileInfo(f).fileName());
    // Refills the list even after failures, since some of the files may have moved.
    FillFileList(CurrentFolder());
}

void TfMain::NewFolder() {
    QInputDialog dialog(this);
    dialog.setObjectName(s("dlgNewFolder"));
    dialog.setWindowTitle(s("New Folder"));
    dialog.setLabelText(s("Enter the new folder name:"));
    // The box starts with the current folder's full path, and the whole text is passed to
    // MakeFolder, so the user extends a path instead of typing a bare name.
    dialog.setTextValue(CurrentFolder());
    dialog.resize(qMax(420, dialog.sizeHint().width()), dialog.sizeHint().height());  // room for a path
    if (RunModal(dialog) != QDialog::Accepted) return;
    const FolderOutcome outcome = MakeFolderOutcome(MakeFolder(dialog.textValue()));
    switch (outcome.kind) {
        case FolderOutcome::made:
            RefreshFolders();
            break;
        case FolderOutcome::exists:
            AppBox(this, outcome.text, ui::Icon::information);
            break;
        case FolderOutcome::failed:
            AppBox(this, outcome.text, ui::Icon::error);
            break;
    }
}

void TfMain::RefreshFolders() {
    WaitCursor wait;
    dirList_->SetDirectory(CurrentFolder());
}

// Started detached, so the file manager outlives the editor. The folder is passed as a separate
// argument with no shell between, so spaces in it need no quoting.
void TfMain::ExploreFolder() { QProcess::startDetached(s("xdg-open"), {CurrentFolder()}); }

namespace {

// Network drives live in the desktop's session; without one there is no network to reach.
bool NetworkPresent(QWidget* parent) {
    if (DesktopSessionPresent()) return true;
    AppBox(parent,
           s("No network is present.\nError (network drives need the desktop's session bus, with GVfs, "
             "and none is running)"),
           ui::Icon::error);
    return false;
}

}  // namespace

void TfMain::ConnectNetworkDrive() {
    if (!NetworkPresent(this)) return;
    TfConnectDrive dialog(this);
    if (RunModal(dialog) != QDialog::Accepted) return;
    // Accepting the dialog does not by itself mean a connection; the outcome decides.
    if (dialog.Result().outcome != DriveOutcome::done) {
        AppBox(this, DriveResultText(dialog.Result(), dialog.Address()), ui::Icon::error);
        return;
    }
    drives_->RefreshDrives();
    // Without the desktop's FUSE folder a share is no drive the panes can show.
    if (dialog.Result().path.isEmpty())
        AppBox(
            this,
            s("%1 is connected, but its files cannot be opened here as local files: the desktop gives it no "
              "local folder (the package gvfs-fuse does).")
                .arg(dialog.Address()),
            ui::Icon::warning);
}

void TfMain::DisconnectNetworkDrive() {
    if (!NetworkPresent(this)) return;
    // Gives the dialog the names of open documents that lie on a share. Each is tested against a
    // list holding that share alone, and untitled documents are skipped.
    const auto openOn = [this](const NetworkShare& share) {
        QStringList open;
        for (const auto& doc : tabHost_->Documents())
            if (!doc.fileName.isEmpty() && ShareOfPath({share}, doc.fileName)) open << doc.fileName;
        return open;
    };
    TfDisconnectDrive dialog(this, MountedShares(), CurrentFolder(), openOn);
    if (RunModal(dialog) != QDialog::Accepted) return;
    if (dialog.Result().outcome != DriveOutcome::done) {
        AppBox(this, DriveResultText(dialog.Result(), dialog.Share().address), ui::Icon::error);
        return;
    }
    // The system's own drive becomes the current one, as the share may have been.
    const QString before = drives_->Drive();
    {
        // Keeps the box's signals from reaching their handlers while it changes; the folder pane
        // is moved explicitly below, and only if needed.
        const QSignalBlocker block(drives_);
        drives_->RefreshDrives();
        drives_->SetDrive(QStringLiteral("/"));
    }
    // If the drive was a share and is now "/", the pane moves to "/". If it was "/" already, the
    // pane moves only when its folder vanished with the share; otherwise the user's place is kept.
    if (before != drives_->Drive() || !QFileInfo(CurrentFolder()).isDir())
        dirList_->SetDirectory(drives_->Drive());
}

void TfMain::LayoutCustomToolbar() {
    // The six lists share the bar's width equally: each as wide as the widest
    // one's caption needs, and any room the bar has beyond that split evenly.
    QList<QWidget*> lists;
    int widest = 0;
    // A first pass finds the widest button and a second applies its width, as the maximum is not
    // known until all have been measured. Buttons that are not found are skipped.
    for (int i = 1; i <= 6; ++i)
        if (QWidget* b = findChild<QWidget*>(QStringLiteral("qvListButton%1").arg(i))) {
            lists << b;
            widest = qMax(widest, b->sizeHint().width());
        }
    for (QWidget* b : lists) {
        // With six buttons and a widest hint of 120, each gets at least 120, 720 in all; 900 of
        // free width would give each 150. The vertical policy is kept.
        b->setMinimumWidth(widest);
        b->setSizePolicy(QSizePolicy::Expanding, b->sizePolicy().verticalPolicy());
    }
}

}  // namespace pennwick
