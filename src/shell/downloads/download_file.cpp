/*
 * Turns a suggested download name into one that is safe to save under, numbers it when that name
 * is taken, and creates the file exclusively through a directory descriptor. A caller finds the
 * folder with download_folder, passes the result of safe_file_name to reserve_file, and keeps the
 * ReservedFile it returns. remove_if_unused can then tell that empty file apart from anything
 * written or put in its place.
 */
#include "shell/downloads/download_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/glib_ptr.h"
#include "base/unique_fd.h"

namespace shell::downloads {
namespace {

// An extension longer than this is no extension worth keeping when a name is cut.
constexpr std::size_t kMaxExtensionBytes = 16;
// "name (9999).ext" is the last name tried.
constexpr unsigned kMaxNumber = 9999;

// A UTF-8 continuation byte has the bit pattern 10xxxxxx, and a cut must not land just before one.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// At most `limit` bytes of UTF-8 text, cut before a whole character.
std::string_view cut_utf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // Steps back from the byte at the limit until that byte starts a character: for "aé" (61 C3
    // A9) with a limit of 2, text[2] is A9, so the cut is at 1 and only "a" is kept.
    std::size_t end = limit;
    while (end > 0 && is_continuation(text[end])) --end;
    return text.substr(0, end);
}

std::string errno_text(const std::string& what, int error) { return what + ": " + std::strerror(error); }

}  // namespace

std::string safe_file_name(std::string_view suggested) {
    // Path separators are ASCII and never part of a multi-byte character.
    if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    std::string printable;
    for (const char c : suggested) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes below 0x20 and the byte 0x7F are dropped; bytes from 0x80 stay, because they may
        // be parts of UTF-8 characters that are checked next.
        if (byte >= 0x20 && byte != 0x7F) printable += c;
    }
    base::GCharPtr valid(g_utf8_make_valid(printable.data(), static_cast<gssize>(printable.size())));
    std::string_view name(valid.get());
    // A leading dot hides a file, or makes it one the desktop reads (".xsessionrc").
    name.remove_prefix(std::min(name.find_first_not_of(". "), name.size()));
    // When the name is all spaces, find_last_not_of gives npos and npos + 1 wraps to 0, so
    // everything is removed and the empty check below gives the neutral name.
    name.remove_suffix(name.size() - (name.find_last_not_of(' ') + 1));
    if (name.empty()) return std::string(kNeutralName);
    if (name.size() <= kMaxNameBytes) return std::string(name);

    const std::size_t dot = name.rfind('.');
    // The extension, dot included, is kept only when it is at most 16 bytes and not the whole
    // name: a 250-byte stem with ".pdf" becomes that stem cut to 196 bytes plus ".pdf", 200 bytes
    // in all.
    const bool keep_extension = dot != std::string_view::npos && dot > 0 && name.size() - dot <= kMaxExtensionBytes;
    const std::string_view extension = keep_extension ? name.substr(dot) : std::string_view();
    const std::string_view stem = keep_extension ? name.substr(0, dot) : name;
    return std::string(cut_utf8(stem, kMaxNameBytes - extension.size())) + std::string(extension);
}

std::string numbered_name(std::string_view name, unsigned n) {
    if (n == 0) return std::string(name);
    const std::size_t dot = name.rfind('.');
    // The number goes before the last dot, so "a.tar.gz" with 2 gives "a.tar (2).gz"; a name whose
    // only dot leads, such as ".bashrc", gets the number at the end.
    const std::size_t split = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
    return std::string(name.substr(0, split)) + " (" + std::to_string(n) + ")" + std::string(name.substr(split));
}

base::Result<ReservedFile> reserve_file(const std::string& folder, std::string_view name,
                                        std::span<const std::string_view> derived_suffixes) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return base::err("not a file name: " + std::string(name));
    // Every lookup and creation below goes through this one descriptor, so all candidates are
    // judged in the same directory even if the folder path changes meanwhile.
    base::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return base::err(errno_text("cannot open " + folder, errno));
    const auto taken = [&](const std::string& candidate) {
        return std::any_of(derived_suffixes.begin(), derived_suffixes.end(), [&](std::string_view suffix) {
            struct stat st{};
            const std::string derived = candidate + std::string(suffix);
            // Any error other than ENOENT counts as taken, so a derived name that cannot be
            // checked is never assumed to be free.
            return ::fstatat(dir.get(), derived.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
        });
    };
    for (unsigned n = 0; n <= kMaxNumber; ++n) {
        const std::string candidate = numbered_name(name, n);
        if (taken(candidate)) continue;
        base::UniqueFd file(
            ::openat(dir.get(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file) {
            if (errno == EEXIST) continue;
            return base::err(errno_text("cannot create " + candidate + " in " + folder, errno));
        }
        struct stat st{};
        // The identity is read from the opened descriptor, so it belongs to the file this call
        // created, whatever the name points to later.
        if (::fstat(file.get(), &st) != 0) return base::err(errno_text("cannot read " + candidate, errno));
        base::GCharPtr path(g_build_filename(folder.c_str(), candidate.c_str(), nullptr));
        return ReservedFile{path.get(), st.st_dev, st.st_ino};
    }
    return base::err("no free name for " + std::string(name) + " in " + folder);
}

void remove_if_unused(const ReservedFile& file) {
    struct stat st{};
    // lstat does not follow links, so a link now at the path is not regular and is left alone;
    // only a regular file with the reserved device and inode that is still empty is unlinked.
    if (::lstat(file.path.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode) && st.st_dev == file.device && st.st_ino == file.inode && st.st_size == 0)
        ::unlink(file.path.c_str());
}

base::Result<std::string> download_folder(const char* xdg_download, const std::string& home) {
    std::string tried;
    // The XDG folder is tried first, then home/Downloads; an unset one arrives as an empty string
    // and is skipped.
    for (std::string candidate : {std::string(xdg_download ? xdg_download : ""),
                                  home.empty() ? std::string() : home + "/Downloads"}) {
        if (candidate.empty()) continue;
        if (g_mkdir_with_parents(candidate.c_str(), 0755) == 0 && g_file_test(candidate.c_str(), G_FILE_TEST_IS_DIR))
            return candidate;
        tried += (tried.empty() ? "" : ", ") + errno_text(candidate, errno);
    }
    return base::err("no download folder: " + (tried.empty() ? std::string("neither XDG nor home is set") : tried));
}

}  // namespace shell::downloads
