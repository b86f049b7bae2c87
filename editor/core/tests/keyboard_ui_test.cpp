// The keyboard as a person uses it: the desktop's keys on the commands, and
// mnemonics that are unique within each menu and each page of a dialog and
// whose label reaches the field it names.
#include "editor/core/controls/modal.h"
#include "editor/core/tests/main_fixture.h"
#include "editor/core/ui/file_view.h"
#include "editor/core/ui/search_dialog.h"
#include "editor/dialogs/ui/launchers.h"

#include "platform/testsupport/answers.h"
#include "platform/ui/prompt.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>

using namespace pennwick;
namespace ui = talvern::ui;

namespace {

using pennwick_test::q;

// The letter after a single '&' ("&&" is an ampersand), lower-cased; null
// when there is none.
QChar mnemonicOf(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&') continue;
        if (text[i + 1] == u'&') {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return {};
}

TEST(Mnemonics, LetterOfACaption) {
    EXPECT_EQ(mnemonicOf(q("Se&lect All")), u'l');
    EXPECT_EQ(mnemonicOf(q("Fish && &Chips")), u'c');
    EXPECT_TRUE(mnemonicOf(q("Fish && Chips")).isNull());
    EXPECT_TRUE(mnemonicOf(q("Trailing &")).isNull());
}

class Letters {
public:
    Letters(QString where, QStringList& problems) : where_(std::move(where)), problems_(problems) {}
    void take(const QString& text) {
        const QChar c = mnemonicOf(text);
        if (c.isNull()) return;
        if (seen_.contains(c))
            problems_ << where_ + q(": \"") + seen_[c] + q("\" and \"") + text + q("\" share Alt+") + c;
        else
            seen_.insert(c, text);
    }

private:
    QString where_;
    QStringList& problems_;
    QHash<QChar, QString> seen_;
};

void checkMenu(const QMenu& menu, const QString& where, QStringList& problems) {
    Letters letters(where, problems);
    for (QAction* a : menu.actions()) {
        if (a->isSeparator() || !a->isVisible()) continue;
        letters.take(a->text());
        if (a->menu()) checkMenu(*a->menu(), where + u'/' + a->text(), problems);
    }
}

QString focusName() {
    const QWidget* w = QApplication::focusWidget();
    if (!w) return q("nothing");
    return w->objectName().isEmpty() ? q(w->metaObject()->className()) : w->objectName();
}

// The label's Alt+letter, pressed as a person does in the active window,
// puts the focus in FIELD (or a part of it) where typing goes.
bool pressReaches(QWidget& window, const QString& text, QWidget* field) {
    if (QApplication::activeWindow() != &window) {
        window.activateWindow();
        (void)QTest::qWaitForWindowActive(&window);
        // The platform may leave a window shown after one that closed
        // inactive; the application is told which one the person is in.
        if (QApplication::activeWindow() != &window) QApplication::setActiveWindow(&window);
        if (QApplication::activeWindow() != &window) return false;
    }
    // Away from the field first, so that a press that does nothing shows.
    window.setFocus(Qt::OtherFocusReason);
    QTest::keySequence(&window, QKeySequence::mnemonic(text));
    QWidget* now = QApplication::focusWidget();
    // A bare box around the field takes no typing.
    const QMetaObject* kind = now ? now->metaObject() : nullptr;
    if (kind == &QWidget::staticMetaObject || kind == &QFrame::staticMetaObject) return false;
    return now && (now == field || field->isAncestorOf(now));
}

// What is visible of the window now: one set of letters, and every label
// with a letter has a field that is shown beside it.
void checkShown(QWidget& window, const QString& where, QStringList& problems) {
    Letters letters(where, problems);
    for (QWidget* c : window.findChildren<QWidget*>()) {
        if (!c->isVisibleTo(&window)) continue;
        if (auto* label = qobject_cast<QLabel*>(c)) {
            if (mnemonicOf(label->text()).isNull()) continue;
            letters.take(label->text());
            // As the label does it: the buddy must take the focus itself,
            // which its focus proxy then passes on.
            QWidget* buddy = label->buddy();
            QWidget* field = buddy;
            while (field && field->focusProxy()) field = field->focusProxy();
            if (!buddy)
                problems << where + q(": label \"") + label->text() + q("\" reaches no field");
            else if (!field->isVisibleTo(&window))
                problems << where + q(": label \"") + label->text() + q("\" reaches a hidden field");
            else if (buddy->focusPolicy() == Qt::NoFocus || field->focusPolicy() == Qt::NoFocus)
                problems << where + q(": label \"") + label->text() +
                                q("\" reaches a field that takes no focus");
            else if (field->isEnabled() && !pressReaches(window, label->text(), field))
                problems << where + q(": Alt+") + mnemonicOf(label->text()) + q(" of \"") + label->text() +
                                q("\" leaves the focus on ") + focusName();
        } else if (auto* button = qobject_cast<QAbstractButton*>(c)) {
            letters.take(button->text());
        } else if (auto* group = qobject_cast<QGroupBox*>(c)) {
            letters.take(group->title());
        } else if (auto* tabs = qobject_cast<QTabWidget*>(c)) {
            for (int i = 0; i < tabs->count(); ++i) letters.take(tabs->tabText(i));
        }
    }
}

// Every page of its tab widgets and stacks in turn.
void checkWindow(QWidget& window, QStringList& problems) {
    const QString where = window.metaObject()->className() + (q(" \"") + window.windowTitle() + u'"');
    checkShown(window, where, problems);
    for (QTabWidget* tabs : window.findChildren<QTabWidget*>()) {
        const int was = tabs->currentIndex();
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            checkShown(window, where + q(" page ") + tabs->tabText(i), problems);
        }
        tabs->setCurrentIndex(was);
    }
    for (QStackedWidget* stack : window.findChildren<QStackedWidget*>()) {
        if (qobject_cast<QTabWidget*>(stack->parentWidget())) continue;
        const int was = stack->currentIndex();
        for (int i = 0; i < stack->count(); ++i) {
            stack->setCurrentIndex(i);
            checkShown(window, where + q(" step %1").arg(i + 1), problems);
        }
        stack->setCurrentIndex(was);
    }
}

using MainKeys = pennwick_test::MainWindowFixture;

TEST_F(MainKeys, CommandsHaveTheDesktopKeys) {
    start();
    const struct {
        const char* action;
        QKeySequence::StandardKey key;
    } cases[] = {{"mnuFileNew", QKeySequence::New},
                 {"mnuFileOpen", QKeySequence::Open},
                 {"mnuFileSave", QKeySequence::Save},
                 {"mnuFileSaveAs", QKeySequence::SaveAs},
                 {"mnuFilePrint", QKeySequence::Print},
                 {"mnuFileClose", QKeySequence::Close},
                 {"mnuFileExit", QKeySequence::Quit},
                 {"mnuEditUndo", QKeySequence::Undo},
                 {"mnuEditRedo", QKeySequence::Redo},
                 {"mnuEditCut", QKeySequence::Cut},
                 {"mnuEditCopy", QKeySequence::Copy},
                 {"mnuEditPaste", QKeySequence::Paste},
                 {"mnuEditSelectAll", QKeySequence::SelectAll},
                 {"mnuSearchFind", QKeySequence::Find},
                 {"mnuSearchReplace", QKeySequence::Replace}};
    QHash<QKeySequence, QString> owner;
    for (const auto& c : cases) {
        QAction* a = w->action(q(c.action));
        ASSERT_TRUE(a) << c.action;
        const QList<QKeySequence> desktop = QKeySequence::keyBindings(c.key);
        if (!desktop.isEmpty()) {
            EXPECT_EQ(a->shortcuts(), desktop) << c.action;
        }
        EXPECT_FALSE(a->shortcut().isEmpty()) << c.action;
    }
    EXPECT_EQ(w->action(q("mnuEditGoto"))->shortcut(), QKeySequence(q("Ctrl+G")));
    EXPECT_FALSE(w->findChild<QAction*>(q("actFindNext"))->shortcuts().isEmpty());
    // No key is given twice in the window.
    for (QAction* a : w->findChildren<QAction*>())
        for (const QKeySequence& k : a->shortcuts()) {
            if (owner.contains(k) && owner[k] != a->objectName())
                ADD_FAILURE() << k.toString().toStdString() << ": " << owner[k].toStdString() << " and "
                              << a->objectName().toStdString();
            owner.insert(k, a->objectName());
        }

    // Find Next repeats the Find dialog's search from the caret.
    editor().setAllText(q("one two one two"));
    editor().setCaret({1, 1});
    TfSearchDialog* find = w->FindDialog();
    find->Open();
    find->findChild<QLineEdit*>(q("edtFind"))->setText(q("two"));
    QAction* next = w->action(q("actFindNext"));
    next->trigger();
    EXPECT_EQ(editor().selection().start, (TextPos{1, 5}));
    next->trigger();
    EXPECT_EQ(editor().selection().start, (TextPos{1, 13}));
}

// The keys work in the window, pressed as a person would with the focus in
// the text or in the file list: Replace, Save As and Go to Line, whose
// desktop may give no key, and the editing keys the menu shows.
TEST_F(MainKeys, TheKeysAPersonExpectsDoWhatTheMenuSays) {
    start();
    w->show();
    w->activateWindow();
    editor().setAllText(q("one\ntwo\nthree"));
    editor().setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_H, Qt::ControlModifier);
    EXPECT_TRUE(w->ReplaceDialog()->isVisible());
    w->ReplaceDialog()->close();
    w->activateWindow();
    editor().setFocus();
    {
        QString shown;
        ModalRunnerScope scope([&](QDialog& d) {
            shown = d.objectName();
            if (auto* line = d.findChild<QLineEdit*>()) line->setText(q("3"));
            return int(QDialog::Accepted);
        });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_G, Qt::ControlModifier);
        EXPECT_EQ(shown, q("dlgGotoLine"));
        EXPECT_EQ(editor().caret().line, 3);
    }
    {
        QStringList captions;
        ui::FileChooserScope chooser([&](const ui::FileRequest& r) {
            captions << r.caption;
            return std::optional<QString>(box.file(q("saved.html")));
        });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(captions.size(), 1);
        EXPECT_EQ(pennwick_test::ReadAll(box.file(q("saved.html"))), QByteArray("one\r\ntwo\r\nthree"));
    }
    // From the file list the menu's keys act on the document.
    editor().selectAll();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(editor().toPlainText(), QString());
    QWidget* list = w->FileList();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor().toPlainText(), q("one\ntwo\nthree"));
    QTest::keyClick(list, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editor().toPlainText(), q("one\ntwo\nthreeone\ntwo\nthree"));
    // The Tags and Tools menus give every command a letter.
    for (const char* menu : {"mnuTags", "mnuTools"})
        for (QAction* a : w->findChild<QMenu*>(q(menu))->actions())
            if (!a->isSeparator()) {
                EXPECT_TRUE(a->text().contains(u'&')) << a->text().toStdString();
            }
    // Every one is shown in its menu.
    for (const char* name : {"mnuEditUndo", "mnuEditCut", "mnuEditCopy", "mnuEditPaste", "mnuSearchReplace",
                             "mnuFileSaveAs", "mnuEditGoto"})
        EXPECT_FALSE(w->action(q(name))->shortcut().toString(QKeySequence::NativeText).isEmpty()) << name;
}

// A hit is shown whole and with the text around it: one out of view comes
// to the middle of the view, sideways and down; one in view moves nothing.
TEST_F(MainKeys, FindShowsTheWholeHit) {
    start();
    w->resize(600, 400);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    TqvHTMLEditor& e = editor();
    QString text = QString(400, u'x') + q("\r\nab target cd\r\n") + QString(300, u'y') + q(" target");
    for (int i = 0; i < 300; ++i) text += q("\r\nline");
    text += q("\r\n") + QString(200, u'z') + q(" target target ") + QString(150, u'z') + q("\r\n");
    for (int i = 0; i < 300; ++i) text += q("\r\nline");
    e.setAllText(text);
    e.setCaret({1, 401});
    e.ensureCursorVisible();
    ASSERT_GT(e.horizontalScrollBar()->value(), 0);
    TfSearchDialog* find = w->FindDialog();
    find->findChild<QLineEdit*>(q("edtFind"))->setText(q("target"));
    const int width = e.viewport()->width(), height = e.viewport()->height();
    const struct {
        TextPos start;
        bool middleColumns;  // far enough from the line's start to be centred
        bool middleRows;
    } cases[] = {{{2, 4}, false, false}, {{3, 302}, true, false}, {{304, 202}, true, true}};
    for (const auto& c : cases) {
        emit find->findNext();
        ASSERT_EQ(e.selection().start, c.start);
        QTextCursor from = e.textCursor();
        from.setPosition(from.selectionStart());
        const QRect first = e.cursorRect(from), last = e.cursorRect();
        EXPECT_GE(first.left(), 0) << c.start.line;
        EXPECT_LE(last.right(), width) << c.start.line;
        EXPECT_GE(first.top(), 0) << c.start.line;
        EXPECT_LE(last.bottom(), height) << c.start.line;
        if (c.middleColumns) {
            EXPECT_GT(first.left(), width / 3) << c.start.line;
            EXPECT_LT(last.right(), width * 2 / 3 + 10) << c.start.line;
        }
        if (c.middleRows) {
            EXPECT_GT(first.top(), height / 3) << c.start.line;
            EXPECT_LT(last.bottom(), height * 2 / 3 + 10) << c.start.line;
        }
    }
    // The next hit, in view already, moves neither bar.
    const int across = e.horizontalScrollBar()->value(), down = e.verticalScrollBar()->value();
    ASSERT_GT(across, 0);
    emit find->findNext();
    ASSERT_EQ(e.selection().start, (TextPos{304, 209}));
    EXPECT_EQ(e.horizontalScrollBar()->value(), across);
    EXPECT_EQ(e.verticalScrollBar()->value(), down);
}

// The Find dialog that would cover the hit moves off it, and stays on the
// screen.
TEST_F(MainKeys, FindMovesItsDialogOffTheHit) {
    start();
    w->resize(600, 400);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    TqvHTMLEditor& e = editor();
    QString text;
    for (int i = 0; i < 200; ++i) text += q("line\r\n");
    e.setAllText(text + q("the target\r\n") + text);
    e.setCaret({1, 1});
    TfSearchDialog* find = w->FindDialog();
    find->Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(find));
    find->findChild<QLineEdit*>(q("edtFind"))->setText(q("target"));
    // Over the middle of the text, where a hit out of view comes to.
    const QPoint middle = e.viewport()->mapToGlobal(e.viewport()->rect().center());
    find->move(middle - QPoint(find->frameGeometry().width() / 2, find->frameGeometry().height() / 2));
    emit find->findNext();
    ASSERT_EQ(e.selection().start, (TextPos{201, 5}));
    QTextCursor from = e.textCursor();
    from.setPosition(from.selectionStart());
    const QRect hit = e.cursorRect(from).united(e.cursorRect());
    const QRect shown(e.viewport()->mapToGlobal(hit.topLeft()), hit.size());
    EXPECT_FALSE(find->frameGeometry().intersects(shown));
    EXPECT_TRUE(find->screen()->availableGeometry().contains(find->frameGeometry()));
}

TEST_F(MainKeys, MnemonicsOfEveryMenuAndDialog) {
    start();
    QStringList problems;
    Letters bar(q("menu bar"), problems);
    for (QAction* a : w->menuBar()->actions()) {
        bar.take(a->text());
        if (a->menu()) checkMenu(*a->menu(), a->text(), problems);
    }
    for (QMenu* m : w->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        if (m->objectName().startsWith(q("mnuPopup"))) checkMenu(*m, m->objectName(), problems);

    QStringList walked;
    ModalRunnerScope runner([&](QDialog& d) {
        walked << d.metaObject()->className();
        d.show();
        checkWindow(d, problems);
        d.hide();
        return int(QDialog::Rejected);
    });
    talvern::test::SafeAnswers answers;
    TagLaunchers& tags = w->Launchers();
    for (int a = 0; a < kActionCount; ++a)
        if (a != qvSimpleTag && a != qvInsertFile) tags.PerformTagAction(TqvAction(a), {}, {}, false);
    for (int kind = 0; kind < 8; ++kind) tags.RunFormElementDialog(kind);
    tags.RunStyleSheetDialog();
    tags.RunMsgBoxDialog();
    tags.RunOpenWindowDialog();
    tags.RunServerVarsDialog(true);
    tags.RunListDialog();
    for (const char* tag : {"<P>",       "<BR>",       "<H1>",       "<HR>",       "<META>",
                            "<FONT>",    "<IMG>",      "<A>",        "<BODY>",     "<TD>",
                            "<TH>",      "<TR>",       "<TABLE>",    "<FORM>",     "<INPUT TYPE=\"submit\">",
                            "<SELECT>",  "<TEXTAREA>", "<APPLET>",   "<PARAM>",    "<EMBED>",
                            "<BGSOUND>", "<MARQUEE>",  "<IFRAME>",   "<FRAMESET>", "<FRAME>",
                            "<SCRIPT>",  "<!-- x -->", "<BASEFONT>", "<DIV>"})
        tags.RunDialogForTag(q(tag));
    for (const char* command : {"mnuOptSettings", "mnuSearchReplaceEx", "mnuSearchFindEx",
                                "mnuFileCurrentDocs", "mnuHelpAbout", "mnuHelpTips", "mnuFileNew"})
        w->action(q(command))->trigger();
    for (TfSearchDialog* d : {w->FindDialog(), w->ReplaceDialog()}) {
        d->show();
        checkWindow(*d, problems);
        d->close();
    }
    EXPECT_GE(walked.size(), 60) << walked.join(u' ').toStdString();
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
}

}  // namespace
