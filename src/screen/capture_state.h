#pragma once
// The plugin's one bit of shared state: the stop flag of the capture that was started
// last, behind a lock that carries a poison mark.

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

namespace screen {

// The stop signal of one capture run: false when made, set once by stop_capture, never
// cleared. Shared by the state's slot (while the run is current) and the run's worker.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

inline StopFlag make_stop_flag() { return std::make_shared<std::atomic<bool>>(false); }

class CaptureState {
public:
    CaptureState() = default;
    // Managed state is handed over by value before anyone shares it; the lock is not moved.
    CaptureState(CaptureState&& other) noexcept : poisoned_(other.poisoned_), slot_(std::move(other.slot_)) {}
    CaptureState& operator=(CaptureState&&) = delete;

    // Runs fn(slot) with the lock held (a blocking wait, no time-out). An exception that
    // leaves fn marks the lock poisoned, unless this thread was already unwinding when it
    // took the lock; the mark is never cleared. On a poisoned lock fn is not run and the
    // answer is false.
    template <typename F>
    bool with_slot(F&& fn) {
        std::lock_guard lock(mutex_);
        if (poisoned_) return false;
        PoisonOnUnwind guard(poisoned_);
        fn(slot_);
        return true;
    }

    bool poisoned() {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

private:
    struct PoisonOnUnwind {
        explicit PoisonOnUnwind(bool& mark) : mark_(mark), unwinding_(std::uncaught_exceptions()) {}
        ~PoisonOnUnwind() {
            if (std::uncaught_exceptions() > unwinding_) mark_ = true;
        }
        bool& mark_;
        int unwinding_;
    };

    std::mutex mutex_;
    bool poisoned_ = false;  // guarded by mutex_
    StopFlag slot_;          // guarded by mutex_
};

// Takes the current flag out of the state and sets it (sequentially consistent store);
// does nothing when the state is empty or its lock is poisoned. Never fails.
void stop_capture(CaptureState& state);

}  // namespace screen
