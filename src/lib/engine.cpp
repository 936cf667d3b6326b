// Loading the engine module, and the plugins whose bodies are in it.

#include "lib/engine.h"

#include <dlfcn.h>
#include <glib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/panic.h"
#include "base/unique_fd.h"
#include "lib/engine_checksum.h"

namespace dorvi {

// The image engine_image.cpp puts in the executable, and its checksum.
extern "C" const unsigned char dorvi_engine_image[];
extern "C" const unsigned char dorvi_engine_image_end[];
extern "C" const std::uint32_t dorvi_engine_image_crc32;

namespace {

std::string os_error(const char* call) {
    return std::string(call) + ": " + g_strerror(errno);
}

}  // namespace

EngineImage carried_engine_image() {
    return {std::span<const unsigned char>(dorvi_engine_image, dorvi_engine_image_end), dorvi_engine_image_crc32};
}

base::Result<const EngineParts*> load_engine(const EngineImage& engine_image) {
    const std::span<const unsigned char> image = engine_image.bytes;
    // Damaged code would run until it happened to fault, far from here and without a word.
    if (const std::uint32_t found = engine_checksum(image); found != engine_image.checksum) {
        char detail[96];
        std::snprintf(detail, sizeof detail, " (CRC-32 %08x, built as %08x)", static_cast<unsigned>(found),
                      static_cast<unsigned>(engine_image.checksum));
        return base::err(std::string("it is damaged: its bytes differ from those the program was built with") +
                         detail + "; install the program again");
    }
    base::UniqueFd file(::memfd_create("dorvi-engine", MFD_CLOEXEC));
    if (!file) return base::err(os_error("memfd_create"));
    for (std::size_t written = 0; written < image.size();) {
        const ssize_t n = ::write(file.get(), image.data() + written, image.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::err(os_error("write"));
        written += static_cast<std::size_t>(n);
    }
    // Lazy binding, as the libraries were bound when the executable linked them. Never
    // closed: its code runs until the process ends. Its mappings keep the file; the
    // descriptor can go.
    const std::string path = "/proc/self/fd/" + std::to_string(file.get());
    void* module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) return base::err(std::string(::dlerror()));
    using Entry = const EngineParts* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(module, kEngineEntry));
    if (!entry) return base::err(std::string("it has no entry ") + kEngineEntry);
    const EngineParts* parts = entry();
    if (!parts) return base::err(std::string(kEngineEntry) + " gave no parts");
    return parts;
}

const EngineParts& load_engine_or_exit(const EngineImage& image) {
    auto loaded = load_engine(image);
    if (!loaded) base::exit_with_panic("the engine module the program carries cannot be loaded: " + loaded.error());
    return *loaded.value();
}

const EngineParts& engine() {
    static const EngineParts& parts = []() -> const EngineParts& {
        const EngineImage carried = carried_engine_image();
        const std::span<const unsigned char> image = carried.bytes;
        const EngineParts& loaded = load_engine_or_exit(carried);
        // The module runs from its own copy: the executable's pages of the image leave this
        // process (the page cache may keep them).
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const auto begin = reinterpret_cast<std::uintptr_t>(image.data());
        const auto end = reinterpret_cast<std::uintptr_t>(image.data() + image.size()) & ~(page - 1);
        const auto first = (begin + page - 1) & ~(page - 1);
        if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
        return loaded;
    }();
    return parts;
}

shell::Plugin engine_plugin(std::string name, std::function<shell::Plugin()> load) {
    // Set up before any command can reach it: the shell initialises plugins before its loop.
    auto body = std::make_shared<std::optional<shell::Plugin>>();
    auto builder = shell::new_plugin_builder(name);
    builder.setup([body, name, load = std::move(load)](shell::AppHandle& app,
                                                       shell::PluginSetupContext context) -> base::Result<void> {
        body->emplace(load());
        if ((*body)->name() != name)
            return base::err("the engine gave the plugin `" + (*body)->name() + "` for `" + name + "`");
        if (!(*body)->setup()) return {};
        return (*body)->setup()(app, std::move(context));
    });
    builder.invoke_handler([body](shell::Invocation invocation) {
        return *body && (*body)->invoke_handler() && (*body)->invoke_handler()(std::move(invocation));
    });
    return shell::build_plugin(std::move(builder));
}

}  // namespace dorvi
