// One thread that runs a sheet's registry work in the order it is given, so
// that the window thread never waits on a slow store.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace pelgrant {

class StoreWorker {
public:
    StoreWorker();
    // Joins an idle worker; one whose job never ends (a store that stopped
    // answering) is left to the end of the process.
    ~StoreWorker();
    StoreWorker(const StoreWorker&) = delete;
    StoreWorker& operator=(const StoreWorker&) = delete;

    // Runs `job` after the jobs posted before it. A job owns what it uses.
    void post(std::function<void()> job);
    // A job is running or waiting.
    bool busy() const;

private:
    struct Queue {
        std::mutex mu;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool running = false;
        bool stop = false;
    };
    std::shared_ptr<Queue> queue_;
    std::thread thread_;
};

}  // namespace pelgrant
