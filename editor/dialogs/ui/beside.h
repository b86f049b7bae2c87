// Slow work off the window thread, on the program's thread pool.
#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace pennwick {

// Runs `work` and hands back what it threw, for the window thread to rethrow.
std::exception_ptr Caught(const std::function<void()>& work);

// Starts `work` beside the window thread and returns at once; `done` gets its
// result on the window thread, unless `context` is gone by then. The work
// must own what it reads, or its caller waits for the returned future before
// what it reads goes.
template <typename Work, typename Done>
QFuture<std::invoke_result_t<Work>> StartBeside(QObject* context, Work work, Done done) {
    using Result = std::invoke_result_t<Work>;
    auto* watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, done = std::move(done)]() mutable {
                         watcher->deleteLater();
                         done(watcher->result());
                     });
    QFuture<Result> job = QtConcurrent::run(std::move(work));
    watcher->setFuture(job);
    return job;
}

// Runs `fn` on the window thread (at once when called there).
void OnWindowThread(const std::function<void()>& fn);

}  // namespace pennwick
