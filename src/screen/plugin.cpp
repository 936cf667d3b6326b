/*
 * Routes the plugin's three commands. Start reads its arguments and the managed CaptureState, then
 * starts a capture; stop sets the current stop flag; list hands the work to a detached task. Setup
 * registers the CaptureState that start and stop look up. build_screen_plugin moves one
 * environment into the handler, and every invocation shares that copy.
 */
#include "screen/plugin.h"

#include <string_view>

#include "base/panic.h"
#include "screen/capture.h"
#include "screen/capture_state.h"
#include "screen/list_windows.h"
#include "shell/core/async.h"
#include "shell/core/handles.h"

namespace screen {

namespace {

constexpr std::string_view kStart = "screen_capture_start";
constexpr std::string_view kStop = "screen_capture_stop";
constexpr std::string_view kList = "screen_list_windows";

void run_start(shell::Invocation& invocation, const CaptureEnvironment& env) {
    // Each reader gets the command name, the key, the message and the grants, so its error can
    // name the exact argument.
    const auto arg = [&](std::string_view key) {
        return shell::CommandArg{kStart, key, invocation.message, &invocation.grants};
    };
    const shell::InvokeResolver& resolver = invocation.resolver;

    // Arguments are read in this order, and the first failure rejects and returns; the arguments
    // after it are never read.
    auto window_id = shell::read_u32_arg(arg("windowId"));
    if (!window_id) return resolver.reject(std::move(window_id).error());
    auto fps = shell::read_optional_u32_arg(arg("fps"));
    if (!fps) return resolver.reject(std::move(fps).error());
    auto max_width = shell::read_optional_u32_arg(arg("maxWidth"));
    if (!max_width) return resolver.reject(std::move(max_width).error());
    auto channel = shell::read_channel_arg(arg("onFrame"));
    if (!channel) return resolver.reject(std::move(channel).error());
    auto state = shell::read_state_arg<CaptureState>(arg("state"));
    if (!state) {
        resolver.reject(std::move(state).error());
        // The channel read before goes now, so the page hears at once that it has ended.
        { shell::Channel released = std::move(channel).value(); }
        return;
    }

    // The reply goes out as soon as the worker is started, and frames then arrive through the
    // channel, not through this reply.
    auto started = screen_capture_start(*window_id, *fps, *max_width, std::move(channel).value(), *state.value(), env);
    if (started) {
        // Resolves with null on success; on failure the start's error text becomes the rejection.
        resolver.resolve_null();
    } else {
        resolver.reject(shell::string_to_invoke_error(std::move(started).error()));
    }
}

void run_stop(shell::Invocation& invocation) {
    // Stop reads the managed state directly rather than through an argument reader, so it needs no
    // arguments from the page.
    auto* state = invocation.message.webview.app().try_get_state<CaptureState>();
    if (!state) return invocation.resolver.reject(shell::state_not_managed_error("state", kStop));
    // Stopping when nothing runs, or when the lock is poisoned, still resolves with null.
    stop_capture(*state);
    invocation.resolver.resolve_null();
}

// The resolver and the environment are copied into the task, so it does not depend on this
// invocation or the handler living on.
void run_list(shell::Invocation& invocation, const CaptureEnvironment& env) {
    // The join handle is dropped at once: the body runs detached and replies itself.
    (void)shell::spawn_async([resolver = invocation.resolver, env] { screen_list_windows(resolver, env); });
}

}  // namespace

bool screen_invoke_handler(shell::Invocation invocation, const CaptureEnvironment& env) {
    const std::string_view name = invocation.message.command;
    // Exact, case-sensitive names: anything else is the shell's to answer.
    if (name == kStart) {
        run_start(invocation, env);
    } else if (name == kList) {
        run_list(invocation, env);
    } else if (name == kStop) {
        run_stop(invocation);
    } else {
        return false;
    }
    return true;
}

// Start and stop find this state at each call, and stop rejects when it is missing; manage_state's
// answer is ignored.
base::Result<void> screen_setup(shell::AppHandle& app, shell::PluginSetupContext context) {
    (void)app.manage_state(CaptureState{});
    // The plugin takes no settings.
    { shell::PluginSetupContext released = std::move(context); }
    return {};
}

shell::Plugin build_screen_plugin(CaptureEnvironment env) {
    shell::PluginBuilder builder = shell::new_plugin_builder(kPluginName);
    // The environment is moved into the handler, and each invocation uses that copy by reference.
    shell::set_plugin_invoke_handler(builder, [env = std::move(env)](shell::Invocation invocation) {
        return screen_invoke_handler(std::move(invocation), env);
    });
    shell::set_plugin_setup(builder, screen_setup);
    return shell::build_plugin(std::move(builder));
}

shell::Plugin build_screen_plugin() { return build_screen_plugin(default_capture_environment()); }

}  // namespace screen
