#pragma once
// The notification-area icon and its context menu.
//
// The icon is a StatusNotifierItem over D-Bus while a StatusNotifierWatcher with a host
// runs, else an XEmbed tray icon; it follows hosts that come and go and is never shown
// both ways at once. With no tray at all it simply stays unseen.
//
// Main thread only (after gtk_init). Events are posted to the GLib main loop and handed
// to the handlers one at a time, never from inside a toolkit or D-Bus callback.

#include "base/image.h"
#include "base/result.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell {

struct TrayMenuItem {
    std::string id;
    std::string text;  // shown as it is: no mnemonics
    bool enabled = true;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayPosition {
    double x = 0;
    double y = 0;
};
struct TrayRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    std::string id;             // the tray icon's id
    TrayPosition position;      // the pointer, in screen coordinates, where known
    TrayRect rect;              // the icon, where known
    MouseButton button = MouseButton::Left;             // Click, DoubleClick
    MouseButtonState button_state = MouseButtonState::Up;  // Click
};

// Hears the id of the activated menu item.
using TrayMenuHandler = std::function<void(const std::string& item_id)>;
using TrayIconEventHandler = std::function<void(const TrayIconEvent&)>;

struct TraySettings {
    std::string id;
    std::optional<base::Image> picture;  // an unusable picture is dropped, not an error
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    bool show_menu_on_left_click = true;
};

class TrayIcon {
public:
    enum class Backend { Undecided, StatusNotifierItem, XEmbed };

    // Shows the icon. Errors: an empty id, or a menu item with an empty or repeated id.
    static base::Result<std::unique_ptr<TrayIcon>> create(TraySettings settings, TrayMenuHandler on_menu,
                                                          TrayIconEventHandler on_icon);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    const std::string& id() const;
    Backend backend() const;
    // The XEmbed icon is embedded in a tray (false while the StatusNotifierItem is in use).
    bool embedded() const;
    // Where the XEmbed icon sits, in screen coordinates, while embedded.
    std::optional<TrayRect> xembed_geometry() const;
    // The D-Bus name of the StatusNotifierItem while it is in use, else empty.
    std::string sni_bus_name() const;

    class Impl;

private:
    explicit TrayIcon(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// An application's trays: the icons by id, and their icon handlers, kept per tray id (a
// later one replaces an earlier). Menu activations go straight to the handler each icon
// was built with.
class TrayRegistry {
public:
    TrayRegistry();
    ~TrayRegistry();
    TrayRegistry(const TrayRegistry&) = delete;
    TrayRegistry& operator=(const TrayRegistry&) = delete;

    // Builds the icon with its menu handler, registers the icon handler under the tray's
    // id, and keeps the icon (replacing one with the same id).
    base::Result<void> build(TraySettings settings, TrayMenuHandler on_menu, TrayIconEventHandler on_icon);
    void set_icon_handler(const std::string& tray_id, TrayIconEventHandler handler);
    TrayIcon* find(const std::string& tray_id) const;
    void remove(const std::string& tray_id);

    // Hands an icon event to its tray's handler; what the icons' posted events end in.
    void dispatch(const TrayIconEvent& event) const;

private:
    std::map<std::string, TrayIconEventHandler> icon_handlers_;
    std::map<std::string, std::unique_ptr<TrayIcon>> icons_;
    std::shared_ptr<TrayRegistry*> self_;  // lets late events find out the registry is gone
};

const char* to_string(TrayIconEvent::Kind kind);
const char* to_string(MouseButton button);
const char* to_string(MouseButtonState state);

}  // namespace shell
