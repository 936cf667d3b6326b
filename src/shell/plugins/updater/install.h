#pragma once
// Putting a new executable in place of the installed one: written beside it, flushed to
// disk, given the old file's mode and renamed over it, so that a reader sees either the
// old file or the whole new one. Nothing is ever run.

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.h"

namespace shell::updater {

// The running program's executable (/proc/self/exe). Read it once at start: after the
// first install has renamed a new file over it, the link reads "... (deleted)".
base::Result<std::filesystem::path> current_executable();

// Whether `bytes` is an ELF executable this machine runs: the class, byte order and
// machine of the running program, and an executable or position-independent type.
// The error says what is wrong ("... is not an ELF file", "... is built for another
// machine", ...).
base::Result<void> check_native_executable(std::span<const std::uint8_t> bytes);

// Replaces the file at `target` (a symbolic link is followed to the file it names). On
// any failure the old file stays as it was and no temporary file is left behind.
base::Result<void> replace_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace shell::updater
