// Separate processes launched the way a user or a launcher would, in a private session
// (its own XDG_RUNTIME_DIR): one instance survives, every later launch hands over and
// exits 0.

#include "probe_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Counts the tests run in this process, so that each test gets its own identifier and never meets
// another test's instance or socket under the same name.
int test_number = 0;

class SingleInstanceE2e : public ::testing::Test {
protected:
    void SetUp() override { id_ = "org.example.si-probe-" + std::to_string(++test_number); }

    // Runs the si_probe binary with this test's identifier as argv[1], followed by any extra
    // arguments. The options carry the working directory and extra environment, as in {"/tmp",
    // {{"DESKTOP_STARTUP_ID", ...}}}. A start failure is recorded as a test failure, but the
    // process object is still returned.
    std::unique_ptr<ProbeProcess> launch(std::vector<std::string> extra = {}, ProbeProcess::Options options = {}) {
        std::vector<std::string> argv{SI_PROBE, id_};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto p = std::make_unique<ProbeProcess>(argv, options);
        EXPECT_TRUE(p->start_error().empty()) << p->start_error();
        return p;
    }

    std::string id_;
};

TEST_F(SingleInstanceE2e, LaterLaunchHandsOverItsLaunchAndExitsZero) {
    auto first = launch();
    ASSERT_TRUE(first->wait_for("primary")) << first->transcript();

    const std::vector<std::string> args{"--flag", "https://example.org/?q=1&x", "a path/with space", "ключ"};
    // Two rounds show that the primary keeps taking hand-overs after the first one. The probe
    // prints args from index 1, so the expected line starts with the identifier (the later
    // launch's argv[1]) and joins the rest with "|". Spaces, query characters and non-ASCII text
    // must arrive unchanged.
    for (int round = 0; round < 2; ++round) {
        const auto started = std::chrono::steady_clock::now();
        auto second = launch(args, {"/tmp", {{"DESKTOP_STARTUP_ID", "launcher-1_TIME4242"}}});
        EXPECT_EQ(second->wait_exit(5s), 0) << second->transcript();
        // The later launch must finish well before the 5 s wait gives up; reaching that timeout
        // would not count as a quick hand-over.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
        EXPECT_TRUE(second->wait_for("handed-over delivered")) << second->transcript();
        auto got = first->wait_for("second-launch");
        ASSERT_TRUE(got) << first->transcript();
        EXPECT_EQ(*got,
                  "second-launch cwd=/tmp startup=launcher-1_TIME4242 args=" + id_ +
                      "|--flag|https://example.org/?q=1&x|a path/with space|ключ");
    }
}

TEST_F(SingleInstanceE2e, LaunchWhileTheFirstIsStillStarting) {
    // With --starting-ms 800 the first instance sleeps 800 ms after printing "primary" and before
    // its loop runs. The second launch therefore arrives while nothing is serving, and it must
    // still be delivered.
    auto first = launch({"--starting-ms", "800"});
    ASSERT_TRUE(first->wait_for("primary")) << first->transcript();
    auto second = launch();
    EXPECT_EQ(second->wait_exit(5s), 0) << second->transcript();
    EXPECT_TRUE(second->wait_for("handed-over delivered")) << second->transcript();
    EXPECT_TRUE(first->wait_for("second-launch")) << first->transcript();
}

TEST_F(SingleInstanceE2e, StaleSocketOfACrashedInstanceDoesNotBlock) {
    auto crashed = launch();
    ASSERT_TRUE(crashed->wait_for("primary")) << crashed->transcript();
    // The process dies without running any cleanup, so its socket file under
    // XDG_RUNTIME_DIR/<identifier>/socket stays behind, as the next assertion checks.
    crashed->kill_hard();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(runtime);
    ASSERT_TRUE(fs::exists(fs::path(runtime) / id_ / "socket"));  // left behind

    const auto started = std::chrono::steady_clock::now();
    auto next = launch();
    // The next launch must become primary within 2 s rather than handing over to the dead socket;
    // a launch after it must then hand over to this new primary.
    ASSERT_TRUE(next->wait_for("primary", 5s)) << next->transcript();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    auto later = launch();
    EXPECT_EQ(later->wait_exit(5s), 0);
    EXPECT_TRUE(next->wait_for("second-launch")) << next->transcript();
}

TEST_F(SingleInstanceE2e, LaunchesAtTheSameMomentLeaveOneInstance) {
    std::vector<std::unique_ptr<ProbeProcess>> all;
    // Five launches start at once, and the winner pauses 100 ms before its loop runs, so the other
    // four race against a primary that is not yet serving.
    for (int i = 0; i < 5; ++i) all.push_back(launch({"--starting-ms", "100"}));
    int primaries = 0;
    ProbeProcess* primary = nullptr;
    for (auto& p : all) {
        // The test treats the line matched by the empty pattern as each process's first line of
        // output.
        auto first_line = p->wait_for("", 6s);
        ASSERT_TRUE(first_line) << p->transcript();
        if (*first_line == "primary") {
            ++primaries;
            primary = p.get();
            continue;
        }
        EXPECT_EQ(*first_line, "handed-over delivered");
        EXPECT_EQ(p->wait_exit(5s), 0);
    }
    ASSERT_EQ(primaries, 1);
    // Each of the four losers handed over, so the single primary must print four second-launch
    // lines.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(primary->wait_for("second-launch")) << primary->transcript();
}

}  // namespace
