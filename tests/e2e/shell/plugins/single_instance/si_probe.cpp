// A small program that takes part in the single-instance hand-over and reports on stdout:
// "primary" when it is the first instance, then one "second-launch" line per launch
// handed to it; "handed-over <outcome>" when it is a later launch, which then exits 0.
// Options: --starting-ms N waits N ms after winning before the loop runs, as a program
// still setting up would. The first instance ends when stdin closes.

#include "shell/plugins/single_instance/single_instance.h"

#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string identifier = argv[1];
    int starting_ms = 0;
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--starting-ms") == 0) starting_ms = std::atoi(argv[i + 1]);

    auto outcome = shell::SingleInstance::acquire(identifier, [](shell::LaunchInfo launch) {
        std::string line = "second-launch cwd=" + launch.cwd + " startup=" + launch.startup_id + " args=";
        for (std::size_t i = 1; i < launch.args.size(); ++i) line += (i > 1 ? "|" : "") + launch.args[i];
        say(line);
    });
    if (!outcome) {
        say("error " + outcome.error());
        return 1;
    }
    if (!outcome->is_primary()) {
        say(std::string("handed-over ") + shell::to_string(outcome->hand_over));
        return 0;
    }
    say("primary");
    if (starting_ms > 0) g_usleep(static_cast<gulong>(starting_ms) * 1000);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_fd_add(0, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), +[](gint fd, GIOCondition, gpointer data) {
        char buf[256];
        if (read(fd, buf, sizeof buf) <= 0) {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return gboolean(G_SOURCE_REMOVE);
        }
        return gboolean(G_SOURCE_CONTINUE);
    }, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}
