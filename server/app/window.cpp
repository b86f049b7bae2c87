// The status window `httpd_main`: its messages and commands, the pause
// state, the prompt service and the questions of the key ring. What a person
// sees of it is the face (window_face.h), a module loaded when there is a
// display; without one the window has no face, its messages still work and
// every question or notice goes to the trace log. Everything here runs on
// the main thread; other threads reach it through queued calls.
#include "server/app/window.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "server/app/window_face.h"
#include "server/core/config.h"
#include "server/core/control_queue.h"
#include "server/core/process.h"
#include "server/core/trace.h"
#include "server/http/secure.h"
#include "server/net/listener.h"

namespace {

ProgramStarter starter;
OfflineAsker offline_asker;

class StatusWindow;
std::atomic<StatusWindow*> the_window{nullptr};
std::atomic<bool> finished{false};
// Signalled when the window comes to exist or ends, for start-up's wait.
std::mutex window_change_lock;
std::condition_variable window_change;

void window_changed() {
    std::lock_guard<std::mutex> lock(window_change_lock);
    window_change.notify_all();
}

bool on_gui_thread() { return qApp && QThread::currentThread() == qApp->thread(); }

// Set from before the application object is made until it is whole: qApp
// is set early in its construction, before the event dispatcher exists, and
// nothing may be posted to it until then.
std::atomic<bool> app_starting{false};

// Runs `f` on the main thread; `wait` blocks until it has run.
template <class F>
void on_gui(F f, bool wait = false) {
    if (!qApp || app_starting.load()) return;
    if (on_gui_thread()) {
        f();
        return;
    }
    QMetaObject::invokeMethod(qApp, f, wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

// The face in use: the module's when one was loaded, or one a test gave.
WindowFace* face = nullptr;

constexpr const char* kMenuPause = "Pa&use";
constexpr const char* kMenuResume = "&Resume";
constexpr const char* kTrayPause = "Pause Talvern server";
constexpr const char* kTrayResume = "Resume Talvern server";

class StatusWindow final : public QObject, public WindowFaceHost {
public:
    StatusWindow() {
        set_offline_message("This server has been placed offline by the operator. Please try again later.");
        if (face)
            face->create(this, {g_process.service, g_process.tray || g_process.quiet, g_process.show != 0,
                                g_process.headless});
        if (g_process.tray) add_tray_icon();
        if (!g_process.service) enable_commands(false);
    }

    void enable_commands(bool on) {
        if (face) face->enable_commands(on);
    }

    void set_status(const std::string& text) {
        if (face) face->set_status(text);
    }

    void add_tray_icon() {
        if (tray_shown_) return;
        tray_shown_ = true;
        if (face) face->add_tray_icon();
    }
    bool tray_shown() const { return tray_shown_; }

    void show_minimized() {
        if (face) face->show_minimized();
    }

    // The window procedure.
    void message(unsigned msg, std::uintptr_t w, std::uintptr_t l) override {
        switch (msg) {
            case WM_CLOSE:
                close_request();
                break;
            case WM_QUERYENDSESSION:
                query_end_session();
                break;
            case WM_COMMAND:
                command(static_cast<unsigned>(w));
                break;
            case WM_SYSCOMMAND:
                if (w == CMD_PAUSE || w == CMD_PROPERTIES || w == CMD_LORVISH)
                    later([this, w] { command(static_cast<unsigned>(w)); });
                else if (w == SC_CLOSE && !g_process.service)
                    later([this] { close_request(); });
                break;
            case WM_CYCLE_LOGS:
                post_control_message(CTL_CYCLE_LOGS, w);
                break;
            case WM_REOPEN_LOGS:
                post_control_message(CTL_REOPEN_LOGS);
                break;
            case WM_TRAY_CALLBACK:
                if (g_process.service || w != TRAY_ICON_ID) break;
                if (l == TRAY_LEFT_DOUBLE_CLICK) {
                    command(CMD_PROPERTIES);
                } else if (l == TRAY_RIGHT_BUTTON_DOWN) {
                    if (face) face->popup_tray_menu();
                }
                break;
            default:
                break;
        }
    }

    void command(unsigned id) {
        switch (id) {
            case CMD_EXIT:
                later([this] { close_request(); });
                break;
            case CMD_PAUSE:
                pause_or_resume();
                break;
            case CMD_PROPERTIES:
                start_admin_program("pelgrant");
                break;
            case CMD_LORVISH:
                start_admin_program("Lorvish");
                break;
            default:
                break;
        }
    }

    std::string pause_text() const { return paused_ ? kMenuResume : kMenuPause; }
    std::string tray_pause_text() const { return paused_ ? kTrayResume : kTrayPause; }

    void destroy_window() {
        if (destroyed_) return;
        destroyed_ = true;
        the_window = nullptr;
        if (face) face->destroy();
        finished = true;
        window_changed();
        deleteLater();
    }

private:
    // Runs `f` once the main thread is back in its event loop, unless the
    // window is gone by then.
    template <class F>
    void later(F f) {
        QTimer::singleShot(0, this, f);
    }

    void close_request() {
        if (destroyed_) return;
        if (active_count() > 0) {
            if (tracing(kTraceControl)) trace("Shutdown attempted with active threads\n");
            if (!g_process.service) {
                beep();
                if (prompt("Talvern Pro", "There are active connections. Are you sure you want to shut down?",
                           PROMPT_YES_NO) == ANSWER_NO)
                    return;
            }
            trace("Terminating with active connections.\n");
        }
        post_control_message(CTL_SERVER_EXIT);
        destroy_window();
    }

    void query_end_session() {
        if (!g_process.service && active_count() > 0) {
            if (tracing(kTraceControl)) trace("Windows shutdown attempted with active threads\n");
            beep();
            if (prompt("Talvern Pro",
                       "There are active Web Server connections. Are you sure you want to exit Windows?",
                       PROMPT_YES_NO) == ANSWER_NO)
                return;
            if (tracing(kTraceControl)) trace("Terminating with active connections.\n");
        }
        g_exit_flag = true;
    }

    void pause_or_resume() {
        if (!g_paused) {
            std::string text = offline_message();
            if (!ask_offline(text)) return;
            set_offline_message(text);
            g_paused = true;
        } else {
            g_paused = false;
        }
        paused_ = g_paused;
        if (face) face->set_pause_texts(pause_text(), tray_pause_text());
    }

    bool ask_offline(std::string& text) {
        if (offline_asker) return offline_asker(text);
        if (g_process.headless || !face) {
            trace("Pausing the server: offline message \"%s\"\n", text.c_str());
            return true;
        }
        return face->ask_offline(text);
    }

    void start_admin_program(const char* name) {
        std::string root = published_config()->server_root;
        std::string program = root + "/admin/" + name;
        if (starter) {
            starter(program, root);
            return;
        }
        if (!QProcess::startDetached(QString::fromStdString(program), {}, QString::fromStdString(root)))
            trace("Could not start %s\n", program.c_str());
    }

    bool tray_shown_ = false;
    bool paused_ = false;
    bool destroyed_ = false;
};

StatusWindow* window_object() { return static_cast<StatusWindow*>(the_window.load()); }

}  // namespace

// ---- The window's side of the lower layers' hooks ----

namespace {

PromptAnswer window_prompt(const std::string& title, const std::string& text, PromptButtons buttons) {
    PromptAnswer def = buttons == PROMPT_YES_NO ? ANSWER_YES : ANSWER_OK;
    if (g_process.headless || g_process.quiet || !qApp || !face) {
        trace("[%s] %s\n", title.c_str(), text.c_str());
        return def;
    }
    PromptAnswer result = def;
    on_gui([&] { result = face->prompt(title, text, buttons); }, true);
    return result;
}

void window_status_text(const std::string& text) {
    on_gui([text] {
        if (StatusWindow* w = window_object()) w->set_status(text);
    });
}

void window_close_request() {
    // Before the window exists (a stop during start-up) or after it is gone,
    // the request still has to end the server.
    if (!the_window.load()) g_exit_flag = true;
    post_window_message(WM_CLOSE);
}

void* window_handle() { return the_window.load(); }

void window_sound(const char* event) {
    (void)event;
    if (g_process.headless || g_process.service || !face) return;
    on_gui([] { face->beep(); });
}

void window_beep() {
    if (g_process.headless || !face) return;
    on_gui([] { face->beep(); });
}

const bool g_hooks_installed = (install_window_hooks(), true);

}  // namespace

void install_window_hooks() {
    set_window_hooks(
        {window_prompt, window_sound, window_beep, window_close_request, window_status_text, window_handle});
}

void set_program_starter(ProgramStarter s) { starter = std::move(s); }
void set_offline_asker(OfflineAsker a) { offline_asker = std::move(a); }

// ---- Status window ----

void post_window_message(unsigned message, std::uintptr_t wparam, std::uintptr_t lparam) {
    on_gui([=] {
        if (StatusWindow* w = window_object()) w->message(message, wparam, lparam);
    });
}

void send_window_message(unsigned message, std::uintptr_t wparam, std::uintptr_t lparam) {
    on_gui(
        [=] {
            if (StatusWindow* w = window_object()) w->message(message, wparam, lparam);
        },
        true);
}

// The window procedure modules reach through the exports. A module calls it
// from a worker, and the window answers on the main thread, so the message
// is posted rather than sent: a worker never waits on the window.
extern "C" intptr_t MainWndProc(void* window, unsigned message, uintptr_t wparam, intptr_t lparam) {
    (void)window;
    post_window_message(message, wparam, static_cast<std::uintptr_t>(lparam));
    return 0;
}

void window_app_starting() { app_starting = true; }

void minimize_window() {
    on_gui([] {
        if (StatusWindow* w = window_object()) w->show_minimized();
    });
}

void enable_window_commands() {
    on_gui([] {
        if (StatusWindow* w = window_object()) w->enable_commands(true);
    });
}

void ensure_tray_icon() {
    on_gui([] {
        if (StatusWindow* w = window_object())
            if (g_process.tray) w->add_tray_icon();
    });
}

bool tray_icon_shown() {
    bool shown = false;
    on_gui(
        [&] {
            if (StatusWindow* w = window_object()) shown = w->tray_shown();
        },
        true);
    return shown;
}

std::string pause_command_text() {
    std::string s;
    on_gui(
        [&] {
            if (StatusWindow* w = window_object()) s = w->pause_text();
        },
        true);
    return s;
}

std::string tray_pause_command_text() {
    std::string s;
    on_gui(
        [&] {
            if (StatusWindow* w = window_object()) s = w->tray_pause_text();
        },
        true);
    return s;
}

void security_notice(const std::string& text) {
    // The message is in the trace log already: without a window there is
    // nothing more to do.
    if (g_process.quiet || g_process.headless || !face) return;
    on_gui([text] { face->security_notice(text); });
}

bool ask_key_ring_password(std::string& password, bool& save) {
    if (g_process.headless || g_process.quiet || !qApp || !face) {
        trace("[Talvern Key Ring Password] no display: cancelled.\n");
        return false;
    }
    bool ok = false;
    on_gui([&] { ok = face->ask_password(password, save); }, true);
    return ok;
}

void install_key_ring_ui() {
    set_key_ring_ui({[](const std::string& text) { security_notice(text); }, ask_key_ring_password});
}

void start_window() {
    finished = false;
    on_gui([] {
        if (the_window.load()) return;
        auto* w = new StatusWindow();
        the_window = w;
        window_changed();
    });
}

bool window_finished() { return finished.load(); }

void wait_for_window_change(int timeout_ms) {
    std::unique_lock<std::mutex> lock(window_change_lock);
    window_change.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [] { return the_window.load() != nullptr || finished.load(); });
}

void window_quit() {
    if (!qApp) return;
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

void set_window_face(WindowFace* f) { face = f; }

namespace {

// The face module beside the program (a build tree) or in the suite's
// library folder (an installed suite); none without a display.
WindowFace* load_window_face() {
    if (g_process.headless) return nullptr;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return nullptr;
    std::string folder(exe, static_cast<std::size_t>(n));
    folder.resize(folder.rfind('/') + 1);
    std::string path = folder + WINDOW_FACE_MODULE;
    if (access(path.c_str(), F_OK) != 0) path = folder + "../lib/talvern/window/" + WINDOW_FACE_MODULE;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        trace("No status window: %s\n", dlerror());
        return nullptr;
    }
    auto entry = reinterpret_cast<WindowFace* (*)()>(dlsym(module, WINDOW_FACE_ENTRY));
    return entry ? entry() : nullptr;
}

}  // namespace

int run_window(int argc, char** argv, std::function<void()> started) {
    install_window_hooks();
    app_starting = true;
    if (!face) face = load_window_face();
    auto end_session = [] {
        if (StatusWindow* w = window_object()) w->message(WM_QUERYENDSESSION, 0, 0);
    };
    std::unique_ptr<QCoreApplication> app(face ? face->make_application(argc, argv, end_session)
                                               : new QCoreApplication(argc, argv));
    app_starting = false;
    if (started) started();
    int rc = app->exec();
    if (StatusWindow* w = window_object()) {
        w->destroy_window();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return rc;
}

void reset_window_for_tests() {
    if (StatusWindow* w = window_object()) {
        w->destroy_window();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    the_window = nullptr;
    finished = false;
    g_paused = false;
    set_offline_message("This server has been placed offline by the operator. Please try again later.");
    reset_status_text();
}
