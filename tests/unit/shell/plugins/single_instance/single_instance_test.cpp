/*
 * Exercises SingleInstance: the first `acquire` for an id becomes primary and listens on a socket
 * in a per-id directory under the runtime root. Later acquires connect and hand over their
 * LaunchInfo, which the primary's handler receives while its GLib context is iterated. Each test
 * gets a fresh temporary root and its own GMainContext. Later launches block on worker threads via
 * `std::async`, while the test thread iterates the context as the running instance's loop. Covered
 * cases are stale sockets, a slow start, timeouts, bursts, idle and malformed peers, takeover
 * after the primary ends, racing launches and directory checks.
 */
#include "shell/plugins/single_instance/single_instance.h"

#include "base/unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::HandOver;
using shell::LaunchInfo;
using shell::SingleInstance;
using shell::SingleInstanceOptions;

constexpr const char* kId = "org.example.probe";

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // `mkdtemp` fills in the X's with a unique directory, so tests never share a socket or
        // lock.
        char tmpl[] = "/tmp/si-test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        options_.runtime_root = root_;
        context_ = g_main_context_new();
    }
    void TearDown() override {
        // Each test's instances are locals, already gone by now, so the context and the directory
        // are no longer in use.
        g_main_context_unref(context_);
        fs::remove_all(root_);
    }

    // The handler writes through `seen`, so the caller's vector must outlive the returned
    // instance; tests declare it first. Returns null after recording the failure.
    std::unique_ptr<SingleInstance> acquire_primary(std::vector<LaunchInfo>* seen) {
        auto out = SingleInstance::acquire(
            kId, [seen](LaunchInfo l) { seen->push_back(std::move(l)); }, LaunchInfo{{"first"}, "/", ""}, options_,
            context_);
        EXPECT_TRUE(out) << (out ? "" : out.error());
        EXPECT_TRUE(out && out->is_primary());
        return out ? std::move(out->primary) : nullptr;
    }

    // A later launch runs on its own thread; this thread plays the running instance's loop.
    std::future<SingleInstance::Outcome> launch_later(LaunchInfo launch, SingleInstanceOptions options) {
        // Copies the launch and options into the thread, and captures `this` only to reach
        // `context_`.
        return std::async(std::launch::async, [launch, options, this] {
            auto out = SingleInstance::acquire(kId, [](LaunchInfo) {}, launch, options, context_);
            EXPECT_TRUE(out);
            return std::move(out).value();
        });
    }
    std::future<SingleInstance::Outcome> launch_later(LaunchInfo launch) { return launch_later(std::move(launch), options_); }

    // Runs the loop until the launch ends.
    SingleInstance::Outcome finish(std::future<SingleInstance::Outcome>& f) {
        while (f.wait_for(1ms) != std::future_status::ready) g_main_context_iteration(context_, FALSE);
        return f.get();
    }

    fs::path root_;
    SingleInstanceOptions options_;
    GMainContext* context_ = nullptr;
};

TEST_F(SingleInstanceTest, LaterLaunchHandsOverAndTheHandlerRunsOnTheLoop) {
    std::vector<LaunchInfo> seen;
    std::thread::id handler_thread;
    auto out = SingleInstance::acquire(
        kId,
        [&](LaunchInfo l) {
            handler_thread = std::this_thread::get_id();
            seen.push_back(std::move(l));
        },
        LaunchInfo{{"first"}, "/", ""}, options_, context_);
    // The primary's own launch ("first") never reaches its handler; only handed-over launches do,
    // hence two entries after two rounds.
    ASSERT_TRUE(out && out->is_primary());

    const LaunchInfo second{{"/usr/bin/app", "--flag", "https://example.org/?q=1"}, "/var/tmp", "launcher-7_TIME99"};
    for (int round = 0; round < 2; ++round) {
        auto f = launch_later(second);
        auto r = finish(f);
        EXPECT_FALSE(r.is_primary());
        EXPECT_EQ(r.hand_over, HandOver::Delivered) << r.detail;
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].args, second.args);
    EXPECT_EQ(seen[1].cwd, "/var/tmp");
    EXPECT_EQ(seen[1].startup_id, "launcher-7_TIME99");
    // The handler ran on the thread that iterates the context, not on a launch's thread.
    EXPECT_EQ(handler_thread, std::this_thread::get_id());
}

TEST_F(SingleInstanceTest, StaleSocketOfADeadInstanceDoesNotBlock) {
    auto dir = SingleInstance::runtime_dir(kId, options_);
    ASSERT_TRUE(dir);
    // The directory is made ahead with 0700 so the leftover socket file can be placed where the
    // instance looks.
    fs::create_directories(*dir);
    ::chmod(dir->c_str(), 0700);
    // A bound socket whose owner is gone: the file stays, nobody listens.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (*dir / "socket").c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);

    std::vector<LaunchInfo> seen;
    auto primary = acquire_primary(&seen);
    ASSERT_TRUE(primary);
    auto f = launch_later({{"b"}, "/", ""});
    // The new primary took the place despite the leftover file, and a later launch still reached
    // it.
    EXPECT_EQ(finish(f).hand_over, HandOver::Delivered);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(SingleInstanceTest, LaunchWhileTheFirstIsStillStarting) {
    std::vector<LaunchInfo> seen;
    auto primary = acquire_primary(&seen);
    ASSERT_TRUE(primary);
    // It holds the place but does not listen yet (its socket is not there), then listens
    // but does not run its loop yet.
    const fs::path aside = root_ / "aside";
    // With the socket file moved away, the primary holds its place but cannot be reached. The
    // launch keeps trying within its timeout, reaches it once the file returns, and is answered
    // only when `finish` runs the loop.
    fs::rename(primary->socket_path(), aside);
    auto f = launch_later({{"b"}, "/", ""});
    std::this_thread::sleep_for(200ms);
    fs::rename(aside, primary->socket_path());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(finish(f).hand_over, HandOver::Delivered);
    EXPECT_EQ(seen.size(), 1u);
}

// A launch that was not acknowledged in its time says so, whatever held it up, and is not
// run when the instance comes to it later: it told its user that nothing was handed over.
TEST_F(SingleInstanceTest, ALaunchNobodyTakesInTimeGivesUpAndIsNotRunLater) {
    auto dir = SingleInstance::runtime_dir(kId, options_);
    ASSERT_TRUE(dir);
    fs::create_directories(*dir);
    SingleInstanceOptions quick = options_;
    // A short timeout keeps the three cases quick; the expected texts quote 400 ms.
    quick.hand_over_timeout = 400ms;
    struct Case {
        const char* what;
        bool listening;
        int launches;
        std::string detail;
    };
    const std::string unanswered =
        "the running instance did not acknowledge in time (process " + std::to_string(::getpid()) + ", 400 ms)";
    const Case cases[] = {
        {"the place is held, nobody listens", false, 1, "no running instance answered in 400 ms"},
        {"the instance's loop does not run", true, 1, unanswered},
        {"more launches than a listen queue of 16", true, 40, unanswered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<LaunchInfo> seen;
        // Both are reset when each case's scope ends, freeing the place for the next case.
        std::unique_ptr<SingleInstance> primary;
        base::UniqueFd held;
        if (c.listening) {
            primary = acquire_primary(&seen);
        } else {
            // An exclusive lock on the directory's "lock" file stands in for an instance that
            // holds the place but never listens.
            held = base::UniqueFd(::open((*dir / "lock").c_str(), O_RDWR | O_CREAT, 0600));
            ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
        }
        std::vector<std::future<SingleInstance::Outcome>> launches;
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < c.launches; ++i) launches.push_back(launch_later({{"x"}, "/", ""}, quick));
        for (auto& l : launches) {
            // `get` blocks without iterating the context, so the instance's loop never runs while
            // the launches wait.
            const auto r = l.get();
            EXPECT_EQ(r.hand_over, HandOver::TimedOut) << shell::to_string(r.hand_over) << ": " << r.detail;
            EXPECT_EQ(r.detail, c.detail);
        }
        const auto took = std::chrono::steady_clock::now() - started;
        // Every launch waited its full timeout. The upper bound shows the 40 launches timed out
        // together rather than one after another.
        EXPECT_GE(took, 400ms);
        EXPECT_LT(took, 5s);
        // The instance's loop runs at last: the launches are gone, none is run.
        const auto until = std::chrono::steady_clock::now() + 300ms;
        while (std::chrono::steady_clock::now() < until) g_main_context_iteration(context_, FALSE);
        // In the listening cases the queued launches reach the instance only after their launchers
        // gave up, and none is run.
        EXPECT_TRUE(seen.empty());
    }
}

// More launches at once than the instance reads at a time, or than its listen queue holds:
// they wait for room, and every one is handed over.
TEST_F(SingleInstanceTest, EveryLaunchOfAStormIsHandedOver) {
    std::vector<LaunchInfo> seen;
    auto out = SingleInstance::acquire(
        kId,
        [&](LaunchInfo l) {
            seen.push_back(std::move(l));
            // With 2 ms per launch, 200 launches need at least 400 ms of handling, all within the
            // default timeout.
            std::this_thread::sleep_for(2ms);  // what a window's answer may cost
        },
        LaunchInfo{{"first"}, "/", ""}, options_, context_);
    ASSERT_TRUE(out && out->is_primary());
    std::vector<std::future<SingleInstance::Outcome>> launches;
    for (int i = 0; i < 200; ++i) launches.push_back(launch_later({{"storm", std::to_string(i)}, "/", ""}));
    int delivered = 0;
    for (auto& l : launches) {
        const auto r = finish(l);
        delivered += r.hand_over == HandOver::Delivered;
        EXPECT_EQ(r.hand_over, HandOver::Delivered) << r.detail;
    }
    EXPECT_EQ(delivered, 200);
    EXPECT_EQ(seen.size(), 200u);
}

// Connections that send nothing (a stray client of the same user) are closed soon and keep
// no launch from its turn.
TEST_F(SingleInstanceTest, IdleConnectionsKeepNoLaunchOut) {
    std::vector<LaunchInfo> seen;
    auto primary = acquire_primary(&seen);
    ASSERT_TRUE(primary);
    std::vector<base::UniqueFd> idle;
    for (int i = 0; i < 32; ++i) {
        base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, primary->socket_path().c_str());
        // Each connection is opened and sends nothing.
        ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        idle.push_back(std::move(fd));
    }
    auto f = launch_later({{"b"}, "/", ""});
    const auto r = finish(f);
    EXPECT_EQ(r.hand_over, HandOver::Delivered) << r.detail;
    EXPECT_EQ(seen.size(), 1u);
    // Every idle one was closed before the launch's turn came.
    for (const auto& fd : idle) {
        char c;
        // Non-blocking `recv` returns 0 only at end of stream; an open idle socket would return
        // -1. So 0 shows the instance closed it.
        EXPECT_EQ(::recv(fd.get(), &c, 1, MSG_DONTWAIT), 0);
    }
}

// The running instance quits while a launch waits for it: the launch becomes the instance.
TEST_F(SingleInstanceTest, ALaunchTakesThePlaceOfAnInstanceThatEnded) {
    std::vector<LaunchInfo> seen;
    auto primary = acquire_primary(&seen);
    ASSERT_TRUE(primary);
    // Runs `acquire` directly, not `launch_later`, because the outcome here is a primary, not a
    // hand-over.
    auto later = std::async(std::launch::async, [this] {
        return SingleInstance::acquire(kId, [](LaunchInfo) {}, LaunchInfo{{"later"}, "/", ""}, options_, context_);
    });
    std::this_thread::sleep_for(200ms);  // connected, its launch sent and waiting
    // The loop is never iterated, so the waiting launch is not delivered. Ending the primary frees
    // the place for it.
    primary.reset();
    auto r = later.get();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_primary()) << shell::to_string(r->hand_over) << ": " << r->detail;
    EXPECT_TRUE(seen.empty());
}

TEST_F(SingleInstanceTest, SimultaneousLaunchesLeaveOneInstance) {
    std::vector<std::future<base::Result<SingleInstance::Outcome>>> launches;
    // Six acquires race with no primary in place beforehand.
    for (int i = 0; i < 6; ++i)
        launches.push_back(std::async(std::launch::async, [this] {
            return SingleInstance::acquire(kId, [](LaunchInfo) {}, LaunchInfo{{"x"}, "/", ""}, options_, context_);
        }));
    std::unique_ptr<SingleInstance> primary;
    int primaries = 0, delivered = 0;
    for (auto& l : launches) {
        while (l.wait_for(1ms) != std::future_status::ready) g_main_context_iteration(context_, FALSE);
        auto r = l.get();
        ASSERT_TRUE(r);
        if (r->is_primary()) {
            ++primaries;
            // The primary is kept alive so launches still pending can hand over to it.
            primary = std::move(r->primary);
        } else if (r->hand_over == HandOver::Delivered) {
            ++delivered;
        }
    }
    EXPECT_EQ(primaries, 1);
    EXPECT_EQ(delivered, 5);
}

TEST_F(SingleInstanceTest, MalformedPeersAreDroppedAndTheInstanceGoesOn) {
    std::vector<LaunchInfo> seen;
    auto primary = acquire_primary(&seen);
    ASSERT_TRUE(primary);
    // Connects, sends the raw bytes and returns the open descriptor; each is closed at the end.
    auto raw = [&](const std::string& bytes) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, primary->socket_path().c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        return fd;
    };
    const std::string good = *shell::launch_wire::encode({{"a"}, "/", ""});
    int stalled = raw(good.substr(0, 10));                               // never finishes
    int garbage = raw("GET / HTTP/1.1\r\n\r\n");                          // not ours
    int huge = raw(good.substr(0, 4) + std::string("\x7f\xff\xff\xff", 4));  // announces too much
    // Both are closed without an acknowledgement (reset or end of stream).
    for (int fd : {garbage, huge}) {
        pollfd p{fd, POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (::poll(&p, 1, 0) == 0 && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(context_, FALSE);
        char c;
        EXPECT_LE(::recv(fd, &c, 1, MSG_DONTWAIT), 0);
    }

    // The stalled peer is still open here, yet the next real launch is delivered.
    auto f = launch_later({{"b"}, "/", ""});
    EXPECT_EQ(finish(f).hand_over, HandOver::Delivered);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].args, std::vector<std::string>{"b"});
    for (int fd : {stalled, garbage, huge}) ::close(fd);
}

TEST_F(SingleInstanceTest, RefusesUnsafeNamesAndForeignDirectories) {
    // Empty, dot-led, slash-containing and space-containing ids are refused.
    for (const char* id : {"", "..", ".hidden", "a/b", "../../etc", "sp ace"})
        EXPECT_FALSE(SingleInstance::acquire(id, [](LaunchInfo) {}, {}, options_, context_)) << id;

    auto dir = *SingleInstance::runtime_dir(kId, options_);
    fs::create_directories(dir);
    // Giving the directory to another uid requires root; without it the test stops here.
    ASSERT_EQ(::chown(dir.c_str(), 4242, 4242), 0) << "needs root";
    auto foreign = SingleInstance::acquire(kId, [](LaunchInfo) {}, {}, options_, context_);
    EXPECT_FALSE(foreign);
    fs::remove(dir);

    fs::create_directories(root_ / "elsewhere");
    // A symlink standing where the directory belongs is refused, even though it points inside the
    // test root.
    fs::create_directory_symlink(root_ / "elsewhere", dir);
    EXPECT_FALSE(SingleInstance::acquire(kId, [](LaunchInfo) {}, {}, options_, context_));
    fs::remove(dir);

    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0777);
    std::vector<LaunchInfo> seen;
    auto primary = acquire_primary(&seen);
    struct stat st {};
    ::stat(dir.c_str(), &st);
    // An existing directory of the current user with loose permissions is accepted and narrowed to
    // 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
