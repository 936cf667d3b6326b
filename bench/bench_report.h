#pragma once
// What the benchmark programs share: the load average printed next to their figures, and a
// reporter that keeps each benchmark's time by its name for the ratios said at the end.

#include <benchmark/benchmark.h>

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

}  // namespace bench_report
