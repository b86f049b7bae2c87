// The face of the status window: what a person sees of it (the window, its
// menus, the tray icon, the dialogs and message boxes). The window itself
// (its messages, commands, pause state and prompts) lives in the server; the
// face is a module of its own, loaded only when there is a display, so that
// the server runs without the widget and X libraries. The module uses
// nothing of the server's: everything it needs passes through here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "server/core/hooks.h"

class QCoreApplication;

// The window's side, called by the face on the main thread.
class WindowFaceHost {
public:
    virtual void message(unsigned message, std::uintptr_t wparam, std::uintptr_t lparam) = 0;

protected:
    ~WindowFaceHost() = default;
};

struct WindowFaceOptions {
    bool service = false;   // no menu bar; the close box does nothing
    bool small = false;     // the tray's or the quiet mode's splash
    bool show = false;      // shown at once
    bool headless = false;  // never pops up a menu
};

class WindowFace {
public:
    virtual ~WindowFace() = default;
    // The main thread's application object; `end_session` runs when the
    // desktop session asks to end.
    virtual QCoreApplication* make_application(int& argc, char** argv, std::function<void()> end_session) = 0;
    virtual void create(WindowFaceHost* host, const WindowFaceOptions& options) = 0;
    virtual void destroy() = 0;
    virtual void set_status(const std::string& text) = 0;
    virtual void enable_commands(bool on) = 0;
    virtual void set_pause_texts(const std::string& menu, const std::string& tray) = 0;
    virtual void add_tray_icon() = 0;
    virtual void show_minimized() = 0;
    virtual void popup_tray_menu() = 0;
    virtual bool ask_offline(std::string& text) = 0;
    virtual PromptAnswer prompt(const std::string& title, const std::string& text, PromptButtons buttons) = 0;
    virtual void beep() = 0;
    virtual void security_notice(const std::string& text) = 0;
    virtual bool ask_password(std::string& password, bool& save) = 0;
};

// The module's one entry, and its file name beside the program (or in the
// suite's library folder).
extern "C" WindowFace* quendor_window_face();
inline constexpr const char* WINDOW_FACE_MODULE = "quendor-window.so";
inline constexpr const char* WINDOW_FACE_ENTRY = "quendor_window_face";
