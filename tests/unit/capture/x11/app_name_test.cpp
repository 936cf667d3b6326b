/*
 * Checks that process_app_name names a window's process from the desktop entries that match its
 * WM_CLASS, falls back to the process's executable name, and gives an empty name for a process
 * that does not exist. A single static fixture writes the entries into a temporary directory,
 * points XDG_DATA_HOME and XDG_DATA_DIRS at it before any test runs, and removes it when the
 * program ends.
 */
#include "capture/x11/app_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Desktop entries of the test's own, in place before anything reads desktop entries.
struct DesktopFixture {
    fs::path root;

    DesktopFixture() {
        char pattern[] = "/tmp/capture-apps.XXXXXX";
        // mkdtemp rewrites the X's in place, so the pattern must be a writable array and not a
        // literal.
        root = ::mkdtemp(pattern);
        fs::create_directories(root / "home/applications");
        fs::create_directories(root / "system");
        ::setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root / "system").c_str(), 1);
        write("painter.desktop", "Name=  Probe Painter \nStartupWMClass=ProbePainter\n");
        // The name is only an ideographic space, so it trims to nothing and the entry must not be
        // used.
        write("blank.desktop", "Name=\u3000\nStartupWMClass=BlankName\n");
        write("viewer.desktop", "Name=Image Viewer\n");
    }
    ~DesktopFixture() { fs::remove_all(root); }

    void write(const char* name, const char* keys) {
        std::ofstream(root / "home/applications" / name) << "[Desktop Entry]\nType=Application\nExec=true\n" << keys;
    }
};
// As a namespace-scope object it is built before main. The environment is therefore set before any
// test code reads desktop entries.
const DesktopFixture fixture;

std::string own_executable_name() { return fs::read_symlink("/proc/self/exe").filename().string(); }

TEST(ProcessAppName, PrefersTheDesktopEntryThatClaimsTheClass) {
    // The test uses its own pid so that a live process exists. The expected fallback is this test
    // binary's name, read from /proc/self/exe.
    const auto own = static_cast<std::uint32_t>(::getpid());
    struct Case {
        capture::WmClass wm_class;
        std::string name;
    };
    const Case cases[] = {
        {{"painter", "ProbePainter"}, "Probe Painter"},  // StartupWMClass, name trimmed
        {{"ProbePainter", "Other"}, "Probe Painter"},    // then the instance name
        {{"inst", "Viewer"}, "Image Viewer"},            // entry id from the lower-cased class
        {{"viewer", ""}, "Image Viewer"},
        {{"x", "BlankName"}, own_executable_name()},     // a blank name does not count
        {{"x", "Unknown"}, own_executable_name()},
        {{}, own_executable_name()},
    };
    for (const Case& c : cases) {
        auto name = capture::process_app_name(own, c.wm_class);
        ASSERT_TRUE(name) << name.error().text;
        EXPECT_EQ(*name, c.name) << c.wm_class.instance << "/" << c.wm_class.class_name;
    }
}

TEST(ProcessAppName, IsEmptyWhenTheProcessIsUnknownOrGone) {
    for (std::uint32_t pid : {0u, 0x7FFFFFF0u}) {
        // The WM_CLASS matches painter.desktop, yet the name is empty. A process that cannot be
        // found decides the answer, whatever the class.
        auto name = capture::process_app_name(pid, {"painter", "ProbePainter"});
        ASSERT_TRUE(name);
        EXPECT_EQ(*name, "") << pid;
    }
}

}  // namespace
