// The notification plugin on the mock runtime with a stand-in notification server.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <stdexcept>
#include <thread>

#include "shell/context/app_configuration.h"
#include "shell/core/app.h"
#include "shell/mock/mock_runtime.h"
#include "shell/plugins/notification/plugin.h"

namespace {

using shell::notification::DesktopNotification;

// Records what it is asked; answers at once, or fails every call while `down`.
struct FakeServer final : shell::notification::NotificationServer {
    // Shared between the fixture and every FakeServer the plugin's factory makes, so the test can
    // read what was asked, set `down` or fire the captured events after the app is built. Fresh
    // ids count up from 100: the first new notification gets 100 and the next gets 101.
    struct Record {
        std::vector<DesktopNotification> shown;
        std::vector<std::uint32_t> replaced;
        std::vector<std::uint32_t> closed;
        shell::notification::ServerEvents events;
        bool down = false;
        std::uint32_t next_id = 100;
    };
    explicit FakeServer(std::shared_ptr<Record> r) : record(std::move(r)) {}
    void show(const DesktopNotification& n, std::uint32_t replaces,
              std::function<void(base::Result<std::uint32_t>)> done) override {
        // While down, each call fails with this text and nothing is recorded, so `shown` keeps its
        // earlier size.
        if (record->down) return done(base::err("no notification server is running on the session bus"));
        record->shown.push_back(n);
        record->replaced.push_back(replaces);
        // A nonzero `replaces` is echoed back as the id, and zero takes a fresh one. For example,
        // the first notify gets 100, the show with page id 7 gets 101, and notifying page id 7
        // again sends replaces 101.
        done(replaces ? replaces : record->next_id++);
    }
    void close(std::uint32_t id, std::function<void(base::Result<void>)> done) override {
        if (record->down) return done(base::err("no notification server is running on the session bus"));
        record->closed.push_back(id);
        done({});
    }
    // The plugin's callbacks are kept here; tests call `events.closed` and `events.action_invoked`
    // themselves, on the test thread, to act as the server's signals.
    void set_events(shell::notification::ServerEvents events) override { record->events = std::move(events); }
    std::shared_ptr<Record> record;
};

class NotificationPlugin : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so `server_` already exists when the factory
    // lambda copies the shared pointer.
    NotificationPlugin() {
        auto runtime = std::make_unique<shell::mock::MockRuntime>();
        // A raw pointer is kept because the runtime's ownership moves into the App at `build`; it
        // stays valid while `app_` lives.
        runtime_ = runtime.get();
        shell::Builder builder;
        builder.add_plugin(shell::notification::build_notification_plugin([r = server_] {
                               return std::make_unique<FakeServer>(r);
                           }));
        shell::AppSettings settings;
        // The window config is passed by address, so `window_` must outlive `app_`. It is declared
        // earlier, so it is destroyed later.
        settings.windows.push_back(shell::ConfiguredWindow{"main", &window_});
        // This name reaches the server as each notification's `app_name`.
        settings.identity.name = "Test App";
        // Every permission query answers with an empty grant list.
        settings.check = [](std::string_view, std::string_view, std::string_view, const shell::PageOrigin&) {
            return base::Result<std::vector<shell::CommandGrant>>(std::vector<shell::CommandGrant>{});
        };
        app_ = std::move(shell::App::build(std::move(builder), std::move(settings), std::move(runtime))).value();
        // The runtime gets the app's event sink, and one pump runs the startup work before any
        // test call.
        runtime_->start(app_->events());
        runtime_->pump();
    }
    // Drains work queued by the test's last step while `app_` is still alive, since members are
    // destroyed only after this body.
    ~NotificationPlugin() override { runtime_->pump(); }

    // Invokes `plugin:notification|<command>` from the main webview with the args as JSON text. It
    // pumps up to 1000 times with 1 ms sleeps until answered, then returns a one-key object (`ok`
    // with the parsed result, or `err` with the error text or "no answer") that tests compare
    // whole.
    nlohmann::json call(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
        auto webview = app_->handle().find_webview_by_label("main").value();
        auto answer = runtime_->invoke(webview.id(), "plugin:notification|" + command, args.dump());
        for (int i = 0; i < 1000 && !answer->answered; ++i) {
            runtime_->pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!answer->answered) return {{"err", "no answer"}};
        if (answer->ok()) return {{"ok", nlohmann::json::parse(answer->text())}};
        return {{"err", answer->result->error()}};
    }

    // Returns every body sent so far on one channel, parsed. Deliveries are not cleared between
    // calls, so a later call repeats earlier messages; the action test's final count of 2 relies
    // on that.
    std::vector<nlohmann::json> messages(std::uint32_t channel) {
        runtime_->pump();
        std::vector<nlohmann::json> out;
        for (const auto& d : runtime_->deliveries()) {
            // Deliveries of other kinds, or on other channels, are skipped.
            if (const auto* m = std::get_if<shell::ChannelMessage>(&d.message); m && m->channel == channel) {
                out.push_back(nlohmann::json::parse(shell::response_body_text(m->body)));
            }
        }
        return out;
    }

    std::shared_ptr<FakeServer::Record> server_ = std::make_shared<FakeServer::Record>();
    shell::WindowConfig window_;
    shell::mock::MockRuntime* runtime_ = nullptr;
    std::unique_ptr<shell::App> app_;
};

// Commands that return nothing answer with JSON null.
const nlohmann::json kNull = {{"ok", nullptr}};

// False for an ok answer, a non-string error, or an error text without `part`.
bool error_contains(const nlohmann::json& answer, const std::string& part) {
    return answer.contains("err") && answer["err"].is_string() &&
           answer["err"].get<std::string>().find(part) != std::string::npos;
}

TEST_F(NotificationPlugin, ShowsTracksAndClosesNotifications) {
    // Permission is granted up front, so these answer without asking anyone.
    EXPECT_EQ(call("is_permission_granted"), (nlohmann::json{{"ok", true}}));
    EXPECT_EQ(call("request_permission"), (nlohmann::json{{"ok", "granted"}}));
    EXPECT_EQ(call("notify", {{"options", {{"title", "Привет"}, {"body", "текст"}, {"icon", "dialog-information"}}}}), kNull);
    // `show` answers with the page's own id, 7, not the server's 101.
    EXPECT_EQ(call("show", {{"options", {{"title", "second"}, {"id", 7}}}}), (nlohmann::json{{"ok", 7}}));
    ASSERT_EQ(server_->shown.size(), 2u);
    EXPECT_EQ(server_->shown[0].app_name, "Test App");
    EXPECT_EQ(server_->shown[0].title, "Привет");
    EXPECT_EQ(server_->shown[0].body, "текст");
    EXPECT_EQ(server_->shown[0].icon, "dialog-information");

    // The notification without a page id is listed under its server id 100. A missing body is
    // listed as "" and a missing icon is left out.
    EXPECT_EQ(call("get_active"),
              (nlohmann::json{{"ok", {{{"title", "Привет"}, {"body", "текст"}, {"icon", "dialog-information"}, {"id", 100}},
                                      {{"title", "second"}, {"body", ""}, {"id", 7}}}}}));
    // The same page id again replaces the shown one.
    EXPECT_EQ(call("notify", {{"options", {{"title", "second, updated"}, {"id", 7}}}}), kNull);
    // Server id 101 is sent as the one to replace, and the list still holds two entries rather
    // than three.
    EXPECT_EQ(server_->replaced.back(), 101u);
    EXPECT_EQ(call("get_active")["ok"].size(), 2u);

    EXPECT_EQ(call("remove_active", {{"notifications", {{{"id", 7}}}}}), kNull);
    // Removal by page id 7 closes server id 101.
    EXPECT_EQ(server_->closed, (std::vector<std::uint32_t>{101}));
    // Closed by the server (dismissed by the user): gone from the list too.
    server_->events.closed(100, 2);
    EXPECT_EQ(call("get_active"), (nlohmann::json{{"ok", nlohmann::json::array()}}));
}

TEST_F(NotificationPlugin, ActionsReachThePageListeners) {
    // The "no" action has no title, so its id doubles as the title shown.
    EXPECT_EQ(call("register_action_types",
                   {{"types", {{{"id", "reply"}, {"actions", {{{"id", "yes"}, {"title", "Да"}}, {{"id", "no"}}}}}}}}),
              kNull);
    // Listener handlers name a channel as `__CHANNEL__:<id>`, and the messages below are read from
    // channels 11 and 12.
    EXPECT_EQ(call("register_listener", {{"event", "actionPerformed"}, {"handler", "__CHANNEL__:11"}}), kNull);
    EXPECT_EQ(call("register_listener", {{"event", "notification"}, {"handler", "__CHANNEL__:12"}}), kNull);
    // Showing with an action type attaches that type's actions; with no page id, the answer is
    // server id 100.
    EXPECT_EQ(call("show", {{"options", {{"title", "q"}, {"actionTypeId", "reply"}}}}), (nlohmann::json{{"ok", 100}}));
    ASSERT_EQ(server_->shown.size(), 1u);
    EXPECT_EQ(server_->shown[0].actions,
              (std::vector<std::pair<std::string, std::string>>{{"yes", "Да"}, {"no", "no"}}));

    server_->events.action_invoked(100, "yes");
    server_->events.action_invoked(100, "default");
    // An id the plugin never showed reaches no listener.
    server_->events.action_invoked(555, "yes");  // another program's notification
    const nlohmann::json shown = {{"title", "q"}, {"body", ""}, {"actionTypeId", "reply"}, {"id", 100}};
    EXPECT_EQ(messages(11), (std::vector<nlohmann::json>{{{"actionId", "yes"}, {"notification", shown}},
                                                         {{"actionId", "default"}, {"notification", shown}}}));
    // The `notification` listener got exactly one message, the shown notification, and none for
    // the actions.
    EXPECT_EQ(messages(12), (std::vector<nlohmann::json>{shown}));

    EXPECT_EQ(call("remove_listener", {{"event", "actionPerformed"}, {"channelId", 11}}), kNull);
    server_->events.action_invoked(100, "no");
    // The action after removal adds nothing, so the count stays at the two earlier messages.
    EXPECT_EQ(messages(11).size(), 2u);
}

TEST_F(NotificationPlugin, RefusesWhatTheDesktopCannotDo) {
    // Each of these commands answers with an error naming it, and none reaches the server.
    for (const char* command : {"get_pending", "cancel", "create_channel", "delete_channel", "list_channels"}) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(error_contains(call(command), std::string("notification command `") + command + "` is not available"));
    }
    EXPECT_TRUE(error_contains(call("notify", {{"options", {{"title", "t"}, {"schedule", {{"at", "x"}}}}}}),
                               "`notify` cannot schedule"));
    EXPECT_TRUE(server_->shown.empty());
}

TEST_F(NotificationPlugin, BadArgumentsAndAMissingServerAreClearErrors) {
    // Pairs of arguments with the error text each must produce. `1ll << 40` exceeds 32 bits, and a
    // number in place of the options object is refused.
    const std::pair<nlohmann::json, std::string> bad[] = {
        {nlohmann::json::object(), "missing required key options"},
        {{{"options", {{"body", "no title"}}}}, "missing `title`"},
        {{{"options", {{"title", 5}}}}, "`title` is not a text"},
        {{{"options", {{"title", "t"}, {"id", 1ll << 40}}}}, "`id` is not a 32-bit integer"},
        {{{"options", {{"title", "t"}, {"actionTypeId", "unknown"}}}}, "unknown action type `unknown`"},
        {{{"options", 3}}, "expected an object with a title"},
    };
    for (const auto& [args, error] : bad) {
        SCOPED_TRACE(args.dump());
        // The second `call` only prints the answer when the check fails; each of these inputs
        // fails, so it shows nothing.
        EXPECT_TRUE(error_contains(call("notify", args), error)) << call("notify", args);
    }
    // The batch is checked whole before anything is shown: the valid first item is not shown
    // either.
    EXPECT_TRUE(error_contains(call("batch", {{"notifications", {{{"title", "a"}}, {{"body", "b"}}}}}), "missing `title`"));
    EXPECT_TRUE(server_->shown.empty());  // a bad batch shows nothing

    server_->down = true;
    // A bare string is taken as a title-only notification, and the server's error comes back after
    // a fixed prefix.
    EXPECT_EQ(call("notify", {{"options", "title only"}}),
              (nlohmann::json{{"err", "could not show the notification: no notification server is running on the session bus"}}));
    // A failing batch names the index of the notification that failed.
    EXPECT_TRUE(error_contains(call("batch", {{"notifications", {"a", "b"}}}), "notification 0 of the batch"));
    server_->down = false;
    EXPECT_EQ(call("batch", {{"notifications", {"a", "b"}}}), kNull);
    // Only the two from the working batch were recorded, since every failed call recorded nothing.
    EXPECT_EQ(server_->shown.size(), 2u);
    EXPECT_EQ(call("get_active")["ok"].size(), 2u);
    // Unknown commands are refused by the router with its own wording.
    EXPECT_EQ(call("unknown_command"), (nlohmann::json{{"err", "Command unknown_command not found"}}));
}

}  // namespace
