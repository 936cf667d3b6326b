// The async runtime's pools. Threads are detached and hold the pools' shared state, so a
// runtime can go away while a long blocking task still runs.

#include "shell/core/async.h"

#include <atomic>
#include <deque>
#include <system_error>
#include <thread>

namespace shell {

// Cancellation is checked first; e.g. task 7 that threw the text boom reads: task 7 panicked with
// message "boom".
std::string TaskError::display() const {
    const std::string task = "task " + std::to_string(task_id);
    if (kind == Kind::Cancelled) return task + " was cancelled";
    if (panic_message) return task + " panicked with message \"" + *panic_message + "\"";
    return task + " panicked";
}

namespace async_detail {

// Rethrows the exception being handled, so it works only inside a catch block, as in run_catching;
// a thrown type other than std::exception, std::string or a C string gives no message.
std::optional<std::string> current_exception_message() {
    try {
        throw;
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return std::string(text);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace async_detail

// All queues, counts and the shut flag are guarded by mutex_; each thread holds a shared_ptr to
// this object, which keeps it alive after its AsyncRuntime is gone.
class AsyncRuntime::Pools : public std::enable_shared_from_this<AsyncRuntime::Pools> {
public:
    explicit Pools(AsyncRuntimeOptions options) : options_(options) {}

    void start_workers() {
        for (std::size_t i = 0; i < options_.workers; ++i) {
            std::thread([self = shared_from_this()] { self->worker_loop(); }).detach();
        }
    }

    void enqueue(Job job, bool blocking) {
        std::unique_lock lock(mutex_);
        // cancel runs after unlocking, since completing the slot may run the task's continuation
        // on this thread.
        if (shut_) {
            lock.unlock();
            job.cancel();
            return;
        }
        if (!blocking) {
            workers_queue_.push_back(std::move(job));
            worker_ready_.notify_one();
            return;
        }
        blocking_queue_.push_back(std::move(job));
        if (idle_blocking_ > 0) {
            blocking_ready_.notify_one();
            return;
        }
        // At the limit the job waits in the queue for a busy blocking thread; with the default
        // limit, the 65th concurrent blocking job waits.
        if (blocking_threads_ >= options_.max_blocking_threads) return;  // queued
        ++blocking_threads_;
        try {
            std::thread([self = shared_from_this()] { self->blocking_loop(); }).detach();
        } catch (const std::system_error&) {
            // If other blocking threads exist they take the job later; with none left, the job
            // just pushed at the back is cancelled.
            --blocking_threads_;
            if (blocking_threads_ == 0) {
                // No thread will ever take it: the task completes as cancelled.
                Job lost = std::move(blocking_queue_.back());
                blocking_queue_.pop_back();
                lock.unlock();
                lost.cancel();
            }
        }
    }

    // Only the first call acts; running jobs finish, and the drained ones are cancelled outside
    // the lock after the threads are woken.
    void shutdown() {
        std::deque<Job> dropped;
        {
            std::lock_guard lock(mutex_);
            if (shut_) return;
            shut_ = true;
            for (auto& job : workers_queue_) dropped.push_back(std::move(job));
            for (auto& job : blocking_queue_) dropped.push_back(std::move(job));
            workers_queue_.clear();
            blocking_queue_.clear();
        }
        worker_ready_.notify_all();
        blocking_ready_.notify_all();
        for (auto& job : dropped) job.cancel();
    }

private:
    void worker_loop() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                worker_ready_.wait(lock, [&] { return shut_ || !workers_queue_.empty(); });
                // A worker exits only when woken with an empty queue, which after shutdown is the
                // case.
                if (workers_queue_.empty()) return;
                job = std::move(workers_queue_.front());
                workers_queue_.pop_front();
            }
            job.run();
        }
    }

    void blocking_loop() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                // Counting itself idle lets enqueue wake this thread instead of starting another.
                ++idle_blocking_;
                const bool got = blocking_ready_.wait_for(lock, options_.blocking_idle, [&] {
                    return shut_ || !blocking_queue_.empty();
                });
                --idle_blocking_;
                // Ends the thread after blocking_idle (10 s by default) with no work, or on a
                // shutdown wake with nothing queued.
                if (!got || blocking_queue_.empty()) {
                    --blocking_threads_;
                    return;
                }
                job = std::move(blocking_queue_.front());
                blocking_queue_.pop_front();
            }
            job.run();
        }
    }

    AsyncRuntimeOptions options_;
    std::mutex mutex_;
    std::condition_variable worker_ready_;
    std::condition_variable blocking_ready_;
    std::deque<Job> workers_queue_;
    std::deque<Job> blocking_queue_;
    std::size_t blocking_threads_ = 0;
    std::size_t idle_blocking_ = 0;
    bool shut_ = false;
};

AsyncRuntime::AsyncRuntime(AsyncRuntimeOptions options)
    : pools_(std::make_shared<Pools>(options)) {
    pools_->start_workers();
}

AsyncRuntime::~AsyncRuntime() { pools_->shutdown(); }

void AsyncRuntime::shutdown() { pools_->shutdown(); }

void AsyncRuntime::enqueue(Job job, bool blocking) { pools_->enqueue(std::move(job), blocking); }

// Shared by all runtimes and starting at 1, so ids never repeat in the process and 0 is never
// given.
std::uint64_t AsyncRuntime::next_task_id() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}

AsyncRuntime& init_async_runtime_once() {
    static AsyncRuntime runtime;
    return runtime;
}

}  // namespace shell
