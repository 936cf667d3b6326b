/*
 * Finds an application's display name for a window. desktop_entry_name asks one process-wide
 * DesktopIndex, built from GIO's installed applications and rebuilt when the applications
 * directories' modification times change. process_app_name checks that /proc has the process, then
 * tries that index, then the file name behind the exe link, then the comm file. The index's mutex
 * makes lookups, rebuilds included, take turns.
 */
#include "capture/x11/app_name.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "base/glib_ptr.h"
#include "capture/x11/text.h"

namespace capture {
namespace {

// Reading every desktop entry takes milliseconds; a listing asks once per window.
// The index is kept until one of the applications directories changes.
class DesktopIndex {
public:
    // Exact StartupWMClass keys are tried first (class name, then instance), and only then
    // desktop-file ids, each key as given and then lower-cased: class "Gimp" tries "Gimp.desktop",
    // then "gimp.desktop". Empty keys are skipped, so an empty WmClass yields an empty name.
    std::string lookup(const WmClass& wm_class) {
        std::lock_guard lock(mutex_);
        auto stamp = directory_stamp();
        // The stamp is taken on every call, so a directory change shows on the next lookup; an
        // unreadable directory records -1, so its later creation also forces a rebuild.
        if (!built_ || stamp != stamp_) {
            rebuild();
            stamp_ = std::move(stamp);
            built_ = true;
        }
        for (const std::string* key : {&wm_class.class_name, &wm_class.instance}) {
            if (key->empty()) continue;
            if (auto it = by_wm_class_.find(*key); it != by_wm_class_.end()) return it->second;
        }
        for (const std::string* key : {&wm_class.class_name, &wm_class.instance}) {
            if (key->empty()) continue;
            for (const std::string& id : {*key, lower(*key)}) {
                if (auto it = by_id_.find(id + ".desktop"); it != by_id_.end()) return it->second;
            }
        }
        return {};
    }

private:
    using Stamp = std::vector<std::pair<std::string, std::int64_t>>;

    static std::string lower(std::string_view text) {
        std::string out(text);
        for (char& c : out) c = g_ascii_tolower(c);
        return out;
    }

    // Pairs the user data directory, then GLib's system data directories, with their mtimes in
    // nanoseconds; comparing whole vectors notices a change in any of them.
    static Stamp directory_stamp() {
        std::vector<std::string> dirs{g_get_user_data_dir()};
        for (const gchar* const* dir = g_get_system_data_dirs(); *dir; ++dir) dirs.emplace_back(*dir);
        Stamp stamp;
        for (auto& dir : dirs) {
            std::string path = dir + "/applications";
            struct stat st {};
            const std::int64_t mtime = ::stat(path.c_str(), &st) == 0
                                           ? std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec
                                           : -1;
            stamp.emplace_back(std::move(path), mtime);
        }
        return stamp;
    }

    // Each list element is adopted so that its reference goes with `info`, leaving g_list_free
    // only the cells. Entries with a blank Name enter neither map, and emplace keeps the first
    // entry with a given id as well.
    void rebuild() {
        by_wm_class_.clear();
        by_id_.clear();
        GList* all = g_app_info_get_all();
        for (GList* item = all; item; item = item->next) {
            auto info = base::adopt_gobject(G_APP_INFO(item->data));
            const char* name = g_app_info_get_name(info.get());
            const std::string trimmed(trim_white_space(name ? name : ""));
            if (trimmed.empty()) continue;
            if (const char* id = g_app_info_get_id(info.get())) by_id_.emplace(id, trimmed);
            if (G_IS_DESKTOP_APP_INFO(info.get())) {
                if (const char* wm = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info.get())))
                    by_wm_class_.emplace(wm, trimmed);  // the first entry in GIO's order wins
            }
        }
        g_list_free(all);
    }

    std::mutex mutex_;
    bool built_ = false;
    Stamp stamp_;
    std::map<std::string, std::string> by_wm_class_;
    std::map<std::string, std::string> by_id_;
};

DesktopIndex& desktop_index() {
    static DesktopIndex index;
    return index;
}

// readlink writes no terminating NUL; a result filling all 4096 bytes may be cut short, so it
// counts as a failure, as does an empty link.
std::optional<std::string> read_link(const std::string& path) {
    std::array<char, 4096> buffer{};
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

Result<std::string> checked_name(std::string name, const char* what) {
    if (!is_valid_utf8(name)) return base::err(Error{std::string("the ") + what + " is not valid UTF-8"});
    return name;
}

}  // namespace

std::string desktop_entry_name(const WmClass& wm_class) { return desktop_index().lookup(wm_class); }

Result<std::string> process_app_name(std::uint32_t pid, const WmClass& wm_class) {
    if (pid == 0) return std::string();
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat st {};
    if (::stat(proc.c_str(), &st) != 0) return std::string();

    if (std::string name = desktop_entry_name(wm_class); !name.empty()) return name;

    if (auto exe = read_link(proc + "/exe")) {
        // A replaced executable reads as "/path/name (deleted)"; the name is still the name.
        constexpr std::string_view deleted = " (deleted)";
        if (exe->ends_with(deleted)) exe->resize(exe->size() - deleted.size());
        const auto slash = exe->rfind('/');
        return checked_name(slash == std::string::npos ? *exe : exe->substr(slash + 1), "executable's name");
    }
    std::ifstream comm(proc + "/comm");
    std::string name;
    // Reached only when the exe link cannot be read, e.g. for another user's process; comm holds
    // the kernel's short process name on one line.
    if (comm && std::getline(comm, name)) return checked_name(std::move(name), "process name");
    return std::string();
}

}  // namespace capture
