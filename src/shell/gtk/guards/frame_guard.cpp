#include "shell/gtk/guards/frame_guard.h"

#include <glib/gstdio.h>

#include <cstring>
#include <string>

#include "base/glib_ptr.h"

extern const unsigned char shell_frame_guard_module[];
extern const std::size_t shell_frame_guard_module_size;

namespace shell::gtk {
namespace {

// The folder of this build's module: named by its contents, so that another build's never
// takes its place (the engine loads every module of the folder).
std::string module_folder() {
    base::GCharPtr digest(g_compute_checksum_for_data(G_CHECKSUM_SHA256, shell_frame_guard_module,
                                                      shell_frame_guard_module_size));
    const char* program = g_get_prgname();
    base::GCharPtr folder(g_build_filename(g_get_user_cache_dir(), program && *program ? program : "shell",
                                           ("frame-guard-" + std::string(digest.get(), 16)).c_str(), nullptr));
    return folder.get();
}

bool holds_module(const std::string& path) {
    gchar* raw = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(path.c_str(), &raw, &size, nullptr)) return false;
    base::GCharPtr bytes(raw);
    return size == shell_frame_guard_module_size && memcmp(bytes.get(), shell_frame_guard_module, size) == 0;
}

// Written whole under another name first: a web process never loads half a module.
bool put_module(const std::string& folder, const std::string& path) {
    if (holds_module(path)) return true;
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return false;
    GError* raw = nullptr;
    const bool written = g_file_set_contents(path.c_str(), reinterpret_cast<const char*>(shell_frame_guard_module),
                                             static_cast<gssize>(shell_frame_guard_module_size), &raw);
    base::GErrorPtr error(raw);
    if (error) g_debug("the frame guard was not written to %s: %s", path.c_str(), error->message);
    return written;
}

}  // namespace

bool install_frame_guard(WebKitWebContext* context, const std::optional<std::vector<std::string>>& granted_frames) {
    if (!granted_frames) return false;
    const std::string folder = module_folder();
    base::GCharPtr path(g_build_filename(folder.c_str(), "libframe-guard.so", nullptr));
    if (!put_module(folder, path.get())) return false;
    GVariantBuilder prefixes;
    g_variant_builder_init(&prefixes, G_VARIANT_TYPE_STRING_ARRAY);
    for (const std::string& prefix : *granted_frames) g_variant_builder_add(&prefixes, "s", prefix.c_str());
    webkit_web_context_set_web_extensions_directory(context, folder.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_builder_end(&prefixes));
    return true;
}

bool enable_navigation_events(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    bool found = false;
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
