/*
 * Remembers which files are the destination and the writer's partial file, so that an unfinished
 * download removes exactly those and nothing that later took their place. note_made refreshes both
 * identities after the writer has made its files, and remove compares them with what lstat finds
 * at removal time.
 */
#include "shell/downloads/download_leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

namespace shell::downloads {
namespace {

// The regular file at `path`, never through a link; null when there is none.
std::optional<struct stat> regular_file(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return st;
}

}  // namespace

DownloadLeftovers::DownloadLeftovers(const ReservedFile& destination, std::string_view partial_suffix)
    : destination_(destination), partial_path_(destination.path + std::string(partial_suffix)) {}

void DownloadLeftovers::note_made() {
    // Only an empty regular file replaces the reserved identity; otherwise remove still checks
    // against the reserved one.
    if (const auto st = regular_file(destination_.path); st && st->st_size == 0) {
        destination_.device = st->st_dev;
        destination_.inode = st->st_ino;
    }
    if (const auto st = regular_file(partial_path_)) partial_ = Identity{st->st_dev, st->st_ino};
}

void DownloadLeftovers::remove() const {
    remove_if_unused(destination_);
    if (const auto st = regular_file(partial_path_);
        st && partial_ && st->st_dev == partial_->device && st->st_ino == partial_->inode)
        ::unlink(partial_path_.c_str());
}

}  // namespace shell::downloads
