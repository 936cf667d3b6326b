// What page delivery costs the client, on the real engine:
//
// BM_FanOut/N: the page listens N times to one event, then emits one 512 KiB payload to
// it. Reports how long the emit took to answer, how long until the page had all N
// messages, and this process's resident size before and at its peak. N = 1 is the
// reference the 1,000-listener run is put against.
//
// BM_NeverPulls/STALLED: the page emits 600 payloads of 1 MiB, one after the other. With
// STALLED = 1 a second mailbox of the page (opened by hand, never pulled) listens to them
// all; STALLED = 0 is the reference without it. Reports the time of all emits, the slowest
// one, and the resident size before and at the peak.
//
// Each run reports the one-minute load average it started with. Needs an X session and
// loopback port 3000 free:
//   tests/e2e/with-session build/bench/delivery/bench_delivery

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "shell_bench.h"

namespace {

using shell_test::ok;
using shell_test::Session;

const std::string kPage = std::string(shell_test::kDevOrigin) + "/app.html";

double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

// The largest resident size of this process while it lives, sampled every 10 ms.
class PeakResident {
public:
    PeakResident() : peak_(shell_test::resident_kib()), sampler_([this] {
        while (!stop_) {
            peak_ = std::max(peak_.load(), shell_test::resident_kib());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }) {}
    ~PeakResident() {
        stop_ = true;
        sampler_.join();
    }
    double mib() const { return static_cast<double>(std::max(peak_.load(), shell_test::resident_kib())) / 1024.0; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_;
    std::thread sampler_;
};

double number(const nlohmann::json& reply, double otherwise = -1) {
    return reply.contains("ok") && reply["ok"].is_number() ? reply["ok"].get<double>() : otherwise;
}

void fan_out(benchmark::State& state, Session& s) {
    const auto listeners = std::to_string(state.range(0));
    for (auto _ : state) {
        if (!s.load(kPage)) {
            state.SkipWithError("the page did not load");
            return;
        }
        s.js("window.got = 0; window.allMs = -1; for (let i = 0; i < " + listeners + "; i++)"
             " await __SHELL__.event.listen('wide', () => { if (++got === " + listeners + ")"
             " allMs = performance.now() - t0; }); return true;", 60);
        state.counters["load1"] = load_average();
        state.counters["rss_before_mib"] = static_cast<double>(shell_test::resident_kib()) / 1024.0;
        PeakResident peak;
        const auto answer = s.js("window.t0 = performance.now();"
                                 " await __SHELL__.event.emit('wide', 'x'.repeat(512 * 1024));"
                                 " return performance.now() - t0;", 120);
        s.wait_until([&] { return s.js("return allMs >= 0;") == ok(true); }, 120);
        const double all = number(s.js("return allMs;"));
        state.SetIterationTime(all > 0 ? all / 1000 : 120);
        state.counters["emit_answer_ms"] = number(answer);
        state.counters["all_received_ms"] = all;
        state.counters["received"] = number(s.js("return got;"));
        state.counters["rss_peak_mib"] = peak.mib();
    }
}

void never_pulls(benchmark::State& state, Session& s) {
    const bool stalled = state.range(0) != 0;
    for (auto _ : state) {
        if (!s.load(kPage)) {
            state.SkipWithError("the page did not load");
            return;
        }
        if (stalled) {
            s.js("const headers = {'X-Shell-Document': 'c'.repeat(32)};"
                 " const raw = path => fetch('shell-ipc://localhost/' + path, {method: 'POST', headers});"
                 " window.stalled = await raw('__shell__/open');"
                 " await raw(encodeURIComponent('plugin:event|listen') + '?' + encodeURIComponent("
                 "   JSON.stringify({event: 'big', target: {kind: 'Any'}, handler: 1}))); return true;");
        }
        state.counters["load1"] = load_average();
        state.counters["rss_before_mib"] = static_cast<double>(shell_test::resident_kib()) / 1024.0;
        PeakResident peak;
        const auto times = s.js("const p = 'x'.repeat(1 << 20); let slowest = 0; const t0 = performance.now();"
                                " for (let i = 0; i < 600; i++) { const t = performance.now();"
                                // Beyond the stalled document's budget each emit fails; it is timed all the same.
                                "   await __SHELL__.event.emit('big', p).catch(() => {});"
                                "   slowest = Math.max(slowest, performance.now() - t); }"
                                " return [performance.now() - t0, slowest];", 600);
        const bool answered = times.contains("ok") && times["ok"].is_array();
        const double all = answered ? times["ok"][0].get<double>() : -1;
        state.SetIterationTime(all > 0 ? all / 1000 : 600);
        state.counters["emits_ms"] = all;
        state.counters["slowest_emit_ms"] = answered ? times["ok"][1].get<double>() : -1;
        state.counters["rss_peak_mib"] = peak.mib();
        state.counters["rss_after_mib"] = static_cast<double>(shell_test::resident_kib()) / 1024.0;
    }
}

// Puts each run against its reference of the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            auto& counters = results_[run.run_name.function_name + "/" + run.run_name.args];
            for (const auto& [name, counter] : run.counters) counters[name] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        ratio("BM_FanOut/1000", "BM_FanOut/1", "emit_answer_ms", "fan-out to 1000 listeners: emit answered in");
        ratio("BM_FanOut/1000", "BM_FanOut/1", "all_received_ms", "fan-out to 1000 listeners: all received in");
        ratio("BM_NeverPulls/1", "BM_NeverPulls/0", "emits_ms", "600 emits of 1 MiB with a never-pulling listener:");
        ratio("BM_NeverPulls/1", "BM_NeverPulls/0", "slowest_emit_ms", "  the slowest of them:");
        for (const auto& [name, counters] : results_) {
            std::printf("%s: resident %.0f MiB before, %.0f MiB at the peak (load average %.2f)\n", name.c_str(),
                        value(counters, "rss_before_mib"), value(counters, "rss_peak_mib"), value(counters, "load1"));
        }
    }

private:
    static double value(const std::map<std::string, double>& counters, const std::string& name) {
        auto it = counters.find(name);
        return it == counters.end() ? -1 : it->second;
    }
    void ratio(const std::string& run, const std::string& reference, const std::string& counter, const char* text) {
        if (!results_.count(run) || !results_.count(reference)) return;
        const double a = value(results_[run], counter);
        const double b = value(results_[reference], counter);
        std::printf("%s %.1f ms against %.1f ms for the reference: ratio %.2f\n", text, a, b, b > 0 ? a / b : -1);
    }
    std::map<std::string, std::map<std::string, double>> results_;
};

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter;
    return shell_bench::run_in_shell(argc, argv, kPage, [](Session& s) {
        benchmark::RegisterBenchmark("BM_FanOut", [&s](benchmark::State& state) { fan_out(state, s); })
            ->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
        benchmark::RegisterBenchmark("BM_NeverPulls", [&s](benchmark::State& state) { never_pulls(state, s); })
            ->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
    }, reporter);
}
