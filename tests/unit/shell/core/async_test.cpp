// The async runtime: workers, the blocking pool, continuations, and the display text of a
// failed task.

#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "shell/core/async.h"

namespace shell {
namespace {

using namespace std::chrono_literals;

// A spawned task hands its return value back through join, which yields a result that tests true
// on success and dereferences to the value, here 42.
TEST(AsyncRuntime, RunsTasksAndBlockingWorkAndHandsBackValues) {
    AsyncRuntime runtime;
    auto value = runtime.spawn([] { return 41 + 1; });
    auto joined = value.join();
    ASSERT_TRUE(joined);
    EXPECT_EQ(*joined, 42);

    // A body on a worker waits for blocking work through a continuation, as the listing does.
    std::promise<std::string> reply;
    // The outer task's handle is discarded, so completion is signalled only by the continuation
    // filling the promise, and the test waits on that future rather than on a join.
    runtime.spawn([&runtime, &reply] {
        runtime.spawn_blocking([] { return std::string("listed"); })
            .then([&reply](base::Result<std::string, TaskError> outcome) {
                // On failure the continuation sends the error's display text instead, so a failed
                // blocking task shows up as a mismatched string rather than as a wait that never
                // ends.
                reply.set_value(outcome ? *outcome : outcome.error().display());
            });
    });
    auto future = reply.get_future();
    // A bounded wait makes a stalled continuation fail the test instead of hanging it.
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), "listed");
}

TEST(AsyncRuntime, BlockingTasksRunSideBySide) {
    AsyncRuntime runtime;
    constexpr int kTasks = 6;
    // The latch starts at kTasks. Each task counts it down once and then waits for it to reach
    // zero, which can only happen if all six tasks are running at the same time.
    std::latch all_running(kTasks);
    std::vector<JoinHandle<bool>> handles;
    for (int i = 0; i < kTasks; ++i)
        handles.push_back(runtime.spawn_blocking([&all_running] {
            all_running.count_down();
            // Would never return if the pool ran the tasks one at a time.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            // try_wait polls without blocking, so after the deadline a task can return false
            // instead of waiting forever.
            while (!all_running.try_wait())
                if (std::chrono::steady_clock::now() > deadline) return false;
            return true;
        }));
    for (auto& handle : handles) {
        auto done = handle.join();
        ASSERT_TRUE(done);
        EXPECT_TRUE(*done);
    }
}

TEST(AsyncRuntime, FailedTasksDescribeThemselves) {
    AsyncRuntime runtime;
    // The explicit int return type gives the handle a value type although the body only throws.
    // The exception's what() text appears quoted in the display.
    auto panicked = runtime.spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
    // The id is read before join because the expected text contains it.
    const auto id = panicked.id();
    auto outcome = panicked.join();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, TaskError::Kind::Panicked);
    EXPECT_EQ(outcome.error().display(), "task " + std::to_string(id) + " panicked with message \"boom\"");

    // Throwing a value that is not a std::exception still counts as Panicked, and the display then
    // has no message part.
    auto silent = runtime.spawn([] { throw 7; });
    const auto silent_id = silent.id();
    EXPECT_EQ(silent.join().error().display(), "task " + std::to_string(silent_id) + " panicked");

    // A TaskError built by hand, with id 12 and an empty last field, shows that display needs no
    // running task.
    EXPECT_EQ((TaskError{12, TaskError::Kind::Cancelled, {}}.display()), "task 12 was cancelled");
}

TEST(AsyncRuntime, QueuedTasksAreCancelledAtShutdown) {
    AsyncRuntimeOptions options;
    // With a single blocking thread, a second blocking task can only wait in the queue while busy
    // occupies that thread.
    options.max_blocking_threads = 1;
    AsyncRuntime runtime(options);
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::latch started(1);
    auto busy = runtime.spawn_blocking([gate, &started] {
        started.count_down();
        gate.wait();
        return 1;
    });
    // Waiting here ensures busy has taken the only thread before queued is submitted, so queued is
    // still queued when shutdown runs.
    started.wait();
    auto queued = runtime.spawn_blocking([] { return 2; });
    // shutdown must return while busy is still blocked on the gate, because the gate opens only
    // afterwards. If shutdown waited for running work, the test would deadlock.
    runtime.shutdown();
    auto cancelled = queued.join();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().display(), "task " + std::to_string(queued.id()) + " was cancelled");
    // Work already running finishes; new work is refused at once.
    release.set_value();
    EXPECT_EQ(*busy.join(), 1);
    // A spawn after shutdown joins to a failed result straight away.
    EXPECT_FALSE(runtime.spawn([] { return 3; }).join());
}

TEST(AsyncRuntime, DroppedHandlesLeaveTasksRunning) {
    std::promise<int> done;
    { (void)spawn_blocking_task([&done] { done.set_value(5); }); }
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), 5);
    // Repeated calls return the same runtime object, compared here by address.
    EXPECT_EQ(&init_async_runtime_once(), &init_async_runtime_once());
}

}  // namespace
}  // namespace shell
