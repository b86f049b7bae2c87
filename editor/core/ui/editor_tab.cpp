/*
 * Keeps the open documents in three places that must agree: documents_ and the tab bar share one
 * index order, while the stack holds the editors themselves. A change of the current tab leads to
 * activate(), which raises the matching editor and tells the rest of the program. NewDocument
 * builds an editor through CreateEditor, adds it to the list and the tabs, activates it and then
 * loads its file. Most settings are remembered here, so that later editors get them as well as the
 * open ones. CloseDocument empties the last document instead of removing it, which leaves an
 * editor to work in.
 */
#include "editor/core/ui/editor_tab.h"

#include "editor/core/ui/file_commands.h"

#include "editor/core/core/startup.h"
#include "editor/core/ui/html_editor.h"

#include "platform/ui/prompt.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMetaMethod>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace pennwick {

namespace {

// Also compared with a tab's caption in NewDocument to recognise the start-up document.
const QString kUntitled = QStringLiteral("[Untitled]");

QString captionOf(const QString& fileName) {
    return fileName.isEmpty() ? kUntitled : QFileInfo(fileName).fileName();
}

QIcon modifiedMark() {
    QPixmap p(8, 8);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::red);
    painter.drawEllipse(0, 0, 6, 7);
    return QIcon(p);
}

}  // namespace

TqvHTMLEditorTab::TqvHTMLEditorTab(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("qvHTMLTab"));
    backColor_ = palette().color(QPalette::Base);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    stack_ = new QStackedWidget;
    tabs_ = new QTabBar;
    tabs_->setObjectName(QStringLiteral("tabDocuments"));
    tabs_->setShape(QTabBar::RoundedSouth);
    tabs_->setFont(QFont(QStringLiteral("Arial"), 7));
    tabs_->setUsesScrollButtons(true);
    tabs_->setExpanding(false);
    tabs_->setDrawBase(false);
    layout->addWidget(stack_, 1);
    layout->addWidget(tabs_);
    connect(tabs_, &QTabBar::currentChanged, this, &TqvHTMLEditorTab::activate);
    tabs_->installEventFilter(this);
    // Comes last, as it needs the stack, the tabs and the background colour set above.
    NewDocument(QString(), true, 0);
}

TqvHTMLEditor* TqvHTMLEditorTab::ActiveEditor() const {
    const int i = tabs_->currentIndex();
    // The list and the tab bar differ for a moment while a document is added or closed. When the
    // last of three is closed, the list already has 2 entries while the current tab is still 2,
    // and the result is null.
    return i >= 0 && i < documents_.size() ? documents_[i].editor : nullptr;
}

int TqvHTMLEditorTab::indexOf(const TqvHTMLEditor* editor) const {
    for (int i = 0; i < documents_.size(); ++i)
        if (documents_[i].editor == editor) return i;
    return -1;
}

TqvHTMLEditor* TqvHTMLEditorTab::CreateEditor() {
    // The new editor belongs to the stack but is not in documents_ yet; NewDocument adds it there.
    auto* e = new TqvHTMLEditor;
    e->setFrameShape(QFrame::NoFrame);
    e->SetBackColor(backColor_);
    e->SetAllowTextDrag(allowTextDrag_);
    CodingOptions& o = e->Coding();
    // The setters for these options only store them, so this is where an editor receives them.
    o.fullScriptColoring = fullScriptColoring_;
    o.fullCommentColoring = fullCommentColoring_;
    o.scriptLookBack = scriptLookBack;
    o.commentLookBack = commentLookBack;
    o.tagLookBack = tagLookBack;
    // Sent for whichever editor changed, active or not, whereas the status signal below is limited
    // to the active one.
    connect(e->document(), &QTextDocument::contentsChanged, this, [this, e] { emit activeDocChange(e); });
    connect(e, &TqvHTMLEditor::showStatus, this, [this, e](int line, int column, bool ins) {
        updateMark(e);
        if (e == ActiveEditor()) emit activeDocShowStatus(line, column, ins);
    });
    connect(e, &TqvHTMLEditor::editorError, this, &TqvHTMLEditorTab::ShowEditorError);
    if (!fontKey_.isEmpty()) e->ReadFontSettings(fontKey_);
    stack_->addWidget(e);
    return e;
}

void TqvHTMLEditorTab::updateMark(TqvHTMLEditor* e) {
    const int i = indexOf(e);
    // An editor can report its status before it is listed, which gives -1 here. The editor
    // remembers which state its tab shows, so the icon is replaced only when that state changes.
    if (i < 0 || e->isModified() == e->ShownModified()) return;
    e->SetShownModified(e->isModified());
    tabs_->setTabIcon(i, e->isModified() ? modifiedMark() : QIcon());
}

bool TqvHTMLEditorTab::NewDocument(const QString& fileName, bool colorCoding, int flags) {
    WaitCursor wait;
    TqvHTMLEditor* e = CreateEditor();
    e->SetColorCoding(colorCoding);
    e->SetTextColor(foreColor_);
    e->SetBackColor(backColor_);
    documents_.append({fileName, e});
    {
        const QSignalBlocker block(tabs_);  // activated below, once it is set up
        tabs_->addTab(captionOf(fileName));
    }
    e->setModified(false);
    // Only an empty start-up document that nobody touched gives way to the
    // first real one; a typed-in or templated untitled document stays.
    if (documents_.size() == 2) {
        // The untouched document must be untitled, unmodified, empty and without undo steps. Text
        // that was typed and then deleted leaves an undo step, so such a document stays.
        TqvHTMLEditor* first = documents_[0].editor;
        if (tabs_->tabText(0) == kUntitled && documents_[0].fileName.isEmpty() && !first->isModified() &&
            first->document()->isEmpty() && !first->document()->isUndoAvailable())
            CloseDocument(0);
    }
    if (flags & 1) e->SetWordWrap(true);
    if (flags & 2) e->SetAutoIndent(true);
    // The index is worked out after the possible close: if the start-up document went, the new one
    // has moved from 1 to 0.
    SetTabIndex(static_cast<int>(documents_.size()) - 1);
    e->SetTabSize(tabSize_);
    if (fileName.isEmpty()) return true;
    e->SetFileName(fileName);
    const bool loaded = e->LoadFromFile(fileName);
    e->show();
    if (loaded) return true;
    // The tab is kept after a failed load, because the start-up document may already have been
    // closed in its favour. Editor, caption and list entry all go back to untitled, or a later
    // save could still find the old name.
    const int i = indexOf(e);
    e->SetFileName(QString());
    e->CloseFile();
    tabs_->setTabText(i, kUntitled);
    documents_[i].fileName.clear();
    return false;
}

void TqvHTMLEditorTab::CloseDocument(int index) {
    // No question about unsaved changes is asked here; callers must have settled that first.
    if (index < 0 || index >= documents_.size()) return;
    if (index == 0 && documents_.size() == 1) {
        TqvHTMLEditor* e = documents_[0].editor;
        tabs_->setTabText(0, kUntitled);
        e->CloseFile();
        // Without undo steps or a name, the emptied document can give way to the next one opened,
        // just like the start-up document.
        e->clearUndo();
        e->SetFileName(QString());
        documents_[0].fileName.clear();
        updateMark(e);
        return;
    }
    TqvHTMLEditor* e = documents_[index].editor;
    // Removed from the list before the tab, because removing the tab can call activate() with an
    // index that already counts without it. Closing tab 0 of two activates 0, which must be the
    // document that is left.
    documents_.removeAt(index);
    tabs_->removeTab(index);  // activates a neighbour, whose editor is still there
    stack_->removeWidget(e);
    // Deleted only when control is back in the event loop, so a close that began in one of this
    // editor's own signals does not destroy it while it is still running.
    e->deleteLater();
}

void TqvHTMLEditorTab::CloseActiveDocument() {
    CloseDocument(tabs_->currentIndex());
    tabs_->update();
}

int TqvHTMLEditorTab::TabIndex() const { return tabs_->currentIndex(); }

void TqvHTMLEditorTab::SetTabIndex(int index) {
    // The tab bar sends no signal when the index stays the same, so activate() is called directly.
    // This happens with the very first document, whose tab became current while signals were
    // blocked.
    if (index == tabs_->currentIndex())
        activate(index);
    else
        tabs_->setCurrentIndex(index);
}

void TqvHTMLEditorTab::activate(int index) {
    if (index < 0 || index >= documents_.size()) return;
    TqvHTMLEditor* e = documents_[index].editor;
    stack_->setCurrentWidget(e);
    // Focus is taken only when the panel is on screen.
    if (isVisible()) e->setFocus();
    emit documentTabClick();
    tabs_->update();
    emit pageChange();
    if (e->isVisible()) e->RefreshLayout();
}

void TqvHTMLEditorTab::SetDocumentName(int index, const QString& fileName) {
    if (index < 0 || index >= documents_.size()) return;
    // The list entry, the editor and the caption change together, since each holds or shows the
    // name by itself.
    documents_[index].fileName = fileName;
    documents_[index].editor->SetFileName(fileName);
    tabs_->setTabText(index, captionOf(fileName));
}

void TqvHTMLEditorTab::SetAllowTextDrag(bool on) {
    // Kept for editors created later, then passed on to the open ones.
    allowTextDrag_ = on;
    for (const Document& d : documents_) d.editor->SetAllowTextDrag(on);
}

void TqvHTMLEditorTab::SetAutoIndent(bool on) {
    autoIndent_ = on;
    for (const Document& d : documents_) d.editor->SetAutoIndent(on);
}

void TqvHTMLEditorTab::SetDocumentBackColor(const QColor& color) {
    backColor_ = color;
    for (const Document& d : documents_) d.editor->SetBackColor(color);
}

void TqvHTMLEditorTab::SetDocumentForeColor(const QColor& color) {
    foreColor_ = color;
    for (const Document& d : documents_) d.editor->SetTextColor(color);
}

void TqvHTMLEditorTab::SetFontRegistryKey(const QString& key) {
    fontKey_ = key;
    // Of the open editors only the active one reads the fonts now; new ones read them in
    // CreateEditor.
    if (TqvHTMLEditor* e = ActiveEditor()) e->ReadFontSettings(key);
}

void TqvHTMLEditorTab::SetTabSize(int size) {
    WaitCursor wait;
    tabSize_ = size;
    for (const Document& d : documents_) d.editor->SetTabSize(size);
}

QString TqvHTMLEditorTab::EditorErrorText(int number) {
    static const std::pair<int, const char*> kTexts[] = {
        {263, " There is not sufficient memory to perform the requested operation."},
        {264, " The selected text exceeds 64KB and cannot be copied to the clipboard."},
        {265, " The limit on the number of paragraphs was exceeded."},
        {266,
         " The paragraphs cannot be joined. Typically this occurs when joining the two paragraphs would "
         "cause "
         "the new paragraph to exceed its size limit (32KB by default)."},
        {267, " The limit on the total number of bytes was exceeded."},
        {268, " The limit on the length of an individual paragraph was exceeded."}};
    // A number that is not in the table gives just the first part, such as "Editor Error: 999".
    QString text = QStringLiteral("Editor Error: ") + QString::number(number);
    for (const auto& [n, t] : kTexts)
        if (n == number) text += QString::fromLatin1(t);
    return text;
}

void TqvHTMLEditorTab::ShowEditorError(int number) {
    talvern::ui::error(kAppTitle, EditorErrorText(number), this);
}

bool TqvHTMLEditorTab::eventFilter(QObject* watched, QEvent* e) {
    // A right-button press activates the tab under the pointer too.
    if (watched == tabs_ && e->type() == QEvent::MouseButtonPress) {
        auto* m = static_cast<QMouseEvent*>(e);
        // tabAt gives -1 beside the tabs, where the press changes nothing. The event is passed on
        // either way, so the tab bar still gets the press.
        if (m->button() == Qt::RightButton && tabs_->tabAt(m->position().toPoint()) >= 0)
            tabs_->setCurrentIndex(tabs_->tabAt(m->position().toPoint()));
    }
    return QWidget::eventFilter(watched, e);
}

void TqvHTMLEditorTab::dragEnterEvent(QDragEnterEvent* e) {
    // Files are accepted only while something is connected to dropFiles; otherwise the drag is
    // refused from the start.
    if (e->mimeData()->hasUrls() && isSignalConnected(QMetaMethod::fromSignal(&TqvHTMLEditorTab::dropFiles)))
        e->acceptProposedAction();
}

void TqvHTMLEditorTab::dropEvent(QDropEvent* e) {
    QStringList files;
    // Web addresses are left out, and a drop made up of nothing else sends no signal.
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    e->acceptProposedAction();
    if (!files.isEmpty()) emit dropFiles(files);
}

}  // namespace pennwick
