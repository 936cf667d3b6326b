// Where the compiled frame rule lives between starts: compiled once into the cache folder,
// loaded at every later start, compiled again when what is kept is not intact, and the
// folder holding nothing else. The real engine compiles (it needs no display for that).

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

#include "scratch_folder.h"
#include "shell/gtk/bridge/invoke_filter.h"

namespace shell::gtk {
namespace {

namespace fs = std::filesystem;

// Each test gets a scratch root with an empty cache folder and an empty temp folder beneath it,
// and the helpers below read and shape those folders so a test can see exactly which files the
// filter keeps or removes.
class InvokeFilterStore : public unit_support::ScratchFolder {
public:
    void SetUp() override {
        ScratchFolder::SetUp();
        // When the base setup failed fatally the scratch root cannot be relied on, so no folders
        // are made under it.
        if (HasFatalFailure()) return;
        fs::create_directory(cache());
        fs::create_directory(temp());
    }
    fs::path cache() const { return root_ / "cache"; }
    fs::path temp() const { return root_ / "temp"; }

    static std::set<std::string> names(const fs::path& folder) {
        std::set<std::string> found;
        // The scan is not recursive, so a subfolder shows up only by its name, and the set sorts
        // the names so comparisons do not depend on the order the directory lists them in.
        for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
        return found;
    }
    // The one list the cache folder holds.
    fs::path kept() const {
        const auto found = names(cache());
        // Anything but exactly one entry fails the calling test. With none, an empty path comes
        // back so later comparisons fail instead of reading past an empty set; with several, the
        // alphabetically first is returned.
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? fs::path() : cache() / *found.begin();
    }
    static void write(const fs::path& path, const std::string& bytes) {
        // The temporary stream is closed at the end of the statement, so the bytes are on disk
        // before the next step opens or reads the file, and trunc leaves exactly these bytes.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Five minutes back makes an entry look left behind by a compile that died; entries left fresh
    // count as a compile still under way.
    static void age(const fs::path& path) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    }
    // A failed open is recorded here and turned into a null pointer, so a test can stop with
    // ASSERT_NE instead of touching an empty result.
    static std::unique_ptr<InvokeFilter> opened(const std::string& rules, const fs::path& folder) {
        auto filter = InvokeFilter::open(rules, folder.string());
        EXPECT_TRUE(filter) << filter.error();
        return filter ? std::move(*filter) : nullptr;
    }
};

// One scheme name and one granted prefix; the other tests compare their lists against this rule.
const std::string kRules = invoke_filter_rules("shell-ipc", {"^https://example\\.com/"});

TEST_F(InvokeFilterStore, ALaterStartLoadsWhatTheFirstCompiled) {
    auto first = opened(kRules, cache());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->compiled());
    ASSERT_NE(first->filter(), nullptr);
    const fs::path list = kept();
    EXPECT_TRUE(list.filename().string().starts_with("ContentRuleList-"));
    struct stat before {};
    ASSERT_EQ(::stat(list.c_str(), &before), 0);

    auto later = opened(kRules, cache());
    ASSERT_NE(later, nullptr);
    EXPECT_FALSE(later->compiled());
    ASSERT_NE(later->filter(), nullptr);
    struct stat after {};
    ASSERT_EQ(::stat(list.c_str(), &after), 0);
    // The same inode and the same nanoseconds of modification time show that the later start
    // neither renamed a new list into place nor wrote into the old one.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(kept(), list);

    // Other rules are compiled, and the list of the old ones goes.
    auto other = opened(invoke_filter_rules("shell-ipc", {}), cache());
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->compiled());
    // kept() also checks that the folder still holds a single file, so the list of the old rules
    // was removed, not left beside the new one.
    EXPECT_NE(kept(), list);
}

TEST_F(InvokeFilterStore, AListThatIsNotIntactIsCompiledAgain) {
    ASSERT_NE(opened(kRules, cache()), nullptr);
    const fs::path list = kept();
    const std::string good = read(list);
    ASSERT_GT(good.size(), 64u);
    const std::string name = list.filename().string();
    // Names have the shape ContentRuleList-<key>-<digest>, and the key is what lies between the
    // first and the last dash: for ContentRuleList-abc-123 the dashes are at 15 and 19, giving 3
    // characters, abc.
    const std::string key = name.substr(name.find('-') + 1, name.rfind('-') - name.find('-') - 1);
    std::string flipped = good;
    // Flipping one bit of the middle byte keeps the size and changes the content, so only a check
    // of the content can catch it.
    flipped[good.size() / 2] ^= 0x20;
    const std::string garbage(good.size(), 'x');
    gchar* garbage_digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, garbage.c_str(), -1);
    // The name carries the first 32 hex characters of the garbage's own SHA-256, so the name
    // matches the bytes and only the engine failing to read them can reveal the damage.
    const std::string garbage_name = "ContentRuleList-" + key + "-" + std::string(garbage_digest, 32);
    g_free(garbage_digest);

    struct Case {
        const char* what;
        std::string file;
        std::string bytes;
    };
    const Case cases[] = {
        {"cut short", name, good.substr(0, good.size() / 2)},
        {"empty", name, ""},
        {"a byte changed", name, flipped},
        // Intact by its name, but not a list the engine can read.
        {"garbage under its own digest", garbage_name, garbage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a cache folder holding nothing but its one damaged file.
        fs::remove_all(cache());
        fs::create_directory(cache());
        write(cache() / c.file, c.bytes);
        auto again = opened(kRules, cache());
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(again->compiled());
        EXPECT_NE(again->filter(), nullptr);
        // Compiled again, the list comes back under the good name with the good bytes, and kept()
        // finding one file shows the damaged one is gone.
        EXPECT_EQ(kept(), list);
        EXPECT_EQ(read(list), good);
    }
}

// A cache folder that cannot be made costs the rule nothing: it is compiled in a folder of
// the run's own (in the runtime folder, else the temp folder), which goes with the run.
TEST_F(InvokeFilterStore, WithoutACacheFolderTheRuleIsCompiledInTheRunsOwnFolder) {
    // A plain file where a folder would go makes any cache path beneath it impossible to create.
    write(cache() / "a file", "");
    const fs::path runtime = root_ / "runtime";
    for (const bool has_runtime : {true, false}) {
        SCOPED_TRACE(has_runtime ? "in the runtime folder" : "in the temp folder");
        const fs::path used = has_runtime ? runtime : temp();
        {
            // The cache path lies under that plain file, so it cannot be made; an empty runtime
            // path means there is no runtime folder, and the temp folder is used instead.
            GuardPlaces places({cache() / "a file" / "program", has_runtime ? runtime : fs::path(), temp(), "program"});
            auto filter = InvokeFilter::open(kRules, places);
            ASSERT_TRUE(filter) << filter.error();
            EXPECT_TRUE((*filter)->compiled());
            EXPECT_NE((*filter)->filter(), nullptr);
            const auto made = names(used);
            ASSERT_EQ(made.size(), 1u);
            // The run's own folder holds an invoke-filter folder, and that folder holds the one
            // compiled list.
            EXPECT_EQ(names(used / *made.begin() / "invoke-filter").size(), 1u);
        }
        // The filter was destroyed at the end of the block, so its run folder is gone along with
        // the runtime folder, and the cache folder is untouched.
        EXPECT_EQ(names(cache()), std::set<std::string>{"a file"});
        EXPECT_FALSE(fs::exists(runtime));
        EXPECT_EQ(names(temp()), std::set<std::string>{});
    }
}

TEST_F(InvokeFilterStore, TidyingLeavesOneIntactListOfTheRulesAndLiveCompiles) {
    const std::string key = invoke_filter_key(kRules, "2.50.6");
    // The key changes with the engine version string as well as with the rules, so a list compiled
    // by another engine or for other rules is never loaded.
    EXPECT_NE(key, invoke_filter_key(kRules, "2.50.7"));
    EXPECT_NE(key, invoke_filter_key(invoke_filter_rules("shell-ipc", {}), "2.50.6"));
    const std::string contents = "compiled";
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, contents.c_str(), -1);
    // The digest part is the first 32 hex characters of the contents' SHA-256, so this name
    // matches its bytes, while the 32 zeros below do not.
    const std::string intact = key + "-" + std::string(digest, 32);
    g_free(digest);
    const std::string other_key = invoke_filter_key("[]", "2.50.6");

    for (const bool dead_compile : {false, true}) {
        SCOPED_TRACE(dead_compile ? "a start died compiling" : "no start died compiling");
        fs::remove_all(cache());
        fs::remove_all(temp());
        fs::create_directory(cache());
        fs::create_directory(temp());
        write(cache() / ("ContentRuleList-" + intact), contents);
        write(cache() / ("ContentRuleList-" + key + "-" + std::string(32, '0')), contents);
        write(cache() / ("ContentRuleList-" + other_key + "-" + std::string(32, '0')), contents);
        write(cache() / "stray", "");
        // A fresh compile folder counts as under way and is kept; the aged Dead01 counts as dead
        // and is removed.
        fs::create_directory(cache() / ".compile-Live01");
        write(cache() / ".compile-Live01" / ("ContentRuleList-" + key), "half");
        if (dead_compile) {
            fs::create_directory(cache() / ".compile-Dead01");
            age(cache() / ".compile-Dead01");
        }
        // The engine's temporaries: of a compile that died, of one under way, and a file
        // that only looks like one.
        for (const char* file : {"ContentRuleList-Ab12Cd", "SerializedNFA-Xy34Zw", "ContentRuleList-Fresh1",
                                 "ContentRuleList-not-the-engines"}) {
            write(temp() / file, "");
            // Every temporary but Fresh1 is aged.
            if (std::string(file).find("Fresh") == std::string::npos) age(temp() / file);
        }

        // Tidying returns the intact name without its prefix and keeps only that list and the live
        // compile; the zero-digest list, the other key's list and the stray file go.
        EXPECT_EQ(tidy_invoke_filter_folder(cache(), key, temp()), intact);
        EXPECT_EQ(names(cache()), (std::set<std::string>{"ContentRuleList-" + intact, ".compile-Live01"}));
        const std::set<std::string> all = {"ContentRuleList-Ab12Cd", "SerializedNFA-Xy34Zw", "ContentRuleList-Fresh1",
                                           "ContentRuleList-not-the-engines"};
        // The temp folder is cleared only when a dead compile was found, and even then it loses
        // only the aged files named like the engine's temporaries; Fresh1 is young and the last
        // name does not have the engine's form.
        const std::set<std::string> after_death = {"ContentRuleList-Fresh1", "ContentRuleList-not-the-engines"};
        EXPECT_EQ(names(temp()), dead_compile ? after_death : all);
    }
    // Nothing intact: nothing to load.
    fs::remove(cache() / ("ContentRuleList-" + intact));
    // With the intact list removed, only the damaged and foreign lists were left, and tidying
    // removed them, so no name comes back.
    EXPECT_EQ(tidy_invoke_filter_folder(cache(), key, temp()), std::nullopt);
}

}  // namespace
}  // namespace shell::gtk
