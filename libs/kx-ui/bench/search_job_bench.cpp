// The search window's query job over the engine's 1,000,000-entry synthetic index
// (kx-search bench/synthetic_tree.h) with the default search settings: one All-tab job of a
// one-word query (limit 500, the 51-entry catalogue, a fixed list of 12 windows) from
// `start_search` until its batch is in the slot, beside `search_files` alone on the same query,
// and `start_search` by itself; then the window's whole road from the query to the screen:
// `start_search`, the job, the results message's handling and one paint on the recording canvas;
// and one paint alone of 500 and of 1,000,000 results, as a list and as a grid. Host build only: cmake --preset
// host-bench && cmake --build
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

#include "kx/core/palette.h"
#include "kx/search/index_file.h"
#include "kx/search/search_state.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/search_window/search_job.h"
#include "kx/ui/search_window/search_paint.h"
#include "kx/ui/search_window/search_state.h"
#include "kx/ui/search_window/search_window.h"
#include "synthetic_tree.h"

namespace kx::ui::search_window {
namespace {

constexpr const char* kWord = "config";

// The engine with a fixed window list; a post wakes the waiting benchmark.
class BenchLink : public EngineSearchLink {
public:
    explicit BenchLink(search::SearchState& state) : EngineSearchLink(state) {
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
    static const search::SearchIndex index = search::bench::build_synthetic_index(
        search::bench::synthetic_tree(search::bench::kDefaultSeed, search::bench::kDefaultEntries));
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
        search::build_launch_catalogue(config::SearchCfg::make_default(), [](std::string_view) {
            return std::optional<std::string>{};
        }).entries);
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

// One cold iteration: an index just loaded and published, a fresh window state (`prepare` adds to
// it untimed), the processor caches flushed, then `run` timed; `run` stops the timer itself.
template <typename Prepare, typename Run>
void cold_iteration(benchmark::State& bench, Prepare prepare, Run run) {
    bench.PauseTiming();
    {
        const std::unique_ptr<search::SearchState> search = loaded_state();
        auto link = std::make_shared<BenchLink>(*search);
        SearchWindowState state = window_state(link);
        prepare(state);
        search::bench::flush_processor_caches();
        bench.ResumeTiming();
        run(state, *link);
    }
    bench.ResumeTiming();
}

void BM_AllTabJobCold(benchmark::State& bench) {
    std::size_t results = 0;
    for (auto _ : bench) {
        cold_iteration(
            bench, [](SearchWindowState&) {},
            [&](SearchWindowState& state, BenchLink& link) { results = run_job(bench, state, link); });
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

// A frame on a recording canvas that starts empty every time.
class BenchTarget : public SearchRenderTarget {
public:
    Canvas* begin_frame(Color) override {
        canvas_.clear();
        return &canvas_;
    }
    void end_frame() override { benchmark::DoNotOptimize(canvas_.calls().size()); }
    void resize(std::uint32_t, std::uint32_t) override {}

private:
    RecordingCanvas canvas_;
};

constexpr PaintGeometry kWindowSize{1160, 680, 1.0};

void make_paintable(SearchWindowState& state) {
    state.palette = palette::resolve_theme_palette("light");
    state.target = std::make_unique<BenchTarget>();
    state.services.index_status_text = [] { return std::string("已索引 1000000 项"); };
}

// From `start_search` until the batch was taken in and painted once.
void run_query_to_paint(benchmark::State& bench, SearchWindowState& state, BenchLink& link) {
    const std::uint64_t before = link.posts();
    start_search(state, kWord);
    link.wait_posts(before + 1);
    on_search_results(state);
    paint_search_window(state, kWindowSize);
    bench.PauseTiming();
    benchmark::DoNotOptimize(state.row_rects.size());
}

void BM_QueryToPaintWarm(benchmark::State& bench) {
    auto link = std::make_shared<BenchLink>(warm_state());
    SearchWindowState state = window_state(link);
    make_paintable(state);
    for (auto _ : bench) {
        run_query_to_paint(bench, state, *link);
        bench.ResumeTiming();
    }
    bench.counters["results"] = static_cast<double>(state.results.size());
}

void BM_QueryToPaintCold(benchmark::State& bench) {
    std::size_t results = 0;
    for (auto _ : bench) {
        cold_iteration(bench, make_paintable, [&](SearchWindowState& state, BenchLink& link) {
            run_query_to_paint(bench, state, link);
            results = state.results.size();
        });
    }
    bench.counters["results"] = static_cast<double>(results);
}

// A window holding `count` file results, scrolled to the middle.
SearchWindowState painted_window(std::int64_t count, bool grid) {
    SearchWindowState state;
    make_paintable(state);
    state.grid = grid;
    state.results.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        search::SearchHit hit;
        hit.name = "config_" + std::to_string(i) + ".json";
        hit.path = "D:\\projects\\release\\" + hit.name;
        hit.size = 4096 + i;
        hit.mtime = 1700000000;
        state.results.emplace_back(std::move(hit));
    }
    state.selected = static_cast<std::uint64_t>(count / 2);
    state.list_scroll = static_cast<float>(count / 2) * (grid ? 136.0f / 5 : 48.0f);
    return state;
}

// Arguments: the result count and 1 for the grid.
void BM_PaintWarm(benchmark::State& bench) {
    SearchWindowState state = painted_window(bench.range(0), bench.range(1) != 0);
    for (auto _ : bench) {
        paint_search_window(state, kWindowSize);
    }
    bench.counters["cells"] = static_cast<double>(state.row_rects.size());
}

void BM_PaintCold(benchmark::State& bench) {
    SearchWindowState state = painted_window(bench.range(0), bench.range(1) != 0);
    for (auto _ : bench) {
        bench.PauseTiming();
        search::bench::flush_processor_caches();
        bench.ResumeTiming();
        paint_search_window(state, kWindowSize);
    }
    bench.counters["cells"] = static_cast<double>(state.row_rects.size());
}

double minimum(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

void register_cases() {
    // The jobs run on their own threads: the benchmark's thread only waits, so the iterations
    // are counted by the clock, not by its processor time.
    for (auto* b : {benchmark::RegisterBenchmark("BM_AllTabJobWarm", BM_AllTabJobWarm),
                    benchmark::RegisterBenchmark("BM_SearchFilesWarm", BM_SearchFilesWarm)}) {
        b->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(9)
            ->ComputeStatistics("min", minimum)
            ->ReportAggregatesOnly(true);
    }
    // Each iteration waits for its job untimed, so a fixed count keeps the run short.
    benchmark::RegisterBenchmark("BM_StartSearch", BM_StartSearch)
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(40)
        ->Repetitions(9)
        ->ComputeStatistics("min", minimum)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("BM_QueryToPaintWarm", BM_QueryToPaintWarm)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(9)
        ->ComputeStatistics("min", minimum)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("BM_PaintWarm", BM_PaintWarm)
        ->ArgsProduct({{500, 1000000}, {0, 1}})
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(5)
        ->ComputeStatistics("min", minimum)
        ->ReportAggregatesOnly(true);
    // Each iteration flushes the caches untimed, so a fixed count keeps the run short.
    benchmark::RegisterBenchmark("BM_PaintCold", BM_PaintCold)
        ->ArgsProduct({{500, 1000000}, {0, 1}})
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(20)
        ->Repetitions(5)
        ->ComputeStatistics("min", minimum)
        ->ReportAggregatesOnly(true);
    for (auto* b : {benchmark::RegisterBenchmark("BM_AllTabJobCold", BM_AllTabJobCold),
                    benchmark::RegisterBenchmark("BM_SearchFilesCold", BM_SearchFilesCold),
                    benchmark::RegisterBenchmark("BM_QueryToPaintCold", BM_QueryToPaintCold)}) {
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
