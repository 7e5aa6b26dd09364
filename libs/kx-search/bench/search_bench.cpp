// The file search over an index of 1,000,000 synthetic paths (bench/synthetic_tree.h).
// Host build only: cmake --preset host-bench && cmake --build --preset host-bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kx/search/filters.h"
#include "kx/search/search_files.h"
#include "synthetic_tree.h"

namespace kx::search {
namespace {

constexpr std::uint32_t kNow = 1800000000;
constexpr std::uint64_t kLimit = 500;

const SearchIndex& index() {
    static const SearchIndex built =
        bench::build_synthetic_index(bench::synthetic_tree(bench::kDefaultSeed, bench::kDefaultEntries));
    return built;
}

void run_query(benchmark::State& state, const SearchQuery& query) {
    const FilterSettings settings{.skip_exts = {}, .skip_names = {"~$*"}, .exclude_dirs = {}};
    index();
    std::size_t hits = 0;
    for (auto _ : state) {
        const std::vector<SearchHit> found = search_files(index(), settings, query, kNow);
        hits = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["hits"] = static_cast<double>(hits);
}

SearchQuery make_query(std::string text, bool pinyin = false) {
    SearchQuery q;
    q.text = std::move(text);
    q.limit = kLimit;
    q.pinyin = pinyin;
    return q;
}

void BM_OneWordAscii(benchmark::State& state) {
    run_query(state, make_query("config"));
}

void BM_NoMatch(benchmark::State& state) {
    run_query(state, make_query("zqxjv"));
}

void BM_TwoWordsWithAncestors(benchmark::State& state) {
    run_query(state, make_query("src main"));
}

void BM_ChineseTerm(benchmark::State& state) {
    run_query(state, make_query("报告", true));
}

void BM_PinyinInitials(benchmark::State& state) {
    run_query(state, make_query("bg", true));
}

void BM_ExtensionOnly(benchmark::State& state) {
    run_query(state, make_query("ext:pdf"));
}

void BM_EmptyQueryByTime(benchmark::State& state) {
    SearchQuery q = make_query("");
    q.sort_mode = 3;
    q.descending = true;
    q.chinese_first = true;
    run_query(state, q);
}

// Medians of repeated runs are the figures to report.
#define KX_SEARCH_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true)
KX_SEARCH_BENCH(BM_OneWordAscii);
KX_SEARCH_BENCH(BM_NoMatch);
KX_SEARCH_BENCH(BM_TwoWordsWithAncestors);
KX_SEARCH_BENCH(BM_ChineseTerm);
KX_SEARCH_BENCH(BM_PinyinInitials);
KX_SEARCH_BENCH(BM_ExtensionOnly);
KX_SEARCH_BENCH(BM_EmptyQueryByTime);

}  // namespace
}  // namespace kx::search

BENCHMARK_MAIN();
