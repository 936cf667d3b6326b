/*
 * Checks find_window against the fake system. It lists windows, keeps the first one whose handle's
 * low 32 bits equal the id, and releases every other listed window once. It asks no per-window
 * questions. No match gives an empty success, and a failed listing passes its error text on.
 */
#include <gtest/gtest.h>

#include "capture/x11/window_system.h"
#include "fake_window_system.h"

namespace {

using capture_testing::FakeWindowSystem;

TEST(FindWindow, KeepsTheFirstWindowWithTheIdAndReleasesTheRest) {
    FakeWindowSystem system;
    // The two last handles share their low 32 bits.
    for (std::uint64_t handle : {0x10ull, 0x1'0000'0020ull, 0x2'0000'0020ull, 0x30ull}) system.windows.push_back({handle});
    {
        auto found = capture::find_window(system, 0x20);
        ASSERT_TRUE(found);
        ASSERT_TRUE(found.value());
        EXPECT_EQ(found.value()->handle(), 0x1'0000'0020ull);
        // Three of the four are dropped at once: 0x10, 0x30, and the later handle ending in 0x20,
        // even though it matches too.
        EXPECT_EQ(system.drops().size(), 3u);
        EXPECT_EQ(system.drops().count(0x1'0000'0020ull), 0u);
    }
    // Once the scope ends, the kept window has been released as well, so every handle counts
    // exactly one drop.
    for (const auto& window : system.windows) EXPECT_EQ(system.drops()[window.handle], 1) << window.handle;
    // Finding asks nothing about any window.
    EXPECT_EQ(system.log().front(), "list");
    for (std::size_t i = 1; i < system.log().size(); ++i) EXPECT_TRUE(system.log()[i].starts_with("drop ")) << system.log()[i];
}

TEST(FindWindow, IsEmptyWhenNoWindowHasTheId) {
    FakeWindowSystem system;
    system.windows.push_back({0x10});
    auto found = capture::find_window(system, 0x11);
    ASSERT_TRUE(found);
    EXPECT_FALSE(found.value());
    // A window that does not match is still released.
    EXPECT_EQ(system.drops()[0x10], 1);

    system.windows.clear();
    auto none = capture::find_window(system, 0);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none.value());
}

TEST(FindWindow, PassesOnTheListError) {
    FakeWindowSystem system;
    system.list_error = "no display";
    auto found = capture::find_window(system, 1);
    ASSERT_FALSE(found);
    EXPECT_EQ(capture::capture_error_text(found.error()), "no display");
}

}  // namespace
