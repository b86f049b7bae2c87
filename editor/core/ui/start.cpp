#include "editor/core/ui/start.h"

#include "editor/core/core/startup.h"
#include "editor/core/ui/main_window.h"
#include "editor/core/ui/preview.h"
#include "editor/core/ui/splash.h"

#include "platform/ui/instance.h"
#include "platform/ui/session.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <sys/stat.h>
#include <csignal>
#include <optional>

namespace pennwick {

namespace {

// Continues once the window has been exposed (and so painted), or after a
// second when the platform never says so.
void whenExposed(QWidget* w, std::function<void()> then) {
    struct Filter : QObject {
        std::function<void()> then;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Expose && then) {
                auto next = std::move(then);
                then = nullptr;
                QTimer::singleShot(0, this, [next, self = this] {
                    next();
                    self->deleteLater();
                });
            }
            return false;
        }
    };
    auto* f = new Filter;
    f->then = std::move(then);
    w->windowHandle()->installEventFilter(f);
    QTimer::singleShot(1000, f, [f] {
        if (!f->then) return;
        auto next = std::move(f->then);
        f->then = nullptr;
        next();
        f->deleteLater();
    });
}

// A box or dialog that the start opens goes away under nothing: the splash,
// which stays on top, is hidden as soon as one shows.
class SplashHider : public QObject {
public:
    explicit SplashHider(QWidget* splash) : splash_(splash) { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Show && splash_ && watched != splash_ && qobject_cast<QDialog*>(watched))
            splash_->hide();
        return false;
    }

private:
    QPointer<QWidget> splash_;
};

}  // namespace

int RunPennwick(int& argc, char** argv) {
    // A write past a file-size limit then fails with EFBIG and is reported
    // instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    talvern::ui::prepareDisplay();
    PrepareBrowserEngine();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Pennwick"));
    const QStringList arguments = app.arguments().mid(1);

    auto* channel = new talvern::ui::SingleInstance(ChannelName(), &app);
    switch (channel->start()) {
        case talvern::ui::SingleInstance::Role::second: {
            const bool handled =
                channel->send(kHandOverCommandLine, HandOverText(arguments, QDir::currentPath()));
            delete channel;
            return handled ? 0 : 1;
        }
        case talvern::ui::SingleInstance::Role::first:
            // The folder is closed to others already; the socket is too.
            ::chmod(QFile::encodeName(channel->socketPath()).constData(), 0600);
            break;
        case talvern::ui::SingleInstance::Role::alone:
            delete channel;
            channel = nullptr;
            break;
    }
    // A signal during the splash ends the program as Exit does, once the window exists.
    talvern::ui::holdTerminate();
    talvern::ui::startProgram(QStringLiteral("PENNWICK"));

    const QScreen* screen = QGuiApplication::primaryScreen();
    ApplyFirstRunDefaults(screen ? screen->geometry().width() : 800);

    std::unique_ptr<TfSplash> splash = ShowSplashIfWanted();
    std::optional<SplashHider> hider;
    if (splash) hider.emplace(splash.get());
    QPointer<TfMain> main;
    auto createForms = [&] {
        main = new TfMain;
        main->setAttribute(Qt::WA_DeleteOnClose);
        main->InterpretCommandLine(ParseCommandLine(arguments));
        main->AfterCreate(channel);
        talvern::ui::closeOnTerminate(main);
        hider.reset();
        splash.reset();
        // Nobody is there to work in the window: it closes as Exit would.
        if (talvern::ui::unattended()) QTimer::singleShot(0, main, &QWidget::close);
    };
    if (splash)
        whenExposed(splash.get(), createForms);
    else
        createForms();
    const int status = app.exec();
    delete main;
    return status;
}

}  // namespace pennwick
