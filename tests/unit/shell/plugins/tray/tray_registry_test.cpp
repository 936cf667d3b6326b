/*
 * Tests TrayRegistry's two kinds of receiver. Menu listeners accumulate, and each hears every menu
 * event. Icon handlers are keyed by tray id, one per tray: setting a handler again replaces it,
 * and remove drops it.
 */
#include "shell/plugins/tray/tray.h"

#include <gtest/gtest.h>

namespace {

using namespace shell;

TEST(TrayRegistry, MenuListenersHearEveryItemIconHandlersOnlyTheirTray) {
    TrayRegistry registry;
    std::vector<std::string> heard;
    registry.add_menu_listener([&](const MenuEvent& e) { heard.push_back("a:" + e.id); });
    registry.add_menu_listener([&](const MenuEvent& e) { heard.push_back("b:" + e.id); });
    registry.set_icon_handler("tray-1", [&](const TrayIconEvent& e) { heard.push_back("old:" + e.id); });
    // This replaces the "old" handler for tray-1, so "old" is never heard.
    registry.set_icon_handler("tray-1", [&](const TrayIconEvent& e) { heard.push_back("icon:" + e.id); });

    registry.dispatch(MenuEvent{"show"});
    TrayIconEvent click;
    click.id = "tray-1";
    registry.dispatch(click);
    click.id = "tray-2";
    // tray-2 has no handler, so this dispatch does nothing.
    registry.dispatch(click);
    registry.remove("tray-1");
    click.id = "tray-1";
    registry.dispatch(click);

    EXPECT_EQ(heard, (std::vector<std::string>{"a:show", "b:show", "icon:tray-1"}));
}

TEST(TrayRegistry, AListenerMayAddListenersWhileHearing) {
    TrayRegistry registry;
    int calls = 0;
    registry.add_menu_listener([&](const MenuEvent&) {
        ++calls;
        // A listener added during a dispatch is not called in that dispatch, so calls is 1. The
        // second dispatch calls both listeners (1 + 2 = 3) and adds a third.
        registry.add_menu_listener([&](const MenuEvent&) { ++calls; });
    });
    registry.dispatch(MenuEvent{"x"});
    EXPECT_EQ(calls, 1);
    registry.dispatch(MenuEvent{"x"});
    EXPECT_EQ(calls, 3);
}

}  // namespace
