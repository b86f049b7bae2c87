/*
 * Carries the outcome of work between threads: a throw becomes a value that can cross to the
 * window thread, and a call made elsewhere is queued for that thread's event loop.
 */
#include "editor/dialogs/ui/beside.h"

#include <QCoreApplication>
#include <QThread>

#include <exception>

namespace pennwick {

std::exception_ptr Caught(const std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

void OnWindowThread(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        fn();
    else
        QMetaObject::invokeMethod(app, fn, Qt::QueuedConnection);
}

}  // namespace pennwick
