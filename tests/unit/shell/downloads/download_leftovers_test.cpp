// What a download that did not finish leaves: its own files go, nothing else does.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "shell/downloads/download_leftovers.h"
#include "scratch_folder.h"

namespace shell::downloads {
namespace {

namespace fs = std::filesystem;

// The suffix DownloadLeftovers is told belongs to the partial file, so for the destination
// "slow.bin" the partial file it looks after is "slow.bin.part".
constexpr std::string_view kPartial = ".part";
using Files = std::map<std::string, std::string>;

class Leftovers : public unit_support::ScratchFolder {
public:
    // Another file, with these bytes, put in place of the named one.
    void replace(const std::string& name, const std::string& bytes) const {
        // Writing a sibling and renaming it over the name puts a different file at that name
        // instead of rewriting the existing one, which is what separates "another file took its
        // place" from "the same file changed".
        write("replacement", bytes);
        ASSERT_EQ(std::rename(path("replacement").c_str(), path(name).c_str()), 0);
    }
    // The folder's entries by name: a file's contents, a link's target after "-> ".
    Files files() const {
        Files out;
        // Only the folder's direct entries are listed; the map sorts them by name, so the listing
        // order does not matter to the comparison.
        for (const auto& entry : fs::directory_iterator(root_)) {
            const std::string name = entry.path().filename().string();
            // A link is recorded by its target instead of being followed, so a case can show that
            // the link itself stayed and was not read through.
            if (entry.is_symlink()) {
                out[name] = "-> " + fs::read_symlink(entry.path()).string();
            } else {
                std::ifstream in(entry.path());
                out[name] = std::string(std::istreambuf_iterator<char>(in), {});
            }
        }
        return out;
    }
};

TEST_F(Leftovers, OnlyWhatIsStillTheDownloadsOwnIsRemoved) {
    struct Case {
        const char* what;
        // Runs after the reservation, as the writer and others would.
        std::function<void(Leftovers&, DownloadLeftovers&)> meanwhile;
        // An empty map means the folder must end up empty after remove().
        Files left;
    };
    const Case cases[] = {
        {"the writer made its partial file and stopped",
         [](Leftovers& t, DownloadLeftovers& d) {
             t.write("slow.bin.part", "half");
             d.note_made();
         },
         {}},
        {"the writer never made its partial file", [](Leftovers&, DownloadLeftovers&) {}, {}},
        {"the writer replaced the destination with an empty file of its own",
         [](Leftovers& t, DownloadLeftovers& d) {
             // The replacement happens before note_made(), so the empty file at the destination is
             // what gets noted and removed with the download.
             t.replace("slow.bin", "");
             t.write("slow.bin.part", "half");
             d.note_made();
         },
         {}},
        {"the destination was replaced by someone else's empty file, unnoted",
         [](Leftovers& t, DownloadLeftovers& d) {
             t.write("slow.bin.part", "half");
             d.note_made();
             // This replacement comes after note_made(), so the empty file is not the noted one
             // and stays, even though it looks the same.
             t.replace("slow.bin", "");
         },
         {{"slow.bin", ""}}},
        {"the destination was written after it was noted",
         [](Leftovers& t, DownloadLeftovers& d) {
             d.note_made();
             // The destination is rewritten after noting, and remove() keeps it with its new
             // bytes.
             t.write("slow.bin", "bytes");
         },
         {{"slow.bin", "bytes"}}},
        {"the writer finished: its partial file became the destination",
         [](Leftovers& t, DownloadLeftovers& d) {
             t.write("slow.bin.part", "whole");
             d.note_made();
             // Renaming the noted partial file onto the destination counts as a finished download,
             // so remove() leaves "slow.bin" holding "whole".
             ASSERT_EQ(std::rename(t.path("slow.bin.part").c_str(), t.path("slow.bin").c_str()), 0);
         },
         {{"slow.bin", "whole"}}},
        {"another file was put in place of the partial file",
         [](Leftovers& t, DownloadLeftovers& d) {
             t.write("slow.bin.part", "half");
             d.note_made();
             t.replace("slow.bin.part", "the user's");
         },
         {{"slow.bin.part", "the user's"}}},
        {"a file at the partial name was never noted",
         [](Leftovers& t, DownloadLeftovers&) { t.write("slow.bin.part", "the user's"); },
         {{"slow.bin.part", "the user's"}}},
        {"a link stood at the partial name when it was noted",
         [](Leftovers& t, DownloadLeftovers& d) {
             t.write("target", "the user's");
             // The link is what is noted at the partial name, and both the link and the file it
             // points to survive remove().
             ASSERT_EQ(::symlink(t.path("target").c_str(), t.path("slow.bin.part").c_str()), 0);
             d.note_made();
         },
         {{"target", "the user's"}, {"slow.bin.part", "-> " + (root_ / "target").string()}}},
        {"the writer kept an earlier file aside",
         [](Leftovers& t, DownloadLeftovers& d) {
             // A file at the second reserved suffix is kept, while the noted ".part" file is
             // removed.
             t.write("slow.bin.part~", "the user's");
             t.write("slow.bin.part", "half");
             d.note_made();
         },
         {{"slow.bin.part~", "the user's"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is cleared for each case so that files from one case cannot affect the next.
        fs::remove_all(root_);
        fs::create_directories(root_);
        const std::array<std::string_view, 2> suffixes{".part", ".part~"};
        // Both suffixes are reserved next to "slow.bin", but only kPartial is handed on to
        // DownloadLeftovers.
        auto reserved = reserve_file(root_.string(), "slow.bin", suffixes);
        ASSERT_TRUE(reserved) << reserved.error();
        DownloadLeftovers leftovers(*reserved, kPartial);
        c.meanwhile(*this, leftovers);
        leftovers.remove();
        EXPECT_EQ(files(), c.left);
        leftovers.remove();  // gone already: nothing more happens
        EXPECT_EQ(files(), c.left);
    }
}

}  // namespace
}  // namespace shell::downloads
