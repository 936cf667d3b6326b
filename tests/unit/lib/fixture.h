#pragma once
// The application's hooks on a shell over the mock runtime, driven from the test's thread:
// the loop runs when pump() is called.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/app.h"
#include "shell/context/app_configuration.h"
#include "shell/core/app.h"
#include "shell/mock/mock_runtime.h"

namespace dorvi::test {

class MockApp {
public:
    // One window per label; the builder carries the hooks under test.
    explicit MockApp(shell::Builder builder = {}, std::vector<std::string> labels = {"main"}) {
        shell::AppSettings settings;
        for (const auto& label : labels) {
            auto config = std::make_unique<shell::WindowConfig>();
            config->label = label;
            settings.windows.push_back(shell::ConfiguredWindow{label, config.get()});
            configs_.push_back(std::move(config));
        }
        auto runtime = std::make_unique<shell::mock::MockRuntime>();
        rt = runtime.get();
        auto built = shell::App::build(std::move(builder), std::move(settings), std::move(runtime));
        EXPECT_TRUE(built) << built.error();
        if (built) app = std::move(built).value();
    }

    void start() {
        rt->start(app->events());
        rt->pump();
    }
    shell::AppHandle handle() const { return app->handle(); }
    shell::WindowId window(std::string_view label = "main") const { return rt->window(label)->id; }
    shell::WebviewId webview(std::string_view label = "main") const { return rt->window(label)->webview; }

    std::unique_ptr<shell::App> app;
    shell::mock::MockRuntime* rt = nullptr;

private:
    std::vector<std::unique_ptr<shell::WindowConfig>> configs_;
};

// Tests that touch the process-wide flag put it back afterwards.
class QuittingReset : public ::testing::Test {
protected:
    void SetUp() override { QUITTING.store(false); }
    void TearDown() override { QUITTING.store(false); }
};

inline const std::vector<std::string> kRestoreOps = {"main:unminimize", "main:show", "main:focus"};

}  // namespace dorvi::test
