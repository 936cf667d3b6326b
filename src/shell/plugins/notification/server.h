#pragma once
// The desktop's notification facility as the plugin needs it: show, close, and the
// server's events. The real one speaks org.freedesktop.Notifications on the session bus
// (dbus_server.cpp); unit tests use a fake.
//
// Threads: every call and every callback on the loop thread (the GLib default context).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace shell::notification {

struct DesktopNotification {
    std::string app_name;
    std::string title;
    std::string body;
    std::string icon;  // an icon name or a file; empty: none
    std::vector<std::pair<std::string, std::string>> actions;  // action id, label
    std::optional<std::int32_t> expire_ms;                      // absent: the server's default
    bool silent = false;
    std::optional<std::string> sound;  // a sound theme name
};

struct ServerEvents {
    std::function<void(std::uint32_t id, const std::string& action)> action_invoked;
    std::function<void(std::uint32_t id, std::uint32_t reason)> closed;
};

class NotificationServer {
public:
    virtual ~NotificationServer() = default;
    // Answers with the server's id of the shown notification, or why it could not be shown.
    virtual void show(const DesktopNotification& notification, std::uint32_t replaces_id,
                      std::function<void(base::Result<std::uint32_t>)> done) = 0;
    virtual void close(std::uint32_t id, std::function<void(base::Result<void>)> done) = 0;
    // Events from the server; set before the first show.
    virtual void set_events(ServerEvents events) = 0;
};

// org.freedesktop.Notifications on the session bus, connected on first use. Calls time
// out after `call_timeout_ms`; no server on the bus is an error for that call.
std::unique_ptr<NotificationServer> make_dbus_notification_server(int call_timeout_ms = 10000);

}  // namespace shell::notification
