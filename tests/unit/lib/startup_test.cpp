// Composition order, the configuration thread, and the fatal ends of start-up.

#include <pthread.h>

#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/panic.h"
#include "config/context.h"
#include "lib/engine.h"
#include "lib/engine_checksum.h"
#include "lib/startup.h"
#include "shell/mock/mock_runtime.h"

namespace dorvi::test {
namespace {

// The hooks it adds are seen at work end to end: the title bar in every page, the tray
// made at setup, close hiding the window.
TEST(Compose, PluginsInOrder) {
    const shell::Builder builder = compose();
    EXPECT_EQ(builder.plugin_names(),
              (std::vector<std::string>{"single-instance", "notification", "updater", "dorvi-screen"}));
}

TEST(OwnThread, HasTheRequestedStackAndNameAndIsJoined) {
    struct Seen {
        std::size_t stack = 0;
        std::string name;
        bool ran = false;
    } seen;
    // glibc may hand a thread a cached stack at least as large as asked; one well above the
    // platform's default proves the request is honoured.
    for (const std::size_t stack : {kContextThreadStack, std::size_t{40} << 20}) {
        auto ran = run_on_own_thread(kContextThreadName, stack, [&] {
            pthread_attr_t attr;
            ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
            ASSERT_EQ(pthread_attr_getstacksize(&attr, &seen.stack), 0);
            pthread_attr_destroy(&attr);
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            seen.name = name;
            seen.ran = true;
        });
        ASSERT_TRUE(ran) << ran.error();
        EXPECT_TRUE(seen.ran);  // joined: the body's effects are visible here
        EXPECT_GE(seen.stack, stack);
        EXPECT_EQ(seen.name, kContextThreadName);
    }
    EXPECT_EQ(kContextThreadStack, 8388608u);
}

TEST(OwnThread, AThreadThatCannotBeCreatedIsAnErrorWithTheSystemsText) {
    // More stack than the address space can reserve.
    bool ran = false;
    auto result = run_on_own_thread("huge", std::size_t{1} << 62, [&] { ran = true; });
    ASSERT_FALSE(result);
    EXPECT_FALSE(ran);
    EXPECT_NE(result.error().find("(os error "), std::string::npos) << result.error();
}

TEST(ContextThread, BuildsTheProgramsContext) {
    auto outcome = build_context_on_thread(embedded_assets());
    ASSERT_TRUE(outcome) << outcome.error();
    auto* context = std::get_if<shell::AppContext>(&*outcome);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->configuration.identifier, "space.dorvimesh.app");
    ASSERT_EQ(context->configuration.app.windows.size(), 1u);
    EXPECT_EQ(context->configuration.app.windows[0].label, "main");
    ASSERT_TRUE(context->default_window_icon);
    ASSERT_TRUE(context->assets);
    EXPECT_TRUE(context->assets->get_asset("/index.html"));
}

TEST(ContextThread, APanicInTheBodyIsItsOutcome) {
    const ContextBody bodies[] = {
        [](shell::AssetTable) -> shell::AppContext { base::panic("version text does not parse"); },
        [](shell::AssetTable) -> shell::AppContext { throw std::runtime_error("version text does not parse"); },
    };
    for (const auto& body : bodies) {
        auto outcome = build_context_on_thread(embedded_assets(), body);
        ASSERT_TRUE(outcome) << outcome.error();
        auto* panicked = std::get_if<ContextPanicked>(&*outcome);
        ASSERT_NE(panicked, nullptr);
        EXPECT_EQ(panicked->message, "version text does not parse");
    }
}

// run() with the real configuration, no plugins (the single-instance plugin, set up before
// the runtime is made, would take the program's instance) and a runtime that stands in for
// one that cannot be had.
StartupParts parts_without_runtime() {
    StartupParts parts;
    parts.compose = [] { return shell::new_app_builder(); };
    parts.make_runtime = [](std::shared_ptr<const shell::AppContext>) -> base::Result<std::unique_ptr<shell::Runtime>> {
        return base::err("cannot open display: :99");
    };
    return parts;
}

TEST(RunDeathTest, AShellThatCannotBeBuiltEndsWith101AndTheBuildFailure) {
    EXPECT_EXIT(run(parts_without_runtime()), ::testing::ExitedWithCode(101),
                "^panicked at src/lib/startup.cpp:[0-9]+:[0-9]+:\n"
                "error while running shell application: cannot open display: :99\n$");
}

TEST(RunDeathTest, APanicWhileTheContextIsBuiltEndsWith101AndTheFixedLine) {
    StartupParts parts = parts_without_runtime();
    parts.context_body = [](shell::AssetTable) -> shell::AppContext { base::panic("version `x.y` does not parse"); };
    EXPECT_EXIT(run(parts), ::testing::ExitedWithCode(101),
                "^thread 'shell-ctx-build' panicked:\nversion `x.y` does not parse\n"
                "the shell's generated context panicked during creation\n$");
}

TEST(RunDeathTest, APluginTheShellRefusesEndsWith101) {
    StartupParts parts = parts_without_runtime();
    parts.compose = []() -> shell::Builder {
        base::panic("valid plugin: plugin name `core` is reserved by the shell");
    };
    EXPECT_EXIT(run(parts), ::testing::ExitedWithCode(101),
                "^panicked at src/lib/startup.cpp:[0-9]+:[0-9]+:\n"
                "valid plugin: plugin name `core` is reserved by the shell\n$");
}

TEST(Engine, TheCarriedModuleLoadsFromMemory) {
    EXPECT_EQ(engine().updater_plugin().name(), "engine-stub");
    std::ifstream maps("/proc/self/maps");
    std::string line;
    bool from_memory = false;
    while (std::getline(maps, line)) {
        from_memory = from_memory || line.find("/memfd:dorvi-engine") != std::string::npos;
        EXPECT_EQ(line.find("dorvi_engine_stub"), std::string::npos) << "a module file is mapped: " << line;
    }
    EXPECT_TRUE(from_memory);
}

// Bytes as the build would carry them, with the checksum it would have made of them.
EngineImage built_from(std::span<const unsigned char> bytes) { return {bytes, engine_checksum(bytes)}; }

TEST(Engine, BytesThatAreNoModuleAreAnError) {
    const std::string images[] = {"", "not a module", std::string("\x7f" "ELF", 4) + std::string(60, '\0')};
    for (const auto& image : images) {
        SCOPED_TRACE(image.size());
        const std::span bytes(reinterpret_cast<const unsigned char*>(image.data()), image.size());
        auto loaded = load_engine(built_from(bytes));
        ASSERT_FALSE(loaded);
        EXPECT_FALSE(loaded.error().empty());
    }
}

TEST(EngineDeathTest, AModuleThatCannotBeLoadedEndsWith101SayingSo) {
    const unsigned char image[] = "not a module";
    EXPECT_EXIT((void)load_engine_or_exit(built_from(image)), ::testing::ExitedWithCode(101),
                "the engine module the program carries cannot be loaded: /proc/self/fd/[0-9]+: ");
}

// One flipped bit, and the start ends before any of the module is loaded or runs.
TEST(EngineDeathTest, ADamagedModuleEndsWith101BeforeItRuns) {
    const EngineImage carried = carried_engine_image();
    std::vector<unsigned char> damaged(carried.bytes.begin(), carried.bytes.end());
    ASSERT_GT(damaged.size(), 4096u);
    damaged[damaged.size() / 2] ^= 0x10;
    EXPECT_EXIT((void)load_engine_or_exit({damaged, carried.checksum}), ::testing::ExitedWithCode(101),
                "the engine module the program carries cannot be loaded: it is damaged: ");
}

// An engine plugin as the shell meets it: its body is made only when the shell initialises
// it, must bear its name, is set up with the plugin's settings and then takes its commands.
TEST(EnginePlugin, ItsBodyIsMadeWhenInitialisedAndTakesItsCommands) {
    struct Case {
        std::string body_name;
        std::string error;
    };
    const Case cases[] = {
        {"rec", ""},
        {"other", "failed to initialise plugin `rec`: the engine gave the plugin `other` for `rec`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body_name);
        auto seen = std::make_shared<std::vector<std::string>>();
        shell::Builder builder;
        builder.add_plugin(engine_plugin("rec", [seen, name = c.body_name] {
            seen->push_back("made");
            auto body = shell::new_plugin_builder(name);
            body.setup([seen](shell::AppHandle&, shell::PluginSetupContext context) -> base::Result<void> {
                seen->push_back("set up with " + context.config->dump());
                return {};
            });
            body.invoke_handler([seen](shell::Invocation invocation) {
                seen->push_back(invocation.message.command);
                invocation.resolver.resolve(nlohmann::json("done"));
                return true;
            });
            return shell::build_plugin(std::move(body));
        }));
        EXPECT_TRUE(seen->empty());

        shell::WindowConfig main;
        main.label = "main";
        shell::AppSettings settings;
        settings.windows.push_back({"main", &main});
        settings.plugin_config["rec"] = {{"a", 1}};
        settings.check = [](auto...) -> base::Result<std::vector<shell::CommandGrant>> {
            return std::vector<shell::CommandGrant>{};
        };
        auto runtime = std::make_unique<shell::mock::MockRuntime>();
        auto* rt = runtime.get();
        auto built = shell::App::build(std::move(builder), std::move(settings), std::move(runtime));
        if (!c.error.empty()) {
            ASSERT_FALSE(built);
            EXPECT_EQ(built.error(), c.error);
            EXPECT_EQ(*seen, std::vector<std::string>{"made"});
            continue;
        }
        ASSERT_TRUE(built) << built.error();
        EXPECT_EQ(*seen, (std::vector<std::string>{"made", R"(set up with {"a":1})"}));
        rt->start((*built)->events());
        rt->pump();
        auto answer = rt->invoke(rt->window("main")->webview, "plugin:rec|go", "{}", shell::PageOrigin::own_content());
        rt->pump();
        EXPECT_EQ(answer->text(), R"("done")");
        EXPECT_EQ(seen->back(), "go");
    }
}

}  // namespace
}  // namespace dorvi::test
