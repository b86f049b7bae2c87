// TfMain's edit and selection commands: lines to lists, tables and breaks,
// stripping, case, slashes, font sizes, indenting, going to a line, and the
// commands that open the tag, image or document under the caret.
#include "editor/core/controls/modal.h"
#include "editor/core/controls/tag_buttons.h"
#include "editor/core/core/editing.h"
#include "editor/core/core/html.h"
#include "editor/core/core/selection_commands.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/shell.h"
#include "editor/core/core/startup.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/file_commands.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"
#include "editor/core/ui/named.h"
#include "editor/core/ui/notice.h"
#include "editor/core/ui/search_dialog.h"
#include "editor/dialogs/ui/tag_windows.h"

#include "platform/ui/prompt.h"

#include <QAction>
#include <QCursor>
#include <QDate>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLocale>
#include <QMenu>
#include <QScreen>
#include <QTabWidget>
#include <QTextDocument>
#include <QTime>

namespace pennwick {

namespace ui = talvern::ui;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

// A search dialog that covers the hit it found moves above the hit, or
// below it where the screen has no room above, so that the hit is read.
void keepClearOfHit(QWidget& dialog, const TqvHTMLEditor& editor) {
    // Find Next can run this search while the dialog is closed, and a hidden dialog covers
    // nothing.
    if (!dialog.isVisible()) return;
    // Two copies of the cursor, one put at each end of the selection, give a caret rectangle for
    // each end; their union stands for the hit.
    QTextCursor start(editor.textCursor()), end(editor.textCursor());
    start.setPosition(editor.textCursor().selectionStart());
    end.setPosition(editor.textCursor().selectionEnd());
    const QRect inView = editor.cursorRect(start).united(editor.cursorRect(end));
    // Half the hit's height is kept free above and below it: a hit 16 pixels high gets 8 on each
    // side, so a band of 32 must stay uncovered.
    const int margin = inView.height() / 2;
    // The caret rectangles are in viewport coordinates, while the dialog's frame is in screen
    // coordinates, so the hit is mapped before the two are compared.
    const QRect hit = QRect(editor.viewport()->mapToGlobal(inView.topLeft()), inView.size())
                          .adjusted(0, -margin, 0, margin);
    const QRect frame = dialog.frameGeometry();
    if (!frame.intersects(hit)) return;
    const QRect screen = dialog.screen() ? dialog.screen()->availableGeometry() : QRect();
    // QRect::bottom() is the last row inside the rectangle, hence the + 1 for the first free row
    // below. With the hit's top at 200 and a dialog 150 high, above is 50 and the dialog ends
    // right where the hit begins.
    const int above = hit.top() - frame.height(), below = hit.bottom() + 1;
    // Above is tried first, and is taken unchecked when no screen is known. Where neither place
    // has room the dialog stays where it is. The left edge is kept in both moves.
    if (screen.isNull() || above >= screen.top())
        dialog.move(frame.left(), above);
    else if (below + frame.height() <= screen.bottom() + 1)
        dialog.move(frame.left(), below);
}

}  // namespace

// The kind travels as an int holding a LineConversion value. The namespace must be named in the
// call, because the member hides the free function of the same name.
void TfMain::ConvertSelectedLines(int kind) {
    pennwick::ConvertSelectedLines(*ActiveEditor(), static_cast<LineConversion>(kind));
}

void TfMain::ConvertLinesToTable() {
    bool rows = true;
    {
        // The inner block ends the dialog's life before the document is changed; only the choice
        // made in it is carried out. Cancelling returns with the text untouched.
        TfConvertTable dialog(this);
        if (RunModal(dialog) != QDialog::Accepted) return;
        rows = dialog.LinesAreRows();
    }
    ConvertSelectedLines(int(rows ? LineConversion::tableRows : LineConversion::tableCells));
}

void TfMain::ConvertTagCaseOfDocument() {
    bool upper = true;
    {
        // As in ConvertLinesToTable, the dialog is gone before the conversion starts, and anything
        // but acceptance leaves the document alone.
        TfConvertTags dialog(this);
        if (RunModal(dialog) != QDialog::Accepted) return;
        upper = dialog.UpperCaseChosen();
    }
    ConvertTagCase(*ActiveEditor(), upper);
}

void TfMain::StripOuterTagsOfSelection() {
    const std::optional<QString> kept = StripOuterTags(ActiveEditor()->GetSelectedText());
    // No value means there is nothing to put back, so the selection stays as it is. An empty
    // string is still a value and is inserted.
    if (kept) InsertText(*ActiveEditor(), *kept);
}

void TfMain::SelectionCase(bool upper) {
    InsertText(*ActiveEditor(), AsciiCase(ActiveEditor()->GetSelectedText(), upper));
}

void TfMain::StripAllTagsOfDocument() {
    if (AppBox(this, s("This will strip all HTML tags from the current document.  Continue?"),
               ui::Icon::warning, ui::Buttons::yesNo) == ui::Answer::no)
        return;
    // The flag true goes with the whole document; the pop-up's command for the selection passes
    // false to the same function and asks nothing first.
    StripTags(*ActiveEditor(), true);
}

void TfMain::ReplaceSlashes() {
    if (AppBox(this, s("Replace all instances of \"\\\" with \"/\"?"), ui::Icon::question,
               ui::Buttons::yesNo) != ui::Answer::yes)
        return;
    const int n = ActiveEditor()->ReplaceAll(s("\\"), s("/"), false);
    // A negative result from ReplaceAll is reported as 0 replacements.
    AppBox(this, QString::number(qMax(0, n)) + s(" replacements made."), ui::Icon::information,
           ui::Buttons::ok);
}

void TfMain::GotoLine() {
    const int n = ActiveEditor()->paragraphCount();
    QInputDialog dlg(this);
    dlg.setObjectName(s("dlgGotoLine"));
    dlg.setWindowTitle(s("Go to Line"));
    // The paragraph count taken before the dialog opens serves twice: as the upper end shown in
    // the prompt and as the limit handed to GotoLineOf.
    dlg.setLabelText(QStringLiteral("Enter Line Number (1 - %1)").arg(n));
    dlg.setTextValue(QString());
    if (RunModal(dlg) != QDialog::Accepted) return;
    // The dialog takes free text, so the entry is checked only after it is accepted. No value
    // means it was not a usable line number, and the caret then stays put.
    const std::optional<int> line = GotoLineOf(dlg.textValue(), n);
    if (!line) {
        AppBox(this, s("Invalid line number."), ui::Icon::error, ui::Buttons::ok);
        return;
    }
    TqvHTMLEditor* e = ActiveEditor();
    // The number typed counts paragraphs, while setCaret wants the editor's own position, so
    // fromParagraph converts one to the other.
    e->setCaret(e->fromParagraph({*line, 1}));
    e->setFocus();
}

// Looks for a tag at the caret without opening anything, and hands over to EditTagFromPopup only
// when the tag is of a known kind. That method searches again by itself, so the caret or selection
// left here must lead it to the same tag.
void TfMain::EditTagAtCaret() {
    TqvHTMLEditor* e = ActiveEditor();
    const TextPos at = e->caret();
    QString tag;
    // The selection's own start tells EditTagFromPopup where to look when it holds two characters
    // or more, so the caret need not move in this case.
    if (e->GetSelectedText().startsWith(u'<')) {
        tag = e->FindTagAtCaret(at.line, at.column + 1, false, false);
    } else if (e->TextBetween(at, {at.line, at.column + 1}) != s("<")) {
        tag = e->FindTagAtCaret(at.line, at.column, false, false);
    } else {
        // The caret stands just before a "<", so the search begins one column further on, inside
        // the tag. With the caret at column 4 it looks at column 5, and the caret is moved to 5
        // too, since EditTagFromPopup searches at the caret itself. For an unknown tag the caret
        // does not move.
        tag = e->FindTagAtCaret(at.line, at.column + 1, false, false);
        if (TagKindOf(tag) != kOtherTag) e->setCaret({at.line, at.column + 1});
    }
    if (TagKindOf(tag) != kOtherTag) EditTagFromPopup();
}

void TfMain::EditTagFromPopup() {
    TqvHTMLEditor* e = ActiveEditor();
    const QString selected = e->GetSelectedText();
    QString tag;
    // A selection of no or one character counts as a bare caret.
    if (selected.size() < 2) {
        tag = e->FindTagAtCaret(e->caret().line, e->caret().column, true, false);
    } else {
        // The search starts from the selection's start, not from the caret, which may be at either
        // end. When the selected text opens with a tag, leading blanks are skipped: for two blanks
        // and then "<B>", selected from column 3, indexOf gives 2 and the search column is 3 + 2 +
        // 1 = 6, just past the "<".
        const TextPos first = e->selection().start;
        if (selected.trimmed().startsWith(u'<'))
            tag = e->FindTagAtCaret(first.line, first.column + int(selected.indexOf(u'<')) + 1, true, false);
        else
            tag = e->FindTagAtCaret(first.line, first.column, true, false);
    }
    // A tag of no known kind opens nothing.
    if (TagKindOf(tag) != kOtherTag) RunDialogForTag(tag);
}

// With anchor true the HREF of the tag is opened as a document in the editor; with false the SRC
// is handed to the shell.
void TfMain::EditLinkedFile(bool anchor) {
    TqvHTMLEditor* e = ActiveEditor();
    const QString tag = e->FindTagAtCaret(e->caret().line, e->caret().column + 1, false, false);
    // A relative link is resolved against the document's own folder, or against the current folder
    // while the document has no file name.
    const QString base = e->FileName().isEmpty() ? CurrentFolder() : QFileInfo(e->FileName()).absolutePath();
    QString value = GetTagAttribute(tag, anchor ? s("HREF=") : s("SRC="));
    // The quotes go only as a pair, and the length test keeps a single quote from being taken for
    // both ends. A quoted a.gif is 7 characters long, and mid(1, 5) leaves the name.
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
        value = value.mid(1, value.size() - 2);
    // This must follow the unquoting: a value written as two quotes with nothing between them
    // becomes empty only then.
    if (value.isEmpty()) return;
    // Tested before the value is made into a path, because an address has no local file to resolve
    // to.
    if (NamesRemoteFile(value)) {
        AppBox(this, s("This feature can only operate on local files."), ui::Icon::warning, ui::Buttons::ok);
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
    // The question comes only when there are changes to lose; an unmodified document is reloaded
    // at once.
    if (e->isModified() &&
        AppBox(this, s("You will lose your changes if you reload the current file.  Continue?"),
               ui::Icon::warning, ui::Buttons::yesNo) == ui::Answer::no)
        return;
    e->Reload();
    UpdateForActiveDocument();
}

void TfMain::EditMenuOpening() {
    TqvHTMLEditor* e = ActiveEditor();
    action(s("mnuEditPaste"))->setEnabled(ClipboardHasText());
    // The document's undo stack knows nothing of the read-only state, so both are asked.
    action(s("mnuEditUndo"))->setEnabled(!e->isReadOnly() && e->document()->isUndoAvailable());
    action(s("mnuEditGoto"))->setEnabled(e->paragraphCount() >= 1);
}

// Sets up the editor's pop-up for the place clicked, and has to run before the menu is shown. The
// names below are indexed by what TagKindOf returns, 0 to 32, so their order must match those
// kinds. The empty names at 18 and 26 hold the places of kinds that get no edit command.
void TfMain::EditPopupOpening(const QPoint& viewportPos) {
    static const char* const kKinds[] = {"Anchor",
                                         "Applet",
                                         "BGSound",
                                         "Body",
                                         "BR",
                                         "Comment",
                                         "Embed",
                                         "Font",
                                         "Base Font",
                                         "Form",
                                         "Frame",
                                         "Frameset",
                                         "Floating Frame",
                                         "Heading",
                                         "Horz. Rule",
                                         "Image",
                                         "Marquee",
                                         "Meta",
                                         "",
                                         "Parameter",
                                         "Paragraph",
                                         "Script",
                                         "Table",
                                         "Table Header",
                                         "Table Data",
                                         "Table Row",
                                         "",
                                         "TSQuery",
                                         "TSMail",
                                         "TSFile",
                                         "TSTable",
                                         "TSCol",
                                         "TSOutput"};
    TqvHTMLEditor* e = ActiveEditor();
    QAction* image = action(s("mnuPE_EditImage"));
    QAction* linked = action(s("mnuPE_EditLinked"));
    // Both items start hidden, because the early return below leaves them so; only a tag with a
    // local link brings one back.
    image->setVisible(false);
    linked->setVisible(false);
    action(s("mnuPE_Paste"))->setEnabled(ClipboardHasText());
    action(s("mnuPE_Undo"))->setEnabled(!e->isReadOnly() && e->document()->isUndoAvailable());
    action(s("mnuPE_Selection"))->setEnabled(e->hasSelection());
    action(s("mnuPE_FileReload"))->setEnabled(!e->FileName().isEmpty());
    const TextPos at = e->PositionAt(viewportPos);
    // A click inside the selection leaves it alone, so that the selection commands still have
    // their text. A click elsewhere moves the caret there, unless the line found lies past the
    // visible ones; the tag is then looked up at the old caret.
    if (!e->PosInSelection(at.line, at.column) && at.line < e->firstVisibleLine() + e->visibleLineCount())
        e->setCaret(at);
    const TextPos caret = e->caret();
    const QString tag = e->FindTagAtCaret(caret.line, caret.column, false, false);
    const int kind = TagKindOf(tag);
    QAction* edit = action(s("mnuPE_EditTag"));
    // The bound 32 is the last index of kKinds and keeps the lookup inside the array, so it has to
    // change with the table.
    if (kind == kOtherTag || kind < 0 || kind > 32 || !*kKinds[kind]) {
        edit->setEnabled(false);
        edit->setText(s("Edit Tag"));
        return;
    }
    edit->setEnabled(true);
    edit->setText(s("Edit ") + QString::fromUtf8(kKinds[kind]) + s(" Tag..."));
    // The upper-case copy lets the attribute names match however the tag is written.
    const QString up = AsciiCase(tag, true);
    // Kinds 0 and 15 are the Anchor and Image entries of kKinds. An anchor without an HREF gets no
    // item for opening a linked file. EditLinkedFile later makes its own test on the attribute's
    // value alone.
    if (kind == 0 && !NamesRemoteFile(tag) && up.contains(s("HREF="))) linked->setVisible(true);
    if (kind == 15 && !NamesRemoteFile(tag) && up.contains(s("SRC="))) image->setVisible(true);
}

// ---- the tag palette's pages ----

namespace {

// Ties a pop-up item to its tab and its stored setting. TogglePalettePage and PalettePopupOpening
// compare the caption with a menu text that has been put in upper case and rid of its "&", so a
// caption with a small letter or an "&" would never match.
struct PalettePage {
    const char* caption;  // the pop-up item's, upper case
    const char* page;     // the tab's object name
    const char* value;    // under ROOT\SpeedBar
    bool shown;           // by default
};
// In the order the set-up reads them.
const PalettePage kPalettePages[] = {{"FONTS", "tbsFonts", "Fonts_Visible", true},
                                     {"TABLES", "tbsTables", "Tables_Visible", true},
                                     {"FRAMES", "tbsFrames", "Frames_Visible", true},
                                     {"FORMS", "tbsForms", "Forms_Visible", false},
                                     {"LISTS", "tbsLists", "Lists_Visible", true},
                                     {"TAGS", "tbsTags", "TagList_Visible", false},
                                     {"STYLES", "tbsStyles", "Styles_Visible", true},
                                     {"OTHER", "tbsOther", "Other_Visible", true},
                                     {"APPS", "tbsApps", "Apps_Visible", true},
                                     {"ASP (IIS 3.0)", "tbsASP", "ASP_Visible", false},
                                     {"TSML (TESSALINE)", "tbsTSML", "TSML_Visible", true},
                                     {"JAVASCRIPT", "tbsJavaScript", "JavaScript_Visible", false}};
const QString kSpeedBar = kRootKey + QStringLiteral("\\SpeedBar");

}  // namespace

// Fills the palette, then sets which pages are shown. The buttons must be made first, since the
// later steps find them by object name.
void TfMain::SetupTagPalette() {
    // The stock buttons, each page's in a row; those with their own click
    // handler are left for that handler to take by name.
    for (const StockTagButton& stock : StockTagButtons()) {
        QWidget* page = findChild<QWidget*>(s("tbs") + s(stock.page));
        if (!page) continue;
        QHBoxLayout* row = PageRow(page);
        auto* b = new TqvTagButton(stock, page);
        // Each button goes in before the row's last item, so that item stays at the end and the
        // buttons keep the order of the stock list.
        row->insertWidget(row->count() - 1, b);
        // The handler reads the button's texts at the click, not now, so texts set further down or
        // changed later by UpdateParagraphButton are the ones used.
        if (!stock.ownHandler)
            connect(b, &QToolButton::clicked, this,
                    [this, b] { PerformTagAction(b->Action, b->TagStart, b->TagEnd, b->Recase()); });
    }
    // The two buttons whose texts are built as the window starts.
    if (auto* dl = findChild<TqvTagButton*>(s("Lists/Definition list"))) {
        // The pair forms a list around the text between them: the opening tag, a tabbed line with
        // an empty term and definition, then the closing tag on its own.
        dl->TagStart = ApplyTagCase(s("<DL>")) + s("\r\n\t") + ApplyTagCase(s("<DT> <DD>")) + s("\r\n");
        dl->TagEnd = ApplyTagCase(s("</DL>")) + s("\r\n");
    }
    if (auto* map = findChild<TqvTagButton*>(s("Other/Image Map"))) {
        // The start text stops inside the NAME quotes and the end text closes them, so what stands
        // between becomes the map's name: around nav, with upper-case tags, this gives <MAP
        // NAME="nav"> and then the area line.
        map->TagStart = ApplyTagCase(s("<MAP NAME=\""));
        map->TagEnd = s("\">\r\n\t") + ApplyTagCase(s("<AREA SHAPE=\"\" COORDS=\"\" HREF=\"\">")) +
                      s("\r\n") + ApplyTagCase(s("</MAP>"));
    }
    UpdateParagraphButton();
    for (const PalettePage& p : kPalettePages) {
        // A page that is not found gives an index of -1 and is passed over.
        const int at = palette_->indexOf(findChild<QWidget*>(s(p.page)));
        if (at >= 0) palette_->setTabVisible(at, RegGetBool(kSpeedBar, s(p.value), p.shown));
    }
}

// The button holds a copy of what the setting asks for, so this has to be called again whenever
// closeParagraphTags changes. An empty end text leaves only the start tag to insert.
void TfMain::UpdateParagraphButton() {
    if (auto* p = findChild<TqvTagButton*>(s("QuickTab/Paragraph")))
        p->TagEnd = settings_.closeParagraphTags ? s("</P>") : QString();
}

void TfMain::TogglePalettePage(const QString& caption) {
    // The menu text may carry a mnemonic: "&Fonts" becomes "FONTS" and matches the first row. A
    // caption found in no row does nothing.
    const QString up = AsciiCase(caption, true).remove(u'&');
    for (const PalettePage& p : kPalettePages) {
        if (up != s(p.caption)) continue;
        if ((up == s("ASP (IIS 3.0)") || up == s("JAVASCRIPT")) &&
            !ActiveEditor()->Coding().fullScriptColoring)
            ShowNotice(14, this);
        palette_->setCurrentIndex(0);  // QuickTab, so the page toggled is never the active one
        const int at = palette_->indexOf(findChild<QWidget*>(s(p.page)));
        if (at < 0) return;
        // The new state is the opposite of what the tab shows now, and is stored under the value
        // name that SetupTagPalette reads at the next start.
        const bool shown = !palette_->isTabVisible(at);
        palette_->setTabVisible(at, shown);
        RegPutString(kSpeedBar, s(p.value), shown);
        return;
    }
}

void TfMain::PalettePopupOpening() {
    const QMenu* popup = findChild<QMenu*>(s("mnuPopupToolbar"));
    if (!popup) return;
    for (QAction* a : popup->actions()) {
        const QString up = AsciiCase(a->text(), true).remove(u'&');
        for (const PalettePage& p : kPalettePages)
            if (up == s(p.caption)) {
                // Triggering a checkable action flips its own mark, so the mark is set anew from
                // the tab at each opening. Items that match no page are left as they are.
                a->setCheckable(true);
                a->setChecked(palette_->isTabVisible(palette_->indexOf(findChild<QWidget*>(s(p.page)))));
            }
    }
}

// ---- outside browsers ----

bool TfMain::LaunchBrowser(const QString& location, bool useDDE, int setting) {
    TqvHTMLEditor* e = ActiveEditor();
    QString file;
    // Setting 2 shows the text as it stands through a temporary copy and saves nothing. Setting 1
    // saves a modified document without asking, and any other value leaves the matter to
    // ConfirmSaveActive. A document without a file name must first be saved under one, whichever
    // of these two holds.
    if (setting == 2) {
        PurgeTempCopies();
        // The copy lies beside the document, so that its relative links still lead to the same
        // files.
        const QString folder =
            e->FileName().isEmpty() ? CurrentFolder() : QFileInfo(e->FileName()).absolutePath();
        file = MakeTempCopyName(folder, s(".htm"));
        // A copy is put on the list only once it has been written; without a name or a successful
        // write no browser is started.
        if (file.isEmpty() || !e->WriteDocument(file, e->LineBreakKind())) return false;
        AddTempCopy(file);
    } else {
        if (e->FileName().isEmpty()) {
            if (AppBox(this, s("This document must be saved in order to display it."),
                       talvern::ui::Icon::information, ui::Buttons::okCancel) == ui::Answer::cancel ||
                !SaveActiveDocumentAs())
                return false;
        } else if (setting == 1) {
            // A failed save stops the launch, as the browser would otherwise show the older text
            // on disk.
            if (e->isModified() && !SaveActiveDocument()) return false;
        } else if (!ConfirmSaveActive()) {
            return false;
        }
        // Read only now, because Save As may just have given the document its name.
        file = e->FileName();
    }
    const BrowserCommand command = BrowserCommandFor(location, useDDE, file);
    // With no program to run, the file itself goes to the shell. True is returned whatever the
    // shell does, as that call shows its own messages.
    if (command.program.isEmpty()) {
        ShellOpenFileWithMessages(file, this);
        return true;
    }
    return RunCommandLine(command.program, command.arguments);
}

void TfMain::BrowseExternal() {
    // With two or more browsers the user picks from a list at the pointer, and BrowserItemClicked
    // does the launch. A single one is started directly.
    if (browsers_.size() >= 2) {
        BrowserPopupOpening();
        if (QMenu* popup = findChild<QMenu*>(s("mnuPopupBrowserList"))) popup->popup(QCursor::pos());
        return;
    }
    if (browsers_.isEmpty()) {
        // The settings dialog's browser page is where the list is edited.
        AppBox(this, s("Please specify an external browser."), ui::Icon::warning, ui::Buttons::ok);
        ShowSettings(5);
        // The settings may have been closed without adding a browser, so the list is looked at
        // again before its first entry is used.
        if (browsers_.isEmpty() || browsers_[0].name.isEmpty()) return;
    }
    LaunchBrowser(browsers_[0].location, browsers_[0].useDDE, settings_.browserLaunchSetting);
}

void TfMain::BrowserPopupOpening() {
    const QMenu* popup = findChild<QMenu*>(s("mnuPopupBrowserList"));
    if (!popup) return;
    const QList<QAction*> items = popup->actions();
    for (int i = 0; i < items.size(); ++i) {
        // The menu has a fixed set of items that are filled by place: with three browsers the
        // first three take their names and the rest are hidden.
        const bool shown = i < browsers_.size() && i < kMaxBrowsers;
        items[i]->setVisible(shown);
        if (shown) items[i]->setText(browsers_[i].name);
    }
}

void TfMain::BrowserItemClicked(const QString& name) {
    for (const TExternalBrowserInfo& b : browsers_) {
        // The name is the only key, so of two browsers with the same name the first is launched.
        if (b.name != name) continue;
        if (QFileInfo(b.location).isFile()) {
            LaunchBrowser(b.location, b.useDDE, settings_.browserLaunchSetting);
        } else {
            AppBox(this,
                   s("The selected browser could not be found at \"") + b.location +
                       s("\".  Please update this browser's location."),
                   ui::Icon::information, ui::Buttons::ok);
            ShowSettings(5);
        }
        // Leaving here also ends the walk through browsers_, which the settings dialog may have
        // changed in the meantime.
        return;
    }
}

// ---- find and replace ----

bool TfMain::searchOnce(TfSearchDialog* dialog) {
    QTextDocument::FindFlags flags;
    if (dialog->MatchCase()) flags |= QTextDocument::FindCaseSensitively;
    if (dialog->WholeWord()) flags |= QTextDocument::FindWholeWords;
    TqvHTMLEditor* e = ActiveEditor();
    // Forward from the caret; a found text is selected with the caret at its end.
    QTextCursor from = e->textCursor();
    // Setting the position to itself drops the selection and keeps the caret. Without this, Qt
    // would search forward from the selection's end even when the caret is at its start, and the
    // hit that Replace has left selected would be skipped.
    from.setPosition(from.position());
    const QTextCursor found = e->document()->find(dialog->FindText(), from, flags);
    // The search does not wrap round: past the last hit it fails, and an empty search text counts
    // as not found.
    if (found.isNull() || dialog->FindText().isEmpty()) return false;
    e->ShowSelection(found);
    // Comes after the hit is scrolled into view, since the place of the hit on the screen is
    // needed.
    keepClearOfHit(*dialog, *e);
    return true;
}

TfSearchDialog* TfMain::FindDialog() {
    // The dialog is made at first use and then kept, so the Find Next command still has its last
    // search text after it is closed.
    if (findDialog_) return findDialog_;
    findDialog_ = new TfSearchDialog(false, this);
    connect(findDialog_, &TfSearchDialog::findNext, this, [this] {
        if (searchOnce(findDialog_)) return;
        AppBox(this, s("Text not found."), ui::Icon::information, ui::Buttons::ok);
        findDialog_->close();
    });
    return findDialog_;
}

TfSearchDialog* TfMain::ReplaceDialog() {
    if (replaceDialog_) return replaceDialog_;
    replaceDialog_ = new TfSearchDialog(true, this);
    TfSearchDialog* d = replaceDialog_;
    // Here Find Next also offers to replace: the hit is selected first, so that on a yes
    // InsertText puts the new text in its place.
    connect(d, &TfSearchDialog::findNext, this, [this, d] {
        if (!searchOnce(d)) {
            AppBox(this, s("Search string \"") + d->FindText() + s("\" not found."), ui::Icon::information,
                   ui::Buttons::ok);
            d->close();
            return;
        }
        if (AppBox(this, s("Replace this occurrence of \"") + d->FindText() + s("\"?"), ui::Icon::question,
                   ui::Buttons::yesNo) == ui::Answer::yes)
            InsertText(*ActiveEditor(), d->ReplaceText());
    });
    connect(d, &TfSearchDialog::replace, this, [this, d](bool all) {
        TqvHTMLEditor* e = ActiveEditor();
        if (all) {
            const int count =
                ReplaceAllFound(*e, d->FindText(), d->ReplaceText(), d->MatchCase(), d->WholeWord());
            AppBox(
                this,
                count == 0 ? s("No replacements made.") : QString::number(count) + s(" replacements made."),
                ui::Icon::information, ui::Buttons::ok);
            d->close();
            return;
        }
        // The selection when it is the text, else the next one, is replaced; the one after it is selected.
        const Qt::CaseSensitivity cs = d->MatchCase() ? Qt::CaseSensitive : Qt::CaseInsensitive;
        // In "cat cat", with the caret at 0, the first press finds 0 to 3, replaces it and selects
        // the next hit. The second press finds the selection equal to the search text and replaces
        // it without searching. The comparison follows the dialog's case choice.
        if (!(e->hasSelection() && QString::compare(e->GetSelectedText(), d->FindText(), cs) == 0) &&
            !searchOnce(d)) {
            AppBox(this, s("Replace complete."), ui::Icon::information, ui::Buttons::ok);
            d->close();
            return;
        }
        InsertText(*e, d->ReplaceText());
        if (searchOnce(d)) {
            // The selection is turned round, with the anchor at the hit's end and the caret at its
            // start. A search from the caret then meets this same hit again, so Find Next asks
            // about it instead of passing it by.
            QTextCursor c = e->textCursor();
            const int start = c.selectionStart(), end = c.selectionEnd();
            c.setPosition(end);
            c.setPosition(start, QTextCursor::KeepAnchor);
            e->setTextCursor(c);
        }
    });
    return replaceDialog_;
}

// To be called once: the connections made below are not checked for doubles, so a second call
// would run commands twice for one click.
void TfMain::connectEditCommands() {
    connectSelectionCommands();
    connectMenuPopups();
    connectFindCommands();
    connectTagCommands();
    connectEditorCommands();
}

void TfMain::connectSelectionCommands() {
    const auto ol = int(LineConversion::orderedList), ul = int(LineConversion::unorderedList),
               br = int(LineConversion::breaks);
    for (const char* name : {"mnuSelect_OrdList", "mnuPE_SelectionConvertLinesToOrderedList"})
        onTriggered(name, [this, ol] { ConvertSelectedLines(ol); });
    onTriggered("mnuPE_SelectionConvertLinesToUnorderedList", [this, ul] { ConvertSelectedLines(ul); });
    onTriggered("mnuPE_SelectionAddBR", [this, br] { ConvertSelectedLines(br); });
    onTriggered("mnuPE_SelectionConvertLinesToTable", [this] { ConvertLinesToTable(); });
    for (const char* name : {"mnuEditConvertTags", "spd2ConvertTagCase"})
        onTriggered(name, [this] { ConvertTagCaseOfDocument(); });
    onTriggered("mnuPE_SelectionStripAllTags", [this] { StripTags(*ActiveEditor(), false); });
    onTriggered("mnuPE_SelectionStripOutermostTags", [this] { StripOuterTagsOfSelection(); });
    onTriggered("mnuPE_SelectionUppercase", [this] { SelectionCase(true); });
    onTriggered("mnuPE_SelectionLowercase", [this] { SelectionCase(false); });
    for (const char* name : {"mnuEditStripAllTags", "spd2StripAllTags"})
        onTriggered(name, [this] { StripAllTagsOfDocument(); });
    for (const char* name : {"mnuSearchReplaceSlashes", "spd2ReplaceSlashes"})
        onTriggered(name, [this] { ReplaceSlashes(); });
    for (const char* name : {"mnuEditIndent", "spd2Indent"})
        onTriggered(name, [this] { IndentLines(*ActiveEditor()); });
    for (const char* name : {"mnuEditUnindent", "spd2Unindent"})
        onTriggered(name, [this] { UnindentLines(*ActiveEditor()); });
    onTriggered("spdUndo", [this] { ActiveEditor()->undo(); });
    // The tag case is applied inside the handler, so a changed setting holds from the next use on.
    onTriggered("mnuTagsFontPlus", [this] {
        ActiveEditor()->InsertTags(ApplyTagCase(s("<FONT SIZE=\"+1\">")), ApplyTagCase(s("</FONT>")), false);
    });
    onTriggered("mnuTagsFontMinus", [this] {
        ActiveEditor()->InsertTags(ApplyTagCase(s("<FONT SIZE=\"-1\">")), ApplyTagCase(s("</FONT>")), false);
    });
    for (const char* name : {"mnuEditGoto", "spd2GoToLine"}) onTriggered(name, [this] { GotoLine(); });
}

void TfMain::connectMenuPopups() {
    // The user's guide shows only where it can open: an address, or a file that is there.
    if (QMenu* help = findChild<QMenu*>(s("mnuHelp")))
        connect(help, &QMenu::aboutToShow, this, [this] {
            const QString guide = settings_.userGuideIndex;
            action(s("mnuHelpGuide"))->setVisible(NamesRemoteFile(guide) || QFileInfo(guide).isFile());
        });
    onTriggered("mnuHelpGuide", [this] { ShellOpenFileWithMessages(settings_.userGuideIndex, this); });
    if (QMenu* pages = findChild<QMenu*>(s("mnuPopupToolbar"))) {
        connect(pages, &QMenu::aboutToShow, this, [this] { PalettePopupOpening(); });
        // The text is read when the item is chosen and is what finds the page, so renaming an item
        // in the menu breaks its link to the row in kPalettePages.
        for (QAction* item : pages->actions())
            connect(item, &QAction::triggered, this, [this, item] { TogglePalettePage(item->text()); });
        palette_->setContextMenuPolicy(Qt::CustomContextMenu);
        // The request gives a point in the palette's own coordinates, and a menu opens in screen
        // coordinates.
        connect(palette_, &QWidget::customContextMenuRequested, this,
                [this, pages](const QPoint& at) { pages->popup(palette_->mapToGlobal(at)); });
    }
    onTriggered("spdBrowseExternal", [this] { BrowseExternal(); });
    onTriggered("mnuViewExtBrowser", [this] { BrowseExternal(); });
    if (QMenu* list = findChild<QMenu*>(s("mnuPopupBrowserList"))) {
        connect(list, &QMenu::aboutToShow, this, [this] { BrowserPopupOpening(); });
        // The handler passes on the text that BrowserPopupOpening gave the item at its last
        // opening, so the items need no new connection when the list of browsers changes.
        for (QAction* item : list->actions())
            connect(item, &QAction::triggered, this, [this, item] { BrowserItemClicked(item->text()); });
    }
}

void TfMain::connectFindCommands() {
    for (const char* name : {"mnuSearchFind", "spdFind"}) onTriggered(name, [this] { FindDialog()->Open(); });
    // Find Next: the Find dialog's last search again, or the dialog when
    // nothing was searched yet.
    auto* findNext = new QAction(this);
    findNext->setObjectName(s("actFindNext"));
    // Without Ctrl+G, which is Go to Line's here.
    QList<QKeySequence> nextKeys = QKeySequence::keyBindings(QKeySequence::FindNext);
    // Qt triggers neither action when two in one window share a shortcut, so Ctrl+G must not stay
    // on both. Where that leaves no key, F3 is used.
    nextKeys.removeAll(QKeySequence(Qt::CTRL | Qt::Key_G));
    if (nextKeys.isEmpty()) nextKeys << QKeySequence(Qt::Key_F3);
    findNext->setShortcuts(nextKeys);
    // The action stands in no menu here; adding it to the window is what makes its shortcut work.
    addAction(findNext);
    connect(findNext, &QAction::triggered, this, [this] {
        // Emitting the dialog's signal runs the same handler as its own button, even while it is
        // closed. Only the Find dialog counts; a text typed in the Replace dialog is not taken up.
        if (findDialog_ && !findDialog_->FindText().isEmpty())
            emit findDialog_->findNext();
        else
            FindDialog()->Open();
    });
    for (const char* name : {"mnuSearchReplace", "spdReplace"})
        onTriggered(name, [this] { ReplaceDialog()->Open(); });
    onTriggered("mnuEdit_EditTag", [this] { EditTagAtCaret(); });
    onTriggered("mnuPE_EditTag", [this] { EditTagFromPopup(); });
    onTriggered("mnuPE_EditImage", [this] { EditLinkedFile(false); });
    onTriggered("mnuPE_EditLinked", [this] { EditLinkedFile(true); });
}

void TfMain::connectTagCommands() {
    // The Tags menu's fixed pairs; "cased" texts follow the tag-case setting.
    struct Pair {
        const char* name;
        const char* start;
        const char* end;
        // False where the text must stay as written: "&nbsp;" is an entity whose name is
        // case-sensitive, and the other uncased texts hold no letters.
        bool cased;
    };
    static const Pair kPairs[] = {{"mnuTagsUnderline", "<U>", "</U>", true},
                                  {"mnuTagsStartTag", "<", ">", false},
                                  {"mnuTagsEndTag", "</", ">", false},
                                  {"spd2StartTag", "<", ">", false},
                                  {"spd2EndTag", "</", ">", false},
                                  {"mnuTagsASPTag", "<% ", " %>", false},
                                  {"mnuTagsComment", "<!--", "-->", false},
                                  {"mnuTagsCenter", "<CENTER>", "</CENTER>", true},
                                  {"mnuTagsBreak", "<BR>", "", true},
                                  {"mnuTagsNonBreakingSpace", "&nbsp;", "", false},
                                  {"mnuTagsBlockquote", "<BLOCKQUOTE>", "</BLOCKQUOTE>", true},
                                  {"mnuTagsH1", "<H1>", "</H1>", true},
                                  {"mnuTagsH2", "<H2>", "</H2>", true},
                                  {"mnuTagsH3", "<H3>", "</H3>", true},
                                  {"mnuTagsH4", "<H4>", "</H4>", true},
                                  {"mnuTagsH5", "<H5>", "</H5>", true},
                                  {"mnuTagsH6", "<H6>", "</H6>", true}};
    for (const Pair& p : kPairs)
        onTriggered(p.name, [this, p] {
            auto cased = [&p](const char* t) { return p.cased ? ApplyTagCase(s(t)) : s(t); };
            ActiveEditor()->InsertTags(cased(p.start), cased(p.end), false);
        });
    // Read from the window's property at each use. While the property is not set it reads as
    // false, which gives <B> and <I>.
    const auto logical = [this] { return property("pennwickLogicalTags").toBool(); };
    onTriggered("mnuTagsBold", [this, logical] {
        const bool l = logical();
        ActiveEditor()->InsertTags(ApplyTagCase(l ? s("<STRONG>") : s("<B>")),
                                   ApplyTagCase(l ? s("</STRONG>") : s("</B>")), false);
    });
    onTriggered("mnuTagsItalic", [this, logical] {
        const bool l = logical();
        ActiveEditor()->InsertTags(ApplyTagCase(l ? s("<EM>") : s("<I>")),
                                   ApplyTagCase(l ? s("</EM>") : s("</I>")), false);
    });
    // This command asks the setting as it runs, unlike the palette's button, which keeps its end
    // text until UpdateParagraphButton is called.
    onTriggered("mnuTagsParagraph", [this] {
        ActiveEditor()->InsertTags(ApplyTagCase(s("<P>")),
                                   settings_.closeParagraphTags ? ApplyTagCase(s("</P>")) : QString(), false);
    });

    // The date items show the time as their menu opens and insert what they show.
    for (const char* menuName : {"mnuTagsDatetime", "mnuPE_Datetime"}) {
        QMenu* menu = findChild<QMenu*>(s(menuName));
        if (!menu) continue;
        connect(menu, &QMenu::aboutToShow, this, [menu] {
            const QLocale loc = QLocale::system();
            const QList<QAction*> items = menu->actions();
            // The formats belong to the first four items by their place, so the order of the menu
            // matters. A menu with fewer items keeps its own texts, and any item past the fourth
            // inserts the text it was given.
            if (items.size() < 4) return;
            items[0]->setText(loc.toString(QDate::currentDate(), QLocale::ShortFormat));
            items[1]->setText(loc.toString(QDate::currentDate(), QLocale::LongFormat));
            items[2]->setText(loc.toString(QDate::currentDate(), QLocale::ShortFormat) + u' ' +
                              loc.toString(QTime::currentTime(), QLocale::LongFormat));
            items[3]->setText(loc.toString(QDate::currentDate(), QLocale::LongFormat) + u' ' +
                              loc.toString(QTime::currentTime(), QLocale::LongFormat));
        });
        for (QAction* item : menu->actions())
            connect(item, &QAction::triggered, this,
                    [this, item] { ActiveEditor()->InsertTags(item->text(), QString(), false); });
    }
}

void TfMain::connectEditorCommands() {
    // The editor's own clipboard and undo commands.
    struct Own {
        const char* name;
        void (QPlainTextEdit::*call)();
    };
    static const Own kOwn[] = {
        {"mnuEditCut", &QPlainTextEdit::cut},     {"mnuEditCopy", &QPlainTextEdit::copy},
        {"mnuEditPaste", &QPlainTextEdit::paste}, {"mnuEditSelectAll", &QPlainTextEdit::selectAll},
        {"mnuEditUndo", &QPlainTextEdit::undo},   {"mnuEditRedo", &QPlainTextEdit::redo},
        {"spdCut", &QPlainTextEdit::cut},         {"spdCopy", &QPlainTextEdit::copy},
        {"spdPaste", &QPlainTextEdit::paste},     {"spdRedo", &QPlainTextEdit::redo},
        {"mnuPE_Cut", &QPlainTextEdit::cut},      {"mnuPE_Copy", &QPlainTextEdit::copy},
        {"mnuPE_Paste", &QPlainTextEdit::paste},  {"mnuPE_Undo", &QPlainTextEdit::undo}};
    // The editor is looked up as the command runs, so one connection serves whichever document is
    // active then.
    for (const Own& o : kOwn) onTriggered(o.name, [this, o] { (ActiveEditor()->*o.call)(); });
    if (QMenu* edit = findChild<QMenu*>(s("mnuEdit")))
        connect(edit, &QMenu::aboutToShow, this, [this] { EditMenuOpening(); });

    // Each document's shortcut menu is the window's editor pop-up.
    const auto hook = [this](TqvHTMLEditor* e) {
        // The property marks an editor that is already connected. The hook runs again at each
        // change of page, and without the mark one right click would be handled several times.
        if (!e || e->property("pennwickPopup").toBool()) return;
        e->setProperty("pennwickPopup", true);
        e->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(e, &QWidget::customContextMenuRequested, this, [this, e](const QPoint& at) {
            // The pop-up's commands work on the active editor, so a request from another one is
            // ignored.
            if (e != ActiveEditor()) return;
            // Qt gives a scroll area's menu request in viewport coordinates, which is what this
            // call expects and why the viewport does the mapping below. It must come before the
            // menu opens, as it sets the items and the caret.
            EditPopupOpening(at);
            if (QMenu* popup = findChild<QMenu*>(s("mnuPopupEdit")))
                popup->popup(e->viewport()->mapToGlobal(at));
        });
    };
    // Serves the document open now; the two connections below reach those that become active
    // later.
    hook(ActiveEditor());
    connect(tabHost_, &TqvHTMLEditorTab::activeDocChange, this, hook);
    connect(tabHost_, &TqvHTMLEditorTab::pageChange, this, [this, hook] { hook(ActiveEditor()); });
}

}  // namespace pennwick
