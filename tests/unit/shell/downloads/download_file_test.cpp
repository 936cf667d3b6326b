// Where a download lands: safe names, a file of its own under a name that was free, and
// the download folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/downloads/download_file.h"
#include "scratch_folder.h"

namespace shell::downloads {
namespace {

namespace fs = std::filesystem;

// safe_file_name keeps only the part after the last slash or backslash, drops leading dots and
// spaces, trailing spaces, NUL and control characters, and replaces invalid UTF-8 rather than
// dropping it. A name left empty, such as "...", "dir/" or only control characters, becomes
// "download".
TEST(DownloadName, KeepsTheLastPathPartWithoutWhatHidesOrBreaksAName) {
    const std::pair<std::string, std::string> cases[] = {
        {"report.pdf", "report.pdf"},
        {"résumé 2024.pdf", "résumé 2024.pdf"},
        {"../../tmp/x.sh", "x.sh"},
        {"..\\..\\Startup\\run.bat", "run.bat"},
        {"/etc/passwd", "passwd"},
        {".xsessionrc", "xsessionrc"},
        {" . .bashrc", "bashrc"},
        {"tail space   ", "tail space"},
        {std::string("na\0me.txt", 9), "name.txt"},
        {"a\x01\x1f\n\t\x7f" "b.txt", "ab.txt"},
        {"\xff\xfe.txt", "\xef\xbf\xbd\xef\xbf\xbd.txt"},
        {"", "download"},
        {".", "download"},
        {"...", "download"},
        {"dir/", "download"},
        {"\x01\x02", "download"},
    };
    for (const auto& [suggested, saved] : cases) {
        SCOPED_TRACE(suggested);
        EXPECT_EQ(safe_file_name(suggested), saved);
    }
}

TEST(DownloadName, LongNamesAreCutOnACharacterKeepingAShortExtension) {
    // 150 copies make wide 300 bytes.
    const std::string cyrillic = "\xd0\xb6";  // two bytes
    std::string wide;
    for (int i = 0; i < 150; ++i) wide += cyrillic;
    struct Case {
        std::string suggested;
        std::string saved;
    };
    // The cuts keep names at 200 bytes. "a" × 300 + ".txt" keeps its extension with 196 a's; a
    // 31-byte extension is too long to keep, so the name is simply cut to 200. "a" + wide cannot
    // end at byte 200 without splitting a two-byte character, so it stops at 199. A 200-byte name
    // is left as it is.
    const Case cases[] = {
        {std::string(300, 'a') + ".txt", std::string(196, 'a') + ".txt"},
        {std::string(300, 'a') + "." + std::string(30, 'b'), std::string(200, 'a')},
        {"a" + wide, "a" + wide.substr(0, 198)},
        {wide + ".pdf", wide.substr(0, 196) + ".pdf"},
        {std::string(200, 'a'), std::string(200, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suggested.size());
        const std::string saved = safe_file_name(c.suggested);
        EXPECT_EQ(saved, c.saved);
        EXPECT_LE(saved.size(), kMaxNameBytes);
        // g_utf8_validate from GLib confirms that no cut left half a character.
        EXPECT_TRUE(g_utf8_validate(saved.data(), static_cast<gssize>(saved.size()), nullptr));
    }
}

TEST(DownloadName, NumberedBeforeTheExtension) {
    EXPECT_EQ(numbered_name("victim.txt", 0), "victim.txt");
    EXPECT_EQ(numbered_name("victim.txt", 1), "victim (1).txt");
    EXPECT_EQ(numbered_name("archive.tar.gz", 2), "archive.tar (2).gz");
    EXPECT_EQ(numbered_name("README", 12), "README (12)");
}

// Adds readers over the scratch folder's root_: a file's contents by name, and the set of names in
// the folder.
class DownloadFolder : public unit_support::ScratchFolder {
protected:
    std::string read(const std::string& name) const {
        std::ifstream in(path(name));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(root_)) out.insert(entry.path().filename().string());
        return out;
    }
};

// "victim.txt" and "victim (1).txt" are taken, so the first reservation gets (2). That reservation
// creates an empty file, so the second gets (3). The existing files keep their contents.
TEST_F(DownloadFolder, AnExistingNameGetsTheNextFreeNumberAndStaysUntouched) {
    write("victim.txt", "original");
    write("victim (1).txt", "mine too");
    auto first = reserve_file(root_.string(), "victim.txt", {});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->path, path("victim (2).txt"));
    auto second = reserve_file(root_.string(), "victim.txt", {});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->path, path("victim (3).txt"));
    EXPECT_EQ(read("victim.txt"), "original");
    EXPECT_EQ(read("victim (1).txt"), "mine too");
    EXPECT_EQ(read("victim (2).txt"), "");
    auto fresh = reserve_file(root_.string(), "other.txt", {});
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->path, path("other.txt"));
}

// A candidate counts as free only if the name with each given suffix is free too:
// "report.pdf.part" exists, so "report.pdf" is passed over for "report (1).pdf". The suffixed file
// itself is not created.
TEST_F(DownloadFolder, NamesTheWriterDerivesMustBeFreeToo) {
    write("report.pdf.part", "someone's");
    const std::array<std::string_view, 1> suffixes{".part"};
    auto reserved = reserve_file(root_.string(), "report.pdf", suffixes);
    ASSERT_TRUE(reserved) << reserved.error();
    EXPECT_EQ(reserved->path, path("report (1).pdf"));
    EXPECT_EQ(names(), (std::set<std::string>{"report.pdf.part", "report (1).pdf"}));
}

// The link points nowhere, yet its name still counts as taken, and reserving never creates its
// target.
TEST_F(DownloadFolder, ALinkIsNeverFollowed) {
    ASSERT_EQ(::symlink(path("elsewhere").c_str(), path("link.txt").c_str()), 0);
    auto reserved = reserve_file(root_.string(), "link.txt", {});
    ASSERT_TRUE(reserved) << reserved.error();
    EXPECT_EQ(reserved->path, path("link (1).txt"));
    EXPECT_FALSE(fs::exists(path("elsewhere")));
}

// 8 threads × 10 reservations of the same name must give 80 distinct paths and 80 files; any error
// is recorded as a string, so repeated errors would make the set smaller.
TEST_F(DownloadFolder, DownloadsOfOneNameAtOnceNeverShareAFile) {
    std::mutex mutex;
    std::vector<std::string> paths;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                auto reserved = reserve_file(root_.string(), "same.bin", {});
                std::lock_guard lock(mutex);
                paths.push_back(reserved ? reserved->path : "error: " + reserved.error());
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), 80u);
    EXPECT_EQ(names().size(), 80u);
}

// A missing folder or a name that is empty, "." , ".." or holds a slash fails, and no file is left
// behind.
TEST_F(DownloadFolder, ReservingFailsCleanly) {
    EXPECT_FALSE(reserve_file(path("missing"), "a.txt", {}));
    for (const char* bad : {"", ".", "..", "a/b"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(reserve_file(root_.string(), bad, {}));
    }
    EXPECT_TRUE(names().empty());
}

// Only a file that is still the reserved one and still empty is removed: "written.txt" has bytes,
// and "replaced.txt" is now another file renamed over it, so both stay. Removing an already
// removed file does nothing.
TEST_F(DownloadFolder, OnlyTheUnwrittenReservedFileIsRemoved) {
    auto unused = reserve_file(root_.string(), "unused.txt", {});
    auto written = reserve_file(root_.string(), "written.txt", {});
    auto replaced = reserve_file(root_.string(), "replaced.txt", {});
    ASSERT_TRUE(unused && written && replaced);
    write("written.txt", "bytes");
    write("other", "");
    ASSERT_EQ(::rename(path("other").c_str(), replaced->path.c_str()), 0);
    for (const auto* file : {&*unused, &*written, &*replaced}) remove_if_unused(*file);
    EXPECT_EQ(names(), (std::set<std::string>{"written.txt", "replaced.txt"}));
    remove_if_unused(*unused);  // gone already: nothing happens
}

// The XDG folder is used and created when given, even with a space in its name; a null or empty
// one falls back to "Downloads" under home.
TEST_F(DownloadFolder, TheXdgFolderElseDownloadsInHomeCreatedWhenMissing) {
    const std::string xdg = path("xdg/Downloads here");
    auto folder = download_folder(xdg.c_str(), path("home"));
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, xdg);
    EXPECT_TRUE(fs::is_directory(xdg));

    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        folder = download_folder(unset, path("home"));
        ASSERT_TRUE(folder) << folder.error();
        EXPECT_EQ(*folder, path("home") + "/Downloads");
    }
    // An XDG folder that cannot be made falls back to home.
    write("a file", "");
    folder = download_folder(path("a file/Downloads").c_str(), path("home2"));
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, path("home2") + "/Downloads");

    // With no XDG folder and an empty home, or with both unusable, there is no folder and the call
    // fails.
    EXPECT_FALSE(download_folder(nullptr, ""));
    EXPECT_FALSE(download_folder(path("a file").c_str(), path("a file")));
}

}  // namespace
}  // namespace shell::downloads
