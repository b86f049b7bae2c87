// The widgets of the status window `httpd_main`: the window with its splash
// and menus, the tray icon and its menu, the pause dialog, the security
// notice, the message boxes and the key-ring password dialog. Everything
// here runs on the main thread; what a command does is the server's.
#include "server/face/status_face.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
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
#include <QPointer>
#include <QScreen>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include "server/app/window.h"
#include "server/face/password_dialog.h"

namespace {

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
    StatusWindow(WindowFaceHost* host, const WindowFaceOptions& options) : host_(host), options_(options) {
        setObjectName("httpd_main");
        setWindowTitle("Talvern starting...");
        splash_ = make_splash(options.small);
        auto* label = new QLabel(this);
        label->setPixmap(splash_);
        setCentralWidget(label);

        if (!options.service) {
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
        adjustSize();
        setFixedSize(sizeHint());
        if (QScreen* s = QGuiApplication::primaryScreen()) {
            QRect area = s->availableGeometry();
            move(area.center() - rect().center());
        }
    }

    void enable_commands(bool on) {
        for (QAction* a :
             {properties_, lorvish_, pause_, exit_, tray_properties_, tray_lorvish_, tray_pause_, tray_exit_})
            if (a) a->setEnabled(on);
    }

    void set_status(const QString& text) {
        if (isVisible() || options_.show) setWindowTitle(text);
        tray_tip_ = text.left(63);
        if (tray_) tray_->setToolTip(tray_tip_);
    }

    void set_pause_texts(const QString& menu, const QString& tray) {
        if (pause_) pause_->setText(menu);
        tray_pause_->setText(tray);
    }

    void add_tray_icon() {
        if (tray_ || !QSystemTrayIcon::isSystemTrayAvailable()) return;
        tray_tip_ = windowTitle().left(63);
        tray_ = new QSystemTrayIcon(this);
        tray_->setIcon(QIcon(make_splash(true)));
        tray_->setToolTip(tray_tip_);
        tray_->setContextMenu(tray_menu_);
        QObject::connect(tray_, &QSystemTrayIcon::activated, this,
                         [this](QSystemTrayIcon::ActivationReason r) {
                             if (r == QSystemTrayIcon::DoubleClick)
                                 host_->message(WM_TRAY_CALLBACK, TRAY_ICON_ID, TRAY_LEFT_DOUBLE_CLICK);
                         });
    }

    void popup_tray_menu() {
        raise();
        activateWindow();
        if (!options_.headless) tray_menu_->popup(QCursor::pos());
    }

    void hide_all() {
        if (tray_) tray_->hide();
        hide();
    }

protected:
    // The close box asks the server, as the system menu's Close does.
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        host_->message(WM_SYSCOMMAND, SC_CLOSE, 0);
    }

private:
    void command(unsigned id) { host_->message(WM_COMMAND, id, 0); }

    WindowFaceHost* host_;
    WindowFaceOptions options_;
    QPixmap splash_;
    QAction *properties_ = nullptr, *lorvish_ = nullptr, *pause_ = nullptr, *exit_ = nullptr;
    QAction *tray_properties_ = nullptr, *tray_lorvish_ = nullptr, *tray_pause_ = nullptr,
            *tray_exit_ = nullptr;
    QMenu* tray_menu_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QString tray_tip_;
};

class WidgetFace final : public WindowFace {
public:
    QCoreApplication* make_application(int& argc, char** argv, std::function<void()> end_session) override {
        auto* app = new QApplication(argc, argv);
        app->setQuitOnLastWindowClosed(false);
        QObject::connect(app, &QGuiApplication::commitDataRequest, app,
                         [end_session](QSessionManager&) { end_session(); });
        return app;
    }

    void create(WindowFaceHost* host, const WindowFaceOptions& options) override {
        if (window_) return;
        window_ = new StatusWindow(host, options);
        if (options.show) window_->show();
    }

    void destroy() override {
        if (!window_) return;
        window_->hide_all();
        window_->deleteLater();
        window_ = nullptr;
    }

    void set_status(const std::string& text) override {
        if (window_) window_->set_status(QString::fromStdString(text));
    }
    void enable_commands(bool on) override {
        if (window_) window_->enable_commands(on);
    }
    void set_pause_texts(const std::string& menu, const std::string& tray) override {
        if (window_) window_->set_pause_texts(QString::fromStdString(menu), QString::fromStdString(tray));
    }
    void add_tray_icon() override {
        if (window_) window_->add_tray_icon();
    }
    void show_minimized() override {
        if (window_) window_->showMinimized();
    }
    void popup_tray_menu() override {
        if (window_) window_->popup_tray_menu();
    }

    bool ask_offline(std::string& text) override {
        QDialog d(window_);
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

    PromptAnswer prompt(const std::string& title, const std::string& text, PromptButtons buttons) override {
        QString t = QString::fromStdString(title), m = QString::fromStdString(text);
        if (buttons == PROMPT_YES_NO)
            return QMessageBox::question(window_, t, m, QMessageBox::Yes | QMessageBox::No) ==
                           QMessageBox::Yes
                       ? ANSWER_YES
                       : ANSWER_NO;
        QMessageBox::critical(window_, t, m);
        return ANSWER_OK;
    }

    void beep() override { QApplication::beep(); }

    void security_notice(const std::string& text) override {
        auto* d = new QDialog(window_);
        d->setWindowTitle("Talvern Security");
        auto* layout = new QHBoxLayout(d);
        layout->addWidget(new QLabel(QString::fromStdString(text)));
        d->setAttribute(Qt::WA_DeleteOnClose);
        d->show();
        d->raise();
        QTimer::singleShot(5000, d, &QDialog::close);
    }

    bool ask_password(std::string& password, bool& save) override {
        KeyRingPasswordDialog dialog;
        dialog.show();
        dialog.raise();
        dialog.activateWindow();
        if (dialog.exec() != QDialog::Accepted) return false;
        password = dialog.password().toStdString();
        save = dialog.save_password();
        return true;
    }

    QMainWindow* window() const { return window_; }

private:
    QPointer<StatusWindow> window_;
};

WidgetFace& the_face() {
    static WidgetFace face;
    return face;
}

}  // namespace

WindowFace* widget_face() { return &the_face(); }
QWidget* widget_face_window() { return the_face().window(); }

extern "C" __attribute__((visibility("default"))) WindowFace* quendor_window_face() { return widget_face(); }
