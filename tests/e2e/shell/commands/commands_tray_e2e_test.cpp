// A tray icon made by the page appears in a real XEmbed tray (trayer), its menu opens on a
// real right click (xdotool) and the picked entry reaches the page; released, it goes.

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>

#include "commands_session.h"
#include "shell/gtk/gtk_runtime.h"
#include "shell/tray/tray.h"

namespace shell_test {
namespace {

// The open popup menu's window, if one is shown.
std::optional<GdkRectangle> open_menu() {
    std::optional<GdkRectangle> found;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* t = toplevels; t; t = t->next) {
        GtkWidget* w = GTK_WIDGET(t->data);
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
        if (!gtk_widget_get_mapped(w) || !child || !GTK_IS_MENU(child)) continue;
        GdkRectangle r{};
        gdk_window_get_origin(gtk_widget_get_window(w), &r.x, &r.y);
        r.width = gtk_widget_get_allocated_width(w);
        r.height = gtk_widget_get_allocated_height(w);
        found = r;
    }
    g_list_free(toplevels);
    return found;
}

TEST(CommandsTrayE2E, PageTrayIconShowsItsMenuAndReportsThePick) {
    LoopbackServer server(COMMANDS_TEST_PAGES, kDevPort);
    Recorder recorder;
    const int code = run_with_plugins(recorder, [](Session& s) {
        ASSERT_EQ(s.js("const S = __SHELL__; window.picked = []; window.clicks = [];"
                       " const hello = await S.menu.MenuItem.new({id: 'hello', text: 'Hello from the page',"
                       "   action: id => window.picked.push(id)});"
                       " const menu = await S.menu.Menu.new({items: [hello]});"
                       " const icon = await S.image.Image.fromBytes(new Uint8Array(await (await fetch('/pic.png')).arrayBuffer()));"
                       " window.tray = await S.tray.TrayIcon.new({id: 'page-tray', icon, menu, tooltip: 'Page tray',"
                       "   action: e => window.clicks.push(e.type + ' ' + e.button + ' ' + e.buttonState)});"
                       " return window.tray.id;"),
                  ok("page-tray"));
        // The tray may still move a new icon (it widens its row once the icon is in): click
        // where it has settled, and again if a busy session let the click go astray.
        const auto settled_icon = [&]() -> std::optional<shell::TrayRect> {
            std::optional<shell::TrayRect> last;
            auto since = std::chrono::steady_clock::now();
            const bool settled = s.wait_until([&] {
                auto* icon = s.runtime().page_tray_icon("page-tray");
                auto now = icon ? icon->xembed_geometry() : std::nullopt;
                if (!now || now->width == 0) return false;
                const bool unchanged = last && last->x == now->x && last->y == now->y &&
                                       last->width == now->width && last->height == now->height;
                if (!unchanged) since = std::chrono::steady_clock::now();
                last = now;
                return std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(500);
            }, 20);
            return settled ? last : std::nullopt;
        };
        std::optional<GdkRectangle> menu;
        for (int attempt = 0; attempt < 3 && !menu; ++attempt) {
            const auto rect = settled_icon();
            ASSERT_TRUE(rect) << "the page's icon never settled in the tray";
            const int x = rect->x + static_cast<int>(rect->width) / 2;
            const int y = rect->y + static_cast<int>(rect->height) / 2;
            ASSERT_EQ(sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 3"), 0);
            s.wait_until([&] { return (menu = open_menu()).has_value() && menu->height > 1; }, 5);
            if (menu && menu->height <= 1) menu.reset();
        }
        ASSERT_TRUE(menu) << "no menu opened";
        EXPECT_TRUE(s.wait_until([&] {
            return s.js("return window.clicks.slice(-2);") == ok({"Click Right Down", "Click Right Up"});
        }, 5)) << s.js("return window.clicks;");
        ASSERT_EQ(sh("xdotool mousemove " + std::to_string(menu->x + menu->width / 2) + " " +
                     std::to_string(menu->y + menu->height / 2) + " click 1"),
                  0);
        EXPECT_TRUE(s.wait_until([&] { return s.js("return window.picked;") == ok({"hello"}); }, 10))
            << s.js("return window.picked;");

        // Released by the page, the icon leaves the tray.
        ASSERT_EQ(s.js("await window.tray.close(); return await __SHELL__.tray.TrayIcon.getById('page-tray');"),
                  ok(nullptr));
        EXPECT_EQ(s.runtime().page_tray_icon("page-tray"), nullptr);
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace shell_test
