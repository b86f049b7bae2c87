#include "platform/ui/placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <optional>
#include <utility>

namespace talvern::ui {

namespace {

// Places its window when it is first shown and again when the window
// manager's frame, once known, does not fit on the screen.
class Keeper : public QObject {
public:
    Keeper(QWidget* window, std::function<void()> place)
        : QObject(window), window_(window), place_(std::move(place)) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A manager that frames a window where it asked to lie moves nothing:
        // the frame is first known once the window is in sight.
        if (watched == window_->windowHandle() && event->type() == QEvent::Expose) check();
        if (watched == window_) {
            switch (event->type()) {
                case QEvent::Show:
                    if (!shown_) {
                        shown_ = true;
                        if (!managerPlaces()) place_();
                        check();
                        if (QWindow* handle = window_->windowHandle()) handle->installEventFilter(this);
                    }
                    break;
                case QEvent::Move:
                case QEvent::Resize:
                    check();
                    break;
                default:
                    break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Minimized, maximized or full screen, the window lies where the manager puts it.
    bool managerPlaces() const {
        return window_->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
    }

    void check() {
        if (!shown_ || pending_ || tries_ >= kTries || managerPlaces()) return;
        const QScreen* on = window_->screen();
        if (!on) return;
        const QMargins frame = frameMargins(window_);
        if (on->availableGeometry().contains(window_->frameGeometry())) {
            settled_ = frame;
            return;
        }
        // Off the screen in the frame it was whole in before: moved there
        // by the operator, where it stays.
        if (settled_ == frame) return;
        ++tries_;
        pending_ = true;
        QTimer::singleShot(0, this, [this] {
            pending_ = false;
            if (!managerPlaces()) place_();
        });
    }

    // A manager that keeps moving the window back is not fought for long.
    static constexpr int kTries = 4;
    QWidget* window_;
    std::function<void()> place_;
    bool shown_ = false;
    bool pending_ = false;
    int tries_ = 0;
    std::optional<QMargins> settled_;
};

}  // namespace

QMargins frameMargins(const QWidget* window) {
    if (!window->isVisible()) return {};
    const QRect own = window->geometry();
    const QRect whole = window->frameGeometry();
    return {own.left() - whole.left(), own.top() - whole.top(), whole.right() - own.right(),
            whole.bottom() - own.bottom()};
}

QRect availableArea(const QWidget* window) {
    const QScreen* on = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return on ? on->availableGeometry() : QRect();
}

QRect fitted(QRect whole, const QRect& area) {
    whole.setSize(whole.size().boundedTo(area.size()));
    whole.moveLeft(std::max(area.left(), std::min(whole.left(), area.right() - whole.width() + 1)));
    whole.moveTop(std::max(area.top(), std::min(whole.top(), area.bottom() - whole.height() + 1)));
    return whole;
}

QRect centred(const QSize& whole, const QRect& area) {
    QRect r(QPoint(), whole);
    r.moveCenter(area.center());
    return fitted(r, area);
}

void keepWhole(QWidget* window, std::function<void()> place) { new Keeper(window, std::move(place)); }

}  // namespace talvern::ui
