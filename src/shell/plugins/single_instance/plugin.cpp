#include "shell/plugins/single_instance/plugin.h"

#include "shell/core/app.h"
#include "shell/plugins/single_instance/single_instance.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace shell {
namespace {

// Kept as managed state: the running instance listens for as long as the application lives.
struct SingleInstanceState {
    std::shared_ptr<SingleInstance> instance;
};

}  // namespace

Plugin init_single_instance_plugin(SecondInstanceCallback callback) {
    auto builder = new_plugin_builder(kSingleInstancePluginName);
    // A later launch ends in this setup: nothing of the toolkit or the web engine is made or
    // loaded for it.
    builder.before_runtime();
    set_plugin_setup(
        builder, [callback = std::move(callback)](AppHandle& app, PluginSetupContext) -> base::Result<void> {
            // Set up before the runtime: the launcher's id is still in the environment.
            LaunchInfo launch = LaunchInfo::current();
            // Weak: the handler lives in the application's own state.
            std::weak_ptr<AppCore> weak = app.core();
            auto outcome = SingleInstance::acquire(
                app.identity().identifier,
                [weak, callback](LaunchInfo later) {
                    auto core = weak.lock();
                    if (!core) return;
                    AppHandle handle(core);
                    // The launcher's id carries the time of the user's action: with it the
                    // window may take the focus despite focus-stealing prevention, and the
                    // launcher's busy feedback ends.
                    handle.answer_launch(later.startup_id, [&] {
                        if (callback) callback(handle, std::move(later.args), std::move(later.cwd));
                    });
                },
                std::move(launch));
            if (!outcome) return base::err(std::move(outcome).error());
            if (!outcome->is_primary()) {
                // A later launch ends here: with 0 when the running instance took it, else
                // saying why not (it starts no second instance while the first holds the place).
                g_debug("single instance: hand-over %s%s%s", to_string(outcome->hand_over),
                        outcome->detail.empty() ? "" : ": ", outcome->detail.c_str());
                const bool delivered = outcome->hand_over == HandOver::Delivered;
                if (!delivered)
                    std::fprintf(stderr, "%s%s\n", kHandOverFailure, outcome->detail.c_str());
                std::fflush(nullptr);
                ::_exit(delivered ? 0 : kHandOverFailureExitCode);
            }
            app.manage_state(SingleInstanceState{std::shared_ptr<SingleInstance>(std::move(outcome->primary))});
            return {};
        });
    return build_plugin(std::move(builder));
}

}  // namespace shell
