/*
 * Sends desktop notifications to the freedesktop notification service on the session bus and
 * passes user actions and closures back through ServerEvents. DbusNotificationServer checks every
 * text first, then asks Link::with_connection for the bus. The first request starts an
 * asynchronous bus look-up, requests made while it runs wait in a queue, and once connected the
 * connection and its two signal subscriptions are reused. Each Notify or CloseNotification call is
 * asynchronous, and its completion callback travels on the heap in a Pending that the reply
 * handler frees. The Link and its events live behind shared pointers, so callbacks that arrive
 * after the server object is gone still reach valid memory.
 */
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/glib_ptr.h"
#include "shell/plugins/notification/server.h"

namespace shell::notification {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Strips the remote D-Bus error name from the message, then turns "service unknown" and "name has
// no owner" into a sentence saying no server runs, and a timeout into its own sentence. Any other
// error keeps its message, and a null error gives "unknown error".
std::string dbus_error_text(GError* error) {
    if (!error) return "unknown error";
    base::GCharPtr remote(g_dbus_error_get_remote_error(error));
    if (remote) g_dbus_error_strip_remote_error(error);
    const std::string message = error->message;
    if (remote && (g_str_equal(remote.get(), "org.freedesktop.DBus.Error.ServiceUnknown") ||
                   g_str_equal(remote.get(), "org.freedesktop.DBus.Error.NameHasNoOwner"))) {
        return "no notification server is running on the session bus (" + message + ")";
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        return "the notification server did not answer in time";
    }
    return message;
}

// Carries the completion callback through the C callback's gpointer. The reply handler takes it
// into a unique_ptr, so it is freed once on success and on failure alike.
template <typename T>
struct Pending {
    std::function<void(base::Result<T>)> done;
};

// The connection and what waits for it. Shared with the pending bus look-up, which may
// finish after the server object is gone.
struct Link {
    base::GObjectPtr<GDBusConnection> connection;
    std::vector<guint> subscriptions;
    // Each signal subscription holds its own copy of this pointer. set_events assigns through it,
    // so the subscriptions see new handlers without subscribing again.
    std::shared_ptr<ServerEvents> events = std::make_shared<ServerEvents>();
    // The callbacks of requests made while a look-up is in flight; the look-up's completion runs
    // them all.
    std::vector<std::function<void(base::Result<GDBusConnection*>)>> waiting;
    bool connecting = false;

    // Unsubscribing makes GDBus run each subscription's destroy notify, which frees that
    // subscription's copy of the events pointer.
    ~Link() {
        if (connection) {
            for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(connection.get(), id);
        }
    }

    // The signature is checked before the arguments are read, so a signal with other arguments is
    // ignored. The action string is borrowed from parameters and is valid only during this call.
    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                          GVariant* parameters, gpointer data) {
        const ServerEvents& events = **static_cast<std::shared_ptr<ServerEvents>*>(data);
        if (g_str_equal(member, "ActionInvoked") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            guint32 id = 0;
            const gchar* action = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &action);
            if (events.action_invoked) events.action_invoked(id, action);
        } else if (g_str_equal(member, "NotificationClosed") &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            guint32 id = 0, reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            if (events.closed) events.closed(id, reason);
        }
    }

    // Takes the reference that g_bus_get_finish returned and subscribes to both signals. Each
    // subscription gets its own heap copy of the events pointer, freed by the lambda given as
    // destroy notify.
    void connected(GDBusConnection* bus) {
        connection.reset(bus);
        // A bus that goes away must not take the program with it.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        for (const char* member : {"ActionInvoked", "NotificationClosed"}) {
            subscriptions.push_back(g_dbus_connection_signal_subscribe(
                bus, nullptr, kInterface, member, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal,
                new std::shared_ptr<ServerEvents>(events),
                [](gpointer data) { delete static_cast<std::shared_ptr<ServerEvents>*>(data); }));
        }
    }

    // Runs `then` with the session bus, connecting first (without blocking the loop).
    static void with_connection(const std::shared_ptr<Link>& link,
                                std::function<void(base::Result<GDBusConnection*>)> then) {
        // Already connected: then runs at once, inside this call.
        if (link->connection) return then(link->connection.get());
        link->waiting.push_back(std::move(then));
        // A look-up is running, and its completion will run the callback queued just above.
        if (link->connecting) return;
        link->connecting = true;
        g_bus_get(
            G_BUS_TYPE_SESSION, nullptr,
            [](GObject*, GAsyncResult* result, gpointer data) {
                // This heap shared_ptr has kept the Link alive while the look-up ran, even if the
                // server is gone; it is freed when this handler returns.
                std::unique_ptr<std::shared_ptr<Link>> holder(static_cast<std::shared_ptr<Link>*>(data));
                Link& self = **holder;
                GError* error = nullptr;
                GDBusConnection* bus = g_bus_get_finish(result, &error);
                base::GErrorPtr owned(error);
                self.connecting = false;
                // The queue is moved out before any callback runs. A callback that calls
                // with_connection again therefore goes to a fresh queue, or after a failure starts
                // a new look-up, and is never appended to the list being walked.
                auto waiting = std::move(self.waiting);
                self.waiting.clear();
                // Every waiter gets the same error. connecting was reset above, which lets the
                // next request start a new look-up.
                if (!bus) {
                    // The next call tries again: a bus may come up later.
                    const std::string text = "no session bus to reach a notification server: " +
                                             std::string(error ? error->message : "unknown error");
                    for (auto& w : waiting) w(base::err(text));
                    return;
                }
                self.connected(bus);
                for (auto& w : waiting) w(self.connection.get());
            },
            new std::shared_ptr<Link>(link));
    }
};

class DbusNotificationServer final : public NotificationServer {
public:
    // Used as the timeout of each D-Bus call.
    explicit DbusNotificationServer(int timeout_ms) : timeout_ms_(timeout_ms) {}

    void set_events(ServerEvents events) override { *link_->events = std::move(events); }

    // All texts are checked as UTF-8 before the bus is touched, since GVariant strings must be
    // valid UTF-8. The first bad text fails done at once, inside this call. n is captured by copy
    // because the lambda may run after the look-up ends.
    void show(const DesktopNotification& n, std::uint32_t replaces_id,
              std::function<void(base::Result<std::uint32_t>)> done) override {
        for (const std::string* text : {&n.app_name, &n.title, &n.body, &n.icon}) {
            if (!g_utf8_validate(text->data(), gssize(text->size()), nullptr))
                return done(base::err("a text is not valid UTF-8"));
        }
        for (const auto& [id, label] : n.actions) {
            if (!g_utf8_validate(id.c_str(), -1, nullptr) || !g_utf8_validate(label.c_str(), -1, nullptr)) {
                return done(base::err("an action text is not valid UTF-8"));
            }
        }
        if (n.sound && !g_utf8_validate(n.sound->c_str(), -1, nullptr))
            return done(base::err("a text is not valid UTF-8"));
        Link::with_connection(link_, [n, replaces_id, timeout = timeout_ms_, done = std::move(done)](
                                         base::Result<GDBusConnection*> connection) mutable {
            if (!connection) return done(base::err(std::move(connection).error()));
            GVariantBuilder actions;
            g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
            for (const auto& [id, label] : n.actions) {
                g_variant_builder_add(&actions, "s", id.c_str());
                g_variant_builder_add(&actions, "s", label.c_str());
            }
            GVariantBuilder hints;
            g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
            if (n.silent) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
            if (n.sound) g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(n.sound->c_str()));
            // The actions go as a flat list of id and label pairs, for example {"open", "Open"}
            // becomes "open", "Open". With no expire_ms the timeout is -1. The floating args value
            // is consumed by g_dbus_connection_call.
            GVariant* args = g_variant_new("(susssasa{sv}i)", n.app_name.c_str(), replaces_id, n.icon.c_str(),
                                           n.title.c_str(), n.body.c_str(), &actions, &hints, n.expire_ms.value_or(-1));
            g_dbus_connection_call(
                connection.value(), kName, kPath, kInterface, "Notify", args, G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, timeout, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<Pending<std::uint32_t>> p(static_cast<Pending<std::uint32_t>*>(data));
                    GError* error = nullptr;
                    base::GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
                    base::GErrorPtr owned(error);
                    // A failed reply is reported in the words of dbus_error_text.
                    if (!reply) return p->done(base::err(dbus_error_text(error)));
                    guint32 id = 0;
                    g_variant_get(reply.get(), "(u)", &id);
                    // The server's id for the notification, which callers can pass as replaces_id
                    // or to close.
                    p->done(id);
                },
                new Pending<std::uint32_t>{std::move(done)});
        });
    }

    // Takes the same connection path as show; the reply carries nothing on success.
    void close(std::uint32_t id, std::function<void(base::Result<void>)> done) override {
        Link::with_connection(link_, [id, timeout = timeout_ms_, done = std::move(done)](
                                         base::Result<GDBusConnection*> connection) mutable {
            if (!connection) return done(base::err(std::move(connection).error()));
            g_dbus_connection_call(
                connection.value(), kName, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id), nullptr,
                G_DBUS_CALL_FLAGS_NONE, timeout, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<Pending<void>> p(static_cast<Pending<void>*>(data));
                    GError* error = nullptr;
                    base::GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
                    base::GErrorPtr owned(error);
                    if (!reply) return p->done(base::err(dbus_error_text(error)));
                    p->done({});
                },
                new Pending<void>{std::move(done)});
        });
    }

private:
    int timeout_ms_;
    std::shared_ptr<Link> link_ = std::make_shared<Link>();
};

}  // namespace

// call_timeout_ms becomes the timeout of every D-Bus call this server makes.
std::unique_ptr<NotificationServer> make_dbus_notification_server(int call_timeout_ms) {
    return std::make_unique<DbusNotificationServer>(call_timeout_ms);
}

}  // namespace shell::notification
