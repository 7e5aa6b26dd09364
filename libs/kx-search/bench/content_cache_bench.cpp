// Loading and saving content_index.bin: 2,900 documents (the most a load takes) of 4,000 or
// 16,000 characters, half Latin words, half Chinese. Cold: the first load of a fresh process
// after the processor caches were flushed; warm: repeated loads.
// Host build only: cmake --preset host-bench && cmake --build --preset host-bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "document_texts.h"
#include "kx/search/content_cache.h"
#include "kx/search/search_state.h"
#include "synthetic_tree.h"

namespace kx::search {
namespace {

constexpr std::size_t kDocuments = kContentLoadMaxEntries;

ContentCache make_cache(std::size_t chars) {
    std::mt19937_64 rng(bench::kDefaultSeed);
    ContentCache cache;
    cache.reserve(kDocuments);
    for (std::size_t i = 0; i < kDocuments; ++i) {
        cache.emplace("c:\\users\\bench\\documents\\project " + std::to_string(i % 40) + "\\report " +
                          std::to_string(i) + ".docx",
                      ContentEntry{.stamp = 1700000000 + static_cast<std::uint32_t>(i),
                                   .text = bench::document_text(rng, chars)});
    }
    return cache;
}

std::filesystem::path bench_dir(std::size_t chars) {
    return std::filesystem::temp_directory_path() / ("kx_content_bench_" + std::to_string(chars));
}

double text_megabytes(const ContentCache& cache) {
    std::size_t bytes = 0;
    for (const auto& [key, entry] : cache) {
        bytes += key.size() + entry.text.size();
    }
    return static_cast<double>(bytes) / 1e6;
}

// The file of an earlier run, or a new one (then run the suite again for a cold figure that
// made no cache in the process first).
const std::filesystem::path& saved_file(std::size_t chars) {
    static std::filesystem::path paths[2];
    std::filesystem::path& path = paths[chars > 4000 ? 1 : 0];
    if (path.empty()) {
        path = content_index_path(bench_dir(chars));
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
            return path;
        }
        if (!save_content_cache(path, make_cache(chars))) {
            path.clear();
        }
    }
    return path;
}

void BM_SaveContentCache(benchmark::State& state) {
    const auto chars = static_cast<std::size_t>(state.range(0));
    const ContentCache cache = make_cache(chars);
    const std::filesystem::path path = content_index_path(bench_dir(chars));
    for (auto _ : state) {
        if (!save_content_cache(path, cache)) {
            state.SkipWithError("save failed");
        }
    }
    std::error_code ec;
    state.counters["text_MB"] = text_megabytes(cache);
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path, ec)) / 1e6;
}

// What start-up does: read the file into the state's slot.
void load_into_state(benchmark::State& state) {
    const auto chars = static_cast<std::size_t>(state.range(0));
    const std::filesystem::path& path = saved_file(chars);
    if (path.empty()) {
        state.SkipWithError("no file");
        return;
    }
    std::size_t entries = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench::flush_processor_caches();
        SearchState search;
        search.set_data_dir(path.parent_path());
        state.ResumeTiming();
        load_content_cache(search);
        entries = search.content_cache_size();
        state.PauseTiming();
        search.publish_content_cache(nullptr);  // frees the map outside the timing
        state.ResumeTiming();
    }
    if (entries != kDocuments) {
        state.SkipWithError("load failed");
    }
    state.counters["entries"] = static_cast<double>(entries);
}

void BM_LoadContentCacheCold(benchmark::State& state) {
    load_into_state(state);
}

void BM_LoadContentCacheWarm(benchmark::State& state) {
    load_into_state(state);
}

// Cold first, each size once, in a process that has loaded nothing yet.
BENCHMARK(BM_LoadContentCacheCold)->Arg(4000)->Arg(16000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadContentCacheWarm)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveContentCache)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kx::search

BENCHMARK_MAIN();
