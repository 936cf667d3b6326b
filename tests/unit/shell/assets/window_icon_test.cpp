/*
 * Tests loading the app icon at a requested size as RGBA, its colours, and the default window
 * icon. load_icon must return exactly the requested dimensions, and positive sizes only.
 * load_default_window_icon gives no icon on bad input and logs a single info message in the
 * "shell" log domain. WarningCapture collects those messages in-process, while the death test runs
 * each case in a child process so that GLib reads G_DEBUG and G_MESSAGES_DEBUG afresh.
 */
#include "shell/assets/window_icon.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/context.h"

namespace {

struct Pixel {
    std::uint8_t r, g, b, a;
};

Pixel pixel_at(const base::Image& image, std::uint32_t x, std::uint32_t y) {
    // Rows are stored top to bottom at 4 bytes a pixel; for (8, 26) in a 64-wide image the offset
    // is (26 * 64 + 8) * 4 = 6688. Converting to size_t first makes the product in the wider type.
    const std::uint8_t* p = image.rgba.data() + (std::size_t(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Collects the info messages of the shell's log domain while it lives.
class WarningCapture {
public:
    WarningCapture() {
        // The handler gets the address of messages_ as its data, so the capture must stay at the
        // same address while the handler is registered.
        id_ = g_log_set_handler("shell", G_LOG_LEVEL_INFO, &WarningCapture::handle, &messages_);
    }
    // Removing the handler on destruction stops GLib from writing into a vector that no longer
    // exists.
    ~WarningCapture() { g_log_remove_handler("shell", id_); }
    const std::vector<std::string>& messages() const { return messages_; }

private:
    static void handle(const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
        static_cast<std::vector<std::string>*>(data)->push_back(message);
    }
    guint id_ = 0;
    std::vector<std::string> messages_;
};

TEST(ConfigWindowIcon, LoadsTheRequestedSize) {
    struct Case {
        shell::IconSize requested;
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {{32, 32}, 32, 32}, {{48, 48}, 48, 48}, {{48, 20}, 48, 20}, {{20, 20}, 20, 20}, {{512, 512}, 512, 512},
    };
    for (const Case& c : cases) {
        auto icon = shell::load_icon(dorvi::app_icon_group(), c.requested);
        ASSERT_TRUE(icon) << icon.error();
        EXPECT_EQ(icon->width, c.width) << c.requested.width;
        EXPECT_EQ(icon->height, c.height) << c.requested.height;
        EXPECT_EQ(icon->rgba.size(), std::size_t(c.width) * c.height * 4);
    }
    // A zero or negative dimension gives no icon at all.
    for (shell::IconSize none : {shell::IconSize{0, 0}, shell::IconSize{48, 0}, shell::IconSize{-1, 32}})
        EXPECT_FALSE(shell::load_icon(dorvi::app_icon_group(), none)) << none.width << "x" << none.height;
}

TEST(ConfigWindowIcon, IsTheLogoInTheAccentColourAsRgba) {
    auto icon = shell::load_icon(dorvi::app_icon_group(), {64, 64});
    ASSERT_TRUE(icon) << icon.error();
    // Outside the bubble: transparent.
    EXPECT_EQ(pixel_at(*icon, 63, 63).a, 0);
    // On the bubble's left edge (x 3 of 24, half way down): opaque #3390ec, red first.
    Pixel edge = pixel_at(*icon, 8, 26);
    EXPECT_EQ(edge.a, 255);
    EXPECT_EQ(edge.r, 0x33);
    EXPECT_EQ(edge.g, 0x90);
    EXPECT_EQ(edge.b, 0xec);
}

TEST(ConfigWindowIcon, FailureIsAbsentWithOneWarning) {
    static const std::uint8_t not_png[] = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
    const std::span<const std::uint8_t> broken[] = {not_png};
    // Both an image that is not a PNG and a group with no images at all must fail the same way.
    for (shell::IconGroup group : {shell::IconGroup(broken), shell::IconGroup()}) {
        // Built inside the loop, so each case counts only its own messages.
        WarningCapture warnings;
        EXPECT_FALSE(shell::load_default_window_icon(group));
        ASSERT_EQ(warnings.messages().size(), 1u);
        EXPECT_TRUE(warnings.messages()[0].starts_with(shell::kDefaultIconWarning)) << warnings.messages()[0];
        // The message must carry detail after the fixed prefix, not the prefix alone.
        EXPECT_GT(warnings.messages()[0].size(), shell::kDefaultIconWarning.size());
    }
}

// GLib reads G_DEBUG and G_MESSAGES_DEBUG when it loads: each case runs in a fresh
// process started with them.
TEST(ConfigWindowIconDeathTest, WarningOnlyWhenSwitchedOnAndNeverFatal) {
    // The threadsafe style runs the test binary again for each death test, so the child sees the
    // environment as it is at that moment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static const std::uint8_t not_png[] = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
    const std::span<const std::uint8_t> broken[] = {not_png};
    struct Case {
        const char* messages_debug;  // null: unset
        std::string output;
    };
    const Case cases[] = {
        {nullptr, "^$"},
        {"other-domain", "^$"},
        {"shell", std::string("shell-INFO: [0-9:.]+: ") + std::string(shell::kDefaultIconWarning) + ".+\n$"},
    };
    // An empty string stands for unset when the values are restored at the end.
    const std::string saved_debug = g_getenv("G_DEBUG") ? g_getenv("G_DEBUG") : "";
    const std::string saved_messages = g_getenv("G_MESSAGES_DEBUG") ? g_getenv("G_MESSAGES_DEBUG") : "";
    // fatal-warnings would abort on a warning, so a clean exit shows that the message is never
    // logged at a fatal level.
    g_setenv("G_DEBUG", "fatal-warnings", TRUE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messages_debug ? c.messages_debug : "unset");
        if (c.messages_debug) {
            g_setenv("G_MESSAGES_DEBUG", c.messages_debug, TRUE);
        } else {
            g_unsetenv("G_MESSAGES_DEBUG");
        }
        EXPECT_EXIT(
            {
                std::fflush(stdout);
                dup2(2, 1);  // whatever GLib writes, on either stream, is in the output checked
                const bool loaded = shell::load_default_window_icon(broken).has_value();
                std::fflush(nullptr);
                std::_Exit(loaded ? 1 : 0);
            },
            testing::ExitedWithCode(0), c.output);
    }
    // g_setenv returns a value but g_unsetenv returns void; casting to void makes both branches of
    // the conditional the same type.
    saved_debug.empty() ? g_unsetenv("G_DEBUG") : (void)g_setenv("G_DEBUG", saved_debug.c_str(), TRUE);
    saved_messages.empty() ? g_unsetenv("G_MESSAGES_DEBUG")
                           : (void)g_setenv("G_MESSAGES_DEBUG", saved_messages.c_str(), TRUE);
}

TEST(ConfigWindowIcon, DefaultIconUsesTheSystemSize) {
    shell::IconSize system = shell::system_icon_size();
    auto icon = shell::load_default_window_icon(dorvi::app_icon_group());
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, std::uint32_t(system.width));
    EXPECT_EQ(icon->height, std::uint32_t(system.height));
}

}  // namespace
