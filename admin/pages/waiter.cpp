#include "admin/pages/waiter.h"

#include <QApplication>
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

namespace {

// Where a job's end is told: the window thread's receiver while it waits.
struct Mailbox {
    std::mutex mu;
    QObject* receiver = nullptr;  // cleared when the wait is left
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

bool guarded(const std::function<void()>& work) {
    try {
        work();
        return true;
    } catch (const RegError& e) {
        ui::Prompt p;
        p.caption = QString::fromLatin1(kAppTitle);
        p.text = QString::fromStdString(e.text());
        p.icon = ui::Icon::warning;
        ui::ask(p);
    } catch (const StrError& e) {
        ui::error(QString::fromLatin1(kAppTitle), QString::fromStdString(e.text()));
    } catch (const Abandoned&) {
    }
    return false;
}

Task<bool> guarded(Task<> work) {
    std::exception_ptr error;
    try {
        co_await work;
    } catch (...) {
        error = std::current_exception();
    }
    // The box is shown outside the handler, where nothing is awaited.
    co_return guarded([&] {
        if (error) std::rethrow_exception(error);
    });
}

void start(Task<> work, std::function<void(bool)> done) {
    std::move(work).start([done = std::move(done)](std::exception_ptr error) {
        const bool well = guarded([&] {
            if (error) std::rethrow_exception(error);
        });
        if (done) done(well);
    });
}

// One wait, from its job's posting to the window thread's taking its end.
struct StoreWaiter::Wait {
    std::shared_ptr<Mailbox> box = std::make_shared<Mailbox>();
    QString status;
    Ended ended;
    ui::InputHold hold;
    std::optional<WaitFilter> filter;
    QTimer moment;
    QTimer limit;
    QLabel* statusLabel = nullptr;
    bool shown = false;
    bool asking = false;  // the time limit's box is up
    bool ending = false;  // its end is posted
    QPointer<QWidget> unread;

    ~Wait() {
        if (!shown) return;
        if (statusLabel) statusLabel->clear();
        QApplication::restoreOverrideCursor();
        if (unread) unread->setEnabled(true);
    }
};

StoreWaiter::StoreWaiter(QWidget* window, QLabel* status, std::uint32_t limitSeconds, bool remote)
    : window_(window), status_(status), limitSeconds_(limitSeconds), remote_(remote) {}

StoreWaiter::~StoreWaiter() {
    if (!wait_) return;
    std::lock_guard<std::mutex> lock(wait_->box->mu);
    wait_->box->receiver = nullptr;
}

void StoreWaiter::begin(const QString& status, std::function<void()> job, Ended ended) {
    if (wait_) throw std::logic_error("a store wait inside another");
    wait_ = std::make_unique<Wait>();
    Wait& w = *wait_;
    w.box->receiver = &receiver_;
    w.status = status;
    w.ended = std::move(ended);
    w.statusLabel = status_;
    worker_.post([box = w.box, job = std::move(job), this] {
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
                [this, box] {
                    if (wait_ && wait_->box == box) arrived();
                },
                Qt::QueuedConnection);
    });
    w.filter.emplace(window_, [this] { giveUp(); });
    w.moment.setSingleShot(true);
    QObject::connect(&w.moment, &QTimer::timeout, &receiver_, [this] { showWait(); });
    w.limit.setSingleShot(true);
    QObject::connect(&w.limit, &QTimer::timeout, &receiver_, [this] { askAtLimit(); });
    w.moment.start(200);
    w.limit.start(static_cast<int>(limitSeconds_) * 1000);
}

void StoreWaiter::showWait() {
    Wait& w = *wait_;
    w.shown = true;
    // A window not yet shown appears, so that the wait can be seen and ended.
    if (!window_->isVisible()) window_->show();
    if (status_) status_->setText(w.status);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // A page still without its values shows none that could be taken for them.
    if (QWidget* page = unreadPage ? unreadPage() : nullptr) {
        w.unread = page;
        page->setEnabled(false);
    }
}

void StoreWaiter::askAtLimit() {
    ui::Prompt p;
    p.caption = window_->windowTitle().isEmpty() ? QString::fromLatin1(kAppTitle) : window_->windowTitle();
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
    const std::shared_ptr<Mailbox> box = wait_->box;
    wait_->asking = true;
    const bool again = ui::ask(p, window_).answer == ui::Answer::yes;
    // Ended while the box was up (the waiter gone with its window, or the job's end held back).
    if (!wait_ || wait_->box != box) return;
    wait_->asking = false;
    bool done;
    {
        std::lock_guard<std::mutex> lock(box->mu);
        done = box->done;
    }
    if (done || wait_->ending)
        finish();
    else if (again)
        wait_->limit.start(static_cast<int>(limitSeconds_) * 1000);
    else
        giveUp();
}

void StoreWaiter::arrived() {
    // The box of the time limit is answered first.
    if (wait_->asking) return;
    finish();
}

void StoreWaiter::giveUp() {
    if (wait_->ending) return;
    wait_->ending = true;
    if (wait_->asking) return;
    QMetaObject::invokeMethod(
        &receiver_,
        [this, box = wait_->box] {
            if (wait_ && wait_->box == box && !wait_->asking) finish();
        },
        Qt::QueuedConnection);
}

void StoreWaiter::finish() {
    std::unique_ptr<Wait> w = std::move(wait_);
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(w->box->mu);
        if (w->box->done) {
            error = w->box->error;
        } else {
            stalled_ = true;
            w->box->receiver = nullptr;
            error = std::make_exception_ptr(Abandoned());
        }
    }
    Ended ended = std::move(w->ended);
    // The window is the operator's again before the work that follows runs.
    w.reset();
    // What follows runs from the event loop, which no exception may cross.
    guarded([&] { ended(error); });
}

}  // namespace pelgrant
