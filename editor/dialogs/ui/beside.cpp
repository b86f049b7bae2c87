#include "editor/dialogs/ui/beside.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <exception>

namespace pennwick {

void RunBeside(const std::function<void()>& work) {
    QEventLoop loop;
    QFutureWatcher<std::exception_ptr> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    const QFuture<std::exception_ptr> job = QtConcurrent::run([&work]() -> std::exception_ptr {
        try {
            work();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    });
    watcher.setFuture(job);
    loop.exec();
    // The loop also ends when the program quits; the work still ends first,
    // as it reads what this caller holds.
    if (const std::exception_ptr failure = job.result()) std::rethrow_exception(failure);
}

void OnWindowThread(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        fn();
    else
        QMetaObject::invokeMethod(app, fn, Qt::QueuedConnection);
}

}  // namespace pennwick
