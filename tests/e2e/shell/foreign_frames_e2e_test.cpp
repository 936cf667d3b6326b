// Frames of origins no grant admits, inside the granted page: whatever they post, send or
// navigate to, the shell holds next to nothing for it and keeps answering the site; however
// many copies of the site's pages they frame, the site's own documents still get their
// mailboxes.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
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

// The longest our loop went without turning while it watched: a timer asks every 10 ms.
class LoopWatch {
public:
    LoopWatch() : source_(g_timeout_add(10, tick, this)) {}
    ~LoopWatch() { g_source_remove(source_); }
    LoopWatch(const LoopWatch&) = delete;
    LoopWatch& operator=(const LoopWatch&) = delete;
    double longest_ms() const { return static_cast<double>(longest_) / 1000.0; }

private:
    static gboolean tick(gpointer data) {
        auto& self = *static_cast<LoopWatch*>(data);
        const gint64 now = g_get_monotonic_time();
        self.longest_ = std::max(self.longest_, now - self.last_);
        self.last_ = now;
        return G_SOURCE_CONTINUE;
    }
    gint64 last_ = g_get_monotonic_time();
    gint64 longest_ = 0;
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
        EXPECT_LT(loop.longest_ms(), 250) << "the loop stood still for " << loop.longest_ms()
                                          << " ms; the page's calls (count, slowest ms): " << calls;
        EXPECT_EQ(s.js("return await __SHELL__.core.invoke('plugin:app|version');"), ok("1.0.12"));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// A frame of another origin sends a child frame of its own to 64 MiB addresses, 16 times
// (one nobody answers, a page that answers): our process holds at most a few MiB more once
// the loads have settled, its loop is not held up for long, and the site's calls keep being
// answered. The wait is the engine's own: it reads each address into our process before
// asking whether the navigation may start (about 0.7 s for 64 MiB here).
struct LongAddressCase {
    const char* name;
    std::string to;  // the child's address, before the query
};

void PrintTo(const LongAddressCase& c, std::ostream* out) { *out << c.name; }

class LongAddressE2E : public ForeignFramesE2E, public ::testing::WithParamInterface<LongAddressCase> {};

TEST_P(LongAddressE2E, NavigationsToHugeAddressesWeighNothingOnTheShell) {
    const LongAddressCase& c = GetParam();
    const int code = run_shell({kDev + "/app.html", nullptr, {}, {}}, recorder_, [&](Session& s) {
        ASSERT_NO_FATAL_FAILURE(time_site_calls(
            s, "window.done = false; window.addEventListener('message', e => { if (e.data.navigated) done = true; });",
            "done"));
        const long before = private_dirty_kib();
        long peak = resident_kib();
        LoopWatch loop;
        ASSERT_EQ(s.js("calls = 0; const f = document.createElement('iframe'); f.src = '" + kOther +
                       "/navigating_frame.html?mib=64&times=16&to=" + c.to + "';"
                       " document.body.appendChild(f); return true;"),
                  ok(true));
        ASSERT_TRUE(s.wait_until(
            [&] {
                peak = std::max(peak, resident_kib());
                return s.js("return done;") == ok(true);
            },
            180));
        const double stall = loop.longest_ms();
        const auto calls = s.js("return [calls, slowest];");
        s.pump(1);
        const long after = private_dirty_kib();
        std::printf("%s: private dirty %ld -> %ld KiB, resident peak %ld KiB, longest loop stall %.0f ms, "
                    "the site's calls meanwhile (count, slowest ms) %s\n",
                    c.name, before, after, peak, stall, calls.dump().c_str());
        EXPECT_LT(after - before, 16 * 1024) << "held " << after - before << " KiB more";
        EXPECT_LT(stall, 3000) << "the loop stood still for " << stall << " ms";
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
