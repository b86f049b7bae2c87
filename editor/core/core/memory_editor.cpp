/*
 * Holds text helpers shared through EditorBase and an editor that keeps its document as a list of
 * lines. Lines and columns count from 1, and a column names the place before its character, so a
 * range leaves out the character at its end. A change through insert or editAllText first saves
 * all the lines and the caret, and undo puts the last saved state back. setAllText saves nothing.
 */
#include "editor/core/core/memory_editor.h"

#include "editor/core/core/document_file.h"

#include <algorithm>

namespace pennwick {

namespace {

// CR LF, LF and CR alike end a line: text from the clipboard or from other
// systems carries any of them.
QStringList splitLines(const QString& text) {
    QStringList out;
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n') continue;
        out << text.mid(from, i - from);
        // CR LF is one break: without this step "a\r\nb" would gain an empty line in the middle.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        from = i + 1;
    }
    // The rest is added even when empty, so "a\n" gives two lines and an empty text gives one.
    // Callers rely on getting at least one line.
    out << text.mid(from);
    return out;
}

}  // namespace

QString EditorBase::allText() const {
    QStringList paragraphs;
    for (int p = 1; p <= paragraphCount(); ++p) paragraphs << paragraphText(p);
    return paragraphs.join(QLatin1String("\r\n"));
}

// A line that merely wraps into the next gets no break; one is due when the next line starts a
// paragraph or there is no next line.
QString EditorBase::breakAfter(int line) const {
    return line >= lineCount() || toParagraph({line + 1, 1}).column == 1 ? QStringLiteral("\r\n") : QString();
}

QString EditorBase::selectedText() const { return hasSelection() ? textOf(selection()) : QString(); }

// Columns 2 to 4 of "abcd" give "bc". Across lines, breakAfter decides what joins them, so wrapped
// lines run together.
QString EditorBase::textOf(const TextRange& r) const {
    if (r.start.line == r.end.line)
        return lineText(r.start.line).mid(r.start.column - 1, r.end.column - r.start.column);
    QString out = lineText(r.start.line).mid(r.start.column - 1);
    for (int l = r.start.line + 1; l < r.end.line; ++l) out += breakAfter(l - 1) + lineText(l);
    return out + breakAfter(r.end.line - 1) + lineText(r.end.line).left(r.end.column - 1);
}

QString MemoryEditor::lineText(int line) const {
    return line >= 1 && line <= lineCount() ? lines_[line - 1] : QString();
}

TextPos MemoryEditor::clamp(TextPos pos) const {
    // The line is settled first because the limit for the column depends on it. Length + 1 is the
    // place after the last character.
    pos.line = std::clamp(pos.line, 1, lineCount());
    pos.column = std::clamp(pos.column, 1, lineLength(pos.line) + 1);
    return pos;
}

void MemoryEditor::setCaret(TextPos pos) { caret_ = anchor_ = clamp(pos); }

// The anchor lies after the caret in a backward selection, so the two are put in order here.
TextRange MemoryEditor::selection() const { return {std::min(anchor_, caret_), std::max(anchor_, caret_)}; }

void MemoryEditor::select(TextPos anchor, TextPos caret) {
    anchor_ = clamp(anchor);
    caret_ = clamp(caret);
}

bool MemoryEditor::insert(const QString& text) {
    if (readOnly_) return false;
    const TextRange r = selection();
    // Outside a group each insert saves a state; inside one only the first change does, so a
    // single undo takes back the whole group.
    if (!grouped_ || !groupStarted_) undo_.push_back({lines_, caret_});
    groupStarted_ = grouped_;
    const QString before = lines_[r.start.line - 1].left(r.start.column - 1);
    const QString after = lines_[r.end.line - 1].mid(r.end.column - 1);
    QStringList parts = splitLines(text);
    // Worked out before the text around the selection is joined on, while the last part still has
    // its own length. "xy" put in at column 3 leaves the caret at 2 + 1 + 2 = 5; after a line
    // break the start column no longer counts.
    const int lastColumn =
        static_cast<int>(parts.last().size()) + 1 + (parts.size() == 1 ? r.start.column - 1 : 0);
    parts.first().prepend(before);
    parts.last().append(after);
    lines_.remove(r.start.line - 1, r.end.line - r.start.line + 1);
    for (qsizetype i = 0; i < parts.size(); ++i) lines_.insert(r.start.line - 1 + i, parts[i]);
    caret_ = anchor_ = {r.start.line + static_cast<int>(parts.size()) - 1, lastColumn};
    modified_ = true;
    return true;
}

void MemoryEditor::setAllText(const QString& text) {
    lines_ = splitLines(text);
    caret_ = anchor_ = {1, 1};
    modified_ = true;
}

void MemoryEditor::editAllText(const QString& text) {
    // The state must be saved before setAllText replaces the lines and moves the caret.
    if (!grouped_ || !groupStarted_) undo_.push_back({lines_, caret_});
    groupStarted_ = grouped_;
    setAllText(text);
}

// The result must be handed to endUndoGroup. An inner group gets true, so ending it leaves the
// outer one open and its changes share the outer group's saved state.
bool MemoryEditor::beginUndoGroup() {
    const bool was = grouped_;
    if (!was) groupStarted_ = false;
    grouped_ = true;
    return was;
}

void MemoryEditor::endUndoGroup(bool wasOpen) { grouped_ = wasOpen; }

bool MemoryEditor::undo() {
    if (undo_.empty()) return false;
    lines_ = undo_.back().lines;
    caret_ = anchor_ = undo_.back().caret;
    undo_.pop_back();
    return true;
}

}  // namespace pennwick
