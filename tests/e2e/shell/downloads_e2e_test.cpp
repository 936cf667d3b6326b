// Downloads end to end: the real engine under Xvfb, the granted site on
// http://localhost:3000 with a frame of another origin (http://127.0.0.1:3000) inside it,
// and a home of the tests' own, where a download may go (the engine's own choice is the
// home itself, ours its Downloads folder): nothing there is ever replaced or removed.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/glib_ptr.h"
#include "loopback_server.h"
#include "shell_harness.h"

namespace shell_test {
namespace {

namespace fs = std::filesystem;

const std::string kForeign = "http://127.0.0.1:3000";
using Files = std::map<std::string, std::string>;

// Short contents as they are, longer ones by size and digest.
std::string describe(const std::string& bytes) {
    if (bytes.size() <= 64) return bytes;
    base::GCharPtr digest(g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                                      bytes.size()));
    return std::to_string(bytes.size()) + " bytes, SHA-256 " + digest.get();
}

// The regular files directly in a folder, by name, with their contents.
Files files_in(const fs::path& folder) {
    Files files;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = describe(read_file(entry.path().string()));
    }
    return files;
}

// What the engine tells of its downloads, watched from outside the shell.
struct DownloadLog {
    int failed = 0;
    int ended = 0;  // "finished" follows a failure too
    std::vector<std::string> created;  // the destinations the engine made, as paths
    bool cancel_when_created = false;
};

base::SignalConnection watch_downloads(WebKitWebView* view, DownloadLog& log) {
    auto started = +[](WebKitWebContext*, WebKitDownload* download, gpointer data) {
        g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer d) {
                             ++static_cast<DownloadLog*>(d)->failed;
                         }), data);
        g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer d) {
                             ++static_cast<DownloadLog*>(d)->ended;
                         }), data);
        g_signal_connect(download, "created-destination", G_CALLBACK(+[](WebKitDownload* d, gchar* uri, gpointer l) {
                             auto& log = *static_cast<DownloadLog*>(l);
                             base::GCharPtr path(g_filename_from_uri(uri, nullptr, nullptr));
                             log.created.emplace_back(path ? path.get() : uri);
                             if (log.cancel_when_created) webkit_download_cancel(d);
                         }), data);
    };
    return base::SignalConnection(webkit_web_view_get_context(view), "download-started", G_CALLBACK(started), &log);
}

class DownloadsE2E : public ::testing::Test {
protected:
    // Whoever runs the tests, they empty a download folder of their own, never the user's.
    // Set before anything asks GLib for the home or the user's folders, which it keeps.
    static void SetUpTestSuite() {
        std::string home = (fs::temp_directory_path() / "dorvi-downloads-home.XXXXXX").string();
        if (::mkdtemp(home.data())) {
            own_home_ = home;
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        }
        server_ = std::make_unique<LoopbackServer>(SHELL_TEST_PAGES, kDevPort);
    }
    static void TearDownTestSuite() {
        server_.reset();
        if (!own_home_.empty()) fs::remove_all(own_home_);
    }

    // Both places hold a victim.txt of the user's.
    void SetUp() override {
        ASSERT_FALSE(own_home_.empty());
        ASSERT_EQ(home_, own_home_);
        fs::remove_all(downloads_);
        fs::create_directories(downloads_);
        write_file(downloads_ / "victim.txt", "original");
        write_file(home_ / "victim.txt", "original");
        home_before_ = files_in(home_);
    }

    static std::unique_ptr<LoopbackServer> server_;
    static inline fs::path own_home_;
    const fs::path home_ = std::getenv("HOME");
    const fs::path downloads_ = home_ / "Downloads";
    const std::string payload_ = describe(read_file(std::string(SHELL_TEST_PAGES) + "/payload.bin"));
    Files home_before_;
    Recorder recorder_;
    DownloadLog log_;
};
std::unique_ptr<LoopbackServer> DownloadsE2E::server_;

TEST_F(DownloadsE2E, AForeignFrameDownloadsNothingAndRemovesNothing) {
    const Files before = files_in(downloads_);
    const int code = run_shell({}, recorder_, [&](Session& s) {
        const auto watching = watch_downloads(s.view(), log_);
        // Its own blob by a link, its own attachment in a frame of its own, the same by
        // navigating itself, and an attachment of the site by navigating itself.
        ASSERT_EQ(s.js("for (const how of ['link', 'frame', 'self', 'site']) {"
                       " const f = document.createElement('iframe');"
                       " f.src = '" + kForeign + "/download-frame.html?' + how; document.body.append(f); }"
                       " return null;"),
                  ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return log_.ended == 4; }));
        EXPECT_EQ(log_.failed, 4);
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(files_in(downloads_), before);
    EXPECT_EQ(files_in(home_), home_before_);
}

TEST_F(DownloadsE2E, TheSitesDownloadOfAnExistingNameLandsUnderANewName) {
    const int code = run_shell({}, recorder_, [&](Session& s) {
        const auto watching = watch_downloads(s.view(), log_);
        ASSERT_EQ(s.js("location.href = '/payload.bin?attachment=victim.txt'; return null;"), ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return log_.ended == 1; }));
        ASSERT_EQ(s.js("const a = document.createElement('a');"
                       " a.href = URL.createObjectURL(new Blob(['made by the site']));"
                       " a.download = '.xsessionrc'; document.body.append(a); a.click(); return null;"),
                  ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return log_.ended == 2; }));
        EXPECT_EQ(log_.failed, 0);
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(files_in(downloads_),
              (Files{{"victim.txt", "original"}, {"victim (1).txt", payload_}, {"xsessionrc", "made by the site"}}));
    EXPECT_EQ(files_in(home_), home_before_);
}

TEST_F(DownloadsE2E, ADownloadCancelledHalfWayLeavesNoFileAndRemovesNone) {
    const Files before = files_in(downloads_);
    log_.cancel_when_created = true;
    const int code = run_shell({}, recorder_, [&](Session& s) {
        const auto watching = watch_downloads(s.view(), log_);
        ASSERT_EQ(s.js("location.href = '/payload.bin?attachment=victim.txt&stall'; return null;"), ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return log_.ended == 1; }));
        EXPECT_EQ(log_.failed, 1);
        EXPECT_EQ(log_.created, std::vector<std::string>{(downloads_ / "victim (1).txt").string()});
        // The engine clears its working files as the failure is reported.
        EXPECT_TRUE(s.wait_until([&] { return files_in(downloads_) == before; }, 5));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(files_in(downloads_), before);
    EXPECT_EQ(files_in(home_), home_before_);
}

// However a download that does not finish ends, it leaves nothing of its own, and only
// that goes: the engine says nothing when its network process dies or the program quits.
TEST_F(DownloadsE2E, ADownloadThatEndsUnfinishedLeavesTheFolderAsItWas) {
    struct Case {
        const char* how;
        std::function<void(Session&)> end;
        bool program_lives;  // else it quits
    };
    const Case cases[] = {
        {"the engine's network process dies",
         [](Session&) {
             const auto network = engine_processes("WebKitNetworkPr");
             ASSERT_EQ(network.size(), 1u);
             ASSERT_EQ(::kill(network[0], SIGKILL), 0);
         },
         true},
        {"the program quits", [](Session& s) { s.exit(0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        SetUp();
        const Files before = files_in(downloads_);
        Recorder recorder;
        DownloadLog log;
        const int code = run_shell({}, recorder, [&](Session& s) {
            const auto watching = watch_downloads(s.view(), log);
            ASSERT_EQ(s.js("location.href = '/payload.bin?attachment=slow.bin&stall'; return null;"), ok(nullptr));
            // Half of it written, and the server waits.
            ASSERT_TRUE(s.wait_until([&] {
                return files_in(downloads_).count("slow.bin.wkdownload") && !log.created.empty();
            }));
            c.end(s);
            if (c.program_lives) {
                EXPECT_TRUE(s.wait_until([&] { return files_in(downloads_) == before; }, 10));
                // The page downloads on, and the name is free again.
                ASSERT_EQ(s.js("location.href = '/payload.bin?attachment=slow.bin'; return null;"), ok(nullptr));
                EXPECT_TRUE(s.wait_until([&] { return log.ended == 1; }));
                s.exit(0);
            }
        });
        EXPECT_EQ(code, 0);
        Files after = before;
        if (c.program_lives) after["slow.bin"] = payload_;
        EXPECT_EQ(files_in(downloads_), after);
        EXPECT_EQ(files_in(home_), home_before_);
    }
}

}  // namespace
}  // namespace shell_test
