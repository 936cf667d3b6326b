/*
 * Answers screen_list_windows. The listing runs on the blocking pool, and its outcome becomes
 * either one JSON reply or a rejection with an error text.
 */
#include "screen/list_windows.h"

#include <new>

#include "shell/core/async.h"

namespace screen {

base::Result<std::string> window_list_to_json(std::vector<WindowInfo> windows) {
    // Only bad_alloc is caught; it can come from the writer's buffer growing as records are
    // appended.
    try {
        JsonWriter writer;
        write_window_list(writer, windows);
        return std::move(writer).take();
    } catch (const std::bad_alloc& e) {
        return base::err(std::string(e.what()));
    }
}

void screen_list_windows(shell::InvokeResolver resolver, const CaptureEnvironment& env) {
    shell::init_async_runtime_once();
    // The list function is copied into the task, so the task does not refer to env after this call
    // returns.
    auto listing = shell::spawn_blocking_task([list = env.list_windows] {
        return list();
    });
    // The reply is made on the thread that finishes the listing; nothing waits for it.
    std::move(listing).then([resolver = std::move(resolver)](auto outcome) {
        // The outer failure means the task itself did not finish, as opposed to the listing
        // reporting an error.
        if (!outcome) {
            resolver.reject(shell::string_to_invoke_error("поток захвата упал: " + outcome.error().display()));
            return;
        }
        auto listed = std::move(outcome).value();
        // The listing ran but failed; its text goes to the page as it is.
        if (!listed) {
            resolver.reject(shell::string_to_invoke_error(std::move(listed).error()));
            return;
        }
        auto json = window_list_to_json(std::move(listed).value());
        if (!json) {
            resolver.reject(shell::string_to_invoke_error(std::move(json).error()));
            return;
        }
        // The text is handed over wrapped as JsonText, so it is not encoded a second time.
        resolver.resolve(shell::JsonText{std::move(json).value()});
    });
}

}  // namespace screen
