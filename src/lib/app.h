#pragma once
// The application: the hooks and handlers that give the one main window its behaviour
// (hide on close, restore from the tray or on a later launch, the title bar drawn into
// every page). The tray that quits it is in tray.h, start-up and composition in startup.h.
//
// Everything here runs on the event-loop thread except show_main_window, which may be
// called from any thread (its operations are then queued in order).

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/program.h"
#include "shell/assets/window_icon.h"
#include "shell/core/events.h"
#include "shell/core/handles.h"

namespace dorvi {

// Set once, by the tray's quit item, just before the exit request; never cleared. While it
// is false every close request becomes hiding.
extern std::atomic<bool> QUITTING;

// Restores, shows and focuses the window labelled "main", in that order, ignoring every
// failure; does nothing when there is no such window.
void show_main_window(const shell::AppHandle& app);

// The single-instance callback: a later launch brings the window back. Its arguments and
// working directory are deliberately not read.
void on_second_instance(shell::AppHandle& app, std::vector<std::string> args, std::string cwd);

// The window-event hook: a close request is answered "keep open" and the window hidden,
// unless QUITTING is set. Every other event is ignored.
void hide_on_close(shell::Window& window, const shell::WindowEvent& event);

// The title-bar page script, compiled in from title_bar.js.
extern const std::string_view TITLE_BAR_SCRIPT;

// The page-load hook: evaluates a fresh copy of TITLE_BAR_SCRIPT on every finished load.
void inject_title_bar(shell::Webview& webview, const shell::PageLoadPayload& payload);

}  // namespace dorvi
