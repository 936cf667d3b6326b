// What a page call's round trip costs, on the real engine:
//
// BM_RoundTrip/PARALLEL: the page asks for the application's version 2,000 times, PARALLEL
// calls out at a time (1: one after the other), once through the page API's
// __SHELL__.core.invoke and once as the reference: a bare fetch of the same command on the
// invocation scheme, with the document header and nothing else of the page API. The two
// alternate, seven rounds each; reported are the medians of the mean time per call and of
// the rounds' ratios, page API to bare fetch.
//
// Each run reports the one-minute load average it started with. Needs an X session and
// loopback port 3000 free:
//   tests/e2e/with-session build/bench/calls/bench_calls

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_report.h"
#include "shell_bench.h"

namespace {

using shell_test::Session;

const std::string kPage = std::string(shell_test::kDevOrigin) + "/app.html";
constexpr int kCalls = 2000;
constexpr int kRounds = 7;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// The mean time per call of `kCalls` calls, `parallel` at a time; negative when they failed.
double per_call(Session& s, const std::string& call, const std::string& parallel) {
    const auto ms = s.js("const call = " + call + "; for (let i = 0; i < 20; i++) await call();"
                         " let left = " + std::to_string(kCalls) + "; const t0 = performance.now();"
                         " const worker = async () => { while (left-- > 0) if (await call() !== '1.0.12')"
                         "   throw 'a wrong answer'; };"
                         " await Promise.all(Array.from({length: " + parallel + "}, worker));"
                         " return performance.now() - t0;",
                         300);
    return ms.contains("ok") && ms["ok"].is_number() ? ms["ok"].get<double>() / kCalls : -1;
}

void round_trip(benchmark::State& state, Session& s) {
    const std::string parallel = std::to_string(state.range(0));
    const std::string page_api = "() => __SHELL__.core.invoke('plugin:app|version')";
    const std::string bare = "() => fetch('shell-ipc://localhost/' + encodeURIComponent('plugin:app|version') + '?' +"
                             " encodeURIComponent('{}'), {method: 'POST', cache: 'no-store',"
                             " headers: {'X-Shell-Document': 'd'.repeat(32)}}).then(r => r.json())";
    for (auto _ : state) {
        if (!s.load(kPage)) {
            state.SkipWithError("the page did not load");
            return;
        }
        state.counters["load1"] = bench_report::load_average();
        std::vector<double> api_ms, bare_ms, ratios;
        for (int round = 0; round < kRounds; ++round) {
            bare_ms.push_back(per_call(s, bare, parallel));
            api_ms.push_back(per_call(s, page_api, parallel));
            if (bare_ms.back() < 0 || api_ms.back() < 0) {
                state.SkipWithError("a call failed");
                return;
            }
            ratios.push_back(api_ms.back() / bare_ms.back());
        }
        const double api = median(api_ms), reference = median(bare_ms);
        state.SetIterationTime(api * kCalls / 1000);
        state.counters["page_api_ms_per_call"] = api;
        state.counters["bare_fetch_ms_per_call"] = reference;
        // Each round against its own reference: the machine's load drifts less within a round.
        state.counters["ratio"] = median(ratios);
    }
}

// Says each run's ratio in a line of its own.
bench_report::LinesReporter::Line ratio_line() {
    return [](const benchmark::BenchmarkReporter::Run& run, const bench_report::LinesReporter::Counter& value) {
        char line[256];
        std::snprintf(line, sizeof line,
                      "%s at a time: a page call %.3f ms against %.3f ms for a bare fetch: ratio %.2f"
                      " (load average %.2f)",
                      run.run_name.args.c_str(), value("page_api_ms_per_call"), value("bare_fetch_ms_per_call"),
                      value("ratio"), value("load1"));
        return std::string(line);
    };
}

}  // namespace

int main(int argc, char** argv) {
    bench_report::LinesReporter reporter(ratio_line());
    return shell_bench::run_in_shell(argc, argv, kPage, [](Session& s) {
        benchmark::RegisterBenchmark("BM_RoundTrip", [&s](benchmark::State& state) { round_trip(state, s); })
            ->Arg(1)
            ->Arg(16)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    }, reporter);
}
