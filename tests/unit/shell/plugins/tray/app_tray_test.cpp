// The menu listeners of the application's trays: one per tray, however often it is built.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "shell/plugins/tray/app_tray.h"

namespace shell::test {
namespace {

using Heard = std::vector<std::string>;

// Each listener appends "name:id" to the shared list, so the name shows which handler heard the
// event. The shared_ptr capture keeps the list alive for as long as any copy of the listener is
// held.
MenuEventListener recorder(std::shared_ptr<Heard> heard, std::string name) {
    return [heard, name](AppHandle&, MenuEvent event) { heard->push_back(name + ":" + event.id); };
}

// A tray built twice under one id keeps only its latest handler, so "first" is never heard.
TEST(AppTrayMenu, ATrayBuiltAgainHasOneListenerWithTheLatestHandler) {
    MockShell shell;
    shell.start();
    const AppHandle app = shell.handle();
    auto heard = std::make_shared<Heard>();
    set_tray_menu_listener(app, "main-tray", recorder(heard, "first"));
    set_tray_menu_listener(app, "main-tray", recorder(heard, "second"));
    set_tray_menu_listener(app, "other-tray", recorder(heard, "other"));
    // A menu activation is not tied to a tray: one event reaches the listener of each tray. The
    // expected list puts main-tray before other-tray, so the order of calls is pinned too.
    app.menu_item_activated(MenuEvent{"show"});
    EXPECT_EQ(*heard, (Heard{"second:show", "other:show"}));

    // Built again without a handler, the tray hears nothing; the other tray still does.
    heard->clear();
    // A null handler leaves main-tray with no listener at all, while other-tray keeps its own.
    set_tray_menu_listener(app, "main-tray", nullptr);
    app.menu_item_activated(MenuEvent{"quit"});
    EXPECT_EQ(*heard, (Heard{"other:quit"}));
}

TEST(AppTrayMenu, AHandlerMayBuildItsTrayAgainWhileItHears) {
    MockShell shell;
    shell.start();
    const AppHandle app = shell.handle();
    auto heard = std::make_shared<Heard>();
    // The handler replaces its own listener while it is being called. The push after that call
    // needs the old closure and its capture of `heard` to stay alive until the handler returns.
    set_tray_menu_listener(app, "main-tray", [heard](AppHandle& a, MenuEvent event) {
        set_tray_menu_listener(a, "main-tray", recorder(heard, "rebuilt"));
        heard->push_back("first:" + event.id);  // its captures still alive
    });
    // The first activation calls only the old handler, since the replacement does not join a
    // dispatch already under way. The second calls only the replacement: {"first:show",
    // "rebuilt:show"}.
    app.menu_item_activated(MenuEvent{"show"});
    app.menu_item_activated(MenuEvent{"show"});
    EXPECT_EQ(*heard, (Heard{"first:show", "rebuilt:show"}));
}

TEST(AppTrayMenu, ATrayThatCannotBeBuiltAddsNoListener) {
    MockShell shell;
    shell.start();
    const AppHandle app = shell.handle();
    auto heard = std::make_shared<Heard>();
    TraySettings settings;
    settings.id = "main-tray";
    // The two menu items share the id "show", which makes build_tray fail.
    settings.menu = {{"show", "Show"}, {"show", "Again"}};
    ASSERT_FALSE(build_tray(app, settings, recorder(heard, "tray"), nullptr));
    // The failed build must not have registered its listener, so nothing is heard.
    app.menu_item_activated(MenuEvent{"show"});
    EXPECT_TRUE(heard->empty());
}

}  // namespace
}  // namespace shell::test
