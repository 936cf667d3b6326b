// The frame guard's module in its folder: whatever the folder held, afterwards it holds the
// module alone, byte for byte; and a start removes other builds' module folders, never one
// a running start holds.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "scratch_folder.h"
#include "shell/gtk/guards/frame_guard.h"

namespace shell::gtk {
namespace {

namespace fs = std::filesystem;

// The fake module starts with the ELF magic bytes so it looks like a shared object, followed by
// padding. The tests expect the folder to end up holding exactly these bytes.
const std::string kModule = std::string("\x7f" "ELF this build's module ") + std::string(4096, 'm');

// The span views the string's bytes as unsigned chars without copying. It stays valid only while
// the string lives, which holds for the global kModule and for temporaries used within one full
// expression.
std::span<const unsigned char> module_bytes(const std::string& bytes) {
    return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

class FrameGuardModule : public unit_support::ScratchFolder {
public:
    // Collects the names of the folder's direct entries, files and subfolders alike, so a test can
    // compare the whole listing in one assertion.
    static std::set<std::string> names(const fs::path& folder) {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
        return found;
    }
    // Reads the whole file in binary mode so embedded zero bytes, as in the garbage case, come
    // back unchanged.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The temporary stream truncates any existing file and flushes and closes at the end of the
    // statement.
    static void put(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
};

TEST_F(FrameGuardModule, TheFolderEndsUpHoldingThisBuildsModuleAlone) {
    struct Case {
        const char* what;
        std::string module;       // what stands at the module's name ("" for nothing)
        bool stray = false;       // other files and a folder beside it
    };
    const Case cases[] = {
        {"an empty folder", ""},
        {"garbage", std::string(300, '\0')},
        {"cut short", kModule.substr(0, kModule.size() / 2)},
        {"another build's module", std::string("\x7f" "ELF another build's module ") + std::string(4096, 'o')},
        {"the module, and strays beside it", kModule, true},
    };
    const fs::path folder = root_ / "frame-guard";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing and recreating the folder keeps one case's leftovers from reaching the next.
        fs::remove_all(folder);
        fs::create_directory(folder);
        if (!c.module.empty()) put(folder / "libframe-guard.so", c.module);
        if (c.stray) {
            put(folder / "libother.so", "another module");
            // A dot-prefixed leftover beside the module and a nested folder must be cleared as
            // well.
            put(folder / ".libframe-guard.so.AB12CD", "half written");
            fs::create_directories(folder / "inner" / "deeper");
        }
        // The result converts to true on success and otherwise carries a message in error(), which
        // the failure output shows.
        auto done = put_frame_guard_module(folder, module_bytes(kModule));
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(names(folder), std::set<std::string>{"libframe-guard.so"});
        EXPECT_EQ(read(folder / "libframe-guard.so"), kModule);
    }

    // An intact module is left as it is.
    struct stat before {};
    // After the loop the folder already holds the right module. An unchanged inode after a second
    // call shows the file was neither rewritten through a new file nor replaced.
    ASSERT_EQ(::stat((folder / "libframe-guard.so").c_str(), &before), 0);
    ASSERT_TRUE(put_frame_guard_module(folder, module_bytes(kModule)));
    struct stat after {};
    ASSERT_EQ(::stat((folder / "libframe-guard.so").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(FrameGuardModule, AModuleNameThatIsAFolderIsReplaced) {
    const fs::path folder = root_ / "frame-guard";
    // A directory, with content, stands where the module file belongs.
    fs::create_directories(folder / "libframe-guard.so" / "inside");
    auto done = put_frame_guard_module(folder, module_bytes(kModule));
    // Not a module the engine could load: it goes, and the module takes its place.
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read(folder / "libframe-guard.so"), kModule);
}

TEST_F(FrameGuardModule, AStartRemovesOtherBuildsModulesUnlessARunningStartHoldsThem) {
    // The folder name is derived from the module bytes: one appended byte must give a different
    // name.
    const std::string ours = frame_guard_folder_name(module_bytes(kModule));
    EXPECT_TRUE(ours.starts_with("frame-guard-"));
    EXPECT_NE(ours, frame_guard_folder_name(module_bytes(kModule + "x")));
    const fs::path cache = root_ / "cache";
    // Two other builds' folders carry the frame-guard- prefix. The two unrelated names lack it and
    // must survive every pass.
    for (const std::string& name : {ours, std::string("frame-guard-0123456789abcdef"),
                                   std::string("frame-guard-fedcba9876543210"), std::string("invoke-filter"),
                                   std::string("WebKitCache")}) {
        fs::create_directories(cache / name);
        put(cache / name / "libframe-guard.so", "module of " + name);
    }
    // The folder counts as held while running lives. running.reset() releases it before the second
    // pass.
    auto running = HeldFolder::hold(cache / "frame-guard-fedcba9876543210");
    ASSERT_TRUE(running.has_value());
    // The first pass removes only the unheld other build; the held folder, ours and the unprefixed
    // folders stay.
    remove_other_frame_guards(cache, ours);
    EXPECT_EQ(names(cache),
              (std::set<std::string>{ours, "frame-guard-fedcba9876543210", "invoke-filter", "WebKitCache"}));
    running.reset();
    // With the hold released, the same call now removes the last other build.
    remove_other_frame_guards(cache, ours);
    EXPECT_EQ(names(cache), (std::set<std::string>{ours, "invoke-filter", "WebKitCache"}));
}

}  // namespace
}  // namespace shell::gtk
