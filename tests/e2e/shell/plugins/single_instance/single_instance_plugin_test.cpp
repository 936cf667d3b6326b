// The plugin inside a real shell (GTK runtime): a later launch ends with 0 while the
// plugins are initialised, before the plugins after it; the first instance's callback
// runs on the loop thread with the later launch's arguments, working directory and
// startup-notification id (adopted by the display while it runs).

#include "probe_process.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(SingleInstancePlugin, LaterLaunchEndsDuringPluginInitialisation) {
    const std::string id = "org.example.si-plugin";
    ProbeProcess first({SI_PLUGIN_PROBE, id});
    ASSERT_TRUE(first.wait_for("plugin after")) << first.transcript();
    ASSERT_TRUE(first.wait_for("ready")) << first.transcript();

    for (int round = 0; round < 2; ++round) {
        const std::string startup = "launcher-" + std::to_string(round) + "_TIME" + std::to_string(1000 + round);
        ProbeProcess second({SI_PLUGIN_PROBE, id, "--some-option", "https://example.org/"},
                            {"/tmp", {{"DESKTOP_STARTUP_ID", startup}}});
        EXPECT_EQ(second.wait_exit(5s), 0) << second.transcript();
        EXPECT_EQ(second.transcript(), "") << "a later launch initialised more than the first plugin";
        auto got = first.wait_for("second-instance");
        ASSERT_TRUE(got) << first.transcript();
        EXPECT_EQ(*got, "second-instance loop-thread=yes startup=" + startup + " cwd=/tmp args=" + id +
                            "|--some-option|https://example.org/");
    }
}

}  // namespace
