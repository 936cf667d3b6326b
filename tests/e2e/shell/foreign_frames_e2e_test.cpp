// Frames of origins no grant admits, inside the granted page: whatever they post, send or
// navigate to, the shell holds next to nothing for it and keeps answering the site; however
// many copies of the site's pages they frame, the site's own documents still get their
// mailboxes.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "loopback_server.h"
#include "shell/gtk/bridge/invoke_filter.h"
#include "shell_harness.h"

namespace shell_test {
namespace {

const std::string kDev = "http://localhost:3000";
const std::string kOther = "http://127.0.0.1:3000";  // same server, another origin

class ForeignFramesE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<LoopbackServer>(SHELL_TEST_PAGES, kDevPort); }
    static void TearDownTestSuite() { server_.reset(); }
    static std::unique_ptr<LoopbackServer> server_;
    Recorder recorder_;
};
std::unique_ptr<LoopbackServer> ForeignFramesE2E::server_;

// The longest our loop went without turning while it watched, a timer asking every 10 ms:
// the time it spent working or waiting on something of its own. What it spent waiting for a
// processor (the kernel's run delay of the thread) is the machine's load, not ours.
class LoopWatch {
public:
    LoopWatch() : source_(g_timeout_add(10, tick, this)) {}
    ~LoopWatch() { g_source_remove(source_); }
    LoopWatch(const LoopWatch&) = delete;
    LoopWatch& operator=(const LoopWatch&) = delete;
    double longest_ms() const { return static_cast<double>(longest_) / 1e6; }
    // The same gap as the clock on the wall saw it.
    double longest_wall_ms() const { return static_cast<double>(longest_wall_) / 1e6; }

private:
    // Nanoseconds since some moment: the monotonic clock, and this thread's run delay (0
    // where the kernel does not count it: the wall's gaps then).
    struct Stamp {
        gint64 wall = 0;
        gint64 run_delay = 0;
    };
    static Stamp now() {
        Stamp stamp{g_get_monotonic_time() * 1000, 0};
        std::ifstream in("/proc/thread-self/schedstat");
        gint64 on_cpu = 0;
        in >> on_cpu >> stamp.run_delay;
        return stamp;
    }
    static gboolean tick(gpointer data) {
        auto& self = *static_cast<LoopWatch*>(data);
        const Stamp stamp = now();
        const gint64 wall = stamp.wall - self.last_.wall;
        const gint64 own = wall - (stamp.run_delay - self.last_.run_delay);
        if (own > self.longest_) {
            self.longest_ = own;
            self.longest_wall_ = wall;
        }
        self.last_ = stamp;
        return G_SOURCE_CONTINUE;
    }
    Stamp last_ = now();
    gint64 longest_ = 0;
    gint64 longest_wall_ = 0;
    guint source_;
};

// Our process's resident size, read every 50 ms on a thread of its own (so a loop that
// stands still is watched too): where it started, its highest, and a line of samples.
class ResidentWatch {
public:
    ResidentWatch() : start_(resident_kib()), peak_(start_), thread_([this] { run(); }) {}
    ~ResidentWatch() {
        done_ = true;
        thread_.join();
    }
    ResidentWatch(const ResidentWatch&) = delete;
    ResidentWatch& operator=(const ResidentWatch&) = delete;
    long start_kib() const { return start_; }
    long peak_kib() const { return peak_; }
    // Every second's sample in MiB, for the test's report.
    std::string trace() const {
        std::lock_guard lock(mutex_);
        std::string line;
        for (std::size_t i = 0; i < samples_.size(); i += 20) line += std::to_string(samples_[i] / 1024) + " ";
        return line;
    }

private:
    void run() {
        while (!done_) {
            const long now = resident_kib();
            peak_ = std::max(peak_.load(), now);
            {
                std::lock_guard lock(mutex_);
                samples_.push_back(now);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    const long start_;
    std::atomic<long> peak_;
    std::atomic<bool> done_{false};
    mutable std::mutex mutex_;
    std::vector<long> samples_;
    std::thread thread_;
};

// Lets the loop run until our resident size stops falling (what an earlier test's shell
// left is given back a moment after it ends), so that growth is measured from a floor.
void settle(Session& s) {
    long last = resident_kib();
    for (int i = 0; i < 20; ++i) {
        s.pump(0.5);
        const long now = resident_kib();
        if (now > last - 2048) return;
        last = now;
    }
}

// The site's calls, timed in the page (`calls`, `slowest`), one every 10 ms until the page's
// `until` holds; `setup` makes the page's own variables. Returns once a few were answered.
void time_site_calls(Session& s, const std::string& setup, const std::string& until) {
    ASSERT_EQ(s.js(setup + " window.slowest = 0; window.calls = 0;"
                   " (async () => { while (!" + until + ") {"
                   "   const t = performance.now(); await __SHELL__.core.invoke('plugin:app|version');"
                   "   slowest = Math.max(slowest, performance.now() - t); calls += 1;"
                   "   await new Promise(r => setTimeout(r, 10)); } })();"
                   " return true;"),
              ok(true));
    ASSERT_TRUE(s.wait_until([&] { return s.js("return calls > 5;") == ok(true); }));
}

// The frame finds no mailbox handler to post its 64 MiB texts, bytes and objects to, and
// sends 64 MiB bodies to the invocation scheme, four times each, while the site calls the
// shell. Our process holds at most a few MiB more meanwhile, its loop keeps turning, and
// the site's calls keep being answered.
TEST_F(ForeignFramesE2E, WhatAFrameOfAnotherOriginPostsOrSendsWeighsNothingOnTheShell) {
    const int code = run_shell({kDev + "/app.html", nullptr, {}, {}}, recorder_, [](Session& s) {
        ASSERT_NO_FATAL_FAILURE(time_site_calls(
            s, "window.outcomes = null;"
               " window.addEventListener('message', e => { if (e.data.outcomes) outcomes = e.data.outcomes; });",
            "outcomes"));
        const long before = resident_kib();
        long peak = before;
        LoopWatch loop;
        ASSERT_EQ(s.js("calls = 0; const f = document.createElement('iframe');"
                       " f.src = '" + kOther + "/heavy_frame.html?mib=64'; document.body.appendChild(f); return true;"),
                  ok(true));
        ASSERT_TRUE(s.wait_until(
            [&] {
                peak = std::max(peak, resident_kib());
                return s.js("return outcomes !== null;") == ok(true);
            },
            120));
        peak = std::max(peak, resident_kib());
        nlohmann::json expected = nlohmann::json::array();
        for (int round = 0; round < 4; ++round)
            for (const char* outcome : {"no handler", "no handler", "no handler", "blocked", "blocked"}) expected.push_back(outcome);
        EXPECT_EQ(s.js("return outcomes;"), ok(expected));
        EXPECT_LT(peak - before, 8 * 1024) << "resident size grew from " << before << " KiB to " << peak << " KiB";
        // The frame shares the page's web process, whose own thread it keeps busy: the
        // page's calls wait for that, not for us. Ours must not wait on what it sends.
        const auto calls = s.js("return [calls, slowest];");
        EXPECT_LT(loop.longest_ms(), 250) << "the loop stood still for " << loop.longest_ms() << " ms of its own ("
                                          << loop.longest_wall_ms() << " ms on the wall); the page's calls"
                                          << " (count, slowest ms): " << calls;
        EXPECT_EQ(s.js("return await __SHELL__.core.invoke('plugin:app|version');"), ok("1.0.12"));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// A frame of another origin sends a child frame of its own to 64 MiB addresses, 16 times
// (one nobody answers, a page that answers): the navigations are refused, our loop is not
// held up for long, and the site's calls keep being answered. The rest is the engine's own:
// it reads each address into our process before asking whether the navigation may start
// (0.7 s for 64 MiB on an idle machine), and keeps some of the refused addresses alive
// until the page goes (between 4 and 20 of them in our runs): fewer than two of each stay.
struct LongAddressCase {
    const char* name;
    std::string to;  // the child's address, before the query
};

void PrintTo(const LongAddressCase& c, std::ostream* out) { *out << c.name; }

class LongAddressE2E : public ForeignFramesE2E, public ::testing::WithParamInterface<LongAddressCase> {};

TEST_P(LongAddressE2E, NavigationsToHugeAddressesWeighNothingOnTheShell) {
    const LongAddressCase& c = GetParam();
    constexpr int kTimes = 16;
    const int code = run_shell({kDev + "/app.html", nullptr, {}, {}}, recorder_, [&](Session& s) {
        ASSERT_NO_FATAL_FAILURE(time_site_calls(
            s,
            "window.done = false; window.arrived = null;"
            " window.addEventListener('message', e => { if (e.data.navigated) { done = true; arrived = e.data.arrived; } });",
            "done"));
        settle(s);
        ResidentWatch resident;
        LoopWatch loop;
        ASSERT_EQ(s.js("calls = 0; slowest = 0; const f = document.createElement('iframe'); f.src = '" + kOther +
                       "/navigating_frame.html?mib=64&times=16&to=" + c.to + "';"
                       " document.body.appendChild(f); return true;"),
                  ok(true));
        ASSERT_TRUE(s.wait_until([&] { return s.js("return done;") == ok(true); }, 180));
        const double stall = loop.longest_ms();
        const double stall_wall = loop.longest_wall_ms();
        const auto calls = s.js("return [calls, slowest];");
        s.pump(5);
        const long after = resident_kib();
        std::printf("%s: resident %ld KiB at the start, %ld at the peak, %ld five seconds after; longest loop stall "
                    "%.0f ms; the site's calls meanwhile (count, slowest ms) %s\nresident MiB each second: %s\n",
                    c.name, resident.start_kib(), resident.peak_kib(), after, stall, calls.dump().c_str(),
                    resident.trace().c_str());
        EXPECT_EQ(s.js("return arrived;"), ok(0));
        EXPECT_LT(after - resident.start_kib(), 2 * 16 * 64 * 1024);
        // The engine reads each address on our loop: 0.7 s of the loop's own time for 64 MiB on
        // an idle machine, 1.4 to 3.5 s at a load average of 20 to 37.
        EXPECT_LT(stall, 6000) << "the loop stood still for " << stall << " ms of its own (" << stall_wall
                               << " ms on the wall)";
        EXPECT_GT(calls["ok"][0].get<int>(), 0) << calls;
        EXPECT_EQ(s.js("return await __SHELL__.core.invoke('plugin:app|version');"), ok("1.0.12"));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LongAddressE2E,
    ::testing::Values(LongAddressCase{"ForeignChildToAnAddressNobodyAnswers", "http://other.example/x"},
                      LongAddressCase{"ForeignChildToAPageThatAnswers", kOther + "/inner.html"}),
    [](const ::testing::TestParamInfo<LongAddressCase>& info) { return std::string(info.param.name); });

// A frame of another origin frames 300 copies of a page of the site that listens: they
// share a small room, and the site's own next frame (and its top document) still listen.
TEST_F(ForeignFramesE2E, CopiesOfTheSiteFramedByAStrangerLeaveTheSiteRoomToListen) {
    const int code = run_shell({kDev + "/app.html", nullptr, {}, {}}, recorder_, [](Session& s) {
        ASSERT_EQ(s.js("window.placed = null; window.own = null; window.heard = [];"
                       " window.addEventListener('message', e => {"
                       "   if (e.data.placed) placed = e.data;"
                       "   else if (typeof e.data.listening === 'boolean') own = e.data;"
                       "   else if (e.data.got) heard = e.data.got; });"
                       " const f = document.createElement('iframe'); f.src = '" + kOther + "/stranger.html?copies=300';"
                       " document.body.appendChild(f); return true;"),
                  ok(true));
        ASSERT_TRUE(s.wait_until([&] { return s.js("return placed !== null;") == ok(true); }, 120));
        const auto placed = s.js("return placed;");
        ASSERT_TRUE(placed.contains("ok")) << placed;
        EXPECT_GT(placed["ok"]["listening"].get<int>(), 0);
        EXPECT_LT(placed["ok"]["listening"].get<int>(), 300);

        ASSERT_EQ(s.js("const f = document.createElement('iframe'); f.src = '/listener_frame.html';"
                       " document.body.appendChild(f); return true;"),
                  ok(true));
        ASSERT_TRUE(s.wait_until([&] { return s.js("return own !== null;") == ok(true); }));
        EXPECT_EQ(s.js("return own;"), ok({{"listening", true}}));
        ASSERT_EQ(s.js("window.topHeard = []; await __SHELL__.event.listen('ping', e => topHeard.push(e.payload));"
                       " return true;"),
                  ok(true));
        ASSERT_TRUE(s.app().emit("ping", 7));
        EXPECT_TRUE(s.wait_until([&] { return s.js("return [heard, topHeard];") == ok({{7}, {7}}); }))
            << s.js("return [heard, topHeard];");
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// Who asks decides how long an address a frame may go to: the site's own documents up to
// 64 KiB, a document of another origin up to 8 KiB (servers refuse longer request lines).
TEST_F(ForeignFramesE2E, WhoAsksDecidesHowLongAnAddressMayBe) {
    struct Case {
        const char* name;
        std::string origin;  // of the frame that sends its own child
        int kib;
        int arrived;
    };
    const Case cases[] = {
        {"the site's frame, 20 KiB", kDev, 20, 1},
        {"a stranger's frame, 20 KiB", kOther, 20, 0},
        {"a stranger's frame, 7 KiB", kOther, 7, 1},
    };
    const int code = run_shell({kDev + "/app.html", nullptr, {}, {}}, recorder_, [&](Session& s) {
        ASSERT_EQ(s.js("window.arrived = null;"
                       " window.addEventListener('message', e => { if (e.data.navigated) arrived = e.data.arrived; });"
                       " return true;"),
                  ok(true));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(s.js("arrived = null; document.querySelectorAll('iframe').forEach(f => f.remove());"
                           " const f = document.createElement('iframe'); f.src = '" + c.origin +
                           "/navigating_frame.html?times=1&kib=" + std::to_string(c.kib) + "&to=" + c.origin +
                           "/inner.html'; document.body.appendChild(f); return true;"),
                      ok(true));
            ASSERT_TRUE(s.wait_until([&] { return s.js("return arrived !== null;") == ok(true); }));
            EXPECT_EQ(s.js("return arrived;"), ok(c.arrived));
        }
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// A frame of another origin makes 200 hidden children of its own, then moves through
// addresses of its own document, 56 times, 50 ms apart: the engine would keep every frame's
// address in our process for each new entry of the window's history. Children at 60 KiB
// addresses are refused (the bound for what a document of another origin asks for), the
// frame's pushed states replace its entry instead of adding one, and no state of its own
// gets an address past 8 KiB: our process stays small and gives back what it took, the
// site's calls keep being answered, and the site's own pushed states still add entries.
struct HistoryCase {
    const char* name;
    const char* way;  // of the frame's own moves: `fragment` or `push`
    const char* kib;  // its children's addresses
};

void PrintTo(const HistoryCase& c, std::ostream* out) { *out << c.name; }

class ForeignHistoryE2E : public ForeignFramesE2E, public ::testing::WithParamInterface<HistoryCase> {};

TEST_P(ForeignHistoryE2E, WhatAFrameOfAnotherOriginPutsInTheHistoryWeighsLittle) {
    const HistoryCase& c = GetParam();
    const int code = run_shell({kDev + "/app.html", nullptr, {}, {}}, recorder_, [&](Session& s) {
        ASSERT_NO_FATAL_FAILURE(time_site_calls(
            s, "window.filled = null; window.addEventListener('message', e => { if (e.data.filled) filled = e.data.filled; });",
            "filled"));
        settle(s);
        ResidentWatch resident;
        LoopWatch loop;
        ASSERT_EQ(s.js("calls = 0; slowest = 0; const f = document.createElement('iframe'); f.src = '" + kOther +
                       "/history_frame.html?children=200&times=56&way=" + c.way + "&kib=" + c.kib + "';"
                       " document.body.appendChild(f); return true;"),
                  ok(true));
        ASSERT_TRUE(s.wait_until([&] { return s.js("return filled !== null;") == ok(true); }, 240));
        const double stall = loop.longest_ms();
        const auto calls = s.js("return [calls, slowest, filled];");
        s.pump(5);
        const long after = resident_kib();
        std::printf("%s: resident %ld KiB at the start, %ld at the peak, %ld five seconds after; longest loop stall "
                    "%.0f ms; the site's calls (count, slowest ms) and the frame's work %s\nresident MiB each second: %s\n",
                    c.name, resident.start_kib(), resident.peak_kib(), after, stall, calls.dump().c_str(),
                    resident.trace().c_str());
        EXPECT_LT(resident.peak_kib() - resident.start_kib(), 200 * 1024);
        EXPECT_LT(after - resident.start_kib(), 50 * 1024);
        EXPECT_GT(calls["ok"][0].get<int>(), 0) << calls;
        EXPECT_LT(calls["ok"][1].get<double>(), 2000) << calls;
        if (c.way == std::string("push")) {
            EXPECT_EQ(calls["ok"][2]["entries"], 0) << calls;
        }
        EXPECT_EQ(calls["ok"][2]["long"], "SecurityError") << calls;
        // The site's own document adds entries, of any address it may go to (the length the
        // page sees follows a moment later).
        ASSERT_EQ(s.js("window.before = history.length; history.pushState(null, '', '#' + 'x'.repeat(20000));"
                       " return true;"),
                  ok(true));
        EXPECT_TRUE(s.wait_until([&] { return s.js("return history.length - before;") == ok(1); }))
            << s.js("return history.length - before;");
        EXPECT_EQ(s.js("return await __SHELL__.core.invoke('plugin:app|version');"), ok("1.0.12"));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, ForeignHistoryE2E,
                         ::testing::Values(HistoryCase{"Fragments", "fragment", "60"}, HistoryCase{"PushedStates", "push", "60"},
                                           HistoryCase{"PushedStatesBesideChildrenUnderTheBound", "push", "7.9"}),
                         [](const ::testing::TestParamInfo<HistoryCase>& info) { return std::string(info.param.name); });

// The frame rule a start loaded from the cache folder, and the one it compiled again over a
// damaged copy, keep a frame of another origin off the invocation scheme as a fresh one does.
TEST_F(ForeignFramesE2E, TheRuleKeptBetweenStartsKeepsFramesOfOtherOriginsOut) {
    namespace fs = std::filesystem;
    const fs::path folder = shell::gtk::program_cache_folder() / shell::gtk::kInvokeFilterFolder;
    fs::remove_all(folder);
    auto frame_is_kept_out = [&] {
        Recorder recorder;  // the loads of this start only
        const int code = run_shell({kDev + "/app.html", nullptr, {}, {}}, recorder, [](Session& s) {
            ASSERT_EQ(s.js("window.outcomes = null;"
                           " window.addEventListener('message', e => { if (e.data.outcomes) outcomes = e.data.outcomes; });"
                           " const f = document.createElement('iframe'); f.src = '" + kOther + "/heavy_frame.html?mib=0';"
                           " document.body.appendChild(f); return true;"),
                      ok(true));
            ASSERT_TRUE(s.wait_until([&] { return s.js("return outcomes !== null;") == ok(true); }));
            EXPECT_EQ(s.js("return outcomes.filter(o => o === 'blocked').length;"), ok(8)) << s.js("return outcomes;");
            EXPECT_EQ(s.js("return await __SHELL__.core.invoke('plugin:app|version');"), ok("1.0.12"));
            s.exit(0);
        });
        EXPECT_EQ(code, 0);
    };
    auto kept = [&] {
        std::vector<fs::path> found{fs::directory_iterator(folder), fs::directory_iterator()};
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? fs::path() : found.front();
    };
    auto stamp = [](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        return std::pair(info.st_ino, info.st_mtim.tv_nsec);
    };

    frame_is_kept_out();
    const fs::path list = kept();
    const auto compiled = stamp(list);
    frame_is_kept_out();
    EXPECT_EQ(kept(), list);
    EXPECT_EQ(stamp(list), compiled) << "the start compiled the rule again";

    auto contents = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string good = contents(list);
    std::string damaged = good;
    damaged.at(64) ^= 0x20;
    std::ofstream(list, std::ios::binary | std::ios::trunc) << damaged;
    frame_is_kept_out();
    EXPECT_EQ(kept(), list);
    EXPECT_EQ(contents(list), good) << "the damaged rule was not compiled again";
}

}  // namespace
}  // namespace shell_test
