// TfMain's document file commands, the list of recent files, the URL
// history and the commands of the file pane.
#include "editor/core/controls/folders.h"
#include "editor/core/core/file_info.h"
#include "editor/core/core/files.h"
#include "editor/core/core/html.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/file_commands.h"
#include "editor/core/ui/file_properties.h"
#include "editor/core/ui/file_view.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"
#include "editor/core/ui/named.h"
#include "editor/core/ui/notice.h"
#include "editor/dialogs/core/project_store.h"
#include "editor/dialogs/ui/launchers.h"

#include "platform/ui/prompt.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QTextBlock>
#include <QTreeView>

namespace pennwick {

namespace ui = talvern::ui;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

// Both lists keep numbered values under their own key, "MRU1" to "MRU10" here and "URL1" to
// "URL30" below, with the newest entry at number 1.
const QString kRecentKey = kRootKey + QStringLiteral("\\MRUDocuments");
const QString kURLKey = kRootKey + QStringLiteral("\\URLHistory");
// Marks an unused slot both in recent_ and as the menu text. AddRecentFile, UpdateRecentMenu and
// the reopen actions all compare against it, so it must never be treated as a file name.
const QString kEmpty = QStringLiteral("[Empty]");
constexpr int kRecentCount = 10;
constexpr int kURLCount = 30;

void errorBox(const QString& text, QWidget* parent) {
    AppBox(parent, text, ui::Icon::error, ui::Buttons::ok);
}

// Looks only at the last path component, so the dot in "site.v2/page" does not count, while any
// dot in the file name itself does, as in "page.old".
bool hasExtension(const QString& path) { return QFileInfo(path).fileName().contains(u'.'); }

// Applying this twice is harmless, because the second call finds the dot that the first one added:
// "page" with "html" gives "page.html", which then stays as it is.
QString withDefaultExtension(const QString& path, const QString& extension) {
    return hasExtension(path) ? path : path + u'.' + extension;
}

}  // namespace

// ---- documents ----

void TfMain::NewDocument(const QString& templateFile) {
    // The new tab takes its settings from the document active now, so they must be read before
    // tabHost_->NewDocument; after that call ActiveEditor() is fetched again to get the new
    // editor.
    TqvHTMLEditor* active = ActiveEditor();
    // Bit 1 is word wrap and bit 2 is auto indent, so a document with both on gives 3.
    // OpenDocument packs the same value.
    const int flags = (active->wordWrap() ? 1 : 0) | (active->AutoIndent() ? 2 : 0);
    WaitCursor wait;
    tabHost_->NewDocument(QString(), active->ColorCoding(), flags);
    TqvHTMLEditor* e = ActiveEditor();
    if (!templateFile.isEmpty() && QFileInfo(templateFile).isFile()) {
        QByteArray bytes;
        // The document stays untitled although its text comes from the template, so an ordinary
        // save asks for a name instead of writing over the template.
        e->SetFileName(QString());
        if (ReadFileText(templateFile, bytes)) e->setAllText(DecodeDocument(bytes).text);
        // The search ignores case, which is the default of QTextDocument::find, but it needs the
        // bare tag: a body tag with attributes is not matched and leaves the caret at the top.
        const QTextCursor found = e->document()->find(s("<BODY>"));
        const int line = found.isNull() ? 0 : found.blockNumber() + 1;
        if (line > 0 && line < e->lineCount())
            e->setCaret({line + 1, 1});
        else
            e->setCaret({1, 1});
    }
    activeFileName_.clear();
    UpdateCaption();
    // Filling in the template must not count as an edit, or closing an untouched new document
    // would ask to save it.
    e->setModified(false);
    saveFolder_.clear();
}

// Returns the tab's index, or -1 when no open document has this file.
int TfMain::findOpenTab(const QString& file) const {
    int found = -1;
    const auto& docs = tabHost_->Documents();
    for (int i = 0; i < docs.size(); ++i)
        if (SameFile(docs[i].fileName, file)) found = i;  // the later one wins
    return found;
}

// With an empty name the user picks one or more files, and cancelling changes nothing. The first
// missing or refused file ends the loop, but the documents opened before it stay open, and the
// window is still brought up to date for whichever one is active.
void TfMain::OpenDocument(const QString& file, int flags, const QString& project) {
    QStringList files;
    if (!file.isEmpty()) {
        files << file;
    } else {
        ui::FileRequest r;
        r.caption = s("Open HTML Document");
        r.suggested = openFolder_;
        r.filter = openFilter_;
        const std::optional<QStringList> chosen = ui::chooseFiles(r, this);
        if (!chosen || chosen->isEmpty()) return;
        files = *chosen;
    }
    WaitCursor wait;
    bool stopped = false;
    for (const QString& name : files) {
        // Only a plain file opens: reading a pipe or a device would never end.
        if (!QFileInfo(name).isFile()) {
            errorBox(s("File not found."), this);
            stopped = true;
            break;
        }
        // A file that is already open gets no second tab. Its tab is brought to the front after a
        // notice, and the text, project and recent files are left as they were.
        const int open = findOpenTab(name);
        if (open >= 0) {
            ShowNotice(2, this);
            tabHost_->SetTabIndex(open);
            continue;
        }
        if (settings_.readOnlyWarning && IsReadOnlyFile(name) &&
            AppBox(this, s("File ") + name + s(" is read only.  Do you still wish to open it?"),
                   ui::Icon::warning, ui::Buttons::yesNo) != ui::Answer::yes) {
            stopped = true;
            break;
        }
        // Fetched anew for each file, so every document takes its settings from the one opened or
        // activated just before it.
        TqvHTMLEditor* active = ActiveEditor();
        const int f = (active->wordWrap() ? 1 : 0) | (active->AutoIndent() ? 2 : 0);
        tabHost_->NewDocument(name, active->ColorCoding(), f);
        // Loading is not an edit. The calls from here on rely on the new tab having become the
        // active one.
        ActiveEditor()->setModified(false);
        ActiveEditor()->SetProjectFile(project);
        AddRecentFile(name);
    }
    // The focus and the remembered folder change only when the whole list went through; the folder
    // is that of the last file, and the panes follow it only if the caller passed FollowFolder.
    if (!stopped) {
        if (isEnabled() && ActiveEditor()->isVisible()) ActiveEditor()->setFocus();
        openFolder_ = QFileInfo(files.last()).absolutePath();
        if (flags & FollowFolder) ShowFolderInPanes(openFolder_);
    }
    UpdateForActiveDocument();
    // A caller that opens several documents in a row passes MoreToCome for the earlier ones, so
    // that the browser view is not rebuilt for each.
    if (Browsing() && !(flags & MoreToCome)) BrowseActiveDocument();
}

void TfMain::InsertDocument(const QString& file) {
    QString name = file;
    if (name.isEmpty()) {
        ui::FileRequest r;
        r.caption = s("Insert Document");
        r.suggested = openFolder_;
        r.filter = openFilter_;
        const std::optional<QString> chosen = ui::chooseFile(r, this);
        if (!chosen) return;
        name = *chosen;
        // Only a file picked in the dialog moves the folder that the next dialog starts in; a name
        // passed by the caller leaves it alone.
        openFolder_ = QFileInfo(name).absolutePath();
    }
    WaitCursor wait;
    if (!QFileInfo(name).isFile()) {
        errorBox(s("File not found."), this);
        return;
    }
    QByteArray bytes;
    if (!ReadFileText(name, bytes)) {
        errorBox(s("Unable to read ") + name + u'.', this);
        return;
    }
    // The text goes in at the editor's insertion point, with its line breaks first brought to CR
    // LF whatever the file used.
    ActiveEditor()->insert(ToCrLf(DecodeDocument(bytes).text));
    if (ActiveEditor()->isVisible()) ActiveEditor()->setFocus();
}

// Returns true only when the document was written. ConfirmSaveActive hands this result on, so a
// refused or failed save also stops the closing that asked for it.
bool TfMain::SaveActiveDocument() {
    TqvHTMLEditor* e = ActiveEditor();
    // This comes before the test for an untitled document because the Unix save handles an empty
    // name itself, by showing its own dialog.
    if (settings_.saveAsUnix) return SaveActiveDocumentUnix(e->FileName());
    if (e->FileName().isEmpty()) return SaveActiveDocumentAs();
    const QString name = e->FileName();
    // Asks only when the file on disk is newer than the age the editor remembers. A file that has
    // vanished meanwhile is written again without a question.
    if (QFileInfo::exists(name) && FileAgeOf(name) > e->FileAge() &&
        AppBox(this,
               s("Another user or process has modified this file since you last saved it.  Save anyway?"),
               ui::Icon::warning, ui::Buttons::yesNo) != ui::Answer::yes)
        return false;
    if (!e->SaveToFile(name)) return false;
    e->setModified(false);
    SetSaveEnabled(false);
    // A row that shows more than the name has to be read again after a save; a list of bare names
    // has nothing that could have changed.
    if (settings_.fileListEnabled && !fileList_->ListOnlyFileNames())
        fileList_->RefreshItem(fileList_->FindCaption(QFileInfo(name).fileName()));
    return true;
}

// True when the file does not exist or the user answers yes; both no and cancel make the caller
// give up its save.
bool TfMain::askOverwrite(const QString& file) {
    if (!QFileInfo::exists(file)) return true;
    return AppBox(this, s("Overwrite \"") + file + u'?', ui::Icon::question, ui::Buttons::yesNoCancel) ==
           ui::Answer::yes;
}

void TfMain::addFileRowIfMissing(const QString& file) {
    const QString bare = QFileInfo(file).fileName();
    // Rows are found by bare name, so the caller should pass a file that belongs to the folder on
    // show.
    if (fileList_->FindCaption(bare) >= 0) return;
    fileList_->AddFile(file);
    fileList_->SelectRow(fileList_->FindCaption(bare));
}

bool TfMain::SaveActiveDocumentAs() {
    TqvHTMLEditor* e = ActiveEditor();
    ui::FileRequest r;
    r.mode = ui::FileRequest::Mode::save;
    r.caption = s("Save As");
    // A named document suggests its own file, an untitled one the folder last used here.
    // NewDocument clears that folder.
    r.suggested = e->FileName().isEmpty() ? saveFolder_ : e->FileName();
    r.filter = openFilter_;
    const std::optional<QString> chosen = ui::chooseFile(r, this);
    if (!chosen) return false;
    saveFolder_ = QFileInfo(*chosen).absolutePath();
    // The extension is added before the overwrite question, so the question is about the file that
    // will really be written: choosing "page" asks about "page.html".
    const QString name = withDefaultExtension(*chosen, settings_.defaultExtension);
    if (!askOverwrite(name)) return false;
    // The document is loaded again from the new file below, so the caret is kept here and put back
    // afterwards.
    const TextPos caret = e->caret();
    if (!e->SaveToFile(name)) return false;
    // The new name is taken on only after the write succeeded; a failed save leaves the document
    // under its old name.
    e->SetFileName(name);
    e->LoadFromFile(name);
    e->setCaret(caret);
    tabHost_->SetDocumentName(tabHost_->TabIndex(), name);
    activeFileName_ = name;
    UpdateCaption();
    e->setModified(false);
    AddRecentFile(name);
    // The file pane lists one folder, so a file saved anywhere else gets no row.
    if (SameFile(QFileInfo(name).absolutePath(), CurrentFolder())) addFileRowIfMissing(name);
    return true;
}

// With a name it writes straight to that file; with an empty one it asks, and the document then
// takes on the chosen name. Only in that second case do the tab, the caption and the file pane
// need changing.
bool TfMain::SaveActiveDocumentUnix(const QString& file) {
    TqvHTMLEditor* e = ActiveEditor();
    QString name = file;
    const bool fromDialog = name.isEmpty();
    if (fromDialog) {
        ui::FileRequest r;
        r.mode = ui::FileRequest::Mode::save;
        r.caption = s("Save as Unix (LF only)");
        r.suggested = saveFolder_;
        r.filter = openFilter_;
        const std::optional<QString> chosen = ui::chooseFile(r, this);
        if (!chosen) return false;
        name = *chosen;
        // The question uses the completed name while name itself is completed just below, for both
        // ways into this method.
        if (!askOverwrite(withDefaultExtension(name, settings_.defaultExtension))) return false;
    }
    name = withDefaultExtension(name, settings_.defaultExtension);
    {
        WaitCursor wait;
        if (!e->WriteDocument(name, LineBreaks::lf)) return false;
    }
    e->setModified(false);
    // Without the new age, AppOnActivate would take this program's own write for a change made by
    // someone else and offer to reload.
    e->RememberFileAge(name);
    SetSaveEnabled(false);
    if (fromDialog) {
        e->SetFileName(name);
        tabHost_->SetDocumentName(tabHost_->TabIndex(), name);
        activeFileName_ = name;
        UpdateCaption();
        addFileRowIfMissing(name);
    }
    return true;
}

void TfMain::SaveAllDocuments() {
    WaitCursor wait;
    // SaveActiveDocument works only on the active tab, so each modified document is brought to the
    // front in turn and the starting tab is restored at the end.
    const int current = tabHost_->TabIndex();
    for (int i = 0; i < tabHost_->Documents().size(); ++i) {
        if (!tabHost_->Documents()[i].editor->isModified()) continue;
        tabHost_->SetTabIndex(i);
        SaveActiveDocument();
    }
    tabHost_->SetTabIndex(current);
}

void TfMain::CloseActiveDocument() {
    if (ConfirmSaveActive()) tabHost_->CloseActiveDocument();
    UpdateForActiveDocument();
    if (QWidget* validator = findChild<QWidget*>(s("pnlValidator"))) validator->hide();
}

// True means the caller may go on and discard the document: it was unmodified, was saved, or the
// user declined to save it. Cancelling the question, or a save that does not succeed, gives false.
bool TfMain::ConfirmSaveActive() {
    TqvHTMLEditor* e = ActiveEditor();
    if (!e->isModified()) return true;
    const QString name = e->FileName().isEmpty() ? s("[Untitled]") : e->FileName();
    switch (AppBox(this, s("Save changes to ") + name + u'?', ui::Icon::question, ui::Buttons::yesNoCancel)) {
        case ui::Answer::yes:
            return SaveActiveDocument();
        case ui::Answer::no:
            return true;
        default:
            return false;
    }
}

bool TfMain::CloseAllDocuments() {
    WaitCursor wait;
    // The count is taken before the loop because every pass closes a tab. Compared with the
    // shrinking size instead, four documents would stop after two passes with two still open.
    const int count = int(tabHost_->Documents().size());
    for (int i = 0; i < count; ++i) {
        // Cancelling here ends the whole operation, but the documents closed in earlier passes
        // stay closed.
        if (ActiveEditor()->isModified() && !ConfirmSaveActive()) {
            UpdateForActiveDocument();
            return false;
        }
        tabHost_->CloseActiveDocument();
    }
    UpdateForActiveDocument();
    return true;
}

bool TfMain::OpenProject(const QString& projectFile) {
    const std::optional<QStringList> list = LoadProjectFileList(projectFile, true);
    if (!list || list->isEmpty()) return false;
    // A missing value counts as "-1", so the open documents are closed first unless the setting
    // says otherwise. If the user cancels that closing, the project is not opened.
    if (RegGetString(kRootKey, s("CloseAllOnProjectOpen"), "-1") == QLatin1String("-1") &&
        !CloseAllDocuments())
        return false;
    // Colouring each document as it opens would make a large project slow.
    const bool coloring = ActiveEditor()->ColorCoding();
    // OpenDocument copies this setting from the active editor to each new tab, so switching it off
    // once keeps it off for the whole run.
    if (coloring) SetColorCoding(false);
    for (int i = 0; i < list->size(); ++i) {
        const QString& file = list->at(i);
        if (!QFileInfo(file).isFile()) continue;  // gone documents are skipped without a word
        const bool last = i == list->size() - 1;
        // Only the last entry of the list may move the panes and refresh the browser view; the
        // ones before it just open.
        OpenDocument(file, last ? (settings_.resetDirOnOpen ? FollowFolder : 0) : MoreToCome, projectFile);
    }
    if (coloring) {
        // The documents were opened with colouring off, so every tab is switched on again, and
        // then the window's own setting.
        for (const TqvHTMLEditorTab::Document& d : tabHost_->Documents())
            if (d.editor) d.editor->SetColorCoding(true);
        SetColorCoding(true);
    }
    return true;
}

// Copies the active editor's state into the window: name, word wrap, save button, caption and
// caret position. It also runs on every page change, so anything that depends on the active
// document belongs here.
void TfMain::UpdateForActiveDocument() {
    TqvHTMLEditor* e = ActiveEditor();
    activeFileName_ = e->FileName();
    SetWordWrap(e->wordWrap());
    SetSaveEnabled(e->isModified());
    UpdateColorCodingCheck();
    UpdateCaption();
    const TextPos caret = e->caret();
    statusPanel_[0]->setText(QStringLiteral(" %1: %2").arg(caret.line).arg(caret.column));
}

void TfMain::AppOnActivate() {
    if (activating_ || !settings_.reloadPromptOnChange) return;
    TqvHTMLEditor* e = ActiveEditor();
    const QString name = e->FileName();
    if (name.isEmpty() || !QFileInfo::exists(name)) return;
    // While a modal window is up, the question waits unless the editor itself has the focus.
    if (QApplication::focusWidget() != e && QApplication::activeModalWidget()) return;
    // Any difference counts here, even an older file put back in place, whereas SaveActiveDocument
    // asks only about a newer one.
    if (FileAgeOf(name) == e->FileAge()) return;
    // The question's own box takes and gives back the activation.
    activating_ = true;
    const ui::Answer a = AppBox(this,
                                s("File \"") + name +
                                    s("\" has changed since you last saved it.  Do you wish to reload it?"
                                      "\r\n\r\n(Warning: You will lose any changes you made if you answer "
                                      "'Yes')"),
                                ui::Icon::question, ui::Buttons::yesNo);
    // Declining stores the file's present age, so the same change is not asked about at the next
    // activation; a later change is.
    if (a == ui::Answer::yes)
        e->Reload();
    else
        e->RememberFileAge(name);
    activating_ = false;
    UpdateForActiveDocument();
}

// ---- recent files ----

void TfMain::LoadRecentFiles() {
    recent_.clear();
    // The list always ends up with ten entries, the unused ones holding the empty marker.
    for (int n = 1; n <= kRecentCount; ++n) {
        const QString v = RegGetString(kRecentKey, QStringLiteral("MRU%1").arg(n), "");
        recent_ << (v.isEmpty() ? kEmpty : v);
    }
    UpdateRecentMenu();
}

void TfMain::SaveRecentFiles() {
    // The key is erased first so that no value from an earlier list survives beside the new ones.
    RegEraseKey(kRecentKey);
    for (int n = 0; n < recent_.size() && n < kRecentCount; ++n)
        if (!RegPutString(kRecentKey, QStringLiteral("MRU%1").arg(n + 1), recent_[n])) break;
}

void TfMain::AddRecentFile(const QString& file) {
    // A file already listed moves to the front instead of appearing twice. At most one entry can
    // match, since each addition removes the earlier one, so the loop stops there. With ten
    // entries and a new file, the tenth drops off.
    for (int i = 0; i < recent_.size(); ++i)
        if (recent_[i] != kEmpty && SameFile(recent_[i], file)) {
            recent_.removeAt(i);
            break;
        }
    recent_.prepend(file);
    while (recent_.size() > kRecentCount) recent_.removeLast();
    UpdateRecentMenu();
}

void TfMain::UpdateRecentMenu() {
    // The menu's existing actions are reused: only their texts change, and the handlers set in
    // connectFileCommands read the text at the moment of the click.
    const QMenu* reopen = findChild<QMenu*>(s("mnuFileReopen"));
    if (!reopen) return;
    const QList<QAction*> items = reopen->actions();
    for (int n = 0; n < items.size() && n < kRecentCount; ++n) {
        const QString text = n < recent_.size() ? recent_[n] : kEmpty;
        items[n]->setText(text);
        items[n]->setEnabled(text != kEmpty);
    }
}

// ---- URL history ----

QStringList TfMain::GetURLChoices() const {
    QStringList out;
    for (int n = 1; n <= kURLCount; ++n) {
        const QString v = RegGetString(kURLKey, QStringLiteral("URL%1").arg(n), "");
        // The values are numbered without gaps, so the first missing one ends the list.
        if (v.isEmpty()) break;
        out << v;
    }
    return out;
}

void TfMain::AddURLHistory(const QString& url) {
    QStringList list = GetURLChoices();
    // Taking the address out before putting it in front keeps it from being listed twice. A new
    // address added to a full list makes 31, and the write loop below leaves the oldest out.
    list.removeOne(url);
    list.prepend(url);
    RegEraseKey(kURLKey);
    for (int n = 0; n < list.size() && n < kURLCount; ++n)
        if (!RegPutString(kURLKey, QStringLiteral("URL%1").arg(n + 1), list[n])) break;
}

// ---- the file pane ----

QString TfMain::CurrentFolder() const { return dirList_->Directory(); }

// A path that does not exist is replaced by the program's folder, and a relative one is ignored.
// Trailing slashes go, so "/a/b//" becomes "/a/b" while "/" stays, and the comparison with the
// current directory below works on the same form.
void TfMain::ShowFolderInPanes(const QString& path) {
    QString folder = path;
    if (!QFileInfo::exists(folder)) folder = ProgramFolder();
    // Only absolute paths name a place in the panes.
    if (!folder.startsWith(u'/')) return;
    while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
    bool ok;
    {
        // The drive box is set here to match the folder; its signals are held back so that its
        // handler cannot jump to the drive's root.
        const QSignalBlocker block(drives_);
        ok = drives_->SetDrive(folder);
    }
    if (ok && QFileInfo(folder).isDir()) {
        // Setting a directory can refill the file list through DirectoryChanged, so it is skipped
        // when the pane already shows this folder.
        if (dirList_->Directory() != folder) dirList_->SetDirectory(folder);
        return;
    }
    // The folder cannot be shown, so the program's folder is stored as the starting one and both
    // panes go there. During startup this happens without a message.
    RegPutString(kRootKey, s("InitialDir"), ProgramFolder());
    if (startupDone_) errorBox(s("Drive not ready."), this);
    const QSignalBlocker block(drives_);
    drives_->SetDrive(ProgramFolder());
    dirList_->SetDirectory(ProgramFolder());
}

void TfMain::FillFileList(const QString& folder) {
    // Folder changes during startup, or with the list switched off, read nothing from the disk.
    if (!startupDone_ || !settings_.fileListEnabled) return;
    WaitCursor wait;
    const std::optional<QStringList> files = ListFilesByMasks(folder, FileListMasks(filter_->currentIndex()));
    // When the folder cannot be listed, the rows already shown are kept.
    if (files) fileList_->LoadFiles(*files);
}

void TfMain::SetFileListEnabled(bool on) {
    settings_.fileListEnabled = on;
    if (QAction* a = action(s("mnuPF_DisableList"))) {
        a->setCheckable(true);
        // The menu item means "disabled", hence the inverted check. setChecked does not emit
        // triggered, so this cannot call the command again.
        a->setChecked(!on);
    }
    QPalette pal = fileList_->palette();
    pal.setColor(QPalette::Base, QApplication::palette().color(on ? QPalette::Base : QPalette::Button));
    fileList_->setPalette(pal);
    if (on) {
        FillFileList(CurrentFolder());
    } else {
        // The scan is stopped before the rows are cleared, so that it does not go on working for
        // rows that are gone.
        fileList_->StopScan();
        fileList_->ClearFiles();
    }
}

void TfMain::FilePopupOpening() {
    const QMenu* popup = findChild<QMenu*>(s("mnuPopupFile"));
    if (!popup) return;
    QList<QAction*> all;
    // A std::function, because the lambda has to call itself to reach the submenus.
    std::function<void(const QMenu*)> collect = [&](const QMenu* m) {
        for (QAction* a : m->actions()) {
            all << a;
            if (a->menu()) collect(a->menu());
        }
    };
    collect(popup);
    const bool scanning = fileList_->Scanning();
    // While the list is being scanned every command is off. Otherwise all are first switched on
    // again, which undoes an earlier disabling, and the table below then sets those that depend on
    // the selection.
    for (QAction* a : all) a->setEnabled(!scanning);
    if (scanning) return;
    const QList<int> rows = fileList_->SelectedRows();
    const bool one = rows.size() == 1, any = !rows.isEmpty();
    // The file's kind is looked up only for a single selected row, since rows[0] must exist.
    const bool html = one && FileKindOf(fileList_->ItemPath(rows[0])) == kHTMLDocument;
    const struct {
        const char* name;
        bool on;
    } states[] = {{"mnuPF_Edit", any},
                  {"mnuPF_InsertTag", one},
                  {"mnuPF_FileCopy", any},
                  {"mnuPF_FileDelete", any},
                  {"mnuPF_FileRename", one},
                  {"mnuPF_FileMove", any},
                  {"mnuPF_Properties", one},
                  {"mnuPF_ToolsPublish", any},
                  {"mnuPF_ToolsVerifyLinks", html},
                  {"mnuPF_ToolsDocumentWeight", html}};
    for (const auto& st : states)
        if (QAction* a = action(s(st.name))) a->setEnabled(st.on);
}

void TfMain::FileEdit() {
    const QList<int> rows = fileList_->SelectedRows();
    QStringList names;
    for (int r : rows) names << fileList_->ItemPath(r);
    int n = 0;
    for (const QString& name : names) {
        const int kind = FileKindOf(name);
        // This is a range test on the kind's enum, so everything from kImage to kOtherFile goes to
        // the system's own program. A new kind placed between the two would go there as well.
        if (kind >= kImage && kind <= kOtherFile) {
            ShellOpenFileWithMessages(name, this);
        } else {
            OpenDocument(name, n < names.size() - 1 ? MoreToCome : 0);
            ++n;
        }
    }
}

void TfMain::FileCopy() {
    QString last;
    for (int r : fileList_->SelectedRows()) {
        const QString from = fileList_->ItemPath(r);
        if (!CopyFileExclusive(from, CopyNameFor(from))) {
            errorBox(s("Unable to copy document."), this);
            continue;
        }
        // Only a successful copy is remembered, and the list is refilled once after the loop; if
        // every copy failed, it is left alone.
        last = from;
    }
    if (!last.isEmpty()) FillFileList(QFileInfo(last).absolutePath());
}

void TfMain::FileDelete() {
    const QList<int> rows = fileList_->SelectedRows();
    if (rows.isEmpty()) return;
    // The paths are collected before anything is removed, because a row number stops naming the
    // same file once rows go. names[i] and rows[i] belong together.
    QStringList names;
    for (int r : rows) names << fileList_->ItemPath(r);
    // All names are checked before the question is asked, so one bad name cancels the whole
    // command with nothing deleted.
    for (const QString& name : names) {
        if (name.contains(u'*')) {
            errorBox(s("This filename contains an illegal wildcard character (*).  Operation cancelled."),
                     this);
            return;
        }
        if (!QFileInfo::exists(name)) {
            errorBox(s("Unable to locate file \"") + name + s("\".  Operation cancelled."), this);
            return;
        }
    }
    const QString question =
        names.size() == 1 ? s("Delete the selected file?") : s("Delete the selected files?");
    if (AppBox(this, question, ui::Icon::question, ui::Buttons::yesNo) == ui::Answer::no) return;
    // Rows go from the last so that the earlier rows keep their numbers.
    for (int i = int(rows.size()) - 1; i >= 0; --i)
        if (RecycleFile(names[i])) fileList_->Model()->removeRows(rows[i], 1);
}

void TfMain::FileProperties() {
    const QList<int> rows = fileList_->SelectedRows();
    if (rows.size() != 1) return;
    ShowFileProperties(fileList_->ItemPath(rows[0]), this);
}

void TfMain::connectFileCommands() {
    onTriggered("spdNew", [this] {
        QAction* b = action(s("spdNew"));
        // The button is off while the document is being made, so a second click cannot start
        // another one meanwhile.
        b->setEnabled(false);
        NewDocument(settings_.documentTemplate);
        b->setEnabled(true);
    });
    for (const char* name : {"mnuFileOpen", "spdOpen", "mnuPE_FileOpen"})
        onTriggered(name, [this] { OpenDocument(QString(), settings_.resetDirOnOpen ? FollowFolder : 0); });
    onTriggered("mnuFileInsert", [this] { InsertDocument(); });
    for (const char* name : {"mnuFileSave", "spdSave", "mnuPE_FileSave"})
        onTriggered(name, [this] { SaveActiveDocument(); });
    for (const char* name : {"mnuFileSaveAs", "mnuPE_FileSaveAs"})
        onTriggered(name, [this] { SaveActiveDocumentAs(); });
    for (const char* name : {"mnuFileSaveAll", "spdSaveAll", "mnuPE_FileSaveAll"})
        onTriggered(name, [this] { SaveAllDocuments(); });
    onTriggered("mnuFileSaveAsUnix", [this] { SaveActiveDocumentUnix(); });
    for (const char* name : {"mnuFileClose", "mnuPE_Close"})
        onTriggered(name, [this] { CloseActiveDocument(); });
    for (const char* name : {"mnuFileCloseAll", "mnuPE_FileCloseAll"})
        onTriggered(name, [this] { CloseAllDocuments(); });
    onTriggered("mnuPE_FileReload", [this] { ReloadActive(); });
    onTriggered("mnuPF_Edit", [this] { FileEdit(); });
    onTriggered("mnuPF_FileCopy", [this] { FileCopy(); });
    onTriggered("mnuPF_FileDelete", [this] { FileDelete(); });
    onTriggered("mnuPF_Refresh", [this] { FillFileList(CurrentFolder()); });
    onTriggered("mnuPF_Properties", [this] { FileProperties(); });
    onTriggered("mnuPF_DisableList", [this] { SetFileListEnabled(!settings_.fileListEnabled); });
    if (QMenu* reopen = findChild<QMenu*>(s("mnuFileReopen"))) {
        int n = 1;
        for (QAction* a : reopen->actions()) {
            // Names run from "mnuMRU_1" in menu order, matching the numbers of the stored values.
            // The actions themselves stay for good, so they are connected only once.
            a->setObjectName(QStringLiteral("mnuMRU_%1").arg(n++));
            connect(a, &QAction::triggered, this, [this, a] {
                if (a->text() != kEmpty) OpenDocument(a->text(), settings_.resetDirOnOpen ? FollowFolder : 0);
            });
        }
    }
    connect(this, &TfMain::openDocumentRequested, this, [this](const QString& path) { OpenDocument(path); });
    connect(this, &TfMain::openProjectRequested, this, [this](const QString& path) { OpenProject(path); });
    // Switching tabs goes through the same update as opening and closing, which keeps the caption,
    // save button and status in step with the active editor.
    connect(tabHost_, &TqvHTMLEditorTab::pageChange, this, [this] { UpdateForActiveDocument(); });

    // The panes: a new folder refills the file list; a drive chosen opens its root.
    connect(dirList_, &TqvDirList::DirectoryChanged, this,
            [this](const QString& folder) { FillFileList(folder); });
    // activated is emitted for the user's choice, not when code sets the box. A drive that cannot
    // be read sends both panes back to the program's folder.
    connect(drives_, &QComboBox::activated, this, [this] {
        const QString root = drives_->Drive();
        if (QFileInfo(root).isDir()) {
            dirList_->SetDirectory(root);
            return;
        }
        if (startupDone_) errorBox(s("Drive not ready."), this);
        const QSignalBlocker block(drives_);
        drives_->SetDrive(ProgramFolder());
        dirList_->SetDirectory(ProgramFolder());
    });
    connect(filter_, &QComboBox::activated, this, [this] { FillFileList(CurrentFolder()); });
    connect(fileList_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The states must be set before the menu appears, since they depend on the selection at
        // that moment.
        FilePopupOpening();
        if (QMenu* popup = findChild<QMenu*>(s("mnuPopupFile")))
            popup->popup(fileList_->viewport()->mapToGlobal(at));
    });
    connect(fileList_, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { FileDoubleClick(fileList_->ItemPath(index.row())); });
}

// Documents and style sheets open in the editor, while media and shortcuts open the dialog that
// inserts a tag for them. multimediaFormat decides the tag: when set, sound and video both use
// "TfEmbed"; otherwise sound uses "TfBGSound" and video goes to the image dialog as its second
// argument. Other kinds do nothing.
void TfMain::FileDoubleClick(const QString& path) {
    if (path.isEmpty()) return;
    const bool netscape = settings_.multimediaFormat;
    switch (FileKindOf(path)) {
        case kHTMLDocument:
        case kStyleSheet:
            OpenDocument(path);
            break;
        case kImage:
            Launchers().RunImageDialog(path, QString(), true, QString());
            break;
        case kSound:
            Launchers().RunSourceDialog(netscape ? s("TfEmbed") : s("TfBGSound"), path);
            break;
        case kVideo:
            if (netscape)
                Launchers().RunSourceDialog(s("TfEmbed"), path);
            else
                Launchers().RunImageDialog(QString(), path, true, QString());
            break;
        case kInternetShortcut:
            Launchers().RunAnchorDialog(ShortcutURLOf(path), true, QString());
            break;
        default:
            break;
    }
}

}  // namespace pennwick
