// Page delivery within its bounds on the real engine: one emit to many listeners reaches
// every one of them, and a document that never takes its messages loses only the events
// beyond its budget, while the page's own document goes on receiving.

#include <gtest/gtest.h>

#include <string>

#include "loopback_server.h"
#include "shell/core/delivery_budget.h"
#include "shell_harness.h"

namespace shell_test {
namespace {

class DeliveryE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<LoopbackServer>(SHELL_TEST_PAGES, kDevPort); }
    static void TearDownTestSuite() { server_.reset(); }
    static std::unique_ptr<LoopbackServer> server_;
    Recorder recorder_;
};
std::unique_ptr<LoopbackServer> DeliveryE2E::server_;

TEST_F(DeliveryE2E, OneEmitReachesEveryListenerOfItsDocumentWhole) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        ASSERT_EQ(s.js("window.got = []; const size = 256 * 1024;"
                       " for (let i = 0; i < 100; i++)"
                       "   await __SHELL__.event.listen('wide', e => got.push(e.payload.length === size &&"
                       "     e.payload.endsWith('z') ? i : -1));"
                       " await __SHELL__.event.emit('wide', 'a'.repeat(size - 1) + 'z'); return true;"),
                  ok(true));
        ASSERT_TRUE(s.wait_until([&] { return s.js("return got.length;") == ok(100); }))
            << s.js("return got.length;");
        EXPECT_EQ(s.js("return got.every((v, i) => v === i);"), ok(true));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// The stalled document is a mailbox the page opens by hand with a secret of its own and
// never pulls from until the test says so.
TEST_F(DeliveryE2E, ADocumentThatNeverPullsLosesOnlyTheEventsBeyondItsBudget) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        ASSERT_EQ(s.js("window.marked = false; await __SHELL__.event.listen('mark', () => { marked = true; });"
                       " const headers = {'X-Shell-Document': 'b'.repeat(32)};"
                       " window.raw = path => fetch('shell-ipc://localhost/' + path,"
                       "   {method: 'POST', headers, cache: 'no-store'});"
                       " window.stalled = await raw('__shell__/open');"
                       " const listen = (event, handler) => raw(encodeURIComponent('plugin:event|listen') + '?' +"
                       "   encodeURIComponent(JSON.stringify({event, target: {kind: 'Any'}, handler})));"
                       " return [(await listen('big', 1)).status, (await listen('mark', 2)).status];"),
                  ok({200, 200}));
        // Each message costs a little under 1 MiB.
        const std::size_t fit = shell::kMaxHeldBytesPerDocument / (1024 * 1024);
        const std::string pad(1024 * 1024 - 4096, 'x');
        for (std::size_t i = 0; i < fit + 6; ++i) ASSERT_TRUE(s.app().emit("big", {{"i", i}, {"pad", pad}}));
        ASSERT_TRUE(s.app().emit("mark", true));
        // The page's own document is not held up by the stalled one.
        ASSERT_TRUE(s.wait_until([&] { return s.js("return marked;") == ok(true); }));

        nlohmann::json expected = nlohmann::json::array();
        for (std::size_t i = 0; i < fit; ++i) expected.push_back(i);
        expected.push_back("mark");
        EXPECT_EQ(s.js("const got = [];"
                       " while (!got.includes('mark'))"
                       "   for (const m of await (await raw('__shell__/pull')).json())"
                       "     got.push(m.id === 2 ? 'mark' : m.value.payload.i);"
                       " return got;"),
                  ok(expected));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace shell_test
