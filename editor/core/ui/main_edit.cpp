// TfMain's edit and selection commands: lines to lists, tables and breaks,
// stripping, case, slashes, font sizes, indenting, going to a line, and the
// commands that open the tag, image or document under the caret.
#include "editing.h"
#include "file_commands.h"
#include "html.h"
#include "html_editor.h"
#include "main_window.h"
#include "selection_commands.h"
#include "startup.h"

#include "platform/ui/prompt.h"

#include <QAction>
#include <QFileInfo>
#include <QInputDialog>

namespace pennwick {

namespace ui = talvern::ui;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

ui::Answer box(QWidget* parent, const QString& text, ui::Icon icon, ui::Buttons buttons) {
    ui::Prompt p;
    p.caption = kAppTitle;
    p.text = text;
    p.icon = icon;
    p.buttons = buttons;
    return ui::ask(p, parent).answer;
}

}  // namespace

void TfMain::ConvertSelectedLines(int kind) {
    pennwick::ConvertSelectedLines(*ActiveEditor(), static_cast<LineConversion>(kind));
}

void TfMain::StripOuterTagsOfSelection() {
    const std::optional<QString> kept = StripOuterTags(ActiveEditor()->GetSelectedText());
    if (kept) InsertText(*ActiveEditor(), *kept);
}

void TfMain::SelectionCase(bool upper) {
    InsertText(*ActiveEditor(), AsciiCase(ActiveEditor()->GetSelectedText(), upper));
}

void TfMain::StripAllTagsOfDocument() {
    if (box(this, s("This will strip all HTML tags from the current document.  Continue?"), ui::Icon::warning,
            ui::Buttons::yesNo) == ui::Answer::no)
        return;
    StripTags(*ActiveEditor(), true);
}

void TfMain::ReplaceSlashes() {
    if (box(this, s("Replace all instances of \"\\\" with \"/\"?"), ui::Icon::question, ui::Buttons::yesNo) !=
        ui::Answer::yes)
        return;
    const int n = ActiveEditor()->ReplaceAll(s("\\"), s("/"), false);
    box(this, QString::number(qMax(0, n)) + s(" replacements made."), ui::Icon::information, ui::Buttons::ok);
}

void TfMain::GotoLine() {
    const int n = ActiveEditor()->paragraphCount();
    QInputDialog dlg(this);
    dlg.setObjectName(s("dlgGotoLine"));
    dlg.setWindowTitle(s("Go to Line"));
    dlg.setLabelText(QStringLiteral("Enter Line Number (1 - %1)").arg(n));
    dlg.setTextValue(QString());
    if (dlg.exec() != QDialog::Accepted) return;
    const std::optional<int> line = GotoLineOf(dlg.textValue(), n);
    if (!line) {
        box(this, s("Invalid line number."), ui::Icon::error, ui::Buttons::ok);
        return;
    }
    TqvHTMLEditor* e = ActiveEditor();
    e->setCaret(e->fromParagraph({*line, 1}));
    e->setFocus();
}

void TfMain::EditTagAtCaret() {
    TqvHTMLEditor* e = ActiveEditor();
    const TextPos at = e->caret();
    QString tag;
    if (e->GetSelectedText().startsWith(u'<')) {
        tag = e->FindTagAtCaret(at.line, at.column + 1, false, false);
    } else if (e->TextBetween(at, {at.line, at.column + 1}) != s("<")) {
        tag = e->FindTagAtCaret(at.line, at.column, false, false);
    } else {
        tag = e->FindTagAtCaret(at.line, at.column + 1, false, false);
        if (TagKindOf(tag) != kOtherTag) e->setCaret({at.line, at.column + 1});
    }
    if (TagKindOf(tag) != kOtherTag) EditTagFromPopup();
}

void TfMain::EditTagFromPopup() {
    TqvHTMLEditor* e = ActiveEditor();
    const QString selected = e->GetSelectedText();
    QString tag;
    if (selected.size() < 2) {
        tag = e->FindTagAtCaret(e->caret().line, e->caret().column, true, false);
    } else {
        const TextPos first = e->selection().start;
        if (selected.trimmed().startsWith(u'<'))
            tag = e->FindTagAtCaret(first.line, first.column + int(selected.indexOf(u'<')) + 1, true, false);
        else
            tag = e->FindTagAtCaret(first.line, first.column, true, false);
    }
    // A tag of no known kind opens nothing.
    if (TagKindOf(tag) != kOtherTag) RunDialogForTag(tag);
}

void TfMain::EditLinkedFile(bool anchor) {
    TqvHTMLEditor* e = ActiveEditor();
    const QString tag = e->FindTagAtCaret(e->caret().line, e->caret().column + 1, false, false);
    const QString base = e->FileName().isEmpty() ? CurrentFolder() : QFileInfo(e->FileName()).absolutePath();
    QString value = GetTagAttribute(tag, anchor ? s("HREF=") : s("SRC="));
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
        value = value.mid(1, value.size() - 2);
    if (value.isEmpty()) return;
    if (NamesRemoteFile(value)) {
        box(this, s("This feature can only operate on local files."), ui::Icon::warning, ui::Buttons::ok);
        return;
    }
    const QString file = LocalFileOfLink(base, value, anchor);
    if (anchor)
        OpenDocument(file);
    else
        ShellOpenFileWithMessages(file, this);
}

void TfMain::ReloadActive() {
    TqvHTMLEditor* e = ActiveEditor();
    if (e->isModified() &&
        box(this, s("You will lose your changes if you reload the current file.  Continue?"),
            ui::Icon::warning, ui::Buttons::yesNo) == ui::Answer::no)
        return;
    e->Reload();
    UpdateForActiveDocument();
}

void TfMain::connectEditCommands() {
    auto on = [this](const char* name, auto f) {
        if (QAction* a = action(s(name))) connect(a, &QAction::triggered, this, f);
    };
    const auto ol = int(LineConversion::orderedList), ul = int(LineConversion::unorderedList),
               br = int(LineConversion::breaks);
    for (const char* name : {"mnuSelect_OrdList", "mnuPE_SelectionConvertLinesToOrderedList"})
        on(name, [this, ol] { ConvertSelectedLines(ol); });
    on("mnuPE_SelectionConvertLinesToUnorderedList", [this, ul] { ConvertSelectedLines(ul); });
    on("mnuPE_SelectionAddBR", [this, br] { ConvertSelectedLines(br); });
    on("mnuPE_SelectionStripAllTags", [this] { StripTags(*ActiveEditor(), false); });
    on("mnuPE_SelectionStripOutermostTags", [this] { StripOuterTagsOfSelection(); });
    on("mnuPE_SelectionUppercase", [this] { SelectionCase(true); });
    on("mnuPE_SelectionLowercase", [this] { SelectionCase(false); });
    for (const char* name : {"mnuEditStripAllTags", "spd2StripAllTags"})
        on(name, [this] { StripAllTagsOfDocument(); });
    for (const char* name : {"mnuSearchReplaceSlashes", "spd2ReplaceSlashes"})
        on(name, [this] { ReplaceSlashes(); });
    for (const char* name : {"mnuEditIndent", "spd2Indent"})
        on(name, [this] { IndentLines(*ActiveEditor()); });
    for (const char* name : {"mnuEditUnindent", "spd2Unindent"})
        on(name, [this] { UnindentLines(*ActiveEditor()); });
    on("spdUndo", [this] { ActiveEditor()->undo(); });
    on("mnuTagsFontPlus", [this] {
        ActiveEditor()->InsertTags(ApplyTagCase(s("<FONT SIZE=\"+1\">")), ApplyTagCase(s("</FONT>")), false);
    });
    on("mnuTagsFontMinus", [this] {
        ActiveEditor()->InsertTags(ApplyTagCase(s("<FONT SIZE=\"-1\">")), ApplyTagCase(s("</FONT>")), false);
    });
    for (const char* name : {"mnuEditGoto", "spd2GoToLine"}) on(name, [this] { GotoLine(); });
    on("mnuEdit_EditTag", [this] { EditTagAtCaret(); });
    on("mnuPE_EditTag", [this] { EditTagFromPopup(); });
    on("mnuPE_EditImage", [this] { EditLinkedFile(false); });
    on("mnuPE_EditLinked", [this] { EditLinkedFile(true); });
}

}  // namespace pennwick
