// Replacing the installed executable: all or nothing, mode kept, links followed.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "minisign_fixture.h"
#include "shell/plugins/updater/install.h"

namespace updater_test {
namespace {

namespace fs = std::filesystem;

// The span views the string's bytes without copying them. A temporary string passed in lives until
// the end of the full expression, which covers the install call.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The names are sorted so the comparison does not depend on directory order. It also shows that no
// stray file is left beside the target.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class Install : public ::testing::Test {
protected:
    MinisignTool tmp_;  // only for its temporary directory
};

// The install goes through a symlink: the link's target gets the new, longer contents and the link
// stays a link. Masking with 07777 drops the file-type bits, so only the kept permission bits 0751
// are compared.
TEST_F(Install, ReplacesTheFileKeepingItsMode) {
    const fs::path app = tmp_.dir() / "app";
    write_file(app, "old program");
    ASSERT_EQ(::chmod(app.c_str(), 0751), 0);
    const fs::path link = tmp_.dir() / "app-link";
    fs::create_symlink(app, link);

    ASSERT_TRUE(shell::updater::replace_file_atomically(link, bytes_of("new program, longer than before")));
    EXPECT_EQ(read_file(app), "new program, longer than before");
    EXPECT_TRUE(fs::is_symlink(link));  // the link still points at the replaced file
    struct stat st {};
    ASSERT_EQ(::stat(app.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(entries(tmp_.dir()), (std::vector<std::string>{"app", "app-link"}));
}

// Both a missing target and a directory as target must fail with the install message. Afterwards
// the directory lists exactly what it held before, and the unrelated file is unchanged.
TEST_F(Install, FailureLeavesEverythingAsItWas) {
    const fs::path dir = tmp_.dir() / "install";
    fs::create_directories(dir / "not-a-file");
    write_file(dir / "other", "untouched");
    for (const char* target : {"missing", "not-a-file"}) {
        SCOPED_TRACE(target);
        auto r = shell::updater::replace_file_atomically(dir / target, bytes_of("new"));
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("could not install the update"), std::string::npos) << r.error();
    }
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"not-a-file", "other"}));
    EXPECT_EQ(read_file(dir / "other"), "untouched");
}

}  // namespace
}  // namespace updater_test
