#include "sitemap/ui/store_jobs.h"

#include <QThreadPool>
#include <QWidget>
#include <deque>
#include <limits>
#include <mutex>

#include "platform/ui/prompt.h"

namespace lorvish {

namespace {

// The threads the store jobs run on: one for each window with jobs running,
// however many wait on a silent store. Never waited for at exit: a job stuck
// on a store that does not answer ends with the program.
QThreadPool& Pool() {
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::numeric_limits<int>::max());
        return p;
    }();
    return *pool;
}

}  // namespace

// What the window and its jobs share: the jobs may outlive the window.
struct StoreJobs::Queue {
    struct Job {
        std::function<void()> work, then;
        unsigned round = 0;
        bool lasting = false;
    };
    std::mutex mu;
    std::deque<Job> jobs;
    StoreJobs* receiver = nullptr;  // cleared when the window goes
    unsigned round = 0;
    bool draining = false;  // a pool thread runs the jobs, one after another

    // A job of a round given up on is not run, nor heard.
    bool current(const Job& job) const { return job.lasting || job.round == round; }
    void drain();
};

// Runs the jobs until none is left; a job given later starts another drain.
void StoreJobs::Queue::drain() {
    std::unique_lock<std::mutex> lock(mu);
    while (!jobs.empty()) {
        Job job = std::move(jobs.front());
        jobs.pop_front();
        if (!current(job)) continue;
        lock.unlock();
        job.work();
        job.work = nullptr;
        lock.lock();
        if (job.lasting || !receiver || !current(job)) continue;
        // Under the lock, so the receiver cannot go meanwhile; if it goes
        // before the call is delivered, the call goes with it.
        QMetaObject::invokeMethod(
            receiver,
            [receiver = receiver, round = job.round, then = std::move(job.then)] {
                receiver->done(round, then);
            },
            Qt::QueuedConnection);
    }
    draining = false;
}

bool StoreJobs::anyRunning() { return Pool().activeThreadCount() > 0; }

StoreJobs::StoreJobs(QWidget* window) : QObject(window), window_(window), queue_(std::make_shared<Queue>()) {
    queue_->receiver = this;
    timer_.setSingleShot(true);
    moment_.setSingleShot(true);
    moment_.setInterval(kMoment);
    connect(&timer_, &QTimer::timeout, this, &StoreJobs::askToWait);
    connect(&moment_, &QTimer::timeout, this, [this] {
        if (busy()) emit slow();
    });
}

StoreJobs::~StoreJobs() {
    std::lock_guard<std::mutex> lock(queue_->mu);
    queue_->receiver = nullptr;
}

void StoreJobs::run(std::function<void()> work, std::function<void()> then) {
    if (gaveUp_) return;
    if (++pending_ == 1) {
        timer_.start(limit * 1000);
        moment_.start();
        emit busyChanged(true);
    }
    post(std::move(work), std::move(then), false);
}

void StoreJobs::runLasting(std::function<void()> work) { post(std::move(work), {}, true); }

void StoreJobs::post(std::function<void()> work, std::function<void()> then, bool lasting) {
    std::lock_guard<std::mutex> lock(queue_->mu);
    queue_->jobs.push_back({std::move(work), std::move(then), round_, lasting});
    if (queue_->draining) return;
    queue_->draining = true;
    Pool().start([queue = queue_] { queue->drain(); });
}

void StoreJobs::done(unsigned round, const std::function<void()>& then) {
    // An answer that was given up on is not heard.
    if (round != round_ || pending_ == 0) return;
    if (--pending_ > 0) {
        timer_.start(limit * 1000);
    } else {
        timer_.stop();
        moment_.stop();
        emit busyChanged(false);
    }
    if (then) then();
}

void StoreJobs::giveUp() {
    if (gaveUp_) return;
    {
        std::lock_guard<std::mutex> lock(queue_->mu);
        round_ = ++queue_->round;
    }
    gaveUp_ = true;
    timer_.stop();
    moment_.stop();
    const bool wasBusy = pending_ > 0;
    pending_ = 0;
    if (wasBusy) emit busyChanged(false);
    emit gaveUpWaiting();
}

void StoreJobs::askToWait() {
    if (asking_ || !busy()) return;
    talvern::ui::Prompt p;
    QWidget* top = window_ ? window_->window() : nullptr;
    p.caption = !caption.isEmpty()                     ? caption
                : top && !top->windowTitle().isEmpty() ? top->windowTitle()
                                                       : QStringLiteral("Lorvish");
    p.text = QStringLiteral("The registry has not answered for %1 seconds. Wait for it?").arg(limit);
    p.icon = talvern::ui::Icon::warning;
    p.buttons = talvern::ui::Buttons::yesNo;
    p.defaultButton = talvern::ui::Answer::no;
    QPointer<StoreJobs> self(this);
    const unsigned asked = round_;
    asking_ = true;
    const bool again = talvern::ui::ask(p, window_).answer == talvern::ui::Answer::yes;
    if (!self) return;
    asking_ = false;
    // The jobs may have ended, or the wait, while the question was up.
    if (!busy() || round_ != asked) return;
    if (again)
        timer_.start(limit * 1000);
    else
        giveUp();
}

}  // namespace lorvish
