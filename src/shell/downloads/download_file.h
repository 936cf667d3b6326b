#pragma once
// Where a download lands: the user's download folder, a file name made safe from what the
// page or the server suggests, and a file of that name created afresh, never one that
// already exists.

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace shell::downloads {

// Longest file name safe_file_name gives, in bytes: room is left for " (n)" and for the
// names a writer derives from it, within the usual 255-byte limit of a file name.
inline constexpr std::size_t kMaxNameBytes = 200;
// The name given when nothing of the suggestion is left.
inline constexpr std::string_view kNeutralName = "download";

// The name a suggested file name is saved under: its last path part (after '/' or '\'),
// without NUL and other control characters, without leading dots and spaces or trailing
// spaces, invalid UTF-8 replaced, cut to kMaxNameBytes keeping a short extension; the
// neutral name when nothing is left.
std::string safe_file_name(std::string_view suggested);

// "stem (n).ext" for n > 0 ("name (n)" without an extension); the name itself for 0.
std::string numbered_name(std::string_view name, unsigned n);

// An empty file reserve_file created, known by its device and inode.
struct ReservedFile {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

// Creates an empty file in `folder` named `name`, or else the first free "name (n).ext",
// with O_EXCL: no existing file (nor link) is ever opened, and two callers never get the
// same file. A candidate is also passed over while a file named it plus one of
// `derived_suffixes` exists (names the writer will use beside it). Fails when the folder
// cannot be opened, a file cannot be created there, or no name is free.
base::Result<ReservedFile> reserve_file(const std::string& folder, std::string_view name,
                                        std::span<const std::string_view> derived_suffixes);

// Removes the file if it is still that empty one (the same device and inode); anything else that
// stands there now (written, replaced) is left alone.
void remove_if_unused(const ReservedFile& file);

// The user's download folder, created when missing: `xdg_download` (the XDG user
// directory, null or empty when unset), else `home`/Downloads.
base::Result<std::string> download_folder(const char* xdg_download, const std::string& home);

}  // namespace shell::downloads
