// Building and running: plugin initialisation, the ready event and setup, runtime
// messages across threads, exit requests, managed state.

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fixture.h"
#include "shell/core/plugin.h"

namespace shell::test {
namespace {

// Each setup records the plugin's config as it saw it, "-" when there is none. Only "updates" is
// given config, so it alone shows its JSON, third in the list, matching the order the plugins were
// added.
TEST(Build, PluginsAreInitialisedInTheOrderAddedWithTheirSettings) {
    auto order = std::make_shared<std::vector<std::string>>();
    Builder builder;
    for (const char* name : {"single", "notes", "updates", "screen"}) {
        auto plugin = new_plugin_builder(name);
        plugin.setup([order](AppHandle&, PluginSetupContext context) -> base::Result<void> {
            order->push_back(context.config->is_null() ? "-" : context.config->dump());
            return {};
        });
        builder.add_plugin(try_build_plugin(std::move(plugin)).value());
    }
    EXPECT_EQ(builder.plugin_names(), (std::vector<std::string>{"single", "notes", "updates", "screen"}));
    AppSettings settings;
    settings.plugin_config["updates"] = {{"endpoints", {"https://x.example/u.json"}}};
    MockShell shell(std::move(builder), std::move(settings));
    ASSERT_TRUE(shell.app);
    EXPECT_EQ(*order, (std::vector<std::string>{"-", "-", R"({"endpoints":["https://x.example/u.json"]})", "-"}));
}

// Setups run in order until one fails: "good" and "bad" run, "never" does not, and the error names
// the failing plugin before its own message.
TEST(Build, TheFirstFailingPluginStopsTheBuild) {
    auto ran = std::make_shared<std::vector<std::string>>();
    Builder builder;
    for (const char* name : {"good", "bad", "never"}) {
        auto plugin = new_plugin_builder(name);
        plugin.setup([ran, name = std::string(name)](AppHandle&, PluginSetupContext) -> base::Result<void> {
            ran->push_back(name);
            if (name == "bad") return base::err("no socket");
            return {};
        });
        builder.add_plugin(try_build_plugin(std::move(plugin)).value());
    }
    MockShell shell(std::move(builder));
    EXPECT_FALSE(shell.app);
    EXPECT_EQ(shell.build_error, "failed to initialise plugin `bad`: no socket");
    EXPECT_EQ(*ran, (std::vector<std::string>{"good", "bad"}));
}

// Only the names "core" and "shell" are refused; any other name builds.
TEST(Build, ReservedPluginNamesAreRefused) {
    for (const char* name : {"core", "shell"}) {
        auto plugin = try_build_plugin(new_plugin_builder(name));
        ASSERT_FALSE(plugin);
        EXPECT_EQ(plugin.error(), std::string("plugin name `") + name + "` is reserved by the shell");
    }
    EXPECT_TRUE(try_build_plugin(new_plugin_builder("dorvi-screen")));
}

// What a build did, in order: each plugin's setup (with whether it could post to the loop,
// which needs the runtime) and the runtime's making.
TEST(Build, TheRuntimeIsMadeJustBeforeTheFirstPluginThatNeedsIt) {
    // plugins pairs each name with whether it is marked before_runtime; done is the expected
    // trace, where a setup adds "(loop)" if it could post to the loop and "(no loop)" if it could
    // not. For example, in the first case "single" runs without the runtime, which is then made
    // just before "notes", so "notes" and "screen" both see the loop.
    struct Case {
        std::vector<std::pair<std::string, bool>> plugins;  // name, runs before the runtime
        bool runtime_fails;
        std::vector<std::string> done;
        std::string error;
    };
    const Case cases[] = {
        {{{"single", true}, {"notes", false}, {"screen", false}}, false,
         {"single (no loop)", "runtime", "notes (loop)", "screen (loop)"}, ""},
        // Once made, the runtime is there for a plugin that could have done without it.
        {{{"notes", false}, {"single", true}}, false, {"runtime", "notes (loop)", "single (loop)"}, ""},
        {{{"single", true}}, false, {"single (no loop)", "runtime"}, ""},
        {{}, false, {"runtime"}, ""},
        // The runtime's own error stops the build: no later plugin is initialised.
        {{{"single", true}, {"notes", false}}, true, {"single (no loop)", "runtime"}, "cannot open display: :99"},
    };
    for (const auto& c : cases) {
        // Every case's expected trace holds at least "runtime", so front() always has an element
        // to label the case.
        SCOPED_TRACE(c.done.front());
        auto done = std::make_shared<std::vector<std::string>>();
        Builder builder;
        for (const auto& [name, before] : c.plugins) {
            auto plugin = new_plugin_builder(name);
            if (before) plugin.before_runtime();
            plugin.setup([done, name](AppHandle& app, PluginSetupContext) -> base::Result<void> {
                // run_on_main_thread fails while no runtime exists yet, so its result shows
                // whether the runtime was made before this setup.
                done->push_back(name + (app.run_on_main_thread([] {}) ? " (loop)" : " (no loop)"));
                return {};
            });
            builder.add_plugin(try_build_plugin(std::move(plugin)).value());
        }
        // This form of App::build takes a runtime factory rather than a runtime, so the trace
        // records exactly when the runtime is made relative to the plugins.
        auto built = App::build(std::move(builder), AppSettings{},
                                [done, fails = c.runtime_fails]() -> base::Result<std::unique_ptr<Runtime>> {
                                    done->push_back("runtime");
                                    if (fails) return base::err("cannot open display: :99");
                                    return std::unique_ptr<Runtime>(std::make_unique<mock::MockRuntime>());
                                });
        EXPECT_EQ(*done, c.done);
        if (c.error.empty()) {
            EXPECT_TRUE(built);
        } else {
            ASSERT_FALSE(built);
            EXPECT_EQ(built.error(), c.error);
        }
    }
}

TEST(Ready, WindowsAreCreatedThenSetupRunsOnce) {
    auto seen = std::make_shared<std::vector<std::string>>();
    Builder builder;
    // The hook looks up "main" when it runs; seeing it proves windows are created before setup,
    // and a single entry proves setup ran only once.
    builder.set_setup_hook([seen](AppHandle& app) -> base::Result<void> {
        auto main = app.find_window_by_label("main");
        seen->push_back(main ? "setup sees " + main->label() : "setup sees nothing");
        return {};
    });
    MockShell shell(std::move(builder));
    shell.start();
    EXPECT_EQ(*seen, (std::vector<std::string>{"setup sees main"}));
}

// A failed setup hook or window is a panic like the program's other start-up panics:
// its message and where it was raised, then exit code 101.
TEST(ReadyDeathTest, SetupAndWindowFailuresArePanicsThatEndWith101) {
    struct Case {
        bool fail_window;
        const char* message;
    };
    for (const Case c : {Case{false, "Failed to setup app: no tray"},
                         Case{true, "Failed to setup app: the window `main` could not be created"}}) {
        SCOPED_TRACE(c.message);
        // The block runs in a child process; std::_Exit(0) is reached only if no panic ended it
        // first, and exit code 0 fails the check. The pattern is anchored at both ends, so the
        // output must be the location line and the message, nothing more.
        EXPECT_EXIT(
            {
                WindowConfig config;
                config.label = "main";
                AppSettings settings;
                settings.windows.push_back(ConfiguredWindow{"main", &config});
                Builder builder;
                builder.set_setup_hook([](AppHandle&) -> base::Result<void> { return base::err("no tray"); });
                auto runtime = std::make_unique<mock::MockRuntime>();
                mock::MockRuntime* rt = runtime.get();
                rt->fail_create(c.fail_window);
                auto app = App::build(std::move(builder), std::move(settings), std::move(runtime)).value();
                rt->start(app->events());
                rt->pump();
                std::_Exit(0);
            },
            testing::ExitedWithCode(101),
            std::string("^panicked at src/shell/core/app.cpp:[0-9]+:[0-9]+:\n") + c.message + "\n$");
    }
}

// Four windows, one thread each, so per-thread ordering can be told apart in the shared log.
TEST(RuntimeMessages, RunAtOnceOnTheLoopAndInOrderFromOtherThreads) {
    const std::vector<std::string> labels{"w0", "w1", "w2", "w3"};
    MockShell shell({}, {}, labels);
    shell.start();
    const AppHandle app = shell.handle();

    // On the loop thread: done before the call returns.
    ASSERT_TRUE(app.send_runtime_message(shell.window("w0"), WindowOp::Unminimize));
    // Sent from the loop thread, the message is applied before the call returns, so the log
    // already holds it without a pump.
    EXPECT_EQ(shell.rt->op_log(), (std::vector<std::string>{"w0:unminimize"}));

    // From other threads: queued, and each thread's messages keep its order.
    constexpr int kEach = 60;
    // Each thread starts at a different point of the cycle ((t + i) % 4), so thread w1 begins with
    // Show while w0 begins with Unminimize; a swap between threads would then show up as a wrong
    // sequence.
    const WindowOp cycle[] = {WindowOp::Unminimize, WindowOp::Show, WindowOp::Focus, WindowOp::Hide};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < labels.size(); ++t) {
        threads.emplace_back([&, t] {
            const WindowId window = shell.handle().find_window_by_label(labels[t])->id();
            for (int i = 0; i < kEach; ++i)
                ASSERT_TRUE(app.send_runtime_message(window, cycle[(t + i) % 4]));
        });
    }
    for (auto& thread : threads) thread.join();
    // Messages from other threads only wait in the queue until the loop runs, so the log still
    // holds just the first entry.
    EXPECT_EQ(shell.rt->op_log().size(), 1u);
    shell.rt->pump();
    const auto log = shell.rt->op_log();
    // 1 entry from the loop thread plus 4 threads × 60 messages = 241 entries.
    ASSERT_EQ(log.size(), 1u + labels.size() * kEach);
    for (std::size_t t = 0; t < labels.size(); ++t) {
        std::vector<std::string> expected, got;
        for (int i = 0; i < kEach; ++i)
            expected.push_back(labels[t] + ":" + window_op_name(cycle[(t + i) % 4]));
        // Starts at 1 to skip the "w0:unminimize" sent from the loop thread before the threads
        // ran.
        for (std::size_t i = 1; i < log.size(); ++i)
            if (log[i].starts_with(labels[t] + ":")) got.push_back(log[i]);
        EXPECT_EQ(got, expected) << labels[t];
    }
}

TEST(RuntimeMessages, FailOnlyOnceTheLoopHasEnded) {
    MockShell shell;
    int code = -1;
    // run() drives the real loop on its own thread and returns the exit code given to exit().
    std::thread loop([&] { code = shell.app->run(); });
    while (!shell.handle().find_window_by_label("main")) std::this_thread::yield();
    const WindowId main = shell.handle().find_window_by_label("main")->id();
    EXPECT_TRUE(shell.handle().send_runtime_message(main, WindowOp::Hide));
    shell.handle().exit(3);
    loop.join();
    EXPECT_EQ(code, 3);
    // Once run() has returned, sending fails with this message and run_on_main_thread reports
    // failure too.
    auto late = shell.handle().send_runtime_message(main, WindowOp::Show);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "the event loop has ended");
    EXPECT_FALSE(shell.handle().run_on_main_thread([] {}));
}

// manage_state succeeds only for the first value of a type; a later one is refused and the stored
// value, at the same address, keeps its contents.
TEST(ManagedState, OneValuePerTypeAndTheFirstStays) {
    struct Counter {
        int value = 0;
    };
    MockShell shell;
    const AppHandle app = shell.handle();
    EXPECT_EQ(app.try_get_state<Counter>(), nullptr);
    EXPECT_TRUE(app.manage_state(Counter{1}));
    Counter* first = app.try_get_state<Counter>();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(app.manage_state(Counter{2}));
    EXPECT_EQ(app.try_get_state<Counter>(), first);
    EXPECT_EQ(first->value, 1);
    EXPECT_TRUE(app.manage_state(std::string("another type")));

    // Looked up from many threads at once while another type is added.
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) found += app.try_get_state<Counter>() == first;
        });
    (void)app.manage_state(3.5);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(found.load(), 4000);
}

// The shared_ptr is moved into the managed state, so the int lives exactly as long as the
// application owned by MockShell.
TEST(ManagedState, IsReleasedWithTheApplication) {
    auto alive = std::make_shared<int>(1);
    std::weak_ptr<int> watch = alive;
    {
        MockShell shell;
        (void)shell.handle().manage_state(std::move(alive));
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace shell::test
