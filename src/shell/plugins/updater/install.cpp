/*
 * Finds the running executable, checks that downloaded bytes are an ELF program for this machine,
 * and writes them over a file so that the switch happens in one rename. replace_file_atomically
 * writes into a temporary file in the target's own directory. TempFile holds that file, so any
 * early return deletes it. The function copies the old permissions onto it, flushes it, renames it
 * over the resolved target and then flushes the directory.
 */
#include "shell/plugins/updater/install.h"

#include "base/unique_fd.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <type_traits>

namespace shell::updater {
namespace {

// Removes the temporary file unless it was renamed into place.
class TempFile {
public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    // Unlinks only while path_ still holds a name; keep empties it.
    ~TempFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }
    void keep() { path_.clear(); }

private:
    std::string path_;
};

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

base::Result<std::filesystem::path> current_executable() {
    std::error_code ec;
    // The kernel's link to the file this process was started from.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return base::err("could not find the installed executable: " + ec.message());
    return path;
}

namespace {

// The ELF identity of the code this program was built as.
constexpr unsigned char kNativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
// The byte order the ELF header must state, matching the processor this program was built for.
constexpr unsigned char kNativeData =
    std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
#if defined(__x86_64__)
constexpr std::uint16_t kNativeMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kNativeMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr std::uint16_t kNativeMachine = EM_386;
#elif defined(__arm__)
constexpr std::uint16_t kNativeMachine = EM_ARM;
#elif defined(__riscv)
constexpr std::uint16_t kNativeMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr std::uint16_t kNativeMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr std::uint16_t kNativeMachine = EM_S390;
#else
#error "the updater does not know this machine's ELF machine number"
#endif

}  // namespace

base::Result<void> check_native_executable(std::span<const std::uint8_t> bytes) {
    const std::string refused = "the update is not a program for this machine: ";
    // The magic is checked first, so a short or unrelated file gets the plain answer.
    if (bytes.size() < SELFMAG || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
        return base::err(refused + "it is not an ELF file");
    using Header = std::conditional_t<kNativeClass == ELFCLASS64, Elf64_Ehdr, Elf32_Ehdr>;
    // The whole header must be present before it is copied.
    if (bytes.size() < sizeof(Header)) return base::err(refused + "its ELF header is cut short");
    if (bytes[EI_CLASS] != kNativeClass) return base::err(refused + "it is built for another word size");
    if (bytes[EI_DATA] != kNativeData) return base::err(refused + "it is built for another byte order");
    if (bytes[EI_VERSION] != EV_CURRENT) return base::err(refused + "its ELF version is unknown");
    Header header;
    // Copied into a struct rather than cast, so an unaligned buffer works. e_machine is then read
    // in native order, which EI_DATA has already been checked to match.
    std::memcpy(&header, bytes.data(), sizeof header);
    if (header.e_machine != kNativeMachine) return base::err(refused + "it is built for another machine");
    // ET_DYN covers position-independent executables, which share that type with shared objects.
    if (header.e_type != ET_EXEC && header.e_type != ET_DYN) return base::err(refused + "it is not an executable");
    return {};
}

base::Result<void> replace_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    std::error_code ec;
    // canonical resolves symbolic links, so the rename replaces the file the link names and the
    // link itself stays.
    const auto real = std::filesystem::canonical(target, ec);
    if (ec) return base::err("could not install the update at " + target.string() + ": " + ec.message());
    struct stat old {};
    if (::stat(real.c_str(), &old) != 0) {
        return base::err("could not install the update at " + real.string() + ": " + errno_text(errno));
    }
    // Only a regular file is replaced; its mode is reused below.
    if (!S_ISREG(old.st_mode))
        return base::err("could not install the update at " + real.string() + ": not a regular file");
    const std::string fail = "could not install the update at " + real.string() + ": ";

    // Placed in the same directory so the rename stays on one filesystem. The name is a dot-name
    // with a random suffix.
    std::string pattern = (real.parent_path() / ("." + real.filename().string() + ".update-XXXXXX")).string();
    // mkostemp writes the chosen name into pattern in place, which is why TempFile takes pattern
    // only after the call.
    base::UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0) return base::err(fail + errno_text(errno));
    TempFile temp(pattern);

    std::size_t written = 0;
    // write may take fewer bytes than asked or be interrupted; the loop resumes from written.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::err(fail + errno_text(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    // Keeps the old file's permission bits, including the executable and set-id bits.
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return base::err(fail + errno_text(errno));
    // Flushed before the rename, so after a crash the name never points at unwritten data.
    if (::fsync(fd.get()) != 0) return base::err(fail + errno_text(errno));
    // close can also report a write error, so its result is checked.
    if (fd.close() != 0) return base::err(fail + errno_text(errno));
    if (::rename(temp.path().c_str(), real.c_str()) != 0) return base::err(fail + errno_text(errno));
    // After the rename the temporary name no longer exists and must not be unlinked.
    temp.keep();

    // The rename itself reaches the disk with the directory.
    base::UniqueFd dir(::open(real.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Best effort: a failure here cannot undo a rename that already happened and is not reported.
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

}  // namespace shell::updater
