#pragma once
// Takes the dialogs (alert, confirm, prompt, print) away from every document of an origin no
// grant admits, and tells the view which navigations its top document started: a module of the web process (frame_guard/frame_guard_extension.cpp), which
// the program carries inside itself and keeps in the user's cache folder, under a name of
// its contents, for the engine to load into each web process.

#include <webkit2/webkit2.h>

#include "shell/gtk/guards/frame_guard/top_navigation_message.h"

#include <optional>
#include <string>
#include <vector>

namespace shell::gtk {

// Sets the guard up for every web process `context` starts from now on. `granted_frames`
// are the granted documents' address prefixes (granted_frame_prefixes); nullopt, when
// they cannot be told, leaves every document its dialogs. False when the module could not
// be put in place (the cache folder cannot be written): the documents keep their dialogs.
bool install_frame_guard(WebKitWebContext* context, const std::optional<std::vector<std::string>>& granted_frames);

// Has the engine fire each top document's `navigate` event (the Navigation API, off by
// default in this engine), by which the module tells the view what the top document itself
// started (kTopNavigationMessage); the module keeps the API from the pages' own scripts.
// False when the engine has no such feature.
bool enable_navigation_events(WebKitSettings* settings);

}  // namespace shell::gtk
