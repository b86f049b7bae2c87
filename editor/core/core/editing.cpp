/*
 * Carries out the editing commands on an EditorBase, while the functions that take and return a
 * string do the text work without an editor. A command usually reads the selection or whole text,
 * computes the new text and puts it back with painting suspended, then sets the caret or
 * selection, because inserting moves it. Commands that hold positions across an edit use
 * ParagraphLines, since a new word wrap would otherwise shift line numbers. Some commands form one
 * undo group, while others clear the undo buffer.
 */
#include "editor/core/core/editing.h"

#include "editor/core/core/document_text.h"
#include "editor/core/core/files.h"
#include "editor/core/core/text.h"

#include <QFileInfo>

#include <algorithm>

namespace pennwick {

namespace {

// The column is one past the last character, as end columns are exclusive.
TextPos endOfLine(const EditorBase& e, int line) { return {line, e.lineLength(line) + 1}; }

// Replaces the whole text as an operation that cannot be undone.
void replaceWhole(EditorBase& e, const QString& text) {
    e.suspendPainting();
    e.setAllText(text);
    e.clearUndo();
    e.setCaret({1, 1});
    e.resumePainting();
}

QChar recased(QChar c, bool upper) { return upper ? c.toUpper() : c.toLower(); }

}  // namespace

// The start tag, the selected text and the end tag go in one after the other, and the caret is
// read between them. That gives the range of the inner text, which is selected again without the
// tags.
void InsertTags(EditorBase& e, const QString& start, const QString& end, bool replace) {
    const ParagraphLines paragraphs(e);
    bool shortened = false;
    if (e.hasSelection()) {
        const TextRange r = e.selection();
        if (r.end.column == 1 && r.end.line > r.start.line && !e.lineText(r.start.line).isEmpty()) {
            e.select(r.start, endOfLine(e, r.end.line - 1));
            shortened = true;
        }
    }
    const QString selected = e.selectedText();
    const bool wasOpen = e.beginUndoGroup();
    if (!e.insertMode() || replace) {
        e.insert(start + end);
    } else if (!selected.isEmpty()) {
        e.suspendPainting();
        e.insert(start);
        const TextPos a = e.caret();
        e.insert(selected);
        TextPos b = e.caret();
        // Covers a selection that was not shortened because its first line is empty. The caret
        // steps back over the last break, so the end tag lands on the text's last line.
        if (!shortened && b.column == 1 && b.line > 1) {
            b = endOfLine(e, b.line - 1);
            e.setCaret(b);
        }
        e.insert(end);
        e.select(a, b);
        e.resumePainting();
    } else {
        e.insert(start);
        const TextPos between = e.caret();
        e.insert(end);
        e.setCaret(between);
    }
    e.endUndoGroup(wasOpen);
}

void InsertText(EditorBase& e, const QString& text) {
    if (!e.readOnly()) e.insert(text);
}

bool InsertFileText(EditorBase& e, const QString& fileName) {
    QByteArray bytes;
    if (!QFileInfo(fileName).isFile() || !ReadFileText(fileName, bytes)) return false;
    // The file may have any kind of line breaks, but the editor takes CR LF. The file's encoding
    // is dropped, as the text joins a document with its own.
    const bool inserted = e.insert(ToCrLf(DecodeDocument(bytes).text));
    e.clearUndo();
    return inserted;
}

int LeadingTabCount(const EditorBase& e, int line) {
    const QString t = e.lineText(line);
    int n = 0;
    while (n < t.size() && t[n] == u'\t') ++n;
    return n;
}

bool PosInSelection(const EditorBase& e, TextPos pos) {
    if (!e.hasSelection()) return false;
    const TextRange r = e.selection();
    return pos >= r.start && pos <= r.end;
}

int ReplaceAll(EditorBase& e, const QString& find, const QString& replacement, bool matchCase) {
    QString text = e.allText();
    const int count = ReplaceAllText(text, find, replacement, matchCase);
    if (count == 0) return 0;
    // Read before the edit, which sends the caret to the top. If the text became shorter, setCaret
    // clamps the position.
    const TextPos caret = e.caret();
    e.suspendPainting();
    e.editAllText(text);
    e.setCaret(caret);
    e.resumePainting();
    return count;
}

int ReplaceAllFound(EditorBase& e, const QString& find, const QString& replacement, bool matchCase,
                    bool wholeWords) {
    // An empty search text would match without advancing, and the loop below would never end.
    if (find.isEmpty() || find.contains(u'\n') || find.contains(u'\r')) return 0;
    const QString text = e.allText();
    // Blanks replace no-break spaces one for one, so an offset found in this copy is also valid in
    // the text.
    QString seen = text;
    seen.replace(QChar::Nbsp, u' ');
    const Qt::CaseSensitivity cs = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    QString out;
    int count = 0;
    qsizetype done = 0;
    for (qsizetype at = seen.indexOf(find, 0, cs); at >= 0; at = seen.indexOf(find, at, cs)) {
        const qsizetype end = at + find.size();
        if (wholeWords && ((at > 0 && seen[at - 1].isLetterOrNumber()) ||
                           (end < seen.size() && seen[end].isLetterOrNumber()))) {
            // A rejected match moves the search on by one character only, so a match overlapping
            // it can still be found.
            ++at;
            continue;
        }
        if (count == 0) out.reserve(text.size());
        // Copied from the original text, so no-break spaces outside the matches survive.
        out.append(QStringView(text).mid(done, at - done));
        out.append(replacement);
        done = at = end;
        ++count;
    }
    if (count == 0 || e.readOnly()) return count;
    // Taken before the tail is appended, when the length is exactly the end of the last
    // replacement.
    const qsizetype caretAt = out.size();
    out.append(QStringView(text).mid(done));
    // The caret as (paragraph, character): lines end in CR LF in the text.
    const qsizetype lineStart = caretAt == 0 ? 0 : out.lastIndexOf(u'\n', caretAt - 1) + 1;
    const TextPos caret{static_cast<int>(QStringView(out).left(lineStart).count(u'\n')) + 1,
                        static_cast<int>(caretAt - lineStart) + 1};
    e.suspendPainting();
    e.editAllText(out);
    {
        const ParagraphLines paragraphs(e);
        e.setCaret(caret);
    }
    e.resumePainting();
    return count;
}

// Scans from "<" to the next ">", re-casing in place. Each character is replaced by exactly one,
// so the offsets found stay valid.
QString ConvertTagCaseText(const QString& input, bool upper) {
    QString text = input;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype lt = text.indexOf(u'<', pos);
        if (lt < 0) break;
        const qsizetype gt = text.indexOf(u'>', lt);
        if (gt < 0) break;
        const QString tag = text.mid(lt, gt - lt + 1);
        if (tag.contains(QLatin1String("<!--"))) {
            // The first ">" may belong to a tag inside the comment, so the real end is searched
            // from its beginning. Without an end, the rest of the text is left alone.
            const qsizetype close = text.indexOf(QLatin1String("-->"), lt);
            pos = close < 0 ? text.size() : close + 3;
            continue;
        }
        if (tag.trimmed().startsWith(QLatin1String("<%"))) {
            const qsizetype close = text.indexOf(QLatin1String("%>"), lt);
            pos = close < 0 ? text.size() : close + 2;
            continue;
        }
        // Double quotes switch re-casing off and on: <a href="X.htm"> in upper case becomes <A
        // HREF="X.htm">.
        bool quoted = false;
        for (qsizetype i = lt; i <= gt; ++i) {
            if (text[i] == u'"')
                quoted = !quoted;
            else if (!quoted)
                text[i] = recased(text[i], upper);
        }
        if (tag.contains(QLatin1String("<SCRIPT"), Qt::CaseInsensitive)) {
            const qsizetype close = text.indexOf(QLatin1String("</SCRIPT>"), gt + 1, Qt::CaseInsensitive);
            // Stops at the closing tag, not after it, so that the next turn re-cases that tag as
            // well.
            pos = close < 0 ? text.size() : close;
            continue;
        }
        pos = gt + 1;
    }
    return text;
}

void ConvertTagCase(EditorBase& e, bool upper) {
    const QString text = e.allText();
    if (text.isEmpty()) return;
    replaceWhole(e, ConvertTagCaseText(text, upper));
}

QString StripTagsText(const QString& input) {
    QString text = input;
    for (;;) {
        // Both searches start at the top each time, so a ">" before the first "<" ends the work:
        // "a > b <i>" stays whole.
        const qsizetype lt = text.indexOf(u'<'), gt = text.indexOf(u'>');
        if (lt < 0 || gt < 0 || gt < lt) break;
        text.remove(lt, gt - lt + 1);
    }
    return text;
}

void StripTags(EditorBase& e, bool wholeDocument) {
    if (wholeDocument) {
        replaceWhole(e, StripTagsText(e.allText()));
        return;
    }
    const QString selected = e.selectedText();
    // The shortest removable piece, "<>", has two characters, so a smaller or missing selection
    // leaves text and undo buffer untouched.
    if (selected.size() <= 1) return;
    e.suspendPainting();
    e.insert(StripTagsText(selected));
    e.clearUndo();
    e.setCaret({1, 1});
    e.resumePainting();
}

void DropText(EditorBase& e, const TextRange& draggedLines, TextPos drop, bool copy) {
    if (drop >= draggedLines.start && drop <= draggedLines.end) {
        e.setCaret(drop);
        return;
    }
    // Converted before anything is removed, since the conversion depends on how the text is
    // wrapped now.
    const TextRange dragged{e.toParagraph(draggedLines.start), e.toParagraph(draggedLines.end)};
    drop = e.toParagraph(drop);
    const ParagraphLines paragraphs(e);
    const QString text = e.textOf(dragged);
    const bool wasOpen = e.beginUndoGroup();
    e.suspendPainting();
    if (!copy) {
        e.select(dragged.start, dragged.end);
        e.insert(QString());
        // The drop point moves with the text after the removed range.
        if (drop > dragged.end) {
            // On the line where the range ended, the column shifts too: dragging (2,3) to (2,6)
            // and dropping at (2,10) gives (2,7). On later lines only the line number falls, by
            // the number of breaks removed.
            if (drop.line == dragged.end.line)
                drop = {dragged.start.line, dragged.start.column + (drop.column - dragged.end.column)};
            else
                drop.line -= dragged.end.line - dragged.start.line;
        }
    }
    e.setCaret(drop);
    if (e.insert(text)) e.select(drop, e.caret());
    e.resumePainting();
    e.endUndoGroup(wasOpen);
}

namespace {

// Whole paragraphs: a tab put where word wrap broke one would change its text.
void shiftLines(EditorBase& e, bool indent) {
    const ParagraphLines paragraphs(e);
    const bool selected = e.hasSelection();
    const TextRange r = selected ? e.selection() : TextRange{e.caret(), e.caret()};
    int last = r.end.line;
    // A selection that ends at column 1 holds nothing of that line, so the line is not shifted.
    if (selected && r.end.column == 1 && r.end.line > r.start.line) --last;
    e.suspendPainting();
    for (int l = r.start.line; l <= last; ++l) {
        const QString t = e.lineText(l);
        if (!indent && !t.startsWith(u'\t')) continue;
        e.select({l, 1}, endOfLine(e, l));
        e.insert(indent ? QLatin1Char('\t') + t : t.mid(1));
    }
    if (selected)
        e.select(r.start, {r.end.line, r.end.column + (indent ? 1 : 0)});
    else
        e.setCaret({r.start.line, std::max(1, r.start.column + (indent ? 1 : -1))});
    e.resumePainting();
}

}  // namespace

void IndentLines(EditorBase& e) { shiftLines(e, true); }
void UnindentLines(EditorBase& e) { shiftLines(e, false); }

}  // namespace pennwick
