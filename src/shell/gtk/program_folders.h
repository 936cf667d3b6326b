#pragma once
// Where the program puts files of its own: its cache folder, and the places the guards'
// files (the frame guard's module, the invocation scheme's compiled frame rule) go when
// that folder cannot take them. Nothing stays outside the cache folder: a run's own place
// goes with the run, and one a killed run left goes at a later start.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"

namespace shell::gtk {

// The program's name as the engine names its own folders: GLib's program name, else the
// executable's file name, else "shell".
std::string program_name();

// <the user's cache folder (XDG)>/<program>.
std::filesystem::path program_cache_folder();

// A folder locked (shared) while this value lives: a sweep never removes it meanwhile.
class HeldFolder {
public:
    // Null when the folder cannot be opened, is being removed, or is gone.
    static std::optional<HeldFolder> hold(const std::filesystem::path& folder);
    // Removes `folder` when nobody holds it; false when someone does (or it is not ours).
    static bool remove_unless_held(const std::filesystem::path& folder);

private:
    explicit HeldFolder(base::UniqueFd fd) : fd_(std::move(fd)) {}
    base::UniqueFd fd_;
};

// The places a guard's files may go, in the order they are tried:
//   1. <cache>/<name>: the program's cache folder, kept between starts;
//   2. <runtime>/guards-XXXXXX/<name>: $XDG_RUNTIME_DIR/<program>, private and in memory;
//   3. <temp>/<program>-guards-XXXXXX/<name>: the temp folder.
// The last two are this run's own: made when first reached, held while the places live,
// removed with them. A folder that exists says nothing of whether files can be written
// there: whoever places files finds out by writing them.
class GuardPlaces {
public:
    struct Roots {
        std::filesystem::path cache;
        std::filesystem::path runtime;  // empty without $XDG_RUNTIME_DIR
        std::filesystem::path temp;
        std::string program;
    };
    static Roots of_this_user();

    explicit GuardPlaces(Roots roots);
    ~GuardPlaces();
    GuardPlaces(const GuardPlaces&) = delete;
    GuardPlaces& operator=(const GuardPlaces&) = delete;

    const Roots& roots() const { return roots_; }

    // Puts files into the folder `name` of each place in turn until `put` succeeds there;
    // the folder that took them, or what each place answered.
    using Put = std::function<base::Result<void>(const std::filesystem::path& folder)>;
    base::Result<std::filesystem::path> place(const std::string& name, const Put& put);

    // Removes what runs that ended left in the runtime and temp folders (never a folder
    // that a live run holds).
    void sweep() const;

private:
    struct RunFolder {
        std::filesystem::path path;
        HeldFolder held;
    };
    // The run folder of the runtime (1) or the temp (2) place, made when first asked for.
    base::Result<std::filesystem::path> run_folder(std::size_t place);

    Roots roots_;
    std::optional<RunFolder> runs_[3];  // by place; the cache's (0) is no run's
};

}  // namespace shell::gtk
