#pragma once
// Putting a new executable in place of the installed one: written beside it, flushed to
// disk, given the old file's mode and renamed over it, so that a reader sees either the
// old file or the whole new one. Nothing is ever run.

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.h"

namespace shell::updater {

// The running program's executable (/proc/self/exe).
Result<std::filesystem::path> current_executable();

// Replaces the file at `target` (a symbolic link is followed to the file it names). On
// any failure the old file stays as it was and no temporary file is left behind.
Result<void> replace_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace shell::updater
