/*
 * Plays a script of text lines against the program's own windows. parse() cuts the lines into
 * steps and run() hands them to the one Runner, whose single-shot timer drives it: each tick lets
 * the step's handler look for what it needs, tries again until a time limit, and then moves on
 * before the action runs. Boxes that open meanwhile reach the Runner through an AnswererScope and
 * use up the script's answer lines. A failure ends in fail(), which calls the program's hook or
 * ends the process. Widgets are touched from timer ticks, so the window thread's event loop must
 * be running.
 */
#include "platform/ui/script.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/ui/prompt.h"
#include "platform/ui/session.h"

// Exported by QtGui for its test library: offers a key press to the
// application's shortcuts before the focused widget sees it, as a real key is.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text, bool autorep, ushort count);

namespace talvern::ui {

namespace {

// The pause between two tries of a step; a limit of 1000 ms would thus allow about 50 tries.
constexpr int kRetryMs = 20;
// A count and not a flag, so that holds may overlap: steps go on when the last one ends.
int g_holds = 0;

// `line` counts from 1 and `text` is kept for error messages. A parsed step has at least one word,
// since blank lines are dropped; prepare() reads words[0] on the strength of that.
struct Step {
    int line = 0;
    QString text;
    QStringList words;
};

QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

// Matches are exact and case-sensitive. Object and accessible names are compared as they stand, a
// button's text after controlName().
bool named(QWidget* w, const QString& label) {
    if (w->objectName() == label || w->accessibleName() == label) return true;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return controlName(b->text()) == label;
    return false;
}

// A modal window comes first because it blocks input to the others. Popups are left out so that an
// open shortcut menu does not pass for the window; popup() looks for that menu itself.
QWidget* topWindow() {
    if (QWidget* m = QApplication::activeModalWidget()) return m;
    auto usable = [](QWidget* w) {
        return w && w->isVisible() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip;
    };
    if (QWidget* a = QApplication::activeWindow(); usable(a)) return a;
    // With no usable active window a visible one is still found, which gives tick() something to
    // activate.
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (auto it = tops.rbegin(); it != tops.rend(); ++it)
        if (usable(*it)) return *it;
    return nullptr;
}

// The visible controls of type T in the top window that answer to `label`.
template <class T>
QList<T*> controls(const QString& label) {
    QList<T*> out;
    QWidget* top = topWindow();
    if (!top) return out;
    // The search covers what lies inside the top window, so a control behind a modal window is not
    // found, nor is the window itself.
    for (T* w : top->findChildren<T*>())
        if (w->isVisible() && named(w, label)) out.append(w);
    return out;
}

// The focused view, else the one view the top window shows.
QAbstractItemView* focusedView() {
    QWidget* f = QApplication::focusWidget();
    // The focus may be on something inside the view, such as an open cell editor, so the parents
    // are climbed.
    for (QWidget* w = f; w; w = w->parentWidget())
        if (auto* v = qobject_cast<QAbstractItemView*>(w)) return v;
    QAbstractItemView* only = nullptr;
    if (QWidget* top = topWindow())
        for (QAbstractItemView* v : top->findChildren<QAbstractItemView*>()) {
            // Headers are item views too and would make a single table look like several views.
            if (!v->isVisible() || qobject_cast<QHeaderView*>(v) ||
                qobject_cast<QComboBox*>(v->parentWidget()))
                continue;
            // With two candidates none is taken: the script has to set the focus first.
            if (only) return nullptr;
            only = v;
        }
    return only;
}

// Goes depth first, row by row, and the first exact match wins, so of two items with the same text
// the upper one is found. Children are looked for under column 0. Nothing is fetched, so rows that
// a model has yet to load are not seen.
QModelIndex findShown(QAbstractItemModel* model, const QString& text, const QModelIndex& parent = {}) {
    for (int r = 0; r < model->rowCount(parent); ++r) {
        for (int c = 0; c < model->columnCount(parent); ++c) {
            const QModelIndex i = model->index(r, c, parent);
            if (i.data(Qt::DisplayRole).toString() == text) return i;
        }
        const QModelIndex first = model->index(r, 0, parent);
        if (model->hasChildren(first))
            if (QModelIndex i = findShown(model, text, first); i.isValid()) return i;
    }
    return {};
}

// A menu text such as "Save", a tab and "Ctrl+S" is compared by the part before the tab. Disabled
// actions are returned as well, so that callers can report "is disabled" instead of "no such
// command".
QAction* actionNamed(const QList<QAction*>& actions, const QString& label) {
    for (QAction* a : actions) {
        if (a->isSeparator() || !a->isVisible()) continue;
        const QString text = a->text().section(QLatin1Char('\t'), 0, 0);
        if (controlName(text) == label || a->objectName() == label) return a;
    }
    return nullptr;
}

void sendKey(QWidget* target, int key, Qt::KeyboardModifiers mods) {
    QString text;
    // Key codes of letters are their capitals in ASCII: Key_A is 0x41 and types "a", or "A" with
    // Shift. With Ctrl, Alt or Meta the event carries no text, so an editor does not insert the
    // letter.
    if (!(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        if (key >= 0x20 && key < 0x7f)
            text = (mods & Qt::ShiftModifier) ? QString(QChar(key)) : QString(QChar(key)).toLower();
        else if (key == Qt::Key_Return || key == Qt::Key_Enter)
            text = QStringLiteral("\r");
        else if (key == Qt::Key_Tab)
            text = QStringLiteral("\t");
    }
    // The press may destroy its target, as Return does in a dialog deleted on closing; no release
    // is sent then.
    const QPointer<QWidget> alive(target);
    // True means that the key was taken as a shortcut. The widget then gets no press, or the key
    // would act twice.
    if (!qt_sendShortcutOverrideEvent(target, 0, key, mods, text, false, 1)) {
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(target, &press);
    }
    if (!alive) return;
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(target, &release);
}

// Plays one list of steps. `next_` is the step to run next and moves on once that step is ready to
// act. An answer line is used up in one of two ways: tick() reaches it and queues the reply ahead
// of its box, or a box opens first and answer() fetches the line itself.
class Runner : public QObject {
public:
    Runner(QList<Step> steps, const ScriptHooks& hooks) : steps_(std::move(steps)), hooks_(hooks) {
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, &Runner::tick);
        // Installed here and not at the first tick, since a box may open before the timer fires.
        answerer_ = std::make_unique<AnswererScope>([this](const Prompt& p) { return answer(p); });
    }

    void begin() {
        running_ = true;
        // Even the first step waits for the event loop, so nothing is acted on inside the call
        // that starts the script.
        schedule(0);
    }
    bool running() const { return running_; }
    void setHooks(const ScriptHooks& hooks) { hooks_ = hooks; }

    void fail(int code, const QString& why) {
        // Both are stopped before the hook is called, so that an event loop run by the hook plays
        // no further steps.
        running_ = false;
        timer_.stop();
        if (hooks_.fail) {
            // Copied, so that setScriptHooks() called from within the hook does not replace the
            // function while it runs.
            auto failHook = hooks_.fail;
            // The script's answerer goes first: boxes the hook opens are met by whoever answered
            // before the script.
            answerer_.reset();
            failHook(code, why);
            return;
        }
        const QByteArray line = why.toUtf8() + '\n';
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
        // _Exit() runs no destructors and no exit handlers, so the message is pushed out
        // beforehand.
        std::fflush(stderr);
        // The program is in the middle of whatever the step left: end here.
        std::_Exit(code);
    }

private:
    // `done` is also what a handler returns after fail(); tick() tells the two apart by
    // `running_`.
    enum class Outcome { done, retry };

    void schedule(int ms) { timer_.start(ms); }

    // One box uses one reply. With the steps `click Delete` and `answer yes`, the click opens its
    // box while `next_` already points at the answer line, so that line is taken here and tick()
    // does not see it.
    Reply answer(const Prompt& p) {
        if (queued_.isEmpty() && next_ < steps_.size() &&
            steps_[next_].words.value(0) == QLatin1String("answer")) {
            const Step s = steps_[next_++];
            QString why;
            if (!queueAnswer(s, &why)) {
                fail(4, stepError(s, why));
                return Reply{safeAnswer(p), p.checked};
            }
        }
        if (!queued_.isEmpty()) return queued_.takeFirst();
        // A test that runs a script in its own process answers the rest itself.
        if (answerer_ && answerer_->previous()) return answerer_->previous()(p);
        return Reply{safeAnswer(p), p.checked};
    }

    static QString stepError(const Step& s, const QString& why) {
        return QStringLiteral("script line %1: %2: %3").arg(s.line).arg(s.text, why);
    }

    // `answer yes checked` queues Yes with the check box on; `answer yes` queues it off, even for
    // a box that starts checked. Whether the box has such a button is not known yet: ask()
    // replaces a reply that is not offered.
    bool queueAnswer(const Step& s, QString* why) {
        static const QList<std::pair<QString, Answer>> names = {{QStringLiteral("ok"), Answer::ok},
                                                                {QStringLiteral("yes"), Answer::yes},
                                                                {QStringLiteral("no"), Answer::no},
                                                                {QStringLiteral("cancel"), Answer::cancel}};
        const QStringList& w = s.words;
        if (w.size() < 2 || w.size() > 3 || (w.size() == 3 && w[2] != QLatin1String("checked"))) {
            *why = QStringLiteral("expected answer ok|yes|no|cancel [checked]");
            return false;
        }
        for (const auto& [name, a] : names)
            if (w[1] == name) {
                queued_.append(Reply{a, w.size() == 3});
                return true;
            }
        *why = QStringLiteral("no such answer");
        return false;
    }

    void tick() {
        if (!running_) return;
        // A window that waits on its worker takes no steps, and is not ended.
        if (g_holds > 0 &&
            (next_ >= steps_.size() || steps_[next_].words.value(0) != QLatin1String("answer"))) {
            // The clock is stopped so that time spent under a hold does not count against the
            // step's limit. Answer lines pass the hold, since they just queue a reply.
            waited_.invalidate();
            schedule(kRetryMs);
            return;
        }
        if (next_ >= steps_.size()) {
            end();
            return;
        }
        const Step& s = steps_[next_];
        // Starts at a step's first try and runs on through its retries; an invalid timer marks a
        // step not yet tried.
        if (!waited_.isValid()) waited_.start();
        // Keys and focus go to the active window, as a person's would.
        if (QWidget* top = topWindow(); top && QApplication::activeWindow() != top) top->activateWindow();
        QString why;
        std::function<void()> act;
        const Outcome o = prepare(s, act, &why);
        // A handler may have failed the script while it looked; its `done` must not move the
        // script on.
        if (!running_) return;
        if (o == Outcome::retry) {
            // `wait` has a limit of its own because it lasts as long as the program's work, not
            // just until a control appears.
            const bool waitStep = s.words.value(0) == QLatin1String("wait");
            const int limit = waitStep ? hooks_.waitTimeoutMs : hooks_.stepTimeoutMs;
            if (waited_.elapsed() >= limit) {
                // The message gives the reason of the last try, such as "is disabled" for a
                // control that was missing at first.
                fail(4, stepError(s, why));
                return;
            }
            schedule(kRetryMs);
            return;
        }
        // The step counts as run before it acts: an action that opens a modal
        // window returns only when it closes, and the next steps run inside it.
        ++next_;
        waited_.invalidate();
        popupPosted_ = false;
        // Armed before the action, so that an event loop the action enters delivers the next tick.
        // Armed afterwards, the script would stand still until that window closed.
        schedule(0);
        if (act) act();
    }

    void end() {
        // Cleared first, so scriptEnded() is already true while the windows close. answer() does
        // not look at this flag and still hands out what is left in `queued_`.
        running_ = false;
        if (QWidget* modal = QApplication::activeModalWidget()) {
            answerer_.reset();
            fail(3, QStringLiteral("script ended with a modal window open: ") + quoted(modal->windowTitle()));
            return;
        }
        // The closing's questions are boxes of the script too: the answer
        // lines left meet them, and the rest take Cancel, No or OK, so the
        // end never saves or discards what the script did not say.
        if (hooks_.finish) {
            hooks_.finish();
            answerer_.reset();
            return;
        }
        // Windows may refuse to close. One that is still visible afterwards means its closing was
        // cancelled, and the script fails with code 3.
        QApplication::closeAllWindows();
        answerer_.reset();
        if (QWidget* open = topWindow())
            fail(3, QStringLiteral("script ended and ") + quoted(open->windowTitle()) +
                        QStringLiteral(" did not close: its closing was cancelled"));
    }

    // Looks for what the step needs; done with the action to run, or retry
    // with the reason it would fail for.
    Outcome prepare(const Step& s, std::function<void()>& act, QString* why) {
        using Handler = Outcome (Runner::*)(const QStringList&, std::function<void()>&, QString*);
        // A word count of -1 leaves the check to the handler, since `answer` takes one word or
        // two.
        struct Verb {
            const char* name;
            int words;  // after the verb
            Handler handler;
        };
        static const Verb verbs[] = {
            {"answer", -1, &Runner::answerStep}, {"wait", 0, &Runner::waitStep},
            {"page", 1, &Runner::page},          {"set", 2, &Runner::set},
            {"check", 2, &Runner::check},        {"select", 2, &Runner::select},
            {"click", 1, &Runner::click},        {"key", 1, &Runner::key},
            {"menu", 1, &Runner::menu},          {"row", 1, &Runner::row},
            {"popup", 1, &Runner::popup},        {"focus", 1, &Runner::focus},
        };
        const QStringList& w = s.words;
        // The built-in verbs are tried before the program's hook, so a hook cannot redefine them.
        for (const Verb& v : verbs) {
            if (w[0] != QLatin1String(v.name)) continue;
            // `click Save As` has three words and fails here; `click "Save As"` has two and
            // passes. A wrong count fails at once, since waiting would not change it.
            if (v.words >= 0 && w.size() != v.words + 1) {
                fail(4, stepError(s, QStringLiteral("expected %1 word(s) after %2").arg(v.words).arg(w[0])));
                return Outcome::done;
            }
            return (this->*v.handler)(w, act, why);
        }
        if (hooks_.step) {
            // 0 means try again and 1 means done; another value falls through to "no such step".
            // The hook acts right here, before `next_` moves on and with the timer unarmed, so a
            // loop it enters gets no further steps until it returns.
            const int r = hooks_.step(w, why);
            if (r == 0) return Outcome::retry;
            if (r == 1) return Outcome::done;
        }
        fail(4, stepError(s, QStringLiteral("no such step")));
        return Outcome::done;
    }

    // Reached when no box has asked yet. The reply stays in `queued_` until one does, however many
    // steps later.
    Outcome answerStep(const QStringList&, std::function<void()>&, QString* why) {
        const Step& s = steps_[next_];
        if (!queueAnswer(s, why)) fail(4, stepError(s, *why));
        return Outcome::done;
    }

    Outcome waitStep(const QStringList&, std::function<void()>&, QString* why) {
        *why = QStringLiteral("still busy");
        // Without a busy hook the step passes at once.
        return hooks_.busy && hooks_.busy() ? Outcome::retry : Outcome::done;
    }

    // Several controls may share a name, and the first enabled one is taken. The reason tells a
    // missing control from a disabled one; callers retry in both cases, as the program may still
    // create or enable it.
    template <class T>
    T* enabledControl(const QString& label, QString* why) {
        const QList<T*> found = controls<T>(label);
        for (T* c : found)
            if (c->isEnabled()) return c;
        *why = found.isEmpty() ? QStringLiteral("no control named ") + quoted(label)
                               : quoted(label) + QStringLiteral(" is disabled");
        return nullptr;
    }

    Outcome page(const QStringList& w, std::function<void()>& act, QString* why) {
        const QString& name = w[1];
        QWidget* top = topWindow();
        *why = QStringLiteral("no page named ") + quoted(name);
        if (!top) return Outcome::retry;
        for (QTabWidget* tabs : top->findChildren<QTabWidget*>()) {
            if (!tabs->isVisible()) continue;
            for (int i = 0; i < tabs->count(); ++i) {
                // A page answers to its widget's name or to the title on its tab.
                if (!named(tabs->widget(i), name) && controlName(tabs->tabText(i)) != name) continue;
                if (!tabs->isTabEnabled(i)) {
                    *why = quoted(name) + QStringLiteral(" is disabled");
                    return Outcome::retry;
                }
                act = [tabs = QPointer<QTabWidget>(tabs), i] {
                    if (tabs) tabs->setCurrentIndex(i);
                };
                return Outcome::done;
            }
        }
        return Outcome::retry;
    }

    // Finds the editor behind the control: a line edit itself, the one inside an editable combo
    // box or spin box, or a text edit. A combo box that is not editable has no line edit and is
    // refused.
    Outcome set(const QStringList& words, std::function<void()>& act, QString* why) {
        const QString &label = words[1], &text = words[2];
        QWidget* w = enabledControl<QWidget>(label, why);
        if (!w) return Outcome::retry;
        QLineEdit* line = qobject_cast<QLineEdit*>(w);
        auto* spin = qobject_cast<QAbstractSpinBox*>(w);
        if (auto* combo = qobject_cast<QComboBox*>(w)) line = combo->lineEdit();
        // The spin box's own accessor for its editor is protected, so the editor is looked up as a
        // child.
        if (spin) line = spin->findChild<QLineEdit*>();
        auto* plain = qobject_cast<QPlainTextEdit*>(w);
        auto* rich = qobject_cast<QTextEdit*>(w);
        if ((!line || line->isReadOnly()) && !plain && !rich) {
            *why = quoted(label) + QStringLiteral(" takes no text");
            return Outcome::retry;
        }
        act = [w = QPointer<QWidget>(w), line = QPointer<QLineEdit>(line),
               spin = QPointer<QAbstractSpinBox>(spin), plain = QPointer<QPlainTextEdit>(plain),
               rich = QPointer<QTextEdit>(rich), text] {
            if (!w) return;
            w->setFocus(Qt::OtherFocusReason);
            if (plain) {
                plain->selectAll();
                plain->insertPlainText(text);
            } else if (rich) {
                rich->selectAll();
                rich->insertPlainText(text);
            } else if (line) {
                // Selecting and inserting works like typing over the old text: it can be undone,
                // where setText() would clear the undo history.
                line->selectAll();
                line->insert(text);
                // Turns the typed text into the value now, without waiting for Enter or for the
                // focus to leave.
                if (spin) spin->interpretText();
            }
        };
        return Outcome::done;
    }

    // The key, row and popup steps start from the widget with the focus, so this step chooses
    // their target.
    Outcome focus(const QStringList& words, std::function<void()>& act, QString* why) {
        QWidget* w = enabledControl<QWidget>(words[1], why);
        if (!w) return Outcome::retry;
        act = [w = QPointer<QWidget>(w)] {
            if (w) w->setFocus(Qt::OtherFocusReason);
        };
        return Outcome::done;
    }

    Outcome check(const QStringList& w, std::function<void()>& act, QString* why) {
        const QString& label = w[1];
        // A misspelt word fails at once, without waiting for the time limit, since no retry can
        // mend it.
        if (w[2] != QLatin1String("on") && w[2] != QLatin1String("off")) {
            fail(4, stepError(steps_[next_], QStringLiteral("expected on or off")));
            return Outcome::done;
        }
        const bool on = w[2] == QLatin1String("on");
        QAbstractButton* b = enabledControl<QAbstractButton>(label, why);
        if (!b) return Outcome::retry;
        if (!b->isCheckable()) {
            *why = quoted(label) + QStringLiteral(" cannot be checked");
            return Outcome::retry;
        }
        // Clicks when the state differs, so the program's clicked() handlers run as for a person;
        // setChecked() would not emit that signal. A button already in the wanted state is left
        // alone.
        act = [b = QPointer<QAbstractButton>(b), on] {
            if (b && b->isChecked() != on) b->click();
        };
        return Outcome::done;
    }

    Outcome select(const QStringList& w, std::function<void()>& act, QString* why) {
        const QString &label = w[1], &item = w[2];
        QWidget* c = enabledControl<QWidget>(label, why);
        if (!c) return Outcome::retry;
        if (auto* combo = qobject_cast<QComboBox*>(c)) {
            // An item that is missing leads to a retry, as the program may fill the box later.
            const int i = combo->findText(item, Qt::MatchExactly);
            if (i < 0) {
                *why = quoted(label) + QStringLiteral(" has no item ") + quoted(item);
                return Outcome::retry;
            }
            act = [combo = QPointer<QComboBox>(combo), i] {
                if (!combo) return;
                combo->setCurrentIndex(i);
                // As a person's choice: programs listen to these.
                emit combo->activated(i);
                // Tested again because a slot of activated() may have destroyed the box.
                if (combo) emit combo->textActivated(combo->itemText(i));
            };
            return Outcome::done;
        }
        if (auto* view = qobject_cast<QAbstractItemView*>(c)) return selectIn(view, item, act, why);
        *why = quoted(label) + QStringLiteral(" has no items");
        return Outcome::retry;
    }

    Outcome selectIn(QAbstractItemView* view, const QString& item, std::function<void()>& act, QString* why) {
        const QModelIndex i = view->model() ? findShown(view->model(), item) : QModelIndex();
        if (!i.isValid()) {
            *why = QStringLiteral("no item ") + quoted(item);
            return Outcome::retry;
        }
        // Taking the focus and scrolling can run the program's code. The persistent index follows
        // its item when rows move and turns invalid when the item is removed.
        act = [view = QPointer<QAbstractItemView>(view), i = QPersistentModelIndex(i)] {
            if (!view || !i.isValid()) return;
            view->setFocus(Qt::OtherFocusReason);
            view->scrollTo(i);
            // A view that selects whole rows needs the Rows flag, or one cell would be selected;
            // NoUpdate is zero and adds nothing.
            const auto how =
                QItemSelectionModel::ClearAndSelect |
                (view->selectionBehavior() == QAbstractItemView::SelectRows ? QItemSelectionModel::Rows
                                                                            : QItemSelectionModel::NoUpdate);
            view->selectionModel()->setCurrentIndex(i, how);
        };
        return Outcome::done;
    }

    Outcome click(const QStringList& w, std::function<void()>& act, QString* why) {
        const QString& label = w[1];
        QAbstractButton* b = enabledControl<QAbstractButton>(label, why);
        if (!b) return Outcome::retry;
        act = [b = QPointer<QAbstractButton>(b)] {
            if (b) b->click();
        };
        return Outcome::done;
    }

    Outcome key(const QStringList& w, std::function<void()>& act, QString* why) {
        const QString& sequence = w[1];
        // Portable text keeps scripts independent of the desktop's language. "Ctrl+K, Ctrl+C" is
        // one sequence of two key presses.
        const QKeySequence keys = QKeySequence::fromString(sequence, QKeySequence::PortableText);
        if (keys.isEmpty()) {
            fail(4, stepError(steps_[next_], QStringLiteral("no such key")));
            return Outcome::done;
        }
        QWidget* top = topWindow();
        // tick() has just asked for the window to be activated, which may take effect later, so
        // the step waits for it.
        if (!top || QApplication::activeWindow() != top) {
            *why = QStringLiteral("no active window");
            return Outcome::retry;
        }
        QWidget* target = QApplication::focusWidget();
        // With no focus widget the window itself gets the key, so Esc still reaches a dialog.
        if (!target) target = top;
        act = [target = QPointer<QWidget>(target), keys] {
            // The target is fixed for the whole sequence, even if the first key moves the focus;
            // the rest is dropped once the target is gone.
            for (int k = 0; k < keys.count() && target; ++k)
                sendKey(target, keys[k].key(), keys[k].keyboardModifiers());
        };
        return Outcome::done;
    }

    // Whether anything answers the command. Menus, menu bars and tool buttons
    // connect to every command they show; a handler is a receiver beyond those.
    static bool handled(QAction* a) {
        // receivers() is protected. Naming it through a derived class yields a pointer to
        // QObject's own member, which can then be called on an action.
        struct Peek : QObject {
            using QObject::receivers;
        };
        auto receivers = [](const QObject* o, const char* signal) {
            return (o->*(&Peek::receivers))(signal);
        };
        // For a command in one menu and on one tool button, both counts are 1: triggered() needs
        // three receivers or toggled() two before the command counts as handled. A receiver on its
        // action group also suffices.
        int internal = 0, buttons = 0;
        for (QObject* o : a->associatedObjects()) {
            if (qobject_cast<QMenu*>(o) || qobject_cast<QMenuBar*>(o)) ++internal;
            if (qobject_cast<QToolButton*>(o)) ++buttons;
        }
        return receivers(a, SIGNAL(triggered(bool))) > internal + buttons ||
               receivers(a, SIGNAL(toggled(bool))) > buttons ||
               (a->actionGroup() && receivers(a->actionGroup(), SIGNAL(triggered(QAction*))) > 0);
    }

    // Walks one level per part without opening a menu on screen: "File/Export/PDF" finds File on
    // the bar, Export in its menu and PDF in the submenu. Every level must be enabled. The walk
    // starts again from the bar at each retry.
    Outcome menu(const QStringList& w, std::function<void()>& act, QString* why) {
        const QString& path = w[1];
        QWidget* top = topWindow();
        QMenuBar* bar = top ? top->findChild<QMenuBar*>() : nullptr;
        if (!bar) {
            *why = QStringLiteral("no menu bar");
            return Outcome::retry;
        }
        QList<QAction*> actions = bar->actions();
        const QStringList parts = path.split(QLatin1Char('/'));
        for (int i = 0; i < parts.size(); ++i) {
            QAction* a = actionNamed(actions, parts[i]);
            if (!a) {
                *why =
                    QStringLiteral("no menu command ") + quoted(parts.mid(0, i + 1).join(QLatin1Char('/')));
                return Outcome::retry;
            }
            if (!a->isEnabled()) {
                *why = quoted(parts.mid(0, i + 1).join(QLatin1Char('/'))) + QStringLiteral(" is disabled");
                return Outcome::retry;
            }
            if (i + 1 == parts.size()) {
                if (a->menu()) {
                    *why = quoted(path) + QStringLiteral(" is a menu, not a command");
                    return Outcome::retry;
                }
                // Caught before triggering, since a command with nothing behind it would otherwise
                // pass as a step that worked.
                if (!handled(a)) {
                    *why = quoted(path) + QStringLiteral(" does nothing: no command is connected to it");
                    return Outcome::retry;
                }
                act = [a = QPointer<QAction>(a)] {
                    if (a) a->trigger();
                };
                return Outcome::done;
            }
            QMenu* sub = a->menu();
            if (!sub) {
                *why = quoted(parts[i]) + QStringLiteral(" is not a menu");
                return Outcome::retry;
            }
            // A program sets its commands' states as the menu opens.
            emit sub->aboutToShow();
            // Read after the signal, because its slots may have rebuilt the menu. Each retry emits
            // the signal again.
            actions = sub->actions();
        }
        return Outcome::retry;
    }

    // Like `select` on a list, but the view is found by the focus instead of by a name.
    Outcome row(const QStringList& w, std::function<void()>& act, QString* why) {
        const QString& text = w[1];
        QAbstractItemView* view = focusedView();
        if (!view) {
            *why = QStringLiteral("no view has the focus");
            return Outcome::retry;
        }
        return selectIn(view, text, act, why);
    }

    // Needs at least two ticks when no menu is open. The first posts a context-menu event and asks
    // for a retry; the menu then opens from the event loop, and a later tick, run inside the
    // menu's own loop, finds it as the active popup and picks the command.
    Outcome popup(const QStringList& w, std::function<void()>& act, QString* why) {
        const QString& text = w[1];
        if (auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            QAction* a = actionNamed(m->actions(), text);
            if (!a || !a->isEnabled()) {
                *why = a ? quoted(text) + QStringLiteral(" is disabled")
                         : QStringLiteral("no shortcut-menu command ") + quoted(text);
                return Outcome::retry;
            }
            act = [m = QPointer<QMenu>(m), a = QPointer<QAction>(a)] {
                if (!m || !a) return;
                // Through the menu's own keys, so that exec() returns the command too.
                m->setActiveAction(a);
                sendKey(m, Qt::Key_Return, Qt::NoModifier);
            };
            return Outcome::done;
        }
        *why = QStringLiteral("no shortcut menu opened");
        // One request per step: later tries just wait for the menu. tick() clears the flag as the
        // step completes.
        if (popupPosted_) return Outcome::retry;
        // A control that is no list (a drive box) opens its menu where it stands.
        QWidget* focus = QApplication::focusWidget();
        if (focus && focus->contextMenuPolicy() == Qt::CustomContextMenu) {
            bool inView = false;
            for (QWidget* w = focus; w && !inView; w = w->parentWidget())
                inView = qobject_cast<QAbstractItemView*>(w) != nullptr;
            if (!inView) {
                const QPoint at = focus->rect().center();
                // Posted and not sent: a sent event would open the menu inside this call, with the
                // timer not yet armed, and no tick would come to choose a command.
                QCoreApplication::postEvent(
                    focus, new QContextMenuEvent(QContextMenuEvent::Keyboard, at, focus->mapToGlobal(at)));
                popupPosted_ = true;
                return Outcome::retry;
            }
        }
        QAbstractItemView* view = focusedView();
        if (!view || !view->currentIndex().isValid()) {
            *why = QStringLiteral("no item selected in the focused view");
            return Outcome::retry;
        }
        const QPoint at = view->visualRect(view->currentIndex()).center();
        // The rectangle of the current item is in the viewport's coordinates, so the event goes
        // there and not to the view.
        QWidget* port = view->viewport();
        QCoreApplication::postEvent(
            port, new QContextMenuEvent(QContextMenuEvent::Keyboard, at, port->mapToGlobal(at)));
        popupPosted_ = true;
        return Outcome::retry;
    }

    QList<Step> steps_;
    ScriptHooks hooks_;
    qsizetype next_ = 0;
    bool running_ = false;
    bool popupPosted_ = false;
    QTimer timer_;
    QElapsedTimer waited_;
    QList<Reply> queued_;
    // Null once the script has ended or failed; the answerer it had hidden is then back in force.
    std::unique_ptr<AnswererScope> answerer_;
};

// Kept after the script ends and replaced by the next run(), which is how scriptEnded() can tell a
// finished script from none.
Runner* g_runner = nullptr;

void run(QList<Step> steps, const ScriptHooks& hooks) {
    // The old Runner must go before the new one is built: its scope puts the earlier answerer
    // back, and the new scope hides that one. In the other order the new scope would hide the old
    // script's answerer.
    delete g_runner;
    g_runner = new Runner(std::move(steps), hooks);
    g_runner->begin();
}

// Blank lines and comments are skipped but counted, so the numbers match the file. A '#' further
// along a line is ordinary text. One unterminated quote gives an empty list: no part of a faulty
// script runs.
QList<Step> parse(const QStringList& lines, QString* why) {
    QList<Step> steps;
    for (int i = 0; i < lines.size(); ++i) {
        const QString text = lines[i].trimmed();
        if (text.isEmpty() || text.startsWith(QLatin1Char('#'))) continue;
        Step s{i + 1, text, {}};
        if (!scriptWords(text, s.words)) {
            *why = QStringLiteral("script line %1: %2: unterminated quote").arg(i + 1).arg(text);
            return {};
        }
        steps.append(s);
    }
    return steps;
}

}  // namespace

// Quotes may open inside a word, so ab"c d" is the single word abc d. A backslash is special
// inside quotes and before a quote or another backslash; "C:\dir" keeps its own.
bool scriptWords(const QString& line, QStringList& words) {
    words.clear();
    QString word;
    // `inWord` is kept apart from the text so that "" counts as an empty word: `set Name ""` has
    // three words and clears the field.
    bool inWord = false, inQuotes = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (inQuotes) {
            if (c == QLatin1Char('\\') && i + 1 < line.size() &&
                (line[i + 1] == QLatin1Char('"') || line[i + 1] == QLatin1Char('\\')))
                word += line[++i];
            else if (c == QLatin1Char('"'))
                inQuotes = false;
            else
                word += c;
        } else if (c == QLatin1Char('"')) {
            inQuotes = inWord = true;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inWord) words.append(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.append(word);
    // False for a quote left open; `words` then still holds what was read, the unfinished word
    // included.
    return !inQuotes;
}

bool startScript(const QString& path, const ScriptHooks& hooks) {
    QFile f(path);
    QString why;
    QList<Step> steps;
    if (!f.open(QIODevice::ReadOnly))
        why = QStringLiteral("script ") + quoted(path) + QStringLiteral(": ") + f.errorString();
    else
        steps = parse(QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')), &why);
    // Run even when reading failed and the list is empty, because the error is reported through
    // the Runner's hooks. fail() stops the timer before the empty script can end as a success.
    run(steps, hooks);
    if (!why.isEmpty()) {
        g_runner->fail(4, why);
        return false;
    }
    return true;
}

// Has no result to return: a parse error shows in the fail hook, or ends the process when there is
// none.
void startScriptLines(const QStringList& lines, const ScriptHooks& hooks) {
    QString why;
    QList<Step> steps = parse(lines, &why);
    run(steps, hooks);
    if (!why.isEmpty()) g_runner->fail(4, why);
}

// Does nothing before the first script, as run() brings hooks of its own.
void setScriptHooks(const ScriptHooks& hooks) {
    if (g_runner) g_runner->setHooks(hooks);
}

InputHold::InputHold() { ++g_holds; }

InputHold::~InputHold() { --g_holds; }

bool inputHeld() { return g_holds > 0; }

bool scriptRunning() { return g_runner && g_runner->running(); }

// Before any script has started, both this and scriptRunning() are false.
bool scriptEnded() { return g_runner && !g_runner->running(); }

}  // namespace talvern::ui
