// The file search over an index of 1,000,000 synthetic paths (bench/synthetic_tree.h), with the
// default search settings (limit 500, pinyin on, the default skip names and excluded folders).
// Host build only: cmake --preset host-bench && cmake --build --preset host-bench
//
// BM_Warm/<case>: the same query again and again on one index. BM_Cold/<case>: the first search
// of an index just loaded from its cache file and published, with the processor caches flushed
// in between (a search right after start-up or after a rebuild).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kx/core/config/search.h"
#include "kx/search/filters.h"
#include "kx/search/index_builder.h"
#include "kx/search/index_file.h"
#include "kx/search/search_files.h"
#include "kx/search/search_state.h"
#include "synthetic_tree.h"

namespace kx::search {
namespace {

constexpr std::uint32_t kNow = 1800000000;
constexpr std::uint64_t kLimit = 500;

struct Case {
    const char* name;
    const char* text;
    std::uint8_t sort_mode = 0;
    bool descending = false;
    bool chinese_first = false;
};

// The cases of the evaluation's budgets, then the rare and mixed ones.
const Case kCases[] = {
    {"OneWordAscii", "config"},
    {"NoMatch", "zqxjv"},
    {"TwoWordsWithAncestors", "src main"},
    {"TwoWords", "budget final"},
    {"ChineseTerm", "报告"},
    {"PinyinInitials", "bg"},
    {"ExtensionOnly", "ext:pdf"},
    {"EmptyQueryByTime", "", 3, true, true},
    {"RareWordWithDigits", "release1530"},
    {"HanAndDigits", "报告765"},
};

SearchQuery query_of(const Case& c) {
    SearchQuery q;
    q.text = c.text;
    q.limit = kLimit;
    q.pinyin = true;
    q.sort_mode = c.sort_mode;
    q.descending = c.descending;
    q.chinese_first = c.chinese_first;
    return q;
}

const FilterSettings& default_settings() {
    static const FilterSettings settings = filter_settings_of(config::SearchCfg::make_default());
    return settings;
}

const SearchIndex& index() {
    static const SearchIndex built = [] {
        SearchIndex made =
            bench::build_synthetic_index(bench::synthetic_tree(bench::kDefaultSeed, bench::kDefaultEntries));
        prepare_search_tables(made);
        return made;
    }();
    return built;
}

std::filesystem::path cache_file() {
    static const std::filesystem::path path = [] {
        const std::filesystem::path file =
            std::filesystem::temp_directory_path() / "kx_search_files_bench" / "search_index.bin";
        if (!save_search_index(file, index())) {
            std::abort();
        }
        return file;
    }();
    return path;
}

// The same query on the same index, again and again.
void run_again(benchmark::State& state, const SearchIndex& on, const SearchQuery& query) {
    std::size_t hits = 0;
    for (auto _ : state) {
        const std::vector<SearchHit> found = search_files(on, default_settings(), query, kNow);
        hits = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["hits"] = static_cast<double>(hits);
}

void BM_Warm(benchmark::State& state, const Case& c) {
    run_again(state, index(), query_of(c));
}

void BM_Cold(benchmark::State& state, const Case& c) {
    const SearchQuery query = query_of(c);
    const std::filesystem::path file = cache_file();
    std::size_t hits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            SearchState search;
            search.set_search_settings(config::SearchCfg::make_default());
            auto loaded = load_search_index(file, 2);
            if (!loaded) {
                state.SkipWithError(loaded.error().c_str());
                break;
            }
            search.publish_index(std::move(*loaded), "loaded");
            const std::shared_ptr<const SearchIndex> published = search.index();
            bench::flush_processor_caches();
            state.ResumeTiming();
            const std::vector<SearchHit> found = search_files(*published, default_settings(), query, kNow);
            state.PauseTiming();
            hits = found.size();
        }
        state.ResumeTiming();
    }
    state.counters["hits"] = static_cast<double>(hits);
}

// The index with its tables, as a published index holds it.
void BM_IndexMemory(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(index_memory_bytes(index()));
    }
    state.counters["entries"] = static_cast<double>(index().entry_count);
    state.counters["held_MB"] = static_cast<double>(index_memory_bytes(index())) / 1e6;
}

// Long pasted queries over 100,000 names: only the first terms and extensions count.
const SearchIndex& small_index() {
    static const SearchIndex built = [] {
        SearchIndex made = bench::build_synthetic_index(bench::synthetic_tree(bench::kDefaultSeed, 100000));
        prepare_search_tables(made);
        return made;
    }();
    return built;
}

std::string repeated(std::string_view word, std::size_t count, std::string_view between) {
    std::string text;
    for (std::size_t k = 0; k < count; ++k) {
        text.append(k == 0 ? "" : between).append(word).append(std::to_string(k));
    }
    return text;
}

void run_small(benchmark::State& state, const std::string& text) {
    run_again(state, small_index(), query_of(Case{.name = "", .text = text.c_str()}));
}

void BM_ManyTerms(benchmark::State& state) {
    run_small(state, repeated("报a", 32000, " "));
}

void BM_LongExtensionList(benchmark::State& state) {
    run_small(state, "ext:pdf;" + repeated("x", 16000, ";"));
}

// Medians of repeated runs are the figures to report; the minimum shows what a quiet machine
// gives when neighbours share this one.
double minimum(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

void register_cases() {
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark((std::string("BM_Warm/") + c.name).c_str(), BM_Warm, c)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(9)
            ->ComputeStatistics("min", minimum)
            ->ReportAggregatesOnly(true);
    }
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark((std::string("BM_Cold/") + c.name).c_str(), BM_Cold, c)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(9)
            ->ComputeStatistics("min", minimum)
            ->ReportAggregatesOnly(true);
    }
    benchmark::RegisterBenchmark("BM_IndexMemory", BM_IndexMemory)->Iterations(1);
    for (auto* b : {benchmark::RegisterBenchmark("BM_ManyTerms", BM_ManyTerms),
                    benchmark::RegisterBenchmark("BM_LongExtensionList", BM_LongExtensionList)}) {
        b->Unit(benchmark::kMillisecond)->Repetitions(9)->ComputeStatistics("min", minimum)->ReportAggregatesOnly(true);
    }
}

}  // namespace
}  // namespace kx::search

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kx::search::register_cases();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / "kx_search_files_bench", ec);
    return 0;
}
