// Images, menus and tray icons as resources of the page, on the mock runtime.

#include <gtest/gtest.h>

#include "commands_fixture.h"

namespace shell::test {
namespace {

// The messages the page's channel `id` received, in order.
std::vector<nlohmann::json> channel_messages(const mock::MockRuntime& rt, std::uint32_t id) {
    std::vector<nlohmann::json> out;
    // Deliveries that are not a ChannelMessage, such as a ChannelEnd, and messages for other
    // channels are skipped. Each kept body is parsed as JSON, so a body that is not valid JSON
    // makes parse throw and fails the test.
    for (const auto& d : rt.deliveries())
        if (const auto* m = std::get_if<ChannelMessage>(&d.message); m && m->channel == id)
            out.push_back(nlohmann::json::parse(response_body_text(m->body)));
    return out;
}

// Searches the native menu tree depth first and checks each entry before its children, so the
// first match in that order wins. It returns nullptr when no entry at any depth has the text. The
// pointer points into items, so it is valid only while that vector lives.
const NativeMenuItem* find_text(const std::vector<NativeMenuItem>& items, const std::string& text) {
    for (const auto& item : items) {
        if (item.text == text) return &item;
        // Recursing into item.items is what finds submenu entries such as "Deep" under "More". An
        // entry with no children gives nullptr, and the loop goes on to its next sibling.
        if (const auto* inner = find_text(item.items, text)) return inner;
    }
    return nullptr;
}

// Makes a 2×1 image, reads back its size and bytes, and releases it. Then a read and a second
// close on the freed id must both be refused, and bad input to each image constructor must fail
// with a fixed text.
TEST_F(Commands, ImageRoundTripAndRelease) {
    // Two pixels of four bytes each gives 2 × 1 × 4 = 8 values, which matches width 2 and height
    // 1.
    const nlohmann::json pixels = {255, 0, 0, 255, 0, 255, 0, 128};
    const auto rid = call("plugin:image|new", {{"rgba", pixels}, {"width", 2}, {"height", 1}});
    ASSERT_TRUE(rid.is_number_unsigned());
    EXPECT_EQ(call("plugin:image|size", {{"rid", rid}}), (nlohmann::json{{"width", 2}, {"height", 1}}));
    EXPECT_EQ(call("plugin:image|rgba", {{"rid", rid}}), pixels);
    EXPECT_EQ(call("plugin:resources|close", {{"rid", rid}}), nullptr);
    // Image reads and a second close on the freed id give the same text, so a double release is
    // reported rather than ignored.
    const std::string gone = "resource id " + std::to_string(rid.get<int>()) + " does not exist";
    EXPECT_EQ(error("plugin:image|rgba", {{"rid", rid}}), gone);
    EXPECT_EQ(error("plugin:resources|close", {{"rid", rid}}), gone);
    // A freed id is not given out again.
    EXPECT_NE(call("plugin:image|new", {{"rgba", pixels}, {"width", 1}, {"height", 2}}), rid);

    // Width 3 and height 1 need 3 × 1 × 4 = 12 bytes, but pixels holds only 8, so construction
    // fails and the text names both counts.
    EXPECT_EQ(error("plugin:image|new", {{"rgba", pixels}, {"width", 3}, {"height", 1}}),
              "the RGBA data holds 8 bytes; 3×1 pixels need 12");
    // Each RGBA value must fit a byte. 256 is one past the u8 range, so argument reading fails
    // before any image is built.
    EXPECT_EQ(error("plugin:image|new", {{"rgba", {1, 256}}, {"width", 1}, {"height", 1}}),
              "invalid args `rgba` for command `new`: invalid value: integer `256`, expected u8");
    EXPECT_EQ(error("plugin:image|from_bytes", {{"bytes", {1, 2, 3}}}),
              "unsupported image format (PNG, JPEG and ICO are read)");
    // /proc exists but is not a regular file, so the path reader refuses it before any decoding is
    // tried.
    EXPECT_EQ(error("plugin:image|from_path", {{"path", "/proc"}}),
              "cannot read the image `/proc`: not a regular file");
    // Resource ids are read as u32, so a negative id fails at argument reading rather than at
    // lookup.
    EXPECT_EQ(error("plugin:resources|close", {{"rid", -1}}),
              "invalid args `rid` for command `close`: invalid value: integer `-1`, expected u32");
}

// An image made by the main page is refused when the "side" webview asks for it, so each webview
// reaches only its own resources. A menu id passed to an image command then shows that ids are
// also checked by kind.
TEST_F(Commands, ResourcesBelongToTheirWebView) {
    const auto rid = call("plugin:image|new", {{"rgba", {0, 0, 0, 0}}, {"width", 1}, {"height", 1}});
    // The call goes straight to the runtime so that it can come from a webview other than the
    // caller's. The answer is only ready after pump runs.
    auto from_side = shell_.rt->invoke(shell_.webview("side"), "plugin:image|size",
                                       nlohmann::json{{"rid", rid}}.dump());
    shell_.rt->pump();
    EXPECT_FALSE(from_side->ok());
    // The reply to new is an array whose first element, menu[0], is the new resource id.
    const auto menu = call("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"text", "x"}}}});
    EXPECT_EQ(error("plugin:image|size", {{"rid", menu[0]}}),
              "resource id " + menu[0].dump() + " is not an image");
}

TEST_F(Commands, MenuEntriesPopUpAndReportToTheirHandlers) {
    // The four entries cover a plain item with an accelerator, a check item, a predefined
    // separator chosen by "item", and a submenu whose "items" holds a nested entry. Each handler
    // names its channel by a "__CHANNEL__:N" reference.
    const auto menu = call("plugin:menu|new",
                           {{"kind", "Menu"},
                            {"options",
                             {{"items",
                               {{{"id", "open"}, {"text", "Open"}, {"accelerator", "Ctrl+O"}, {"handler", "__CHANNEL__:7"}},
                                {{"kind", "Check"}, {"id", "wrap"}, {"text", "Wrap"}, {"checked", false}, {"handler", "__CHANNEL__:8"}},
                                {{"item", "Separator"}},
                                {{"text", "More"}, {"items", {{{"id", "deep"}, {"text", "Deep"}, {"handler", "__CHANNEL__:9"}}}}}}}}}});
    const auto rid = menu[0];
    // Gives one array per direct entry, used here as [rid, id, kind]. The nested "deep" entry is
    // not listed at this level.
    const auto items = call("plugin:menu|items", {{"rid", rid}, {"kind", "Menu"}});
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0][1], "open");
    EXPECT_EQ(items[1][2], "Check");
    EXPECT_EQ(items[2][2], "Predefined");
    EXPECT_EQ(items[3][2], "Submenu");

    // The mock records the popup instead of showing it, so the native entry tree and the position
    // can be inspected.
    EXPECT_EQ(call("plugin:menu|popup", {{"rid", rid}, {"kind", "Menu"}, {"at", {{"x", 5}, {"y", 6}}}}), nullptr);
    const auto popups = shell_.rt->popups();
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].at, (PhysicalPosition{5, 6}));
    ASSERT_EQ(popups[0].items.size(), 4u);
    EXPECT_EQ(popups[0].items[2].kind, NativeMenuItem::Kind::Separator);
    EXPECT_EQ(popups[0].items[0].accelerator, "Ctrl+O");
    // Because find_text searches depth first, it finds "Deep" inside the More submenu.
    const auto* deep = find_text(popups[0].items, "Deep");
    const auto* wrap = find_text(popups[0].items, "Wrap");
    ASSERT_TRUE(deep && wrap);

    // The user picks entries: each handler hears its own id; a check entry flips.
    popups[0].on_activate(deep->key);
    // Both entries are activated before a single pump. Each delivery still goes to the channel
    // named by that entry's handler, and channel 7 hears nothing because "open" was never picked.
    popups[0].on_activate(wrap->key);
    shell_.rt->pump();
    EXPECT_EQ(channel_messages(*shell_.rt, 9), std::vector<nlohmann::json>{"deep"});
    EXPECT_EQ(channel_messages(*shell_.rt, 8), std::vector<nlohmann::json>{"wrap"});
    EXPECT_TRUE(channel_messages(*shell_.rt, 7).empty());
    // Activating the check entry through the popup flipped its state from false to true.
    EXPECT_EQ(call("plugin:menu|is_checked", {{"rid", items[1][0]}, {"kind", "Check"}}), true);

    // Editing the menu.
    EXPECT_EQ(call("plugin:menu|remove_at", {{"rid", rid}, {"position", 2}})[2], "Predefined");
    // After the removal at position 2, three entries remain, so position 9 is past the end.
    // remove_at then answers null rather than failing.
    EXPECT_EQ(call("plugin:menu|remove_at", {{"rid", rid}, {"position", 9}}), nullptr);
    // Inserting at position 0 puts "first" ahead of "open".
    EXPECT_EQ(call("plugin:menu|insert", {{"rid", rid}, {"items", {{{"id", "first"}, {"text", "First"}}}}, {"position", 0}}),
              nullptr);
    // get matches only direct entries. Element 1 of the reply is the entry's id.
    EXPECT_EQ(call("plugin:menu|get", {{"rid", rid}, {"id", "first"}})[1], "first");
    EXPECT_EQ(call("plugin:menu|get", {{"rid", rid}, {"id", "deep"}}), nullptr);  // not a direct entry
    // set_text on the entry's own rid changes the entry in place, and text reads the new value
    // back.
    EXPECT_EQ(call("plugin:menu|set_text", {{"rid", items[0][0]}, {"text", "Open…"}}), nullptr);
    EXPECT_EQ(call("plugin:menu|text", {{"rid", items[0][0]}}), "Open…");
    // A second removal of the same entry fails with the entry's id in the text, so remove is not
    // silent on an absent entry.
    EXPECT_EQ(call("plugin:menu|remove", {{"rid", rid}, {"item", items[0]}}), nullptr);
    EXPECT_EQ(error("plugin:menu|remove", {{"rid", rid}, {"item", items[0]}}), "the entry `open` is not in this menu");

    // What a menu entry cannot do.
    EXPECT_EQ(error("plugin:menu|append", {{"rid", items[0][0]}, {"items", {{{"text", "x"}}}}}),
              "the entry `open` is not a menu");
    // A plain item refuses set_checked, since only check entries carry a checked state.
    EXPECT_EQ(error("plugin:menu|set_checked", {{"rid", items[0][0]}, {"checked", true}}),
              "only a check entry is checked or not");
    // items[3] is the More submenu, and appending it to itself is refused.
    EXPECT_EQ(error("plugin:menu|append", {{"rid", items[3][0]}, {"items", {items[3]}}}),
              "a menu entry cannot hold itself");
    // menu is the top-level Menu, which may not become an entry of the submenu.
    EXPECT_EQ(error("plugin:menu|append", {{"rid", items[3][0]}, {"items", {menu}}}),
              "a menu cannot be an entry of another menu");
    EXPECT_EQ(error("plugin:menu|new", {{"kind", "Button"}}),
              "invalid args `kind` for command `new`: invalid value: string \"Button\", expected a menu entry kind");
    // Asking for the menu's text as a Check fails on the kind check before any text is read.
    EXPECT_EQ(error("plugin:menu|text", {{"rid", rid}, {"kind", "Check"}}),
              "resource id " + rid.dump() + " is not a Check");
}

// Registers an application menu listener, then activates entries three ways: through the popup,
// through the main window's menu bar and through the tray icon's menu. The listener hears each id
// in the order it was activated.
TEST_F(Commands, EveryPageMenuReachesTheApplicationsMenuListeners) {
    auto heard = std::make_shared<std::vector<std::string>>();
    // The vector is held in a shared_ptr so that both the stored lambda and the test see the same
    // list.
    shell_.handle().add_menu_listener([heard](AppHandle&, MenuEvent e) { heard->push_back(e.id); });
    const auto menu = call("plugin:menu|new",
                           {{"kind", "Menu"},
                            {"options",
                             {{"items",
                               {{{"id", "show"}, {"text", "Show"}, {"handler", "__CHANNEL__:31"}},
                                {{"text", "More"}, {"items", {{{"kind", "Check"}, {"id", "quit"}, {"text", "Quit"}}}}},
                                {{"item", "Separator"}}}}}}});
    // One menu serves as the popup, the window menu and the tray menu. A key taken from the
    // popup's tree therefore also activates the matching entry on the bar and in the tray.
    call("plugin:menu|popup", {{"rid", menu[0]}, {"kind", "Menu"}});
    call("plugin:menu|set_as_window_menu", {{"rid", menu[0]}});
    call("plugin:tray|new", {{"options", {{"id", "page-tray"}, {"menu", menu}}}});
    const auto popup = shell_.rt->popups().at(0);
    const auto* show = find_text(popup.items, "Show");
    const auto* quit = find_text(popup.items, "Quit");
    ASSERT_TRUE(show && quit);

    popup.on_activate(show->key);
    // "quit" is a check entry with no handler and sits inside More, yet it still reaches the
    // application listener.
    shell_.rt->window("main")->on_menu_bar(quit->key);
    shell_.rt->trays().begin()->second.callbacks.on_menu(show->key);
    shell_.rt->pump();
    // The three activations give three ids: show from the popup, quit from the menu bar, and show
    // from the tray.
    EXPECT_EQ(*heard, (std::vector<std::string>{"show", "quit", "show"}));
    // The page's own handler hears its entry as before.
    EXPECT_EQ(channel_messages(*shell_.rt, 31), (std::vector<nlohmann::json>{"show", "show"}));
}

TEST_F(Commands, WindowMenusFollowTheirChanges) {
    // The default menu is built without arguments. Once set as the window menu, it gives main's
    // bar five top entries.
    const auto menu = call("plugin:menu|create_default");
    EXPECT_EQ(call("plugin:menu|set_as_window_menu", {{"rid", menu[0]}}), nullptr);
    const auto bar = shell_.rt->window("main")->menu_bar;
    ASSERT_EQ(bar.size(), 5u);
    EXPECT_EQ(bar[1].text, "Edit");
    // Only the calling page's window, main, gets the menu, so side's bar stays empty.
    EXPECT_TRUE(shell_.rt->window("side")->menu_bar.empty());
    const auto edit = call("plugin:menu|items", {{"rid", menu[0]}})[1];
    // The bar shows the renamed Edit submenu at once, without the menu being set again.
    EXPECT_EQ(call("plugin:menu|set_text", {{"rid", edit[0]}, {"text", "Правка"}}), nullptr);
    EXPECT_EQ(shell_.rt->window("main")->menu_bar[1].text, "Правка");
    const auto other = call("plugin:menu|new", {{"kind", "Menu"}});
    // Setting another menu answers with the previous one: its element 1 matches that of the
    // default menu. The new, empty menu clears the bar.
    EXPECT_EQ(call("plugin:menu|set_as_window_menu", {{"rid", other[0]}})[1], menu[1]);
    EXPECT_TRUE(shell_.rt->window("main")->menu_bar.empty());
    // On the mock, both of these commands answer null, even when given a submenu's rid.
    for (const char* cmd : {"set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp"})
        EXPECT_EQ(call(std::string("plugin:menu|") + cmd, {{"rid", edit[0]}}), nullptr);
}

TEST_F(Commands, PageTrayIconsLiveUntilReleased) {
    const auto menu = call("plugin:menu|new",
                           {{"kind", "Menu"}, {"options", {{"items", {{{"id", "hello"}, {"text", "Hello"}, {"handler", "__CHANNEL__:21"}}}}}}});
    // The tray is given an id, a tooltip, a 1×1 icon of 4 bytes, the page menu, and a handler for
    // icon events on channel 22. Element 1 of the reply is the tray id.
    const auto tray = call("plugin:tray|new",
                           {{"options",
                             {{"id", "page-tray"},
                              {"tooltip", "Page"},
                              {"icon", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}},
                              {"menu", menu}}},
                            {"handler", "__CHANNEL__:22"}});
    ASSERT_EQ(tray[1], "page-tray");
    auto trays = shell_.rt->trays();
    ASSERT_EQ(trays.size(), 1u);
    // Each native tray maps to what was shown for it. native is kept as the key to find this tray
    // again in later reads.
    auto& [native, shown] = *trays.begin();
    EXPECT_EQ(shown.settings.id, "page-tray");
    EXPECT_EQ(shown.settings.tooltip, "Page");
    ASSERT_TRUE(shown.settings.icon.has_value());
    EXPECT_EQ(shown.settings.icon->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    ASSERT_EQ(shown.settings.menu.size(), 1u);

    // The icon's events and its menu reach the page.
    shown.callbacks.on_event({{"type", "Click"}, {"id", "page-tray"}});
    // The icon event is passed on to channel 22 unchanged. The menu key instead reaches the
    // entry's own handler on channel 21. Neither delivery is seen until the pump.
    shown.callbacks.on_menu(shown.settings.menu[0].key);
    shell_.rt->pump();
    const nlohmann::json click = {{"type", "Click"}, {"id", "page-tray"}};
    EXPECT_EQ(channel_messages(*shell_.rt, 22), std::vector<nlohmann::json>{click});
    EXPECT_EQ(channel_messages(*shell_.rt, 21), std::vector<nlohmann::json>{"hello"});

    // Setters and a change of its menu show at once.
    EXPECT_EQ(call("plugin:tray|set_tooltip", {{"rid", tray[0]}, {"tooltip", "Changed"}}), nullptr);
    EXPECT_EQ(call("plugin:tray|set_visible", {{"rid", tray[0]}, {"visible", false}}), nullptr);
    const auto entry = call("plugin:menu|get", {{"rid", menu[0]}, {"id", "hello"}});
    EXPECT_EQ(call("plugin:menu|set_enabled", {{"rid", entry[0]}, {"enabled", false}}), nullptr);
    // trays is re-read here because the earlier trays is a copy taken before the setters ran. The
    // disabled entry shows through the tray's menu.
    const auto now = shell_.rt->trays().at(native).settings;
    EXPECT_EQ(now.tooltip, "Changed");
    EXPECT_FALSE(now.visible);
    EXPECT_FALSE(now.menu.at(0).enabled);
    // Each remaining setter gets the tray's rid added to its arguments and must answer null.
    // SCOPED_TRACE names the command that fails.
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"set_title", {{"title", "t"}}},
             {"set_icon", {{"icon", nullptr}}},
             {"set_icon_as_template", {{"asTemplate", true}}},
             {"set_icon_with_as_template", {{"icon", nullptr}, {"asTemplate", false}}},
             {"set_menu", {{"menu", nullptr}}},
             {"set_temp_dir_path", {{"path", "/tmp"}}},
             {"set_show_menu_on_left_click", {{"onLeft", false}}}}) {
        SCOPED_TRACE(cmd);
        auto with_rid = args;
        with_rid["rid"] = tray[0];
        EXPECT_EQ(call("plugin:tray|" + cmd, with_rid), nullptr);
    }

    // Tray ids must be unique among live trays, so a second tray with the same id is refused.
    EXPECT_EQ(error("plugin:tray|new", {{"options", {{"id", "page-tray"}}}}),
              "a tray icon with the id `page-tray` already exists");
    EXPECT_EQ(call("plugin:tray|get_by_id", {{"id", "page-tray"}}), tray[0]);
    // An unknown id answers null rather than an error.
    EXPECT_EQ(call("plugin:tray|get_by_id", {{"id", "dorvi-tray"}}), nullptr);
    // Closing the tray's resource removes the native tray, drops its id from get_by_id and makes
    // the rid unknown.
    EXPECT_EQ(call("plugin:resources|close", {{"rid", tray[0]}}), nullptr);
    EXPECT_TRUE(shell_.rt->trays().empty());
    EXPECT_EQ(call("plugin:tray|get_by_id", {{"id", "page-tray"}}), nullptr);
    EXPECT_EQ(error("plugin:tray|set_tooltip", {{"rid", tray[0]}, {"tooltip", "x"}}),
              "resource id " + tray[0].dump() + " does not exist");
}

TEST_F(Commands, TrayIconsGoByIdOrWithTheirWindow) {
    const auto a = call("plugin:tray|new", {{"options", {{"id", "a"}}}});
    call("plugin:tray|new", {{"options", {{"id", "b"}}}});
    EXPECT_EQ(shell_.rt->trays().size(), 2u);
    // remove_by_id drops both the tray and its resource, so closing its rid afterwards fails.
    // Repeating remove_by_id for an id that is gone answers null.
    EXPECT_EQ(call("plugin:tray|remove_by_id", {{"id", "a"}}), nullptr);
    EXPECT_EQ(shell_.rt->trays().size(), 1u);
    EXPECT_EQ(error("plugin:resources|close", {{"rid", a[0]}}), "resource id " + a[0].dump() + " does not exist");
    EXPECT_EQ(call("plugin:tray|remove_by_id", {{"id", "a"}}), nullptr);
    // Closing the window releases what its pages held.
    shell_.rt->request_close(shell_.window("main"));
    // The close only takes effect on pump. It releases tray b, which the main page made, so no
    // tray is left.
    shell_.rt->pump();
    EXPECT_TRUE(shell_.rt->trays().empty());
}

}  // namespace
}  // namespace shell::test
