/*
 * Connects a program to its session: termination signals, the session manager, a missing display,
 * scripted runs and dialogs that nobody is there to answer. A signal handler writes one byte to a
 * pipe, and a socket notifier on the event loop does the real work, either closing the registered
 * window or running a cleanup and exiting. The display has to be prepared before the application
 * object exists, while the signal functions need that object as the notifier's parent. The
 * remaining helpers give controls the names script steps look up, and size dialogs to their
 * titles.
 */
#include "platform/ui/session.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QSpacerItem>
#include <QTimer>

#include <fcntl.h>

#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/ui/prompt.h"
#include "platform/ui/script.h"

namespace talvern::ui {

namespace {
// A variable set to an empty string counts as unset too.
bool unset(const char* name) { return qEnvironmentVariableIsEmpty(name); }

// The signal handler only writes a byte; the window thread reads it.
int g_terminatePipe[2] = {-1, -1};
// The window a signal closes; until it exists a signal waits for it.
QPointer<QWidget> g_terminateTarget;
bool g_terminatePending = false;

// Closes the window once no modal window is open: a question already on
// the screen is answered first, and never asked twice over.
void closeWhenFree(const QPointer<QWidget>& target) {
    // The pointer is null once the window has been destroyed, so a retry that comes late does
    // nothing.
    if (!target) return;
    if (QApplication::activeModalWidget()) {
        QTimer::singleShot(250, target, [target] { closeWhenFree(target); });
        return;
    }
    target->close();
}

// Runs in signal context, where only async-signal-safe calls such as write() are allowed. errno is
// restored because the interrupted code may be about to read it. The pipe does not block, so when
// it is full the byte is dropped, and the bytes already waiting still wake the notifier.
void onTerminateSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_terminatePipe[1], &byte, 1);
    errno = saved;
}
}  // namespace

// May be called before any window exists: a signal arriving then is remembered as pending, and
// closeOnTerminate() acts on it. Later calls return at once because the pipe is already open.
void holdTerminate() {
    if (g_terminatePipe[0] >= 0) return;
    if (::pipe2(g_terminatePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_terminatePipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        // Empties the pipe, so several signals in a burst lead to one close; the non-blocking read
        // ends the loop when nothing is left.
        while (::read(g_terminatePipe[0], bytes, sizeof bytes) > 0) {
        }
        if (g_terminateTarget)
            closeWhenFree(g_terminateTarget);
        else
            g_terminatePending = true;
    });
    // The handler is installed last, when the pipe it writes to is already open.
    struct sigaction action {};
    action.sa_handler = onTerminateSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

void closeOnTerminate(QWidget* window) {
    QPointer<QWidget> target(window);
    holdTerminate();
    g_terminateTarget = target;
    if (g_terminatePending) {
        g_terminatePending = false;
        // Once the start that created the window has ended.
        QTimer::singleShot(0, window, [target] { closeWhenFree(target); });
    }
    // At session end the window may ask its questions only if the manager allows interaction. The
    // interaction is released once they are answered, and a window that refused to close cancels
    // the logout.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, window, [target](QSessionManager& manager) {
        if (!target || !manager.allowsInteraction()) return;
        const bool closed = target->close();
        manager.release();
        if (!closed) manager.cancel();
    });
}

// For a program that ends without closing a window. It takes over the same two signals as
// holdTerminate(), and whichever installs its handler last receives them. The cleanup runs on the
// event loop, not in the handler, so it may use ordinary calls.
void endOnTerminate(std::function<void()> cleanup) {
    static int pipeFds[2] = {-1, -1};
    static volatile sig_atomic_t received = 0;
    if (pipeFds[0] >= 0 || ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [cleanup = std::move(cleanup)] {
        if (cleanup) cleanup();
        // _Exit skips static destructors and atexit handlers, so whatever must happen belongs in
        // the cleanup. The status follows the shell convention: SIGTERM (15) gives 143, SIGHUP (1)
        // gives 129.
        std::_Exit(128 + (received ? static_cast<int>(received) : SIGTERM));
    });
    struct sigaction action {};
    action.sa_handler = [](int signal) {
        received = signal;
        const int saved = errno;
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
        errno = saved;
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

void prepareDisplay() {
    // Qt reads this variable when the application object is constructed, so a later call has no
    // effect.
    if (unset("QT_QPA_PLATFORM") && unset("DISPLAY") && unset("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

void startProgram(const QString& prefix) { startProgram(prefix, ScriptHooks{}); }

void startProgram(const QString& prefix, const ScriptHooks& hooks) {
    // With the prefix "APP" the variables read are APP_PROMPT_LOG and APP_SCRIPT.
    const QString log = qEnvironmentVariable((prefix + QLatin1String("_PROMPT_LOG")).toLatin1());
    if (!log.isEmpty()) setPromptLog(log);
    const QString script = qEnvironmentVariable((prefix + QLatin1String("_SCRIPT")).toLatin1());
    if (!script.isEmpty()) startScript(script, hooks);
}

bool headless() {
    const QString p = QGuiApplication::platformName();
    return p == QLatin1String("offscreen") || p == QLatin1String("minimal");
}

// A program whose script has ended ends too, display or not.
bool unattended() { return scriptEnded() || (headless() && !scriptRunning()); }

// With nobody to answer, the dialog is shown without a nested event loop, its enabled default
// button is clicked, and the result is returned at once.
int execDialog(QDialog& dialog) {
    if (!unattended()) {
        const QPointer<QWidget> before = QApplication::activeWindow();
        const int result = dialog.exec();
        giveKeyboardBack(before, dialog.parentWidget());
        return result;
    }
    dialog.show();
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->isDefault() && b->isEnabled()) {
            b->click();
            break;
        }
    // Still visible means there was no usable default button or its click did not close the
    // dialog, so it counts as cancelled.
    if (dialog.isVisible()) dialog.reject();
    return dialog.result();
}

void giveKeyboardBack(QWidget* before, QWidget* parent) {
    // The offscreen platform moves its focus itself.
    if (headless()) return;
    QWidget* to = before ? before : parent ? parent->window() : nullptr;
    if (to && to->isVisible() && QApplication::activeWindow() != to) to->activateWindow();
}

// Turns a caption into a plain name: "&&" becomes "&", a single "&" is dropped, and so is one
// final colon. "Save && &Close:" gives "Save & Close".
QString controlName(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) out += text[++i];
            continue;
        }
        out += text[i];
    }
    if (out.endsWith(QLatin1Char(':'))) out.chop(1);
    return out;
}

void nameControl(QWidget* widget, const QString& name) {
    widget->setObjectName(name);
    widget->setAccessibleName(name);
}

void nameButtons(QWidget* widget) {
    // Buttons that already have an object name keep it.
    for (QAbstractButton* b : widget->findChildren<QAbstractButton*>())
        if (b->objectName().isEmpty() && !b->text().isEmpty()) nameControl(b, controlName(b->text()));
}

void fitCaption(QWidget* dialog) {
    // The title bar's buttons and margins take about this much beside the text.
    constexpr int kTitleBarExtra = 140;
    QFont font = dialog->font();
    font.setBold(true);
    const int wanted = QFontMetrics(font).horizontalAdvance(dialog->windowTitle()) + kTitleBarExtra;
    // A message box fixes its own size from its layout when shown, so the
    // width goes into the layout (call it once the box is filled).
    if (qobject_cast<QMessageBox*>(dialog)) {
        // The spacer goes in a new row below the others, across all columns. The margins are
        // subtracted because the layout adds them itself: for a wanted width of 440 and margins of
        // 11 on each side, the spacer is 418 wide.
        if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout()))
            grid->addItem(
                new QSpacerItem(wanted - grid->contentsMargins().left() - grid->contentsMargins().right(), 0,
                                QSizePolicy::Fixed, QSizePolicy::Minimum),
                grid->rowCount(), 0, 1, grid->columnCount());
        return;
    }
    if (dialog->minimumWidth() < wanted) dialog->setMinimumWidth(wanted);
}

}  // namespace talvern::ui
