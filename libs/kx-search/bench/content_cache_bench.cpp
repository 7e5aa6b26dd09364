// Loading and saving content_index.bin: 2,900 documents (the most a load takes) of 4,000 or
// 16,000 characters, half Latin words, half Chinese. Cold: the first load of a fresh process
// after the processor caches were flushed; warm: repeated loads.
// Host build only: cmake --preset host-bench && cmake --build --preset host-bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>
#include <system_error>

#include "kx/search/content_cache.h"
#include "kx/search/search_state.h"
#include "synthetic_tree.h"

namespace kx::search {
namespace {

constexpr std::size_t kDocuments = kContentLoadMaxEntries;

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Words as documents hold them: a vocabulary of 4,000 Latin words of 2 to 9 letters and 3,000
// Chinese words of 1 to 3 common Han characters, each drawn with a skew towards the first ones.
struct Vocabulary {
    std::vector<std::string> latin;
    std::vector<std::string> chinese;
};

const Vocabulary& vocabulary() {
    static const Vocabulary words = [] {
        std::mt19937_64 rng(bench::kDefaultSeed + 1);
        std::uniform_int_distribution<int> letter('a', 'z');
        std::uniform_int_distribution<int> latin_length(2, 9);
        std::uniform_int_distribution<int> han(0x4E00, 0x4E00 + 3500);
        std::uniform_int_distribution<int> han_length(1, 3);
        Vocabulary v;
        for (int i = 0; i < 4000; ++i) {
            std::string word;
            for (int n = latin_length(rng); n > 0; --n) {
                word.push_back(static_cast<char>(letter(rng)));
            }
            v.latin.push_back(std::move(word));
        }
        for (int i = 0; i < 3000; ++i) {
            std::string word;
            for (int n = han_length(rng); n > 0; --n) {
                append_utf8(word, static_cast<char32_t>(han(rng)));
            }
            v.chinese.push_back(std::move(word));
        }
        return v;
    }();
    return words;
}

std::size_t skewed_pick(std::mt19937_64& rng, std::size_t size) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double x = u(rng);
    return static_cast<std::size_t>(x * x * static_cast<double>(size - 1));
}

// `chars` characters: the first half Latin words and spaces, the second half Chinese words, a
// line feed after about every 60 characters.
std::string document_text(std::mt19937_64& rng, std::size_t chars) {
    const Vocabulary& words = vocabulary();
    std::string text;
    std::size_t count = 0;
    std::size_t line = 0;
    while (count < chars / 2) {
        const std::string& word = words.latin[skewed_pick(rng, words.latin.size())];
        text.append(word).push_back(line > 60 ? '\n' : ' ');
        line = line > 60 ? 0 : line + word.size() + 1;
        count += word.size() + 1;
    }
    while (count < chars) {
        const std::string& word = words.chinese[skewed_pick(rng, words.chinese.size())];
        text.append(word);
        const std::size_t n = word.size() / 3;
        count += n;
        line += n;
        if (line > 60) {
            text.push_back('\n');
            ++count;
            line = 0;
        }
    }
    return text;
}

ContentCache make_cache(std::size_t chars) {
    std::mt19937_64 rng(bench::kDefaultSeed);
    ContentCache cache;
    cache.reserve(kDocuments);
    for (std::size_t i = 0; i < kDocuments; ++i) {
        cache.emplace("c:\\users\\bench\\documents\\project " + std::to_string(i % 40) + "\\report " +
                          std::to_string(i) + ".docx",
                      ContentEntry{.stamp = 1700000000 + static_cast<std::uint32_t>(i),
                                   .text = document_text(rng, chars)});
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
