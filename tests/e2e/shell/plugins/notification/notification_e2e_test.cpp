// Notifications end to end: a page of the program calls __SHELL__.notification, the
// plugin speaks to a real notification daemon (dunst) on the session bus, and the daemon
// reports what it received; closing and actions go both ways. Without a notification
// server on the bus the page gets a clear error.

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/glib_ptr.h"
#include "child_process.h"
#include "shell/plugins/notification/plugin.h"
#include "shell_harness.h"

namespace plugin_test {

using shell_test::ok;
using shell_test::read_file;
using shell_test::refused;
using shell_test::run_page_shell;
using shell_test::Session;

namespace {

namespace fs = std::filesystem;

// mkdtemp replaces the six trailing X's in place and creates the folder, so the returned path is
// new and empty; failure throws rather than returning a path nobody created.
fs::path make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "notification-e2e-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    return pattern;
}

// Opens a fresh connection to whatever DBUS_SESSION_BUS_ADDRESS holds at the time of the call, so
// the private bus set later in this file is the one asked. A missing connection or reply (2000 ms
// timeout) counts as no owner.
bool name_has_owner(const char* name) {
    GError* error = nullptr;
    base::GObjectPtr<GDBusConnection> bus(
        g_dbus_connection_new_for_address_sync(std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error));
    // Takes the error whether or not the connection came up, so it is freed on both paths.
    base::GErrorPtr owned(error);
    if (!bus) return false;
    base::GVariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    gboolean has = FALSE;
    // Without a reply `has` stays FALSE.
    if (reply) g_variant_get(reply.get(), "(b)", &has);
    return has;
}

// Runs the command through the shell and keeps its standard output. If the command cannot start,
// the result is an empty string.
std::string shell_out(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::vector<shell::Plugin> notification_plugin() {
    std::vector<shell::Plugin> plugins;
    plugins.push_back(shell::notification::init_notification_plugin());
    return plugins;
}

// dunst with a rule that writes every notification it receives to a file.
class Dunst {
public:
    // record.sh appends one app|summary|body line per call to `received`. The [record] rule
    // matches every summary, so dunst runs the script for each notification. The constructor then
    // waits up to 200 × 25 ms = 5 s for the daemon to own the name, and returns either way; the
    // test's assertion shows dunst's log if it never does.
    Dunst() : dir_(make_temp_dir()) {
        std::ofstream(dir_ / "record.sh") << "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$DUNST_APP_NAME\" \"$DUNST_SUMMARY\" "
                                             "\"$DUNST_BODY\" >> '"
                                          << (dir_ / "received").string() << "'\n";
        // dunst can only run the script if it is executable; owner_all grants read, write and run
        // to the owner alone.
        fs::permissions(dir_ / "record.sh", fs::perms::owner_all);
        std::ofstream(dir_ / "dunstrc") << "[global]\n    font = Monospace 8\n[record]\n    summary = \"*\"\n"
                                           "    script = "
                                        << (dir_ / "record.sh").string() << "\n";
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"dunst", "-config", (dir_ / "dunstrc").string()}, (dir_ / "dunst.log").string());
        for (int i = 0; i < 200 && !name_has_owner("org.freedesktop.Notifications"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    // The child is stopped (SIGTERM, then reaped) before its folder, log and script are removed.
    ~Dunst() {
        process_.reset();
        fs::remove_all(dir_);
    }
    std::string received() const { return read_file(dir_ / "received"); }
    std::string log() const { return read_file(dir_ / "dunst.log"); }

private:
    fs::path dir_;
    std::unique_ptr<ChildProcess> process_;
};

TEST(NotificationE2E, PageNotificationsReachTheDaemonAndComeBack) {
    Dunst dunst;
    ASSERT_TRUE(name_has_owner("org.freedesktop.Notifications")) << dunst.log();
    const int code = run_page_shell({notification_plugin(), nullptr}, [&](Session& s) {
        EXPECT_EQ(s.js("return await __SHELL__.notification.isPermissionGranted();"), ok(true));
        EXPECT_EQ(s.js("return await __SHELL__.notification.sendNotification("
                       "{title: 'Новое сообщение', body: 'Привет из страницы'});"),
                  ok(nullptr));
        EXPECT_TRUE(s.wait_until([&] { return !dunst.received().empty(); }));
        // One line means exactly one notification reached the daemon, with the Cyrillic text
        // intact in the order record.sh writes it.
        EXPECT_EQ(dunst.received(), "Dorvi|Новое сообщение|Привет из страницы\n");

        // What the program showed, and closing it from the page.
        const auto active = s.js("return await __SHELL__.notification.active();");
        ASSERT_EQ(active["ok"].size(), 1u) << active;
        EXPECT_EQ(active["ok"][0]["title"], "Новое сообщение");
        // The daemon's own count has to agree with what the plugin reports as active.
        EXPECT_EQ(shell_out("dunstctl count displayed"), "1");
        EXPECT_EQ(s.js("const list = await __SHELL__.notification.active();"
                       " return await __SHELL__.notification.removeActive(list);"),
                  ok(nullptr));
        // Closing is asynchronous on the daemon's side, hence the wait rather than an immediate
        // check.
        EXPECT_TRUE(s.wait_until([] { return shell_out("dunstctl count displayed") == "0"; }, 10));
        EXPECT_EQ(s.js("return await __SHELL__.notification.active();"), ok(nlohmann::json::array()));

        // An action the user takes in the daemon reaches the page's listener.
        EXPECT_EQ(s.js("window.actions = [];"
                       " await __SHELL__.notification.registerActionTypes("
                       "   [{id: 'open', actions: [{id: 'default', title: 'Открыть'}]}]);"
                       " await __SHELL__.notification.onAction(e => window.actions.push(e));"
                       " return await __SHELL__.notification.show({title: 'С действием', id: 42, actionTypeId: 'open'});"),
                  ok(42));
        EXPECT_TRUE(s.wait_until([] { return shell_out("dunstctl count displayed") == "1"; }, 10));
        (void)shell_out("dunstctl action 0");
        EXPECT_TRUE(s.wait_until([&] { return s.js("return window.actions.length;") == ok(1); }, 10));
        const auto action = s.js("return window.actions[0];");
        EXPECT_EQ(action["ok"]["actionId"], "default") << action;
        // The page's own id 42 comes back with the action, not the daemon's id.
        EXPECT_EQ(action["ok"]["notification"]["id"], 42) << action;

        // What the desktop has no counterpart for is an error that names the command.
        EXPECT_EQ(s.js("return await __SHELL__.notification.pending();"),
                  refused("notification command `get_pending` is not available: scheduled notifications are not "
                          "supported on this desktop"));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// Runs in a process of its own (see CMakeLists.txt): the session bus here is a private
// one without any activatable services, so no notification server can appear.
TEST(NotificationE2E, NoServerOnTheBusIsAClearError) {
    const fs::path dir = make_temp_dir();
    // This configuration listens only on a socket in the temporary folder, lets everyone send, own
    // and receive, and names no service folders. As a result, nothing can be started on demand for
    // the notifications name.
    std::ofstream(dir / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << (dir / "bus").string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
           "<allow own=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
    ChildProcess bus({"dbus-daemon", "--nofork", "--config-file=" + (dir / "bus.conf").string()},
                     (dir / "bus.log").string());
    // The socket file appears once dbus-daemon is listening; the wait is up to 5 s.
    for (int i = 0; i < 200 && !fs::exists(dir / "bus"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "bus").string()).c_str(), 1);
    ASSERT_FALSE(name_has_owner("org.freedesktop.Notifications"));

    const auto started = std::chrono::steady_clock::now();
    const int code = run_page_shell({notification_plugin(), nullptr}, [&](Session& s) {
        const auto answer = s.js("return await __SHELL__.notification.sendNotification('Никто не покажет');");
        ASSERT_TRUE(answer.contains("err")) << answer;
        EXPECT_NE(answer["err"].get<std::string>().find(
                      "could not show the notification: no notification server is running on the session bus"),
                  std::string::npos)
            << answer;
        EXPECT_EQ(s.js("return await __SHELL__.notification.active();"), ok(nlohmann::json::array()));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
    // The missing server must be reported promptly: the whole run, shell start included, stays
    // under a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    // The bus is stopped before its socket and config are removed.
    bus.stop();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace plugin_test
