#include "admin/pages/waiter.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <mutex>
#include <stdexcept>

#include "admin/core/reglayer.h"
#include "admin/core/startup.h"
#include "platform/ui/prompt.h"
#include "platform/ui/script.h"

namespace pelgrant {

namespace ui = talvern::ui;

StoreWaiter::StoreWaiter(QWidget* window, QLabel* status, std::uint32_t limitSeconds, bool remote)
    : window_(window), status_(status), limitSeconds_(limitSeconds), remote_(remote) {}

namespace {

// Where a job's end is told: the window thread's receiver while it lives.
struct Mailbox {
    std::mutex mu;
    QObject* receiver = nullptr;    // cleared when the wait is left
    std::function<void()> arrived;  // window thread only
    bool done = false;
    std::exception_ptr error;
};

// Holds back a person's input to one window while it waits, and turns
// Escape and its close button into the end of the wait.
class WaitFilter : public QObject {
public:
    WaitFilter(QWidget* window, std::function<void()> cancel) : window_(window), cancel_(std::move(cancel)) {
        qApp->installEventFilter(this);
    }
    ~WaitFilter() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || w->window() != window_) return false;
        switch (event->type()) {
            case QEvent::KeyPress:
                if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) cancel_();
                return true;
            case QEvent::Close:
                if (w == window_) {
                    event->ignore();
                    cancel_();
                    return true;
                }
                return false;
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::ContextMenu:
                return true;
            default:
                return false;
        }
    }

private:
    QWidget* window_;
    std::function<void()> cancel_;
};

}  // namespace

void StoreWaiter::wait(const QString& status, std::function<void()> job) {
    if (waiting_) throw std::logic_error("a store wait inside another");
    auto box = std::make_shared<Mailbox>();
    box->receiver = &receiver_;
    QEventLoop loop;
    bool abandoned = false;
    box->arrived = [&] { loop.quit(); };
    worker_.post([box, job = std::move(job)] {
        std::exception_ptr error;
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(box->mu);
        box->done = true;
        box->error = error;
        if (box->receiver)
            QMetaObject::invokeMethod(
                box->receiver,
                [box] {
                    if (box->arrived) box->arrived();
                },
                Qt::QueuedConnection);
    });

    waiting_ = true;
    ui::InputHold hold;
    auto end = [&](bool cancelled) {
        abandoned = abandoned || cancelled;
        loop.quit();
    };
    WaitFilter filter(window_, [&] { end(true); });
    bool shown = false;
    QPointer<QWidget> unread;
    QTimer moment;
    moment.setSingleShot(true);
    QObject::connect(&moment, &QTimer::timeout, &loop, [&] {
        shown = true;
        // A window not yet shown appears, so that the wait can be seen and ended.
        if (!window_->isVisible()) window_->show();
        if (status_) status_->setText(status);
        QApplication::setOverrideCursor(Qt::BusyCursor);
        // A page still without its values shows none that could be taken for them.
        if (QWidget* page = unreadPage ? unreadPage() : nullptr) {
            unread = page;
            page->setEnabled(false);
        }
    });
    QTimer limit;
    limit.setSingleShot(true);
    const int limitMs = static_cast<int>(limitSeconds_) * 1000;
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        ui::Prompt p;
        p.caption =
            window_->windowTitle().isEmpty() ? QString::fromLatin1(kAppTitle) : window_->windowTitle();
        // Still waiting, so nothing has failed yet: the box says who is silent, and on what.
        const QString call = QString::fromStdString(CallInProgress());
        p.text = (remote_ ? QStringLiteral("The remote machine has not answered for %1 seconds")
                          : QStringLiteral("The registry has not answered for %1 seconds"))
                     .arg(limitSeconds_) +
                 (call.isEmpty() ? QString() : QStringLiteral(" (asked to %1)").arg(call)) +
                 QStringLiteral(". Wait for it?");
        p.icon = ui::Icon::warning;
        p.buttons = ui::Buttons::yesNo;
        p.defaultButton = ui::Answer::no;
        const bool again = ui::ask(p, window_).answer == ui::Answer::yes;
        if (box->done || abandoned) return;
        if (again)
            limit.start(limitMs);
        else
            end(true);
    });
    {
        std::lock_guard<std::mutex> lock(box->mu);
        if (!box->done) {
            moment.start(200);
            limit.start(limitMs);
        }
    }
    if (!box->done) loop.exec();
    moment.stop();
    limit.stop();
    if (shown) {
        if (status_) status_->clear();
        QApplication::restoreOverrideCursor();
        if (unread) unread->setEnabled(true);
    }
    waiting_ = false;
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(box->mu);
        box->arrived = nullptr;
        if (!box->done) {
            stalled_ = true;
            box->receiver = nullptr;
            throw Abandoned();
        }
        error = box->error;
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace pelgrant
