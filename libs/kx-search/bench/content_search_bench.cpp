// One content search over the 1,000,000-entry synthetic index, every candidate document cached
// with a 16,000-character text (half Latin words, half Chinese): a Latin word found nowhere, a
// Chinese word found nowhere and a regular expression, answered from the cache without opening a
// file; and the candidate selection alone. Cold: the first search of the process.
// Host build only: cmake --preset host-bench && cmake --build --preset host-bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>

#include "document_texts.h"
#include "kx/core/thread_pool.h"
#include "kx/search/content_cache.h"
#include "kx/search/content_search.h"
#include "kx/search/search_state.h"
#include "synthetic_tree.h"

namespace kx::search {
namespace {

constexpr std::size_t kChars = 16'000;

struct Fixture {
    SearchState state;
    std::size_t candidates = 0;
    double text_mb = 0;
};

// The index, then a cache entry for each candidate with its stamp, so nothing is opened.
Fixture& fixture() {
    static Fixture* const f = [] {
        auto* made = new Fixture;
        made->state.publish_index(
            bench::build_synthetic_index(bench::synthetic_tree(bench::kDefaultSeed, bench::kDefaultEntries)), "ready");
        const std::vector<SearchHit> candidates = find_content_candidates(made->state, {});
        std::mt19937_64 rng(bench::kDefaultSeed);
        ContentCache cache;
        std::size_t bytes = 0;
        for (const SearchHit& hit : candidates) {
            ContentEntry entry{.stamp = static_cast<std::uint32_t>(hit.mtime),
                               .text = bench::document_text(rng, kChars)};
            bytes += entry.text.size();
            cache.insert_or_assign(content_cache_key(hit.path), std::move(entry));
        }
        made->candidates = candidates.size();
        made->text_mb = static_cast<double>(bytes) / 1e6;
        made->state.publish_content_cache(std::make_shared<const ContentCache>(std::move(cache)));
        return made;
    }();
    return *f;
}

std::atomic<std::size_t> opened{0};

// Counts what would be opened: only candidates whose key another one's path shares (paths that
// differ in case alone), as the cache holds one stamp per key.
const ContentSearchEnv& no_files_env() {
    static const ContentSearchEnv env{.extract =
                                          [](const std::filesystem::path&) {
                                              ++opened;
                                              return std::optional<std::string>();
                                          },
                                      .now = {},
                                      .spawn_save = {}};
    return env;
}

void run_search(benchmark::State& state, const std::string& text) {
    Fixture& f = fixture();
    const ContentSearchEnv& env = no_files_env();
    std::size_t hits = 0;
    opened = 0;
    for (auto _ : state) {
        hits = search_content(f.state, text, false, 200, std::nullopt, {}, env).size();
    }
    state.counters["candidates"] = static_cast<double>(f.candidates);
    state.counters["text_MB"] = f.text_mb;
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["opened_per_search"] = static_cast<double>(opened.load()) / static_cast<double>(state.iterations());
    state.counters["workers"] = static_cast<double>(core::thread_pool().worker_count());
}

const std::string kLatinNowhere = "qx7zvk";
const std::string kChineseNowhere = "\u9f98\u9f98";  // outside the texts' Han range
const std::string kRegex = "/zq+x[0-9]{3}v/";

void BM_ContentSearchLatinNowhereCold(benchmark::State& state) {
    run_search(state, kLatinNowhere);
}
void BM_ContentSearchLatinNowhere(benchmark::State& state) {
    run_search(state, kLatinNowhere);
}
void BM_ContentSearchChineseNowhere(benchmark::State& state) {
    run_search(state, kChineseNowhere);
}
void BM_ContentSearchRegex(benchmark::State& state) {
    run_search(state, kRegex);
}

void BM_ContentCandidates(benchmark::State& state) {
    Fixture& f = fixture();
    std::size_t count = 0;
    for (auto _ : state) {
        count = find_content_candidates(f.state, {}).size();
    }
    state.counters["candidates"] = static_cast<double>(count);
}

// Cold first: the first search of the process (the pool starts, the texts are first read).
BENCHMARK(BM_ContentSearchLatinNowhereCold)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContentSearchLatinNowhere)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContentSearchChineseNowhere)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContentSearchRegex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContentCandidates)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kx::search

BENCHMARK_MAIN();
