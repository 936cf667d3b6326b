/*
 * Checks the screen capture plugin: the pacing and limit helpers, the lock-guarded CaptureState
 * slot that holds the running capture's stop flag, screen_capture_start, and the capture_loop
 * worker. screen_capture_start first stops whatever flag sits in the slot, then stores a new flag,
 * then starts a worker. That worker lists windows, holds one, and then repeats capture, encode and
 * send until it is stopped or fails too often. An exception thrown inside with_slot poisons the
 * state, and a poisoned state then refuses both stop and start. The worker tests run on the test's
 * own thread against a fake window system and a virtual clock, so sleeps are recorded rather than
 * taken.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>

#include "capture/image/base64.h"
#include "fakes.h"
#include "screen/capture.h"
#include "screen/capture_state.h"
#include "screen/plugin.h"

namespace screen {
namespace {

using namespace std::chrono_literals;
using testing::FakeEnvironment;
using testing::TestApp;

// Copies the flag handle out of the slot under the state's lock, so a test can inspect it after
// the lock is released.
StopFlag current(CaptureState& state) {
    StopFlag out;
    state.with_slot([&](StopFlag& slot) { out = slot; });
    return out;
}

// An exception thrown from inside the locked callback leaves the lock poisoned; it still reaches
// the caller, which EXPECT_THROW checks.
void poison(CaptureState& state) {
    EXPECT_THROW(state.with_slot([](StopFlag&) { throw std::runtime_error("failed while holding the lock"); }),
                 std::runtime_error);
    ASSERT_TRUE(state.poisoned());
}

TEST(FrameInterval, WholeMillisecondsRoundedDown) {
    // frame_interval is 1000 divided by the rate, rounded down, with 0 treated like 1: 7 fps gives
    // 1000/7 = 142.86, hence 142 ms.
    const std::vector<std::pair<std::uint32_t, long>> cases = {
        {0, 1000}, {1, 1000}, {2, 500}, {3, 333}, {7, 142}, {12, 83}, {24, 41}, {30, 33}};
    for (const auto& [fps, ms] : cases) EXPECT_EQ(frame_interval(fps).count(), ms) << "fps " << fps;
}

TEST(StartValues, DefaultsAndLimits) {
    using O = std::optional<std::uint32_t>;
    // A missing rate means 12; given rates are held to 1..30, so 0 becomes 1 and 31 or the largest
    // uint32 become 30.
    const std::vector<std::pair<O, std::uint32_t>> fps = {
        {std::nullopt, 12}, {0u, 1}, {1u, 1}, {30u, 30}, {31u, 30}, {4294967295u, 30}};
    for (const auto& [given, want] : fps) EXPECT_EQ(effective_fps(given), want);
    // A missing width means 1280; given widths are held to 320..2560, so 319 becomes 320 and 2561
    // becomes 2560.
    const std::vector<std::pair<O, std::uint32_t>> widths = {
        {std::nullopt, 1280}, {0u, 320},     {319u, 320},  {320u, 320},
        {321u, 321},          {2560u, 2560}, {2561u, 2560}, {4294967295u, 2560}};
    for (const auto& [given, want] : widths) EXPECT_EQ(effective_max_width(given), want);
}

// --- The state's two sections. ---

TEST(CaptureStateTest, StopOnAnEmptyStateChangesNothing) {
    CaptureState state;
    // Stopping twice with nothing stored neither fails nor poisons the lock.
    stop_capture(state);
    stop_capture(state);
    EXPECT_EQ(current(state), nullptr);
    EXPECT_FALSE(state.poisoned());
}

TEST(CaptureStateTest, StopSetsAndTakesOutTheFlag) {
    CaptureState state;
    const StopFlag flag = make_stop_flag();
    state.with_slot([&](StopFlag& slot) { slot = flag; });
    // stop_capture sets the stored flag and empties the slot, so a second stop has nothing left to
    // set.
    stop_capture(state);
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(current(state), nullptr);
    stop_capture(state);  // a second stop finds it empty
    EXPECT_EQ(current(state), nullptr);
}

TEST(CaptureStateTest, PoisonedLockStopsNothing) {
    CaptureState state;
    const StopFlag flag = make_stop_flag();
    state.with_slot([&](StopFlag& slot) { slot = flag; });
    poison(state);
    // On a poisoned state stop_capture leaves the stored flag unset, and the state stays poisoned.
    stop_capture(state);
    EXPECT_FALSE(flag->load());
    EXPECT_TRUE(state.poisoned());
}

// stop_capture runs in a destructor while another exception is already unwinding; the state is
// still not poisoned, so only an exception thrown inside the locked section poisons it.
TEST(CaptureStateTest, ATakerThatWasAlreadyUnwindingPoisonsNothing) {
    CaptureState state;
    struct StopsOnUnwind {
        CaptureState& state;
        ~StopsOnUnwind() { stop_capture(state); }
    };
    try {
        StopsOnUnwind stops{state};
        throw std::runtime_error("unwinding");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(state.poisoned());
}

class StartTest : public ::testing::Test {
protected:
    FakeEnvironment env;
    TestApp app{env};
    // TestApp registers the CaptureState, so try_get_state is dereferenced without a check.
    CaptureState& state() { return *app.handle().try_get_state<CaptureState>(); }
    shell::Channel channel(std::uint32_t id) { return app.channel(id); }
};

TEST_F(StartTest, StartStopsTheRunningCaptureAndStoresItsOwnFlag) {
    // An empty window list makes each worker end at once with its error.
    env.windows.list_handles({});  // each inline worker ends at once with "окно закрыто"
    ASSERT_TRUE(screen_capture_start(1, std::nullopt, std::nullopt, channel(1), state(), env.environment()).ok());
    const StopFlag first = current(state());
    ASSERT_NE(first, nullptr);
    // A worker that ended by itself leaves its flag in the slot, unset.
    EXPECT_FALSE(first->load());  // the worker ended by itself: its flag stays, unset

    ASSERT_TRUE(screen_capture_start(1, 5u, 400u, channel(2), state(), env.environment()).ok());
    const StopFlag second = current(state());
    // The second start set the first flag and replaced it with a new, unset one; stop_capture then
    // sets that one and empties the slot.
    EXPECT_TRUE(first->load());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_FALSE(second->load());

    stop_capture(state());
    EXPECT_TRUE(second->load());
    EXPECT_EQ(current(state()), nullptr);
}

TEST_F(StartTest, ThreadThatCannotStartLeavesItsFlagAndEndsTheChannel) {
    const StopFlag running = make_stop_flag();
    state().with_slot([&](StopFlag& slot) { slot = running; });
    // spawn_error makes starting the worker thread fail, and its text is passed into the start
    // error after a fixed prefix.
    env.spawn_error = "Resource temporarily unavailable (os error 11)";
    auto started = screen_capture_start(1, std::nullopt, std::nullopt, channel(7), state(), env.environment());
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "не удалось запустить захват: Resource temporarily unavailable (os error 11)");
    // The stop of the earlier capture happens before the spawn, so it holds even though the start
    // fails; the new flag stays in the slot unset, and the channel is ended without any message.
    EXPECT_TRUE(running->load());  // the capture before was told to stop
    const StopFlag left = current(state());
    ASSERT_NE(left, nullptr);
    EXPECT_FALSE(left->load());
    EXPECT_TRUE(app.ended(7));
    EXPECT_TRUE(app.messages(7).empty());
    stop_capture(state());
    EXPECT_TRUE(left->load());
}

TEST_F(StartTest, PoisonedStateRefusesEveryStart) {
    const StopFlag running = make_stop_flag();
    state().with_slot([&](StopFlag& slot) { slot = running; });
    // After poisoning, each start fails with the busy text and ends its channel. No thread is
    // spawned, and the earlier flag is never set.
    poison(state());
    for (std::uint32_t id : {3u, 4u}) {
        auto started = screen_capture_start(1, std::nullopt, std::nullopt, channel(id), state(), env.environment());
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error(), "состояние захвата занято");
        EXPECT_TRUE(app.ended(id));
    }
    EXPECT_EQ(env.spawned, 0);
    EXPECT_FALSE(running->load());
}

TEST_F(StartTest, SecondRegistrationKeepsTheFirstState) {
    CaptureState* first = &state();
    auto handle = app.handle();
    // Running setup a second time must keep the state that is already registered rather than
    // replace it.
    ASSERT_TRUE(screen_setup(handle, shell::PluginSetupContext{handle, nullptr}).ok());
    EXPECT_EQ(&state(), first);
}

TEST_F(StartTest, RealThreadIsNamedAndStopsAtTheTopOfATurn) {
    env.real_threads = true;
    env.windows.list_handles({0x10});
    std::string thread_name;
    std::atomic<bool> named{false};
    env.windows.captures.push_back([&] {
        char name[32] = {};
        // pthread_getname_np reads the name of the thread running the capture, which is the real
        // worker because real_threads is set.
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_name = name;
        named = true;
        return testing::FakeWindowSystem::CaptureResult(testing::solid_picture(64, 36));
    });
    ASSERT_TRUE(screen_capture_start(0x10, 30u, std::nullopt, channel(9), state(), env.environment()).ok());
    ASSERT_TRUE(app.pump_until([&] { return app.messages(9).size() >= 2; }));
    EXPECT_TRUE(named);
    // A thread name holds at most 15 characters plus the terminating NUL, so only the first 15 of
    // kCaptureThreadName are expected.
    EXPECT_EQ(thread_name, std::string(kCaptureThreadName).substr(0, 15));
    stop_capture(state());
    ASSERT_TRUE(app.pump_until([&] { return app.ended(9); }));
    // After the stop, the stream ends without any error frame.
    for (const auto& m : app.messages(9)) EXPECT_EQ(m.find("\"error\""), std::string::npos) << m;
}

// --- The worker, run on the test's thread over a virtual clock. ---

class WorkerTest : public StartTest {
protected:
    // Runs the worker inline on channel 5, with defaults of 30 fps and a 1280 limit, and returns
    // what the channel received; the worker must have ended the channel in every case.
    std::vector<std::string> run(std::uint32_t window_id, std::uint32_t fps = 30, StopFlag flag = make_stop_flag(),
                                 std::uint32_t max_width = 1280) {
        capture_loop(window_id, fps, max_width, std::move(flag), channel(5), env.environment());
        EXPECT_TRUE(app.ended(5));
        return app.messages(5);
    }
    static std::string error_message(const std::string& text) {
        // The exact error frame the worker sends: empty data, zero size, then the error text.
        return R"({"data":"","width":0,"height":0,"error":")" + text + "\"}";
    }
    // Stops the stream from inside the n-th capture (as a stop from another thread would).
    void stop_during_capture(std::size_t n, const StopFlag& flag) {
        // Pads the queue with plain pictures until it holds n entries, then appends one that sets
        // the flag. With an empty queue and n = 1, the second capture sets the flag, and that
        // capture's picture is still sent.
        while (env.windows.captures.size() < n) env.windows.captures.push_back([] {
            return testing::FakeWindowSystem::CaptureResult(testing::solid_picture(64, 36));
        });
        env.windows.captures.push_back([flag] {
            flag->store(true);
            return testing::FakeWindowSystem::CaptureResult(testing::solid_picture(64, 36));
        });
    }
};

TEST_F(WorkerTest, FlagSetBeforeTheFirstTurnSendsNothing) {
    StopFlag flag = make_stop_flag();
    flag->store(true);
    // A flag already set makes the worker stop before its first turn, so there is no frame, no
    // message and not even a window listing.
    EXPECT_TRUE(run(1, 30, flag).empty());
    EXPECT_TRUE(env.windows.log().empty());
}

TEST_F(WorkerTest, EndsWithOneErrorWhenTheWindowCannotBeFound) {
    struct Case {
        std::vector<std::uint64_t> handles;
        std::optional<std::string> list_error;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt, "окно закрыто"},
        {{0x21, 0x22}, std::nullopt, "окно закрыто"},
        {{}, "no display", "окна недоступны: no display"},
    };
    for (const auto& c : cases) {
        // Each case uses its own environment and app, so channel 5 starts empty every time.
        FakeEnvironment fresh;
        fresh.windows.list_handles(c.handles);
        fresh.windows.list_error = c.list_error;
        TestApp other(fresh);
        capture_loop(0x42, 30, 1280, make_stop_flag(), other.channel(5), fresh.environment());
        EXPECT_EQ(other.messages(5), std::vector<std::string>{error_message(c.error)});
        EXPECT_TRUE(other.ended(5));
    }
}

TEST_F(WorkerTest, HoldsTheFirstWindowWithTheLow32BitsAndReleasesTheRest) {
    // The id is compared with the low 32 bits of each handle: 0x100000042 matches 0x42 first and
    // is held. The other handles, 7 and 0x42 (66), are released right after the listing, and the
    // held one is released last.
    env.windows.list_handles({0x7, 0x100000042, 0x42});
    const StopFlag flag = make_stop_flag();
    stop_during_capture(1, flag);
    const auto messages = run(0x42, 30, flag);
    // Two captures happen: the padding picture, then the one that sets the flag; both frames are
    // sent.
    EXPECT_EQ(messages.size(), 2u);
    const std::vector<std::string> want = {"list", "drop 7", "drop 66", "capture 4294967362", "capture 4294967362",
                                           "drop 4294967362"};
    EXPECT_EQ(env.windows.log(), want);
}

TEST_F(WorkerTest, PicturesAreScaledEncodedAndPaced) {
    env.windows.list_handles({0x42});
    env.windows.captures.push_back([&] {
        // At 30 fps the interval is 33 ms; a 10 ms turn sleeps the other 23.
        env.clock.time += 10ms;  // a quick turn sleeps the rest of its interval
        return testing::FakeWindowSystem::CaptureResult(testing::solid_picture(1600, 900));
    });
    env.windows.captures.push_back([&] {
        env.clock.time += 33ms;  // exactly the interval: no sleep
        return testing::FakeWindowSystem::CaptureResult(testing::solid_picture(1600, 900));
    });
    const StopFlag flag = make_stop_flag();
    env.windows.captures.push_back([&, flag] {
        env.clock.time += 50ms;  // an overrun: no sleep, and the next turn starts at once
        flag->store(true);
        return testing::FakeWindowSystem::CaptureResult(testing::solid_picture(1600, 900));
    });
    const auto messages = run(0x42, 30, flag, 320);
    // Each 1600x900 picture is scaled to the 320 limit, and 900 * 320 / 1600 gives a height of
    // 180.
    ASSERT_EQ(messages.size(), 3u);
    for (const auto& text : messages) {
        const auto frame = nlohmann::json::parse(text);
        EXPECT_EQ(frame["width"], 320);
        EXPECT_EQ(frame["height"], 180);
        EXPECT_FALSE(frame.contains("error"));
        // "/9j/" is how base64 begins for data that starts with FF D8 FF, the start of a JPEG.
        EXPECT_EQ(frame["data"].get<std::string>().rfind("/9j/", 0), 0u);  // FF D8 FF
        EXPECT_EQ(text.rfind(R"({"data":")", 0), 0u);
    }
    // Only the first turn slept; the exact and the overrunning turns add nothing.
    EXPECT_EQ(env.clock.sleeps, (std::vector<CaptureClock::duration>{23ms}));
}

TEST_F(WorkerTest, ThirdFailureInARowEndsTheStreamWithItsOwnText) {
    struct Case {
        std::vector<int> turns;  // 1 picture, 2 capture failure, 3 empty picture (encode failure)
        std::string error;       // empty: the stream goes on until stopped
    };
    const std::vector<Case> cases = {
        {{1, 1, 2, 2, 2}, "окно не отдаёт кадры: failure 5"},
        {{2, 2, 3}, "кадр не кодируется: пустой кадр"},
        {{3, 3, 2}, "окно не отдаёт кадры: failure 3"},
        {{2, 2, 1, 2, 2}, ""},
    };
    for (const auto& c : cases) {
        FakeEnvironment fresh;
        fresh.windows.list_handles({0x42});
        int turn = 0;
        for (int kind : c.turns) {
            ++turn;
            // Each capture's behaviour depends on its kind, and its failure text names its turn
            // number.
            fresh.windows.captures.push_back([kind, turn]() -> testing::FakeWindowSystem::CaptureResult {
                if (kind == 2) return testing::capture_fails("failure " + std::to_string(turn));
                if (kind == 3) return capture::Picture(0, 0);
                return testing::solid_picture(64, 36);
            });
        }
        const StopFlag flag = make_stop_flag();
        fresh.windows.captures.push_back([flag] {
            flag->store(true);
            return testing::FakeWindowSystem::CaptureResult(testing::solid_picture(64, 36));
        });
        TestApp other(fresh);
        capture_loop(0x42, 30, 1280, flag, other.channel(5), fresh.environment());
        const auto messages = other.messages(5);
        std::size_t pictures = 0;
        for (int kind : c.turns) pictures += kind == 1;
        if (c.error.empty()) {
            // Without an error, the stop turn's picture is sent too before the loop sees the flag.
            EXPECT_EQ(messages.size(), pictures + 1);  // the last turn's picture, then the stop
        } else {
            // Every picture turn sends a frame, and the error frame comes last.
            ASSERT_EQ(messages.size(), pictures + 1);
            EXPECT_EQ(messages.back(), error_message(c.error));
        }
        // Every failed or delivered turn pauses out its interval.
        EXPECT_EQ(fresh.clock.sleeps.size(), c.error.empty() ? c.turns.size() + 1 : c.turns.size() - 1);
        EXPECT_TRUE(other.ended(5));
    }
}

TEST_F(WorkerTest, PageThatCannotBeReachedEndsTheStreamWithoutAnError) {
    env.windows.list_handles({0x42});
    env.windows.captures.push_back([] { return testing::FakeWindowSystem::CaptureResult(testing::solid_picture(64, 36)); });
    env.windows.captures.push_back([&] {
        // Leaving the loop makes further sends undeliverable, so the worker stops without an error
        // frame.
        app.runtime().exit_loop(0);  // the loop ends: nothing more reaches the page
        return testing::FakeWindowSystem::CaptureResult(testing::solid_picture(64, 36));
    });
    capture_loop(0x42, 30, 1280, make_stop_flag(), channel(5), env.environment());
    const auto log = env.windows.log();
    ASSERT_FALSE(log.empty());
    // The held window (66) was captured twice and released at the end.
    EXPECT_EQ(log.back(), "drop 66");
    EXPECT_EQ(std::count(log.begin(), log.end(), "capture 66"), 2);
}

}  // namespace
}  // namespace screen
