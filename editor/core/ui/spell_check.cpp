// TfMain's spell check and its window.
#include "editor/core/ui/spell_check.h"

#include "editor/core/controls/app_box.h"
#include "editor/core/controls/modal.h"
#include "editor/core/core/restart.h"
#include "editor/core/core/startup.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"

#include "platform/ui/prompt.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QStringListModel>

namespace pennwick {

// Wires the window so that the change field holds the answer's text, while the list and the
// buttons only act on it. Nothing is reported from here: the buttons go through choose(), and
// AskSpelling() reads the result after the window has closed.
TfSpellCheck::TfSpellCheck(const QString& word, const QStringList& suggestions, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("TfSpellCheck"));
    setWindowTitle(QStringLiteral("Spell Check"));
    auto* grid = new QGridLayout(this);
    auto* unknown = new QLineEdit(word, this);
    unknown->setObjectName(QStringLiteral("edtWord"));
    unknown->setReadOnly(true);
    unknown->setFocusPolicy(Qt::NoFocus);
    // The field starts with the first suggestion. With an empty list value() falls back to the
    // word itself, so Change would then put back the same text unless the author edits it.
    change_ = new QLineEdit(suggestions.value(0, word), this);
    change_->setObjectName(QStringLiteral("edtChange"));
    suggestions_ = new QListView(this);
    suggestions_->setObjectName(QStringLiteral("lstSuggestions"));
    suggestions_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    suggestions_->setModel(new QStringListModel(suggestions, suggestions_));
    // The first row is made current before the connection below exists; the field already holds
    // that suggestion.
    if (!suggestions.isEmpty()) suggestions_->setCurrentIndex(suggestions_->model()->index(0, 0));
    // Moving to another suggestion replaces whatever the field holds, including text typed by
    // hand.
    connect(suggestions_->selectionModel(), &QItemSelectionModel::currentChanged, change_,
            [this](const QModelIndex& current) { change_->setText(current.data().toString()); });
    auto label = [this](const char* text, QWidget* buddy) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setBuddy(buddy);
        return l;
    };
    grid->addWidget(label("Not in dictionary:", unknown), 0, 0);
    grid->addWidget(unknown, 0, 1);
    grid->addWidget(label("C&hange to:", change_), 1, 0);
    grid->addWidget(change_, 1, 1);
    grid->addWidget(label("&Suggestions:", suggestions_), 2, 0, Qt::AlignTop);
    grid->addWidget(suggestions_, 2, 1);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(1, 1);

    auto* buttons = new QDialogButtonBox(Qt::Vertical, this);
    const struct {
        const char *text, *name;
        SpellAnswer::Kind kind;
    } choices[] = {{"&Change", "btnChange", SpellAnswer::Change},
                   {"Change A&ll", "btnChangeAll", SpellAnswer::ChangeAll},
                   {"&Ignore", "btnIgnore", SpellAnswer::Ignore},
                   {"I&gnore All", "btnIgnoreAll", SpellAnswer::IgnoreAll},
                   {"&Add", "btnAdd", SpellAnswer::Add}};
    for (const auto& c : choices) {
        // ActionRole buttons neither accept nor reject the dialog by themselves, so choose() has
        // to close it.
        QPushButton* b = buttons->addButton(QString::fromUtf8(c.text), QDialogButtonBox::ActionRole);
        b->setObjectName(QString::fromUtf8(c.name));
        // The kind is captured by value because the table of choices is gone once the constructor
        // returns.
        connect(b, &QPushButton::clicked, this, [this, kind = c.kind] { choose(kind); });
    }
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    // Cancel stores no answer, so answer_ keeps its initial Cancel with empty text.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    grid->addWidget(buttons, 0, 2, 3, 1);
    PrepareModalDialog(*this, change_);
    // Enter changes the word to what the field says.
    buttons->findChild<QPushButton*>(QStringLiteral("btnChange"))->setDefault(true);
    // Selected text lets the author type a replacement straight over the suggestion.
    change_->selectAll();
}

// Every kind carries the field's text, Ignore and Add included. accept() ends the modal run, and
// AskSpelling() then takes the stored answer.
void TfSpellCheck::choose(SpellAnswer::Kind kind) {
    answer_ = {kind, change_->text()};
    accept();
}

// The dialog lives on the stack, so its answer is copied out before it goes. Any ending other than
// accept() gives Cancel with empty text.
SpellAnswer AskSpelling(QWidget* parent, const QString& word, const QStringList& suggestions) {
    TfSpellCheck dialog(word, suggestions, parent);
    return RunModal(dialog) == QDialog::Accepted ? dialog.Answer() : SpellAnswer{SpellAnswer::Cancel, {}};
}

namespace {

// Escape pressed anywhere during a run ends the walk at its next stretch.
class EscapeWatch : public QObject {
public:
    // A filter on the application sees events bound for every widget, so Escape counts whichever
    // window has the focus.
    EscapeWatch() { qApp->installEventFilter(this); }
    ~EscapeWatch() override { qApp->removeEventFilter(this); }
    bool pressed = false;

protected:
    // Only notes the key. Returning false lets Escape go on to its receiver, so it still closes an
    // open dialog.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape)
            pressed = true;
        return false;
    }
};

}  // namespace

void TfMain::connectToolCommands() {
    connectPrintCommands();
    // The entry a session's end left has done its work by now.
    RemoveRestartEntry();
    // Qt emits this when the session manager asks programs to save their state. The entry is
    // written only then, after the old one was removed above, so an ordinary exit leaves none
    // behind.
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [] { WriteRestartEntry(QCoreApplication::applicationFilePath()); });
    // The menu entry and the speed button start the same check of the current document; a name
    // without an action is skipped.
    for (const char* name : {"mnuToolsSpellCheck", "spdSpellCheck"})
        if (QAction* a = action(QString::fromUtf8(name)))
            connect(a, &QAction::triggered, this, [this] { SpellCheck(false); });
    if (QAction* a = action(QStringLiteral("mnuToolsSpellCheckAll")))
        connect(a, &QAction::triggered, this, [this] { SpellCheck(true); });
}

// Checks the current document or each one in tab order, asking about words through AskSpelling().
// The main window's parts are disabled for the run, and the tab that was current at the start is
// current again at the end.
void TfMain::SpellCheck(bool allDocuments) {
    SpellChecker checker(SpellDictionariesFromSettings());
    // Tested before anything is locked, so this early return has nothing to undo.
    if (!checker.ok()) {
        AppBox(this,
               QStringLiteral(
                   "Spell check requires a Hunspell dictionary (Debian's package \"hunspell-en-us\"), which "
                   "is a "
                   "separate product from Pennwick.  None was found on your system, so nothing was checked.  "
                   "Install "
                   "it and check again."),
               talvern::ui::Icon::warning, talvern::ui::Buttons::ok);
        return;
    }
    QList<QWidget*> locked = {docList_, mainBar_, speedBar_, tabHost_};
    QList<QAction*> menus;
    for (const char* name : {"mnuFile", "mnuEdit", "mnuOptions", "mnuSearch", "mnuTags", "mnuTools"})
        if (auto* m = findChild<QMenu*>(QString::fromUtf8(name))) menus << m->menuAction();
    // Whatever ends the run, the window is given back.
    struct Unlock {
        // References, so the lists and the flag must outlive this object; that is why they are
        // declared outside the block that holds it.
        QList<QWidget*>& widgets;
        QList<QAction*>& actions;
        bool& running;
        ~Unlock() {
            for (QWidget* w : widgets)
                if (w) w->setEnabled(true);
            for (QAction* a : actions) a->setEnabled(true);
            running = false;
        }
    };
    for (QWidget* wdg : locked)
        if (wdg) wdg->setEnabled(false);
    for (QAction* a : menus) a->setEnabled(false);
    spellChecking_ = true;
    // Kept because a run over all documents switches tabs as it goes.
    const int startTab = tabHost_->TabIndex();
    {
        // Declared first in the block and therefore destroyed last: the window is enabled again
        // only after the session and the Escape filter are gone.
        Unlock unlock{locked, menus, spellChecking_};
        SpellSession session(checker, [this](const QString& word, const QStringList& suggestions) {
            return AskSpelling(this, word, suggestions);
        });
        EscapeWatch escape;
        const int count = static_cast<int>(tabHost_->Documents().size());
        // With five documents and tab 2 current, a single check runs for i = 2 only, a full one
        // for 0 to 4.
        for (int i = allDocuments ? 0 : startTab; i < (allDocuments ? count : startTab + 1); ++i) {
            // The tab is switched before ActiveEditor() is asked, so the editor belongs to
            // document i.
            if (allDocuments) tabHost_->SetTabIndex(i);
            TqvHTMLEditor* editor = ActiveEditor();
            session.clearWords();
            if (settings_.spellSkipTags) {
                // Cleared for each document: Escape ends the walk through one document, and the
                // next starts afresh.
                escape.pressed = false;
                SpellCheckBetweenTags(
                    *editor, [&escape] { return escape.pressed; },
                    [&session](EditorBase& e) { return session.checkSelection(e); });
            } else {
                // Without tag skipping the whole document is one stretch, so the caret is set to a
                // fixed start rather than left where the author had it.
                editor->setCaret({1, 1});
                session.checkSelection(*editor);
            }
        }
        // Still inside the block, so the window stays locked until this box is closed.
        AppBox(this, QStringLiteral("Spell check complete."), talvern::ui::Icon::information,
               talvern::ui::Buttons::ok);
    }
    // The block has ended and the widgets are enabled again, which the focus call below needs: a
    // disabled widget can't take the focus.
    tabHost_->SetTabIndex(startTab);
    if (TqvHTMLEditor* e = ActiveEditor(); e && e->isEnabled()) e->setFocus();
}

}  // namespace pennwick
