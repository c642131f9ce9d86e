// Asynchronous steps as C++ coroutines on an executor: a lazily started
// `Async<T>` that a caller awaits, one-shot `Promise`s that a callback
// completes, sleeps on the executor's timers, and `launch` for a task that
// nobody awaits. A completed promise resumes its waiter from a posted task,
// never inside the code that completed it, so a completion can never run
// the waiter in the middle of the completer's own work.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/runtime.h"

namespace zelto {

namespace detail {

template <typename T>
struct AsyncResult {
    std::optional<T> value;
    std::exception_ptr error;
    void set(T v) { value = std::move(v); }
    T take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <>
struct AsyncResult<void> {
    std::exception_ptr error;
    void take() {
        if (error) std::rethrow_exception(error);
    }
};

template <typename Promise>
struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> h) noexcept {
        auto next = h.promise().continuation;
        return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
};

template <typename T, typename Derived>
struct PromiseBase {
    AsyncResult<T> result;
    std::coroutine_handle<> continuation;
    std::suspend_always initial_suspend() noexcept { return {}; }
    FinalAwaiter<Derived> final_suspend() noexcept { return {}; }
    void unhandled_exception() { result.error = std::current_exception(); }
};

} // namespace detail

// A coroutine that starts when awaited and hands its result or its exception
// to the awaiting coroutine.
template <typename T = void>
class [[nodiscard]] Async {
public:
    struct promise_type : detail::PromiseBase<T, promise_type> {
        Async get_return_object() {
            return Async(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        template <typename V>
        void return_value(V&& v) {
            this->result.set(std::forward<V>(v));
        }
    };

    Async(Async&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Async& operator=(Async&&) = delete;
    ~Async() {
        if (handle_) handle_.destroy();
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle_.promise().continuation = awaiting;
        return handle_;
    }
    T await_resume() { return handle_.promise().result.take(); }

private:
    explicit Async(std::coroutine_handle<promise_type> h) : handle_(h) {}
    std::coroutine_handle<promise_type> handle_;
};

template <>
struct Async<void>::promise_type : detail::PromiseBase<void, promise_type> {
    Async get_return_object() {
        return Async(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    void return_void() {}
};

// A one-shot result that some callback delivers later. Copies share one
// state; the first resolve or reject wins, later ones do nothing. Awaited by
// at most one coroutine, which resumes on the executor.
template <typename T = std::monostate>
class Promise {
public:
    explicit Promise(Executor& executor) : state_(std::make_shared<State>(executor)) {}

    bool done() const { return state_->done; }
    void resolve(T value) const {
        if (state_->done) return;
        state_->done = true;
        state_->value = std::move(value);
        wake();
    }
    void reject(std::exception_ptr error) const {
        if (state_->done) return;
        state_->done = true;
        state_->error = std::move(error);
        wake();
    }
    template <typename E>
    void fail(E error) const {
        reject(std::make_exception_ptr(std::move(error)));
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const {
        state_->waiter = h;
        if (state_->done) wake();
    }
    T await_resume() const {
        if (state_->error) std::rethrow_exception(state_->error);
        return std::move(*state_->value);
    }

private:
    struct State {
        explicit State(Executor& e) : executor(e) {}
        Executor& executor;
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
    };
    void wake() const {
        if (auto h = std::exchange(state_->waiter, {}))
            state_->executor.post([h] { h.resume(); });
    }
    std::shared_ptr<State> state_;
};

// A one-shot event any number of coroutines can wait for: the end of a task.
class Latch {
public:
    explicit Latch(Executor& executor) : executor_(executor) {}
    bool done() const { return done_; }
    void open() {
        done_ = true;
        for (auto& w : std::exchange(waiters_, {})) w.resolve({});
    }
    // Returns at once when already open.
    Async<> wait() {
        if (done_) co_return;
        Promise<> p(executor_);
        waiters_.push_back(p);
        co_await p;
    }

private:
    Executor& executor_;
    bool done_ = false;
    std::vector<Promise<>> waiters_;
};

// Suspends the calling coroutine for `seconds` on the executor's clock.
inline Async<> sleepFor(Executor& executor, double seconds) {
    Promise<> done(executor);
    executor.postAfter(seconds, [done] { done.resolve({}); });
    co_await done;
}

namespace detail {
struct Detached {
    struct promise_type {
        Detached get_return_object() { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
};

inline Detached runDetached(std::function<Async<>()> make,
                            std::function<void(std::exception_ptr)> onError) {
    std::exception_ptr error;
    try {
        co_await make();
    } catch (...) {
        error = std::current_exception();
    }
    if (error && onError) onError(error);
}
} // namespace detail

// Starts a task on the executor (from a posted task, never inline). `make`
// builds the coroutine when the task starts; an exception it ends with goes
// to `onError`.
inline void launch(Executor& executor, std::function<Async<>()> make,
                   std::function<void(std::exception_ptr)> onError = nullptr) {
    executor.post([make = std::move(make), onError = std::move(onError)]() mutable {
        detail::runDetached(std::move(make), std::move(onError));
    });
}

} // namespace zelto
