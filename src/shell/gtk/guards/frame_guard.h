#pragma once
// Keeps every document no grant admits from asking the user (alert, confirm, prompt, "leave
// this page?") or printing, and tells the view which navigations its top document started:
// a module of the web process (frame_guard/frame_guard_extension.cpp), which the program
// carries inside itself and writes, for the engine to load into each web process, to the
// first place (program_folders.h) that takes it: the cache folder's frame-guard-<digest>/,
// named by its contents, else a folder of the run's own.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/glib_ptr.h"
#include "base/result.h"
#include "shell/gtk/guards/frame_guard/top_navigation_message.h"
#include "shell/gtk/program_folders.h"

namespace shell::gtk {

class FrameGuard {
public:
    using Failed = std::function<void(const std::string& why)>;

    // Sets the guard up for every web process `context` starts from now on, and checks the
    // module again before each starts (putting it in place anew when it was damaged or
    // removed). `granted_frames` are the granted documents' address prefixes
    // (granted_frame_prefixes). `failed` hears why when the guard cannot be put in place:
    // nullopt prefixes, or a module no place takes. First removes other builds' modules
    // from the cache folder.
    FrameGuard(WebKitWebContext* context, const std::optional<std::vector<std::string>>& granted_frames,
               GuardPlaces& places, Failed failed);
    FrameGuard(const FrameGuard&) = delete;
    FrameGuard& operator=(const FrameGuard&) = delete;

private:
    static void on_initialize(WebKitWebContext* context, gpointer self);
    void put_in_place();

    WebKitWebContext* context_;
    GuardPlaces& places_;
    Failed failed_;
    std::filesystem::path folder_;
    std::optional<HeldFolder> held_;
    bool gave_up_ = false;
    base::SignalConnection initialize_;
};

// The name of this build's module folder in the cache folder.
std::string frame_guard_folder_name(std::span<const unsigned char> module);

// Makes `folder` hold `module` as the engine's one module there, checked byte for byte after
// writing; anything else in it goes first. Says why when it cannot.
base::Result<void> put_frame_guard_module(const std::filesystem::path& folder, std::span<const unsigned char> module);

// Removes the module folders of builds other than `ours` from `cache` (not one a running
// start holds).
void remove_other_frame_guards(const std::filesystem::path& cache, const std::string& ours);

// Has the engine fire each top document's `navigate` event (the Navigation API, off by
// default in this engine), by which the module tells the view what the top document itself
// started (kTopNavigationMessage); the module keeps the API from the pages' own scripts.
// False when the engine has no such feature.
bool enable_navigation_events(WebKitSettings* settings);

}  // namespace shell::gtk
