/*
 * Writes the module the program carries (the linked-in shell_frame_guard_module bytes) into a
 * folder named by their SHA-256, and points the web context at it. FrameGuard's constructor clears
 * other builds' folders, hands the granted prefixes to the web processes, and puts the module in
 * place. Before each web process starts, on_initialize does it again unless the guard gave up.
 * held_ holds the folder the context uses; any failure reaches failed_ and sets gave_up_ for good.
 */
#include "shell/gtk/guards/frame_guard.h"

#include <glib/gstdio.h>

#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

extern const unsigned char shell_frame_guard_module[];
extern const std::size_t shell_frame_guard_module_size;

namespace shell::gtk {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFolderPrefix = "frame-guard-";
constexpr const char* kModuleName = "libframe-guard.so";

std::span<const unsigned char> carried_module() { return {shell_frame_guard_module, shell_frame_guard_module_size}; }

bool holds(const fs::path& path, std::span<const unsigned char> module) {
    gchar* raw = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(path.c_str(), &raw, &size, nullptr)) return false;
    base::GCharPtr bytes(raw);
    return size == module.size() && std::memcmp(bytes.get(), module.data(), size) == 0;
}

}  // namespace

std::string frame_guard_folder_name(std::span<const unsigned char> module) {
    base::GCharPtr digest(g_compute_checksum_for_data(G_CHECKSUM_SHA256, module.data(), module.size()));
    // Only the first 16 hex characters of the digest are kept: the name is frame-guard- plus 16
    // characters.
    return std::string(kFolderPrefix) + std::string(digest.get(), 16);
}

base::Result<void> put_frame_guard_module(const fs::path& folder, std::span<const unsigned char> module) {
    // The engine loads every module of the folder: nothing else may stay in it.
    std::error_code ec;
    // An error of the listing itself ends the loop through ec and is reported after it. Only a
    // regular file by the module's name stays, not a link to one.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code removed;
        if (it->path().filename() == kModuleName && it->symlink_status(removed).type() == fs::file_type::regular)
            continue;
        fs::remove_all(it->path(), removed);
        if (removed)
            return base::err(it->path().filename().string() + " is in the way and cannot be removed: " +
                             removed.message());
    }
    if (ec) return base::err("it cannot be read: " + ec.message());
    const fs::path path = folder / kModuleName;
    // A folder already holding these very bytes is left as it is.
    if (holds(path, module)) return {};
    // Written whole under another name first: a web process never loads half a module.
    GError* raw = nullptr;
    const bool written = g_file_set_contents(path.c_str(), reinterpret_cast<const char*>(module.data()),
                                             static_cast<gssize>(module.size()), &raw);
    base::GErrorPtr error(raw);
    if (!written) return base::err(std::string(error ? error->message : "the module was not written"));
    // Read back to catch a write that reported success but left other bytes.
    if (!holds(path, module)) return base::err(std::string("the module written there reads back otherwise"));
    return {};
}

void remove_other_frame_guards(const fs::path& cache, const std::string& ours) {
    std::error_code ec;
    for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A folder a running start holds is skipped by remove_unless_held; an error of the listing
        // ends the loop without a word.
        if (name.starts_with(kFolderPrefix) && name != ours) HeldFolder::remove_unless_held(it->path());
    }
}

FrameGuard::FrameGuard(WebKitWebContext* context, const std::optional<std::vector<std::string>>& granted_frames,
                       GuardPlaces& places, Failed failed)
    : context_(context), places_(places), failed_(std::move(failed)) {
    // With no prefixes nothing is set up (no module, no initialize handler), and failed_ hears
    // why.
    if (!granted_frames) {
        gave_up_ = true;
        failed_("the frame guard cannot tell the granted frames by their addresses");
        return;
    }
    const fs::path& cache = places_.roots().cache;
    remove_other_frame_guards(cache, frame_guard_folder_name(carried_module()));
    // Where builds that named the cache folder by GLib's program name alone kept theirs.
    if (cache.filename() != "shell")
        remove_other_frame_guards(cache.parent_path() / "shell", frame_guard_folder_name(carried_module()));

    GVariantBuilder prefixes;
    g_variant_builder_init(&prefixes, G_VARIANT_TYPE_STRING_ARRAY);
    for (const std::string& prefix : *granted_frames) g_variant_builder_add(&prefixes, "s", prefix.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context_, g_variant_builder_end(&prefixes));
    put_in_place();
    initialize_ = base::SignalConnection(context_, "initialize-web-extensions", G_CALLBACK(on_initialize), this);
}

// Before each web process starts: the module may have been damaged or removed meanwhile.
void FrameGuard::on_initialize(WebKitWebContext*, gpointer self) {
    auto& guard = *static_cast<FrameGuard*>(self);
    if (!guard.gave_up_) guard.put_in_place();
}

void FrameGuard::put_in_place() {
    std::optional<HeldFolder> held;
    auto placed = places_.place(frame_guard_folder_name(carried_module()), [&](const fs::path& folder) {
        held = HeldFolder::hold(folder);
        // The folder is held before the module is written into it; a folder that cannot be held is
        // refused with a reason.
        if (!held) return base::Result<void>(base::err(std::string("it cannot be held")));
        return put_frame_guard_module(folder, carried_module());
    });
    if (!placed) {
        // Dropping the hold lets other starts remove the folder; gave_up_ keeps on_initialize from
        // trying again.
        held_.reset();
        gave_up_ = true;
        failed_("the frame guard could not be put in place (" + placed.error() + ")");
        return;
    }
    // The engine is told of the folder only when it changes, as when the cache folder is refused
    // and another place takes the module.
    if (*placed != folder_) {
        folder_ = *placed;
        webkit_web_context_set_web_extensions_directory(context_, folder_.c_str());
        g_debug("the frame guard is loaded from %s", folder_.c_str());
    }
    // Assigned only after the new hold exists, so the old hold is released now and not before.
    held_ = std::move(held);
}

bool enable_navigation_events(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    bool found = false;
    // Stops at the first feature named NavigationAPI; the list is unreferenced whether or not one
    // is found.
    for (gsize i = 0; i < webkit_feature_list_get_length(features) && !found; ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), "NavigationAPI") != 0) continue;
        webkit_settings_set_feature_enabled(settings, feature, TRUE);
        found = true;
    }
    webkit_feature_list_unref(features);
    return found;
}

}  // namespace shell::gtk
