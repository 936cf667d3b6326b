// The window capture plugin end to end: the real shell and page under Xvfb and openbox,
// a test page on the granted development origin calling the plugin's commands, solid
// colour X clients as the windows to list and stream. Frames are decoded here with
// libjpeg, apart from the plugin's encoder.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jpeg_check.h"
#include "loopback_server.h"
#include "screen/capture.h"
#include "screen_harness.h"
#include "x11_session.h"

namespace screen_e2e {
namespace {

using e2e_jpeg::decode_base64_jpeg;
using e2e_jpeg::near_colour;
using nlohmann::json;
using shell_test::ok;
using x11_session::Process;

const std::string kPage = std::string(kDevOrigin) + "/screen.html";
// The same server under another origin, granted nothing.
constexpr const char* kForeignOrigin = "http://127.0.0.1:3000";

struct Solid {
    Process process;
    std::uint32_t id;
    std::array<int, 3> colour;
};

// A window of a known colour, in a process of its own.
std::unique_ptr<Solid> start_solid(const std::string& title, int width, int height, std::array<int, 3> colour) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x", colour[0], colour[1], colour[2]);
    std::string line;
    Process process = Process::start(
        {SOLID_WINDOW_PATH, title, std::to_string(width), std::to_string(height), hex}, &line);
    const auto id = static_cast<std::uint32_t>(std::stoul(line));
    return std::make_unique<Solid>(Solid{std::move(process), id, colour});
}

struct Size {
    unsigned width = 0;
    unsigned height = 0;
    bool operator==(const Size&) const = default;
};

// The picture of a window is its whole frame, decorations included.
Size frame_size(std::uint32_t id) {
    auto conn = x11_session::connect();
    const auto rect = x11_session::top_level_rect(conn.get(), id);
    return {rect.width, rect.height};
}

// What a frame of that picture measures under the width limit: never enlarged, the
// height rounded down and at least 1.
Size limited(Size picture, unsigned max_width) {
    if (picture.width <= max_width) return picture;
    const auto height = static_cast<unsigned>(std::uint64_t{picture.height} * max_width / picture.width);
    return {max_width, std::max(height, 1u)};
}

std::string frame_keys_js(const std::string& stream, int index) {
    return "return Object.keys(streams." + stream + ".frames[" + std::to_string(index) + "]);";
}

// Decodes one picture message of the page's stream and checks it against its own
// width and height, the expected size and the window's colour in the client area.
void expect_picture(Session& s, const std::string& stream, int index, Size size, std::array<int, 3> colour) {
    SCOPED_TRACE(stream + " frame " + std::to_string(index));
    const json frame = s.js("return streams." + stream + ".frames[" + std::to_string(index) + "];");
    ASSERT_TRUE(frame.contains("ok")) << frame;
    const json& m = frame["ok"];
    ASSERT_TRUE(m.is_object()) << m.dump().substr(0, 200);
    EXPECT_EQ(s.js(frame_keys_js(stream, index)), ok({"data", "width", "height"}));
    EXPECT_EQ((Size{m["width"].get<unsigned>(), m["height"].get<unsigned>()}), size);
    const auto picture = decode_base64_jpeg(m["data"].get<std::string>());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, static_cast<int>(size.width));
    EXPECT_EQ(picture->height, static_cast<int>(size.height));
    EXPECT_FALSE(picture->subsampled);
    // Quality 55: the first row of the luminance table.
    EXPECT_EQ(picture->luma_first_row, (std::array<int, 8>{14, 10, 9, 14, 22, 36, 46, 55}));
    const auto centre = picture->at(picture->width / 2, picture->height * 3 / 5);
    EXPECT_TRUE(near_colour(centre, colour)) << testing::PrintToString(centre);
}

int frame_count(Session& s, const std::string& stream) {
    const json n = s.js("return streams." + stream + ".times.length;");
    return n.contains("ok") ? n["ok"].get<int>() : -1;
}

// Capture workers alive in this process (the shell runs in it), by their thread name.
int capture_threads() {
    const std::string name = std::string(screen::kCaptureThreadName).substr(0, 15);
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++count;
    }
    return count;
}

bool closed(Session& s, const std::string& stream) { return s.js("return streams." + stream + ".closed;") == ok(true); }

std::string start_js(const std::string& stream, const json& args) {
    return "return await startStream('" + stream + "', " + args.dump() + ");";
}

// The page's listing, once it holds a record with each title; the records as given.
json list_with(Session& s, const std::vector<std::string>& titles) {
    json records;
    s.wait_until([&] {
        const json reply = s.js("return await listWindows();");
        if (!reply.contains("ok") || !reply["ok"].is_array()) return false;
        records = reply["ok"];
        for (const auto& title : titles) {
            if (std::none_of(records.begin(), records.end(), [&](const json& r) { return r["title"] == title; }))
                return false;
        }
        return true;
    });
    return records;
}

const json* record_titled(const json& records, const std::string& title) {
    for (const auto& r : records) {
        if (r["title"] == title) return &r;
    }
    return nullptr;
}

class ScreenE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<shell_test::LoopbackServer>(SCREEN_TEST_PAGES, kDevPort);
    }
    static void TearDownTestSuite() { server_.reset(); }
    static std::unique_ptr<shell_test::LoopbackServer> server_;
};
std::unique_ptr<shell_test::LoopbackServer> ScreenE2E::server_;

TEST_F(ScreenE2E, ListedWindowStreamsFramesOfItsSizeAndColourAtTheRateUntilStopped) {
    auto red = start_solid("Stream red", 640, 360, {255, 0, 0});
    const int code = run_screen_shell(kPage, [&](Session& s) {
        const json records = list_with(s, {"Stream red"});
        const json* listed = record_titled(records, "Stream red");
        ASSERT_TRUE(listed) << records;
        ASSERT_EQ((*listed)["id"], red->id);
        const Size expected = limited(frame_size(red->id), 320);
        ASSERT_EQ(expected.width, 320u);

        ASSERT_EQ(s.js(start_js("a", {{"windowId", (*listed)["id"]}, {"fps", 10}, {"maxWidth", 320}})), ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return frame_count(s, "a") > 0; }, 10));
        s.pump(2.2);
        // 20 at the requested rate; loose bounds for a loaded machine.
        const json within = s.js("return framesWithin('a', 2000);");
        ASSERT_TRUE(within.contains("ok"));
        EXPECT_GE(within["ok"].get<int>(), 12);
        EXPECT_LE(within["ok"].get<int>(), 24);

        expect_picture(s, "a", 0, expected, red->colour);
        expect_picture(s, "a", frame_count(s, "a") - 1, expected, red->colour);
        EXPECT_EQ(s.js("return streams.a.sizes.every(z => z && z[0] === " + std::to_string(expected.width) +
                       " && z[1] === " + std::to_string(expected.height) + ");"),
                  ok(true));

        // A start whose arguments are refused names the key and leaves the stream running.
        const json refused = s.js(start_js("x", {{"windowId", -1}}));
        ASSERT_TRUE(refused.contains("err") && refused["err"].is_string()) << refused;
        const std::string text = refused["err"].get<std::string>();
        EXPECT_NE(text.find("windowId"), std::string::npos) << text;
        EXPECT_NE(text.find("screen_capture_start"), std::string::npos) << text;
        const int after_refusal = frame_count(s, "a");
        ASSERT_TRUE(s.wait_until([&] { return frame_count(s, "a") >= after_refusal + 2; }, 5));
        EXPECT_FALSE(closed(s, "a"));

        const int before_stop = frame_count(s, "a");

        ASSERT_EQ(s.js("return await stopStream();"), ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return closed(s, "a"); }, 5));
        // The turn in progress may still deliver one; one more may have been on its way
        // when the reply came.
        EXPECT_LE(s.js("return streams.a.closedAfter;")["ok"].get<int>() - before_stop, 2);
        EXPECT_TRUE(s.wait_until([] { return capture_threads() == 0; }, 5)) << capture_threads();
        EXPECT_EQ(s.js("return await stopStream();"), ok(nullptr));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ScreenE2E, SecondStartEndsTheFirstStreamAndStreamsTheNewWindow) {
    auto red = start_solid("Restart red", 640, 360, {255, 0, 0});
    auto green = start_solid("Restart green", 400, 300, {0, 192, 0});
    const int code = run_screen_shell(kPage, [&](Session& s) {
        ASSERT_TRUE(s.wait_until([&] { return frame_size(green->id).height > 300; }, 10)) << "not framed";
        ASSERT_EQ(s.js(start_js("a", {{"windowId", red->id}, {"fps", 10}, {"maxWidth", 320}})), ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return frame_count(s, "a") >= 3; }, 10));

        const int before_restart = frame_count(s, "a");
        // No rate or width given: 12 a second at the window's own size (under 1280).
        ASSERT_EQ(s.js(start_js("b", {{"windowId", green->id}})), ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return closed(s, "a"); }, 5));
        EXPECT_LE(s.js("return streams.a.closedAfter;")["ok"].get<int>() - before_restart, 2);
        EXPECT_TRUE(s.wait_until([] { return capture_threads() == 1; }, 5)) << capture_threads();
        ASSERT_TRUE(s.wait_until([&] { return frame_count(s, "b") >= 3; }, 10));
        EXPECT_FALSE(closed(s, "b"));

        const int old_frames = frame_count(s, "a");
        expect_picture(s, "a", old_frames - 1, limited(frame_size(red->id), 320), red->colour);
        expect_picture(s, "b", 0, frame_size(green->id), green->colour);
        expect_picture(s, "b", 2, frame_size(green->id), green->colour);

        // The window once found is followed through a resize.
        const Size small = frame_size(green->id);
        x11_session::xdotool("windowsize " + std::to_string(green->id) + " 500 350");
        ASSERT_TRUE(s.wait_until([&] { return frame_size(green->id).width > small.width; }, 5));
        const Size grown = frame_size(green->id);
        ASSERT_TRUE(s.wait_until([&] {
            return s.js("const z = streams.b.sizes; return z[z.length - 1];") == ok({grown.width, grown.height});
        }, 5));
        EXPECT_FALSE(closed(s, "b"));
        expect_picture(s, "b", frame_count(s, "b") - 1, grown, green->colour);

        ASSERT_EQ(s.js("return await stopStream();"), ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return closed(s, "b"); }, 5));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ScreenE2E, StartForNoListedWindowSendsOnlyWindowClosed) {
    const int code = run_screen_shell(kPage, [&](Session& s) {
        for (const std::uint32_t id : {1u, 4294967295u}) {
            SCOPED_TRACE(id);
            ASSERT_EQ(s.js(start_js("e", {{"windowId", id}, {"fps", 30}})), ok(nullptr));
            ASSERT_TRUE(s.wait_until([&] { return closed(s, "e"); }, 10));
            EXPECT_EQ(s.js("return streams.e.frames;"),
                      ok(json::array({{{"data", ""}, {"width", 0}, {"height", 0}, {"error", "окно закрыто"}}})));
            EXPECT_EQ(s.js(frame_keys_js("e", 0)), ok({"data", "width", "height", "error"}));
            EXPECT_TRUE(s.wait_until([] { return capture_threads() == 0; }, 5)) << capture_threads();
        }
        // The stream ended by itself; a stop after it changes nothing.
        EXPECT_EQ(s.js("return await stopStream();"), ok(nullptr));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ScreenE2E, WindowDestroyedMidStreamEndsItWithNoFramesError) {
    auto doomed = start_solid("Doomed window", 500, 300, {0, 0, 255});
    const int code = run_screen_shell(kPage, [&](Session& s) {
        ASSERT_EQ(s.js(start_js("d", {{"windowId", doomed->id}, {"fps", 10}, {"maxWidth", 320}})), ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return frame_count(s, "d") >= 2; }, 10));
        doomed.reset();  // the client goes, and its window with it
        ASSERT_TRUE(s.wait_until([&] { return closed(s, "d"); }, 10)) << frame_count(s, "d") << " frames";

        const json frames = s.js("return streams.d.frames.map(m => [m.data.length > 0, m.width, m.height, m.error]);");
        ASSERT_TRUE(frames.contains("ok")) << frames;
        const json& list = frames["ok"];
        ASSERT_GE(list.size(), 3u);
        for (std::size_t i = 0; i + 1 < list.size(); ++i) {
            EXPECT_EQ(list[i][0], true) << i;
            EXPECT_TRUE(list[i][3].is_null()) << i;
        }
        const json& last = list.back();
        EXPECT_EQ(last[0], false);
        EXPECT_EQ(last[1], 0);
        EXPECT_EQ(last[2], 0);
        const std::string prefix = "окно не отдаёт кадры: ";
        ASSERT_TRUE(last[3].is_string()) << last;
        const std::string error = last[3].get<std::string>();
        EXPECT_TRUE(error.starts_with(prefix) && error.size() > prefix.size()) << error;
        EXPECT_TRUE(s.wait_until([] { return capture_threads() == 0; }, 5)) << capture_threads();
        EXPECT_EQ(s.js("return await stopStream();"), ok(nullptr));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ScreenE2E, ReloadedPageStopsTheStreamItLeftBehindAndStartsAnew) {
    auto window = start_solid("Reload window", 400, 300, {0, 192, 0});
    const int code = run_screen_shell(kPage, [&](Session& s) {
        ASSERT_EQ(s.js(start_js("r", {{"windowId", window->id}, {"fps", 10}})), ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return frame_count(s, "r") >= 2; }, 10));
        EXPECT_EQ(capture_threads(), 1);

        // The web view stays, so the old stream may go on; the state is the application's,
        // and the new page's stop reaches it.
        ASSERT_EQ(s.js("setTimeout(() => location.reload(), 0); return true;"), ok(true));
        ASSERT_TRUE(s.wait_until([&] { return s.js("return Object.keys(streams).length;") == ok(0); }, 10));
        ASSERT_EQ(s.js("return await stopStream();"), ok(nullptr));
        EXPECT_TRUE(s.wait_until([] { return capture_threads() == 0; }, 5)) << capture_threads();

        ASSERT_EQ(s.js(start_js("r", {{"windowId", window->id}, {"fps", 10}})), ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return frame_count(s, "r") >= 2; }, 10));
        expect_picture(s, "r", 1, frame_size(window->id), window->colour);
        EXPECT_EQ(capture_threads(), 1);
        ASSERT_EQ(s.js("return await stopStream();"), ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return closed(s, "r"); }, 5));
        EXPECT_TRUE(s.wait_until([] { return capture_threads() == 0; }, 5)) << capture_threads();
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// The window goes to a page of another origin that reads whatever the shell hands it: it
// gets nothing of the stream, and the stream, having nobody left to reach, ends.
TEST_F(ScreenE2E, StreamEndsWhenItsPageIsGoneAndNothingReachesTheNextPage) {
    auto window = start_solid("Navigated window", 400, 300, {200, 0, 0});
    const int code = run_screen_shell(kPage, [&](Session& s) {
        ASSERT_EQ(s.js(start_js("n", {{"windowId", window->id}, {"fps", 20}, {"maxWidth", 320}})), ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return frame_count(s, "n") >= 2; }, 10));
        ASSERT_TRUE(s.load(std::string(kForeignOrigin) + "/foreign.html"));
        EXPECT_TRUE(s.wait_until([] { return capture_threads() == 0; }, 5)) << capture_threads();
        s.pump(1.0);
        EXPECT_EQ(s.js("return window.seen;"), ok(0));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// A page of another origin holds the site in a frame; the frame's stream reaches the frame
// and nothing of it reaches the page around it.
TEST_F(ScreenE2E, FramedSiteGetsItsOwnStreamAndThePageAroundItNothing) {
    auto window = start_solid("Framed window", 400, 300, {0, 0, 200});
    const std::string page = std::string(kForeignOrigin) + "/framed.html#start=" + std::to_string(window->id);
    const int code = run_screen_shell(page, [&](Session& s) {
        ASSERT_TRUE(s.wait_until([&] { return s.js("return window.frameFrames >= 3;") == ok(true); }, 15))
            << s.js("return window.frameError;");
        EXPECT_EQ(s.js("return window.seen;"), ok(0));
        EXPECT_EQ(capture_threads(), 1);
        // The frame goes, and its stream with it.
        ASSERT_EQ(s.js("document.getElementById('site').remove(); return true;"), ok(true));
        EXPECT_TRUE(s.wait_until([] { return capture_threads() == 0; }, 5)) << capture_threads();
        EXPECT_EQ(s.js("return window.seen;"), ok(0));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ScreenE2E, ListingShowsOtherWindowsWithPreviewsButNotTheProgramsOwn) {
    auto red = start_solid("Listed red", 640, 360, {255, 0, 0});
    auto blue = start_solid("Listed blue", 200, 150, {0, 0, 255});
    const int code = run_screen_shell(kPage, [&](Session& s) {
        const std::uint32_t own = s.main_window_xid();
        ASSERT_NE(own, 0u);
        const json records = list_with(s, {"Listed red", "Listed blue"});
        ASSERT_TRUE(record_titled(records, "Listed red")) << records;
        EXPECT_LE(records.size(), 24u);
        EXPECT_TRUE(std::none_of(records.begin(), records.end(), [&](const json& r) { return r["id"] == own; }))
            << "own window " << own << " listed";
        EXPECT_EQ(s.js("const r = await listWindows(); return Object.keys(r[0]);"),
                  ok({"id", "title", "appName", "width", "height", "thumbnail"}));

        for (const Solid* window : {red.get(), blue.get()}) {
            const auto found = std::find_if(records.begin(), records.end(),
                                            [&](const json& x) { return x["id"] == window->id; });
            ASSERT_NE(found, records.end()) << window->id << " not listed";
            const json& r = *found;
            SCOPED_TRACE(r["title"].get<std::string>());
            const Size frame = frame_size(window->id);
            EXPECT_EQ((Size{r["width"].get<unsigned>(), r["height"].get<unsigned>()}), frame);
            EXPECT_EQ(r["appName"], "capture_solid_window");
            const std::string thumbnail = r["thumbnail"].get<std::string>();
            const std::string prefix = "data:image/jpeg;base64,";
            ASSERT_TRUE(thumbnail.starts_with(prefix));
            const auto preview = decode_base64_jpeg(thumbnail.substr(prefix.size()));
            ASSERT_TRUE(preview);
            const Size preview_size = limited(frame, 320);
            EXPECT_EQ(preview->width, static_cast<int>(preview_size.width));
            EXPECT_EQ(preview->height, static_cast<int>(preview_size.height));
            const auto centre = preview->at(preview->width / 2, preview->height * 3 / 5);
            EXPECT_TRUE(near_colour(centre, window->colour)) << testing::PrintToString(centre);
        }

        // A listing while a stream runs leaves the stream running and lists its window.
        ASSERT_EQ(s.js(start_js("l", {{"windowId", red->id}, {"fps", 10}, {"maxWidth", 320}})), ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return frame_count(s, "l") >= 2; }, 10));
        const json during = s.js("return (await listWindows()).map(r => r.id);");
        ASSERT_TRUE(during.contains("ok")) << during;
        EXPECT_NE(std::find(during["ok"].begin(), during["ok"].end(), json(red->id)), during["ok"].end());
        const int after_listing = frame_count(s, "l");
        ASSERT_TRUE(s.wait_until([&] { return frame_count(s, "l") >= after_listing + 2; }, 5));
        EXPECT_FALSE(closed(s, "l"));
        ASSERT_EQ(s.js("return await stopStream();"), ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return closed(s, "l"); }, 5));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace screen_e2e
