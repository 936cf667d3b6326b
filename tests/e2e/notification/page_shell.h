#pragma once
// A small test application for the plugin tests: the real shell on the real runtime
// (GTK, WebKitGTK) with this program's context and the plugins under test, showing the
// program's own placeholder page (a granted origin) with the global page API.

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/config/app_context.h"
#include "shell/core/app.h"
#include "shell/core/plugin.h"

namespace plugin_test {

class PageSession {
public:
    explicit PageSession(shell::AppHandle app) : app_(std::move(app)) {}
    shell::AppHandle& app() { return app_; }

    // Runs the loop until the condition holds; false on time-out.
    bool wait_until(const std::function<bool()>& condition, double seconds = 20);
    // Runs an async function body in the page: {"ok": value} or {"err": reason}.
    nlohmann::json js(const std::string& body, double seconds = 30);

private:
    shell::AppHandle app_;
};

struct PageShellOptions {
    std::vector<shell::Plugin> plugins;
    // Changes to this program's context before the shell starts (e.g. the updater entry).
    std::function<void(shell::AppContext&)> adjust;
};

// Starts the shell on the placeholder page, runs `body` once the page has loaded, and
// returns the code the loop ended with (the body ends it with app().exit(code)).
int run_page_shell(PageShellOptions options, const std::function<void(PageSession&)>& body);

// {"ok": v} and {"err": text}, as PageSession::js answers.
inline nlohmann::json ok(nlohmann::json v) { return nlohmann::json{{"ok", std::move(v)}}; }
inline nlohmann::json refused(const std::string& text) { return nlohmann::json{{"err", text}}; }

}  // namespace plugin_test
