// TfMain's commands that hand a document to another window: New from a
// template, Open from the Web, the open documents, document weight,
// publishing, the tips and the about box.
#include "doc_tools.h"
#include "download_window.h"
#include "editor_tab.h"
#include "file_properties.h"
#include "file_view.h"
#include "html.h"
#include "html_editor.h"
#include "info_windows.h"
#include "main_window.h"
#include "modal.h"
#include "new_document.h"
#include "notice.h"
#include "project_tree.h"
#include "publish.h"
#include "settings.h"
#include "startup.h"

#include "platform/ui/prompt.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>

namespace pennwick {

namespace ui = talvern::ui;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

void warn(const QString& text, QWidget* parent) {
    ui::Prompt p;
    p.caption = kAppTitle;
    p.text = text;
    p.icon = ui::Icon::warning;
    ui::ask(p, parent);
}

}  // namespace

void TfMain::NewFromTemplate() {
    TfNew dialog(this);
    if (RunModal(dialog) != QDialog::Accepted) return;
    NewDocument(dialog.SelectedTemplateFile());
}

void TfMain::OpenFromWeb(const QString& given) {
    if (ShowNotice(6, this) == 2) return;
    const int stored = WebTimeout(RegGetString(kRootKey, s("Timeout"), "30"));
    const QString proxy = RegGetString(kRootKey, s("HTTPProxy"), "");
    QString url;
    int timeout = stored;
    {
        TfOpenFromWeb dialog(this);
        dialog.SetTimeOut(stored);
        dialog.SetURL(given);
        if (RunModal(dialog) != QDialog::Accepted) return;
        timeout = dialog.TimeOut();
        RegPutString(kRootKey, s("Timeout"), timeout);
        url = dialog.URL().trimmed();
    }
    if (url.isEmpty()) return;
    switch (ClassifyWebAddress(url)) {
        case WebAddressKind::refused:
            ui::inform(kAppTitle, s("Files of this type cannot be opened by Pennwick"), this);
            return;
        case WebAddressKind::ask:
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
            QWidget* w;
            ~Enable() { w->setEnabled(true); }
        } enable{this};
        setEnabled(false);
        text = OpenFromTheWeb(this, url, timeout, proxy);
    }
    if (!text.isEmpty()) {
        TqvHTMLEditor* active = ActiveEditor();
        const int flags = (active->wordWrap() ? 1 : 0) | (active->AutoIndent() ? 2 : 0);
        tabHost_->NewDocument(QString(), active->ColorCoding(), flags);
        TqvHTMLEditor* e = ActiveEditor();
        e->setAllText(text);
        e->setCaret({1, 1});
        UpdateForActiveDocument();
    }
    ShowStatusText();
}

void TfMain::ShowCurrentDocuments() {
    QStringList names;
    for (const TqvHTMLEditorTab::Document& d : tabHost_->Documents()) names << d.fileName;
    TfCurrentDocs dialog(names, ActiveFileName(), this);
    if (RunModal(dialog) != QDialog::Accepted) return;
    const QString chosen = dialog.SelectedFile();
    const int tab = int(names.indexOf(chosen));
    if (tab >= 0) tabHost_->SetTabIndex(tab);
}

void TfMain::ShowDocumentWeight(const QString& file) {
    if (!QFileInfo::exists(file)) {
        warn(s("File not found (") + file + s(".)"), this);
        return;
    }
    ShowNotice(9, this);
    TfBandwidth dialog(this);
    dialog.ShowWeight(file);
    RunModal(dialog);
}

void TfMain::ActiveDocumentWeight() {
    TqvHTMLEditor* e = ActiveEditor();
    if (e->allText().isEmpty()) {
        ui::inform(kAppTitle, s("This document is empty."), this);
        return;
    }
    if (e->FileName().isEmpty()) {
        ui::inform(kAppTitle, s("This document must first be saved."), this);
        if (!SaveActiveDocumentAs()) return;
    } else if (!ConfirmSaveActive()) {
        return;
    }
    ShowDocumentWeight(ActiveEditor()->FileName());
}

void TfMain::PublishActiveDocument() {
    if (!ConfirmSaveActive()) return;
    const QString file = ActiveEditor()->FileName();
    if (file.isEmpty()) {
        warn(s("This document has not been saved.  In order to publish it, you must save it first."), this);
        return;
    }
    PublishFiles(this, {file});
    if (ActiveEditor()->isEnabled()) ActiveEditor()->setFocus();
}

void TfMain::PublishSelectedFiles() {
    QStringList files;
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

void TfMain::connectNetCommands() {
    auto on = [this](const char* name, auto f) {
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
        if (!rows.isEmpty()) ShowDocumentWeight(fileList_->ItemPath(rows.first()));
    });
    for (const char* name : {"mnuToolsPublish", "spdPublish"}) on(name, [this] { PublishActiveDocument(); });
    on("mnuPF_ToolsPublish", [this] { PublishSelectedFiles(); });
    on("mnuHelpTips", [this] { ShowTips(); });
    on("mnuHelpAbout", [this] { ShowAbout(); });
    // The project tree's pop-up reaches these windows through its hooks.
    if (auto* tree = findChild<TqvProjectTree*>()) {
        tree->hooks.documentWeight = [this](const QString& file) { ShowDocumentWeight(file); };
        tree->hooks.documentProperties = [this](const QString& file) { ShowFileProperties(file, this); };
        tree->hooks.publish = [this](const QString& file) {
            PublishFiles(this, {file});
            if (ActiveEditor()->isEnabled()) ActiveEditor()->setFocus();
        };
    }
}

}  // namespace pennwick
