// What the lower layers ask of the status window: questions to the operator,
// sounds, the close request, the status text and the window's handle. The
// window installs its side at start; without it questions go to the trace
// log and are answered OK/Yes, sounds are silent and a close request sets
// the exit flag.
#pragma once

#include <functional>
#include <string>

enum PromptButtons { PROMPT_OK, PROMPT_YES_NO };
enum PromptAnswer { ANSWER_OK = 1, ANSWER_YES = 6, ANSWER_NO = 7 };

// Asks (or tells) the operator; tests install an answerer.
PromptAnswer prompt(const std::string& title, const std::string& text, PromptButtons buttons = PROMPT_OK);
using PromptAnswerer =
    std::function<PromptAnswer(const std::string& title, const std::string& text, PromptButtons)>;
void set_prompt_answerer(PromptAnswerer answerer);

// Plays a sound event ("TalvernStart" and the like) or beeps.
void play_sound(const char* event);
void beep();

// Asks the status window to close (shuts the server down).
void post_close_request();

// The status text, from any thread.
void set_status_text(const std::string& text);
std::string status_text();
void reset_status_text();

// Opaque handle of the status window (null until it exists).
void* main_window();

struct WindowHooks {
    PromptAnswer (*prompt)(const std::string& title, const std::string& text, PromptButtons buttons);
    void (*play_sound)(const char* event);
    void (*beep)();
    void (*close_request)();
    void (*status_text)(const std::string& text);
    void* (*main_window)();
};
void set_window_hooks(const WindowHooks& hooks);
