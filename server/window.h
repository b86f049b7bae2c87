// The status window of class `httpd_main` and the tray icon. The window side
// runs on the process's main thread (Qt's rule); without a display it has no
// face, but its messages and status text still exist and every question or
// notice goes to the trace log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Window messages and commands of the status window.
enum WindowCommand : unsigned {
    CMD_EXIT = 101,
    CMD_PAUSE = 102,
    CMD_PROPERTIES = 1038,
    CMD_LORVISH = 1041,
    CMD_TRAY_CANCEL = 40004,
    WM_CYCLE_LOGS = 1037,
    WM_TRAY_CALLBACK = 1040,
};
inline constexpr unsigned TRAY_ICON_ID = 24258;

// ---- Prompt service: every message box goes through here ----
enum PromptButtons { PROMPT_OK, PROMPT_YES_NO };
enum PromptAnswer { ANSWER_OK = 1, ANSWER_YES = 6, ANSWER_NO = 7 };
// Asks (or tells) the operator. Headless runs write the text to the trace log
// and answer OK/Yes; tests install an answerer.
PromptAnswer prompt(const std::string& title, const std::string& text,
                    PromptButtons buttons = PROMPT_OK);
using PromptAnswerer = std::function<PromptAnswer(const std::string& title,
                                                  const std::string& text, PromptButtons)>;
void set_prompt_answerer(PromptAnswerer answerer);

// ---- Status window, from any thread ----
void set_status_text(const std::string& text);
std::string status_text();
// Posts a close request to the status window (shuts the server down).
void post_close_request();
// Posts a window message or command to the status window's thread.
void post_window_message(unsigned message, std::uintptr_t wparam = 0, std::uintptr_t lparam = 0);
// Opaque handle of the status window (null until it exists).
void* main_window();
// Enables the commands that stay disabled while the server starts.
void enable_window_commands();
// Adds the tray icon when the tray mode wants it and it is not shown.
void ensure_tray_icon();
// Shows a short-lived security notice (5 seconds) unless quiet.
void security_notice(const std::string& text);

// Runs the window side on the calling (main) thread until the window is
// destroyed. `created` is called once the window exists.
int run_window(int argc, char** argv, std::function<void()> created);
// True once the window thread has ended.
bool window_finished();
