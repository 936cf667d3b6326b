// The tray icon as a StatusNotifierItem, seen by a watcher and host of the test's own
// (sni_host.h), driven by real clicks (xdotool) on the host's window.

#include "probe_process.h"
#include "sni_host.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

using sni_test::Host;
using sni_test::spin_until;

// Takes ownership of v and releases it; nullptr prints as "(nothing)". Type annotations are left
// out, so strings print as '…'.
std::string printed(GVariant* v) {
    if (!v) return "(nothing)";
    gchar* s = g_variant_print(v, FALSE);
    std::string out = s;
    g_free(s);
    g_variant_unref(v);
    return out;
}

class SniTray : public ::testing::Test {
protected:
    // GTK is needed once for the whole suite, for the window show_item() creates.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
    void SetUp() override {
        // The watcher is up before the probe starts, so the probe's first backend line already
        // names a StatusNotifierItem bus name.
        ASSERT_TRUE(host_.start());
        probe_ = std::make_unique<ProbeProcess>(std::vector<std::string>{TRAY_PROBE});
        ASSERT_TRUE(probe_->wait_for("backend StatusNotifierItem org.kde.StatusNotifierItem-")) << probe_->transcript();
        // Registration is a separate call from the probe choosing its backend, so it is waited for
        // on its own.
        ASSERT_TRUE(spin_until([&] { return !host_.item().empty(); })) << "the item never registered";
    }
    void TearDown() override { probe_.reset(); }

    Host host_;
    std::unique_ptr<ProbeProcess> probe_;
};

TEST_F(SniTray, HostSeesTooltipPictureAndMenu) {
    // The tooltip tuple is (icon name, pixmaps, title, description); only the title is set.
    EXPECT_EQ(printed(host_.item_property("ToolTip")), "('', [], 'Подсказка зонда', '')");
    EXPECT_EQ(printed(host_.item_property("Id")), "'probe-tray'");
    EXPECT_EQ(printed(host_.item_property("ItemIsMenu")), "false");

    GVariant* pixmaps = host_.item_property("IconPixmap");
    ASSERT_TRUE(pixmaps);
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 16);
    gsize n = 0;
    const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &n, 1));
    ASSERT_EQ(n, 16u * 16u * 4u);
    // The first pixel reads ff 20 c0 40, which is kColour's RGBA rotated to ARGB.
    EXPECT_EQ((std::vector<guint8>(argb, argb + 4)), (std::vector<guint8>{0xff, 0x20, 0xc0, 0x40}));
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);

    // GetLayout from the root (id 0) to unlimited depth (-1), with no property filter.
    std::string layout = printed(host_.call_menu("GetLayout", g_variant_new_parsed("(0, -1, @as [])"), "(u(ia{sv}av))"));
    const auto show = layout.find("'label': <'Показать Dorvi'>");
    const auto quit = layout.find("'label': <'Выйти'>");
    EXPECT_NE(show, std::string::npos) << layout;
    EXPECT_NE(quit, std::string::npos) << layout;
    // The exported menu keeps the order given in probe_settings().
    EXPECT_LT(show, quit);

    // A host that shows the exported menu itself reports a click on an item.
    printed(host_.call_menu("Event", g_variant_new_parsed("(2, 'clicked', <0>, @u 0)"), "()"));
    EXPECT_TRUE(probe_->wait_for("menu quit")) << probe_->transcript();
}

TEST_F(SniTray, RealClicksOnTheHostReachTheHandlers) {
    GVariant* pixmaps = host_.item_property("IconPixmap");
    ASSERT_TRUE(pixmaps);
    ASSERT_TRUE(host_.show_item(pixmaps));
    g_variant_unref(pixmaps);
    int x = 0, y = 0;
    host_.centre(x, y);
    ASSERT_TRUE(run_command({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}));
    // Clears what the probe printed so far, so only lines from these clicks can match.
    probe_->forget();

    ASSERT_TRUE(run_command({"xdotool", "click", "1"}));
    EXPECT_TRUE(probe_->wait_for("icon Click Left Up probe-tray")) << probe_->transcript();
    // A left click must not open the menu, because probe_settings() turns menu-on-left-click off.
    EXPECT_FALSE(probe_->saw_within("menu-window open", 700ms)) << probe_->transcript();

    ASSERT_TRUE(run_command({"xdotool", "click", "3"}));
    EXPECT_TRUE(probe_->wait_for("icon Click Right Up probe-tray")) << probe_->transcript();
    auto menu = probe_->wait_for("menu-window open");
    ASSERT_TRUE(menu) << probe_->transcript();
    EXPECT_NE(menu->find(" Показать Dorvi|Выйти"), std::string::npos) << *menu;
    int mx = 0, my = 0, mw = 0, mh = 0;
    std::sscanf(menu->c_str(), "menu-window open %d %d %d %d", &mx, &my, &mw, &mh);
    // Aims at the upper quarter of the menu, inside the first of its two items, "show". For
    // example, a menu at 216,216 that is 100×60 gives (266, 231).
    ASSERT_TRUE(run_command({"xdotool", "mousemove", std::to_string(mx + mw / 2), std::to_string(my + mh / 4)}));
    // Lets the pointer settle over the item before the press.
    g_usleep(100000);
    ASSERT_TRUE(run_command({"xdotool", "click", "1"}));
    EXPECT_TRUE(probe_->wait_for("menu show")) << probe_->transcript();
}

TEST_F(SniTray, FollowsTheWatcherAwayAndBack) {
    // With the watcher gone, the probe is expected to fall back to XEmbed, then return and
    // re-register when the watcher comes back.
    host_.stop();
    EXPECT_TRUE(probe_->wait_for("backend XEmbed")) << probe_->transcript();
    ASSERT_TRUE(host_.start());
    EXPECT_TRUE(probe_->wait_for("backend StatusNotifierItem")) << probe_->transcript();
    EXPECT_TRUE(spin_until([&] { return !host_.item().empty(); })) << "the item did not register again";
}

}  // namespace
