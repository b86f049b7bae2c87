// Window work that waits on the store without blocking the window thread:
// a coroutine that suspends at each wait and goes on from the event loop,
// so that page code reads top to bottom.
//
// A Task starts when it is awaited (by another Task) or started (by
// start(), for a button's or the sheet's own work). Each awaited Task is
// owned by the frame that awaits it, so the whole chain hangs from the
// started one: a wait that is dropped unanswered (its window gone)
// destroys that one, and with it every frame below, none resumed again.
// Hold no guard on a widget (a signal blocker, say) across a co_await.
// A co_await stands as a statement or an initialiser, never in a
// condition: under the address sanitizer g++ 12 traps when it destroys a
// frame suspended inside `if (co_await ...)`.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace pelgrant {

template <class T = void>
class Task;

namespace task_detail {

struct PromiseBase {
    // Who awaits this one; none for a started Task.
    std::coroutine_handle<> continuation;
    // The started Task at the top of the chain.
    std::coroutine_handle<> root;
    // For a started Task: told how it ended.
    std::function<void(std::exception_ptr)> done;
    std::exception_ptr error;

    std::suspend_always initial_suspend() noexcept { return {}; }
    struct Final {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            PromiseBase& p = h.promise();
            if (p.continuation) return p.continuation;
            // A started Task ends here and frees itself.
            std::function<void(std::exception_ptr)> done = std::move(p.done);
            std::exception_ptr error = p.error;
            h.destroy();
            if (done) done(error);
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    Final final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object();
    void return_value(T v) { value.emplace(std::move(v)); }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object();
    void return_void() noexcept {}
};

}  // namespace task_detail

template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = task_detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    explicit Task(Handle h) : h_(h) {}
    Task(Task&& other) noexcept : h_(std::exchange(other.h_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (h_) h_.destroy();
            h_ = std::exchange(other.h_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (h_) h_.destroy();
    }

    bool await_ready() const noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> awaiting) noexcept {
        h_.promise().continuation = awaiting;
        h_.promise().root = awaiting.promise().root;
        return h_;
    }
    T await_resume() {
        promise_type& p = h_.promise();
        if (p.error) std::rethrow_exception(p.error);
        if constexpr (!std::is_void_v<T>) return std::move(*p.value);
    }

    // Runs it up to its first wait; `done` is told how it ended (not when
    // the chain is dropped).
    void start(std::function<void(std::exception_ptr)> done) && {
        Handle h = std::exchange(h_, {});
        h.promise().root = h;
        h.promise().done = std::move(done);
        h.resume();
    }

private:
    Handle h_;
};

namespace task_detail {
template <class T>
Task<T> Promise<T>::get_return_object() {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace task_detail

// Where a wait resumes its Task: once, with the outcome in place; or, when
// it is dropped unanswered, by destroying the chain it belongs to.
class Resumption {
public:
    template <class P>
    explicit Resumption(std::coroutine_handle<P> at) : at_(at), root_(at.promise().root) {}
    Resumption(const Resumption&) = delete;
    Resumption& operator=(const Resumption&) = delete;
    ~Resumption() {
        if (!fired_ && root_) root_.destroy();
    }
    void operator()() {
        fired_ = true;
        at_.resume();
    }
    // The wait never began: nothing is to be resumed or destroyed.
    void forget() { fired_ = true; }

private:
    std::coroutine_handle<> at_;
    std::coroutine_handle<> root_;
    bool fired_ = false;
};

}  // namespace pelgrant
