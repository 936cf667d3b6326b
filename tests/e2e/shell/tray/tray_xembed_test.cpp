// The tray icon in a real XEmbed tray (trayer), driven by real pointer clicks (xdotool).

#include "probe_process.h"
#include "sni_host.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sstream>

namespace {

using namespace std::chrono_literals;

// Screen rectangle as printed by the probe: x, y, width, height.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// Parses the four integers after the prefix; any that are missing stay 0.
Rect rect_after(const std::string& line, const std::string& prefix) {
    std::istringstream in(line.substr(prefix.size()));
    Rect r;
    in >> r.x >> r.y >> r.w >> r.h;
    return r;
}

// The colour on screen at a point, as 0xRRGGBB.
unsigned long pixel_at(int x, int y) {
    // Opens a separate display connection for each call, leaving the test's GTK state untouched.
    Display* d = XOpenDisplay(nullptr);
    // 0xffffffff is outside the 24-bit range, so a failure never equals a real colour.
    if (!d) return 0xffffffff;
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long p = image ? XGetPixel(image, 0, 0) & 0xffffff : 0xffffffff;
    if (image) XDestroyImage(image);
    XCloseDisplay(d);
    return p;
}

// A failed ASSERT returns from this function only; the 100 ms pause lets the pointer settle before
// the click.
void click_at(int x, int y, int button) {
    ASSERT_TRUE(run_command({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}));
    g_usleep(100000);
    ASSERT_TRUE(run_command({"xdotool", "click", std::to_string(button)}));
}

// Parameter "" runs the plain facility, and "--app" runs it inside a shell application.
class XembedTray : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(probe_.start_error().empty()) << probe_.start_error();
        ASSERT_TRUE(probe_.wait_for("backend XEmbed")) << probe_.transcript();
        // The tray may report "embedded none" before placing the icon, so those lines are skipped,
        // with up to 15 s allowed for each wait.
        auto embedded = probe_.wait_for("embedded ", 15s);
        while (embedded && *embedded == "embedded none") embedded = probe_.wait_for("embedded ", 15s);
        ASSERT_TRUE(embedded) << "the icon never embedded\n" << probe_.transcript();
        icon_ = rect_after(*embedded, "embedded ");
        ASSERT_GT(icon_.w, 0);
        // Clears the probe's lines so each test sees only what follows its own actions.
        probe_.forget();
        cx_ = icon_.x + icon_.w / 2;
        cy_ = icon_.y + icon_.h / 2;
    }
    // An empty parameter has '\0' as its first character and so adds no argument.
    ProbeProcess probe_{GetParam()[0] ? std::vector<std::string>{TRAY_PROBE, GetParam()}
                                      : std::vector<std::string>{TRAY_PROBE}};
    Rect icon_;
    int cx_ = 0, cy_ = 0;
};

TEST_P(XembedTray, ShowsItsPictureAndTooltip) {
    // The tray may still move the icon (an icon that left just before is taken out late):
    // follow it.
    bool painted = false;
    // Up to 200 rounds, each waiting up to 50 ms for a new position, re-centring whenever the tray
    // moves the icon.
    for (int i = 0; i < 200 && !painted; ++i) {
        // 0x20c040 is kColour's RGB part.
        painted = pixel_at(cx_, cy_) == 0x20c040;
        if (painted) break;
        if (auto moved = probe_.wait_for("embedded ", 50ms); moved && *moved != "embedded none") {
            icon_ = rect_after(*moved, "embedded ");
            cx_ = icon_.x + icon_.w / 2;
            cy_ = icon_.y + icon_.h / 2;
        }
    }
    EXPECT_TRUE(painted) << std::hex << pixel_at(cx_, cy_) << std::dec << " at " << cx_ << "," << cy_ << "\n"
                         << probe_.transcript();

    // A pointer that was over the icon while the tray moved it may get no tooltip: point again.
    std::optional<std::string> tip;
    for (int attempt = 0; attempt < 3 && !tip; ++attempt) {
        ASSERT_TRUE(run_command({"xdotool", "mousemove", std::to_string(cx_), std::to_string(cy_)}));
        // A small relative move produces real motion over the icon after the jump.
        run_command({"xdotool", "mousemove_relative", "1", "1"});
        tip = probe_.wait_for("tooltip shown", 4s);
        // Moves the pointer off the icon, so the next attempt enters it afresh.
        if (!tip) run_command({"xdotool", "mousemove", "0", "500"});
    }
    ASSERT_TRUE(tip) << probe_.transcript();
    EXPECT_EQ(*tip, "tooltip shown Подсказка зонда");
}

TEST_P(XembedTray, LeftClickIsReportedAndOpensNoMenu) {
    click_at(cx_, cy_, 1);
    // The XEmbed icon reports both press and release of a click.
    EXPECT_TRUE(probe_.wait_for("icon Click Left Down probe-tray")) << probe_.transcript();
    EXPECT_TRUE(probe_.wait_for("icon Click Left Up probe-tray")) << probe_.transcript();
    EXPECT_FALSE(probe_.saw_within("menu-window open", 700ms)) << probe_.transcript();

    // Two clicks 60 ms apart count as a double click.
    ASSERT_TRUE(run_command({"xdotool", "click", "--repeat", "2", "--delay", "60", "1"}));
    EXPECT_TRUE(probe_.wait_for("icon DoubleClick Left probe-tray")) << probe_.transcript();
}

TEST_P(XembedTray, RightClickOpensTheMenuAndAnItemDeliversItsId) {
    click_at(cx_, cy_, 3);
    EXPECT_TRUE(probe_.wait_for("icon Click Right Down probe-tray")) << probe_.transcript();
    EXPECT_TRUE(probe_.wait_for("icon Click Right Up probe-tray")) << probe_.transcript();
    auto menu = probe_.wait_for("menu-window open", 5s);
    ASSERT_TRUE(menu) << probe_.transcript();
    EXPECT_NE(menu->find(" Показать Dorvi|Выйти"), std::string::npos) << *menu;

    // The lower of the two items.
    const Rect m = rect_after(*menu, "menu-window open ");
    // Three quarters of the height falls in the lower item, "quit".
    click_at(m.x + m.w / 2, m.y + m.h * 3 / 4, 1);
    auto item = probe_.wait_for("menu quit", 5s);
    ASSERT_TRUE(item) << probe_.transcript();
    // Only the application path reports the thread, so only it is checked for "on-loop".
    if (GetParam()[0]) {
        EXPECT_EQ(*item, "menu quit on-loop");
    }
    EXPECT_TRUE(probe_.wait_for("menu-window closed", 5s)) << probe_.transcript();
}

TEST_P(XembedTray, GivesWayToAStatusNotifierHostAndComesBack) {
    sni_test::Host host;
    // Starting a watcher while the icon is embedded should move it to StatusNotifierItem and out
    // of the tray; stopping the watcher should bring it back.
    ASSERT_TRUE(host.start());
    EXPECT_TRUE(probe_.wait_for("backend StatusNotifierItem")) << probe_.transcript();
    EXPECT_TRUE(probe_.wait_for("embedded none")) << "still in the XEmbed tray\n" << probe_.transcript();
    EXPECT_TRUE(sni_test::spin_until([&] { return !host.item().empty(); }));

    host.stop();
    EXPECT_TRUE(probe_.wait_for("backend XEmbed")) << probe_.transcript();
    auto embedded = probe_.wait_for("embedded ");
    ASSERT_TRUE(embedded) << probe_.transcript();
    EXPECT_NE(*embedded, "embedded none");
}

// The facility on its own, and inside a shell application with the application's handlers.
INSTANTIATE_TEST_SUITE_P(Ways, XembedTray, ::testing::Values("", "--app"),
                         [](const auto& info) { return info.param[0] ? "InApp" : "Facility"; });

TEST(NoSessionBus, TheIconStillComesUpInTheTray) {
    // A bus address that cannot be reached leaves no StatusNotifierItem path, so the icon must
    // come up through XEmbed alone.
    ProbeProcess probe({TRAY_PROBE}, {"", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}});
    EXPECT_TRUE(probe.wait_for("backend XEmbed")) << probe.transcript();
    auto embedded = probe.wait_for("embedded ", 15s);
    while (embedded && *embedded == "embedded none") embedded = probe.wait_for("embedded ", 15s);
    EXPECT_TRUE(embedded) << probe.transcript();
}

}  // namespace
