// A small program that shows one tray icon and reports, one line each on stdout, what
// happens to it: the backend in use, where the XEmbed icon sits, the events handed to
// its handlers, and the menu and tooltip windows GTK puts on screen. Ends when stdin closes.
// With --app the icon is built by a shell application (GTK runtime, no windows) in its
// setup hook, and the handlers are the application's.

#include "shell/core/app.h"
#include "shell/gtk/gtk_runtime.h"
#include "shell/plugins/tray/app_tray.h"
#include "shell/tray/tray.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

using namespace shell;

// The probe's picture: 16×16, one colour, opaque.
constexpr std::uint8_t kColour[4] = {0x20, 0xc0, 0x40, 0xff};

// Set only in facility mode (no --app); in app mode the icon lives in the application's tray
// registry.
std::unique_ptr<TrayIcon> own_icon;
// Set in the setup hook so that observe() and the stdin handler can reach the running application;
// reset after run() returns.
std::optional<AppHandle> app;

// Returns nullptr before the app's setup hook has run or while no tray with the id "probe-tray"
// exists.
TrayIcon* current() {
    if (own_icon) return own_icon.get();
    TrayRegistry* trays = app ? app_trays(*app) : nullptr;
    return trays ? trays->find("probe-tray") : nullptr;
}
// The last line printed for each subject. observe() prints only on change, and the empty start
// values make the first poll print all four.
std::string last_backend, last_embedded, last_menu, last_tooltip;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Flushed at every line because stdout is normally block-buffered when it is a pipe, and the
    // reader waits for each line.
    std::fflush(stdout);
}

const char* backend_name(TrayIcon::Backend b) {
    switch (b) {
    case TrayIcon::Backend::Undecided: return "Undecided";
    case TrayIcon::Backend::StatusNotifierItem: return "StatusNotifierItem";
    case TrayIcon::Backend::XEmbed: return "XEmbed";
    }
    return "?";
}

// Depth-first, in child order, joining label texts with '|'. For the probe's menu this gives
// "Показать Dorvi|Выйти".
void collect_labels(GtkWidget* widget, std::string& out) {
    if (GTK_IS_LABEL(widget)) {
        if (!out.empty()) out += "|";
        out += gtk_label_get_text(GTK_LABEL(widget));
    } else if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c; c = c->next) collect_labels(GTK_WIDGET(c->data), out);
        g_list_free(children);
    }
}

// What is on screen now: polled, so the lines describe real state, not intentions.
gboolean observe(gpointer) {
    // Nothing is reported until the icon exists.
    TrayIcon* icon = current();
    if (!icon) return G_SOURCE_CONTINUE;
    std::string backend = backend_name(icon->backend());
    // The bus name is part of the line, so a change of name is reported as a new backend line too.
    if (backend == "StatusNotifierItem") backend += " " + icon->sni_bus_name();
    if (backend != last_backend) say("backend " + (last_backend = backend));

    std::string embedded = "none";
    // "none" whenever the icon has no XEmbed geometry; otherwise "x y width height".
    if (auto r = icon->xembed_geometry())
        embedded = std::to_string(r->x) + " " + std::to_string(r->y) + " " + std::to_string(r->width) + " " +
                   std::to_string(r->height);
    if (embedded != last_embedded) say("embedded " + (last_embedded = embedded));

    std::string menu = "closed", tooltip = "none";
    // Menus and tooltips are found by scanning GTK's own toplevel windows. If several are mapped,
    // the last one listed decides the line.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* t = toplevels; t; t = t->next) {
        GtkWidget* w = GTK_WIDGET(t->data);
        if (!gtk_widget_get_mapped(w)) continue;
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(w), &x, &y);
        GdkWindow* gw = gtk_widget_get_window(w);
        // When the window is realised, its GdkWindow origin replaces the position with real screen
        // coordinates.
        if (gw) gdk_window_get_origin(gw, &x, &y);
        const int width = gtk_widget_get_allocated_width(w), height = gtk_widget_get_allocated_height(w);
        if (child && GTK_IS_MENU(child)) {
            std::string labels;
            collect_labels(child, labels);
            // Format "open x y width height labels", which the tests parse back with sscanf or
            // rect_after.
            menu = "open " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) + " " +
                   std::to_string(height) + " " + labels;
        } else if (g_strcmp0(G_OBJECT_TYPE_NAME(w), "GtkTooltipWindow") == 0) {
            std::string labels;
            collect_labels(w, labels);
            tooltip = "shown " + labels;
        }
    }
    g_list_free(toplevels);
    if (menu != last_menu) say("menu-window " + (last_menu = menu));
    if (tooltip != last_tooltip) say("tooltip " + (last_tooltip = tooltip));
    // Keeps polling every 50 ms for the whole life of the process.
    return G_SOURCE_CONTINUE;
}

// Builds the settings both modes share: the id "probe-tray", a tooltip, two menu items ("show"
// first, then "quit") and a left click that does not open the menu. The picture is 256 copies of
// kColour, so 1024 RGBA bytes.
TraySettings probe_settings() {
    TraySettings settings;
    settings.id = "probe-tray";
    settings.tooltip = "Подсказка зонда";
    settings.menu = {{"show", "Показать Dorvi", true}, {"quit", "Выйти", true}};
    settings.show_menu_on_left_click = false;
    base::Image picture;
    picture.width = picture.height = 16;
    for (int i = 0; i < 16 * 16; ++i) picture.rgba.insert(picture.rgba.end(), kColour, kColour + 4);
    settings.picture = std::move(picture);
    return settings;
}

// Produces lines such as "icon Click Left Up probe-tray". Only Click events carry a button state,
// so a double click reads "icon DoubleClick Left probe-tray".
void say_icon_event(const TrayIconEvent& e) {
    std::string line = std::string("icon ") + to_string(e.kind) + " " + to_string(e.button);
    if (e.kind == TrayIconEvent::Kind::Click) line += std::string(" ") + to_string(e.button_state);
    say(line + " " + e.id);
}

void end_with_stdin(std::function<void()> quit) {
    // The handler is a captureless lambda converted to a function pointer, so the quit action is
    // kept in a static it can reach.
    static std::function<void()> on_end;
    on_end = std::move(quit);
    g_unix_fd_add(0, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), +[](gint fd, GIOCondition, gpointer) {
        char buf[256];
        // Any data read is ignored. EOF (0) or an error ends the program and removes the watch.
        if (read(fd, buf, sizeof buf) > 0) return gboolean(G_SOURCE_CONTINUE);
        on_end();
        return gboolean(G_SOURCE_REMOVE);
    }, nullptr);
}

// Runs the probe as a shell application built on the GTK runtime. The tray and the observer are
// set up from inside the setup hook, so they exist only once the application is running.
int run_as_app() {
    auto runtime = gtk::GtkRuntime::create({});
    if (!runtime) {
        say("error " + runtime.error());
        return 1;
    }
    auto builder = new_app_builder();
    builder.set_setup_hook([](AppHandle& handle) -> base::Result<void> {
        // Must be stored before build_tray, because the handlers and observe() reach the
        // application through this global.
        app = handle;
        auto built = build_tray(
            handle, probe_settings(),
            [](AppHandle& a, MenuEvent e) { say("menu " + e.id + (a.is_loop_thread() ? " on-loop" : " off-loop")); },
            [](const AppTrayIcon& tray, TrayIconEvent e) {
                // Reports only events for this tray that arrive on the loop thread, so an event
                // from elsewhere would show up as a missing line.
                if (tray.id == e.id && tray.app.is_loop_thread()) say_icon_event(e);
            });
        // A failed tray build fails the setup hook.
        if (!built) return base::err(std::move(built).error());
        // Polling begins only after the tray exists.
        g_timeout_add(50, observe, nullptr);
        end_with_stdin([] { app->exit(0); });
        return {};
    });
    auto built = App::build(std::move(builder), AppSettings{}, std::move(runtime).value());
    if (!built) {
        say("error " + built.error());
        return 1;
    }
    // Blocks until app->exit(0) is called from the stdin watch.
    const int code = (*built)->run();
    app.reset();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // "--app" must be the first argument to take the application path; any other arguments leave
    // the plain facility path.
    if (argc > 1 && std::string(argv[1]) == "--app") return run_as_app();
    gtk_init(&argc, &argv);
    auto made = TrayIcon::create(
        probe_settings(), [](const std::string& item_id) { say("menu " + item_id); }, say_icon_event);
    if (!made) {
        say("error " + made.error());
        return 1;
    }
    own_icon = std::move(made).value();
    g_timeout_add(50, observe, nullptr);
    end_with_stdin(gtk_main_quit);
    gtk_main();
    // The icon is destroyed while GTK is still initialised, before main returns.
    own_icon.reset();
    return 0;
}
