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
#include "admin/pages/task.h"

class QLabel;
class QWidget;

namespace pelgrant {

// A wait on the store that the operator ended: what was asked is dropped
// without another box.
struct Abandoned : std::exception {
    const char* what() const noexcept override { return "abandoned"; }
};

// Shows a failure that escaped a slot, since exceptions must not cross Qt's
// event loop: a RegError as a warning, a StrError with the stop icon.
// False when `work` threw.
bool guarded(const std::function<void()>& work);
// The same for work that waits: true when it ended without an error.
Task<bool> guarded(Task<> work);
// Starts `work`, which goes on from the event loop at each of its waits;
// an error that ends it is shown as guarded() shows it, and then `done`
// (may be empty) is told whether it ended well. Nothing is told when its
// window went away during a wait.
void start(Task<> work, std::function<void(bool)> done = {});

inline const QString kReadingStatus = QStringLiteral("Reading\u2026");
inline const QString kWritingStatus = QStringLiteral("Writing\u2026");

// How a job ended, for the work that follows it.
template <class R>
class Outcome {
public:
    explicit Outcome(R value) : value_(std::move(value)) {}
    explicit Outcome(std::exception_ptr error) : error_(std::move(error)) {}
    // What the job returned; or throws what it threw, Abandoned when the wait was ended.
    R get() {
        if (error_) std::rethrow_exception(error_);
        return std::move(*value_);
    }

private:
    std::optional<R> value_;
    std::exception_ptr error_;
};

template <>
class Outcome<void> {
public:
    explicit Outcome(std::exception_ptr error = nullptr) : error_(std::move(error)) {}
    void get() {
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::exception_ptr error_;
};

class StoreWaiter {
public:
    // `status` (may be null) shows what the wait is for.
    // `remote`: the store is another machine's, which the time limit's box names.
    StoreWaiter(QWidget* window, QLabel* status, std::uint32_t limitSeconds, bool remote = false);
    // A wait still running ends without its `then`.
    ~StoreWaiter();
    StoreWaiter(const StoreWaiter&) = delete;
    StoreWaiter& operator=(const StoreWaiter&) = delete;

    // Runs `job` on the worker, after the work given before it, and returns
    // at once. Once the wait is over, `then` runs on the window thread from
    // its event loop, given the job's Outcome. A job owns what it uses: it
    // may outlive the wait.
    template <class F, class Then>
    void store(const QString& status, F job, Then then);
    // The same for a Task: `co_await waiter.wait(status, job, args...)`
    // gives what job(args...) returned, or throws what it threw (Abandoned
    // when the wait was ended). The job gets copies of `args`; it may
    // capture only plain values (a key, a number): g++ 12 copies a lambda
    // in a co_await expression bit by bit, which breaks a captured string.
    template <class F, class... A>
    auto wait(const QString& status, F job, A... args);
    bool waiting() const { return wait_ != nullptr; }
    // A job was left running: the store may never answer again.
    bool stalled() const { return stalled_; }
    // The part of the window to grey while it has no values yet, or null.
    std::function<QWidget*()> unreadPage;

private:
    struct Wait;
    using Ended = std::function<void(std::exception_ptr)>;
    // Posts `job` and starts the wait; `ended` is given what the job threw,
    // or Abandoned.
    void begin(const QString& status, std::function<void()> job, Ended ended);
    // The moment passed: the wait is shown.
    void showWait();
    // The time limit passed: the operator is asked whether to wait on.
    void askAtLimit();
    // The job's end arrived, or the wait is given up (the end posted, so
    // that what follows never runs inside the event that ended it).
    void arrived();
    void giveUp();
    void finish();

    QWidget* window_;
    QLabel* status_;
    std::uint32_t limitSeconds_;
    bool remote_;
    QObject receiver_;
    bool stalled_ = false;
    std::unique_ptr<Wait> wait_;
    StoreWorker worker_;
};

template <class F, class Then>
void StoreWaiter::store(const QString& status, F job, Then then) {
    using R = decltype(job());
    if constexpr (std::is_void_v<R>) {
        begin(status, std::function<void()>(std::move(job)),
              [then = std::move(then)](std::exception_ptr error) mutable { then(Outcome<void>(error)); });
    } else {
        auto out = std::make_shared<std::optional<R>>();
        begin(
            status, [out, job = std::move(job)]() mutable { out->emplace(job()); },
            [out, then = std::move(then)](std::exception_ptr error) mutable {
                // A job given up may still be running: its result is not read then.
                then(error ? Outcome<R>(error) : Outcome<R>(std::move(**out)));
            });
    }
}

// The wait of one co_await on the store.
template <class F>
class StoreAwait {
public:
    using R = decltype(std::declval<F&>()());
    StoreAwait(StoreWaiter& waiter, const QString& status, F job)
        : waiter_(waiter), status_(status), job_(std::move(job)) {}
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> at) {
        auto resume = std::make_shared<Resumption>(at);
        try {
            waiter_.store(status_, std::move(job_), [this, resume](Outcome<R> o) {
                out_.emplace(std::move(o));
                (*resume)();
            });
        } catch (...) {
            // Not begun: the Task goes on with the error at once.
            resume->forget();
            throw;
        }
    }
    R await_resume() { return out_->get(); }

private:
    StoreWaiter& waiter_;
    QString status_;
    F job_;
    std::optional<Outcome<R>> out_;
};

template <class F, class... A>
auto StoreWaiter::wait(const QString& status, F job, A... args) {
    static_assert(std::is_trivially_copyable_v<F>,
                  "a job awaited captures plain values only: pass the others as arguments");
    auto bound = [job, ... args = std::move(args)]() mutable { return job(args...); };
    return StoreAwait<decltype(bound)>(*this, status, std::move(bound));
}

}  // namespace pelgrant
