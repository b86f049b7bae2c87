// The tool's prompt service: every message box and the report's file choice
// go through here, so tests can answer them. Without a screen (the offscreen
// platform) a message is written to standard error and gets its default answer.
#pragma once

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace morvat {

enum class PromptKind { information, error, question };
// Answers as the message-box buttons number them.
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;

// Shows the message; a question offers Yes and No, anything else OK.
int Prompt(const std::string& caption, const std::string& text, PromptKind kind,
           QWidget* parent = nullptr);

using PromptAnswerer =
    std::function<int(const std::string& caption, const std::string& text, PromptKind kind)>;
void SetPromptAnswerer(PromptAnswerer answerer);

// The save-file dialog for the report; no value when it is cancelled.
std::optional<std::string> ChooseReportFile(QWidget* parent, const std::string& suggested);
using ReportFileChooser = std::function<std::optional<std::string>(const std::string& suggested)>;
void SetReportFileChooser(ReportFileChooser chooser);

// True when no screen is there to show a window to a person.
bool Headless();

}  // namespace morvat
