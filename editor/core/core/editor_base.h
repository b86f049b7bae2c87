// What the HTML editor control needs of the text control under it. The
// widget puts a QPlainTextEdit behind it, the tests an in-memory text.
// Positions are (line, column), both from 1; an end column is exclusive.
// Lines are what the control shows: with word wrap on a paragraph (the text
// between two line breaks) may show as several lines. Texts handed in and
// out use CR LF.
#pragma once

#include <QString>

#include <functional>

namespace pennwick {

struct TextPos {
    int line = 0;
    int column = 0;
    friend bool operator==(const TextPos&, const TextPos&) = default;
    friend auto operator<=>(const TextPos&, const TextPos&) = default;
};

struct TextRange {
    TextPos start, end;  // start before end
};

class EditorBase {
public:
    virtual ~EditorBase() = default;

    virtual int lineCount() const = 0;
    // The line's text; empty for a line out of range.
    virtual QString lineText(int line) const = 0;
    int lineLength(int line) const { return static_cast<int>(lineText(line).size()); }

    virtual int paragraphCount() const { return lineCount(); }
    // The paragraph's text; empty for one out of range.
    virtual QString paragraphText(int paragraph) const { return lineText(paragraph); }
    // (line, column) to (paragraph, character from 1) and back, clamped.
    virtual TextPos toParagraph(TextPos pos) const { return pos; }
    virtual TextPos fromParagraph(TextPos pos) const { return pos; }
    // Between a begin and its end every position counts paragraphs, so that
    // an edit which wraps the text anew does not move the positions it holds.
    // Pairs nest.
    virtual void beginParagraphLines() {}
    virtual void endParagraphLines() {}
    // What joins LINE to the next in the text: CR LF, or nothing where word
    // wrap broke a paragraph.
    QString breakAfter(int line) const;

    virtual TextPos caret() const = 0;
    // Clamped to the text.
    virtual void setCaret(TextPos pos) = 0;
    virtual bool hasSelection() const = 0;
    virtual TextRange selection() const = 0;
    // Selects from ANCHOR to CARET (either way round), clamped to the text.
    virtual void select(TextPos anchor, TextPos caret) = 0;

    // Inserts at the caret in place of the selection, as one undo step; the
    // caret ends after the text. False, and nothing changes, when read-only.
    virtual bool insert(const QString& text) = 0;
    // Replaces the whole text; the caret goes to the top.
    virtual void setAllText(const QString& text) = 0;
    // Replaces the whole text as one undo step; the caret goes to the top.
    virtual void editAllText(const QString& text) = 0;
    QString allText() const;
    QString selectedText() const;
    QString textOf(const TextRange& range) const;

    // Opens an undo group; returns whether one was already open, which
    // endUndoGroup restores.
    virtual bool beginUndoGroup() = 0;
    virtual void endUndoGroup(bool wasOpen) = 0;
    virtual void clearUndo() = 0;

    virtual void suspendPainting() {}
    virtual void resumePainting() {}

    virtual bool isModified() const = 0;
    virtual void setModified(bool on) = 0;

    virtual bool insertMode() const { return true; }
    virtual bool readOnly() const { return false; }
    virtual bool wordWrap() const { return false; }

    // The first line shown and how many lines are shown.
    virtual int firstVisibleLine() const { return 1; }
    virtual int visibleLineCount() const { return lineCount(); }

    // Reports an error number (266, 268) to whoever shows it.
    std::function<void(int)> onError;

protected:
    void reportError(int error) const {
        if (onError) onError(error);
    }
};

class ParagraphLines {
public:
    explicit ParagraphLines(EditorBase& editor) : editor_(editor) { editor_.beginParagraphLines(); }
    ~ParagraphLines() { editor_.endParagraphLines(); }
    ParagraphLines(const ParagraphLines&) = delete;
    ParagraphLines& operator=(const ParagraphLines&) = delete;

private:
    EditorBase& editor_;
};

}  // namespace pennwick
