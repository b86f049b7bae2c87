// TqvHTMLEditor: the text control of one open document. A QPlainTextEdit
// that colours the lines in view (as extra selections, so colouring never
// lays the text out again), drags selected text within itself, and loads and
// saves its file with the editor's messages.
#pragma once

#include "editor/core/core/coloring.h"
#include "editor/core/core/document_text.h"
#include "editor/core/core/editor_base.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

namespace pennwick {

class TqvHTMLEditor : public QPlainTextEdit, public EditorBase {
    Q_OBJECT
public:
    explicit TqvHTMLEditor(QWidget* parent = nullptr);

    // ---- EditorBase ----
    int lineCount() const override;
    QString lineText(int line) const override;
    TextPos caret() const override;
    void setCaret(TextPos pos) override;
    bool hasSelection() const override;
    TextRange selection() const override;
    void select(TextPos anchor, TextPos caret) override;
    bool insert(const QString& text) override;
    void setAllText(const QString& text) override;
    void editAllText(const QString& text) override;
    bool beginUndoGroup() override;
    void endUndoGroup(bool wasOpen) override;
    void clearUndo() override;
    void suspendPainting() override;
    void resumePainting() override;
    bool isModified() const override;
    void setModified(bool on) override;
    bool insertMode() const override { return !overwriteMode(); }
    bool readOnly() const override { return isReadOnly(); }
    bool wordWrap() const override { return lineWrapMode() != NoWrap; }
    int firstVisibleLine() const override;
    int visibleLineCount() const override;
    int paragraphCount() const override { return document()->blockCount(); }
    QString paragraphText(int paragraph) const override;
    TextPos toParagraph(TextPos pos) const override;
    TextPos fromParagraph(TextPos pos) const override;
    void beginParagraphLines() override { ++paragraphLines_; }
    void endParagraphLines() override { --paragraphLines_; }

    // ---- colour coding ----
    bool ColorCoding() const { return options_.colorCoding; }
    void SetColorCoding(bool on);
    CodingOptions& Coding() { return options_; }
    const ColorSettings& Colors() const { return colors_; }
    // Font and colours from the settings store; an empty key is reported.
    void ReadFontSettings(const QString& key);
    void SetTextColor(const QColor& color);
    void SetBackColor(const QColor& color);
    // Tab stops every SIZE characters of the font, kept across font changes.
    void SetTabSize(int size);
    int TabSize() const { return tabSize_; }
    // Colours the lines now in view.
    void RefreshColors();
    // Switches word wrap; lines of any length show either way.
    void SetWordWrap(bool on);

    // ---- the names other commands use ----
    QString GetSelectedText() const { return selectedText(); }
    QString GetAllText() const { return allText(); }
    bool PosInSelection(int line, int column) const;
    int LineLength(int line) const { return lineLength(line); }
    int LeadingTabCount(int line) const;
    QString FindTagAtCaret(int line, int column, bool select, bool headOnly);
    QString TextBetween(TextPos start, TextPos end) const;
    void InsertTags(const QString& start, const QString& end, bool replace);
    int ReplaceAll(const QString& find, const QString& replacement, bool matchCase);
    // Lays the view out again and repaints, as a document coming into view needs.
    void RefreshLayout();

    // ---- the document ----
    QString FileName() const { return fileName_; }
    void SetFileName(const QString& name) { fileName_ = name; }
    QString ProjectFile() const { return projectFile_; }
    void SetProjectFile(const QString& name) { projectFile_ = name; }
    bool LoadSaveFailed() const { return failed_; }
    qint64 FileAge() const { return fileAge_; }
    Encoding DocumentEncoding() const { return encoding_; }
    // The file's lines ended with LF alone; saves keep them so.
    LineBreaks LineBreakKind() const { return lineBreaks_; }
    bool ShownModified() const { return shownModified_; }
    void SetShownModified(bool on) { shownModified_ = on; }
    bool AllowTextDrag() const { return allowTextDrag_; }
    // A new line starts with the blanks and tabs that begin the line before.
    bool AutoIndent() const { return autoIndent_; }
    void SetAutoIndent(bool on) { autoIndent_ = on; }
    void SetAllowTextDrag(bool on) { allowTextDrag_ = on; }

    bool LoadFromFile(const QString& fileName);
    bool SaveToFile(const QString& fileName);
    bool ReadDocument(const QString& fileName);
    bool WriteDocument(const QString& fileName, LineBreaks breaks);
    void Reload();
    void RememberFileAge(const QString& fileName);
    // Empties the text, as closing the file does.
    void CloseFile();

    bool Dragging() const { return dragging_; }
    bool InDragSelection(const QPoint& viewportPos) const;
    void EndTextDrag();
    // The text position under a viewport point.
    TextPos PositionAt(const QPoint& viewportPos) const;
    // The viewport point of a text position's left edge, mid-line.
    QPoint PointOf(TextPos pos) const;
    // Selects CURSOR's selection and scrolls so that all of it is in view
    // where the view is wide enough, not only its end; a selection out of
    // view is brought to the middle, with the text around it.
    void ShowSelection(const QTextCursor& cursor);

signals:
    void showStatus(int line, int column, bool insertMode);
    void editorError(int number);
    // Files dragged from the file pane (or a document from the project
    // tree, which is only linked), dropped at (line, column).
    void paneFilesDropped(const QStringList& files, int line, int column, bool fromProject);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    // One line as shown: a block and the characters of it on that line.
    struct Line {
        QTextBlock block;
        int start = 0, length = 0;
    };
    // Lines are a block's layout lines, rather than the blocks themselves.
    bool wrapsLines() const { return lineWrapMode() != NoWrap && paragraphLines_ == 0; }
    // Lays out every block that is not, so that line numbers add up.
    void ensureLayout() const;
    Line lineAt(int line) const;
    // Calls F(line, number) for each line in view, top down.
    template <class F>
    void forVisibleLines(F f) const;
    int positionOf(TextPos pos) const;
    TextPos posAt(int position) const;
    void setDragCursor(bool copy);

    CodingOptions options_;
    ColorSettings colors_;
    QString fileName_, projectFile_;
    Encoding encoding_ = Encoding::utf8;
    LineBreaks lineBreaks_ = LineBreaks::crlf;
    QList<qsizetype> nulOffsets_;  // of the file as read or last saved
    qint64 fileAge_ = 0;
    bool failed_ = false;
    bool shownModified_ = false;
    bool allowTextDrag_ = true;
    bool autoIndent_ = false;
    int tabSize_ = 4;
    bool coloring_ = false;
    void replacePlainText(const QString& text);
    int paintSuspended_ = 0;
    QTextCursor group_;
    bool groupOpen_ = false;
    int paragraphLines_ = 0;
    mutable bool layoutDirty_ = true;
    mutable bool layingOut_ = false;

    bool dragging_ = false;
    TextRange dragged_;
};

}  // namespace pennwick
