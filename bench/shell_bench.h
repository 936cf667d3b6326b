#pragma once
// Benchmarks of the real shell on the real engine: the program starts the shell at one of
// the shell's test pages (served on the development port), registers its benchmarks with
// the running session and runs them. Needs an X session: tests/e2e/with-session PROGRAM.

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <utility>

#include "loopback_server.h"
#include "shell_harness.h"

namespace shell_bench {

// The program's exit status: 0 when the shell ran the benchmarks and ended cleanly.
inline int run_in_shell(int argc, char** argv, std::string page,
                        const std::function<void(shell_test::Session&)>& register_benchmarks,
                        benchmark::BenchmarkReporter& reporter) {
    benchmark::Initialize(&argc, argv);
    shell_test::LoopbackServer server(SHELL_TEST_PAGES, shell_test::kDevPort);
    shell_test::Recorder recorder;
    shell_test::ShellOptions options;
    options.start_url = std::move(page);
    const int status = shell_test::run_shell(std::move(options), recorder, [&](shell_test::Session& s) {
        register_benchmarks(s);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        s.exit(0);
    });
    benchmark::Shutdown();
    return status == 0 ? 0 : 1;
}

}  // namespace shell_bench
