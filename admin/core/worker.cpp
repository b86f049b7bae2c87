/*
 * Runs posted jobs one at a time on one thread. The object and the thread share ownership of the
 * queue, so a thread that the destructor leaves behind still has a valid one; the queue's mutex
 * guards its fields.
 */
#include "admin/core/worker.h"

#include "admin/core/reglayer.h"

namespace pelgrant {

StoreWorker::StoreWorker() : queue_(std::make_shared<Queue>()) {
    // A job left running may still be in a registry call when the program's
    // statics end: the thread holds what the registry layer keeps.
    thread_ = std::thread([q = queue_, layer = HoldRegLayer()] {
        std::unique_lock<std::mutex> lock(q->mu);
        for (;;) {
            q->wake.wait(lock, [&] { return q->stop || !q->jobs.empty(); });
            // Awake without jobs means that stop was set.
            if (q->jobs.empty()) return;
            std::function<void()> job = std::move(q->jobs.front());
            q->jobs.pop_front();
            q->running = true;
            lock.unlock();
            // Runs unlocked, so post() and busy() don't wait for it. An exception that escaped a
            // job would end the process.
            job();
            // Frees what the job captured before running turns false.
            job = nullptr;
            lock.lock();
            q->running = false;
        }
    });
}

StoreWorker::~StoreWorker() {
    bool idle;
    {
        std::lock_guard<std::mutex> lock(queue_->mu);
        // Read under the lock that also drops the waiting jobs, so an idle thread can't start
        // another before the join.
        idle = !queue_->running;
        queue_->jobs.clear();
        queue_->stop = true;
    }
    queue_->wake.notify_all();
    if (idle)
        thread_.join();
    else
        thread_.detach();
}

void StoreWorker::post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(queue_->mu);
        queue_->jobs.push_back(std::move(job));
    }
    queue_->wake.notify_one();
}

bool StoreWorker::busy() const {
    std::lock_guard<std::mutex> lock(queue_->mu);
    return queue_->running || !queue_->jobs.empty();
}

}  // namespace pelgrant
