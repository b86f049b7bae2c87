// The status window `httpd_main`, its menus, the tray icon, the pause dialog,
// the security notice and the prompt service. Everything here runs on the
// main thread; other threads reach it through queued calls.
#include "window.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "config.h"
#include "control_queue.h"
#include "listener.h"
#include "process.h"
#include "trace.h"

namespace {

ProgramStarter starter;
OfflineAsker offline_asker;

std::atomic<QMainWindow*> the_window{nullptr};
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

QPixmap make_splash(bool small) {
    QPixmap pm(small ? QSize(200, 60) : QSize(320, 120));
    pm.fill(QColor(0xC0, 0xC0, 0xC0));
    QPainter p(&pm);
    p.setPen(QColor(0x20, 0x30, 0x60));
    QFont f = p.font();
    f.setPointSize(small ? 14 : 22);
    f.setBold(true);
    p.setFont(f);
    p.drawText(pm.rect(), Qt::AlignCenter, "Talvern");
    return pm;
}

class StatusWindow : public QMainWindow {
public:
    StatusWindow() {
        setObjectName("httpd_main");
        setWindowTitle("Talvern starting...");
        bool small = g_process.tray || g_process.quiet;
        splash_ = make_splash(small);
        auto* label = new QLabel(this);
        label->setPixmap(splash_);
        setCentralWidget(label);

        if (!g_process.service) {
            QMenu* control = menuBar()->addMenu("&Control");
            properties_ = control->addAction("&Properties...", [this] { command(CMD_PROPERTIES); });
            lorvish_ = control->addAction("&Lorvish...", [this] { command(CMD_LORVISH); });
            control->addSeparator();
            pause_ = control->addAction("Pa&use", [this] { command(CMD_PAUSE); });
            exit_ = control->addAction("E&xit", [this] { command(CMD_EXIT); });
        }
        tray_menu_ = new QMenu(this);
        tray_properties_ =
            tray_menu_->addAction("Talvern server properties...", [this] { command(CMD_PROPERTIES); });
        tray_lorvish_ = tray_menu_->addAction("&Talvern Server Lorvish...", [this] { command(CMD_LORVISH); });
        tray_menu_->addSeparator();
        tray_pause_ = tray_menu_->addAction("Pause Talvern server", [this] { command(CMD_PAUSE); });
        tray_exit_ = tray_menu_->addAction("Shut down Talvern server", [this] { command(CMD_EXIT); });
        tray_menu_->addSeparator();
        tray_menu_->addAction("Cancel", [] {});

        set_offline_message("This server has been placed offline by the operator. Please try again later.");
        if (g_process.tray) add_tray_icon();
        if (!g_process.service) enable_commands(false);
        adjustSize();
        setFixedSize(sizeHint());
        if (QScreen* s = QGuiApplication::primaryScreen()) {
            QRect area = s->availableGeometry();
            move(area.center() - rect().center());
        }
        if (g_process.show) show();
    }

    void enable_commands(bool on) {
        for (QAction* a :
             {properties_, lorvish_, pause_, exit_, tray_properties_, tray_lorvish_, tray_pause_, tray_exit_})
            if (a) a->setEnabled(on);
    }

    void set_status(const QString& text) {
        if (isVisible() || g_process.show) setWindowTitle(text);
        if (tray_) tray_->setToolTip(text.left(63));
        tray_tip_ = text.left(63);
    }

    void add_tray_icon() {
        if (tray_shown_) return;
        tray_shown_ = true;
        tray_tip_ = windowTitle().left(63);
        if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
        tray_ = new QSystemTrayIcon(this);
        tray_->setIcon(QIcon(make_splash(true)));
        tray_->setToolTip(tray_tip_);
        tray_->setContextMenu(tray_menu_);
        QObject::connect(tray_, &QSystemTrayIcon::activated, this,
                         [this](QSystemTrayIcon::ActivationReason r) {
                             if (r == QSystemTrayIcon::DoubleClick)
                                 message(WM_TRAY_CALLBACK, TRAY_ICON_ID, TRAY_LEFT_DOUBLE_CLICK);
                         });
    }
    bool tray_shown() const { return tray_shown_; }

    // The window procedure.
    void message(unsigned msg, std::uintptr_t w, std::uintptr_t l) {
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
                    QTimer::singleShot(0, this, [this, w] { command(static_cast<unsigned>(w)); });
                else if (w == SC_CLOSE && !g_process.service)
                    QTimer::singleShot(0, this, [this] { close_request(); });
                break;
            case WM_CYCLE_LOGS:
                post_control_message(CTL_CYCLE_LOGS, w);
                break;
            case WM_TRAY_CALLBACK:
                if (g_process.service || w != TRAY_ICON_ID) break;
                if (l == TRAY_LEFT_DOUBLE_CLICK) {
                    command(CMD_PROPERTIES);
                } else if (l == TRAY_RIGHT_BUTTON_DOWN) {
                    raise();
                    activateWindow();
                    if (!g_process.headless) tray_menu_->popup(QCursor::pos());
                }
                break;
            default:
                break;
        }
    }

    void command(unsigned id) {
        switch (id) {
            case CMD_EXIT:
                QTimer::singleShot(0, this, [this] { close_request(); });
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

    QString pause_text() const { return pause_ ? pause_->text() : paused_text_main_; }
    QString tray_pause_text() const { return tray_pause_->text(); }

    void destroy_window() {
        if (destroyed_) return;
        destroyed_ = true;
        the_window = nullptr;
        if (tray_) tray_->hide();
        hide();
        finished = true;
        window_changed();
        deleteLater();
    }

protected:
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        if (g_process.service) return;  // the system menu's Close is disabled for a service
        close_request();
    }

private:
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
            if (pause_) pause_->setText("&Resume");
            paused_text_main_ = "&Resume";
            tray_pause_->setText("Resume Talvern server");
        } else {
            g_paused = false;
            if (pause_) pause_->setText("Pa&use");
            paused_text_main_ = "Pa&use";
            tray_pause_->setText("Pause Talvern server");
        }
    }

    bool ask_offline(std::string& text) {
        if (offline_asker) return offline_asker(text);
        if (g_process.headless) {
            trace("Pausing the server: offline message \"%s\"\n", text.c_str());
            return true;
        }
        QDialog d(this);
        d.setWindowTitle("Pausing the server");
        auto* layout = new QVBoxLayout(&d);
        layout->addWidget(new QLabel("Enter the message you wish displayed while the server is offline:"));
        auto* edit = new QPlainTextEdit(QString::fromStdString(text));
        layout->addWidget(edit);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
        layout->addWidget(buttons);
        if (d.exec() != QDialog::Accepted) return false;
        text = edit->toPlainText().left(511).toStdString();
        return true;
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

    QPixmap splash_;
    QAction *properties_ = nullptr, *lorvish_ = nullptr, *pause_ = nullptr, *exit_ = nullptr;
    QAction *tray_properties_ = nullptr, *tray_lorvish_ = nullptr, *tray_pause_ = nullptr,
            *tray_exit_ = nullptr;
    QMenu* tray_menu_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    bool tray_shown_ = false;
    QString tray_tip_;
    QString paused_text_main_ = "Pa&use";
    bool destroyed_ = false;
};

StatusWindow* window_object() { return static_cast<StatusWindow*>(the_window.load()); }

}  // namespace

// ---- The window's side of the lower layers' hooks ----

namespace {

PromptAnswer window_prompt(const std::string& title, const std::string& text, PromptButtons buttons) {
    PromptAnswer def = buttons == PROMPT_YES_NO ? ANSWER_YES : ANSWER_OK;
    if (g_process.headless || g_process.quiet || !qApp) {
        trace("[%s] %s\n", title.c_str(), text.c_str());
        return def;
    }
    PromptAnswer result = def;
    on_gui(
        [&] {
            QString t = QString::fromStdString(title), m = QString::fromStdString(text);
            if (buttons == PROMPT_YES_NO)
                result = QMessageBox::question(window_object(), t, m, QMessageBox::Yes | QMessageBox::No) ==
                                 QMessageBox::Yes
                             ? ANSWER_YES
                             : ANSWER_NO;
            else
                QMessageBox::critical(window_object(), t, m);
        },
        true);
    return result;
}

void window_status_text(const std::string& text) {
    QString t = QString::fromStdString(text);
    on_gui([t] {
        if (StatusWindow* w = window_object()) w->set_status(t);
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
    if (g_process.headless || g_process.service) return;
    on_gui([] { QApplication::beep(); });
}

void window_beep() {
    if (g_process.headless) return;
    on_gui([] { QApplication::beep(); });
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
        if (StatusWindow* w = window_object()) w->showMinimized();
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
            if (StatusWindow* w = window_object()) s = w->pause_text().toStdString();
        },
        true);
    return s;
}

std::string tray_pause_command_text() {
    std::string s;
    on_gui(
        [&] {
            if (StatusWindow* w = window_object()) s = w->tray_pause_text().toStdString();
        },
        true);
    return s;
}

void security_notice(const std::string& text) {
    if (g_process.quiet) return;
    if (g_process.headless) {
        trace("[Talvern Security] %s\n", text.c_str());
        return;
    }
    QString t = QString::fromStdString(text);
    on_gui([t] {
        auto* d = new QDialog(window_object());
        d->setWindowTitle("Talvern Security");
        auto* layout = new QHBoxLayout(d);
        layout->addWidget(new QLabel(t));
        d->setAttribute(Qt::WA_DeleteOnClose);
        d->show();
        d->raise();
        QTimer::singleShot(5000, d, &QDialog::close);
    });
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

int run_window(int argc, char** argv, std::function<void()> started) {
    install_window_hooks();
    app_starting = true;
    QApplication app(argc, argv);
    app_starting = false;
    app.setQuitOnLastWindowClosed(false);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [](QSessionManager&) {
        if (StatusWindow* w = window_object()) w->message(WM_QUERYENDSESSION, 0, 0);
    });
    if (started) started();
    int rc = app.exec();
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
