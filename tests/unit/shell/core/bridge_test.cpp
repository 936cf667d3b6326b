// The bridge's decisions: the check before any handler, dispatch to plugins and to the
// shell's own commands, the texts of refusals, exactly one answer per call.

#include <thread>

#include <gtest/gtest.h>

#include "fixture.h"
#include "shell/core/plugin.h"

namespace shell::test {
namespace {

// Shared through a shared_ptr, so the test can inspect what the handler recorded after the plugin
// has been moved into the builder.
struct Seen {
    std::vector<std::string> commands;
    // Holds a copy of the resolver for the "later" command, so the test can answer after the
    // handler has returned.
    std::optional<InvokeResolver> kept;
};

Plugin recording_plugin(std::shared_ptr<Seen> seen, std::string name = "rec") {
    auto builder = new_plugin_builder(std::move(name));
    // The handler records every command it receives before it decides. Returning true claims the
    // call, and false leaves it unhandled.
    builder.invoke_handler([seen](Invocation inv) {
        seen->commands.push_back(inv.message.command);
        if (inv.message.command == "echo") {
            inv.resolver.resolve(std::get<nlohmann::json>(inv.message.payload));
            return true;
        }
        if (inv.message.command == "later") {
            // The call stays unanswered until the test uses this kept copy.
            seen->kept = inv.resolver;
            return true;
        }
        if (inv.message.command == "forget") return true;  // claims it, never answers
        if (inv.message.command == "throw")
            return std::get<nlohmann::json>(inv.message.payload).at("missing").get<bool>();
        // Returning false makes the bridge answer "Command <name> not found".
        return false;
    });
    return try_build_plugin(std::move(builder)).value();
}

// Captures every argument the checker receives, so the test can confirm the key, the window, the
// webview and the origin that were passed.
struct CheckCall {
    std::string key, window, webview;
    PageOrigin origin;
};

TEST(Bridge, RefusedCallsNeverReachTheHandler) {
    auto seen = std::make_shared<Seen>();
    auto calls = std::make_shared<std::vector<CheckCall>>();
    AppSettings settings;
    // The checker admits local origins with no grants and refuses all others with the ACL text. It
    // records each call so the test can count the checks.
    settings.check = [calls](std::string_view key, std::string_view window, std::string_view webview,
                             const PageOrigin& origin) -> base::Result<std::vector<CommandGrant>> {
        calls->push_back({std::string(key), std::string(window), std::string(webview), origin});
        if (origin.local) return std::vector<CommandGrant>{};
        return base::err("Command " + std::string(key) + " not allowed by ACL");
    };
    Builder builder;
    builder.add_plugin(recording_plugin(seen));
    MockShell shell(std::move(builder), std::move(settings));
    shell.start();

    // A remote origin is refused by the checker, the answer is the refusal as a JSON string, and
    // the handler never sees the call.
    auto refused = shell.call("plugin:rec|echo", R"({"a":1})", PageOrigin::remote("https://evil.example"));
    EXPECT_EQ(refused->text(), json_string("Command plugin:rec|echo not allowed by ACL"));
    EXPECT_TRUE(seen->commands.empty());

    // A call without an origin is local, as the second recorded check shows.
    auto admitted = shell.call("plugin:rec|echo", R"({"a":1})");
    EXPECT_EQ(admitted->text(), R"({"a":1})");
    // The checker runs exactly once per call, for the refused call and the admitted one alike.
    ASSERT_EQ(calls->size(), 2u);
    EXPECT_EQ((*calls)[0].key, "plugin:rec|echo");
    EXPECT_EQ((*calls)[0].window, "main");
    EXPECT_EQ((*calls)[0].webview, "main");
    EXPECT_EQ((*calls)[0].origin.url, "https://evil.example");
    EXPECT_TRUE((*calls)[1].origin.local);
}

// The app is built straight from a runtime with no check set, and even the shell's own app command
// is then refused with the ACL text.
TEST(Bridge, NoCheckerRefusesEverything) {
    auto runtime = std::make_unique<mock::MockRuntime>();
    auto* rt = runtime.get();
    WindowConfig main;
    AppSettings bare;
    bare.windows.push_back({"main", &main});
    auto app = App::build(Builder{}, std::move(bare), std::move(runtime)).value();
    // The runtime has to be started with the app's events before invoke, and pump runs the queued
    // work so the answer is filled.
    rt->start(app->events());
    auto answer = rt->invoke(rt->window("main")->webview, "plugin:app|version", "{}");
    rt->pump();
    EXPECT_EQ(answer->text(), json_string("Command plugin:app|version not allowed by ACL"));
}

TEST(Bridge, UnhandledNamesAreAnsweredNotFound) {
    auto seen = std::make_shared<Seen>();
    Builder builder;
    builder.add_plugin(recording_plugin(seen));
    MockShell shell(std::move(builder));
    shell.start();
    struct Case {
        const char* key;
        const char* text;
    };
    // Names must match exactly, so case, a trailing space and a prefix all miss. The text names
    // only the part after '|', or the whole key if there is no '|'. That is why "plugin:rec"
    // yields an empty name with two spaces, and why a window command that does not exist is also
    // not found.
    const Case cases[] = {
        {"plugin:rec|Echo", "Command Echo not found"},
        {"plugin:rec|echo ", "Command echo  not found"},
        {"plugin:rec|ech", "Command ech not found"},
        {"plugin:nobody|echo", "Command echo not found"},
        {"plugin:window|set_title", "Command set_title not found"},
        {"plugin:rec", "Command  not found"},
        {"bare_command", "Command bare_command not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto answer = shell.call(c.key);
        EXPECT_EQ(answer->text(), json_string(c.text));
    }
}

TEST(Bridge, EachCallIsAnsweredExactlyOnce) {
    auto seen = std::make_shared<Seen>();
    Builder builder;
    builder.add_plugin(recording_plugin(seen));
    MockShell shell(std::move(builder));
    shell.start();

    // Answered later, from another thread; the second answer is dropped.
    auto later = shell.call("plugin:rec|later");
    // The handler kept the resolver without answering, so no answer exists yet.
    EXPECT_FALSE(later->answered);
    std::thread worker([&] {
        // Two answers are given from another thread, and only the first may reach the page.
        seen->kept->resolve(nlohmann::json("first"));
        seen->kept->resolve(nlohmann::json("second"));
    });
    worker.join();
    // Dropping the last resolver copy after it has answered must not add an "ended without a
    // reply" answer.
    seen->kept.reset();
    // Answers resolved off the loop thread reach the page only once the loop is pumped.
    shell.rt->pump();
    EXPECT_EQ(later->text(), R"("first")");

    // Claimed but dropped unanswered: the page is not left waiting.
    auto forgotten = shell.call("plugin:rec|forget");
    // The handler claimed the call but never resolved it. Once its resolver is gone the page gets
    // this text, so it is not left waiting.
    EXPECT_EQ(forgotten->text(), json_string("Command forget ended without a reply"));

    // A handler that throws answers with the reason, and the shell goes on.
    auto thrown = shell.call("plugin:rec|throw");
    EXPECT_FALSE(thrown->ok());
    // Only the prefix is fixed; the rest is the exception's own text.
    EXPECT_TRUE(thrown->result->error().get<std::string>().starts_with("Command throw failed: "));
    // A later echo still works, so the throw did not disable the plugin.
    EXPECT_EQ(shell.call("plugin:rec|echo", "[1]")->text(), "[1]");
}

TEST(Bridge, MalformedBodiesAreRefusedWithoutReachingTheHandler) {
    auto seen = std::make_shared<Seen>();
    Builder builder;
    builder.add_plugin(recording_plugin(seen));
    MockShell shell(std::move(builder));
    shell.start();
    // The bodies are: an unclosed object, a missing value, a partial literal, a number beyond
    // double range, raw bytes that are not valid UTF-8, a lone surrogate escape, and arrays nested
    // 100000 deep.
    const std::string bodies[] = {
        "{", R"({"a":)", "nul", R"({"a":1e400})", "\xff\xfe", R"({"a":"\ud800"})",
        std::string(100000, '[') + std::string(100000, ']'),
    };
    for (const auto& body : bodies) {
        auto answer = shell.call("plugin:rec|echo", body);
        // Every malformed body is answered at once with a string error.
        ASSERT_TRUE(answer->answered);
        EXPECT_FALSE(answer->ok());
        EXPECT_TRUE(answer->result->error().is_string());
    }
    EXPECT_TRUE(seen->commands.empty());
    // An empty body is null, which reads as an object without keys.
    EXPECT_EQ(shell.call("plugin:rec|echo", "")->text(), "null");
}

// Webview 999 was never created, so the call is refused even for an app command.
TEST(Bridge, CallsFromUnknownWebviewsAreRefused) {
    MockShell shell;
    shell.start();
    auto answer = shell.rt->invoke(999, "plugin:app|version", "{}");
    shell.rt->pump();
    EXPECT_FALSE(answer->ok());
}

TEST(Bridge, AppCommandsReportTheIdentity) {
    AppSettings settings;
    settings.identity.name = "Probe";
    settings.identity.version = "1.0.12";
    settings.identity.identifier = "org.example.probe";
    MockShell shell({}, std::move(settings));
    shell.start();
    // Identity fields are answered as JSON. bundle_type is null here, and the listener commands
    // answer null.
    const std::pair<const char*, std::string> cases[] = {
        {"version", R"("1.0.12")"},
        {"name", R"("Probe")"},
        {"identifier", R"("org.example.probe")"},
        {"shell_version", std::string("\"") + kShellVersion + "\""},
        {"bundle_type", "null"},
        {"supports_multiple_windows", "true"},
        {"register_listener", "null"},
        {"remove_listener", "null"},
    };
    for (const auto& [command, expected] : cases) {
        SCOPED_TRACE(command);
        EXPECT_EQ(shell.call(std::string("plugin:app|") + command)->text(), expected);
    }
}

TEST(Bridge, WindowCommandsActOnTheCallersWindowOrTheNamedOne) {
    // The third argument lists window labels, and shell.call invokes from main.
    MockShell shell({}, {}, {"main", "other"});
    shell.start();
    // Each pair maps a command to the runtime operation it logs. set_focus logs "focus", and both
    // maximize toggles log the same operation.
    const std::pair<const char*, const char*> cases[] = {
        {"minimize", "main:minimize"},       {"unminimize", "main:unminimize"},
        {"show", "main:show"},               {"set_focus", "main:focus"},
        {"start_dragging", "main:start_dragging"},
        {"toggle_maximize", "main:toggle_maximize"},
        {"internal_toggle_maximize", "main:toggle_maximize"},
    };
    for (const auto& [command, logged] : cases) {
        SCOPED_TRACE(command);
        EXPECT_EQ(shell.call(std::string("plugin:window|") + command)->text(), "null");
        EXPECT_EQ(shell.rt->op_log().back(), logged);
    }
    // Two toggles so far: not maximised.
    EXPECT_EQ(shell.call("plugin:window|is_maximized")->text(), "false");
    // The label argument picks the other window. It has not been toggled before, so one toggle
    // leaves it maximised.
    EXPECT_EQ(shell.call("plugin:window|toggle_maximize", R"({"label":"other"})")->text(), "null");
    EXPECT_EQ(shell.call("plugin:window|is_maximized", R"({"label":"other"})")->text(), "true");
    EXPECT_EQ(shell.call("plugin:window|minimize", R"({"label":"nope"})")->text(),
              json_string("window `nope` not found"));
    // A label of the wrong type yields an error naming the argument, the command and the type
    // found.
    EXPECT_EQ(shell.call("plugin:window|minimize", R"({"label":5})")->text(),
              json_string("invalid args `label` for command `minimize`: invalid type: integer `5`, "
                          "expected a string"));
    // Once runtime window operations fail, the command answers with an error instead of null.
    shell.rt->fail_window_ops(true);
    EXPECT_FALSE(shell.call("plugin:window|minimize")->ok());
}

TEST(Bridge, EventsReachTheListenersTheyTarget) {
    MockShell shell({}, {}, {"main", "other"});
    shell.start();
    // Invokes listen from the given webview and pumps, so the returned answer is already filled.
    auto listen = [&](std::string_view webview_label, const std::string& body) {
        auto answer = shell.rt->invoke(shell.webview(webview_label), "plugin:event|listen", body);
        shell.rt->pump();
        return answer;
    };
    auto any = listen("main", R"({"event":"ping","target":{"kind":"Any"},"handler":11})");
    auto main_only = listen("main", R"({"event":"ping","target":{"kind":"Window","label":"main"},"handler":12})");
    auto other_only = listen("other", R"({"event":"ping","target":{"kind":"Window","label":"other"},"handler":13})");
    ASSERT_TRUE(any->ok() && main_only->ok() && other_only->ok());

    // Collects the handler ids of all deliveries so far, in order, because deliveries accumulate
    // across emits.
    auto handlers_reached = [&] {
        std::vector<std::uint32_t> handlers;
        for (const auto& d : shell.rt->deliveries())
            if (const auto* e = std::get_if<EventMessage>(&d.message)) handlers.push_back(e->handler);
        return handlers;
    };

    // An emit with no target reaches all three listeners: 11 in main, and 12 and 13 through their
    // own windows.
    EXPECT_EQ(shell.call("plugin:event|emit", R"({"event":"ping","payload":{"n":1}})")->text(), "null");
    EXPECT_EQ(handlers_reached(), (std::vector<std::uint32_t>{11, 12, 13}));
    const auto first = std::get<EventMessage>(shell.rt->deliveries()[0].message);
    EXPECT_EQ(first.event, "ping");
    EXPECT_EQ(nlohmann::json::parse(*first.payload), nlohmann::json({{"n", 1}}));

    // Targeting window "other" reaches the Any listener 11 and other's 13, but not main-only 12.
    EXPECT_EQ(shell.call("plugin:event|emit_to",
                         R"({"target":{"kind":"Window","label":"other"},"event":"ping"})")->text(),
              "null");
    EXPECT_EQ(handlers_reached(), (std::vector<std::uint32_t>{11, 12, 13, 11, 13}));

    // Unlisten stops one listener.
    const auto id = any->result->value();
    shell.call("plugin:event|unlisten",
               nlohmann::json{{"event", "ping"}, {"eventId", std::get<nlohmann::json>(id)}}.dump());
    shell.call("plugin:event|emit", R"({"event":"ping"})");
    // After listener 11 is removed, the emit reaches only 12 and 13.
    EXPECT_EQ(handlers_reached(), (std::vector<std::uint32_t>{11, 12, 13, 11, 13, 12, 13}));

    // An event name with a space, and an unknown target kind, are refused.
    EXPECT_EQ(shell.call("plugin:event|listen", R"({"event":"bad name","handler":1})")->text(),
              json_string("invalid event name `bad name`"));
    EXPECT_FALSE(shell.call("plugin:event|listen", R"({"event":"x","target":{"kind":"Nope"},"handler":1})")->ok());
}

TEST(Bridge, WindowEventsReachThePageAndTheHooks) {
    auto seen = std::make_shared<std::vector<std::string>>();
    Builder builder;
    // event.as<T>() gives a pointer that is null when the event is of another kind, so one hook
    // handles both resize and focus.
    builder.add_window_event_hook([seen](Window& window, const WindowEvent& event) {
        if (const auto* r = event.as<Resized>())
            seen->push_back(window.label() + " resized " + std::to_string(r->size.width));
        if (event.as<Focused>()) seen->push_back(window.label() + " focus");
    });
    MockShell shell(std::move(builder));
    shell.start();
    shell.call("plugin:event|listen",
               R"({"event":"shell://resize","target":{"kind":"Window","label":"main"},"handler":5})");
    shell.rt->window_event(shell.window(), WindowEvent{Resized{{1024, 700}}});
    shell.rt->window_event(shell.window(), WindowEvent{Focused{true}});
    shell.rt->pump();
    EXPECT_EQ(*seen, (std::vector<std::string>{"main resized 1024", "main focus"}));
    ASSERT_EQ(shell.rt->deliveries().size(), 1u);
    const auto event = std::get<EventMessage>(shell.rt->deliveries()[0].message);
    EXPECT_EQ(event.handler, 5u);
    EXPECT_EQ(nlohmann::json::parse(*event.payload), nlohmann::json({{"width", 1024}, {"height", 700}}));
}

// A load that starts may leave the document in place (a download, a 204 answer): listeners
// go with their document, not with a load.
TEST(Bridge, PageLoadStagesReachTheHookAndListenersGoWithTheirDocument) {
    auto stages = std::make_shared<std::vector<std::string>>();
    Builder builder;
    // On Finished the hook evaluates a script, which the runtime records in scripts().
    builder.set_page_load_hook([stages](Webview& webview, const PageLoadPayload& payload) {
        stages->push_back(payload.url + (payload.stage == PageLoadStage::Started ? " started" : " finished"));
        if (payload.stage == PageLoadStage::Finished) (void)webview.eval_script("title();");
    });
    MockShell shell(std::move(builder));
    shell.start();
    // The listener is registered before the load, so the load can be seen to leave it in place.
    shell.call("plugin:event|listen", R"({"event":"ping","handler":1})");
    shell.rt->page_load(shell.webview(), "https://a.example/", PageLoadStage::Started);
    shell.rt->page_load(shell.webview(), "https://a.example/", PageLoadStage::Finished);
    shell.rt->pump();
    EXPECT_EQ(*stages, (std::vector<std::string>{"https://a.example/ started", "https://a.example/ finished"}));
    ASSERT_EQ(shell.rt->scripts().size(), 1u);
    EXPECT_EQ(shell.rt->scripts()[0].second, "title();");
    shell.call("plugin:event|emit", R"({"event":"ping"})");
    // Neither load stage removed the listener, so the emit reached it once.
    EXPECT_EQ(shell.rt->deliveries().size(), 1u);

    // Navigating replaces the document. Its listener goes with it, so the second emit adds no
    // delivery.
    shell.rt->navigate(shell.webview());
    shell.call("plugin:event|emit", R"({"event":"ping"})");
    EXPECT_EQ(shell.rt->deliveries().size(), 1u);
}

}  // namespace
}  // namespace shell::test
