// The tray's settings and the two handlers: exact id matching, quitting, left release.

#include <gtest/gtest.h>

#include "fixture.h"
#include "lib/tray.h"

namespace dorvi::test {
namespace {

using Ops = std::vector<std::string>;

TEST(TraySettings, TwoItemsTooltipCopiedIconAndNoMenuOnLeftClick) {
    const base::Image icon{std::vector<std::uint8_t>(2 * 3 * 4, 0x7f), 2, 3};
    const shell::TraySettings s = tray_settings(icon);
    EXPECT_EQ(s.id, "dorvi-tray");
    EXPECT_EQ(s.tooltip, "Dorvi");
    EXPECT_FALSE(s.show_menu_on_left_click);
    ASSERT_EQ(s.menu.size(), 2u);
    EXPECT_EQ(s.menu[0].id, "show");
    EXPECT_EQ(s.menu[0].text, "Показать Dorvi");
    EXPECT_EQ(s.menu[0].text.size(), 22u);
    EXPECT_TRUE(s.menu[0].enabled);
    EXPECT_EQ(s.menu[1].id, "quit");
    EXPECT_EQ(s.menu[1].text, "Выйти");
    EXPECT_EQ(s.menu[1].text.size(), 10u);
    EXPECT_TRUE(s.menu[1].enabled);
    ASSERT_TRUE(s.picture);
    EXPECT_EQ(s.picture->rgba, icon.rgba);
    EXPECT_EQ(s.picture->width, 2u);
    EXPECT_EQ(s.picture->height, 3u);
    EXPECT_NE(s.picture->rgba.data(), icon.rgba.data());
}

TEST(TraySettings, APictureOfTheWrongSizeIsPassedOnForTheTrayToDrop) {
    const base::Image icon{std::vector<std::uint8_t>(7, 0), 2, 2};
    const shell::TraySettings s = tray_settings(icon);
    ASSERT_TRUE(s.picture);
    EXPECT_FALSE(s.picture->usable());
    EXPECT_EQ(s.menu.size(), 2u);
}

class TrayMenu : public QuittingReset {};

TEST_F(TrayMenu, ShowRestoresTheMainWindow) {
    MockApp app;
    app.start();
    on_tray_menu_event(app.handle(), shell::MenuEvent{"show"});
    EXPECT_EQ(app.rt->op_log(), kRestoreOps);
    EXPECT_FALSE(QUITTING.load());
}

TEST_F(TrayMenu, QuitSetsTheFlagThenExitsWithZeroInALaterTurn) {
    MockApp app;
    app.start();
    on_tray_menu_event(app.handle(), shell::MenuEvent{"quit"});
    EXPECT_TRUE(QUITTING.load());
    EXPECT_FALSE(app.rt->ended());  // posted, not carried out inside the handler
    app.rt->pump();
    EXPECT_TRUE(app.rt->ended());
    EXPECT_EQ(app.rt->exit_code(), 0);
}

TEST_F(TrayMenu, AnyOtherIdDoesNothing) {
    MockApp app;
    app.start();
    using namespace std::string_literals;
    for (const std::string& id : {"Show"s, "QUIT"s, "show "s, " quit"s, "sho"s, "shows"s, "quits"s, ""s,
                                  "qui"s, "open"s, "sh\0w"s, "quit\0"s}) {
        on_tray_menu_event(app.handle(), shell::MenuEvent{id});
    }
    app.rt->pump();
    EXPECT_TRUE(app.rt->op_log().empty());
    EXPECT_FALSE(QUITTING.load());
    EXPECT_FALSE(app.rt->ended());
}

TEST_F(TrayMenu, ShowWithoutAMainWindowDoesNothing) {
    MockApp app({}, {"other"});
    app.start();
    on_tray_menu_event(app.handle(), shell::MenuEvent{"show"});
    EXPECT_TRUE(app.rt->op_log().empty());
}

TEST(TrayIcon, OnlyAReleasedLeftClickRestoresTheWindow) {
    using K = shell::TrayIconEvent::Kind;
    using B = shell::MouseButton;
    using S = shell::MouseButtonState;
    struct Case {
        K kind;
        B button;
        S state;
        bool restores;
    };
    const Case cases[] = {
        {K::Click, B::Left, S::Up, true},        {K::Click, B::Left, S::Down, false},
        {K::Click, B::Right, S::Up, false},      {K::Click, B::Right, S::Down, false},
        {K::Click, B::Middle, S::Up, false},     {K::Click, B::Middle, S::Down, false},
        {K::DoubleClick, B::Left, S::Up, false}, {K::DoubleClick, B::Right, S::Up, false},
        {K::Enter, B::Left, S::Up, false},       {K::Move, B::Left, S::Up, false},
        {K::Leave, B::Left, S::Up, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(shell::to_string(c.kind)) + " " + shell::to_string(c.button) + " " +
                     shell::to_string(c.state));
        MockApp app;
        app.start();
        shell::TrayIconEvent event;
        event.kind = c.kind;
        event.id = "dorvi-tray";
        event.button = c.button;
        event.button_state = c.state;
        on_tray_icon_event(app.handle(), event);
        EXPECT_EQ(app.rt->op_log(), c.restores ? kRestoreOps : Ops{});
    }
}

TEST(ExitApp, OffTheLoopThreadTheRequestReachesTheLoop) {
    MockApp app;
    app.start();
    std::thread([&] { exit_app(app.handle(), 7); }).join();
    app.rt->pump();
    app.rt->pump();
    EXPECT_TRUE(app.rt->ended());
    EXPECT_EQ(app.rt->exit_code(), 7);
}

TEST(ExitAppDeathTest, WithTheLoopGoneTheProcessEndsWithTheCode) {
    EXPECT_EXIT(
        {
            MockApp app;
            app.start();
            app.rt->exit_loop(3);
            app.rt->pump();
            std::thread([&] { exit_app(app.handle(), 0); }).join();
            std::_Exit(9);  // not reached
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SetupTrayDeathTest, WithoutADefaultWindowIconSetupIsFatal) {
    // The mock shell is built without a context, so it has no default window icon.
    EXPECT_EXIT(
        {
            MockApp app;
            auto handle = app.handle();
            (void)setup_tray(handle);
        },
        ::testing::ExitedWithCode(101),
        "panicked at src/lib/tray.cpp:[0-9]+:[0-9]+:\nthe application's default window icon is missing");
}

}  // namespace
}  // namespace dorvi::test
