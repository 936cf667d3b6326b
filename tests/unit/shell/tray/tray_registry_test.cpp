#include "shell/tray/tray.h"

#include <gtest/gtest.h>

namespace {

using namespace shell;

TEST(TrayRegistry, IconHandlersHearOnlyTheirTrayTheLatestOneWhileItIsKept) {
    TrayRegistry registry;
    std::vector<std::string> heard;
    registry.set_icon_handler("tray-1", [&](const TrayIconEvent& e) { heard.push_back("old:" + e.id); });
    registry.set_icon_handler("tray-1", [&](const TrayIconEvent& e) { heard.push_back("icon:" + e.id); });

    TrayIconEvent click;
    click.id = "tray-1";
    registry.dispatch(click);
    click.id = "tray-2";
    registry.dispatch(click);
    registry.remove("tray-1");
    click.id = "tray-1";
    registry.dispatch(click);

    EXPECT_EQ(heard, (std::vector<std::string>{"icon:tray-1"}));
}

}  // namespace
