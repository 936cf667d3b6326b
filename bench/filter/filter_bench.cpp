// What the invocation scheme's frame rule costs a start: compiled by the engine (a start
// with nothing kept) against loaded from the list an earlier start kept, both with the
// folder's tidying, measured in the same run. Prints the ratio and the load average.

#include <benchmark/benchmark.h>

#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench_report.h"
#include "shell/gtk/bridge/invoke_filter.h"

namespace {

namespace fs = std::filesystem;

// Prefixes like the program's own: its content, its site and the site's subdomains, and the
// development server.
const std::string& rules() {
    static const std::string text = shell::gtk::invoke_filter_rules(
        "shell-ipc", {"^shell://localhost/", "^https://dorvimesh\\.space/", "^blob:https://dorvimesh\\.space/",
                      "^https://[^/@]*\\.dorvimesh\\.space/", "^blob:https://[^/@]*\\.dorvimesh\\.space/",
                      "^http://localhost:3000/", "^blob:http://localhost:3000/"});
    return text;
}

class Scratch {
public:
    Scratch() {
        gchar* made = g_dir_make_tmp("bench-filter-XXXXXX", nullptr);
        path_ = made ? made : "";
        g_free(made);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void BM_Compile(benchmark::State& state) {
    Scratch scratch;
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ignored;
        fs::remove_all(scratch.path() / "kept", ignored);
        state.ResumeTiming();
        auto filter = shell::gtk::InvokeFilter::open(rules(), scratch.path() / "kept");
        if (!filter || !(*filter)->compiled()) state.SkipWithError("the rule was not compiled");
    }
}

void BM_Load(benchmark::State& state) {
    Scratch scratch;
    if (!shell::gtk::InvokeFilter::open(rules(), scratch.path() / "kept")) state.SkipWithError("no rule");
    for (auto _ : state) {
        auto filter = shell::gtk::InvokeFilter::open(rules(), scratch.path() / "kept");
        if (!filter || (*filter)->compiled()) state.SkipWithError("the rule was not loaded");
    }
}

BENCHMARK(BM_Compile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void summary(const bench_report::Times& times) {
    if (!times.count("BM_Compile") || !times.count("BM_Load")) return;
    const double compiled = times.at("BM_Compile");
    const double loaded = times.at("BM_Load");
    std::printf("frame rule compiled %.3f ms, loaded %.3f ms: compiled / loaded = %.1f (load average %.2f)\n",
                compiled, loaded, compiled / loaded, bench_report::load_average());
}

}  // namespace

int main(int argc, char** argv) { return bench_report::run_with_summary(argc, argv, summary); }
