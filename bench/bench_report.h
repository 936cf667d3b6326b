#pragma once
// What the benchmark programs share: the load average printed next to their figures, and a
// reporter that keeps each benchmark's time by its name for the ratios said at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench_report {

// The machine's load over the last minute.
inline double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

// Real time per iteration, in the benchmark's own unit, by the benchmark's function name.
using Times = std::map<std::string, double>;

// The console's report; at its end, `summary` gets the times of the benchmarks that ran
// without an error.
class TimesReporter : public benchmark::ConsoleReporter {
public:
    explicit TimesReporter(std::function<void(const Times&)> summary) : summary_(std::move(summary)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        summary_(times_);
    }

private:
    std::function<void(const Times&)> summary_;
    Times times_;
};

// Runs the benchmarks the command line asks for, then hands their times to `summary`.
inline int run_with_summary(int argc, char** argv, std::function<void(const Times&)> summary) {
    benchmark::Initialize(&argc, argv);
    TimesReporter reporter(std::move(summary));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// The console's report; at its end, one line for each benchmark run that ended without an
// error, as `line` words it from the run's counters (a missing counter reads -1).
class LinesReporter : public benchmark::ConsoleReporter {
public:
    using Counter = std::function<double(const char* name)>;
    using Line = std::function<std::string(const Run& run, const Counter& counter)>;
    explicit LinesReporter(Line line) : line_(std::move(line)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            lines_.push_back(line_(run, [&run](const char* name) {
                auto it = run.counters.find(name);
                return it == run.counters.end() ? -1.0 : it->second.value;
            }));
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& line : lines_) std::printf("%s\n", line.c_str());
    }

private:
    Line line_;
    std::vector<std::string> lines_;
};

}  // namespace bench_report
