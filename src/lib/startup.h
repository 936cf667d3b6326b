#pragma once
// Start-up: the shell composed in its fixed order, the configuration built on a thread of
// its own, and the shell run until it exits. Every failure on this path is fatal: a report
// on standard error and exit code 101. A later launch ends with 0 inside the shell's build.

#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "base/result.h"
#include "shell/assets/asset_table.h"
#include "shell/context/app_context.h"
#include "shell/core/app.h"
#include "shell/core/run_app.h"

namespace dorvi {

inline constexpr std::size_t kContextThreadStack = std::size_t{8} << 20;
inline constexpr const char* kContextThreadName = "shell-ctx-build";
// run's one line after the configuration thread panicked.
inline constexpr const char* kContextPanicLine = "the shell's generated context panicked during creation";
inline constexpr const char* kThreadFailure = "unable to create thread with 8MiB stack";
inline constexpr const char* kBuildFailure = "error while running shell application";

// The shell with its plugins and hooks, in this order: single-instance (restoring the
// window), notification, updater (default settings), dorvi-screen; then the page-load
// hook inject_title_bar, the setup hook setup_tray and the window-event hook hide_on_close.
// A plugin the shell refuses throws shell::Panic ("valid plugin: ...").
shell::Builder compose();

// The configuration thread's body: build_context with the table moved in.
shell::AppContext context_thread_main(shell::AssetTable assets);

// Runs `body` on a new thread with the name and stack size and waits for it to end.
// Error: the thread could not be created (the system's text).
base::Result<void> run_on_own_thread(const char* name, std::size_t stack_size, std::function<void()> body);

// What the configuration thread left behind: the context, or the text of its panic.
struct ContextPanicked {
    std::string message;
};
using ContextOutcome = std::variant<shell::AppContext, ContextPanicked>;
using ContextBody = std::function<shell::AppContext(shell::AssetTable)>;

// The configuration built on its own thread (kContextThreadName, kContextThreadStack).
base::Result<ContextOutcome> build_context_on_thread(shell::AssetTable assets,
                                                     const ContextBody& body = context_thread_main);

// What run may be given in place of the real parts (tests).
struct StartupParts {
    std::function<shell::Builder()> compose = dorvi::compose;
    ContextBody context_body = context_thread_main;
    shell::RuntimeFactory make_runtime;  // empty: the GTK runtime, from the engine module
};

// Composes, builds the configuration, runs the shell, and ends the process with the loop's
// exit code. Never returns.
[[noreturn]] void run();
[[noreturn]] void run(const StartupParts& parts);

// The program's main function: only calls run.
void app_main();

}  // namespace dorvi
