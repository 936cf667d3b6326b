// Where the guards' files go: the cache folder first, then a folder of the run's own in the
// runtime folder, then one in the temp folder; a run's folder goes with the run, and one a
// run that ended left goes at the next sweep, never one a live run holds.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "scratch_folder.h"
#include "shell/gtk/program_folders.h"

namespace shell::gtk {
namespace {

namespace fs = std::filesystem;

class GuardPlacesTest : public unit_support::ScratchFolder {
public:
    GuardPlaces::Roots roots() const { return {root_ / "cache" / "program", root_ / "run" / "program", temp(), "program"}; }
    fs::path temp() const { return root_ / "temp"; }
    void SetUp() override {
        ScratchFolder::SetUp();
        if (HasFatalFailure()) return;
        fs::create_directory(temp());
    }
    static std::set<std::string> names(const fs::path& folder) {
        std::set<std::string> found;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            found.insert(it->path().filename().string());
        return found;
    }
};

// Each place is tried in turn until the files can be put there; when none takes them, each
// says why.
TEST_F(GuardPlacesTest, FilesGoToTheFirstPlaceThatTakesThem) {
    struct Case {
        const char* what;
        std::set<int> refusing;  // the places whose writes fail
        int taken;               // -1: none
    };
    const Case cases[] = {
        {"the cache folder takes them", {}, 0},
        {"the cache folder refuses", {0}, 1},
        {"the runtime folder refuses too", {0, 1}, 2},
        {"no place takes them", {0, 1, 2}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            GuardPlaces places(roots());
            int tried = 0;
            std::vector<fs::path> folders;
            auto placed = places.place("thing", [&](const fs::path& folder) -> base::Result<void> {
                EXPECT_TRUE(fs::is_directory(folder));
                EXPECT_EQ(folder.filename(), "thing");
                folders.push_back(folder);
                if (c.refusing.count(tried++)) return base::err(std::string("refused"));
                return {};
            });
            if (c.taken < 0) {
                ASSERT_FALSE(placed);
                EXPECT_EQ(placed.error(), "in " + folders[0].string() + ": refused; in " + folders[1].string() +
                                              ": refused; in " + folders[2].string() + ": refused");
            } else {
                ASSERT_TRUE(placed) << placed.error();
                EXPECT_EQ(*placed, folders.back());
                EXPECT_EQ(tried, c.taken + 1);
            }
            ASSERT_GE(folders.size(), 1u);
            EXPECT_EQ(folders[0], roots().cache / "thing");
            if (folders.size() > 1) {
                EXPECT_EQ(folders[1].parent_path().parent_path(), roots().runtime);
                EXPECT_TRUE(folders[1].parent_path().filename().string().starts_with("guards-"));
            }
            if (folders.size() > 2) {
                EXPECT_EQ(folders[2].parent_path().parent_path(), temp());
                EXPECT_TRUE(folders[2].parent_path().filename().string().starts_with("program-guards-"));
            }
        }
        // What the run made outside the cache folder went with it.
        EXPECT_FALSE(fs::exists(roots().runtime));
        EXPECT_EQ(names(temp()), std::set<std::string>{});
        fs::remove_all(root_ / "cache");
    }
}

// A cache folder that cannot be made, and no runtime folder: the temp folder's turn.
TEST_F(GuardPlacesTest, APlaceThatCannotBeMadeIsPassedOver) {
    write("cache", "a file in the way");
    GuardPlaces::Roots without = roots();
    without.runtime.clear();
    GuardPlaces places(without);
    auto placed = places.place("thing", [](const fs::path&) -> base::Result<void> { return {}; });
    ASSERT_TRUE(placed) << placed.error();
    EXPECT_EQ(placed->parent_path().parent_path(), temp());
    // The run's folder is made once and used for every guard.
    auto again = places.place("other", [](const fs::path&) -> base::Result<void> { return {}; });
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->parent_path(), placed->parent_path());
}

// Folders of runs that ended go; a live run's, and anything not of the program's, stay.
TEST_F(GuardPlacesTest, ASweepRemovesWhatEndedRunsLeftAndNothingElse) {
    GuardPlaces live(roots());
    auto refuse_cache = [n = 0](const fs::path&) mutable -> base::Result<void> {
        if (n++ == 0) return base::err(std::string("refused"));
        return {};
    };
    auto in_runtime = live.place("thing", refuse_cache);
    ASSERT_TRUE(in_runtime) << in_runtime.error();
    const fs::path live_run = in_runtime->parent_path();

    fs::create_directories(roots().runtime / "guards-Ended1" / "thing");
    write("run/program/guards-Ended1/thing/file", "left");
    fs::create_directories(temp() / "program-guards-Ended2");
    fs::create_directories(temp() / "other-guards-Keep01");
    fs::create_directories(temp() / "program-Keep02");
    fs::create_directories(roots().runtime / "socket-folder");

    GuardPlaces(roots()).sweep();
    EXPECT_EQ(names(roots().runtime), (std::set<std::string>{live_run.filename().string(), "socket-folder"}));
    EXPECT_EQ(names(temp()), (std::set<std::string>{"other-guards-Keep01", "program-Keep02"}));
    EXPECT_TRUE(fs::exists(*in_runtime));

    // A held folder is not swept away; once let go, it is.
    auto held = HeldFolder::hold(root_ / "temp" / "other-guards-Keep01");
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(HeldFolder::remove_unless_held(temp() / "other-guards-Keep01"));
    held.reset();
    EXPECT_TRUE(HeldFolder::remove_unless_held(temp() / "other-guards-Keep01"));
    EXPECT_FALSE(fs::exists(temp() / "other-guards-Keep01"));
}

}  // namespace
}  // namespace shell::gtk
