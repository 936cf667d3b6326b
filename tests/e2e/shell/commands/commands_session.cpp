/*
 * Starts the shell on the test page with the notification, updater and screen plugins added, and
 * with the updater's configured endpoints replaced by one loopback address.
 */
#include "commands_session.h"

#include "screen/plugin.h"
#include "shell/context/app_context.h"
#include "shell/plugins/notification/plugin.h"
#include "shell/plugins/updater/plugin.h"

namespace shell_test {

int run_with_plugins(Recorder& recorder, const std::function<void(Session&)>& body) {
    ShellOptions options;
    options.start_url = kPage;
    options.compose = [](shell::Builder& builder) {
        builder.add_plugin(shell::notification::init_notification_plugin());
        builder.add_plugin(shell::updater::build_updater_plugin());
        builder.add_plugin(screen::build_screen_plugin());
    };
    // Assigning the list replaces any endpoints already configured, so this address is the only
    // one the updater's configuration keeps.
    options.adjust = [](shell::AppContext& context) {
        // Loopback only: nothing listens on the discard port.
        context.configuration.plugins["updater"]["endpoints"] = {"https://127.0.0.1:9/latest.json"};
    };
    return run_shell(std::move(options), recorder, body);
}

}  // namespace shell_test
