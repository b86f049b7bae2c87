// Registry work of one window on its own worker thread, in order, while the
// window stays painted: the wait shows a status text and the busy cursor
// past a moment, takes none of the window's input, and ends on Escape, the
// close button, or No when the time limit asks whether to wait on.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "admin/core/worker.h"

class QLabel;
class QWidget;

namespace pelgrant {

// A wait on the store that the operator ended: what was asked is dropped
// without another box.
struct Abandoned : std::exception {
    const char* what() const noexcept override { return "abandoned"; }
};

inline const QString kReadingStatus = QStringLiteral("Reading\u2026");
inline const QString kWritingStatus = QStringLiteral("Writing\u2026");

class StoreWaiter {
public:
    // `status` (may be null) shows what the wait is for.
    // `remote`: the store is another machine's, which the time limit's box names.
    StoreWaiter(QWidget* window, QLabel* status, std::uint32_t limitSeconds, bool remote = false);

    // Runs `job` on the worker, after the work given before it, and returns
    // what it returns (or throws what it throws); Abandoned when the wait was
    // ended. A job owns what it uses: it may outlive the wait.
    template <class F>
    auto store(const QString& status, F job) -> decltype(job());
    bool waiting() const { return waiting_; }
    // A job was left running: the store may never answer again.
    bool stalled() const { return stalled_; }
    // The part of the window to grey while it has no values yet, or null.
    std::function<QWidget*()> unreadPage;

private:
    void wait(const QString& status, std::function<void()> job);

    QWidget* window_;
    QLabel* status_;
    std::uint32_t limitSeconds_;
    bool remote_;
    QObject receiver_;
    bool waiting_ = false;
    bool stalled_ = false;
    StoreWorker worker_;
};

template <class F>
auto StoreWaiter::store(const QString& status, F job) -> decltype(job()) {
    using R = decltype(job());
    if constexpr (std::is_void_v<R>) {
        wait(status, std::function<void()>(std::move(job)));
    } else {
        auto out = std::make_shared<std::optional<R>>();
        wait(status, [out, job = std::move(job)]() mutable { out->emplace(job()); });
        return std::move(**out);
    }
}

}  // namespace pelgrant
