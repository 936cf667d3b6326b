// The updater plugin's setup and dispatcher on the mock runtime: configuration errors,
// argument errors, and the refusals that need no server.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "minisign_fixture.h"
#include "shell/context/app_configuration.h"
#include "shell/core/app.h"
#include "shell/mock/mock_runtime.h"
#include "shell/plugins/updater/plugin.h"

namespace updater_test {
namespace {

class MockApp {
public:
    explicit MockApp(nlohmann::json updater_config, shell::updater::UpdaterSettings settings = {}) {
        auto runtime = std::make_unique<shell::mock::MockRuntime>();
        runtime_ = runtime.get();
        shell::Builder builder;
        builder.add_plugin(shell::updater::build_updater_plugin(std::move(settings)));
        shell::AppSettings app;
        app.windows.push_back(shell::ConfiguredWindow{"main", &window_});
        app.identity.version = "1.0.12";
        app.check = [](std::string_view, std::string_view, std::string_view, const shell::PageOrigin&) {
            return base::Result<std::vector<shell::CommandGrant>>(std::vector<shell::CommandGrant>{});
        };
        app.plugin_config.emplace("updater", std::move(updater_config));
        auto built = shell::App::build(std::move(builder), std::move(app), std::move(runtime));
        if (!built) {
            build_error_ = built.error();
            return;
        }
        app_ = std::move(built).value();
        runtime_->start(app_->events());
        runtime_->pump();
    }
    ~MockApp() {
        if (app_) runtime_->pump();
    }

    const std::string& build_error() const { return build_error_; }

    // The page's answer: {"ok": value} or {"err": value}.
    nlohmann::json call(const std::string& command, const nlohmann::json& args) {
        auto webview = app_->handle().find_webview_by_label("main").value();
        auto answer = runtime_->invoke(webview.id(), "plugin:updater|" + command, args.dump());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!answer->answered && std::chrono::steady_clock::now() < deadline) {
            runtime_->pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!answer->answered) return {{"err", "no answer"}};
        if (answer->ok()) return {{"ok", nlohmann::json::parse(answer->text())}};
        return {{"err", answer->result->error()}};
    }

private:
    shell::WindowConfig window_;
    shell::mock::MockRuntime* runtime_ = nullptr;
    std::unique_ptr<shell::App> app_;
    std::string build_error_;
};

nlohmann::json refused(const std::string& text) { return {{"err", text}}; }

bool error_contains(const nlohmann::json& answer, const std::string& part) {
    return answer.contains("err") && answer["err"].is_string() &&
           answer["err"].get<std::string>().find(part) != std::string::npos;
}

TEST(UpdaterPlugin, MalformedConfigurationStopsTheBuild) {
    const std::pair<nlohmann::json, std::string> cases[] = {
        {{{"endpoints", "https://example.test/latest.json"}}, "`endpoints` is not a list"},
        {{{"endpoints", {1}}}, "endpoint is not a text"},
        {{{"pubkey", "bm90IGEga2V5"}}, "`pubkey` is not usable"},
        {{{"dangerousAcceptInvalidCerts", true}}, "`dangerousAcceptInvalidCerts` is not supported"},
        {"text", "not an object"},
    };
    for (const auto& [config, error] : cases) {
        SCOPED_TRACE(config.dump());
        MockApp app(config);
        EXPECT_NE(app.build_error().find("failed to initialise plugin `updater`"), std::string::npos) << app.build_error();
        EXPECT_NE(app.build_error().find(error), std::string::npos) << app.build_error();
    }
}

TEST(UpdaterPlugin, CheckRefusesWithoutAUsableEndpoint) {
    {
        MockApp app(nullptr);
        ASSERT_EQ(app.build_error(), "");
        EXPECT_EQ(app.call("check", nlohmann::json::object()), refused("Updater does not have any endpoints set."));
    }
    {
        MockApp app(nlohmann::json{{"endpoints", {"http://127.0.0.1:9/latest.json"}}});
        EXPECT_TRUE(error_contains(app.call("check", nlohmann::json::object()), "does not use https"));
    }
    {
        // Nothing listens there: the page hears why, at once.
        MockApp app(nlohmann::json{{"endpoints", {"https://127.0.0.1:9/latest.json"}}});
        const auto answer = app.call("check", {{"timeout", 5000}});
        EXPECT_TRUE(error_contains(answer, "could not check for an update: could not fetch https://127.0.0.1:9/"))
            << answer;
    }
}

TEST(UpdaterPlugin, ArgumentsAreCheckedBeforeAnyWork) {
    MockApp app(nlohmann::json{{"endpoints", {"https://127.0.0.1:9/latest.json"}}});
    EXPECT_EQ(app.call("install", nlohmann::json::object()),
              refused("invalid args `rid` for command `install`: command install missing required key rid"));
    EXPECT_TRUE(error_contains(app.call("download", {{"rid", 1}}), "missing required key onEvent"));
    EXPECT_TRUE(error_contains(app.call("download", {{"rid", 1}, {"onEvent", "nope"}}), "invalid channel value"));
    EXPECT_TRUE(error_contains(app.call("check", {{"timeout", "soon"}}), "invalid args `timeout`"));
    EXPECT_TRUE(error_contains(app.call("check", {{"headers", {{"X-A", 1}}}}), "invalid args `headers`"));
    EXPECT_EQ(app.call("install", {{"rid", 7}}), refused("no update with id 7: call check first"));
    EXPECT_EQ(app.call("download_and_install", {{"rid", 7}, {"onEvent", "__CHANNEL__:5"}}),
              refused("no update with id 7: call check first"));
    EXPECT_EQ(app.call("uninstall", nlohmann::json::object()), refused("Command uninstall not found"));
}

// Headers the page picks never reach the connection's own: each of these is refused before
// anything is fetched, under its own name, in either argument form.
TEST(UpdaterPlugin, ConnectionLevelHeadersFromThePageAreRefused) {
    MockApp app(nlohmann::json{{"endpoints", {"https://127.0.0.1:9/latest.json"}}});
    for (const char* name : {"Host", "host", "Connection", "Content-Length", "Transfer-Encoding", "Upgrade",
                             "Keep-Alive", "TE", "Trailer", "Expect", "Proxy-Authorization", "proxy-connection"}) {
        SCOPED_TRACE(name);
        const std::string text = std::string("the request header `") + name + "` is refused";
        EXPECT_TRUE(error_contains(app.call("check", {{"headers", {{name, "x"}}}}), text));
        EXPECT_TRUE(error_contains(app.call("check", {{"headers", {{name, "x"}}}, {"timeout", 5000}}), text));
        EXPECT_TRUE(error_contains(
            app.call("check", {{"headers", nlohmann::json::array({nlohmann::json::array({name, "x"})})}}), text));
    }
    // A name that would smuggle another header in, and a value over two lines.
    EXPECT_TRUE(error_contains(app.call("check", {{"headers", {{"Host:evil.example", "x"}}}}),
                               "is not a valid header name"));
    EXPECT_TRUE(error_contains(app.call("check", {{"headers", {{"X Y", "x"}}}}), "is not a valid header name"));
    EXPECT_TRUE(error_contains(app.call("check", {{"headers", {{"X-A", "a\r\nHost: evil"}}}}), "not one line"));
    // An ordinary header goes out: the request fails only because nothing listens.
    EXPECT_TRUE(error_contains(app.call("check", {{"headers", {{"X-Request-Id", "7"}}}, {"timeout", 5000}}),
                               "could not check for an update"));
}

}  // namespace
}  // namespace updater_test
