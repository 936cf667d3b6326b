#pragma once
// Test doubles for the capture plugin: the scripted window system of the capture tests, a
// virtual clock, and an application on the mock runtime with one window `main` and the
// plugin installed.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/x11/window_system.h"
#include "fake_window_system.h"
#include "screen/capture_environment.h"
#include "shell/context/app_configuration.h"
#include "shell/core/app.h"
#include "shell/mock/mock_runtime.h"

namespace screen::testing {

using capture_testing::FakeWindowSystem;
using capture_testing::solid_picture;
FakeWindowSystem::CaptureResult capture_fails(std::string text);

// A clock that only moves when told: sleeps are recorded and advance it.
struct VirtualClock {
    CaptureClock::time_point time{};
    std::vector<CaptureClock::duration> sleeps;
};

// An environment over the fakes. Threads run inline on the calling thread unless
// `real_threads`; `spawn_error` makes every spawn fail with that text.
struct FakeEnvironment {
    FakeWindowSystem windows;
    VirtualClock clock;
    bool real_threads = false;
    std::optional<std::string> spawn_error;
    std::atomic<int> spawned{0};
    std::function<base::Result<std::vector<WindowInfo>>()> list_windows = [] {
        return base::Result<std::vector<WindowInfo>>(std::vector<WindowInfo>{});
    };

    CaptureEnvironment environment();
};

// The shell on the mock runtime, started on the test's thread, with the window `main`.
class TestApp {
public:
    // With build_screen_plugin over env; or, with `plugin`, that plugin instead.
    explicit TestApp(FakeEnvironment& env, std::optional<shell::Plugin> plugin = std::nullopt);
    ~TestApp();

    shell::mock::MockRuntime& runtime() { return *runtime_; }
    shell::AppHandle handle() const { return app_->handle(); }
    shell::Webview webview() const;
    // A channel to callback `id` of the main web view's page.
    shell::Channel channel(std::uint32_t id) const;

    // Sends the invocation and pumps the loop until it is answered (or ~5 s pass).
    std::shared_ptr<shell::mock::MockRuntime::Answer> call(const std::string& command, const std::string& body,
                                                           const std::string& content_type = "application/json");
    // Pumps the loop until pred() holds or ~5 s pass; returns pred().
    bool pump_until(const std::function<bool()>& pred);

    // Channel traffic for one page channel id: the message bodies in order, and whether
    // the end notice came.
    std::vector<std::string> messages(std::uint32_t channel);
    bool ended(std::uint32_t channel);

private:
    shell::WindowConfig config_;
    shell::mock::MockRuntime* runtime_ = nullptr;
    std::unique_ptr<shell::App> app_;
};

// The JSON string inside an error answer's text.
std::string error_text(const shell::mock::MockRuntime::Answer& answer);

}  // namespace screen::testing
