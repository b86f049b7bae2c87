/*
 * Passes requests from the lower layers to the status window through a table of function pointers,
 * with a fallback where a pointer is null. One mutex guards the table, the prompt answerer and the
 * status text. Hooks and answerer are copied out under it and called after it is released, so a
 * callee may use these functions again without a deadlock.
 */
#include "server/core/hooks.h"

#include <mutex>

#include "server/core/process.h"
#include "server/core/trace.h"

namespace {

constexpr const char* kFirstStatus = "Talvern starting...";

std::mutex state_lock;
PromptAnswerer answerer;
WindowHooks window_hooks{};
std::string current_status = kFirstStatus;

WindowHooks hooks() {
    std::lock_guard<std::mutex> g(state_lock);
    return window_hooks;
}

}  // namespace

void set_window_hooks(const WindowHooks& h) {
    std::lock_guard<std::mutex> g(state_lock);
    window_hooks = h;
}

PromptAnswer prompt(const std::string& title, const std::string& text, PromptButtons buttons) {
    PromptAnswerer a;
    {
        std::lock_guard<std::mutex> g(state_lock);
        a = answerer;
    }
    // An installed answerer goes before the window's hook, and its questions are traced as well.
    if (a) {
        trace("[%s] %s\n", title.c_str(), text.c_str());
        return a(title, text, buttons);
    }
    if (auto f = hooks().prompt) return f(title, text, buttons);
    trace("[%s] %s\n", title.c_str(), text.c_str());
    return buttons == PROMPT_YES_NO ? ANSWER_YES : ANSWER_OK;
}

void set_prompt_answerer(PromptAnswerer a) {
    std::lock_guard<std::mutex> g(state_lock);
    answerer = std::move(a);
}

void play_sound(const char* event) {
    if (auto f = hooks().play_sound) f(event);
}

void beep() {
    if (auto f = hooks().beep) f();
}

void post_close_request() {
    if (auto f = hooks().close_request)
        f();
    else
        g_exit_flag = true;
}

void set_status_text(const std::string& text) {
    {
        std::lock_guard<std::mutex> g(state_lock);
        // Stored before the hook runs, so a window that calls status_text gets the new text.
        current_status = text;
    }
    if (auto f = hooks().status_text) f(text);
}

std::string status_text() {
    std::lock_guard<std::mutex> g(state_lock);
    return current_status;
}

void reset_status_text() {
    std::lock_guard<std::mutex> g(state_lock);
    current_status = kFirstStatus;
}

void* main_window() {
    auto f = hooks().main_window;
    return f ? f() : nullptr;
}
