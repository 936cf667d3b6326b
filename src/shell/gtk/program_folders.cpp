/*
 * Finds where the program may write its own files: a per-user cache folder named after the
 * program, and folders of this run under the runtime and temp folders. GuardPlaces::place tries
 * the cache folder, then the runtime run folder, then the temp run folder, letting the caller's
 * `put` write into each until one succeeds. A run folder gets a random suffix and stays under a
 * shared flock while its GuardPlaces lives, and the destructor removes it. sweep removes prefixed
 * folders only when it can take an exclusive flock, so a folder a live run holds stays.
 */
#include "shell/gtk/program_folders.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "base/glib_ptr.h"

namespace shell::gtk {

namespace fs = std::filesystem;

std::string program_name() {
    std::string name;
    if (const char* program = g_get_prgname()) {
        name = program;
    } else if (base::GCharPtr file{g_file_read_link("/proc/self/exe", nullptr)}) {
        name = fs::path(file.get()).filename().string();
        // The link text ends in " (deleted)" when the executable was removed after start; the
        // suffix is cut so the name stays the same.
        if (name.ends_with(" (deleted)")) name.resize(name.size() - std::string_view(" (deleted)").size());
    }
    // The name becomes one path component, so a slash, "." or ".." would leave or collapse the
    // folder; such names and an empty one become "shell".
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) name = "shell";
    return name;
}

fs::path program_cache_folder() { return fs::path(g_get_user_cache_dir()) / program_name(); }

std::optional<HeldFolder> HeldFolder::hold(const fs::path& folder) {
    base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Non-blocking: while a sweep holds the exclusive lock this fails at once instead of waiting.
    if (!fd || ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) return std::nullopt;
    // A sweep that got there first may have removed it before letting go.
    struct stat info {};
    // Checked on the descriptor rather than the path, so a new folder of the same name made
    // meanwhile does not pass.
    if (::fstat(fd.get(), &info) != 0 || info.st_nlink == 0) return std::nullopt;
    return HeldFolder(std::move(fd));
}

bool HeldFolder::remove_unless_held(const fs::path& folder) {
    struct stat info {};
    // lstat does not follow a symlink; anything but a directory owned by the effective user is
    // left alone.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    // O_NOFOLLOW makes the open fail if the path became a symlink after the lstat.
    base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Fails while any HeldFolder keeps its shared lock; once taken, the lock lasts through
    // remove_all, so a hold() after it sees the link count 0.
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
    std::error_code ec;
    fs::remove_all(folder, ec);
    // A removal that stopped partway reports false.
    return !ec;
}

namespace {

constexpr std::string_view kRunPrefix = "guards-";

std::string failed(const fs::path& folder, const std::string& why) { return "in " + folder.string() + ": " + why; }

std::string run_prefix(std::size_t place, const std::string& program) {
    // The runtime place already sits in <runtime>/<program>, so it needs no program name; the
    // shared temp folder does: for program "app", "guards-" against "app-guards-".
    return place == 1 ? std::string(kRunPrefix) : program + "-" + std::string(kRunPrefix);
}

}  // namespace

GuardPlaces::Roots GuardPlaces::of_this_user() {
    Roots roots;
    roots.program = program_name();
    roots.cache = program_cache_folder();
    // Not GLib's runtime folder: without $XDG_RUNTIME_DIR it gives the cache folder.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        roots.runtime = fs::path(runtime) / roots.program;
    roots.temp = g_get_tmp_dir();
    return roots;
}

GuardPlaces::GuardPlaces(Roots roots) : roots_(std::move(roots)) {}

GuardPlaces::~GuardPlaces() {
    // Read before the loop resets runs_[1].
    const bool in_runtime = runs_[1].has_value();
    for (auto& run : runs_) {
        if (!run) continue;
        std::error_code ignored;
        fs::remove_all(run->path, ignored);
        // The shared lock goes only after the folder is gone, so no sweep can race the removal.
        run.reset();
    }
    // Empty unless another run of the program lives.
    if (in_runtime) ::rmdir(roots_.runtime.c_str());
}

base::Result<fs::path> GuardPlaces::run_folder(std::size_t place) {
    // Made once per place; later calls return the same folder.
    if (runs_[place]) return runs_[place]->path;
    const fs::path& parent = place == 1 ? roots_.runtime : roots_.temp;
    if (parent.empty()) return base::err(std::string("there is no $XDG_RUNTIME_DIR"));
    if (g_mkdir_with_parents(parent.c_str(), 0700) != 0)
        return base::err(failed(parent, g_strerror(errno)));
    // A sweep of another start may take a folder between its making and its holding.
    for (int attempt = 0; attempt < 3; ++attempt) {
        base::GCharPtr made(g_build_filename(parent.c_str(), (run_prefix(place, roots_.program) + "XXXXXX").c_str(),
                                             nullptr));
        // A failed mkdtemp is not retried; only a folder lost to a sweep is.
        if (!g_mkdtemp_full(made.get(), 0700)) return base::err(failed(parent, g_strerror(errno)));
        if (auto held = HeldFolder::hold(made.get())) {
            runs_[place].emplace(RunFolder{made.get(), std::move(*held)});
            return runs_[place]->path;
        }
    }
    return base::err(failed(parent, "every folder made there was taken away at once"));
}

base::Result<fs::path> GuardPlaces::place(const std::string& name, const Put& put) {
    std::string why;
    // Joins each place's failure with "; ", so the final error lists all three.
    auto note = [&why](std::string failure) { why += (why.empty() ? "" : "; ") + std::move(failure); };
    for (std::size_t place = 0; place < 3; ++place) {
        fs::path folder;
        if (place == 0) {
            folder = roots_.cache / name;
        } else {
            auto run = run_folder(place);
            if (!run) {
                // A missing $XDG_RUNTIME_DIR is noted and the temp place is tried next.
                note(std::move(run).error());
                continue;
            }
            folder = *run / name;
        }
        if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
            note(failed(folder, g_strerror(errno)));
            continue;
        }
        auto done = put(folder);
        if (done) return folder;
        note(failed(folder, done.error()));
    }
    return base::err(why);
}

// The cache folder is never swept; the runtime (1) and temp (2) places are.
void GuardPlaces::sweep() const {
    for (std::size_t place = 1; place < 3; ++place) {
        const fs::path& parent = place == 1 ? roots_.runtime : roots_.temp;
        if (parent.empty()) continue;
        const std::string prefix = run_prefix(place, roots_.program);
        std::error_code ec;
        // Stops at the first directory error; each entry with the prefix is offered for removal
        // and its result ignored.
        for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename().string().starts_with(prefix)) HeldFolder::remove_unless_held(it->path());
        }
    }
}

}  // namespace shell::gtk
