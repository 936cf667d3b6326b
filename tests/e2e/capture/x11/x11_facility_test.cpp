// The X11 capture facility against real X clients under Xvfb (with openbox, or with
// no window manager at all): which windows it lists and in which order, what it
// answers about each, and the pictures it captures.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "capture/x11/window_system.h"
#include "x11_session.h"

namespace {

using capture::Window;
using namespace x11_session;

// Starts the solid-window helper at the path the build passes in as SOLID_WINDOW_PATH and returns
// once the helper has printed its window id.
Solid start_solid(const std::vector<std::string>& arguments) {
    return x11_session::start_solid(SOLID_WINDOW_PATH, arguments);
}

// Every test queries the one X11 facility object returned here.
capture::WindowSystem& facility() { return capture::x11_window_system(); }

// Ids of all listed windows, in the facility's order. A failed listing throws with the facility's
// error text, so inside an await it ends the wait with that error rather than being retried.
std::vector<std::uint32_t> listed_ids() {
    auto listed = facility().list_all_windows();
    if (!listed) throw std::runtime_error(listed.error().text);
    std::vector<std::uint32_t> ids;
    for (const Window& window : listed.value()) ids.push_back(window.id());
    return ids;
}

bool is_listed(std::uint32_t id) {
    const auto ids = listed_ids();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A failed lookup and a lookup that finds nothing both throw, so callers always get a Window they
// can query directly.
Window find(std::uint32_t id) {
    auto found = capture::find_window(facility(), id);
    if (!found || !found.value()) throw std::runtime_error("window " + std::to_string(id) + " is not listed");
    return std::move(*found.value());
}

// The window of a child process that does not say its window id, once listed.
std::uint32_t window_of(pid_t pid, const std::string& name) {
    // Zero means "not found yet". Each pass scans the whole listing, so if several listed windows
    // carry the pid, the last one listed wins.
    std::uint32_t id = 0;
    await(name + "'s window to be listed", [&] {
        auto listed = facility().list_all_windows();
        if (!listed) return false;
        for (const Window& window : listed.value()) {
            if (facility().window_process_id(window) == static_cast<std::uint32_t>(pid)) id = window.id();
        }
        return id != 0;
    });
    return id;
}

// Rows are packed with four bytes per pixel and no padding: x=2, y=1 in a 400-wide picture starts
// at (1*400+2)*4 = 1608. size_t{y} widens before the multiply. There is no bounds check, so x and
// y must lie inside the picture.
std::array<std::uint8_t, 4> pixel(const capture::Picture& picture, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = picture.rgba.data() + (std::size_t{y} * picture.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

class X11Facility : public testing::Test {
protected:
    // One watchdog step covers the whole suite set-up. An exception is stored rather than
    // rethrown, so each test fails on its own with the message, through SetUp.
    static void SetUpTestSuite() {
        const Deadline deadline("the set-up of the X11 facility tests", 90);
        try {
            set_up();
        } catch (const std::exception& e) {
            setup_error_ = e.what();
        }
    }

    static void set_up() {
        conn_ = std::make_unique<Connection>(connect());
        // managed_ records whether a window manager runs; later steps skip the checks that need
        // one when it is false.
        managed_ = await_window_manager(conn_->get());
        // A desktop entry that claims one window class; written before the first lookup.
        const std::filesystem::path apps = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications";
        std::filesystem::create_directories(apps);
        // StartupWMClass matches the class that the painter window sets with --class below.
        std::ofstream(apps / "probe-painter.desktop")
            << "[Desktop Entry]\nType=Application\nName=  Probe Painter \nExec=true\nStartupWMClass=ProbePainter\n";

        // The red window sets _NET_WM_NAME; blue, with --legacy-title, has its padded title only
        // in WM_NAME, and the spaces are kept.
        red_ = std::make_unique<Solid>(start_solid({"Red window", "400", "300", "ff0000"}));
        blue_ = std::make_unique<Solid>(start_solid({"  Blue window  ", "320", "240", "0000ff", "--legacy-title"}));
        painter_ = std::make_unique<Solid>(start_solid({"Painter", "200", "120", "00ff00", "--class", "ProbePainter"}));
        // xterm and xclock print no window id, so their windows are found by pid through the
        // facility itself.
        xterm_ = std::make_unique<Process>(start_xterm("xterm probe"));
        xclock_ = std::make_unique<Process>(start_xclock("clock probe"));
        // This window belongs to the test process; the listing test expects it to be absent from
        // the listing.
        own_ = std::make_unique<OwnWindow>("own window", 300, 200);
        xterm_id_ = window_of(xterm_->pid(), "xterm");
        xclock_id_ = window_of(xclock_->pid(), "xclock");
        for (const auto& [solid, name] : {std::pair{red_.get(), "the red window"},
                                          std::pair{blue_.get(), "the blue window"},
                                          std::pair{painter_.get(), "the painter window"}}) {
            // With a window manager, waiting for the frame first means later listing and geometry
            // checks see the managed window, not a bare one.
            if (managed_) await_managed(conn_->get(), solid->id, name);
            await(std::string(name) + " to be listed", [&] { return is_listed(solid->id); });
        }
    }

    // Children are ended in the reverse order of their start, and the X connection is closed last.
    static void TearDownTestSuite() {
        own_.reset();
        xclock_.reset();
        xterm_.reset();
        painter_.reset();
        blue_.reset();
        red_.reset();
        conn_.reset();
    }

    void SetUp() override {
        // A fatal failure here skips the test body. Otherwise each test gets its own 60 s watchdog
        // step, which TearDown ends.
        if (!setup_error_.empty()) GTEST_FAIL() << "set-up failed: " << setup_error_;
        deadline_.emplace(std::string("the test ") + testing::UnitTest::GetInstance()->current_test_info()->name(), 60);
    }
    void TearDown() override { deadline_.reset(); }

    static inline std::string setup_error_;
    static inline std::unique_ptr<Connection> conn_;
    static inline bool managed_ = false;
    static inline std::unique_ptr<Solid> red_;
    static inline std::unique_ptr<Solid> blue_;
    static inline std::unique_ptr<Solid> painter_;
    static inline std::unique_ptr<Process> xterm_;
    static inline std::unique_ptr<Process> xclock_;
    static inline std::unique_ptr<OwnWindow> own_;
    static inline std::uint32_t xterm_id_ = 0;
    static inline std::uint32_t xclock_id_ = 0;
    std::optional<Deadline> deadline_;
};

TEST_F(X11Facility, ListsOtherClientsTopmostFirstButNotTheOwnWindows) {
    // The one raised last is on top. The listing must agree with the server's own
    // stacking once that has settled, not merely at some moment.
    raise_in_order(conn_->get(), {painter_->id, blue_->id, red_->id});
    // Topmost first: red was raised last, so it leads.
    const std::vector<std::uint32_t> order{red_->id, blue_->id, painter_->id};
    std::vector<std::uint32_t> seen;
    await(
        "the listing to show red, blue, painter topmost first",
        [&] {
            seen.clear();
            for (std::uint32_t id : listed_ids()) {
                // Other clients and any window-manager windows are filtered out, so only the
                // relative order of these three counts.
                if (std::find(order.begin(), order.end(), id) != order.end()) seen.push_back(id);
            }
            return seen == order;
        },
        30, [&] {
            return "listed: " + ids_text(seen) +
                   "; server stacking: " + ids_text(stacking_top_first(conn_->get(), order));
        });

    const auto ids = listed_ids();
    // xterm and xclock must be listed, at any position.
    for (std::uint32_t id : {xterm_id_, xclock_id_}) EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
    EXPECT_EQ(std::find(ids.begin(), ids.end(), own_->id()), ids.end());
}

TEST_F(X11Facility, AnswersTitleProcessSizeAndApplicationName) {
    struct Case {
        std::uint32_t id;
        const char* title;
        pid_t pid;
        const char* app_name;
    };
    // The solid windows without a matching desktop entry expect the helper's program name; the
    // painter expects the desktop entry's Name.
    const Case cases[] = {
        {red_->id, "Red window", red_->process.pid(), "capture_solid_window"},
        {blue_->id, "  Blue window  ", blue_->process.pid(), "capture_solid_window"},  // WM_NAME only
        {painter_->id, "Painter", painter_->process.pid(), "Probe Painter"},          // desktop entry, trimmed
        {xterm_id_, "xterm probe", xterm_->pid(), "XTerm"},
        {xclock_id_, "clock probe", xclock_->pid(), "xclock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const Window window = find(c.id);
        auto title = facility().window_title(window);
        ASSERT_TRUE(title) << title.error().text;
        EXPECT_EQ(*title, c.title);
        EXPECT_EQ(facility().window_process_id(window), static_cast<std::uint32_t>(c.pid));
        EXPECT_FALSE(facility().window_is_minimized(window));
        auto app = facility().window_app_name(window);
        ASSERT_TRUE(app) << app.error().text;
        EXPECT_EQ(*app, c.app_name);

        // The outer frame: what the window manager's frame measures on screen.
        const Rect frame = top_level_rect(conn_->get(), c.id);
        auto width = facility().window_width(window);
        auto height = facility().window_height(window);
        ASSERT_TRUE(width && height);
        // Sizes are compared with the frame including its border, not with the client size the
        // helper asked for.
        EXPECT_EQ(*width, frame.width);
        EXPECT_EQ(*height, frame.height);
    }
}

TEST_F(X11Facility, CapturesTheWholeFrameOfACoveredWindow) {
    // The Window is looked up before the move and used for the capture afterwards.
    const Window red = find(red_->id);
    // Lay the blue window over the middle of the red one.
    const Rect frame = top_level_rect(conn_->get(), red_->id);
    // Places blue's frame 40 px right of and below the origin of red's frame, then raises it.
    xdotool("windowmove " + std::to_string(blue_->id) + " " + std::to_string(frame.x + 40) + " " +
            std::to_string(frame.y + 40));
    xdotool("windowraise " + std::to_string(blue_->id));
    await("the blue window to move over the red one",
          [&] { return top_level_rect(conn_->get(), blue_->id).x == frame.x + 40 || !managed_; });

    auto picture = facility().capture_window_image(red);
    ASSERT_TRUE(picture) << picture.error().text;
    EXPECT_EQ(picture->width, *facility().window_width(red));
    EXPECT_EQ(picture->height, *facility().window_height(red));
    // Four bytes per pixel with no row padding, for example 400x300 gives 480000 bytes.
    ASSERT_EQ(picture->rgba.size(), std::size_t{picture->width} * picture->height * 4);
    // Inside the client area, below and right of the decorations.
    using Px = std::array<std::uint8_t, 4>;
    // client.x and client.y are offsets of the client area within the picture, border included.
    const Rect client = client_rect_in_frame(conn_->get(), red_->id);
    // One pixel inside the top-left corner, one in the middle under blue, and one inside the
    // bottom-right corner of the 400x300 client must all read red.
    for (const auto& [x, y] : {std::pair{client.x + 1, client.y + 1}, std::pair{client.x + 200, client.y + 150},
                               std::pair{client.x + 398, client.y + 298}}) {
        EXPECT_EQ(pixel(*picture, x, y), (Px{255, 0, 0, 255})) << x << "," << y;
    }
    auto blue = facility().capture_window_image(find(blue_->id));
    ASSERT_TRUE(blue) << blue.error().text;
    // Blue's own capture is checked at its centre.
    EXPECT_EQ(pixel(*blue, blue->width / 2, blue->height / 2), (Px{0, 0, 255, 255}));
}

TEST_F(X11Facility, MinimisedWindowStaysListedButCannotBeCaptured) {
    if (!managed_) GTEST_SKIP() << "minimising needs a window manager (this session runs none)";
    xdotool("windowminimize " + std::to_string(painter_->id));
    await("the painter window to be minimised", [&] { return facility().window_is_minimized(find(painter_->id)); });
    // The window manager may animate the frame away first; then it is unmapped.
    std::string error;
    // During an animation the capture may still succeed for a while, so it is retried until the
    // error text contains BadMatch.
    await(
        "the minimised window's capture to fail with BadMatch",
        [&] {
            auto picture = facility().capture_window_image(find(painter_->id));
            // error keeps the last outcome for the failure detail.
            error = picture ? "captured" : picture.error().text;
            return error.find("BadMatch") != std::string::npos;
        },
        30, [&] { return "last: " + error; });

    // Activating the window restores it from the minimised state.
    xdotool("windowactivate " + std::to_string(painter_->id));
    await("the painter window to be restored", [&] { return !facility().window_is_minimized(find(painter_->id)); });
    await(
        "the restored window to be captured",
        [&] {
            auto picture = facility().capture_window_image(find(painter_->id));
            error = picture ? "" : picture.error().text;
            return bool(picture);
        },
        30, [&] { return "last: " + error; });
}

TEST_F(X11Facility, ReadsCompoundTextTitlesAndRefusesOnesItCannotDecode) {
    // With --legacy-title no _NET_WM_NAME is set, so the title comes only from the WM_NAME that
    // this test rewrites.
    Solid window = start_solid({"Compound", "200", "120", "808080", "--legacy-title"});
    await("the compound-text window to be listed", [&] { return is_listed(window.id); });
    const Window listed = find(window.id);
    xcb_connection_t* c = conn_->get();
    struct Case {
        std::string_view bytes;
        const char* title;  // null: cannot be read
    };
    const Case cases[] = {
        {"\x1b-L\xbe\xda\xdd\xde \x1b$(BF|K\\", "Окно 日本"},
        {"\x1b-Z\xa0", nullptr},  // a character set no list names
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.title ? test.title : "unreadable");
        // Replaces WM_NAME with the raw bytes as 8-bit data of type COMPOUND_TEXT.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window.id, XCB_ATOM_WM_NAME, intern(c, "COMPOUND_TEXT"), 8,
                            static_cast<std::uint32_t>(test.bytes.size()), test.bytes.data());
        // GetInputFocus is a round trip: once its reply arrives, the server has processed the
        // property change sent before it on the same connection.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the change has landed
        auto title = facility().window_title(listed);
        if (test.title) {
            ASSERT_TRUE(title) << title.error().text;
            EXPECT_EQ(*title, test.title);
        } else {
            ASSERT_FALSE(title);
            // The exact error text is part of what is checked.
            EXPECT_EQ(title.error().text, "the window's title is in an encoding that cannot be read");
        }
    }
}

TEST_F(X11Facility, ClosedWindowFailsItsQueriesAndCaptures) {
    Solid gone = start_solid({"Short-lived", "200", "200", "123456"});
    await("the short-lived window to be listed", [&] { return is_listed(gone.id); });
    const Window window = find(gone.id);
    { Process ended = std::move(gone.process); }
    // The server removes the window only after the client is gone, so the first failing query is
    // awaited rather than expected at once.
    await("the closed window's size query to fail", [&] { return !facility().window_width(window); });
    EXPECT_FALSE(facility().window_height(window));
    auto picture = facility().capture_window_image(window);
    ASSERT_FALSE(picture);
    EXPECT_FALSE(picture.error().text.empty());
    EXPECT_FALSE(is_listed(gone.id));
    // Unlike the find helper, find_window reports an unlisted id as success with an empty result.
    auto found = capture::find_window(facility(), gone.id);
    ASSERT_TRUE(found);
    EXPECT_FALSE(found.value());
}

}  // namespace
