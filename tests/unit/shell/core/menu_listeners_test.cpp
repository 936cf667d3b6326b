// The application-wide menu listeners: every activated item, whoever's menu it is in.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"

namespace shell::test {
namespace {

// On the loop thread, activating an item calls every listener at once, in the order added. From
// another thread the event waits in the queue until pump(), and the listeners still run on the
// loop thread, so no " off the loop" suffix appears.
TEST(MenuListeners, EachHearsEveryItemInTheOrderAddedOnTheLoop) {
    MockShell shell;
    shell.start();
    auto heard = std::make_shared<std::vector<std::string>>();
    for (const char* name : {"a", "b"})
        shell.handle().add_menu_listener([heard, name](AppHandle& app, MenuEvent event) {
            heard->push_back(std::string(name) + ":" + event.id + (app.is_loop_thread() ? "" : " off the loop"));
        });
    shell.handle().menu_item_activated(MenuEvent{"show"});
    std::thread([&] { shell.handle().menu_item_activated(MenuEvent{"quit"}); }).join();
    // From another thread the event waits for the loop.
    EXPECT_EQ(*heard, (std::vector<std::string>{"a:show", "b:show"}));
    shell.rt->pump();
    EXPECT_EQ(*heard, (std::vector<std::string>{"a:show", "b:show", "a:quit", "b:quit"}));
}

// The first listener adds a second one while handling "x"; that new listener does not hear "x" but
// hears from "y" on, giving first:x, first:y, later:y.
TEST(MenuListeners, OneAddedWhileOthersHearHearsFromTheNextEvent) {
    MockShell shell;
    shell.start();
    auto heard = std::make_shared<std::vector<std::string>>();
    shell.handle().add_menu_listener([heard](AppHandle& app, MenuEvent event) {
        heard->push_back("first:" + event.id);
        if (heard->size() == 1)
            app.add_menu_listener([heard](AppHandle&, MenuEvent e) { heard->push_back("later:" + e.id); });
    });
    shell.handle().menu_item_activated(MenuEvent{"x"});
    shell.handle().menu_item_activated(MenuEvent{"y"});
    EXPECT_EQ(*heard, (std::vector<std::string>{"first:x", "first:y", "later:y"}));
}

}  // namespace
}  // namespace shell::test
