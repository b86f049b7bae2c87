// How a program runs: with a person at a display, headless (Qt's offscreen
// platform, or no display at all), or driven by a script. A program calls
// prepareDisplay() before it creates its QApplication and startProgram()
// right after; its dialogs run through execDialog():
//
//   talvern::ui::prepareDisplay();
//   QApplication app(argc, argv);
//   MainWindow w;
//   w.show();
//   talvern::ui::ScriptHooks hooks;
//   hooks.busy = [&] { return w.busy(); };
//   talvern::ui::startProgram(QStringLiteral("PENNWICK"), hooks);
//   return app.exec();
//
// A window that stays open after its work closes then when unattended().
#pragma once

#include <functional>

#include <QString>

class QDialog;
class QWidget;

namespace talvern::ui {

struct ScriptHooks;

// With no display to show windows on (no DISPLAY, no WAYLAND_DISPLAY and no
// QT_QPA_PLATFORM), selects the offscreen platform instead of failing.
void prepareDisplay();

// Reads PREFIX_PROMPT_LOG (setPromptLog) and PREFIX_SCRIPT (startScript);
// PREFIX is the program's name in capitals ("MORVAT", "PENNWICK").
void startProgram(const QString& prefix);
void startProgram(const QString& prefix, const ScriptHooks& hooks);

// True under the offscreen or minimal platform.
bool headless();
// True when nobody will answer a window: headless with no script running,
// or, with a display too, once a script has ended.
bool unattended();

// QDialog::exec(), except that an unattended run does not wait: the dialog
// takes its default button (or is rejected without one) and its result is
// returned at once.
int execDialog(QDialog& dialog);
// Once a dialog or box is gone, the window that had the keyboard before it
// (else the dialog's parent window) has it again: without a window manager
// nobody else hands it back, and typing and "&" letters went nowhere.
void giveKeyboardBack(QWidget* before, QWidget* parent);

// Names a control for tests and the driver: its objectName and accessible name.
void nameControl(QWidget* widget, const QString& name);
// A control text as a name: without "&" (an "&&" stays one "&") and without a final ":".
QString controlName(const QString& text);
// Names every button below `widget` that has no name yet by its text.
void nameButtons(QWidget* widget);

// SIGTERM, SIGHUP and the desktop session's end close `window` as its
// Exit command would, so its questions about unsaved work are asked; when
// the window refuses to close, the session's end is cancelled and the
// program runs on. Call once, after the window exists.
void closeOnTerminate(QWidget* window);
// Takes SIGTERM and SIGHUP from now on and keeps one that comes before
// closeOnTerminate names the window: that window then closes as soon as it
// exists. Needs the application object.
void holdTerminate();
// For a program with nothing of its own to save when it is told to stop:
// SIGTERM and SIGHUP run `cleanup` on the window thread (ending what the
// program started) and then end the program with status 128 + the signal.
void endOnTerminate(std::function<void()> cleanup);

// Makes a dialog at least wide enough to show its whole caption (a message
// box once it is filled).
void fitCaption(QWidget* dialog);

}  // namespace talvern::ui
