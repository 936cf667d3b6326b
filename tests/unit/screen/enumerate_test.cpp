/*
 * Tests enumerate_windows over a scripted FakeWindowSystem. The tests cover which windows are
 * kept, the order in which each window's properties are asked for, how a record is filled, the
 * thumbnail and app name fallbacks, the 24-record cap, and the one failure that fails the whole
 * call. Each test fills a fresh fake's window list and calls enumerate_windows with kOwnPid. It
 * then checks the returned records against the fake's per-handle question log and drop counts.
 * jpeg_size reads a thumbnail's picture size straight from the encoded bytes, with no JPEG
 * library.
 */
#include "screen/enumerate.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_window_system.h"

namespace {

using capture_testing::FakeWindow;
using capture_testing::FakeWindowSystem;
using capture_testing::fake_error;
using screen::enumerate_windows;

// Passed as the caller's own process id; a window reporting this pid is left out (the "own
// process" case).
constexpr std::uint32_t kOwnPid = 4242;
// Successful thumbnails are data URLs starting with this text, followed by the Base64 of the JPEG.
const std::string kPrefix = "data:image/jpeg;base64,";

// Record ids in list order, so a test can check both which windows were kept and their order in
// one comparison.
std::vector<std::uint32_t> ids(const std::vector<screen::WindowInfo>& records) {
    std::vector<std::uint32_t> out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
}

// Width and height from the JPEG's SOF0 header, after the Base64 of a thumbnail.
std::pair<int, int> jpeg_size(const std::string& thumbnail) {
    EXPECT_TRUE(thumbnail.starts_with(kPrefix));
    gsize length = 0;
    // g_base64_decode allocates the result, so it is copied into a vector and released with g_free
    // at once.
    guchar* raw = g_base64_decode(thumbnail.c_str() + kPrefix.size(), &length);
    const std::vector<std::uint8_t> jpeg(raw, raw + length);
    g_free(raw);
    // A JPEG starts with the SOI marker FF D8 and ends with EOI FF D9.
    EXPECT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    // Each segment is 0xFF, a marker byte, then a big-endian length that counts itself but not the
    // two marker bytes, so the next segment starts at i + 2 + length. The i + 9 bound keeps every
    // read up to jpeg[i + 8] inside the buffer.
    for (std::size_t i = 2; i + 9 < jpeg.size();) {
        const std::size_t segment = jpeg[i + 2] << 8 | jpeg[i + 3];
        // The SOF0 payload holds precision at i + 4, height at i + 5..6 and width at i + 7..8. It
        // is returned as {width, height}, so a 320 x 180 picture stores 0x00B4 at i + 5 and 0x0140
        // at i + 7.
        if (jpeg[i + 1] == 0xC0) return {jpeg[i + 7] << 8 | jpeg[i + 8], jpeg[i + 5] << 8 | jpeg[i + 6]};
        i += 2 + segment;
    }
    // If no SOF0 is found, {0, 0} is returned, so the caller's size comparison fails as well.
    ADD_FAILURE() << "no SOF0";
    return {0, 0};
}

// Each case differs from a default FakeWindow in one field. The "plain" row shows that the default
// passes every test. A fresh system holds only that window, and the test checks whether it is
// listed and that it is released once either way.
TEST(EnumerateWindows, KeepsOtherProcessesShownTitledLargeEnoughWindows) {
    struct Case {
        const char* what;
        FakeWindow window;
        bool listed;
    };
    // Builds a default FakeWindow and applies one change to it, so each row below names only what
    // it alters.
    auto with = [](auto change) {
        FakeWindow w;
        change(w);
        return w;
    };
    // Tab, no-break space and ideographic space count as blank, but a zero-width space does not.
    // 160 x 90 is the smallest size kept. A failed picture or app name still lists the window.
    const Case cases[] = {
        {"plain", {}, true},
        {"own process", with([](FakeWindow& w) { w.pid = kOwnPid; }), false},
        {"minimised", with([](FakeWindow& w) { w.minimized = true; }), false},
        {"title unreadable", with([](FakeWindow& w) { w.title = base::err(fake_error("bad")); }), false},
        {"empty title", with([](FakeWindow& w) { w.title = std::string(); }), false},
        {"white space title", with([](FakeWindow& w) { w.title = std::string(" \t\u00a0\u3000 "); }), false},
        {"zero width space title", with([](FakeWindow& w) { w.title = std::string("\u200b"); }), true},
        {"exactly 160 x 90", with([](FakeWindow& w) { w.width = 160u, w.height = 90u; }), true},
        {"159 wide", with([](FakeWindow& w) { w.width = 159u, w.height = 500u; }), false},
        {"89 high", with([](FakeWindow& w) { w.width = 500u, w.height = 89u; }), false},
        {"width unreadable", with([](FakeWindow& w) { w.width = base::err(fake_error("gone")); }), false},
        {"height unreadable", with([](FakeWindow& w) { w.height = base::err(fake_error("gone")); }), false},
        {"no picture", with([](FakeWindow& w) { w.picture = base::err(fake_error("BadMatch")); }), true},
        {"no app name", with([](FakeWindow& w) { w.app_name = base::err(fake_error("bad")); }), true},
    };
    for (const Case& c : cases) {
        FakeWindowSystem system;
        system.windows.push_back(c.window);
        // The handle is set after copying so that every case can be checked through drops()[7].
        system.windows.back().handle = 7;
        auto listed = enumerate_windows(system, kOwnPid);
        ASSERT_TRUE(listed) << c.what;
        EXPECT_EQ(listed->size(), c.listed ? 1u : 0u) << c.what;
        // A window is released exactly once whether it is kept or skipped.
        EXPECT_EQ(system.drops()[7], 1) << c.what;
    }
}

TEST(EnumerateWindows, AsksCheapQuestionsFirstAndStopsAtTheFirstThatFails) {
    FakeWindowSystem system;
    system.windows = {FakeWindow{.handle = 1},
                      FakeWindow{.handle = 2, .minimized = true},
                      FakeWindow{.handle = 3, .title = std::string("  ")},
                      FakeWindow{.handle = 4, .width = 100u}};
    auto listed = enumerate_windows(system, kOwnPid);
    ASSERT_TRUE(listed);
    using V = std::vector<std::string>;
    // Window 1 passes every test, so its eight entries give the full order, ending with its drop.
    // The log index 1 + 8 below skips one leading log entry and these eight, landing on window 2's
    // first question.
    EXPECT_EQ(system.asked_about(1), (V{"pid", "minimized", "title", "width", "height", "capture", "app", "drop"}));
    EXPECT_EQ(system.asked_about(2), (V{"pid", "minimized", "drop"}));
    EXPECT_EQ(system.asked_about(3), (V{"pid", "minimized", "title", "drop"}));
    // Both sizes are read even when the width already fails.
    EXPECT_EQ(system.asked_about(4), (V{"pid", "minimized", "title", "width", "height", "drop"}));
    // Each window is released in its own turn, before the next is asked about.
    EXPECT_EQ(system.log()[1 + 8], "pid 2");
}

// The first handle does not fit 32 bits, and its title has outer spaces and non-ASCII text. The
// second window is smaller than the thumbnail size, so it shows the no-enlarge case.
TEST(EnumerateWindows, FillsTheRecordAsReadAndKeepsTheTitleUntrimmed) {
    FakeWindowSystem system;
    system.windows = {FakeWindow{.handle = 0x1'8000'0001ull,
                                 .title = std::string("  Документ — Writer  "),
                                 .width = 1920u,
                                 .height = 1080u,
                                 .picture = capture::Picture(1920, 1080),
                                 .app_name = std::string("LibreOffice")},
                      FakeWindow{.handle = 2, .width = 300u, .height = 200u, .picture = capture::Picture(300, 200)}};
    auto listed = enumerate_windows(system, kOwnPid);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    const screen::WindowInfo& first = (*listed)[0];
    EXPECT_EQ(first.id, 0x8000'0001u);  // the low 32 bits of the handle
    EXPECT_EQ(first.title, "  Документ — Writer  ");
    EXPECT_EQ(first.appName, "LibreOffice");
    EXPECT_EQ(first.width, 1920u);
    EXPECT_EQ(first.height, 1080u);
    // 1920 x 1080 comes out as 320 x 180, one sixth on each side, which keeps the 16:9 shape.
    EXPECT_EQ(jpeg_size(first.thumbnail), (std::pair{320, 180}));
    EXPECT_EQ(jpeg_size((*listed)[1].thumbnail), (std::pair{300, 200}));  // never enlarged
}

// Window 1 shows the fake's default app name "App". Window 3 shows that an unreadable app name
// becomes an empty string while its thumbnail is still made.
TEST(EnumerateWindows, ListsWithAnEmptyThumbnailWhenThePreviewFails) {
    FakeWindowSystem system;
    system.windows = {FakeWindow{.handle = 1, .picture = base::err(fake_error("BadMatch"))},
                      FakeWindow{.handle = 2, .picture = capture::Picture()},  // no pixels: encoding fails
                      FakeWindow{.handle = 3, .app_name = base::err(fake_error("unreadable"))}};
    auto listed = enumerate_windows(system, kOwnPid);
    ASSERT_TRUE(listed);
    // No preview or app name failure drops a window; all three are listed in handle order.
    ASSERT_EQ(ids(*listed), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ((*listed)[0].thumbnail, "");
    EXPECT_EQ((*listed)[0].appName, "App");
    EXPECT_EQ((*listed)[1].thumbnail, "");
    EXPECT_TRUE((*listed)[2].thumbnail.starts_with(kPrefix));
    EXPECT_EQ((*listed)[2].appName, "");
}

TEST(EnumerateWindows, StopsAtTwentyFourAndReleasesTheRestUnasked) {
    struct Case {
        int windows;
        int skipped_first;  // windows at the start that fail a test
        std::size_t records;
    };
    // Each case gives the window count, the leading windows that fail (minimised), and the
    // expected record count. For example, 26 windows with 2 skipped still give 24 records, with
    // ids 3 to 26.
    for (const Case c : {Case{30, 0, 24}, Case{24, 0, 24}, Case{26, 2, 24}, Case{10, 0, 10}, Case{0, 0, 0}}) {
        FakeWindowSystem system;
        for (int i = 1; i <= c.windows; ++i) system.windows.push_back(FakeWindow{.handle = std::uint64_t(i)});
        for (int i = 0; i < c.skipped_first; ++i) system.windows[i].minimized = true;
        auto listed = enumerate_windows(system, kOwnPid);
        ASSERT_TRUE(listed);
        ASSERT_EQ(listed->size(), c.records) << c.windows;
        if (c.records > 0) {
            // Handles are 1..n and ids are their low 32 bits, so the first kept window has id
            // skipped_first + 1.
            EXPECT_EQ(listed->front().id, std::uint32_t(c.skipped_first + 1)) << c.windows;
        }
        // Windows after the 24th kept one, from handle skipped_first + 25 on, are only released
        // and never asked about. For 30 windows with none skipped, that is handles 25 to 30.
        for (int i = c.skipped_first + 25; i <= c.windows; ++i)
            EXPECT_EQ(system.asked_about(i), std::vector<std::string>{"drop"}) << i;
        // Every window, asked about or not, is released exactly once.
        for (const auto& w : system.windows) EXPECT_EQ(system.drops()[w.handle], 1) << w.handle;
    }
}

// Only a failure to read the window list fails the call, and its text is the system's text after a
// fixed prefix.
TEST(EnumerateWindows, FailsOnlyWhenTheListCannotBeRead) {
    FakeWindowSystem system;
    system.list_error = "cannot connect to the X server";
    auto listed = enumerate_windows(system, kOwnPid);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "не удалось перечислить окна: cannot connect to the X server");

    // The same system without the list error has no windows, so the result is a successful empty
    // list.
    system.list_error.reset();
    auto empty = enumerate_windows(system, kOwnPid);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

}  // namespace
