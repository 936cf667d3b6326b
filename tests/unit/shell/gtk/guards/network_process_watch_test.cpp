// The watch on the engine's network process: found among this process's children by its
// name (also under a sandbox's launcher), its end reported once; other children ignored.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/guards/network_process_watch.h"

namespace shell::gtk {
namespace {

std::string name_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// A child that names itself and waits; `under_launcher`, it names itself the sandbox's
// launcher and starts the named one below it.
pid_t spawn_named(const char* name, bool under_launcher = false) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (under_launcher) {
            prctl(PR_SET_NAME, "bwrap");
            if (fork() == 0) prctl(PR_SET_NAME, name);
        } else {
            prctl(PR_SET_NAME, name);
        }
        for (;;) pause();
    }
    return pid;
}

bool wait_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    for (pid_t child = 0; in >> child;)
        if (name_of(child) == name) found.push_back(child);
    return found;
}

TEST(NetworkProcessWatch, ReportsTheEndOfTheEnginesNetworkProcessOnceAndOfNothingElse) {
    for (const bool under_launcher : {false, true}) {
        SCOPED_TRACE(under_launcher ? "under a sandbox's launcher" : "a child of ours");
        int gone = 0;
        NetworkProcessWatch watch([&] { ++gone; });
        const pid_t other = spawn_named("WebKitWebProces");
        const pid_t child = spawn_named("WebKitNetworkProcess", under_launcher);
        pid_t network = child;
        ASSERT_TRUE(wait_until([&] {
            if (under_launcher) {
                const auto below = children_named(child, "WebKitNetworkPr");
                network = below.empty() ? 0 : below[0];
            }
            return network && name_of(network) == "WebKitNetworkPr" && name_of(other) == "WebKitWebProces";
        }));
        watch.look();
        watch.look();  // one watch per process however often it looks

        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
        ::kill(network, SIGKILL);
        EXPECT_TRUE(wait_until([&] { return gone > 0; }));
        // Not reaped by the watch: the engine's own wait still gets it.
        if (!under_launcher) {
            EXPECT_EQ(::waitpid(child, nullptr, 0), child);
        }
        for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
        EXPECT_EQ(gone, 1);
        if (under_launcher) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
}

// The engine may end a load before the process's end reaches the loop: the load asks, and
// the end it took is not reported again.
TEST(NetworkProcessWatch, AnEndTakenBeforeItIsReportedIsReportedNoMore) {
    int gone = 0;
    NetworkProcessWatch watch([&] { ++gone; });
    const pid_t network = spawn_named("WebKitNetworkProcess");
    ASSERT_TRUE(wait_until([&] { return name_of(network) == "WebKitNetworkPr"; }));
    watch.look();
    EXPECT_FALSE(watch.take_ended());

    ::kill(network, SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(network), &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
    EXPECT_TRUE(watch.take_ended());
    EXPECT_FALSE(watch.take_ended());
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(gone, 0);
    EXPECT_EQ(::waitpid(network, nullptr, 0), network);
}

}  // namespace
}  // namespace shell::gtk
