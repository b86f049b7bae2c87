// The launchers of the tag dialogs: a tag button's action, or the tag under
// the caret, reaches its dialog; the dialog runs modally and its texts go
// into the active editor. They work on any editor behind EditorBase, so the
// tests drive them on the in-memory one.
#pragma once

#include "editor/core/core/editor_base.h"
#include "editor/core/core/tag_actions.h"

#include <QFont>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace pennwick {

class TagDialogWindow;

// What the launchers need of the main window.
struct LauncherHost {
    QWidget* owner = nullptr;
    std::function<EditorBase*()> editor;
    // The active document's folder, or the current folder for an untitled one.
    std::function<QString()> baseFolder;
    std::function<QStringList()> urlChoices;
    std::function<void(const QString&)> addURLHistory;
    std::function<void(const QString&)> insertDocument;
    std::function<void()> focusEditor;
    std::function<void()> hidePopupPanels;
    std::function<QFont()> fixedFont;
    // A file's properties window.
    std::function<void(const QString&)> showProperties;
    // The saved styles changed (the style combo is filled again).
    std::function<void()> stylesChanged;
    QString openFilter;
};

class TagLaunchers {
public:
    explicit TagLaunchers(LauncherHost host) : host_(std::move(host)) {}

    void PerformTagAction(TqvAction action, const QString& tagStart, const QString& tagEnd, bool reCase);
    void RunDialogForTag(const QString& tagText);

    void RunAnchorDialog(const QString& url, bool show, const QString& tag);
    void RunImageDialog(const QString& source, const QString& dynSource, bool show, const QString& tag);
    void RunBodyDialog(const QString& tag);
    void RunFontDialog(const QString& tag, bool baseFont);
    void RunCommentDialog(const QString& tag);
    void RunListDialog();
    void RunMailToDialog();
    void RunServerVarsDialog(bool serverTags);
    void RunQuickStartDialog();
    void RunTableDialog(const QString& tag);
    void RunTableCellDialog(bool header, const QString& tag);
    void RunTableRowDialog(const QString& tag);
    void RunFormDialog(const QString& tag);
    // A new element of that kind (0 text ... 7 reset button).
    void RunFormElementDialog(int kind);
    void RunAppletDialog(const QString& tag);
    void RunParameterDialog(const QString& tag);
    void RunActiveXDialog();
    void RunScriptWizard();
    // The style dialog, and a saved style as a SPAN around the selection.
    void RunStyleSheetDialog();
    void InsertSavedStyle(const QString& name);
    // The two script buttons: an alert or confirm call, and a window.open call.
    void RunMsgBoxDialog();
    void RunOpenWindowDialog();
    void RunTableWizard();
    void RunFrameWizard();
    // Paragraph, heading, break, rule and META: one start text.
    void RunStartOnlyDialog(const QString& name, const QString& tag);
    // Embed and background sound with SOURCE filled in; without SHOW the tag
    // goes in at once.
    void RunSourceDialog(const QString& name, const QString& source, bool show = true);
    // Frameset and floating frame: a start and an end text.
    void RunTagDialog(const QString& name, const QString& tag, bool files);

private:
    EditorBase* editor() const { return host_.editor ? host_.editor() : nullptr; }
    void prepare(TagDialogWindow& dialog, bool files);
    // Runs, then inserts the texts; false when cancelled.
    bool run(TagDialogWindow& dialog, const QString& tag, bool startOnly, bool replace, bool focus = true);
    void insert(const QString& start, const QString& end, bool replace);
    void focusEditor();
    LauncherHost host_;
};

}  // namespace pennwick
