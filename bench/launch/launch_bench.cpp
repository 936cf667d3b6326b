// A later launch of the program, while it runs, hands over and ends: its time against a
// process that only loads WebKitGTK and returns at once, taken in turns in the same run (the
// ratio of each pair, then the median). Also a start with no display, which loads everything
// a first start loads and ends at the display, against the same reference.
// Needs an X session: tests/e2e/with-session build/bench/launch/bench_launch [--program PATH]
// Each run reports the one-minute load average it started with.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "base/glib_ptr.h"

extern char** environ;

namespace {

constexpr int kRounds = 21;
std::string program = DORVI_PROGRAM;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

struct Ended {
    int code = -1;
    double ms = 0;
    std::string out;  // standard output, when asked for
};

// Runs the command to its end with the environment given (KEY=VALUE, KEY= to drop one).
Ended run(const std::vector<std::string>& argv, const std::vector<std::string>& env_changes = {},
          bool keep_output = false) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        bool changed = false;
        for (const auto& change : env_changes) changed |= change.substr(0, change.find('=')) == key;
        if (!changed) env.push_back(entry);
    }
    for (const auto& change : env_changes)
        if (change.back() != '=') env.push_back(change);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!keep_output) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    Ended ended;
    if (rc != 0) {
        ::close(out[0]);
        return ended;
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) ended.out.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ended.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    ended.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ended;
}

// The pairs' medians: the program's run, the reference's, and the ratio of each pair.
void in_turns(benchmark::State& state, const std::vector<std::string>& argv, const std::vector<std::string>& env,
              int expected_code) {
    const double load = bench_report::load_average();
    for (auto _ : state) {
        std::vector<double> ours, reference, ratios;
        for (int i = 0; i < kRounds; ++i) {
            const Ended a = run(argv, env);
            const Ended b = run({WEBKIT_ONLY});
            if (a.code != expected_code || b.code != 0) {
                state.SkipWithError("a run did not end as it should");
                return;
            }
            ours.push_back(a.ms);
            reference.push_back(b.ms);
            ratios.push_back(a.ms / b.ms);
        }
        state.SetIterationTime(median(ours) / 1000);
        state.counters["ours_ms"] = median(ours);
        state.counters["webkit_only_ms"] = median(reference);
        state.counters["ratio"] = median(ratios);
        state.counters["load1"] = load;
    }
}

void BM_SecondLaunch(benchmark::State& state) { in_turns(state, {program}, {}, 0); }

// A runtime folder of its own, so that this start does not hand over to the running one.
void BM_StartWithoutDisplay(benchmark::State& state) {
    base::GCharPtr dir(g_dir_make_tmp("bench-launch-XXXXXX", nullptr));
    if (!dir) {
        state.SkipWithError("no temporary folder");
        return;
    }
    in_turns(state, {program}, {"DISPLAY=", "WAYLAND_DISPLAY=", std::string("XDG_RUNTIME_DIR=") + dir.get()}, 101);
    // What the starts left in it: the instance's folder, its lock and socket.
    const std::string remove = std::string("rm -rf '") + dir.get() + "'";
    (void)std::system(remove.c_str());
}

BENCHMARK(BM_SecondLaunch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_StartWithoutDisplay)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Says each run's ratio in a line of its own.
bench_report::LinesReporter::Line ratio_line() {
    return [](const benchmark::BenchmarkReporter::Run& run, const bench_report::LinesReporter::Counter& value) {
        char line[256];
        std::snprintf(line, sizeof line, "%s: %.1f ms against %.1f ms for a process that only loads WebKitGTK:"
                      " ratio %.3f (load average %.2f)",
                      run.run_name.function_name.c_str(), value("ours_ms"), value("webkit_only_ms"), value("ratio"),
                      value("load1"));
        return std::string(line);
    };
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--program") == 0) program = argv[i + 1];
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_launch needs an X session: tests/e2e/with-session %s\n", argv[0]);
        return 1;
    }
    // The running instance; a later launch reports its hand-over when the shell's messages
    // are on.
    pid_t first = 0;
    char* first_argv[] = {program.data(), nullptr};
    if (posix_spawn(&first, program.c_str(), nullptr, nullptr, first_argv, environ) != 0) return 1;
    // Only a first instance loads the engine: until it has, a probe could take its place.
    const std::string maps = "/proc/" + std::to_string(first) + "/maps";
    bool first_decided = false;
    for (int i = 0; i < 300 && !first_decided; ++i) {
        std::ifstream in(maps);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        first_decided = text.find("dorvi-engine") != std::string::npos;
        if (!first_decided) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    bool ready = false;
    for (int i = 0; i < 300 && first_decided && !ready; ++i) {
        ready = run({program}, {"G_MESSAGES_DEBUG=shell"}, true).out.find("hand-over delivered") != std::string::npos;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    int status = 1;
    if (ready) {
        bench_report::LinesReporter reporter(ratio_line());
        benchmark::RunSpecifiedBenchmarks(&reporter);
        status = 0;
    } else {
        std::fprintf(stderr, "the program did not start\n");
    }
    ::kill(first, SIGTERM);
    ::waitpid(first, nullptr, 0);
    benchmark::Shutdown();
    return status;
}
