#pragma once
// The async runtime: a few worker threads for asynchronous command bodies and a blocking
// pool for blocking work (window listing). A task that throws has "panicked"; a queued
// blocking task that never ran because the runtime shut down was "cancelled". Both reach
// the join handle as a TaskError whose display() text is the runtime's description.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace shell {

struct TaskError {
    enum class Kind { Cancelled, Panicked };
    std::uint64_t task_id = 0;
    Kind kind = Kind::Panicked;
    std::optional<std::string> panic_message;  // when the failure carried a text

    // "task {id} was cancelled", "task {id} panicked with message \"{text}\"" or
    // "task {id} panicked".
    std::string display() const;
};

namespace async_detail {

// The shared completion record of one task.
template <typename T>
class TaskSlot {
public:
    using Outcome = base::Result<T, TaskError>;
    explicit TaskSlot(std::uint64_t id) : id_(id) {}

    std::uint64_t id() const { return id_; }

    void complete(Outcome outcome) {
        std::function<void(Outcome)> continuation;
        {
            std::lock_guard lock(mutex_);
            if (outcome_ || taken_) return;
            if (continuation_) {
                continuation = std::move(continuation_);
                continuation_ = nullptr;
                taken_ = true;
            } else {
                outcome_.emplace(std::move(outcome));
            }
            done_.notify_all();
        }
        if (continuation) continuation(std::move(outcome));
    }

    Outcome wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return outcome_.has_value(); });
        taken_ = true;
        Outcome out = std::move(*outcome_);
        outcome_.reset();
        return out;
    }

    // Runs `fn` with the outcome: at once on this thread when it is already there, else on
    // the thread that completes the task.
    void on_complete(std::function<void(Outcome)> fn) {
        std::optional<Outcome> ready;
        {
            std::lock_guard lock(mutex_);
            if (outcome_) {
                ready.emplace(std::move(*outcome_));
                outcome_.reset();
                taken_ = true;
            } else {
                continuation_ = std::move(fn);
                return;
            }
        }
        fn(std::move(*ready));
    }

private:
    std::uint64_t id_;
    mutable std::mutex mutex_;
    std::condition_variable done_;
    std::optional<Outcome> outcome_;
    std::function<void(Outcome)> continuation_;
    bool taken_ = false;
};

std::optional<std::string> current_exception_message();

// Runs fn and turns its value or exception into the outcome.
template <typename T, typename F>
base::Result<T, TaskError> run_catching(std::uint64_t id, F& fn) {
    try {
        if constexpr (std::is_void_v<T>) {
            fn();
            return base::Result<void, TaskError>();
        } else {
            return base::Result<T, TaskError>(fn());
        }
    } catch (...) {
        return base::err(TaskError{id, TaskError::Kind::Panicked, current_exception_message()});
    }
}

}  // namespace async_detail

// Owns the result of one task. Dropping it detaches the task, which runs on; its result is
// then released when it finishes.
template <typename T>
class JoinHandle {
public:
    using Outcome = base::Result<T, TaskError>;
    explicit JoinHandle(std::shared_ptr<async_detail::TaskSlot<T>> slot) : slot_(std::move(slot)) {}

    std::uint64_t id() const { return slot_->id(); }
    // Blocks until the task has finished (or was cancelled). Call once.
    Outcome join() { return slot_->wait(); }
    // Hands the outcome to `fn` without blocking: on the thread that finishes the task, or
    // at once when it has already finished. Consumes the handle.
    void then(std::function<void(Outcome)> fn) && { slot_->on_complete(std::move(fn)); }

private:
    std::shared_ptr<async_detail::TaskSlot<T>> slot_;
};

struct AsyncRuntimeOptions {
    std::size_t workers = 2;
    std::size_t max_blocking_threads = 64;
    std::chrono::milliseconds blocking_idle = std::chrono::seconds(10);
};

class AsyncRuntime {
public:
    explicit AsyncRuntime(AsyncRuntimeOptions options = {});
    // Shuts down: queued tasks are cancelled; running ones finish on their own (threads are
    // detached, never joined).
    ~AsyncRuntime();
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

    // On a worker thread.
    template <typename F>
    auto spawn(F fn) -> JoinHandle<std::invoke_result_t<F&>> {
        return submit<std::invoke_result_t<F&>>(std::move(fn), false);
    }
    // On the blocking pool (a new thread when none is idle, up to the limit; then queued).
    template <typename F>
    auto spawn_blocking(F fn) -> JoinHandle<std::invoke_result_t<F&>> {
        return submit<std::invoke_result_t<F&>>(std::move(fn), true);
    }

    // Cancels every queued task and refuses new ones (they complete as cancelled).
    void shutdown();

    struct Job {
        std::function<void()> run;
        std::function<void()> cancel;
    };
    class Pools;  // async.cpp

private:
    template <typename T, typename F>
    JoinHandle<T> submit(F fn, bool blocking) {
        const std::uint64_t id = next_task_id();
        auto slot = std::make_shared<async_detail::TaskSlot<T>>(id);
        auto shared_fn = std::make_shared<F>(std::move(fn));
        Job job{[slot, shared_fn, id] { slot->complete(async_detail::run_catching<T>(id, *shared_fn)); },
                [slot, id] { slot->complete(base::err(TaskError{id, TaskError::Kind::Cancelled, {}})); }};
        enqueue(std::move(job), blocking);
        return JoinHandle<T>(std::move(slot));
    }
    static std::uint64_t next_task_id();
    void enqueue(Job job, bool blocking);

    std::shared_ptr<Pools> pools_;
};

// The process-wide runtime, made on first use; it is never shut down.
AsyncRuntime& init_async_runtime_once();

// spawn_async / spawn_blocking_task on the process-wide runtime.
template <typename F>
auto spawn_async(F fn) {
    return init_async_runtime_once().spawn(std::move(fn));
}
template <typename F>
auto spawn_blocking_task(F fn) {
    return init_async_runtime_once().spawn_blocking(std::move(fn));
}

}  // namespace shell
