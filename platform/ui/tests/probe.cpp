// A small program built on platform/ui for its tests.
//   ui_probe window             a main window driven by PROBE_SCRIPT; prints
//                               what its controls hold as it closes
//   ui_probe instance NAME KIND PATH
//                               first start: prints "first", then "got KIND PATH"
//                               for the one message it takes, and ends;
//                               later start: hands KIND PATH over, prints "sent"
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <cstdio>

#include "platform/ui/instance.h"
#include "platform/ui/prompt.h"
#include "platform/ui/script.h"
#include "platform/ui/session.h"

using namespace talvern::ui;

namespace {

// Each line is flushed: standard output into a pipe is buffered in blocks, and a reader may wait
// for a line while the probe still runs.
void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// The exit code follows the role: 0 once a message was received or handed over, 1 when none came
// or the hand-over failed, 2 for alone. A missing argument reads as an empty string, and as kind
// 0.
int instance(const QStringList& args) {
    SingleInstance channel(args.value(0));
    switch (channel.start()) {
        case SingleInstance::Role::first: {
            say(QStringLiteral("first"));
            int code = 1;
            QObject::connect(&channel, &SingleInstance::received, [&](quint32 kind, const QString& path) {
                say(QStringLiteral("got %1 %2").arg(kind).arg(path));
                code = 0;
                QCoreApplication::quit();
            });
            QCoreApplication::exec();
            return code;
        }
        case SingleInstance::Role::second: {
            const bool sent = channel.send(args.value(1).toUInt(), args.value(2));
            say(sent ? QStringLiteral("sent") : QStringLiteral("unsent"));
            return sent ? 0 : 1;
        }
        case SingleInstance::Role::alone:
            say(QStringLiteral("alone"));
            return 2;
    }
    return 1;
}

// Builds the window, gives it to the script driver and reports through say(). The lambdas capture
// locals by reference, which holds because exec() runs inside this function.
int window() {
    QMainWindow main;
    main.setWindowTitle(QStringLiteral("Probe"));
    bool busy = false;

    // The widgets are made without a parent: addWidget(), addTab() and setCentralWidget() bring
    // them below `main`, which deletes them.
    auto* tabs = new QTabWidget;
    auto* general = new QWidget;
    auto* name = new QLineEdit;
    nameControl(name, QStringLiteral("Name"));
    auto* enabled = new QCheckBox(QStringLiteral("&Enabled"));
    // With it on, closing asks first, as a window with unsaved work does.
    auto* guarded = new QCheckBox(QStringLiteral("&Guarded"));
    auto* colour = new QComboBox;
    nameControl(colour, QStringLiteral("Colour"));
    colour->addItems({QStringLiteral("red"), QStringLiteral("green"), QStringLiteral("blue")});
    auto* later = new QPushButton(QStringLiteral("&Later"));
    later->setEnabled(false);
    auto* work = new QPushButton(QStringLiteral("&Work"));
    auto* g = new QVBoxLayout(general);
    for (QWidget* w : std::initializer_list<QWidget*>{name, enabled, guarded, colour, later, work})
        g->addWidget(w);
    // Work is busy for a few timer rounds and then enables Later.
    QObject::connect(work, &QPushButton::clicked, [&] {
        busy = true;
        // The slot returns at once and leaves the 200 ms to the event loop, so the driver can go
        // on meanwhile and find hooks.busy true.
        QTimer::singleShot(200, [&] {
            busy = false;
            later->setEnabled(true);
        });
    });
    QObject::connect(later, &QPushButton::clicked, [] { say(QStringLiteral("later")); });
    // Hold waits on "work" of its own for a while, taking no steps meanwhile.
    auto* hold = new QPushButton(QStringLiteral("&Hold"));
    g->addWidget(hold);
    QObject::connect(hold, &QPushButton::clicked, [&] {
        // Lives until the slot returns, and so spans the nested loop below, in which a script step
        // could otherwise run.
        InputHold held;
        QEventLoop loop;
        QTimer::singleShot(200, &loop, &QEventLoop::quit);
        loop.exec();
        // Prints Enabled while the hold is still in force: with "click Hold" and then "check
        // Enabled on" it gives "released 0", because the second step has not run yet.
        say(QStringLiteral("released ") + (enabled->isChecked() ? QLatin1Char('1') : QLatin1Char('0')));
    });

    // A view does not own its model, so this one and `files` below live on the stack for as long
    // as the event loop runs.
    QStandardItemModel items;
    for (const char* t : {"alpha", "beta", "gamma"})
        items.appendRow(new QStandardItem(QString::fromLatin1(t)));
    auto* view = new QTreeView;
    nameControl(view, QStringLiteral("Items"));
    view->setModel(&items);
    // With this policy the actions added to the view make up its shortcut menu.
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* rename = new QAction(QStringLiteral("&Rename"), view);
    auto* locked = new QAction(QStringLiteral("&Remove"), view);
    locked->setEnabled(false);
    view->addAction(rename);
    view->addAction(locked);
    QObject::connect(rename, &QAction::triggered,
                     [&] { say(QStringLiteral("rename ") + view->currentIndex().data().toString()); });
    tabs->addTab(general, QStringLiteral("&General"));
    tabs->addTab(view, QStringLiteral("&List"));

    auto* other = new QWidget;
    auto* port = new QSpinBox;
    // QSpinBox ends at 99 by default, so a script could not set 8080 without this range.
    port->setRange(0, 65535);
    nameControl(port, QStringLiteral("Port"));
    auto* host = new QComboBox;
    host->setEditable(true);
    host->addItems({QStringLiteral("a"), QStringLiteral("b")});
    nameControl(host, QStringLiteral("Host"));
    auto* small = new QRadioButton(QStringLiteral("&Small"));
    auto* large = new QRadioButton(QStringLiteral("L&arge"));
    // Radio buttons with the same parent exclude each other: checking Large clears Small, so the
    // closing report needs to look at Large alone.
    small->setChecked(true);
    auto* notes = new QPlainTextEdit(QStringLiteral("old"));
    nameControl(notes, QStringLiteral("Notes"));
    QStringListModel files({QStringLiteral("one.html"), QStringLiteral("two.html")});
    auto* list = new QListView;
    list->setModel(&files);
    nameControl(list, QStringLiteral("Files"));
    auto* o = new QVBoxLayout(other);
    for (QWidget* w : std::initializer_list<QWidget*>{port, host, small, large, notes, list}) o->addWidget(w);
    tabs->addTab(other, QStringLiteral("&Other"));
    main.setCentralWidget(tabs);

    auto* properties = new QAction(QStringLiteral("Properties"), &main);
    properties->setShortcut(QKeySequence(QStringLiteral("Alt+Return")));
    // The action is in no menu; adding it to the window is what makes its shortcut work.
    main.addAction(properties);
    QObject::connect(properties, &QAction::triggered, [] { say(QStringLiteral("properties")); });

    QMenu* tools = main.menuBar()->addMenu(QStringLiteral("&Tools"));
    // The part after the tab is shown as the shortcut; scripts name the command
    // "Tools/Activity...", without it and without the "&".
    QAction* activity = tools->addAction(QStringLiteral("&Activity...\tCtrl+B"));
    activity->setShortcut(QKeySequence(QStringLiteral("Ctrl+B")));
    QAction* gated = tools->addAction(QStringLiteral("&Gated"));
    QAction* ask = tools->addAction(QStringLiteral("As&k"));
    tools->addAction(QStringLiteral("&Idle"));  // nothing is connected to it
    // Gated follows the check box, as menus are brought up to date when they open.
    QObject::connect(tools, &QMenu::aboutToShow, [&] { gated->setEnabled(enabled->isChecked()); });
    QObject::connect(gated, &QAction::triggered, [] { say(QStringLiteral("gated")); });
    QObject::connect(activity, &QAction::triggered, [&] {
        QDialog dlg(&main);
        dlg.setWindowTitle(QStringLiteral("Activity"));
        auto* note = new QLineEdit;
        nameControl(note, QStringLiteral("Note"));
        auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QObject::connect(box, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
        QObject::connect(box, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
        auto* l = new QVBoxLayout(&dlg);
        l->addWidget(note);
        l->addWidget(box);
        nameButtons(&dlg);
        // While a script runs this waits in a loop of its own, and the next steps work on the
        // dialog. The result is 1 for OK and 0 for Cancel. `note` can still be read afterwards,
        // since dlg lives to the end of the slot.
        const int r = execDialog(dlg);
        say(QStringLiteral("activity %1 %2").arg(r).arg(note->text()));
    });
    QObject::connect(ask, &QAction::triggered, [&] {
        Prompt p{QStringLiteral("Probe"),
                 QStringLiteral("Keep it?\nSure?"),
                 Icon::question,
                 Buttons::yesNoCancel,
                 {},
                 QStringLiteral("Don't ask again"),
                 false};
        // Qualified, because the local action `ask` hides the function of that name.
        const Reply r = talvern::ui::ask(p, &main);
        // The answer is printed as its number: 6 for yes, 7 for no, 2 for cancel; "answer no
        // checked" gives "asked 7 1".
        say(QStringLiteral("asked %1 %2").arg(static_cast<int>(r.answer)).arg(r.checked));
    });
    // Closing only hides `main`, which is on the stack, so its controls can still be read here. A
    // window nobody touched gives "closed |0|red|".
    QObject::connect(qApp, &QApplication::lastWindowClosed, [&] {
        say(QStringLiteral("closed %1|%2|%3|%4")
                .arg(name->text())
                .arg(enabled->isChecked())
                .arg(colour->currentText(), view->currentIndex().data().toString()));
        say(QStringLiteral("other %1|%2|%3|%4|%5")
                .arg(port->value())
                .arg(host->currentText(),
                     large->isChecked() ? QStringLiteral("large") : QStringLiteral("small"),
                     notes->toPlainText(), list->currentIndex().data().toString()));
    });

    // Puts a question before each close while Guarded is checked. Returning false passes the event
    // on and the window closes, for yes as for no; cancel keeps it open.
    struct CloseGuard : QObject {
        QCheckBox* guarded;
        QWidget* main;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() != QEvent::Close || !guarded->isChecked()) return false;
            const Reply r = talvern::ui::ask(Prompt{QStringLiteral("Probe"),
                                                    QStringLiteral("Save first?"),
                                                    Icon::question,
                                                    Buttons::yesNoCancel,
                                                    {},
                                                    {},
                                                    false},
                                             main);
            say(QStringLiteral("at close %1").arg(static_cast<int>(r.answer)));
            if (r.answer != Answer::cancel) return false;
            // A close event counts as accepted until it is ignored, so returning true alone would
            // still let the window close.
            e->ignore();
            return true;
        }
    } guard;
    guard.guarded = guarded;
    guard.main = &main;
    main.installEventFilter(&guard);

    // Comes after the whole tree is built, as only buttons already below the window are named:
    // "&Enabled" becomes "Enabled", the name that scripts use.
    nameButtons(&main);
    main.show();
    ScriptHooks hooks;
    hooks.busy = [&] { return busy; };
    // The tests' failing steps need not wait the whole 10 s.
    if (const int ms = qEnvironmentVariableIntValue("PROBE_STEP_MS")) hooks.stepTimeoutMs = ms;
    startProgram(QStringLiteral("PROBE"), hooks);
    // Without a script an unattended run has nothing to wait for.
    if (unattended()) QTimer::singleShot(0, &main, &QWidget::close);
    // The close queued above runs in this loop. Closing before exec() would ask for an end when
    // there is no loop to end, and the program would run on.
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    // QApplication picks its platform as it is constructed, so the choice has to be made before.
    prepareDisplay();
    QApplication app(argc, argv);
    // Qt has taken its own options out of arguments() already; mid(1) drops the program's name.
    const QStringList args = QApplication::arguments().mid(1);
    if (args.value(0) == QLatin1String("instance")) return instance(args.mid(1));
    return window();
}
