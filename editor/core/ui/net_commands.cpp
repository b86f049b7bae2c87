// TfMain's commands that hand a document to another window: New from a
// template, Open from the Web, the open documents, document weight,
// publishing, the tips and the about box.
#include "editor/core/controls/modal.h"
#include "editor/core/core/doc_tools.h"
#include "editor/core/core/html.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/shell.h"
#include "editor/core/core/startup.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/file_properties.h"
#include "editor/core/ui/file_view.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/info_windows.h"
#include "editor/core/ui/main_window.h"
#include "editor/core/ui/named.h"
#include "editor/core/ui/new_document.h"
#include "editor/core/ui/notice.h"
#include "editor/core/ui/publish.h"
#include "editor/core/ui/side_tools.h"
#include "editor/core/ui/thumbnail_view.h"
#include "editor/dialogs/ui/download_window.h"
#include "editor/dialogs/ui/launchers.h"
#include "editor/dialogs/ui/link_window.h"
#include "editor/dialogs/ui/project_tree.h"

#include "platform/ui/prompt.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QTabWidget>
#include <QToolButton>

namespace pennwick {

namespace ui = talvern::ui;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

}  // namespace

// Cancelling leaves the open documents alone. An accepted dialog has a selected name, because
// TfNew::accept() refuses to close without one, and the dialog is still alive here to turn that
// name into a path.
void TfMain::NewFromTemplate() {
    TfNew dialog(this);
    if (RunModal(dialog) != QDialog::Accepted) return;
    NewDocument(dialog.SelectedTemplateFile());
}

// Goes from notice to address dialog to address check to download, and a new tab is made only at
// the end, when text has arrived. A notice result of 2 stops the command, as do cancelling and a
// refused address.
void TfMain::OpenFromWeb(const QString& given) {
    if (ShowNotice(6, this) == 2) return;
    // The setting is read as text with "30" as the default. Whatever number WebTimeout makes of
    // it, the dialog's spin box holds it to 5 to 300, so the value written back below is in that
    // range.
    const int stored = WebTimeout(RegGetString(kRootKey, s("Timeout"), "30"));
    const QString proxy = RegGetString(kRootKey, s("HTTPProxy"), "");
    QString url;
    int timeout = stored;
    {
        // The block ends the dialog's life before the download begins. Its destructor passes the
        // typed address to the combo box, and that happens on the cancel path too.
        TfOpenFromWeb dialog(this);
        dialog.SetTimeOut(stored);
        dialog.SetURL(given);
        if (RunModal(dialog) != QDialog::Accepted) return;
        timeout = dialog.TimeOut();
        // Stored as soon as the dialog is accepted, so the new timeout is kept even if the address
        // is then refused or the download brings nothing.
        RegPutString(kRootKey, s("Timeout"), timeout);
        url = dialog.URL().trimmed();
    }
    if (url.isEmpty()) return;
    switch (ClassifyWebAddress(url)) {
        case WebAddressKind::refused:
            ui::inform(kAppTitle, s("Files of this type cannot be opened by Pennwick"), this);
            return;
        case WebAddressKind::ask:
            // Only this kind of address needs a second answer from the user; 2 gives up, and
            // anything else goes on to the download as for a plain document.
            if (ShowNotice(1, this) == 2) return;
            break;
        case WebAddressKind::document:
            break;
    }
    ShowStatusText(s("Retrieving ") + url + s("..."));
    QString text;
    {
        // The download window takes the input meanwhile; the main window
        // comes back whatever the download did.
        struct Enable {
            // Runs when the block is left, by an exception as well, so the window is enabled again
            // before the new tab is filled below.
            QWidget* w;
            ~Enable() { w->setEnabled(true); }
        } enable{this};
        setEnabled(false);
        text = OpenFromTheWeb(this, url, timeout, proxy);
    }
    if (!text.isEmpty()) {
        // The editor in use lends its settings to the new tab, so it must be read before
        // NewDocument() changes which one is active. Word wrap counts 1 and auto indent 2: both on
        // give 3, auto indent alone gives 2.
        TqvHTMLEditor* active = ActiveEditor();
        const int flags = (active->wordWrap() ? 1 : 0) | (active->AutoIndent() ? 2 : 0);
        tabHost_->NewDocument(QString(), active->ColorCoding(), flags);
        // Fetched again because the text belongs in the tab just made, not in the editor whose
        // settings were copied.
        TqvHTMLEditor* e = ActiveEditor();
        e->setAllText(text);
        e->setCaret({1, 1});
        UpdateForActiveDocument();
    }
    // Reached with or without text, so the "Retrieving" message does not depend on a successful
    // download to be replaced.
    ShowStatusText();
}

void TfMain::ShowCurrentDocuments() {
    QStringList names;
    // Names are gathered in tab order, so a position in this list is also a tab index: picking the
    // second of three names gives 1. A name that is not in the list gives -1 and the current tab
    // stays.
    for (const TqvHTMLEditorTab::Document& d : tabHost_->Documents()) names << d.fileName;
    TfCurrentDocs dialog(names, ActiveFileName(), this);
    if (RunModal(dialog) != QDialog::Accepted) return;
    const QString chosen = dialog.SelectedFile();
    const int tab = int(names.indexOf(chosen));
    if (tab >= 0) tabHost_->SetTabIndex(tab);
}

// Shared by the active document, the file list and the project tree, so the file is checked here
// and not by the callers.
void TfMain::ShowDocumentWeight(const QString& file) {
    if (!QFileInfo::exists(file)) {
        Warn(s("File not found (") + file + s(".)"), this);
        return;
    }
    // The answer is not looked at, so the weight window follows whatever it was.
    ShowNotice(9, this);
    TfBandwidth dialog(this);
    dialog.ShowWeight(file);
    RunModal(dialog);
}

// Gets the active document onto disk for commands that work on a file. A document with a name goes
// through ConfirmSaveActive(), one without goes to Save As, and false tells the caller to stop.
bool TfMain::saveActiveFirst() {
    if (!ActiveEditor()->FileName().isEmpty()) return ConfirmSaveActive();
    ui::inform(kAppTitle, s("This document must first be saved."), this);
    return SaveActiveDocumentAs();
}

void TfMain::ActiveDocumentWeight() {
    TqvHTMLEditor* e = ActiveEditor();
    if (e->allText().isEmpty()) {
        ui::inform(kAppTitle, s("This document is empty."), this);
        return;
    }
    // The name is asked for after saving, since Save As may just have given the document its first
    // one.
    if (saveActiveFirst()) ShowDocumentWeight(ActiveEditor()->FileName());
}

// Unlike the weight and link commands this does not offer Save As. A document that is still
// unnamed after ConfirmSaveActive() ends at the warning, so PublishFiles() gets a real name.
void TfMain::PublishActiveDocument() {
    if (!ConfirmSaveActive()) return;
    const QString file = ActiveEditor()->FileName();
    if (file.isEmpty()) {
        Warn(s("This document has not been saved.  In order to publish it, you must save it first."), this);
        return;
    }
    PublishFiles(this, {file});
    // The focus goes back to the text after publishing, but only to an editor that can take it.
    if (ActiveEditor()->isEnabled()) ActiveEditor()->setFocus();
}

void TfMain::PublishSelectedFiles() {
    QStringList files;
    // Turns the selected rows into paths first, so PublishFiles() gets the whole selection in one
    // call.
    for (int row : fileList_->SelectedRows()) files << fileList_->ItemPath(row);
    if (files.isEmpty())
        ui::inform(kAppTitle, s("No files selected."), this);
    else
        PublishFiles(this, files);
    if (ActiveEditor()->isEnabled()) ActiveEditor()->setFocus();
}

void TfMain::ShowTips() {
    TfTip dialog(this);
    RunModal(dialog);
}

void TfMain::ShowAbout() {
    TfAboutTV dialog(this);
    RunModal(dialog);
}

// ---- link checks ----

bool TfMain::runVerifier(const QString& file) {
    // The verifier may change the very file that is open. The reload prompt is off while it runs,
    // and the callers ask their own question once it reports true.
    const bool prompt = settings_.reloadPromptOnChange;
    settings_.reloadPromptOnChange = false;
    // Holds a reference to the live setting and puts the earlier value back after VerifyLinks()
    // has returned, or if it throws. A prompt that was already off therefore stays off.
    struct Restore {
        bool& to;
        bool was;
        ~Restore() { to = was; }
    } restore{settings_.reloadPromptOnChange, prompt};
    return VerifyLinks(file, this);
}

void TfMain::VerifyActiveDocumentLinks() {
    TqvHTMLEditor* e = ActiveEditor();
    if (e->allText().isEmpty()) {
        ui::inform(kAppTitle, s("This document is empty - there is nothing to verify."), this);
        return;
    }
    // The order matters: the notice appears only once the document is saved, and the verifier then
    // reads the file from disk, not the text in the editor.
    if (!saveActiveFirst() || ShowNotice(6, this) == 2) return;
    if (runVerifier(ActiveEditor()->FileName()) &&
        ui::confirm(kAppTitle, s("Reload affected document?"), this)) {
        QApplication::setOverrideCursor(Qt::BlankCursor);
        ActiveEditor()->Reload();
        QApplication::restoreOverrideCursor();
        UpdateForActiveDocument();
    }
}

// Works on a file that need not be open, from the file list or the project tree. After a true
// result, the reload question comes up only if a tab holds that file.
void TfMain::VerifyFileLinks(const QString& file) {
    if (file.isEmpty()) return;
    if (ShowNotice(6, this) == 2) return;
    if (FileKindOf(file) != kHTMLDocument) {
        Warn(s("This function can only be performed on HTML documents."), this);
        return;
    }
    if (!runVerifier(file)) return;
    // Paths differ by case here, so the open tab is the one of that exact file.
    const QList<TqvHTMLEditorTab::Document>& docs = tabHost_->Documents();
    // Unnamed tabs are skipped first, because QFileInfo defines no result for comparing empty
    // names. The first match ends the search, whichever way the question is answered.
    for (int i = 0; i < docs.size(); ++i)
        if (!docs[i].fileName.isEmpty() && QFileInfo(docs[i].fileName) == QFileInfo(file)) {
            if (!ui::confirm(kAppTitle, s("Reload affected document?"), this)) return;
            // Reload() goes to the active editor, so the tab has to come to the front first.
            tabHost_->SetTabIndex(i);
            ActiveEditor()->Reload();
            UpdateForActiveDocument();
            return;
        }
}

// ---- thumbnails ----

void TfMain::ShowThumbnails(const QString& folder) {
    if (folder.isEmpty()) return;
    TfThumbnail window(folder, CacheFolder() + s("/thumbnail.dat"), settings_.thumbnailDir, this);
    // Picking an image runs the image dialog for it and then adds a line break to the active
    // editor.
    window.insertTag = [this](const QString& image) {
        Launchers().RunImageDialog(image, QString(), false, QString());
        ActiveEditor()->InsertTags(s("\r\n"), QString(), false);
    };
    window.properties = [&window](const QString& image) { ShowDocumentProperties(image, &window); };
    // Queued, so Start() runs once RunModal() is handling events and not before the window is up.
    // With the window as context, a call still waiting is dropped when the window goes.
    QMetaObject::invokeMethod(
        &window, [&window] { window.Start(); }, Qt::QueuedConnection);
    RunModal(window);
}

// ---- the launcher bar and the script tree ----

bool TfMain::CreateLauncherBar() {
    // May be called any number of times: an existing bar is found and kept. False means that the
    // page, its row or the configure button is not there, and nothing is made.
    if (findChild<TqvAppBar*>()) return true;
    QWidget* page = findChild<QWidget*>(s("tbsApps"));
    if (!page) return false;
    auto* row = qobject_cast<QHBoxLayout*>(page->layout());
    QToolButton* configure = page->findChild<QToolButton*>(s("spdCustomizeAppBar"));
    if (!row || !configure) return false;
    auto* bar = new TqvAppBar(page);
    // ReadFromRegistry() depends on this location, so it is set first.
    bar->RegistryLocation = kAppBarKey;
    // Placed just after the configure button: with that at index 0 the bar gets 1, ahead of the
    // row's stretch.
    row->insertWidget(row->indexOf(configure) + 1, bar);
    bar->ReadFromRegistry();
    connect(
        bar, &TqvAppBar::OnAppButtonClick, this,
        [this](int index, const QString& file, const QString& line) { AppButtonClick(index, file, line); });
    return true;
}

// A button without a command line opens its file through the shell; one with a command line is
// started as a program. Both report failure through the same message box.
void TfMain::AppButtonClick(int, const QString& file, const QString& commandLine) {
    auto failed = [this](const QString& message) { ui::error(kAppTitle, message, this); };
    if (commandLine.isEmpty()) {
        ShellOpenFile(file, failed, this);
        return;
    }
    // The save question comes up only when the command line refers to the current document, so the
    // program gets the text as saved. Declining there starts nothing.
    if (MentionsCurrent(commandLine) && !ConfirmSaveActive()) return;
    if (!RunCommandLine(file, LauncherArguments(commandLine, ActiveEditor()->FileName())))
        failed(s("Unable to start ") + file + s("."));
}

// Finds the tree or makes it on first use. Callers must allow for null, which comes back when the
// work area or the HTML pages are not found.
TqvScriptTree* TfMain::ScriptTree() {
    if (auto* tree = findChild<TqvScriptTree*>()) return tree;
    QWidget* area = findChild<QWidget*>(s("pnlWorkArea"));
    auto* row = area ? qobject_cast<QHBoxLayout*>(area->layout()) : nullptr;
    QWidget* pages = findChild<QWidget*>(s("pgHTML"));
    if (!row || !pages) return nullptr;
    // Made without a parent; putting it in the row gives it to the work area, which then owns it
    // and lets findChild() find it next time.
    auto* tree = new TqvScriptTree;
    row->insertWidget(row->indexOf(pages) + 1, tree);
    connect(tree, &TqvScriptTree::OnItemSelect, this, [this](const QString& start, const QString& end) {
        ActiveEditor()->InsertTags(start, end, false);
        ActiveEditor()->setFocus();
    });
    return tree;
}

void TfMain::ToggleScriptTree() {
    // A tree just made has not been shown yet, so the first call shows it and the next hides it.
    if (TqvScriptTree* tree = ScriptTree()) tree->SetShown(!tree->isVisible());
}

// Meant to run once, after the actions and pages exist: a second run would connect each command
// again and add another configure button.
void TfMain::connectNetCommands() {
    auto on = [this](const char* name, auto f) {
        // A name without an action is passed over, so a command left out of the menus does no harm
        // here.
        if (QAction* a = action(s(name))) connect(a, &QAction::triggered, this, f);
    };
    for (const char* name : {"mnuFileNew", "mnuPE_FileNew"}) on(name, [this] { NewFromTemplate(); });
    on("mnuFileOpenWeb", [this] { OpenFromWeb(); });
    for (const char* name : {"mnuFileCurrentDocs", "mnuPE_FileCurrentDocuments", "spd2CurrentDocuments"})
        on(name, [this] { ShowCurrentDocuments(); });
    for (const char* name : {"mnuToolsDocumentWeight", "mnuPE_DocWeight"})
        on(name, [this] { ActiveDocumentWeight(); });
    on("mnuPF_ToolsDocumentWeight", [this] {
        const QList<int> rows = fileList_->SelectedRows();
        // Takes the first selected row only; an empty selection does nothing.
        if (!rows.isEmpty()) ShowDocumentWeight(fileList_->ItemPath(rows.first()));
    });
    for (const char* name : {"mnuToolsPublish", "spdPublish"}) on(name, [this] { PublishActiveDocument(); });
    on("mnuPF_ToolsPublish", [this] { PublishSelectedFiles(); });
    for (const char* name : {"mnuToolsVerifyLinks", "spdVerifyLinks"})
        on(name, [this] { VerifyActiveDocumentLinks(); });
    on("mnuPF_ToolsVerifyLinks", [this] {
        const QList<int> rows = fileList_->SelectedRows();
        if (!rows.isEmpty()) VerifyFileLinks(fileList_->ItemPath(rows.first()));
    });
    on("mnuPF_ToolsViewThumbnails", [this] { ShowThumbnails(CurrentFolder()); });
    on("mnuHelpTips", [this] { ShowTips(); });
    on("mnuHelpAbout", [this] { ShowAbout(); });
    connect(this, &TfMain::openFromWebRequested, this, [this](const QString& url) { OpenFromWeb(url); });

    // The "Apps" page: its configure button, and the bar made when first needed.
    if (QWidget* page = findChild<QWidget*>(s("tbsApps"))) {
        // Gives the page the row layout that CreateLauncherBar() looks for and does not make
        // itself.
        QHBoxLayout* row = PageRow(page);
        auto* configure = new QToolButton(page);
        // CreateLauncherBar() finds the button by this name and places the bar beside it, so the
        // two must agree.
        configure->setObjectName(s("spdCustomizeAppBar"));
        configure->setAccessibleName(s("Configure application buttons"));
        configure->setToolTip(s("Configure application buttons"));
        configure->setText(s("..."));
        configure->setFixedSize(25, 25);
        row->insertWidget(0, configure);
        connect(configure, &QToolButton::clicked, this, [this] {
            // The lookup cannot give null here, since true means that a bar exists.
            if (CreateLauncherBar()) findChild<TqvAppBar*>()->Customize();
        });
        if (auto* palette = findChild<QTabWidget*>(s("pgSpeedbar")))
            connect(palette, &QTabWidget::currentChanged, this, [this, palette, page] {
                // Turning to the page makes the bar; later visits find it and change nothing.
                if (palette->currentWidget() == page) CreateLauncherBar();
            });
    }

    // The project tree's pop-up reaches these windows through its hooks.
    if (auto* tree = findChild<TqvProjectTree*>()) {
        tree->hooks.verifyLinks = [this](const QString& file) { VerifyFileLinks(file); };
        tree->hooks.documentWeight = [this](const QString& file) { ShowDocumentWeight(file); };
        tree->hooks.documentProperties = [this](const QString& file) { ShowDocumentProperties(file, this); };
        tree->hooks.publish = [this](const QString& file) {
            PublishFiles(this, {file});
            if (ActiveEditor()->isEnabled()) ActiveEditor()->setFocus();
        };
    }
}

}  // namespace pennwick
