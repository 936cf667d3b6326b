// The program's entry: composition, the configuration thread, the shell's run.

#include "lib/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "base/panic.h"
#include "base/thread.h"
#include "config/context.h"
#include "lib/app.h"
#include "lib/engine.h"
#include "shell/plugins/notification/plugin.h"
#include "shell/plugins/single_instance/plugin.h"

namespace dorvi {

namespace {

// The shell prefixes only "Failed to setup app: "; the hook's own error is named as such.
// setup_tray is in the engine module, loaded by then (the runtime came from it).
base::Result<void> setup_hook(shell::AppHandle& app) {
    auto result = engine().setup_tray(app);
    if (!result) return base::err("error encountered during setup hook: " + result.error());
    return {};
}

[[noreturn]] void context_panicked(const std::string& message) {
    base::exit_with_report(std::string("thread '") + kContextThreadName + "' panicked:\n" + message + "\n" +
                           kContextPanicLine + "\n");
}

}  // namespace

shell::Builder compose() {
    shell::Builder builder = shell::new_app_builder();
    builder.add_plugin(shell::init_single_instance_plugin(on_second_instance));
    builder.add_plugin(shell::notification::init_notification_plugin());
    // The updater (every setting at its default) and dorvi-screen are made in the engine
    // module when the shell initialises them; a later launch has ended before.
    builder.add_plugin(engine_plugin("updater", [] { return engine().updater_plugin(); }));
    builder.add_plugin(engine_plugin("dorvi-screen", [] { return engine().screen_plugin(); }));
    builder.set_page_load_hook(inject_title_bar);
    builder.set_setup_hook(setup_hook);
    builder.add_window_event_hook(hide_on_close);
    return builder;
}

shell::AppContext context_thread_main(shell::AssetTable assets) {
    return build_context(assets);
}

base::Result<void> run_on_own_thread(const char* name, std::size_t stack_size, std::function<void()> body) {
    struct Start {
        std::string name;
        std::function<void()> body;
    };
    pthread_attr_t attr;
    if (const int rc = pthread_attr_init(&attr); rc != 0) return base::err(base::os_error_text(rc));
    const std::unique_ptr<pthread_attr_t, int (*)(pthread_attr_t*)> attr_guard(&attr, pthread_attr_destroy);
    // Reserved up front, whatever the platform's default thread stack is.
    if (const int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) return base::err(base::os_error_text(rc));

    auto start = std::make_unique<Start>(Start{name, std::move(body)});
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            auto* s = static_cast<Start*>(arg);
            (void)pthread_setname_np(pthread_self(), s->name.c_str());
            s->body();
            return nullptr;
        },
        start.get());
    if (rc != 0) return base::err(base::os_error_text(rc));
    (void)pthread_join(thread, nullptr);
    return {};
}

base::Result<ContextOutcome> build_context_on_thread(shell::AssetTable assets, const ContextBody& body) {
    std::optional<ContextOutcome> outcome;
    auto ran = run_on_own_thread(kContextThreadName, kContextThreadStack, [&]() noexcept {
        // Nothing may leave the thread: whatever the body throws is its panic.
        try {
            outcome.emplace(std::in_place_index<0>, body(std::move(assets)));
        } catch (const std::exception& error) {
            outcome.emplace(ContextPanicked{error.what()});
        } catch (...) {
            outcome.emplace(ContextPanicked{"a panic without a message"});
        }
    });
    if (!ran) return base::err(std::move(ran).error());
    return std::move(*outcome);
}

void run() { run(StartupParts{}); }

void run(const StartupParts& parts) {
    std::optional<shell::Builder> builder;
    try {
        builder.emplace(parts.compose());
    } catch (const std::exception& error) {
        base::exit_with_panic(error.what());
    }

    auto outcome = build_context_on_thread(embedded_assets(), parts.context_body);
    if (!outcome) base::exit_with_panic(std::string(kThreadFailure) + ": " + outcome.error());
    if (const auto* panicked = std::get_if<ContextPanicked>(&*outcome)) context_panicked(panicked->message);

    // The engine module is loaded only when the shell first needs the runtime.
    const shell::RuntimeFactory make_runtime =
        parts.make_runtime ? parts.make_runtime
                           : [](std::shared_ptr<const shell::AppContext> context) {
                                 return engine().runtime_factory()(std::move(context));
                             };
    std::optional<base::Result<int>> code;
    try {
        code.emplace(shell::run_app(std::move(*builder), std::get<shell::AppContext>(std::move(*outcome)),
                                    make_runtime));
    } catch (const std::exception& error) {
        base::exit_with_panic(error.what());
    }
    if (!*code) base::exit_with_panic(std::string(kBuildFailure) + ": " + code->error());
    std::fflush(nullptr);
    std::exit(code->value());
}

void app_main() { run(); }

}  // namespace dorvi
