// Building, saving and loading an index of 1,000,000 synthetic paths, and the memory it holds.
// Host build only: cmake --preset host-bench && cmake --build --preset host-bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kx/core/paths.h"
#include "kx/search/index_builder.h"
#include "kx/search/index_file.h"
#include "kx/search/search_index.h"

namespace kx::search {
namespace {

constexpr std::uint32_t kEntries = 1000000;

struct SyntheticEntry {
    std::string name;
    std::uint32_t parent = 0;
    bool folder = false;
    std::uint32_t time = 0;
    std::uint64_t size = 0;
};

// A tree shaped like a user's disk: folders 1 to 14 deep with 0 to ~60 files each, many names
// repeated across folders (project files, numbered photos), some Chinese names and long names.
std::vector<SyntheticEntry> synthetic_tree() {
    static const char* const kWords[] = {"src",     "include",       "docs",  "test",    "build",   "assets",
                                         "images",  "backup",        "报告",  "资料",    "照片",    "项目",
                                         "archive", "Program Files", "Users", "AppData", "Local",   "Roaming",
                                         "cache",   "config",        "data",  "logs",    "release", "vendor"};
    static const char* const kExts[] = {".txt",  ".jpg", ".png", ".docx", ".pdf", ".cpp",  ".h", ".js",
                                        ".json", ".dll", ".exe", ".xml",  ".mp3", ".xlsx", ""};
    static const char* const kCommon[] = {"README.md",      "index.js",    "package.json", "LICENSE",  "Makefile",
                                          "CMakeLists.txt", "desktop.ini", "thumbs.db",    "main.cpp", "config.json"};
    std::mt19937_64 rng(42);
    std::vector<SyntheticEntry> out;
    out.reserve(kEntries);
    struct Open {
        std::uint32_t id;
        int depth;
    };
    std::vector<Open> folders = {{0, 0}};
    out.push_back({"C:", kNoParent, true, 0, 0});
    auto word = [&] { return std::string(kWords[rng() % std::size(kWords)]); };
    while (out.size() < kEntries) {
        const Open at = folders[rng() % folders.size()];
        const std::uint32_t time = 1500000000u + static_cast<std::uint32_t>(rng() % 250000000u);
        if (at.depth < 14 && rng() % 4 == 0) {
            std::string name = rng() % 3 == 0 ? word() : word() + "_" + std::to_string(rng() % 5000);
            folders.push_back({static_cast<std::uint32_t>(out.size()), at.depth + 1});
            out.push_back({std::move(name), at.id, true, time, 0});
            continue;
        }
        const int files = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < files && out.size() < kEntries; ++i) {
            std::string name;
            switch (rng() % 5) {
                case 0:
                    name = kCommon[rng() % std::size(kCommon)];
                    break;
                case 1:
                    name = "IMG_" + std::to_string(1000 + rng() % 9000) + ".jpg";
                    break;
                case 2:
                    name =
                        word() + " " + word() + " " + std::to_string(rng() % 100000) + kExts[rng() % std::size(kExts)];
                    break;
                default: {
                    const std::size_t length = 3 + rng() % 28;
                    for (std::size_t k = 0; k < length; ++k) {
                        name += static_cast<char>('a' + rng() % 26);
                    }
                    name += kExts[rng() % std::size(kExts)];
                }
            }
            out.push_back({std::move(name), at.id, false, time, rng() % 50000000});
        }
    }
    return out;
}

const std::vector<SyntheticEntry>& tree() {
    static const std::vector<SyntheticEntry> entries = synthetic_tree();
    return entries;
}

SearchIndex build_index() {
    IndexBuilder builder({}, kEntries);
    for (const SyntheticEntry& e : tree()) {
        builder.add_entry(e.name, e.parent, e.folder ? EntryType::Folder : EntryType::File,
                          e.parent == kNoParent ? EntryRole::Root : EntryRole::Child, e.time,
                          e.folder ? kNoSize : size_to_index_bits(e.size));
    }
    return std::move(builder).finish(1);
}

std::size_t held_bytes(const SearchIndex& index) {
    std::size_t bytes = 0;
    for (const NameChunk& chunk : index.name_chunks) {
        bytes += chunk.capacity();
    }
    for (std::size_t j = 0; j < index.node_chunks.size(); ++j) {
        bytes += index.node_chunks[j].capacity() * sizeof(IndexNode) + index.mtime_chunks[j].capacity() * 4 +
                 index.size_chunks[j].capacity() * 4;
    }
    return bytes + index.name_chunk_used.capacity() * 8;
}

std::filesystem::path bench_file() {
    return std::filesystem::temp_directory_path() / "kx_search_bench" / "search_index.bin";
}

void BM_BuildIndex(benchmark::State& state) {
    tree();
    std::size_t bytes = 0;
    std::size_t chunks = 0;
    for (auto _ : state) {
        SearchIndex index = build_index();
        bytes = held_bytes(index);
        chunks = index.name_chunks.size();
        benchmark::DoNotOptimize(index.node_count);
    }
    state.counters["entries"] = kEntries;
    state.counters["held_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["name_chunks"] = static_cast<double>(chunks);
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_SaveIndex(benchmark::State& state) {
    const SearchIndex index = build_index();
    const std::filesystem::path path = bench_file();
    for (auto _ : state) {
        if (!save_search_index(path, index)) {
            state.SkipWithError("save failed");
        }
    }
    std::error_code ec;
    const auto file_size = std::filesystem::file_size(path, ec);
    std::ostringstream body;
    std::size_t raw = 4;
    for (std::uint64_t used : index.name_chunk_used) {
        raw += 4 + used;
    }
    raw += 4 + index.node_count * 17;
    state.counters["file_MB"] = static_cast<double>(file_size) / 1e6;
    state.counters["body_MB"] = static_cast<double>(raw) / 1e6;
    state.counters["ratio"] = static_cast<double>(raw) / static_cast<double>(file_size);
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_LoadIndex(benchmark::State& state) {
    const std::filesystem::path path = bench_file();
    if (!save_search_index(path, build_index())) {
        state.SkipWithError("save failed");
        return;
    }
    std::uint64_t entries = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto loaded = load_search_index(path, 2);
        if (!loaded) {
            state.SkipWithError(loaded.error().c_str());
            break;
        }
        entries = loaded->entry_count;
        bytes = held_bytes(*loaded);
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["held_MB"] = static_cast<double>(bytes) / 1e6;
    state.SetItemsProcessed(state.iterations() * kEntries);
    std::error_code ec;
    std::filesystem::remove_all(path.parent_path(), ec);
}

BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadIndex)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kx::search

BENCHMARK_MAIN();
