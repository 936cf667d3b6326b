/*
 * Implements the doubles declared in fakes.h. FakeEnvironment::environment turns the fake window
 * system, the virtual clock and the spawn switches into a CaptureEnvironment's callbacks. TestApp
 * builds a shell App on a MockRuntime with the screen plugin and a single window "main". Its
 * helpers pump that runtime and read the answers and channel deliveries it collects. A test sets
 * the FakeEnvironment's fields, constructs TestApp, then uses call, messages and ended.
 */
#include "fakes.h"

#include <chrono>
#include <thread>

#include "base/thread.h"
#include "screen/plugin.h"

namespace screen::testing {

// Wraps the text in a capture::Error result, for scripting a failed window capture.
FakeWindowSystem::CaptureResult capture_fails(std::string text) { return base::err(capture::Error{std::move(text)}); }

CaptureEnvironment FakeEnvironment::environment() {
    CaptureEnvironment env;
    // Every callback captures `this` and reads the fields when called, so later changes to the
    // FakeEnvironment still apply, and it must outlive the returned environment.
    env.window_system = [this]() -> capture::WindowSystem& { return windows; };
    env.spawn_thread = [this](const std::string& name, std::function<void()> body) -> base::Result<void> {
        // A refused spawn is not counted, so tests can use spawned == 0 to show that no worker was
        // started.
        if (spawn_error) return base::err(*spawn_error);
        ++spawned;
        if (real_threads) return base::spawn_named_thread(name, std::move(body));
        // Inline mode runs the body to completion before spawn returns, so a worker's output is
        // produced on the test's thread during the call.
        body();
        return {};
    };
    env.list_windows = [this] { return list_windows(); };
    env.now = [this] { return clock.time; };
    // Sleeping never blocks; it records the duration and moves the virtual time forward by it.
    env.sleep = [this](CaptureClock::duration d) {
        clock.sleeps.push_back(d);
        clock.time += d;
    };
    // With real threads, time and sleeping use the real CaptureClock, and the virtual clock stays
    // untouched.
    if (real_threads) {
        env.now = [] { return CaptureClock::now(); };
        env.sleep = [](CaptureClock::duration d) { std::this_thread::sleep_for(d); };
    }
    return env;
}

TestApp::TestApp(FakeEnvironment& env, std::optional<shell::Plugin> plugin) {
    config_.label = "main";
    auto runtime = std::make_unique<shell::mock::MockRuntime>();
    // A raw pointer is kept before the runtime's ownership moves into App::build.
    runtime_ = runtime.get();
    shell::Builder builder;
    builder.add_plugin(plugin ? std::move(*plugin) : build_screen_plugin(env.environment()));
    shell::AppSettings settings;
    settings.windows.push_back(shell::ConfiguredWindow{"main", &config_});
    // Every check returns an empty grant list and never an error.
    settings.check = [](std::string_view, std::string_view, std::string_view, const shell::PageOrigin&) {
        return base::Result<std::vector<shell::CommandGrant>>(std::vector<shell::CommandGrant>{});
    };
    auto built = shell::App::build(std::move(builder), std::move(settings), std::move(runtime));
    if (!built) throw std::runtime_error(built.error());
    app_ = std::move(built).value();
    // The app's events are connected, and one pump runs the startup work before the test begins.
    runtime_->start(app_->events());
    runtime_->pump();
}

TestApp::~TestApp() { runtime_->pump(); }

// value() relies on the "main" window that the constructor registers.
shell::Webview TestApp::webview() const { return handle().find_webview_by_label("main").value(); }
shell::Channel TestApp::channel(std::uint32_t id) const {
    const shell::Webview view = webview();
    return shell::Channel(view, runtime_->top_document(view.id()), id);
}

std::shared_ptr<shell::mock::MockRuntime::Answer> TestApp::call(const std::string& command, const std::string& body,
                                                                const std::string& content_type) {
    // The command goes to the plugin by the "plugin:dorvi-screen|" prefix, with an own-content
    // origin.
    auto answer = runtime_->invoke(webview().id(), "plugin:dorvi-screen|" + command, body,
                                   shell::PageOrigin::own_content(), content_type);
    // The answer is returned even after a timeout, so callers check answered themselves.
    pump_until([&] { return answer->answered; });
    return answer;
}

bool TestApp::pump_until(const std::function<bool()>& pred) {
    // pred is tested after each pump, so one that already holds returns without sleeping. There is
    // a 2 ms sleep between rounds, until about 5 s have passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
        runtime_->pump();
        if (pred()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::vector<std::string> TestApp::messages(std::uint32_t channel) {
    runtime_->pump();
    std::vector<std::string> out;
    // Deliveries are scanned from the start, so each call returns every message on the channel so
    // far, not just new ones.
    for (const auto& d : runtime_->deliveries()) {
        if (const auto* m = std::get_if<shell::ChannelMessage>(&d.message); m && m->channel == channel) {
            out.push_back(shell::response_body_text(m->body));
        }
    }
    return out;
}

bool TestApp::ended(std::uint32_t channel) {
    runtime_->pump();
    for (const auto& d : runtime_->deliveries()) {
        if (const auto* e = std::get_if<shell::ChannelEnd>(&d.message); e && e->channel == channel) return true;
    }
    return false;
}

std::string error_text(const shell::mock::MockRuntime::Answer& answer) {
    // A missing or successful result gives a marked text, so a comparison against an expected
    // error shows what came back instead. String errors are returned without JSON quotes, and
    // other errors as their JSON dump.
    if (!answer.result || answer.result->ok()) return "<not an error: " + answer.text() + ">";
    const auto& e = answer.result->error();
    return e.is_string() ? e.get<std::string>() : e.dump();
}

}  // namespace screen::testing
