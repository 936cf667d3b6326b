// A release build's grants on the real engine: the development server on port 3000 is just
// another origin, while the program's own content is still admitted.

#include <gtest/gtest.h>

#include <string>

#include "loopback_server.h"
#include "shell_harness.h"

namespace shell_test {
namespace {

TEST(ReleaseGrants, TheDevelopmentServerIsRefused) {
    LoopbackServer server(SHELL_TEST_PAGES, kDevPort);
    Recorder recorder;
    const int code = run_shell({}, recorder, [](Session& s) {
        EXPECT_EQ(s.js("return await __SHELL__.core.invoke('plugin:app|version');"),
                  refused("Command plugin:app|version not allowed by ACL"));
        ASSERT_TRUE(s.load("shell://localhost/index.html"));
        EXPECT_EQ(s.js("return await __SHELL__.core.invoke('plugin:app|version');"), ok("1.0.12"));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace shell_test
