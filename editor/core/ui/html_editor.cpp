/*
 * Makes Qt's plain text control into the HTML editor, whose lines and columns count from 1 while
 * the document's positions count from 0. Loaded and inserted text passes toEditorText, and text
 * read back by line or paragraph passes fromEditorText. With word wrap on, a line is one row on
 * screen, so layoutDirty_ records when row counts are stale and ensureLayout renews them before
 * they are used. RefreshColors colours just the lines in view, and coloring_ and paintSuspended_
 * hold it off while the text is being changed. Loading stores the encoding, line breaks and NUL
 * offsets that saving uses later.
 */
#include "editor/core/ui/html_editor.h"

#include "editor/core/core/file_info.h"

#include "editor/core/core/document_file.h"
#include "editor/core/core/startup.h"
#include "editor/core/ui/file_commands.h"

#include "platform/ui/prompt.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>

#include "editor/core/core/editing.h"

namespace pennwick {

namespace {

// The text document takes U+2029 for a paragraph break and U+FDD0, U+FDD1
// for frame marks; in a document they are characters, held as stand-ins
// from the last private-use plane while the text is in the control.
const char16_t kHeld[] = {0x2029, 0xFDD0, 0xFDD1};
// Takes the one code point at index i: standIn(1) is U+10FFF1. It fills two UTF-16 units where the
// held character filled one.
QString standIn(int i) { return QString::fromUcs4(U"\U0010FFF0\U0010FFF1\U0010FFF2" + i, 1); }

// Pairs are replaced before single returns; the other way round each CRLF would become two breaks.
// "a\r\nb\rc" ends as "a\nb\nc".
QString toEditorText(const QString& crlf) {
    QString t = crlf;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(u'\r', u'\n');
    for (int i = 0; i < 3; ++i) t.replace(QChar(kHeld[i]), standIn(i));
    return t;
}

QString fromEditorText(QString t) {
    if (!t.contains(QChar(0xDBFF))) return t;
    for (int i = 0; i < 3; ++i) t.replace(standIn(i), QString(QChar(kHeld[i])));
    return t;
}

// Red is in the high byte: 0x336699 gives 51, 102, 153.
QColor colorOf(unsigned int rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

}  // namespace

TqvHTMLEditor::TqvHTMLEditor(QWidget* parent) : QPlainTextEdit(parent), group_(document()) {
    setObjectName(QStringLiteral("qvHTMLEditor"));
    setAccessibleName(QStringLiteral("Document"));
    setLineWrapMode(NoWrap);
    setFont(QFont(colors_.font.name, colors_.font.size));
    QFont f = font();
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    setFont(f);
    // Tab stops are measured in the current font, so this has to follow setFont.
    SetTabSize(tabSize_);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TqvHTMLEditor::RefreshColors);
    // Scrolling to the caret moves the view without the scroll bar's signal.
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect&, int dy) {
        // A plain repaint comes with dy 0. Acting on it would loop, since setting the colours
        // causes repaints of its own.
        if (dy) RefreshColors();
    });
    // Edits, a new width or font clear block layouts.
    connect(document(), &QTextDocument::contentsChange, this, [this] { layoutDirty_ = true; });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::update, this,
            [this] { layoutDirty_ = true; });
    connect(document(), &QTextDocument::contentsChanged, this, &TqvHTMLEditor::RefreshColors);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        const TextPos p = caret();
        emit showStatus(p.line, p.column, insertMode());
    });
    connect(document(), &QTextDocument::modificationChanged, this, [this] {
        const TextPos p = caret();
        emit showStatus(p.line, p.column, insertMode());
    });
    onError = [this](int number) { emit editorError(number); };
}

// ---- EditorBase ----

void TqvHTMLEditor::ensureLayout() const {
    // layingOut_ stops a second pass from starting inside the first, because laying out a block
    // can send signals that lead back here.
    if (!layoutDirty_ || layingOut_) return;
    // The layout lays blocks out as they come into view; until then a block
    // counts as one line.
    layingOut_ = true;
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        if (b.layout()->lineCount() == 0) layout->blockBoundingRect(b);
    // Cleared after the loop, as the layout's own update signals may have set it again on the way.
    layoutDirty_ = false;
    layingOut_ = false;
}

int TqvHTMLEditor::lineCount() const {
    if (!wrapsLines()) return document()->blockCount();
    ensureLayout();
    return document()->lineCount();
}

// Finds the block, the start within it and the length for a line counted from 1. Callers must pass
// a line that exists.
TqvHTMLEditor::Line TqvHTMLEditor::lineAt(int line) const {
    if (wrapsLines()) {
        ensureLayout();
        const QTextBlock b = document()->findBlockByLineNumber(line - 1);
        const QTextLine l = b.isValid() ? b.layout()->lineAt(line - 1 - b.firstLineNumber()) : QTextLine();
        // A block's length counts its closing separator, which must stay out of the line. For
        // "hello world" (length 12) wrapped after the blank, the second row starts at 6 and has
        // min(5, 12 - 1 - 6) = 5 characters.
        if (l.isValid()) return {b, l.textStart(), std::min(l.textLength(), b.length() - 1 - l.textStart())};
    }
    const QTextBlock b = document()->findBlockByNumber(line - 1);
    return {b, 0, b.length() - 1};
}

QString TqvHTMLEditor::lineText(int line) const {
    if (line < 1 || line > lineCount()) return QString();
    const Line l = lineAt(line);
    return fromEditorText(l.block.text().mid(l.start, l.length));
}

// Paragraph numbers don't change with word wrap, unlike the line numbers lineText takes.
QString TqvHTMLEditor::paragraphText(int paragraph) const {
    if (paragraph < 1 || paragraph > paragraphCount()) return QString();
    return fromEditorText(document()->findBlockByNumber(paragraph - 1).text());
}

// Positions out of range are pulled in, not refused. In a line of 5 characters starting at
// position 10, column 3 gives 12 and column 20 becomes 6, just after the last character, giving
// 15.
int TqvHTMLEditor::positionOf(TextPos pos) const {
    const Line l = lineAt(std::clamp(pos.line, 1, lineCount()));
    return l.block.position() + l.start + std::clamp(pos.column, 1, l.length + 1) - 1;
}

// The reverse of positionOf: with wrap on it names the row on screen, else the paragraph.
TextPos TqvHTMLEditor::posAt(int position) const {
    const QTextBlock b = document()->findBlock(position);
    const int at = position - b.position();
    if (wrapsLines() && b.isValid()) {  // invalid while the text is being replaced
        ensureLayout();
        const QTextLine l = b.layout()->lineForTextPosition(at);
        if (l.isValid()) return {b.firstLineNumber() + l.lineNumber() + 1, at - l.textStart() + 1};
    }
    return {b.blockNumber() + 1, at + 1};
}

TextPos TqvHTMLEditor::toParagraph(TextPos pos) const {
    const int position = positionOf(pos);
    const QTextBlock b = document()->findBlock(position);
    return {b.blockNumber() + 1, position - b.position() + 1};
}

TextPos TqvHTMLEditor::fromParagraph(TextPos pos) const {
    const QTextBlock b = document()->findBlockByNumber(std::clamp(pos.line, 1, paragraphCount()) - 1);
    // The block length includes the separator, so the column after the last character is allowed:
    // 6 in a paragraph of 5.
    return posAt(b.position() + std::clamp(pos.column, 1, b.length()) - 1);
}

TextPos TqvHTMLEditor::caret() const { return posAt(textCursor().position()); }

void TqvHTMLEditor::setCaret(TextPos pos) {
    QTextCursor c = textCursor();
    c.setPosition(positionOf(pos));
    setTextCursor(c);
}

bool TqvHTMLEditor::hasSelection() const { return textCursor().hasSelection(); }

// The start comes before the end whichever way the selection was made.
TextRange TqvHTMLEditor::selection() const {
    const QTextCursor c = textCursor();
    return {posAt(c.selectionStart()), posAt(c.selectionEnd())};
}

void TqvHTMLEditor::select(TextPos anchor, TextPos caret) {
    QTextCursor c = textCursor();
    // The first call sets both ends of the cursor and the second moves only the caret end, so the
    // order decides where the anchor is.
    c.setPosition(positionOf(anchor));
    c.setPosition(positionOf(caret), QTextCursor::KeepAnchor);
    setTextCursor(c);
}

// Replaces the selection if there is one. False means the control is read-only and nothing was
// changed.
bool TqvHTMLEditor::insert(const QString& text) {
    if (isReadOnly()) return false;
    QTextCursor c = textCursor();
    c.insertText(toEditorText(text));
    // textCursor() hands out a copy, so the moved cursor has to be given back.
    setTextCursor(c);
    return true;
}

void TqvHTMLEditor::replacePlainText(const QString& text) {
    // The document keeps its list of cursors across the clear that a new
    // text begins with, so a colour cursor freed while it runs would be left
    // dangling there: the colours go before, and come back after.
    setExtraSelections({});
    // Replacing the text fires signals that call RefreshColors while the document is half built.
    // The old value is restored, not simply cleared, so that an outer holder of the flag keeps it.
    const bool was = coloring_;
    coloring_ = true;
    setPlainText(text);
    coloring_ = was;
    RefreshColors();
}

void TqvHTMLEditor::setAllText(const QString& text) {
    replacePlainText(toEditorText(text));
    // setPlainText clears the modified mark, so it can only be set afterwards.
    document()->setModified(true);
}

// Like setAllText, but as an edit: the undo history stays and one undo brings the old text back.
void TqvHTMLEditor::editAllText(const QString& text) {
    setExtraSelections({});
    const bool was = coloring_;
    coloring_ = true;
    QTextCursor c(document());
    c.beginEditBlock();
    c.select(QTextCursor::Document);
    c.insertText(toEditorText(text));
    c.endEditBlock();
    coloring_ = was;
    setCaret({1, 1});
    RefreshColors();
    document()->setModified(true);
}

// Returns whether a group was open already. Callers hand that value to endUndoGroup, so nested
// commands share the outermost group and only the outermost one closes it.
bool TqvHTMLEditor::beginUndoGroup() {
    // The document groups every change made while an edit block is open,
    // through any cursor, into one undo step.
    if (groupOpen_) return true;
    group_ = QTextCursor(document());
    group_.beginEditBlock();
    groupOpen_ = true;
    return false;
}

void TqvHTMLEditor::endUndoGroup(bool wasOpen) {
    if (wasOpen || !groupOpen_) return;
    group_.endEditBlock();
    groupOpen_ = false;
}

void TqvHTMLEditor::clearUndo() { document()->clearUndoRedoStacks(); }

// Calls are counted. After two suspends the first resume changes nothing and the second turns
// painting on again.
void TqvHTMLEditor::suspendPainting() {
    if (paintSuspended_++ == 0) viewport()->setUpdatesEnabled(false);
}

void TqvHTMLEditor::resumePainting() {
    if (paintSuspended_ > 0 && --paintSuspended_ == 0) {
        viewport()->setUpdatesEnabled(true);
        // RefreshColors does nothing while painting is suspended, so the colours are caught up
        // here.
        RefreshColors();
        viewport()->update();
    }
}

bool TqvHTMLEditor::isModified() const { return document()->isModified(); }
void TqvHTMLEditor::setModified(bool on) { document()->setModified(on); }

template <class F>
void TqvHTMLEditor::forVisibleLines(F f) const {
    // Calls f for each line that is at least partly in view, from the top down, with its number
    // counted from 1. It walks from the first visible block and stops below the viewport, so the
    // cost doesn't grow with the document.
    const bool wraps = wrapsLines();
    if (wraps) ensureLayout();
    const qreal height = viewport()->height();
    for (QTextBlock b = firstVisibleBlock(); b.isValid(); b = b.next()) {
        const qreal top = blockBoundingGeometry(b).translated(contentOffset()).top();
        if (top > height) return;
        if (!wraps) {
            f(Line{b, 0, b.length() - 1}, b.blockNumber() + 1);
            continue;
        }
        const QTextLayout* layout = b.layout();
        // A block can begin above the viewport, so its rows are checked one by one.
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine l = layout->lineAt(i);
            if (top + l.y() > height) return;
            if (top + l.y() + l.height() <= 0) continue;  // scrolled out above
            f(Line{b, l.textStart(), l.textLength()}, b.firstLineNumber() + i + 1);
        }
    }
}

int TqvHTMLEditor::firstVisibleLine() const {
    int first = 0;
    forVisibleLines([&](const Line&, int number) {
        // Line numbers start at 1, so 0 means no line has been seen yet.
        if (!first) first = number;
    });
    return first ? first : 1;
}

int TqvHTMLEditor::visibleLineCount() const {
    int count = 0;
    forVisibleLines([&](const Line&, int) { ++count; });
    return count;
}

void TqvHTMLEditor::SetTabSize(int size) {
    tabSize_ = size;
    layoutDirty_ = true;
    // The size is in blanks and the stop in pixels: with blanks 8 pixels wide, size 4 gives 32.
    setTabStopDistance(QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' ')) * size);
}

// ---- colour coding ----

void TqvHTMLEditor::SetColorCoding(bool on) {
    options_.colorCoding = on;
    RefreshColors();
}

// Rebuilds the colours as extra selections, which leave the text, its modified mark and the undo
// history alone. Only lines in view are coloured, so scrolling, edits and resizing all have to
// call it.
void TqvHTMLEditor::RefreshColors() {
    if (coloring_ || paintSuspended_) return;
    coloring_ = true;
    QList<QTextEdit::ExtraSelection> list;
    if (options_.colorCoding) {
        forVisibleLines([&](const Line& line, int number) {
            const int at = line.block.position() + line.start;
            for (const ColorRun& run : LineColors(*this, number, options_)) {
                // Text in the ordinary font colour needs no selection.
                if (run.color == ColorClass::font) continue;
                QTextEdit::ExtraSelection sel;
                sel.cursor = QTextCursor(document());
                // Run columns count from 1 and the end is not included. With the line at 100, a
                // run from 3 to 7 covers positions 102 to 105.
                sel.cursor.setPosition(at + run.from - 1);
                sel.cursor.setPosition(at + run.to - 1, QTextCursor::KeepAnchor);
                sel.format.setForeground(colorOf(colors_.of(run.color)));
                list << sel;
            }
        });
    }
    if (dragging_) {
        // The dragged text stays marked while the caret follows the pointer.
        QTextEdit::ExtraSelection sel;
        sel.cursor = QTextCursor(document());
        sel.cursor.setPosition(positionOf(dragged_.start));
        sel.cursor.setPosition(positionOf(dragged_.end), QTextCursor::KeepAnchor);
        sel.format.setBackground(palette().highlight());
        sel.format.setForeground(palette().highlightedText());
        list << sel;
    }
    setExtraSelections(list);
    coloring_ = false;
}

void TqvHTMLEditor::ReadFontSettings(const QString& key) {
    Report report;
    // On failure the report is shown and the control keeps the font it has.
    if (!pennwick::ReadFontSettings(key, colors_, report)) {
        ShowReport(report, this);
        return;
    }
    QFont f(colors_.font.name, colors_.font.size);
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    f.setBold(colors_.font.bold);
    f.setItalic(colors_.font.italic);
    f.setUnderline(colors_.font.underline);
    f.setStrikeOut(colors_.font.strikeOut);
    setFont(f);
    // Another font has another blank width, so the tab stops are measured again.
    SetTabSize(tabSize_);
    RefreshColors();
}

void TqvHTMLEditor::SetTextColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::Text, color);
    setPalette(p);
}

void TqvHTMLEditor::SetBackColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::Base, color);
    setPalette(p);
}

void TqvHTMLEditor::SetWordWrap(bool on) {
    setLineWrapMode(on ? WidgetWidth : NoWrap);
    // Rows now count differently, and the refresh after this needs the new counts.
    layoutDirty_ = true;
    RefreshColors();
}

void TqvHTMLEditor::resizeEvent(QResizeEvent* e) {
    QPlainTextEdit::resizeEvent(e);
    layoutDirty_ = true;  // a new width wraps the text anew
    RefreshColors();
}

void TqvHTMLEditor::changeEvent(QEvent* e) {
    QPlainTextEdit::changeEvent(e);
    layoutDirty_ = true;  // a new font lays the text out anew
}

void TqvHTMLEditor::wheelEvent(QWheelEvent* e) {
    // Only the document being worked in scrolls by the wheel.
    if (!hasFocus()) {
        // An ignored wheel event passes to the parent widget.
        e->ignore();
        return;
    }
    QPlainTextEdit::wheelEvent(e);
}

// ---- the names other commands use ----

bool TqvHTMLEditor::PosInSelection(int line, int column) const {
    // The namespace is needed here and in the calls below: inside the class the bare name would
    // find the member, not the free function.
    return pennwick::PosInSelection(*this, {line, column});
}
int TqvHTMLEditor::LeadingTabCount(int line) const { return pennwick::LeadingTabCount(*this, line); }

QString TqvHTMLEditor::FindTagAtCaret(int line, int column, bool select, bool headOnly) {
    return pennwick::FindTagAtCaret(*this, line, column, select, headOnly, options_.tagLookBack);
}

QString TqvHTMLEditor::TextBetween(TextPos start, TextPos end) const {
    return pennwick::TextBetween(*this, start, end);
}

void TqvHTMLEditor::InsertTags(const QString& start, const QString& end, bool replace) {
    pennwick::InsertTags(*this, start, end, replace);
}

int TqvHTMLEditor::ReplaceAll(const QString& find, const QString& replacement, bool matchCase) {
    return pennwick::ReplaceAll(*this, find, replacement, matchCase);
}

void TqvHTMLEditor::RefreshLayout() {
    suspendPainting();
    document()->adjustSize();
    // Set before painting resumes, because resuming colours the visible lines and needs fresh
    // rows.
    layoutDirty_ = true;
    resumePainting();
}

// ---- load and save ----

bool TqvHTMLEditor::ReadDocument(const QString& fileName) {
    const LoadedDocument d = ReadDocumentFile(fileName);
    suspendPainting();
    if (d.ok) {
        setAllText(d.text);
        encoding_ = d.encoding;
        lineBreaks_ = d.lineBreaks;
        nulOffsets_ = d.nulOffsets;
    } else {
        replacePlainText(QString());
    }
    setCaret({1, 1});
    resumePainting();
    // Messages wait until painting is on again, so the window behind them is up to date.
    if (!d.ok) ShowReport(d.report, this);
    if (d.ok && !d.nulOffsets.isEmpty())
        ShowReport({Report::warning,
                    fileName + QStringLiteral(
                                   " looks like a binary file; saving it from the editor will change it.")},
                   this);
    return d.ok;
}

// Undo and the modified mark are reset last, since putting the text in marks the document as
// modified.
bool TqvHTMLEditor::LoadFromFile(const QString& fileName) {
    failed_ = false;
    if (!ReadDocument(fileName)) {
        failed_ = true;
        return false;
    }
    RememberFileAge(fileName);
    clearUndo();
    setModified(false);
    return true;
}

bool TqvHTMLEditor::WriteDocument(const QString& fileName, LineBreaks breaks) {
    Report report;
    if (WriteDocumentFile(fileName, allText(), encoding_, breaks, report)) return true;
    ShowReport(report, this);
    return false;
}

// Writes with the encoding and line breaks from loading. failed_ is set both when the write fails
// and when the user says no.
bool TqvHTMLEditor::SaveToFile(const QString& fileName) {
    failed_ = false;
    if (!nulOffsets_.isEmpty()) {
        // Compares where NUL bytes would land with where they were. One at byte 10 moves to 11
        // when a one-byte character is typed before it, and then the user is asked.
        const QList<qsizetype> now = NulOffsets(DocumentFileBytes(allText(), encoding_, lineBreaks_));
        if (now != nulOffsets_) {
            talvern::ui::Prompt p;
            p.caption = kAppTitle;
            p.text = fileName + QStringLiteral(
                                    " holds NUL bytes that this save would change or move, so a program or "
                                    "data file may no longer work.  Save anyway?");
            p.icon = talvern::ui::Icon::warning;
            p.buttons = talvern::ui::Buttons::yesNo;
            p.defaultButton = talvern::ui::Answer::no;
            if (talvern::ui::ask(p, this).answer != talvern::ui::Answer::yes) {
                failed_ = true;
                return false;
            }
        }
    }
    if (!WriteDocument(fileName, lineBreaks_)) {
        failed_ = true;
        return false;
    }
    RememberFileAge(fileName);
    setModified(false);
    // The offsets just written become the new reference, so the next save asks only if they change
    // again.
    if (!nulOffsets_.isEmpty())
        nulOffsets_ = NulOffsets(DocumentFileBytes(allText(), encoding_, lineBreaks_));
    return true;
}

void TqvHTMLEditor::Reload() {
    if (fileName_.isEmpty()) return;
    // LoadFromFile records the age only on success; recording it first covers a reload that fails.
    RememberFileAge(fileName_);
    LoadFromFile(fileName_);
    clearUndo();
    setModified(false);
}

void TqvHTMLEditor::RememberFileAge(const QString& fileName) { fileAge_ = FileAgeOf(fileName); }

void TqvHTMLEditor::CloseFile() {
    replacePlainText(QString());
    setModified(false);
}

// ---- typing within the line limit ----

void TqvHTMLEditor::keyPressEvent(QKeyEvent* e) {
    // Ctrl+Y redoes, beside the platform's Ctrl+Shift+Z.
    if (e->key() == Qt::Key_Y && e->modifiers() == Qt::ControlModifier) {
        // Accepted even when read-only, so the key doesn't go on to another widget.
        if (!isReadOnly()) redo();
        e->accept();
        return;
    }
    // During a text drag Ctrl only switches to the copy cursor. Any other key ends the drag and is
    // then handled as usual.
    if (dragging_) {
        if (e->key() == Qt::Key_Control) {
            setDragCursor(true);
            return;
        }
        EndTextDrag();
    }
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    if (ctrl && (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down)) {
        const TextPos p = caret();
        // One line up or down, always to column 1, stopping at the first and last line.
        const int line = e->key() == Qt::Key_Up ? std::max(1, p.line - 1) : std::min(lineCount(), p.line + 1);
        setCaret({line, 1});
        return;
    }
    if (autoIndent_ && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !isReadOnly()) {
        // The indent belongs to the paragraph, as a wrapped row has none of its own.
        const TextPos at = toParagraph(caret());
        const QString line = paragraphText(at.line);
        qsizetype n = 0;
        while (n < line.size() && (line[n] == u' ' || line[n] == u'\t')) ++n;
        // Copies no more indent than lies left of the caret. With four leading blanks, a caret at
        // column 8 copies four and one at column 3 copies two.
        insert(QStringLiteral("\r\n") + line.left(std::min<qsizetype>(n, at.column - 1)));
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

// Only plain text is taken, and insert refuses it when the control is read-only.
void TqvHTMLEditor::insertFromMimeData(const QMimeData* source) {
    if (source->hasText()) insert(source->text());
}

QMimeData* TqvHTMLEditor::createMimeDataFromSelection() const {
    auto* data = new QMimeData;
    // The cursor gives breaks as U+2029; a real one is held as its stand-in.
    data->setText(fromEditorText(textCursor().selectedText().replace(QChar(0x2029), u'\n')));
    return data;
}

void TqvHTMLEditor::dragEnterEvent(QDragEnterEvent* e) {
    // Tested before the URLs, so a drag that carries both kinds is taken here.
    if (e->mimeData()->hasFormat(kPaneFilesMime) || e->mimeData()->hasFormat(kProjectDocumentMime)) {
        e->acceptProposedAction();
        return;
    }
    // Files dropped on a document go to the tab host, which opens them.
    if (e->mimeData()->hasUrls()) {
        e->ignore();
        return;
    }
    QPlainTextEdit::dragEnterEvent(e);
}

void TqvHTMLEditor::dragMoveEvent(QDragMoveEvent* e) {
    if (!e->mimeData()->hasFormat(kPaneFilesMime) && !e->mimeData()->hasFormat(kProjectDocumentMime)) {
        QPlainTextEdit::dragMoveEvent(e);
        return;
    }
    // Without a selection the caret shows where the tags will go.
    if (!hasSelection()) {
        setCaret(PositionAt(e->position().toPoint()));
        setFocus();
    }
    e->acceptProposedAction();
}

void TqvHTMLEditor::dropEvent(QDropEvent* e) {
    const bool project = e->mimeData()->hasFormat(kProjectDocumentMime);
    if (!project && !e->mimeData()->hasFormat(kPaneFilesMime)) {
        QPlainTextEdit::dropEvent(e);
        return;
    }
    // The data is UTF-8 with one name to a line; blank lines are dropped.
    const QStringList files =
        QString::fromUtf8(e->mimeData()->data(project ? kProjectDocumentMime : kPaneFilesMime))
            .split(u'\n', Qt::SkipEmptyParts);
    const TextPos at = PositionAt(e->position().toPoint());
    e->acceptProposedAction();
    // Nothing is inserted here. The signal's receiver gets the names and the place of the drop.
    emit paneFilesDropped(files, at.line, at.column, project);
}

// ---- text drag ----

TextPos TqvHTMLEditor::PositionAt(const QPoint& viewportPos) const {
    return posAt(cursorForPosition(viewportPos).position());
}

QPoint TqvHTMLEditor::PointOf(TextPos pos) const {
    QTextCursor c(document());
    c.setPosition(positionOf(pos));
    return cursorRect(c).center();
}

void TqvHTMLEditor::ShowSelection(const QTextCursor& cursor) {
    QTextCursor start(cursor), end(cursor);
    start.setPosition(cursor.selectionStart());
    end.setPosition(cursor.selectionEnd());
    const int height = viewport()->height(), width = viewport()->width();
    // Measured before setTextCursor, which may itself scroll the view.
    const bool rowsShown = cursorRect(start).top() >= 0 && cursorRect(end).bottom() <= height;
    QScrollBar* bar = horizontalScrollBar();
    const int column = bar->value();
    setTextCursor(cursor);
    // A hit out of view comes to the middle rows, with the lines around it,
    // rather than to the top or bottom row.
    if (!rowsShown) centerCursor();
    // Sideways the view stays where it was when the whole hit is in it;
    // else the hit goes to the middle, or its start to the left edge when
    // it is wider than the view.
    bar->setValue(column);
    // Both edges are taken after the bar is back at its old value, so the shift is relative to it.
    const int left = cursorRect(start).left(), right = cursorRect(end).right();
    if (left >= 0 && right <= width) return;
    // In a view 400 wide, a hit from 500 to 560 gives (500 + 560 - 400) / 2 = 330 and ends up from
    // 170 to 230, with equal room on both sides.
    const int shift = right - left < width ? (left + right - width) / 2 : left;
    bar->setValue(column + shift);
}

bool TqvHTMLEditor::InDragSelection(const QPoint& viewportPos) const {
    if (!dragging_) return false;
    const TextPos p = PositionAt(viewportPos);
    // Both ends count as inside.
    return p >= dragged_.start && p <= dragged_.end;
}

void TqvHTMLEditor::setDragCursor(bool copy) {
    viewport()->setCursor(copy ? Qt::DragCopyCursor : Qt::DragMoveCursor);
}

void TqvHTMLEditor::EndTextDrag() {
    if (!dragging_) return;
    // Cleared before the refresh, which would otherwise mark the dragged text again.
    dragging_ = false;
    viewport()->setCursor(Qt::IBeamCursor);
    RefreshColors();
}

void TqvHTMLEditor::mousePressEvent(QMouseEvent* e) {
    if (allowTextDrag_ && e->button() == Qt::LeftButton && hasSelection()) {
        const TextPos p = PositionAt(e->position().toPoint());
        TextRange r = selection();
        if (p >= r.start && p <= r.end) {
            // The final line break of whole selected lines stays where it is.
            const TextPos from = toParagraph(r.start), to = toParagraph(r.end);
            if (to.column == 1 && to.line > from.line && textOf(r).size() > 2)
                r.end = fromParagraph({to.line - 1, static_cast<int>(paragraphText(to.line - 1).size()) + 1});
            dragged_ = r;
            dragging_ = true;
            setDragCursor(e->modifiers() & Qt::ControlModifier);
            // The base class isn't called, as its press handling would drop the selection.
            return;
        }
    }
    QPlainTextEdit::mousePressEvent(e);
}

void TqvHTMLEditor::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_) {
        QPlainTextEdit::mouseMoveEvent(e);
        return;
    }
    // The button was let go without a release arriving here, so the drag ends with nothing
    // dropped.
    if (!(e->buttons() & Qt::LeftButton)) {
        EndTextDrag();
        return;
    }
    const TextPos p = PositionAt(e->position().toPoint());
    QTextCursor c = textCursor();
    // This drops the control's own selection; the range being dragged lives on in dragged_.
    c.setPosition(positionOf(p));
    setTextCursor(c);
    const int first = firstVisibleLine();
    if (p.line == first && first > 1)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
    else if (p.line >= first + visibleLineCount() - 2 && p.line < lineCount())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
    setDragCursor(e->modifiers() & Qt::ControlModifier);
}

void TqvHTMLEditor::mouseReleaseEvent(QMouseEvent* e) {
    if (!dragging_) {
        QPlainTextEdit::mouseReleaseEvent(e);
        return;
    }
    const TextPos drop = PositionAt(e->position().toPoint());
    const TextRange dragged = dragged_;
    // The drop can move the caret and scroll the view, so the old place is put back at the end.
    const int top = verticalScrollBar()->value();
    // The drag ends before the text changes, or a refresh during the edit would mark positions
    // that no longer hold the dragged text.
    EndTextDrag();
    DropText(*this, dragged, drop, e->modifiers() & Qt::ControlModifier);
    verticalScrollBar()->setValue(top);
}

void TqvHTMLEditor::focusOutEvent(QFocusEvent* e) {
    // Losing the focus cancels a drag without dropping.
    EndTextDrag();
    QPlainTextEdit::focusOutEvent(e);
}

void TqvHTMLEditor::keyReleaseEvent(QKeyEvent* e) {
    if (dragging_ && e->key() == Qt::Key_Control) setDragCursor(false);
    QPlainTextEdit::keyReleaseEvent(e);
}

}  // namespace pennwick
