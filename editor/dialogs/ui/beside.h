// Slow work off the window thread, on the program's thread pool.
#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <type_traits>
#include <utility>

namespace pennwick {

// Runs `work` beside the window thread while the window thread goes on with
// its events; returns when the work is done (rethrowing what it threw).
void RunBeside(const std::function<void()>& work);

// Starts `work` beside the window thread and returns at once; `done` gets its
// result on the window thread, unless `context` is gone by then. The work
// must own what it reads: the window may close while it runs.
template <typename Work, typename Done>
void StartBeside(QObject* context, Work work, Done done) {
    using Result = std::invoke_result_t<Work>;
    auto* watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, done = std::move(done)]() mutable {
                         watcher->deleteLater();
                         done(watcher->result());
                     });
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

// Runs `fn` on the window thread (at once when called there).
void OnWindowThread(const std::function<void()>& fn);

}  // namespace pennwick
