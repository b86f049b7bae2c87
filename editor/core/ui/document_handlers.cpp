/*
 * Ties the main window to the documents in the tab panel, finding widgets and commands by object
 * name and passing over those that are absent. ConnectDocumentHandlers labels the tag menu from
 * the settings, gives editors one shared key filter, and then follows the panel's signals to
 * refresh the caret display and the Save, Undo and Redo commands. SetUseLogicalTags and
 * RetitleOpenDocuments also work on their own, the latter switching tabs as it goes. Editors take
 * positions as line and column counted from 1, so offsets into a document's text go through
 * positionOf first.
 */
#include "editor/core/ui/document_handlers.h"

#include "editor/core/controls/app_box.h"
#include "editor/core/core/html.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/html_editor.h"

#include "platform/ui/prompt.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>

namespace pennwick {

namespace {

// Keys of every document: Ctrl+Enter inserts a line break tag and a line
// break; Ctrl+1..Ctrl+6 drop down the custom tool bar's lists when allowed.
class DocumentKeys : public QObject {
public:
    DocumentKeys(QWidget& main) : QObject(&main), main_(main) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        auto* editor = qobject_cast<TqvHTMLEditor*>(watched);
        // The modifiers must be exactly Ctrl; with Shift or Alt added, the key goes to the editor
        // untouched.
        if (!editor || key->modifiers() != Qt::ControlModifier) return false;
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !editor->isReadOnly()) {
            editor->InsertTags(ApplyTagCase(QStringLiteral("<BR>")) + QStringLiteral("\r\n"), QString(),
                               false);
            // The key is consumed here, or the editor would handle the same press after the tag
            // went in.
            return true;
        }
        // Only a stored -1 turns the shortcuts on, and a missing value reads as 0, which is off.
        // The setting is read at each such press, so a change works at once.
        if (key->key() >= Qt::Key_1 && key->key() <= Qt::Key_6 &&
            RegGetInt(kRootKey, QStringLiteral("AllowCustomMenuShortcuts"), 0) == -1) {
            const QWidget* bar = main_.findChild<QWidget*>(QStringLiteral("oxDockCustom"));
            // Ctrl+1 gives 0 + 1 and so qvListButton1, Ctrl+6 gives qvListButton6. The click is
            // queued, so the list opens after this key event has been dealt with, not in the
            // middle of it.
            auto* list = main_.findChild<QAbstractButton*>(
                QStringLiteral("qvListButton%1").arg(key->key() - Qt::Key_1 + 1));
            // The key goes on to the document as well.
            if (bar && bar->isVisible() && list)
                QMetaObject::invokeMethod(list, &QAbstractButton::click, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget& main_;
};

// The (line, column) of an offset in a CR LF text.
TextPos positionOf(const QString& text, qsizetype offset) {
    // For "ab", CR LF, "cd" and offset 5, the text before holds one line break at 2: the line is 1
    // + 1 = 2 and the column 5 - (2 + 2) + 1 = 2, the "d". Without a break before the offset, the
    // line starts at 0.
    const QString before = text.left(offset);
    const qsizetype lineStart = before.lastIndexOf(QLatin1String("\r\n"));
    return {static_cast<int>(before.count(QLatin1String("\r\n"))) + 1,
            static_cast<int>(offset - (lineStart < 0 ? 0 : lineStart + 2)) + 1};
}

}  // namespace

void SetUseLogicalTags(QWidget& main, bool on) {
    // Stored before the menu is looked up, so the choice is kept even when there is no tag menu.
    main.setProperty("pennwickLogicalTags", on);
    const QMenu* tags = main.findChild<QMenu*>(QStringLiteral("mnuTags"));
    if (!tags) return;
    // Each with a letter of its own in the menu.
    for (QAction* a : tags->actions()) {
        // Items are known by their text without the mnemonic mark, under either name, so the
        // switch can be made repeatedly and in both directions.
        const QString text = QString(a->text()).remove(u'&');
        if (text == QLatin1String("Bold") || text == QLatin1String("Strong"))
            a->setText(on ? QStringLiteral("S&trong") : QStringLiteral("&Bold"));
        else if (text == QLatin1String("Italic") || text == QLatin1String("Emphasis"))
            a->setText(on ? QStringLiteral("Emp&hasis") : QStringLiteral("&Italic"));
    }
}

void RetitleOpenDocuments(TqvHTMLEditorTab* tabs, const QString& file, const QString& title) {
    for (int i = 0; i < tabs->Documents().size(); ++i) {
        TqvHTMLEditor* editor = tabs->Documents()[i].editor;
        if (!editor || tabs->Documents()[i].fileName != file) continue;
        // The editor is made active before it is changed; the last match stays the active tab
        // afterwards.
        tabs->SetTabIndex(i);
        // The file changed on disk by our own hand: no question about it.
        editor->RememberFileAge(file);
        const QString text = editor->GetAllText();
        // Only the bare tag is found, in any letter case; one with attributes does not match. The
        // 7 used below is the tag's length, so the search for the end tag starts right after it.
        const qsizetype open = text.indexOf(QLatin1String("<TITLE>"), 0, Qt::CaseInsensitive);
        const qsizetype close =
            open < 0 ? -1 : text.indexOf(QLatin1String("</TITLE>"), open + 7, Qt::CaseInsensitive);
        if (open >= 0 && close >= 0) {
            // Both positions come from the text as it was before the insertion. With the TITLE tag
            // at 0 and "Old" as the title, the selection runs from offset 7 to 10.
            editor->select(positionOf(text, open + 7), positionOf(text, close));
            editor->insert(title);
        } else if (const qsizetype head = text.indexOf(QLatin1String("<HEAD>"), 0, Qt::CaseInsensitive);
                   head >= 0) {
            // 6 is the length of the HEAD tag, so the new title starts on a line right below it. A
            // document with neither tag pair nor HEAD stays as it is.
            editor->setCaret(positionOf(text, head + 6));
            editor->insert(QStringLiteral("\r\n") + ApplyTagCase(QStringLiteral("<TITLE>")) + title +
                           ApplyTagCase(QStringLiteral("</TITLE>")));
        }
    }
}

void ConnectDocumentHandlers(QWidget& main, TqvHTMLEditorTab* tabs) {
    const auto action = [&main](const QString& name) { return main.findChild<QAction*>(name); };
    SetUseLogicalTags(main, RegGetBool(kRootKey, QStringLiteral("UseLogicalTags"), false));
    // One filter serves all editors, and the main window owns it.
    auto* breakKey = new DocumentKeys(main);
    const auto watch = [breakKey](TqvHTMLEditor* editor) {
        // activeDocChange comes with every change of an editor's contents, so the property keeps
        // the filter from being installed again at each edit.
        if (editor && !editor->property("pennwickBreakKey").toBool()) {
            editor->installEventFilter(breakKey);
            editor->setProperty("pennwickBreakKey", true);
        }
    };
    // The panel creates its first document in its constructor, before anything is connected here,
    // so that editor is handled directly.
    watch(tabs->ActiveEditor());
    QObject::connect(tabs, &TqvHTMLEditorTab::activeDocChange, &main, watch);
    QObject::connect(tabs, &TqvHTMLEditorTab::activeDocShowStatus, &main,
                     [&main, tabs, action](int line, int column, bool insertMode) {
                         if (auto* p0 = main.findChild<QLabel*>(QStringLiteral("staMainPanel0")))
                             p0->setText(QStringLiteral("%1: %2").arg(line).arg(column));
                         if (auto* p1 = main.findChild<QLabel*>(QStringLiteral("staMainPanel1")))
                             p1->setText(insertMode ? QStringLiteral("INS") : QStringLiteral("OVR"));
                         TqvHTMLEditor* editor = tabs->ActiveEditor();
                         if (!editor) return;
                         if (QAction* save = action(QStringLiteral("spdSave")))
                             save->setEnabled(editor->isModified());
                         if (QAction* undo = action(QStringLiteral("spdUndo")))
                             undo->setEnabled(editor->document()->isUndoAvailable());
                         if (QAction* redo = action(QStringLiteral("spdRedo")))
                             redo->setEnabled(editor->document()->isRedoAvailable());
                     });
    // The command must exist by now, since it is looked up once here, unlike the ones above that
    // are looked up at each status change.
    if (QAction* single = action(QStringLiteral("mnuSearchReplaceDblSpace")))
        QObject::connect(single, &QAction::triggered, &main, [&main, tabs] {
            TqvHTMLEditor* editor = tabs->ActiveEditor();
            if (!editor) return;
            if (AppBox(&main,
                       QStringLiteral(
                           "This will replace all double-spaced lines with single-spaced lines.  Continue?"),
                       talvern::ui::Icon::question, talvern::ui::Buttons::yesNo) == talvern::ui::Answer::no)
                return;
            editor->ReplaceAll(QStringLiteral("\r\n\r\n"), QStringLiteral("\r\n"), false);
        });
}

}  // namespace pennwick
