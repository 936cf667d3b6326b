#pragma once
// The application: its builder (plugins, hooks), the built App that runs the event loop,
// and the settings the shell needs from the configuration.
//
// Threads: the loop runs on the thread that calls App::run (the main thread). Hooks,
// plugin setup and command handlers run there. AppHandle, Window and Webview may be used
// from any thread.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/acl/grants.h"
#include "shell/core/events.h"
#include "shell/core/handles.h"
#include "shell/core/invoke.h"
#include "shell/core/plugin.h"
#include "shell/core/runtime.h"

namespace shell {

// The shell's own version, as the page API's getShellVersion reports it.
inline constexpr const char* kShellVersion = "1.0.0";

// What the page API's app namespace reports.
struct AppIdentity {
    std::string name;
    std::string version;
    std::string identifier;
    std::string shell_version = kShellVersion;
    nlohmann::json bundle_type = nullptr;  // a text such as "deb", or null when unknown
};

// Hooks. The page-load hook is shared by the whole application (a later one replaces it);
// the setup hook runs once after the configured windows were created, and its error is
// a panic ("Failed to setup app: " + the error); window-event hooks run in the order added.
using PageLoadHook = std::function<void(Webview& webview, const PageLoadPayload& payload)>;
using SetupHook = std::function<base::Result<void>(AppHandle& app)>;
using WindowEventHook = std::function<void(Window& window, const WindowEvent& event)>;

// A window to create when the loop is ready.
struct ConfiguredWindow {
    std::string label;
    const WindowConfig* config = nullptr;  // handed to Runtime::create_window
};

// Decides whether a page may call a command: the matching grants, or the refusal text
// ("Command {} not allowed by ACL"). Consulted before any handler sees the call.
using CommandCheck = std::function<base::Result<std::vector<CommandGrant>>(
    std::string_view key, std::string_view window_label, std::string_view webview_label, const PageOrigin& origin)>;
// Whether a call needs the check at all (see PermissionAuthority::requires_check).
using CommandCheckNeeded = std::function<bool(std::string_view key, const PageOrigin& origin)>;

// What the shell takes from the configuration. run_app fills it from the AppContext;
// tests fill it directly.
struct AppSettings {
    std::vector<ConfiguredWindow> windows;
    AppIdentity identity;
    CommandCheck check;                // absent: every call is refused
    CommandCheckNeeded check_needed;   // absent: every call is checked
    std::map<std::string, nlohmann::json> plugin_config;
    // Keeps the context alive and lets AppHandle::context() return it.
    std::shared_ptr<const AppContext> context;
};

class Builder {
public:
    Builder() = default;
    // add_plugin: initialised in the order added.
    Builder& add_plugin(Plugin plugin);
    // set_page_load_hook: replaces an earlier one.
    Builder& set_page_load_hook(PageLoadHook hook);
    // set_setup_hook: replaces the default, which does nothing and succeeds.
    Builder& set_setup_hook(SetupHook hook);
    // add_window_event_hook: appended.
    Builder& add_window_event_hook(WindowEventHook hook);

    std::vector<std::string> plugin_names() const;

private:
    friend class App;
    std::vector<Plugin> plugins_;
    std::shared_ptr<PageLoadHook> page_load_hook_;
    SetupHook setup_hook_;
    std::vector<WindowEventHook> window_event_hooks_;
};

inline Builder new_app_builder() { return Builder(); }

// Makes the runtime the shell runs on, once, while the shell is built.
using RuntimeMaker = std::function<base::Result<std::unique_ptr<Runtime>>()>;

class App {
public:
    // Builds the shell: initialises the plugins in the order added (their setup hooks run
    // here, on the calling thread, which must be the one that will run the loop). The first
    // plugin whose setup fails stops the build with
    // "failed to initialise plugin `{name}`: {error}".
    static base::Result<std::unique_ptr<App>> build(Builder builder, AppSettings settings,
                                                    std::unique_ptr<Runtime> runtime);
    // The same, with the runtime made by `make_runtime` just before the first plugin not
    // set to run before it (PluginBuilder::before_runtime), or after the last plugin when
    // every one is. Its error stops the build as it is, and no later plugin is initialised.
    static base::Result<std::unique_ptr<App>> build(Builder builder, AppSettings settings,
                                                    RuntimeMaker make_runtime);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    AppHandle handle() const;
    // Runs the loop until an exit request; returns its code (0 when the loop ended because
    // the last window closed).
    int run();

    // The entry points the runtime calls (the runtime is given them by run()); public for
    // runtimes driven by tests.
    RuntimeHandler& events();
    Runtime& runtime();

private:
    App() = default;
    static base::Result<std::unique_ptr<App>> build_app(Builder builder, AppSettings settings,
                                                        std::unique_ptr<Runtime> runtime, RuntimeMaker make_runtime);
    std::shared_ptr<AppCore> core_;
};

}  // namespace shell
