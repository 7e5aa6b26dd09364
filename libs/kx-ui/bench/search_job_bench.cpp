// The search window's query job over the engine's 1,000,000-entry synthetic index
// (kx-search bench/synthetic_tree.h) with the default search settings: one All-tab job of a
// one-word query (limit 500, the 51-entry catalogue, a fixed list of 12 windows) from
// `start_search` until its batch is in the slot, beside `search_files` alone on the same query,
// and `start_search` by itself. Host build only: cmake --preset host-bench && cmake --build
// --preset host-bench --target kx_ui_search_job_bench
//
// BM_*Warm: the same query again and again on one published index. BM_*Cold: the first job or
// search after an index was loaded from its cache file and published, with the processor caches
// flushed in between.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kx/search/index_file.h"
#include "kx/search/search_state.h"
#include "kx/ui/search_window/search_job.h"
#include "kx/ui/search_window/search_state.h"
#include "synthetic_tree.h"

namespace kx::ui::search_window {
namespace {

constexpr const char* kWord = "config";

// The engine with a fixed window list; a post wakes the waiting benchmark.
class BenchLink : public EngineSearchLink {
public:
    explicit BenchLink(const search::SearchState& state) : EngineSearchLink(state) {
        for (std::uint32_t k = 0; k < 12; ++k) {
            windows_.push_back(search::WindowFacts{
                .handle = 10 + k, .pid = 2, .visible = true, .title = "config editor " + std::to_string(k)});
        }
    }
    std::vector<search::LaunchEntry> search_open_windows(std::span<const search::CompiledTerm> terms,
                                                         bool pinyin) override {
        return search::search_open_windows(windows_, 1, terms, pinyin);
    }
    bool post_results(std::uint64_t) override {
        const std::scoped_lock hold(lock_);
        ++posts_;
        posted_.notify_all();
        return true;
    }
    void wait_posts(std::uint64_t count) {
        std::unique_lock hold(lock_);
        posted_.wait(hold, [&] { return posts_ >= count; });
    }
    [[nodiscard]] std::uint64_t posts() {
        const std::scoped_lock hold(lock_);
        return posts_;
    }

private:
    std::vector<search::WindowFacts> windows_;
    std::mutex lock_;
    std::condition_variable posted_;
    std::uint64_t posts_ = 0;
};

const search::SearchIndex& built_index() {
    static const search::SearchIndex index =
        search::bench::build_synthetic_index(search::bench::synthetic_tree(search::bench::kDefaultSeed,
                                                                           search::bench::kDefaultEntries));
    return index;
}

std::filesystem::path cache_file() {
    static const std::filesystem::path path = [] {
        const std::filesystem::path file =
            std::filesystem::temp_directory_path() / "kx_ui_search_job_bench" / "search_index.bin";
        if (!search::save_search_index(file, built_index())) {
            std::abort();
        }
        return file;
    }();
    return path;
}

// A search state with the synthetic index loaded from its cache file and published.
std::unique_ptr<search::SearchState> loaded_state() {
    auto state = std::make_unique<search::SearchState>();
    state->set_search_settings(config::SearchCfg::make_default());
    auto loaded = search::load_search_index(cache_file(), 2);
    if (!loaded) {
        std::abort();
    }
    state->publish_index(std::move(*loaded), "loaded");
    return state;
}

search::SearchState& warm_state() {
    static const std::unique_ptr<search::SearchState> state = loaded_state();
    return *state;
}

// The window's state as it opens, with the catalogue of a machine without Start menus.
SearchWindowState window_state(std::shared_ptr<BenchLink> link) {
    SearchWindowState state;
    state.catalogue = std::make_shared<const std::vector<search::LaunchEntry>>(
        search::build_launch_catalogue(config::SearchCfg::make_default(),
                                       [](std::string_view) { return std::optional<std::string>{}; })
            .entries);
    state.link = std::move(link);
    return state;
}

search::SearchQuery file_query() {
    search::SearchQuery query;
    query.text = kWord;
    query.limit = 500;
    query.pinyin = true;
    query.descending = true;
    query.chinese_first = true;
    return query;
}

// One job from `start_search` until its batch is in the slot; the batch is taken out and freed
// with the timer stopped. Returns the batch's size.
std::size_t run_job(benchmark::State& bench, SearchWindowState& state, BenchLink& link) {
    const std::uint64_t before = link.posts();
    start_search(state, kWord);
    link.wait_posts(before + 1);
    bench.PauseTiming();
    const std::optional<SearchResultBatch> batch = state.result_slot->take();
    const std::size_t size = batch ? batch->results.size() : 0;
    return size;
}

void BM_AllTabJobWarm(benchmark::State& bench) {
    auto link = std::make_shared<BenchLink>(warm_state());
    SearchWindowState state = window_state(link);
    std::size_t results = 0;
    for (auto _ : bench) {
        results = run_job(bench, state, *link);
        bench.ResumeTiming();
    }
    bench.counters["results"] = static_cast<double>(results);
}

void BM_SearchFilesWarm(benchmark::State& bench) {
    const search::SearchQuery query = file_query();
    std::size_t hits = 0;
    for (auto _ : bench) {
        hits = search::search_files(warm_state(), query).size();
    }
    bench.counters["hits"] = static_cast<double>(hits);
}

void BM_AllTabJobCold(benchmark::State& bench) {
    std::size_t results = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        {
            const std::unique_ptr<search::SearchState> search = loaded_state();
            auto link = std::make_shared<BenchLink>(*search);
            SearchWindowState state = window_state(link);
            search::bench::flush_processor_caches();
            bench.ResumeTiming();
            results = run_job(bench, state, *link);
        }
        bench.ResumeTiming();
    }
    bench.counters["results"] = static_cast<double>(results);
}

void BM_SearchFilesCold(benchmark::State& bench) {
    const search::SearchQuery query = file_query();
    std::size_t hits = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        {
            const std::unique_ptr<search::SearchState> search = loaded_state();
            search::bench::flush_processor_caches();
            bench.ResumeTiming();
            hits = search::search_files(*search, query).size();
            bench.PauseTiming();
        }
        bench.ResumeTiming();
    }
    bench.counters["hits"] = static_cast<double>(hits);
}

// `start_search` alone: the job's thread runs on after the timer stops, and is waited for then.
void BM_StartSearch(benchmark::State& bench) {
    auto link = std::make_shared<BenchLink>(warm_state());
    SearchWindowState state = window_state(link);
    for (auto _ : bench) {
        const std::uint64_t before = link->posts();
        start_search(state, kWord);
        bench.PauseTiming();
        link->wait_posts(before + 1);
        static_cast<void>(state.result_slot->take());
        bench.ResumeTiming();
    }
}

double minimum(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

void register_cases() {
    for (auto* b : {benchmark::RegisterBenchmark("BM_AllTabJobWarm", BM_AllTabJobWarm),
                    benchmark::RegisterBenchmark("BM_SearchFilesWarm", BM_SearchFilesWarm)}) {
        b->Unit(benchmark::kMillisecond)->Repetitions(9)->ComputeStatistics("min", minimum)->ReportAggregatesOnly(true);
    }
    // Each iteration waits for its job untimed, so a fixed count keeps the run short.
    benchmark::RegisterBenchmark("BM_StartSearch", BM_StartSearch)
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(40)
        ->Repetitions(9)
        ->ComputeStatistics("min", minimum)
        ->ReportAggregatesOnly(true);
    for (auto* b : {benchmark::RegisterBenchmark("BM_AllTabJobCold", BM_AllTabJobCold),
                    benchmark::RegisterBenchmark("BM_SearchFilesCold", BM_SearchFilesCold)}) {
        b->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(9)
            ->ComputeStatistics("min", minimum)
            ->ReportAggregatesOnly(true);
    }
}

}  // namespace
}  // namespace kx::ui::search_window

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kx::ui::search_window::register_cases();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / "kx_ui_search_job_bench", ec);
    return 0;
}
