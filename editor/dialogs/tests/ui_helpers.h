// What the window tests share: boxes answered and recorded instead of shown,
// and acting on a modal dialog once it is up.
#pragma once

#include "platform/testsupport/answers.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace pennwick_test {

// Every box answered with OK where it offers that.
using Boxes = talvern::test::Answers;

// Runs `act` on the modal dialog of type T once it is up and `ready` holds.
template <typename T>
void WhenShown(
    std::function<void(T&)> act, std::function<bool(T&)> ready = [](T&) { return true; }) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act, ready] {
        auto* d = qobject_cast<T*>(QApplication::activeModalWidget());
        if (d && ready(*d)) {
            timer->stop();
            timer->deleteLater();
            act(*d);
        }
    });
    timer->start();
}

}  // namespace pennwick_test
