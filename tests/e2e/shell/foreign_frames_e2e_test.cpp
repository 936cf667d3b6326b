// Frames of origins no grant admits, inside the granted page: whatever they post, send or
// navigate to, the shell holds next to nothing for it and keeps answering the site; however
// many copies of the site's pages they frame, the site's own documents still get their
// mailboxes.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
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

// The navigations to addresses over 1 MiB that the engine asked our process about.
class LongNavigationsAsked {
public:
    LongNavigationsAsked()
        : signal_(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW)),
          hook_(g_signal_add_emission_hook(signal_, 0, on_emission, this, nullptr)) {}
    ~LongNavigationsAsked() { g_signal_remove_emission_hook(signal_, hook_); }
    LongNavigationsAsked(const LongNavigationsAsked&) = delete;
    LongNavigationsAsked& operator=(const LongNavigationsAsked&) = delete;
    int count() const { return count_; }

private:
    // Before any handler: the shell's own refusal stops the emission.
    static gboolean on_emission(GSignalInvocationHint*, guint n, const GValue* values, gpointer data) {
        if (n < 3 || g_value_get_enum(&values[2]) != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return TRUE;
        auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
        const char* uri = webkit_uri_request_get_uri(
            webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(decision)));
        if (uri && std::strlen(uri) > (1u << 20)) ++static_cast<LongNavigationsAsked*>(data)->count_;
        return TRUE;
    }
    guint signal_;
    gulong hook_;
    int count_ = 0;
};

// A frame of another origin sends a child frame of its own to 64 MiB addresses, 16 times
// (one nobody answers, a page that answers): our process holds at most a few MiB more once
// the loads have settled, its loop is not held up for long, and the site's calls keep being
// answered. The wait is the engine's own: it reads each address into our process before
// asking whether the navigation may start (about 0.7 s of the loop's own for 64 MiB here,
// 2 s on a busy machine, whose processors then run slower).
// The frame sends its child on once the engine has asked about the last address: one sent
// on while the engine still reads the last into our process (on a busy machine, 2 s later)
// leaves it held there.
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
            s, "window.done = false; window.addEventListener('message', e => { if (e.data.navigated) done = true; });",
            "done"));
        const long before = private_dirty_kib();
        long peak = resident_kib();
        LongNavigationsAsked asked;
        LoopWatch loop;
        ASSERT_EQ(s.js("calls = 0; const f = document.createElement('iframe'); f.src = '" + kOther +
                       "/navigating_frame.html?mib=64&paced&times=" + std::to_string(kTimes) + "&to=" + c.to + "';"
                       " window.navigating = f; document.body.appendChild(f); return true;"),
                  ok(true));
        for (int i = 1; i <= kTimes; ++i) {
            ASSERT_TRUE(s.wait_until(
                [&] {
                    peak = std::max(peak, resident_kib());
                    return asked.count() >= i;
                },
                60))
                << "the engine asked about " << asked.count() << " navigations";
            ASSERT_EQ(s.js("navigating.contentWindow.postMessage('next', '*'); return true;"), ok(true));
        }
        ASSERT_TRUE(s.wait_until([&] { return s.js("return done;") == ok(true); }));
        const double stall = loop.longest_ms();
        const double stall_wall = loop.longest_wall_ms();
        const auto calls = s.js("return [calls, slowest];");
        // The engine lets go of the last address once its load has settled: soon, or a few
        // seconds later on a busy machine.
        long after = 0;
        s.wait_until(
            [&] {
                s.pump(0.5);
                after = private_dirty_kib();
                return after - before < 16 * 1024;
            },
            30);
        std::printf("%s: private dirty %ld -> %ld KiB, resident peak %ld KiB, longest loop stall %.0f ms (%.0f ms on "
                    "the wall), the site's calls meanwhile (count, slowest ms) %s\n",
                    c.name, before, after, peak, stall, stall_wall, calls.dump().c_str());
        EXPECT_EQ(asked.count(), kTimes);
        EXPECT_LT(after - before, 16 * 1024) << "held " << after - before << " KiB more";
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
