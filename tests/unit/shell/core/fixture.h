/*
 * Builds an App on a mock::MockRuntime with one configured window per label and, when the settings
 * bring no permission check, a check that lets every call through. The test then calls start() to
 * hand the app's events to the runtime and run the ready work, and drives everything from its own
 * thread: nothing on the loop happens until pump() is called. rt is a plain pointer to the runtime
 * given to App::build, so tests can inspect and steer it afterwards. If the build fails, app stays
 * null and build_error holds the message, so tests can check failures without throwing.
 */
#pragma once
// A shell on the mock runtime, driven from the test's thread: the loop runs when pump()
// is called.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/context/app_configuration.h"
#include "shell/core/app.h"
#include "shell/mock/mock_runtime.h"

namespace shell::test {

// Succeeds for every command with an empty grant list; it is installed only when the settings
// carry no check of their own.
inline base::Result<std::vector<CommandGrant>> admit_all(std::string_view, std::string_view, std::string_view,
                                                         const PageOrigin&) {
    return std::vector<CommandGrant>{};
}

class MockShell {
public:
    // Each label gets its own WindowConfig; labels defaults to a single "main" window, which
    // webview() and window() look up by default.
    explicit MockShell(Builder builder = {}, AppSettings settings = {},
                       std::vector<std::string> labels = {"main"}) {
        for (const auto& label : labels) {
            auto config = std::make_unique<WindowConfig>();
            config->label = label;
            // ConfiguredWindow keeps only a raw pointer to the config, so the owning unique_ptr is
            // kept in configs_ for as long as the shell lives.
            settings.windows.push_back(ConfiguredWindow{label, config.get()});
            configs_.push_back(std::move(config));
        }
        if (!settings.check) settings.check = admit_all;
        auto runtime = std::make_unique<mock::MockRuntime>();
        // The pointer is taken before the runtime is moved into App::build, since the unique_ptr
        // is empty afterwards.
        rt = runtime.get();
        auto built = App::build(std::move(builder), std::move(settings), std::move(runtime));
        if (!built) {
            build_error = built.error();
            return;
        }
        app = std::move(built).value();
    }

    // Must come before anything that needs the loop; the single pump runs the ready work, such as
    // creating windows and running the setup hook.
    void start() {
        rt->start(app->events());
        rt->pump();
    }
    AppHandle handle() const { return app->handle(); }
    WebviewId webview(std::string_view label = "main") const { return rt->window(label)->webview; }
    WindowId window(std::string_view label = "main") const { return rt->window(label)->id; }

    // Invokes and runs the loop until idle.
    std::shared_ptr<mock::MockRuntime::Answer> call(std::string key, std::string body = "{}",
                                                    PageOrigin origin = PageOrigin::own_content()) {
        // Always invokes from the "main" webview; tests that need another document use
        // rt->invoke_from instead.
        auto answer = rt->invoke(webview(), std::move(key), std::move(body), std::move(origin));
        rt->pump();
        return answer;
    }

    std::unique_ptr<App> app;
    mock::MockRuntime* rt = nullptr;
    std::string build_error;

private:
    std::vector<std::unique_ptr<WindowConfig>> configs_;
};

// The JSON text of a string error, as the page receives it.
inline std::string json_string(const std::string& text) { return nlohmann::json(text).dump(); }

}  // namespace shell::test
