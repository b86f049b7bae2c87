// The scripted driver: runs a file of steps against the program's own
// windows, so tests drive the real program end to end without a person.
//
// One step a line; words as a shell splits them, with double quotes (inside
// them `\"` is a quote and `\\` a backslash) and no expansion; blank lines
// and lines that begin with '#' are skipped.
//   page NAME          shows the tab NAME of a tab widget
//   set LABEL TEXT     replaces the control's text, as one paste
//   check LABEL on|off sets a check box or radio button
//   select LABEL ITEM  picks ITEM in a combo box or list
//   click LABEL        presses a button
//   key SEQUENCE       sends keys to the focused widget ("F5", "Ctrl+B")
//   menu PATH          runs a menu command ("Tools/Activity"); disabled fails
//   row TEXT           selects the item showing TEXT in the focused view
//   popup TEXT         runs the selected item's shortcut-menu command TEXT
//                      (or the focused control's, when it is no list)
//   focus LABEL        puts the keyboard focus in a control (an empty list too)
//   wait               until no scan, walk, load or search runs
//   answer ok|yes|no|cancel [checked]   answers the next message box
// A control is found in the top window by its objectName or accessible name
// (a button also by its text without "&"); a step waits up to 10 s for it to
// exist and be enabled, on timers of the event loop. A box that no answer
// meets while the steps run takes Cancel, No or OK (or, under a test's
// AnswererScope, the test's).
//
// A step that finds nothing exits 4 naming the step; a script that ends
// with a modal window open exits 3; otherwise the program ends as its Close
// or Exit would, with its own status. The questions that closing asks are
// the script's boxes too: answer lines at the end meet them, and the rest
// take Cancel, No or OK, so nothing is saved or thrown away unasked; a
// window whose closing is thereby cancelled ends the run with exit 3.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace talvern::ui {

struct ScriptHooks {
    // True while a scan, walk, load or search runs (`wait` waits for false).
    std::function<bool()> busy;
    // Ends the program as Close or Exit would; unset: every window is closed.
    std::function<void()> finish;
    // A failed script: `code` 3 or 4 and the reason. Unset: the reason goes
    // to standard error and the process exits with `code` at once.
    std::function<void(int code, const QString& why)> fail;
    // A program's own steps: -1 when `words` is not one of them, 0 to try
    // again later (with the reason in `why`), 1 when it ran.
    std::function<int(const QStringList& words, QString* why)> step;
    // How long a step waits for its control.
    int stepTimeoutMs = 10000;
    // How long `wait` waits.
    int waitTimeoutMs = 120000;
};

// Splits one line into words; false on an unterminated quote.
bool scriptWords(const QString& line, QStringList& words);

// Runs the script in `path` once the event loop runs. False when the file
// cannot be read (the failure is reported as for a step that finds nothing).
bool startScript(const QString& path, const ScriptHooks& hooks = {});
// Runs the given lines instead of a file (tests).
void startScriptLines(const QStringList& lines, const ScriptHooks& hooks = {});
// Replaces the hooks of the running script (a program whose windows come
// and go sets them as they change).
void setScriptHooks(const ScriptHooks& hooks);

// While one lives, a window waits on its worker and takes no input: steps
// other than `answer` wait until the last one ends, and that time does not
// count against a step's limit.
class InputHold {
public:
    InputHold();
    ~InputHold();
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;
};
bool inputHeld();

// True from start until the last step has run.
bool scriptRunning();
// True once a script has ended (or failed): the program is not driven any more.
bool scriptEnded();

}  // namespace talvern::ui
