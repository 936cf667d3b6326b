/*
 * Runs the notification commands a page invokes against a desktop notification server. dispatch
 * reads the shared NotificationService from app state and has parse turn page options into a
 * DesktopNotification plus the record the page sees. It then passes the result to show, which
 * answers asynchronously through the server's callback. Under one mutex the service keeps the
 * notifications still on screen, keyed by both page id and server id, along with the registered
 * action types and the event listeners. Server events for actions and closes come back through
 * weak pointers and update that list or reach listeners, so setup must own the service in a
 * shared_ptr and call connect_events before any show.
 */
#include "shell/plugins/notification/plugin.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "shell/core/app.h"

namespace shell::notification {
namespace {

// One validated page notification: id stays empty unless the page gave one, and the record has no
// "id" until show adds it.
struct Parsed {
    DesktopNotification desktop;
    std::optional<std::int64_t> id;
    nlohmann::json record;  // what the page sees in get_active and in events
};

// A notification the server still shows: the server's id, used to replace, close and match events,
// next to the id the page knows it by and its record with that id set.
struct Shown {
    std::uint32_t server_id = 0;
    std::int64_t id = 0;
    nlohmann::json record;
};

// For key options and command notify the text starts "invalid args `options` for command `notify`:
// " followed by what.
InvokeError arg_error(std::string_view command, std::string_view key, std::string_view what) {
    return string_to_invoke_error("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                                  "`: " + std::string(what));
}

// Every member except server_ and app_name_ is guarded by mutex_, and no method holds mutex_ while
// calling the server or sending to a channel.
class NotificationService : public std::enable_shared_from_this<NotificationService> {
public:
    NotificationService(std::unique_ptr<NotificationServer> server, std::string app_name)
        : server_(std::move(server)), app_name_(std::move(app_name)) {}

    void connect_events() {
        // Weak captures keep the server's stored callbacks from owning the service, so events
        // arriving after it is gone are dropped; weak_from_this is empty unless a shared_ptr
        // already owns the service.
        std::weak_ptr<NotificationService> weak = weak_from_this();
        server_->set_events(ServerEvents{
            [weak](std::uint32_t id, const std::string& action) {
                if (auto self = weak.lock()) self->on_action(id, action);
            },
            [weak](std::uint32_t id, std::uint32_t) {
                // The close reason is ignored: any close drops the entry from the active list.
                if (auto self = weak.lock()) self->forget_server_id(id);
            }});
    }

    // key names the argument in error texts; a null field counts as not given, while a present
    // field of the wrong type is an error rather than being skipped.
    base::Result<Parsed, InvokeError> parse(std::string_view command, std::string_view key,
                                            const nlohmann::json& options) {
        if (options.is_null()) {
            return base::err(arg_error(
                command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
        }
        // A bare string is shorthand for the title: "Hi" parses as {"title":"Hi"} and yields the
        // record {"title":"Hi","body":""}.
        if (options.is_string()) return parse(command, key, nlohmann::json{{"title", options}});
        if (!options.is_object()) return base::err(arg_error(command, key, "expected an object with a title"));
        Parsed out;
        out.desktop.app_name = app_name_;
        // Copies a string field into `into`, leaving it untouched when the field is absent or
        // null; fails only when the field is required or is not a string.
        const auto text = [&](const char* name, std::string& into, bool required) -> base::Result<void, InvokeError> {
            auto it = options.find(name);
            if (it == options.end() || it->is_null()) {
                if (required) return base::err(arg_error(command, key, std::string("missing `") + name + "`"));
                return {};
            }
            if (!it->is_string())
                return base::err(arg_error(command, key, std::string("`") + name + "` is not a text"));
            into = it->get<std::string>();
            return {};
        };
        // Title is required, body and icon optional; the first failing field ends the parse.
        for (auto [name, into, required] : {std::tuple{"title", &out.desktop.title, true},
                                            std::tuple{"body", &out.desktop.body, false},
                                            std::tuple{"icon", &out.desktop.icon, false}}) {
            if (auto r = text(name, *into, required); !r) return base::err(std::move(r).error());
        }
        // Any non-null schedule rejects the whole notification instead of showing it at once.
        if (options.contains("schedule") && !options["schedule"].is_null()) {
            return base::err(
                string_to_invoke_error("notification command `" + std::string(command) +
                                       "` cannot schedule: scheduled notifications are not supported on this desktop"));
        }
        // The page's id must fit 32 bits, so 2147483648 is refused; it is stored as int64 and
        // compared with Shown::id.
        if (auto it = options.find("id"); it != options.end() && !it->is_null()) {
            if (!it->is_number_integer() || it->get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
                it->get<std::int64_t>() > std::numeric_limits<std::int32_t>::max()) {
                return base::err(arg_error(command, key, "`id` is not a 32-bit integer"));
            }
            out.id = it->get<std::int64_t>();
        }
        if (auto it = options.find("silent"); it != options.end() && !it->is_null()) {
            if (!it->is_boolean()) return base::err(arg_error(command, key, "`silent` is not a boolean"));
            out.desktop.silent = it->get<bool>();
        }
        std::string sound;
        if (auto r = text("sound", sound, false); !r) return base::err(std::move(r).error());
        // An empty sound string is treated like no sound.
        if (!sound.empty()) out.desktop.sound = sound;
        std::string action_type;
        if (auto r = text("actionTypeId", action_type, false); !r) return base::err(std::move(r).error());
        // The action list is copied from the registered type, so registering that type again later
        // leaves earlier notifications unchanged; an unknown type fails the whole parse.
        if (!action_type.empty()) {
            std::lock_guard lock(mutex_);
            auto it = action_types_.find(action_type);
            if (it == action_types_.end())
                return base::err(arg_error(command, key, "unknown action type `" + action_type + "`"));
            out.desktop.actions = it->second;
        }
        // body is always in the record, empty when not given; icon and actionTypeId appear only
        // when set.
        out.record = nlohmann::json{{"title", out.desktop.title}, {"body", out.desktop.body}};
        if (!out.desktop.icon.empty()) out.record["icon"] = out.desktop.icon;
        if (!action_type.empty()) out.record["actionTypeId"] = action_type;
        return out;
    }

    // Shows it and answers with the page's id of it, or why not.
    void show(Parsed parsed, std::function<void(base::Result<std::int64_t>)> done) {
        // Zero means nothing to replace; a page id already on screen makes this one replace it,
        // e.g. page id 5 shown as server id 12 passes 12.
        std::uint32_t replaces = 0;
        if (parsed.id) {
            std::lock_guard lock(mutex_);
            for (const auto& s : active_)
                if (s.id == *parsed.id) replaces = s.server_id;
        }
        // The strong reference keeps the service alive until the server answers.
        auto self = shared_from_this();
        // Copied before the call because parsed is moved into the callback among the same call's
        // arguments, whose evaluation order is unspecified.
        const DesktopNotification desktop = parsed.desktop;
        server_->show(
            desktop, replaces,
            [self, parsed = std::move(parsed), done = std::move(done)](base::Result<std::uint32_t> r) mutable {
                if (!r) return done(base::err("could not show the notification: " + r.error()));
                // Without a page id the server's id becomes the page id: server id 7 answers 7.
                const std::int64_t id = parsed.id.value_or(static_cast<std::int64_t>(r.value()));
                parsed.record["id"] = id;
                {
                    std::lock_guard lock(self->mutex_);
                    auto& active = self->active_;
                    // Drops any earlier entry with the same page id or the same server id, so each
                    // page id and each server id appears at most once in active_.
                    active.erase(std::remove_if(active.begin(), active.end(),
                                                [&](const Shown& s) { return s.id == id || s.server_id == r.value(); }),
                                 active.end());
                    active.push_back(Shown{r.value(), id, parsed.record});
                }
                // The event goes out before the command answers and outside the lock, because emit
                // takes mutex_ itself.
                self->emit("notification", parsed.record);
                done(id);
            });
    }

    // Records in the order they were shown, each carrying its id.
    nlohmann::json active() const {
        std::lock_guard lock(mutex_);
        nlohmann::json out = nlohmann::json::array();
        for (const auto& s : active_) out.push_back(s.record);
        return out;
    }

    // Closes the ones with these page ids; answers once all the closes are answered.
    void remove(const std::vector<std::int64_t>& ids, std::function<void(base::Result<void>)> done) {
        // Entries leave active_ now, before the server confirms, so get_active stops listing them
        // even if a close later fails; ids not on screen are ignored.
        std::vector<std::uint32_t> server_ids;
        {
            std::lock_guard lock(mutex_);
            for (auto it = active_.begin(); it != active_.end();) {
                if (std::find(ids.begin(), ids.end(), it->id) != ids.end()) {
                    server_ids.push_back(it->server_id);
                    it = active_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Nothing to close, e.g. an empty or unknown id list, answers success at once.
        if (server_ids.empty()) return done({});
        // Shared by every close callback: counts the outstanding answers and keeps only the first
        // error.
        struct Join {
            std::size_t left;
            std::optional<std::string> error;
            std::function<void(base::Result<void>)> done;
        };
        auto join = std::make_shared<Join>(Join{server_ids.size(), std::nullopt, std::move(done)});
        for (std::uint32_t id : server_ids) {
            server_->close(id, [join](base::Result<void> r) {
                if (!r && !join->error) join->error = "could not close the notification: " + r.error();
                // The last answer, whatever the order, calls done once; with three closes and one
                // failure, done gets that failure after the third answer.
                if (--join->left == 0) {
                    if (join->error) join->done(base::err(*join->error));
                    else join->done({});
                }
            });
        }
    }

    // A second registration under the same id replaces the actions.
    void register_action_type(std::string id, std::vector<std::pair<std::string, std::string>> actions) {
        std::lock_guard lock(mutex_);
        action_types_[std::move(id)] = std::move(actions);
    }

    // The same channel added twice receives each event twice.
    void add_listener(std::string event, Channel channel) {
        std::lock_guard lock(mutex_);
        listeners_[std::move(event)].push_back(std::move(channel));
    }
    // Removes every channel with that id for the event; an unknown event or id does nothing.
    void remove_listener(const std::string& event, std::uint32_t channel_id) {
        std::lock_guard lock(mutex_);
        auto it = listeners_.find(event);
        if (it == listeners_.end()) return;
        std::erase_if(it->second, [&](const Channel& c) { return c.id() == channel_id; });
    }

private:
    // Maps the server's id back to the page's record, copied under the lock so emit runs unlocked.
    void on_action(std::uint32_t server_id, const std::string& action) {
        nlohmann::json record;
        {
            std::lock_guard lock(mutex_);
            auto it = std::find_if(active_.begin(), active_.end(), [&](const Shown& s) { return s.server_id == server_id; });
            if (it == active_.end()) return;  // another program's notification
            record = it->record;
        }
        emit("actionPerformed", nlohmann::json{{"actionId", action},
                                               {"notification", record}});
    }

    // Runs on every close the server reports; an id not in active_ changes nothing.
    void forget_server_id(std::uint32_t server_id) {
        std::lock_guard lock(mutex_);
        std::erase_if(active_, [&](const Shown& s) { return s.server_id == server_id; });
    }

    void emit(const std::string& event, const nlohmann::json& payload) {
        // Snapshot of the listeners so sending happens without mutex_, since remove_listener below
        // locks it again and std::mutex is not recursive.
        std::vector<Channel> targets;
        {
            std::lock_guard lock(mutex_);
            if (auto it = listeners_.find(event); it != listeners_.end()) targets = it->second;
        }
        std::vector<std::uint32_t> gone;
        for (const auto& channel : targets) {
            // A channel whose send fails is dropped from this event's listeners once all sends are
            // done.
            if (!channel.send_json(payload)) gone.push_back(channel.id());
        }
        for (std::uint32_t id : gone) remove_listener(event, id);
    }

    std::unique_ptr<NotificationServer> server_;
    std::string app_name_;
    mutable std::mutex mutex_;
    std::vector<Shown> active_;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> action_types_;
    std::map<std::string, std::vector<Channel>> listeners_;
};

// What setup stores in app state and dispatch reads back through the "state" argument.
struct NotificationState {
    std::shared_ptr<NotificationService> service;
};

// Commands with no desktop counterpart, each with the reason it is refused.
const std::map<std::string_view, std::string_view>& unsupported() {
    static const std::map<std::string_view, std::string_view> table = {
        {"get_pending", "scheduled notifications are not supported on this desktop"},
        {"cancel", "scheduled notifications are not supported on this desktop"},
        {"create_channel", "notification channels are not supported on this desktop"},
        {"delete_channel", "notification channels are not supported on this desktop"},
        {"list_channels", "notification channels are not supported on this desktop"},
    };
    return table;
}

// Accepts plain integers or objects carrying an id: [3, {"id": 5}] gives [3, 5]; an object without
// id, or a non-integer id, fails the whole list.
base::Result<std::vector<std::int64_t>, InvokeError> read_ids(const CommandArg& arg) {
    auto value = read_json_arg(arg);
    if (!value) return base::err(std::move(value).error());
    if (!value->is_array()) return base::err(arg_error(arg.command, arg.key, "expected a list of ids"));
    std::vector<std::int64_t> ids;
    for (const auto& item : *value) {
        const nlohmann::json* id = &item;
        if (item.is_object() && item.contains("id")) id = &item["id"];
        if (!id->is_number_integer()) return base::err(arg_error(arg.command, arg.key, "expected a list of ids"));
        ids.push_back(id->get<std::int64_t>());
    }
    return ids;
}

// Each type needs a string id; a missing actions key gives an empty action list, and any malformed
// entry fails the whole argument.
base::Result<std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>, InvokeError>
read_action_types(const CommandArg& arg) {
    auto value = read_json_arg(arg);
    if (!value) return base::err(std::move(value).error());
    const auto bad = [&] {
        return base::err(arg_error(arg.command, arg.key, "expected [{id, actions: [{id, title}]}]"));
    };
    if (!value->is_array()) return bad();
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> out;
    for (const auto& type : *value) {
        if (!type.is_object() || !type.contains("id") || !type["id"].is_string()) return bad();
        std::vector<std::pair<std::string, std::string>> actions;
        if (type.contains("actions")) {
            if (!type["actions"].is_array()) return bad();
            for (const auto& a : type["actions"]) {
                if (!a.is_object() || !a.contains("id") || !a["id"].is_string()) return bad();
                const std::string id = a["id"].get<std::string>();
                // A missing or non-string title falls back to the action id: {"id":"reply"}
                // becomes ("reply", "reply").
                const std::string title = a.contains("title") && a["title"].is_string() ? a["title"].get<std::string>() : id;
                actions.emplace_back(id, title);
            }
        }
        out.emplace_back(type["id"].get<std::string>(), std::move(actions));
    }
    return out;
}

// Shows the notifications one after another; stops at the first failure.
void show_batch(std::shared_ptr<NotificationService> service, std::vector<Parsed> batch, std::size_t next,
                InvokeResolver resolver) {
    // Reaching the end resolves null, which also covers an empty batch; each step starts only
    // after the previous show answered, so notifications appear in list order.
    if (next == batch.size()) return resolver.resolve_null();
    // A copy, since batch itself is moved into the callback below.
    Parsed item = batch[next];
    service->show(
        std::move(item), [service, batch = std::move(batch), next, resolver](base::Result<std::int64_t> r) mutable {
            // A failure at index 2 rejects naming "notification 2", while notifications 0 and 1
            // stay shown.
            if (!r) return resolver.reject_text("notification " + std::to_string(next) + " of the batch: " + r.error());
            show_batch(std::move(service), std::move(batch), next + 1, std::move(resolver));
        });
}

// Returns false only for commands this plugin does not know; for every other command it answers
// now or later through the resolver and returns true.
bool dispatch(Invocation invocation) {
    const std::string command = invocation.message.command;
    static const char* const kKnown[] = {"is_permission_granted", "request_permission", "permission_state",
                                         "check_permissions", "notify", "show", "batch", "get_active",
                                         "remove_active", "register_action_types", "register_listener",
                                         "remove_listener"};
    const bool known = std::find(std::begin(kKnown), std::end(kKnown), command) != std::end(kKnown);
    if (!known && !unsupported().contains(command)) return false;
    InvokeResolver resolver = invocation.resolver;
    // Unsupported commands are refused before the state argument is read.
    if (auto it = unsupported().find(command); it != unsupported().end()) {
        resolver.reject_text("notification command `" + command + "` is not available: " + std::string(it->second));
        return true;
    }
    // Each argument reader gets the command, the key, the message and the invocation's grants.
    const auto arg = [&](std::string_view key) { return CommandArg{command, key, invocation.message, &invocation.grants}; };
    auto state = read_state_arg<NotificationState>(arg("state"));
    if (!state) {
        resolver.reject(std::move(state).error());
        return true;
    }
    std::shared_ptr<NotificationService> service = state.value()->service;

    // These commands always answer true or "granted", with no check.
    if (command == "is_permission_granted") {
        resolver.resolve(nlohmann::json(true));
    } else if (command == "request_permission" || command == "permission_state" || command == "check_permissions") {
        resolver.resolve(nlohmann::json("granted"));
    } else if (command == "notify" || command == "show") {
        auto options = read_json_arg(arg("options"));
        if (!options) return resolver.reject(std::move(options).error()), true;
        auto parsed = service->parse(command, "options", *options);
        if (!parsed) return resolver.reject(std::move(parsed).error()), true;
        // show answers the page id, notify answers null.
        const bool answer_id = command == "show";
        service->show(std::move(parsed).value(), [resolver, answer_id](base::Result<std::int64_t> r) {
            if (!r) return resolver.reject_text(std::move(r).error());
            if (answer_id) return resolver.resolve(nlohmann::json(r.value()));
            resolver.resolve_null();
        });
    } else if (command == "batch") {
        auto list = read_json_arg(arg("notifications"));
        if (!list) return resolver.reject(std::move(list).error()), true;
        if (!list->is_array()) return resolver.reject(arg_error(command, "notifications", "expected a list")), true;
        // Every entry is parsed before any is shown, so one invalid entry shows none of the batch.
        std::vector<Parsed> batch;
        for (const auto& options : *list) {
            auto parsed = service->parse(command, "notifications", options);
            if (!parsed) return resolver.reject(std::move(parsed).error()), true;
            batch.push_back(std::move(parsed).value());
        }
        show_batch(service, std::move(batch), 0, resolver);
    } else if (command == "get_active") {
        resolver.resolve(service->active());
    } else if (command == "remove_active") {
        auto ids = read_ids(arg("notifications"));
        if (!ids) return resolver.reject(std::move(ids).error()), true;
        service->remove(*ids, [resolver](base::Result<void> r) {
            if (!r) return resolver.reject_text(std::move(r).error());
            resolver.resolve_null();
        });
    } else if (command == "register_action_types") {
        auto types = read_action_types(arg("types"));
        if (!types) return resolver.reject(std::move(types).error()), true;
        // Types are registered in list order, so a repeated id keeps the actions of its last
        // entry.
        for (auto& [id, actions] : *types) service->register_action_type(std::move(id), std::move(actions));
        resolver.resolve_null();
    } else if (command == "register_listener") {
        auto event = read_string_arg(arg("event"));
        if (!event) return resolver.reject(std::move(event).error()), true;
        auto channel = read_channel_arg(arg("handler"));
        if (!channel) return resolver.reject(std::move(channel).error()), true;
        service->add_listener(std::move(event).value(), std::move(channel).value());
        resolver.resolve_null();
    } else if (command == "remove_listener") {
        auto event = read_string_arg(arg("event"));
        if (!event) return resolver.reject(std::move(event).error()), true;
        auto id = read_u32_arg(arg("channelId"));
        if (!id) return resolver.reject(std::move(id).error()), true;
        service->remove_listener(*event, *id);
        resolver.resolve_null();
    }
    return true;
}

}  // namespace

Plugin build_notification_plugin(ServerFactory make_server) {
    PluginBuilder builder = new_plugin_builder(kPluginName);
    set_plugin_setup(builder,
                     [make_server = std::move(make_server)](AppHandle& app, PluginSetupContext) -> base::Result<void> {
                         // One service per app; its notifications carry the app identity's name as
                         // app_name.
                         auto service = std::make_shared<NotificationService>(make_server(), app.identity().name);
                         // Runs after make_shared, since connect_events needs shared ownership to
                         // hand out weak references.
                         service->connect_events();
                         app.manage_state(NotificationState{std::move(service)});
                         return {};
                     });
    set_plugin_invoke_handler(builder, dispatch);
    return build_plugin(std::move(builder));
}

Plugin init_notification_plugin() {
    // Uses the session-bus server with its default call timeout.
    return build_notification_plugin([] { return make_dbus_notification_server(); });
}

}  // namespace shell::notification
