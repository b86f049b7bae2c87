// The prompt service: every message box, question and file choice of a
// program goes through here, so that tests and the scripted driver answer
// them and nothing ever waits for a person who is not there.
//
// Who answers a box, first match wins:
//   1. an installed answerer (a test's AnswererScope, or the scripted driver);
//   2. with a prompt log set (setPromptLog), the box's default answer;
//   3. unattended (session.h), the box's default answer;
//   4. otherwise a real QMessageBox.
// Whoever answers, a headless run writes "caption|text" to standard error and
// a prompt log gets "caption<TAB>text"; in both, CR and LF are written as
// `\r` and `\n` so that every box is one line.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace talvern::ui {

enum class Icon { none, information, warning, error, question };
enum class Buttons { ok, okCancel, yesNo, yesNoCancel };
// Numbered as message-box results are.
enum class Answer : int { ok = 1, cancel = 2, yes = 6, no = 7 };

struct Prompt {
    QString caption;
    QString text;
    Icon icon = Icon::information;
    Buttons buttons = Buttons::ok;
    // The button taken by Enter and by unattended runs; none: the first button.
    std::optional<Answer> defaultButton;
    // A check box under the text ("Don't ask again") when not empty.
    QString checkText;
    bool checked = false;
};

struct Reply {
    Answer answer = Answer::ok;
    bool checked = false;  // the check box's state as the box closed
};

// Shows the box (or has it answered) and returns the answer. Called on a
// worker thread, the box is shown on the window thread and the worker waits;
// `parent` is then not used.
Reply ask(const Prompt& prompt, QWidget* parent = nullptr);

// Conveniences over ask().
void inform(const QString& caption, const QString& text, QWidget* parent = nullptr);
void error(const QString& caption, const QString& text, QWidget* parent = nullptr);  // stop icon
// A Yes/No question; true for Yes.
bool confirm(const QString& caption, const QString& text, QWidget* parent = nullptr);

// The answer of a box that nobody answers: its default button.
Answer defaultAnswer(const Prompt& prompt);
// The answer that changes least: Cancel, else No, else OK.
Answer safeAnswer(const Prompt& prompt);
// Whether the box offers `answer`.
bool offers(const Prompt& prompt, Answer answer);

// Answers boxes instead of a person. Scopes nest: the newest answers, and the
// one before it is back once it ends.
using Answerer = std::function<Reply(const Prompt&)>;
class AnswererScope {
public:
    explicit AnswererScope(Answerer answerer);
    ~AnswererScope();
    AnswererScope(const AnswererScope&) = delete;
    AnswererScope& operator=(const AnswererScope&) = delete;
    // The answerer this scope hides (may be empty).
    const Answerer& previous() const { return previous_; }

private:
    Answerer previous_;
};

// Appends every box to `path` (empty: no log) and gives each its default answer.
void setPromptLog(const QString& path);

// ---- file choice ----

struct FileRequest {
    enum class Mode { open, save, folder } mode = Mode::open;
    QString caption;
    QString suggested;      // folder or file shown first
    QString filter;         // "HTML Files (*.html)"
    QString defaultSuffix;  // added to a saved name without one ("html")
};

// The chosen file, or none when cancelled. Unattended runs choose none; under
// the scripted driver the dialog is Qt's own, so that steps can fill it in.
std::optional<QString> chooseFile(const FileRequest& request, QWidget* parent = nullptr);

// Several existing files at once, in the order chosen. An installed chooser
// is asked once and gives the names one a line.
std::optional<QStringList> chooseFiles(const FileRequest& request, QWidget* parent = nullptr);

using FileChooser = std::function<std::optional<QString>(const FileRequest&)>;
class FileChooserScope {
public:
    explicit FileChooserScope(FileChooser chooser);
    ~FileChooserScope();
    FileChooserScope(const FileChooserScope&) = delete;
    FileChooserScope& operator=(const FileChooserScope&) = delete;

private:
    FileChooser previous_;
};

// One box as a log line: CR and LF as `\r` and `\n`.
QString promptLine(const Prompt& prompt, QChar separator);

}  // namespace talvern::ui
