/*
 * Opens the dialogs and wizards that make or edit tags and puts their result into the active
 * document. A button's action enters at PerformTagAction and the text of an existing tag at
 * RunDialogForTag; both look up kTagDialogs, whose rows call the Run methods. Many of those make a
 * window, prepare its file settings and hand it to run(), which loads the tag, shows the window
 * and inserts on OK; the wizards and a few dialogs spell out such steps themselves. The host_
 * callbacks called here may be unset, which skips the step or gives an empty value.
 */
#include "editor/dialogs/ui/launchers.h"

#include "editor/core/controls/modal.h"
#include "editor/core/core/coloring.h"
#include "editor/core/core/editing.h"
#include "editor/core/core/history.h"
#include "editor/core/core/html.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/dialogs/ui/script_windows.h"
#include "editor/dialogs/ui/style_windows.h"
#include "editor/dialogs/ui/tag_windows.h"
#include "editor/dialogs/ui/wizard_windows.h"

#include "platform/ui/prompt.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QWidget>

namespace pennwick {

namespace {

// The hourglass while a dialog is prepared; back to normal in every case.
class Hourglass {
public:
    Hourglass() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~Hourglass() { end(); }
    // Takes back the one cursor this object pushed, at most once, so calling it early and then
    // leaving the scope does not pop a cursor set by other code.
    void end() {
        if (on_) QApplication::restoreOverrideCursor();
        on_ = false;
    }

private:
    bool on_ = true;
};

// A closed wizard is painted away before the slow build that follows: the
// window under it is painted at once, and no other event is handled inside
// the handler that runs the wizard.
void paintAway(QWidget* owner) {
    if (owner) owner->window()->repaint();
}

}  // namespace

namespace {

// A dialog that makes a new tag for a button's action, or edits a tag of its
// kind (TagKindOf); -1: none.
struct DialogRow {
    int action;
    int kind;
    // An empty tag asks for a new one, a filled one for editing it. The rows' lambdas capture
    // nothing, which lets them be plain function pointers.
    void (*run)(TagLaunchers& l, const QString& tag);
};

// The first matching row wins. One row serves both ways in: qvTable runs RunTableDialog with an
// empty tag, and kind 22 runs it with the tag's text. The kinds must stay in step with what
// TagKindOf returns.
const DialogRow kTagDialogs[] = {
    {qvAnchor, 0, [](TagLaunchers& l, const QString& t) { l.RunAnchorDialog({}, true, t); }},
    {qvApplet, 1, [](TagLaunchers& l, const QString& t) { l.RunAppletDialog(t); }},
    {-1, 2, [](TagLaunchers& l, const QString& t) { l.RunStartOnlyDialog(QStringLiteral("TfBGSound"), t); }},
    {qvBody, 3, [](TagLaunchers& l, const QString& t) { l.RunBodyDialog(t); }},
    {-1, 4, [](TagLaunchers& l, const QString& t) { l.RunStartOnlyDialog(QStringLiteral("TfBreak"), t); }},
    {qvComment, 5, [](TagLaunchers& l, const QString& t) { l.RunCommentDialog(t); }},
    {-1, 6, [](TagLaunchers& l, const QString& t) { l.RunStartOnlyDialog(QStringLiteral("TfEmbed"), t); }},
    {qvFont, 7, [](TagLaunchers& l, const QString& t) { l.RunFontDialog(t, false); }},
    {qvBaseFont, 8, [](TagLaunchers& l, const QString& t) { l.RunFontDialog(t, true); }},
    {qvForm, 9, [](TagLaunchers& l, const QString& t) { l.RunFormDialog(t); }},
    {qvFrame, 10,
     [](TagLaunchers& l, const QString& t) { l.RunStartOnlyDialog(QStringLiteral("TfFrame"), t); }},
    {qvFrameSet, 11,
     [](TagLaunchers& l, const QString& t) { l.RunTagDialog(QStringLiteral("TfFrameset"), t, false); }},
    {qvFloatingFrame, 12,
     [](TagLaunchers& l, const QString& t) { l.RunTagDialog(QStringLiteral("TfFloatingFrame"), t, true); }},
    {-1, 13, [](TagLaunchers& l, const QString& t) { l.RunStartOnlyDialog(QStringLiteral("TfHeading"), t); }},
    {qvHorzRule, 14,
     [](TagLaunchers& l, const QString& t) { l.RunStartOnlyDialog(QStringLiteral("TfHorzRule"), t); }},
    {qvImage, 15, [](TagLaunchers& l, const QString& t) { l.RunImageDialog({}, {}, true, t); }},
    {-1, 16,
     [](TagLaunchers& l, const QString& t) { l.RunTagDialog(QStringLiteral("TfMarquee"), t, false); }},
    {qvMeta, 17,
     [](TagLaunchers& l, const QString& t) { l.RunStartOnlyDialog(QStringLiteral("TfMeta"), t); }},
    {qvParameter, 19, [](TagLaunchers& l, const QString& t) { l.RunParameterDialog(t); }},
    {-1, 20,
     [](TagLaunchers& l, const QString& t) { l.RunStartOnlyDialog(QStringLiteral("TfParagraph"), t); }},
    {qvScript, 21,
     [](TagLaunchers& l, const QString& t) { l.RunTagDialog(QStringLiteral("TfScript"), t, true); }},
    {qvTable, 22, [](TagLaunchers& l, const QString& t) { l.RunTableDialog(t); }},
    {qvTableHeader, 23, [](TagLaunchers& l, const QString& t) { l.RunTableCellDialog(true, t); }},
    {qvTableData, 24, [](TagLaunchers& l, const QString& t) { l.RunTableCellDialog(false, t); }},
    {qvTableRow, 25, [](TagLaunchers& l, const QString& t) { l.RunTableRowDialog(t); }},
    {qvTSQuery, 27,
     [](TagLaunchers& l, const QString& t) { l.RunTagDialog(QStringLiteral("TfTSQuery"), t, false); }},
    {qvTSMail, 28,
     [](TagLaunchers& l, const QString& t) { l.RunTagDialog(QStringLiteral("TfTSMail"), t, false); }},
    {qvTSFile, 29,
     [](TagLaunchers& l, const QString& t) { l.RunTagDialog(QStringLiteral("TfTSFile"), t, false); }},
    {qvTSTable, 30,
     [](TagLaunchers& l, const QString& t) { l.RunTagDialog(QStringLiteral("TfTSTable"), t, false); }},
    {qvTSCol, 31,
     [](TagLaunchers& l, const QString& t) { l.RunTagDialog(QStringLiteral("TfTSCol"), t, false); }},
    {-1, 32,
     [](TagLaunchers& l, const QString& t) { l.RunTagDialog(QStringLiteral("TfTSOutput"), t, false); }},
    // Only for a new tag.
    {qvQuickStart, -1, [](TagLaunchers& l, const QString&) { l.RunQuickStartDialog(); }},
    {qvList, -1, [](TagLaunchers& l, const QString&) { l.RunListDialog(); }},
    {qvMailTo, -1, [](TagLaunchers& l, const QString&) { l.RunMailToDialog(); }},
    {qvActiveX, -1, [](TagLaunchers& l, const QString&) { l.RunActiveXDialog(); }},
    {qvTableWizard, -1, [](TagLaunchers& l, const QString&) { l.RunTableWizard(); }},
    {qvScriptWizard, -1, [](TagLaunchers& l, const QString&) { l.RunScriptWizard(); }},
    {qvFrameWizard, -1, [](TagLaunchers& l, const QString&) { l.RunFrameWizard(); }},
};

}  // namespace

// tagStart depends on the action: it is the text to insert for qvSimpleTag, the argument of
// insertDocument for qvInsertFile, and unused for the dialogs, which start with an empty tag.
// reCase matters only to simple tags.
void TagLaunchers::PerformTagAction(TqvAction action, const QString& tagStart, const QString& tagEnd,
                                    bool reCase) {
    if (host_.hidePopupPanels) host_.hidePopupPanels();
    if (action == qvSimpleTag) {
        if (EditorBase* e = editor())
            InsertTags(*e, reCase ? ApplyTagCase(tagStart) : tagStart, reCase ? ApplyTagCase(tagEnd) : tagEnd,
                       false);
        return;
    }
    if (action == qvInsertFile) {
        if (host_.insertDocument) host_.insertDocument(tagStart);
        return;
    }
    // The buttons' own handlers do the colour, form element, script code and
    // customize actions; a separator does nothing.
    for (const DialogRow& d : kTagDialogs)
        if (d.action == action) return d.run(*this, {});
}

// A kind that no row lists, such as 18 or 26, opens nothing.
void TagLaunchers::RunDialogForTag(const QString& tagText) {
    const int kind = TagKindOf(tagText);
    for (const DialogRow& d : kTagDialogs)
        if (d.kind == kind) return d.run(*this, tagText);
}

// Comes before run(), so the file settings are in the model when the tag is loaded. With files
// false the model keeps its own values.
void TagLaunchers::prepare(TagDialogWindow& dialog, bool files) {
    if (!files) return;
    dialog.Model().lowerCaseFiles = RegGetBool(kRootKey, QStringLiteral("LowerCaseFiles"), false);
    dialog.Model().BaseFolder = host_.baseFolder ? host_.baseFolder() : QString();
}

// Without an active editor the text is dropped; run() still returns true, since the dialog was
// accepted.
void TagLaunchers::insert(const QString& start, const QString& end, bool replace) {
    if (EditorBase* e = editor()) InsertTags(*e, start, end, replace);
}

void TagLaunchers::focusEditor() {
    if (host_.focusEditor) host_.focusEditor();
}

// The tag is loaded before the caption is read and before Pull fills the window, so both can
// reflect it. Cancel returns false with the document and the focus untouched. An empty tag opens
// the dialog for a new one; callers pass replace as true only when they edit an existing tag.
bool TagLaunchers::run(TagDialogWindow& dialog, const QString& tag, bool startOnly, bool replace,
                       bool focus) {
    dialog.Model().LoadFromTag(tag);
    dialog.setWindowTitle(dialog.Model().Caption());
    dialog.Pull();
    if (RunModal(dialog) != QDialog::Accepted) return false;
    // The end tag is taken before the start tag, as in RunFontDialog, RunMailToDialog and
    // RunAnchorDialog. A local fixes that order, which the arguments of a single call would not.
    const QString end = startOnly ? QString() : dialog.Model().EndTag();
    const QString start = dialog.Model().StartTag();
    insert(start, end, replace);
    if (focus) focusEditor();
    return true;
}

// For tags inserted without an end tag. When no window is made for the name, the call ends with
// nothing inserted.
void TagLaunchers::RunStartOnlyDialog(const QString& name, const QString& tag) {
    auto dialog = MakeTagWindow(name, host_.owner);
    if (!dialog) return;
    prepare(*dialog, name == QLatin1String("TfFrame") || name == QLatin1String("TfBGSound") ||
                         name == QLatin1String("TfEmbed"));
    // Of the dialogs opened here, only the paragraph one leaves the focus alone after inserting.
    run(*dialog, tag, true, !tag.isEmpty(), name != QLatin1String("TfParagraph"));
}

// Starts a dialog from a source already known, or with show false skips the window and inserts the
// start tag straight away, without moving the focus.
void TagLaunchers::RunSourceDialog(const QString& name, const QString& source, bool show) {
    auto dialog = MakeTagWindow(name, host_.owner);
    if (!dialog) return;
    prepare(*dialog, true);
    dialog->Model().Set(QStringLiteral("SetSource"), source);
    if (!show) {
        insert(dialog->Model().StartTag(), {}, false);
        return;
    }
    run(*dialog, QString(), true, false);
}

void TagLaunchers::RunTagDialog(const QString& name, const QString& tag, bool files) {
    auto dialog = MakeTagWindow(name, host_.owner);
    if (!dialog) return;
    prepare(*dialog, files);
    run(*dialog, tag, false, !tag.isEmpty());
}

void TagLaunchers::RunCommentDialog(const QString& tag) {
    auto dialog = MakeTagWindow(QStringLiteral("TfComment"), host_.owner);
    // The cast is not checked at run time, so the control named memComment has to be a
    // QPlainTextEdit.
    auto* memo = static_cast<QPlainTextEdit*>(dialog->Control(QStringLiteral("memComment")));
    if (host_.fixedFont) memo->setFont(host_.fixedFont());
    memo->setFocus(Qt::OtherFocusReason);
    dialog->Model().LoadFromTag(tag);
    dialog->Pull();
    memo->moveCursor(QTextCursor::End);
    run(*dialog, tag, true, !tag.isEmpty());
}

void TagLaunchers::RunFontDialog(const QString& tag, bool baseFont) {
    Hourglass wait;
    auto dialog = MakeTagWindow(QStringLiteral("TfFont"), host_.owner);
    dialog->Model().LoadFromTag(tag);
    // The switch is set after the load, and so has the last word over the tag. run() would load
    // the tag once more behind it, so its steps stand here instead.
    dialog->Model().Set(QStringLiteral("SetBaseFont"), baseFont ? QStringLiteral("1") : QStringLiteral("0"));
    // Ended before the modal loop; the destructor alone would keep the hourglass up for as long as
    // the dialog is open.
    wait.end();
    dialog->setWindowTitle(dialog->Model().Caption());
    dialog->Pull();
    if (RunModal(*dialog) != QDialog::Accepted) return;
    const QString end = dialog->Model().EndTag();
    insert(dialog->Model().StartTag(), end, !tag.isEmpty());
    focusEditor();
}

void TagLaunchers::RunBodyDialog(const QString& tag) {
    Hourglass wait;
    QString edited = tag;
    // The document's own BODY tag, when it has one, is edited instead of a second.
    if (EditorBase* e = editor(); e && edited.isEmpty()) {
        // Lines count from 1. The search stops at the first line that yields a tag; a "<BODY" for
        // which FindTagAtCaret returns nothing lets it go on to the next line.
        for (int line = 1; line <= e->lineCount() && edited.isEmpty(); ++line) {
            const qsizetype at = e->lineText(line).indexOf(QLatin1String("<BODY"), 0, Qt::CaseInsensitive);
            // Two past the match lies inside the tag, beyond the "<": a match at index 4 gives 6.
            if (at >= 0) edited = FindTagAtCaret(*e, line, static_cast<int>(at) + 2, true, false, 10);
        }
    }
    TfBody dialog(host_.owner);
    prepare(dialog, true);
    wait.end();
    run(dialog, edited, false, !edited.isEmpty());
}

void TagLaunchers::RunListDialog() {
    auto dialog = MakeTagWindow(QStringLiteral("TfList"), host_.owner);
    run(*dialog, {}, true, false);
}

void TagLaunchers::RunServerVarsDialog(bool serverTags) {
    auto dialog = MakeTagWindow(QStringLiteral("TfServerVars"), host_.owner);
    dialog->Model().Set(QStringLiteral("SetServerTagMode"),
                        serverTags ? QStringLiteral("1") : QStringLiteral("0"));
    run(*dialog, {}, true, false);
}

void TagLaunchers::RunQuickStartDialog() {
    TfQuickStart dialog(host_.owner);
    prepare(dialog, true);
    run(dialog, {}, false, false);
}

void TagLaunchers::RunTableDialog(const QString& tag) {
    auto dialog = MakeTagWindow(QStringLiteral("TfTable"), host_.owner);
    prepare(*dialog, true);
    run(*dialog, tag, false, !tag.isEmpty());
}

void TagLaunchers::RunTableCellDialog(bool header, const QString& tag) {
    auto dialog = MakeTagWindow(QStringLiteral("TfTableAttribute"), host_.owner);
    // One window serves header and data cells; the kind reaches the model as text, "1" for a
    // header.
    dialog->Model().Set(QStringLiteral("SetKind"), header ? QStringLiteral("1") : QStringLiteral("0"));
    prepare(*dialog, true);
    run(*dialog, tag, false, !tag.isEmpty());
}

void TagLaunchers::RunTableRowDialog(const QString& tag) {
    auto dialog = MakeTagWindow(QStringLiteral("TfTableRow"), host_.owner);
    run(*dialog, tag, false, !tag.isEmpty());
}

void TagLaunchers::RunFormDialog(const QString& tag) { RunTagDialog(QStringLiteral("TfForm"), tag, false); }

void TagLaunchers::RunFormElementDialog(int kind) {
    auto dialog = MakeTagWindow(QStringLiteral("TfFormElement"), host_.owner);
    dialog->Model().Set(QStringLiteral("SetElementKind"), QString::number(kind));
    dialog->Pull();
    run(*dialog, {}, false, false);
}

void TagLaunchers::RunAppletDialog(const QString& tag) {
    auto dialog = MakeTagWindow(QStringLiteral("TfApplet"), host_.owner);
    dialog->Model().BaseFolder = host_.baseFolder ? host_.baseFolder() : QString();
    // A new applet gets a start and an end tag. An edited one gets only a new start tag in place
    // of the old. The focus is not moved to the editor afterwards.
    run(*dialog, tag, !tag.isEmpty(), !tag.isEmpty(), false);
}

void TagLaunchers::RunParameterDialog(const QString& tag) {
    auto dialog = MakeTagWindow(QStringLiteral("TfParameter"), host_.owner);
    run(*dialog, tag, true, !tag.isEmpty(), false);
}

void TagLaunchers::RunActiveXDialog() {
    Hourglass wait;
    auto dialog = MakeTagWindow(QStringLiteral("TfActiveX"), host_.owner);
    QStringList choices = host_.urlChoices ? host_.urlChoices() : QStringList();
    choices.sort();
    // The result of Field is used unchecked, so the model must have a cboCodeBase field. The list
    // has to be filled before run() pulls the model into the window.
    dialog->Model().Field(QStringLiteral("cboCodeBase"))->items = choices;
    wait.end();
    run(*dialog, {}, false, false, false);
}

void TagLaunchers::RunScriptWizard() {
    TfScriptWizard wizard(host_.owner);
    if (RunModal(wizard) != QDialog::Accepted) return;
    const QString script = wizard.GetScript();
    // The clipboard is an alternative to the document: on this path nothing is inserted and the
    // editor does not get the focus.
    if (wizard.ToClipboardChosen()) {
        QApplication::clipboard()->setText(script);
        talvern::ui::inform(kAppTitle, QStringLiteral("The script has been copied to the clipboard."),
                            host_.owner);
        return;
    }
    insert(script, {}, false);
    focusEditor();
}

void TagLaunchers::RunStyleSheetDialog() {
    TfStyleSheet dialog(SavedStyles(), host_.owner);
    // The result is kept because the style report, sent between the insertion and the focus, goes
    // out on Cancel too.
    const bool ok = RunModal(dialog) == QDialog::Accepted;
    if (ok) insert(dialog.StartTag(), dialog.EndTag(), false);
    // The dialog may have saved or deleted styles whatever its end.
    if (host_.stylesChanged) host_.stylesChanged();
    if (ok) focusEditor();
}

void TagLaunchers::InsertSavedStyle(const QString& name) {
    StyleRecord r;
    if (name.isEmpty() || !SavedStyles().GetStyle(name, r)) return;
    // The end tag is fixed as SPAN, so the text that StyleToCSS returns here has to open one.
    insert(StyleToCSS(1, r), ApplyTagCase(QStringLiteral("</SPAN>")), false);
    focusEditor();
}

void TagLaunchers::RunMsgBoxDialog() {
    // This dialog and the next are not in kTagDialogs, so PerformTagAction has not hidden the
    // panels for them.
    if (host_.hidePopupPanels) host_.hidePopupPanels();
    auto dialog = MakeTagWindow(QStringLiteral("TfJS_MsgBox"), host_.owner);
    run(*dialog, {}, true, false);
}

void TagLaunchers::RunOpenWindowDialog() {
    if (host_.hidePopupPanels) host_.hidePopupPanels();
    auto dialog = MakeTagWindow(QStringLiteral("TfJS_OpenWindow"), host_.owner);
    run(*dialog, {}, true, false);
}

void TagLaunchers::RunTableWizard() {
    Hourglass wait;
    TfTableWizard wizard(host_.owner);
    // The first hourglass covers making the wizard only; a second one, after it closes, covers
    // building and inserting the table.
    wait.end();
    if (RunModal(wizard) != QDialog::Accepted) return;
    paintAway(host_.owner);
    Hourglass building;
    insert(wizard.Model().StartTag(), {}, false);
    focusEditor();
}

void TagLaunchers::RunFrameWizard() {
    Hourglass wait;
    TfFrameWizard wizard(host_.owner);
    wizard.SetURLChoices(host_.urlChoices ? host_.urlChoices() : QStringList());
    // The same two settings that prepare() makes, set here by hand before the wizard is shown.
    wizard.Model().lowerCaseFiles = RegGetBool(kRootKey, QStringLiteral("LowerCaseFiles"), false);
    wizard.Model().BaseFolder = host_.baseFolder ? host_.baseFolder() : QString();
    wait.end();
    if (RunModal(wizard) != QDialog::Accepted) return;
    paintAway(host_.owner);
    Hourglass building;
    insert(wizard.BuildFrameset(), {}, false);
    focusEditor();
}

void TagLaunchers::RunMailToDialog() {
    auto dialog = MakeTagWindow(QStringLiteral("TfMailTo"), host_.owner);
    SavedHistory history;
    history.SetRegistryKey(kRootKey, QStringLiteral("MailTo"));
    dialog->Model().Field(QStringLiteral("qvMailTo"))->items = history.items;
    dialog->Model().Field(QStringLiteral("qvMailTo"))->value =
        RegGetString(kRootKey, QStringLiteral("EMailAddress"), "");
    dialog->Pull();
    if (RunModal(*dialog) != QDialog::Accepted) return;
    // Brings the window's fields into the model, where the address and the tags are read from.
    dialog->Push();
    const QString address = dialog->Model().Value(QStringLiteral("qvMailTo"));
    // Only an accepted dialog reaches this point, so Cancel leaves the saved address and the
    // history as they were.
    RegPutString(kRootKey, QStringLiteral("EMailAddress"), address);
    history.AddHistoryItem(address);
    const QString end = dialog->Model().EndTag();
    insert(dialog->Model().StartTag(), end, false);
    focusEditor();
}

void TagLaunchers::RunImageDialog(const QString& source, const QString& dynSource, bool show,
                                  const QString& tag) {
    TfImg dialog(host_.owner);
    dialog.ShowProperties = host_.showProperties;
    TagDialog& m = dialog.Model();
    m.Set(QStringLiteral("cmdClear"), {});
    prepare(dialog, true);
    // With nothing saved, filling in the image size is on and the alternative text is off. Both
    // are set before the source, so they are in force when it arrives.
    m.Set(QStringLiteral("AutoFillImageSize"),
          RegGetString(kRootKey, QStringLiteral("AutoFillImageSize"), true));
    m.Set(QStringLiteral("AutoFillAltText"),
          RegGetString(kRootKey, QStringLiteral("AutoFillAltText"), false));
    if (!source.isEmpty()) m.Set(QStringLiteral("SetSource"), source);
    if (!dynSource.isEmpty()) m.Set(QStringLiteral("SetDynSource"), dynSource);
    m.LoadFromTag(tag);
    dialog.Pull();
    // With show false the test stops before RunModal, and the tag is inserted from the values set
    // above.
    if (show && RunModal(dialog) != QDialog::Accepted) return;
    insert(m.StartTag(), {}, !tag.isEmpty());
    focusEditor();
}

// Makes or edits a link. Selected text becomes the description of a new one and is replaced by the
// result; with show false the dialog is built but not opened.
void TagLaunchers::RunAnchorDialog(const QString& url, bool show, const QString& tag) {
    const QStringList choices = host_.urlChoices ? host_.urlChoices() : QStringList();
    Hourglass wait;
    TfAnchor dialog(host_.owner);
    TagDialog& m = dialog.Model();
    EditorBase* e = editor();
    const bool autoFill = RegGetBool(kRootKey, QStringLiteral("AutoFillHREF"), true);
    if (show && autoFill) {
        QStringList items = choices;
        Report report;
        if (e) {
            const auto names =
                CollectQuotedValues(QStringLiteral("<A NAME=\""), e->allText(), QString(), true, report);
            // Anchor names in the document become links within the page: a name top is offered as
            // #top. A scan without a result adds nothing.
            for (const QString& n : names.value_or(QStringList())) items << QLatin1Char('#') + n;
        }
        m.Field(QStringLiteral("cboURL"))->items = items;
    }
    dialog.setProperty("openFilter", host_.openFilter);
    prepare(dialog, true);
    if (!url.isEmpty()) m.Set(QStringLiteral("SetURL"), url);
    m.LoadFromTag(tag);
    const bool selection = e && e->hasSelection();
    if (tag.isEmpty() && selection) m.Field(QStringLiteral("memDescription"))->value = e->selectedText();
    dialog.Pull();
    if (!tag.isEmpty()) dialog.adjustSize();
    wait.end();
    if (show && RunModal(dialog) != QDialog::Accepted) return;
    const QString end = m.EndTag();
    const QString start = m.StartTag();
    if (e) {
        InsertTags(*e, start, end, !tag.isEmpty() || selection);
        if (tag.isEmpty() && selection && e->hasSelection()) {
            // Copied first, as select() changes the selection it is read from. An empty selection
            // at the start is left, so the next key typed does not overwrite the new link.
            const TextPos at = e->selection().start;
            e->select(at, at);
        }
    }
    focusEditor();
    const QString href = m.Value(QStringLiteral("cboURL"));
    // Links within the page are kept out of the history: #top is skipped, page.htm is added. With
    // the AutoFillHREF setting off nothing is recorded.
    if (autoFill && !href.isEmpty() && !href.startsWith(QLatin1Char('#')) && host_.addURLHistory)
        host_.addURLHistory(href);
}

}  // namespace pennwick
