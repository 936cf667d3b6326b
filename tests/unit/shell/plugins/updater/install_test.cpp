// Replacing the installed executable: all or nothing, mode kept, links followed; only a
// program this machine runs.

#include <gtest/gtest.h>

#include <elf.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "minisign_fixture.h"
#include "shell/plugins/updater/install.h"

namespace updater_test {
namespace {

namespace fs = std::filesystem;

// The string's bytes are viewed as uint8_t without copying, for the byte-span APIs.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// This reads the two-byte e_machine field in host byte order. The header is this machine's own, so
// that order matches. memcpy avoids an unaligned read.
std::uint16_t own_machine(const std::string& header) {
    std::uint16_t machine = 0;
    std::memcpy(&machine, header.data() + 18, sizeof machine);
    return machine;
}

// Sorting makes the comparison independent of directory iteration order.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class Install : public ::testing::Test {
protected:
    // The temporary directory is made for each test and removed with the fixture.
    MinisignTool tmp_;  // only for its temporary directory
};

TEST_F(Install, ReplacesTheFileKeepingItsMode) {
    const fs::path app = tmp_.dir() / "app";
    write_file(app, "old program");
    // 0751 is not a default mode, so the check after the replace shows the mode was carried over
    // rather than recreated.
    ASSERT_EQ(::chmod(app.c_str(), 0751), 0);
    const fs::path link = tmp_.dir() / "app-link";
    fs::create_symlink(app, link);

    // The path given is a symlink. The write must land in its target, and the link must stay a
    // link.
    ASSERT_TRUE(shell::updater::replace_file_atomically(link, bytes_of("new program, longer than before")));
    EXPECT_EQ(read_file(app), "new program, longer than before");
    EXPECT_TRUE(fs::is_symlink(link));  // the link still points at the replaced file
    struct stat st {};
    ASSERT_EQ(::stat(app.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    // Only the two original names remain, so no temporary file is left behind.
    EXPECT_EQ(entries(tmp_.dir()), (std::vector<std::string>{"app", "app-link"}));
}

TEST_F(Install, FailureLeavesEverythingAsItWas) {
    const fs::path dir = tmp_.dir() / "install";
    fs::create_directories(dir / "not-a-file");
    write_file(dir / "other", "untouched");
    // A missing target and a directory in its place must both fail with the install message.
    for (const char* target : {"missing", "not-a-file"}) {
        SCOPED_TRACE(target);
        auto r = shell::updater::replace_file_atomically(dir / target, bytes_of("new"));
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("could not install the update"), std::string::npos) << r.error();
    }
    // After both failures the directory holds exactly what it held before, with no stray temporary
    // file.
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"not-a-file", "other"}));
    EXPECT_EQ(read_file(dir / "other"), "untouched");
}

// The start of this test program: an ELF executable of this machine.
std::string own_elf_header() {
    // The first 256 bytes of the running test binary cover the whole ELF header of either class.
    std::ifstream self("/proc/self/exe", std::ios::binary);
    std::string bytes(256, '\0');
    self.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

TEST(NativeExecutable, OnlyAnElfProgramOfThisMachinePasses) {
    const std::string native = own_elf_header();
    std::string other_machine = native;
    // e_machine, at offset 18 in both ELF classes: EM_S390 here, EM_AARCH64 on an s390.
    const std::uint16_t foreign = EM_S390 == own_machine(native) ? EM_AARCH64 : EM_S390;
    std::memcpy(other_machine.data() + 18, &foreign, sizeof foreign);
    std::string relocatable = native;
    const std::uint16_t rel = ET_REL;
    // e_type sits at offset 16, and setting it to ET_REL makes an object file that is not an
    // executable.
    std::memcpy(relocatable.data() + 16, &rel, sizeof rel);
    std::string other_class = native;
    // The class byte is flipped between 32- and 64-bit, and everything else stays this machine's.
    other_class[EI_CLASS] = native[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;

    struct Case {
        const char* name;
        std::string bytes;
        const char* error;  // nullptr: passes
    };
    const Case cases[] = {
        {"ELF of this machine", native, nullptr},
        {"ELF of another machine", other_machine, "built for another machine"},
        {"ELF of another word size", other_class, "another word size"},
        {"relocatable object", relocatable, "not an executable"},
        {"Windows program", "MZ\x90\0\x03\0\0\0\x04\0\0\0\xff\xff" + std::string(200, '\0'), "not an ELF file"},
        {"shell script", "#!/bin/sh\necho hello\n", "not an ELF file"},
        {"truncated ELF", native.substr(0, 20), "cut short"},
        {"empty", "", "not an ELF file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = shell::updater::check_native_executable(bytes_of(c.bytes));
        if (!c.error) {
            EXPECT_TRUE(r) << r.error();
            continue;
        }
        ASSERT_FALSE(r);
        // rfind with a start of 0 succeeds only at position 0, so it checks that every error
        // begins with this prefix.
        EXPECT_EQ(r.error().rfind("the update is not a program for this machine: ", 0), 0u) << r.error();
        EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
}

}  // namespace
}  // namespace updater_test
