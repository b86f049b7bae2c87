// TqvHTMLEditorTab: the panel that holds every open document, one
// TqvHTMLEditor each, stacked, with a strip of tabs along its bottom edge
// that shows the active document and marks modified ones red.
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QStackedWidget;
class QTabBar;

namespace pennwick {

class TqvHTMLEditor;

class TqvHTMLEditorTab : public QWidget {
    Q_OBJECT
public:
    struct Document {
        QString fileName;  // empty for an untitled document
        TqvHTMLEditor* editor = nullptr;
    };

    explicit TqvHTMLEditorTab(QWidget* parent = nullptr);

    TqvHTMLEditor* ActiveEditor() const;
    // Opens a document (empty name: a new untitled one) in a new tab and
    // activates it; false when its file could not be loaded, which leaves an
    // empty "[Untitled]" document in that tab. Flags: bit 0 word wrap, bit 1
    // auto indent.
    bool NewDocument(const QString& fileName, bool colorCoding, int flags);
    TqvHTMLEditor* CreateEditor();
    void CloseDocument(int index);
    void CloseActiveDocument();
    int TabIndex() const;
    void SetTabIndex(int index);

    QList<Document>& Documents() { return documents_; }
    QTabBar* Tabs() const { return tabs_; }
    // A document's name changed (Save As): its list entry and its caption.
    void SetDocumentName(int index, const QString& fileName);

    // ---- settings handed to the document controls ----
    void SetAcceptFiles(bool on) { setAcceptDrops(on); }
    void SetAllowTextDrag(bool on);
    void SetAutoIndent(bool on);
    bool AutoIndent() const { return autoIndent_; }
    void SetDocumentBackColor(const QColor& color);
    void SetDocumentForeColor(const QColor& color);
    void SetFontRegistryKey(const QString& key);
    void SetFullCommentColoring(bool on) { fullCommentColoring_ = on; }
    void SetFullScriptColoring(bool on) { fullScriptColoring_ = on; }
    void SetTabSize(int size);
    QColor DocumentBackColor() const { return backColor_; }
    QColor DocumentForeColor() const { return foreColor_; }
    bool FullCommentColoring() const { return fullCommentColoring_; }
    bool FullScriptColoring() const { return fullScriptColoring_; }
    bool AllowTextDrag() const { return allowTextDrag_; }
    int TabSize() const { return tabSize_; }
    int scriptLookBack = 200, commentLookBack = 75, tagLookBack = 10;

    // "Editor Error: N" and the text of that number.
    static QString EditorErrorText(int number);
    void ShowEditorError(int number);

signals:
    void activeDocChange(TqvHTMLEditor* editor);
    void activeDocShowStatus(int line, int column, bool insertMode);
    void documentTabClick();
    void pageChange();
    // The local files dropped on the panel, in order.
    void dropFiles(const QStringList& files);

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void activate(int index);
    void updateMark(TqvHTMLEditor* editor);
    int indexOf(const TqvHTMLEditor* editor) const;

    QStackedWidget* stack_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QList<Document> documents_;
    bool allowTextDrag_ = true;
    bool autoIndent_ = false;
    bool fullCommentColoring_ = true;
    bool fullScriptColoring_ = false;
    int tabSize_ = 4;
    QColor backColor_;
    QColor foreColor_ = Qt::black;
    QString fontKey_;
};

}  // namespace pennwick
