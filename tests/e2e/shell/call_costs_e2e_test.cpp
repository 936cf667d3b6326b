// What calls cost our process, end to end on the real engine: answers the call book keeps.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "loopback_server.h"
#include "shell/gtk/bridge/call_book.h"
#include "shell_harness.h"

namespace shell_test {
namespace {

const std::string kDev = "http://localhost:3000";

class CallCostsE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<LoopbackServer>(SHELL_TEST_PAGES, kDevPort); }
    static void TearDownTestSuite() { server_.reset(); }
    static std::unique_ptr<LoopbackServer> server_;
    Recorder recorder_;
};
std::unique_ptr<LoopbackServer> CallCostsE2E::server_;

// Calls plugin:path|join with a 1 MiB path under ids 1..`per` of `documents` secrets, 8 at a
// time, as raw requests that never name a call settled.
const char* kBigCalls =
    "window.bigCalls = async (documents, per) => {"
    "  const big = 'a'.repeat(1 << 20);"
    "  const url = 'shell-ipc://localhost/' + encodeURIComponent('plugin:path|join') + '?' +"
    "    encodeURIComponent(JSON.stringify({paths: ['/', big]}));"
    "  const jobs = [];"
    "  for (let d = 0; d < documents; d++) for (let i = 1; i <= per; i++) jobs.push([d, i]);"
    "  let sizes = 0, failed = [];"
    "  const worker = async () => { while (jobs.length) { const [d, i] = jobs.shift();"
    "    const headers = {'X-Shell-Document': String(d).padStart(32, '0'),"
    "      'X-Shell-Call': String(i), 'X-Shell-Taken': '1'};"
    "    const r = await fetch(url, {method: 'POST', headers, cache: 'no-store'});"
    "    const t = await r.text(); if (r.status !== 200) failed.push(r.status + ' ' + t.slice(0, 80)); else sizes += t.length; } };"
    "  await Promise.all(Array.from({length: 8}, worker));"
    "  return {sizes, failed: failed.slice(0, 3), nfailed: failed.length};"
    "};";

// 256 calls answered with 1 MiB each, from 16 documents, never settled: the book keeps the
// newest answers within its 64 MiB for the web view, and our process holds those and a few
// MiB more once the engine has let go of its own buffers (it needs a few seconds, more on a
// busy machine), while the answers are kept.
TEST_F(CallCostsE2E, KeptAnswersCostOurProcessTheirBudgetAndLittleMore) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        ASSERT_EQ(s.js(std::string(kBigCalls) + " return true;"), ok(true));
        const long before = private_dirty_kib();
        ASSERT_EQ(s.js("return await bigCalls(16, 16);", 180),
                  ok({{"failed", nlohmann::json::array()}, {"nfailed", 0}, {"sizes", 256 * ((1 << 20) + 3)}}));
        const auto answered = std::chrono::steady_clock::now();
        constexpr long kBudgetKib = 64 * 1024;
        long held = 0;
        auto last = answered - std::chrono::seconds(1);
        // The newest answers are kept for a while after the last call: the figure must come
        // well before they go.
        const bool settled = s.wait_until(
            [&] {
                if (std::chrono::steady_clock::now() - last < std::chrono::milliseconds(500)) return false;
                last = std::chrono::steady_clock::now();
                held = private_dirty_kib() - before;
                return held <= kBudgetKib + 8 * 1024;
            },
            static_cast<double>(shell::gtk::kKeepAnswerMs) / 1000 - 15);
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - answered).count();
        std::fprintf(stderr, "held %ld KiB %.1f s after the last answer\n", held, seconds);
        EXPECT_TRUE(settled) << "our process holds " << held << " KiB more than before the calls";
        // The answers are still kept: what was measured is what they cost.
        EXPECT_GT(held, kBudgetKib * 3 / 4);
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace shell_test
