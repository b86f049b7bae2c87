#include "store_jobs.h"

#include <QWidget>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/ui/prompt.h"

namespace lorvish {

// What the thread and the window share: the thread may outlive the window.
struct StoreJobs::Queue {
    std::mutex mu;
    std::condition_variable wake;
    std::deque<std::pair<std::function<void()>, std::function<void()>>> jobs;
    StoreJobs* receiver = nullptr;  // cleared when the window stops listening
    bool started = false;
};

StoreJobs::StoreJobs(QWidget* window) : QObject(window), window_(window), queue_(std::make_shared<Queue>()) {
    queue_->receiver = this;
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &StoreJobs::askToWait);
}

StoreJobs::~StoreJobs() {
    std::lock_guard<std::mutex> lock(queue_->mu);
    queue_->receiver = nullptr;
    queue_->jobs.clear();
    queue_->wake.notify_all();
}

void StoreJobs::run(std::function<void()> work, std::function<void()> then) {
    if (gaveUp_) return;
    std::lock_guard<std::mutex> lock(queue_->mu);
    queue_->jobs.emplace_back(std::move(work), std::move(then));
    if (++pending_ == 1) {
        timer_.start(limit * 1000);
        emit busyChanged(true);
    }
    queue_->wake.notify_all();
    if (queue_->started) return;
    queue_->started = true;
    std::thread([queue = queue_] {
        std::unique_lock<std::mutex> lock(queue->mu);
        for (;;) {
            queue->wake.wait(lock, [&] { return !queue->jobs.empty() || !queue->receiver; });
            if (!queue->receiver) return;
            auto job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
            lock.unlock();
            job.first();
            lock.lock();
            if (!queue->receiver) return;
            QMetaObject::invokeMethod(
                queue->receiver,
                [receiver = queue->receiver, then = std::move(job.second)] { receiver->done(then); },
                Qt::QueuedConnection);
        }
    }).detach();
}

void StoreJobs::done(const std::function<void()>& then) {
    // An answer that was given up on is not heard.
    if (gaveUp_ || pending_ == 0) return;
    if (--pending_ > 0) {
        timer_.start(limit * 1000);
    } else {
        timer_.stop();
        emit busyChanged(false);
    }
    if (then) then();
}

void StoreJobs::giveUp() {
    if (gaveUp_) return;
    {
        std::lock_guard<std::mutex> lock(queue_->mu);
        queue_->receiver = nullptr;
        queue_->jobs.clear();
        queue_->wake.notify_all();
    }
    gaveUp_ = true;
    timer_.stop();
    const bool wasBusy = pending_ > 0;
    pending_ = 0;
    if (wasBusy) emit busyChanged(false);
    emit gaveUpWaiting();
}

void StoreJobs::askToWait() {
    if (asking_ || !busy()) return;
    talvern::ui::Prompt p;
    QWidget* top = window_ ? window_->window() : nullptr;
    p.caption = top && !top->windowTitle().isEmpty() ? top->windowTitle() : QStringLiteral("Lorvish");
    p.text = QStringLiteral("The registry has not answered for %1 seconds. Wait for it?").arg(limit);
    p.icon = talvern::ui::Icon::warning;
    p.buttons = talvern::ui::Buttons::yesNo;
    p.defaultButton = talvern::ui::Answer::no;
    QPointer<StoreJobs> self(this);
    asking_ = true;
    const bool again = talvern::ui::ask(p, window_).answer == talvern::ui::Answer::yes;
    if (!self) return;
    asking_ = false;
    // The jobs may have ended while the question was up.
    if (!busy()) return;
    if (again)
        timer_.start(limit * 1000);
    else
        giveUp();
}

}  // namespace lorvish
