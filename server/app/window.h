// The status window of class `httpd_main` and the tray icon. The window side
// runs on the process's main thread (Qt's rule); without a display it has no
// face, but its messages and status text still exist and every question or
// notice goes to the trace log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "server/core/hooks.h"

// Window messages and commands of the status window.
enum WindowCommand : unsigned {
    CMD_EXIT = 101,
    CMD_PAUSE = 102,
    CMD_PROPERTIES = 1038,
    CMD_LORVISH = 1041,
    CMD_TRAY_CANCEL = 40004,
    WM_CYCLE_LOGS = 1037,
    WM_TRAY_CALLBACK = 1040,
    WM_REOPEN_LOGS = 1042,
};
inline constexpr unsigned TRAY_ICON_ID = 24258;

// Window messages the status window understands (their Windows numbers).
enum WindowMessage : unsigned {
    WM_CLOSE = 0x0010,
    WM_QUERYENDSESSION = 0x0011,
    WM_COMMAND = 0x0111,
    WM_SYSCOMMAND = 0x0112,
};
// Tray callback events (lparam of WM_TRAY_CALLBACK).
inline constexpr unsigned TRAY_LEFT_DOUBLE_CLICK = 515;
inline constexpr unsigned TRAY_RIGHT_BUTTON_DOWN = 516;
inline constexpr unsigned SC_CLOSE = 0xF060;

// ---- Status window, from any thread ----
// Posts a window message or command to the status window's thread.
void post_window_message(unsigned message, std::uintptr_t wparam = 0, std::uintptr_t lparam = 0);
// The window procedure of the exports: posts the message, answers 0.
extern "C" intptr_t MainWndProc(void* window, unsigned message, std::uintptr_t wparam, intptr_t lparam);
// Minimises the shown window once start-up is through.
void minimize_window();
// Enables the commands that stay disabled while the server starts.
void enable_window_commands();
// Adds the tray icon when the tray mode wants it and it is not shown.
void ensure_tray_icon();
// Shows a short-lived security notice (5 seconds) unless quiet.
void security_notice(const std::string& text);

// Starts a program of the server root's admin folder ("pelgrant", "Lorvish")
// with no arguments, the server root as its working folder. Tests may
// install a starter that records the path instead.
using ProgramStarter = std::function<bool(const std::string& program, const std::string& folder)>;
void set_program_starter(ProgramStarter starter);

// Holds back posts to the application until run_window has made it; called
// before any thread that may post starts.
void window_app_starting();
// Runs the Qt event loop of the main thread until window_quit(); `started`
// runs once the application object exists (it starts the server thread).
int run_window(int argc, char** argv, std::function<void()> started);
void window_quit();
// Creates the status window on the main thread (from any thread); the window
// exists once main_window() is not null.
void start_window();
// True once the window's message loop has ended (the window was destroyed).
bool window_finished();
// Returns once the window exists or has ended, or after timeout_ms.
void wait_for_window_change(int timeout_ms);
// Delivers a window message synchronously on the main thread (tests).
void send_window_message(unsigned message, std::uintptr_t wparam = 0, std::uintptr_t lparam = 0);
// The pause command's offline-message dialog; tests and headless runs answer
// through this (nullopt-like: returns false for Cancel).
using OfflineAsker = std::function<bool(std::string& message)>;
void set_offline_asker(OfflineAsker asker);
// Names of the pause commands as they now stand (window menu, tray menu).
std::string pause_command_text();
std::string tray_pause_command_text();
bool tray_icon_shown();
// Resets the window module for another test.
void reset_window_for_tests();
// The face the window shows from now on (tests; the program loads its own).
class WindowFace;
void set_window_face(WindowFace* face);

// The key-ring password dialog: asks for the ring's password at start when
// none is saved, counting down from 60 seconds to Cancel unless the operator
// touches it. Without a face (or in hidden service mode) it answers Cancel at
// once. false for Cancel.
bool ask_key_ring_password(std::string& password, bool& save);
// Puts the security notice and this dialog behind the key ring's questions.
void install_key_ring_ui();

// Puts the window's side behind the prompt, sounds, close request, status
// text and window handle of the lower layers (done at start by this file).
void install_window_hooks();
