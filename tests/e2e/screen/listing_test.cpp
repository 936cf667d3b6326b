// The window listing against real X clients under Xvfb and openbox: which windows
// get a record, with which values, and previews that decode to the windows' colours.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "jpeg_check.h"
#include "screen/enumerate.h"
#include "x11_session.h"

namespace {

using namespace x11_session;

// Previews decode with libjpeg, apart from the encoder.
using e2e_jpeg::decode_jpeg_data_url;
using e2e_jpeg::near_colour;

Solid start_solid(const std::vector<std::string>& arguments) {
    return x11_session::start_solid(SOLID_WINDOW_PATH, arguments);
}

// Returns the first record with that id, or null; the pointer is valid only until records is
// reassigned.
const screen::WindowInfo* record_of(const std::vector<screen::WindowInfo>& records, std::uint32_t id) {
    for (const auto& r : records) {
        if (r.id == id) return &r;
    }
    return nullptr;
}

// Titles are compared exactly, surrounding spaces included.
const screen::WindowInfo* record_by_title(const std::vector<screen::WindowInfo>& records, const std::string& title) {
    for (const auto& r : records) {
        if (r.title == title) return &r;
    }
    return nullptr;
}

// Asks for a value length of 0, so only the property's type comes back; NONE when the property is
// absent or the request fails.
xcb_atom_t property_type(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr),
        &std::free);
    return reply ? reply->type : xcb_atom_t{XCB_ATOM_NONE};
}

// The records' ids that are among `ids`, in listing order.
std::vector<std::uint32_t> among(const std::vector<screen::WindowInfo>& records,
                                 const std::vector<std::uint32_t>& ids) {
    // E.g. records x, red, y, blue, green with ids {red, blue, green} give red, blue, green;
    // windows outside ids are skipped.
    std::vector<std::uint32_t> out;
    for (const auto& r : records) {
        if (std::find(ids.begin(), ids.end(), r.id) != ids.end()) out.push_back(r.id);
    }
    return out;
}

TEST(WindowListing, ListsRealWindowsWithSizesNamesAndPreviews) {
    const Deadline deadline("the window listing test", 100);
    Connection conn = connect();
    await_window_manager(conn.get());
    // Arguments are title, width, height and colour in hex; blank's title is whitespace only and
    // narrow is 100 pixels wide.
    Solid red = start_solid({"Red window", "640", "360", "ff0000"});
    Solid green = start_solid({"Green window", "200", "150", "00c000"});
    // The spaces around this title must survive into the record, as checked below.
    Solid blue = start_solid({"  Blue window  ", "400", "300", "0000ff", "--legacy-title"});
    Solid minimised = start_solid({"Minimised window", "300", "200", "ffff00"});
    Solid narrow = start_solid({"Narrow window", "100", "300", "ff00ff"});
    Solid blank = start_solid({" \t ", "300", "200", "00ffff"});
    Process xterm = start_xterm("xterm probe");
    const std::string cyrillic = "Окно пробы: Ёлка";
    Process cyrillic_xterm = start_xterm_utf8(cyrillic);
    Process xclock = start_xclock("clock probe");
    OwnWindow own("Own window", 300, 200);

    // The window manager drops a minimise or a raise of a window it has not managed yet.
    await_managed(conn.get(), minimised.id, "the window to minimise");
    xdotool("windowminimize " + std::to_string(minimised.id));

    std::vector<screen::WindowInfo> records;
    std::string missing;
    // Each attempt lists afresh and rebuilds missing, so the failure message names only what the
    // last attempt lacked.
    await(
        "every expected window to be listed, and the minimised one not",
        [&] {
            auto listed = screen::enumerate_windows();
            if (!listed) {
                missing = listed.error();
                return false;
            }
            records = std::move(listed.value());
            missing.clear();
            for (std::uint32_t id : {red.id, green.id, blue.id}) {
                if (!record_of(records, id)) missing += std::to_string(id) + " ";
            }
            for (const std::string& title : {std::string("xterm probe"), std::string("clock probe"), cyrillic}) {
                if (!record_by_title(records, title)) missing += title + " ";
            }
            if (record_of(records, minimised.id)) missing += "minimised still listed";
            return missing.empty();
        },
        30, [&] { return "missing: " + missing; });

    // Topmost first. xterm and xclock are managed by now, so no new window takes focus
    // and restacks while the order is set.
    raise_in_order(conn.get(), {green.id, blue.id, red.id});
    // The expected order is the reverse of the raise order, with red, raised last, on top.
    const std::vector<std::uint32_t> order{red.id, blue.id, green.id};
    await(
        "the listing to show red, blue, green topmost first",
        [&] {
            auto listed = screen::enumerate_windows();
            if (!listed) return false;
            records = std::move(listed.value());
            // Only these three are compared, in listing order, so other windows between them do
            // not matter.
            return among(records, order) == order;
        },
        30, [&] {
            return "listed: " + ids_text(among(records, order)) +
                   "; server stacking: " + ids_text(stacking_top_first(conn.get(), order));
        });

    // The test expects four windows left out: this process's own, the 100-pixel-wide one, the
    // whitespace-only title and the minimised one.
    EXPECT_FALSE(record_of(records, own.id()));
    EXPECT_FALSE(record_of(records, narrow.id));
    EXPECT_FALSE(record_of(records, blank.id));
    EXPECT_FALSE(record_of(records, minimised.id));

    struct Want {
        const Solid* window;
        const char* title;
        std::array<int, 3> colour;
    };
    for (const Want& want : {Want{&red, "Red window", {255, 0, 0}}, Want{&green, "Green window", {0, 192, 0}},
                             Want{&blue, "  Blue window  ", {0, 0, 255}}}) {
        SCOPED_TRACE(want.title);
        const screen::WindowInfo* listed = record_of(records, want.window->id);
        ASSERT_TRUE(listed);
        const screen::WindowInfo& r = *listed;
        EXPECT_EQ(r.title, want.title);
        EXPECT_EQ(r.appName, "capture_solid_window");
        // Record sizes are the frame's, border and decorations included, not the client's 640 by
        // 360 and so on.
        const Rect frame = top_level_rect(conn.get(), want.window->id);
        EXPECT_EQ(r.width, frame.width);
        EXPECT_EQ(r.height, frame.height);

        const auto preview = decode_jpeg_data_url(r.thumbnail);
        ASSERT_TRUE(preview);
        // Width is capped at 320 and height keeps the ratio, rounded down in 64 bits; e.g. a 642
        // by 382 frame gives 320 by 190.
        EXPECT_EQ(preview->width, static_cast<int>(std::min(r.width, 320u)));
        EXPECT_EQ(preview->height, static_cast<int>(std::uint64_t{r.height} * preview->width / r.width));
        // The middle of the preview is the middle of the client area.
        EXPECT_TRUE(near_colour(preview->at(preview->width / 2, preview->height * 3 / 5), want.colour))
            << testing::PrintToString(preview->at(preview->width / 2, preview->height * 3 / 5));
    }

    // For the xterm and xclock windows only presence, class and a decodable preview are checked,
    // since their sizes and colours are not fixed here.
    const screen::WindowInfo* term = record_by_title(records, "xterm probe");
    ASSERT_TRUE(term);
    EXPECT_EQ(term->appName, "XTerm");
    EXPECT_TRUE(decode_jpeg_data_url(term->thumbnail));
    // The title is read from COMPOUND_TEXT: xterm sets no _NET_WM_NAME.
    const screen::WindowInfo* cyrillic_term = record_by_title(records, cyrillic);
    ASSERT_TRUE(cyrillic_term);
    EXPECT_EQ(cyrillic_term->appName, "XTerm");
    EXPECT_EQ(property_type(conn.get(), cyrillic_term->id, XCB_ATOM_WM_NAME), intern(conn.get(), "COMPOUND_TEXT"));
    EXPECT_EQ(property_type(conn.get(), cyrillic_term->id, intern(conn.get(), "_NET_WM_NAME")), XCB_ATOM_NONE);

    const screen::WindowInfo* clock = record_by_title(records, "clock probe");
    ASSERT_TRUE(clock);
    EXPECT_EQ(clock->appName, "xclock");
    EXPECT_TRUE(decode_jpeg_data_url(clock->thumbnail));
}

}  // namespace
