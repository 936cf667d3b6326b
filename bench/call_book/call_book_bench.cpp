// What a request costs the call book when it is full, against when it is empty:
//
// BM_Request/FULL: one request of a page call (the book's begin, the answer's finish, and
// what the next request says is settled), half of them the first call of a new document. With
// FULL = 1 the web view first holds 256 documents of 4,096 small answers each that the page
// never takes (the book lets the oldest go at its bytes' bound), so every new document pushes
// the idlest out; FULL = 0 is the reference, an empty book. Reports the mean time per request,
// the slowest one, and the ratio full to empty.
//
// Then the book is filled at its bounds each way its unit test fills a small one, and what it
// counts is put against its bound and against what the heap holds for it (every allocation of
// this program is counted); and the gone documents it remembers in its bytes are counted.
//
// Each run reports the one-minute load average it started with:
//   build/bench/call_book/bench_call_book

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <string>

#include "shell/gtk/bridge/call_book.h"

namespace {

// The heap's live bytes, with the allocator's header of each block.
std::atomic<long long> g_heap{0};

void* counted(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    g_heap += static_cast<long long>(malloc_usable_size(p) + sizeof(void*));
    return p;
}

void uncounted(void* p) {
    if (!p) return;
    g_heap -= static_cast<long long>(malloc_usable_size(p) + sizeof(void*));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace {

using shell::gtk::Caller;
using shell::gtk::CallAnswer;
using shell::gtk::CallBook;

double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

Caller caller(std::size_t i) { return Caller{1, "https://app.example.com", std::to_string(i) + std::string(32, 's')}; }

CallAnswer small_answer() { return CallAnswer{true, shell::share_text("\"1.0.12\"")}; }

void ignore(const CallAnswer*) {}

void answered(CallBook& book, const Caller& who, std::uint64_t id, CallAnswer answer) {
    book.begin(who, id, ignore, 0);
    book.finish(who, id, std::move(answer), 0);
}

// 256 documents of 4,096 answers each, never taken.
void fill(CallBook& book) {
    for (std::size_t d = 0; d < shell::gtk::kMaxCallingDocumentsPerWebview; ++d)
        for (std::uint64_t id = 1; id <= shell::gtk::kMaxCallsPerDocument; ++id) answered(book, caller(d), id, small_answer());
}

struct Fill {
    const char* name;
    void (*fill)(CallBook&);
};
const Fill kFills[] = {
    {"256 documents with 4,096 small answers each, never taken", fill},
    {"256 documents with 4,096 calls each that never end",
     [](CallBook& book) {
         for (std::size_t d = 0; d < shell::gtk::kMaxCallingDocumentsPerWebview; ++d)
             for (std::uint64_t id = 1; id <= shell::gtk::kMaxCallsPerDocument; ++id) book.begin(caller(d), id, ignore, 0);
     }},
    {"256 documents with an answer of 8 MiB each",
     [](CallBook& book) {
         for (std::size_t d = 0; d < shell::gtk::kMaxCallingDocumentsPerWebview; ++d)
             answered(book, caller(d), 1, CallAnswer{true, shell::share_text(std::string(8 << 20, 'x'))});
     }},
    {"256 documents with 2,048 scattered ids each",
     [](CallBook& book) {
         for (std::size_t d = 0; d < shell::gtk::kMaxCallingDocumentsPerWebview; ++d)
             for (std::uint64_t id = 1; id <= 8 * shell::gtk::kMaxDoneRangesPerDocument; id += 2) {
                 answered(book, caller(d), id, small_answer());
                 book.settled(caller(d), shell::gtk::Settled{0, {id}});
             }
     }},
};

double mib(double bytes) { return bytes / (1 << 20); }

void report_fills() {
    for (const Fill& f : kFills) {
        const long long heap_before = g_heap.load();
        CallBook book;
        f.fill(book);
        const double held = static_cast<double>(book.held_bytes(1));
        const double heap = static_cast<double>(g_heap.load() - heap_before);
        std::printf("%s: the book counts %.1f MiB (bound %zu MiB); the heap holds %.1f MiB for it: ratio %.2f\n",
                    f.name, mib(held), shell::gtk::kMaxHeldBytesPerWebview >> 20, mib(heap), heap / held);
    }
    // Gone documents that asked one call each, until their records fill the bound.
    const long long heap_before = g_heap.load();
    CallBook book;
    std::size_t ended = 0;
    for (; book.ended_bytes() + shell::gtk::kEndedBytes + shell::gtk::kEndedRangeBytes <= shell::gtk::kMaxEndedBytes;
         ++ended) {
        answered(book, caller(ended), 1, small_answer());
        book.webview_gone(1);
    }
    std::printf("%zu gone documents remembered in %zu MiB; the book counts %.1f MiB, the heap holds %.1f MiB\n", ended,
                shell::gtk::kMaxEndedBytes >> 20, mib(static_cast<double>(book.ended_bytes())),
                mib(static_cast<double>(g_heap.load() - heap_before)));
}

void request(benchmark::State& state) {
    const bool full = state.range(0) != 0;
    CallBook book;
    if (full) fill(book);
    state.counters["load1"] = load_average();
    std::size_t next_document = 1'000'000;
    std::uint64_t next_id = shell::gtk::kMaxCallsPerDocument + 1;
    double slowest = 0;
    std::uint64_t i = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // Half the requests come from a new document, half from one the book holds.
        const bool fresh = i % 2 == 0;
        const Caller who = fresh ? caller(next_document++) : caller(i % shell::gtk::kMaxCallingDocumentsPerWebview);
        const std::uint64_t id = fresh ? 1 : next_id++;
        book.settled(who, shell::gtk::Settled{1, {id - 1}});
        const auto begun = book.begin(who, id, ignore, 1);
        if (begun == CallBook::Begun::Run) book.finish(who, id, small_answer(), 1);
        benchmark::DoNotOptimize(begun);
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - t0;
        if (took.count() > slowest) { slowest = took.count(); state.counters["slowest_at"] = static_cast<double>(i); }
        ++i;
    }
    state.counters["slowest_us"] = slowest;
}

// Puts the full book against the empty one of the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            auto& values = results_[run.run_name.args];
            values["ns"] = run.GetAdjustedRealTime();
            for (const auto& [name, counter] : run.counters) values[name] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (!results_.count("0") || !results_.count("1")) return;
        auto& empty = results_["0"];
        auto& full = results_["1"];
        std::printf("a request with the book full %.0f ns against %.0f ns empty: ratio %.2f"
                    " (slowest %.0f us against %.0f us; load average %.2f)\n",
                    full["ns"], empty["ns"], full["ns"] / empty["ns"], full["slowest_us"], empty["slowest_us"],
                    full["load1"]);
    }

private:
    std::map<std::string, std::map<std::string, double>> results_;
};

}  // namespace

BENCHMARK(request)->Name("BM_Request")->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    report_fills();
    return 0;
}
