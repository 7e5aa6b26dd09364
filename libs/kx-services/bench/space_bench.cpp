// The space walk over the seeded synthetic tree written to disk once as sparse files (cached
// under the build folder), warm, beside `du -s -b` and `find -type f -printf '%s\n'` of the same
// tree; then the tree's roll-up and folder views in memory. Host build only.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "kx/core/thread_pool.h"
#include "kx/services/cleaner/platform.h"
#include "kx/services/space_scanner/space_scan.h"
#include "kx/services/space_scanner/space_view.h"
#include "kx/testing/synthetic_tree.h"

namespace {

namespace fs = std::filesystem;
using kx::space::SpaceTree;

constexpr std::uint32_t kEntries = 1'050'000;

fs::path cache_folder() {
    return fs::path(KX_SPACE_BENCH_CACHE) / ("synthetic_" + std::to_string(kx::testing::kSyntheticSeed) + "_" +
                                             std::to_string(kEntries));
}

// Writes the tree once: names made unique per folder, files sparse at their sizes. A folder
// without the marker is a write that did not finish and is written again.
void ensure_tree(const fs::path& root) {
    const fs::path marker = root.string() + ".complete";
    if (fs::exists(marker)) {
        return;
    }
    std::error_code ec;
    fs::remove_all(root, ec);  // only the bench's own cache folder
    fs::create_directories(root);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<kx::testing::SyntheticEntry> entries =
        kx::testing::synthetic_tree(kx::testing::kSyntheticSeed, kEntries);
    std::vector<std::string> paths(entries.size());
    std::vector<std::unordered_set<std::string>> used(entries.size());
    paths[0] = root.string();
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        std::unordered_set<std::string>& names = used[entry.parent];
        std::string name = entry.name;
        for (int n = 2; !names.insert(name).second; ++n) {
            name = entry.name + " (" + std::to_string(n) + ")";
        }
        std::string path = paths[entry.parent] + "/" + name;
        if (entry.folder) {
            if (::mkdir(path.c_str(), 0755) != 0) {
                std::cerr << "mkdir failed: " << path << "\n";
                std::exit(1);
            }
            paths[i] = std::move(path);
        } else {
            const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(entry.size)) != 0) {
                std::cerr << "write failed: " << path << "\n";
                std::exit(1);
            }
            ::close(fd);
        }
    }
    std::ofstream(marker) << entries.size() << "\n";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "wrote the tree (" << entries.size() << " entries) in " << seconds << " s\n";
}

struct FindTotals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

std::string run_command(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    ::pclose(pipe);
    return output;
}

FindTotals run_find(const fs::path& root) {
    const std::string output = run_command("find '" + root.string() + "' -type f -printf '%s\\n'");
    FindTotals totals;
    std::uint64_t value = 0;
    for (const char c : output) {
        if (c == '\n') {
            ++totals.files;
            totals.bytes += value;
            value = 0;
        } else {
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
    }
    return totals;
}

std::uint64_t run_du(const fs::path& root) {
    return std::stoull(run_command("du -s -b '" + root.string() + "'"));
}

class Slots final : public kx::space::SpaceScanSlots {
public:
    void set_progress_text(std::string) override {}
    void set_result(std::string, SpaceTree tree) override {
        const std::scoped_lock lock(mutex);
        result = std::move(tree);
    }
    std::mutex mutex;
    std::optional<SpaceTree> result;
};

class Poster final : public kx::cleaner::TaskPoster {
public:
    void post(std::uint32_t) override {}
};

// Only the existence test is asked: everything exists.
class ExistingEverywhere final : public kx::cleaner::CleanerPlatform {
public:
    std::optional<std::vector<kx::cleaner::DirEntry>> list_dir(const fs::path&, kx::cleaner::ListFetch) override {
        return std::nullopt;
    }
    std::optional<kx::cleaner::FileMeta> metadata(const fs::path&, kx::cleaner::Follow) override {
        return kx::cleaner::FileMeta{};
    }
    std::string identity_key(const fs::path& path) override { return path.string(); }
    std::optional<fs::path> link_target(const fs::path&) override { return std::nullopt; }
    std::uint32_t logical_drives() override { return 0; }
    kx::cleaner::DriveType drive_type(std::string_view) override { return kx::cleaner::DriveType::Unknown; }
    std::optional<kx::cleaner::DiskSpace> disk_space(std::string_view) override { return std::nullopt; }
    std::optional<kx::cleaner::RecycleBinQuery> query_recycle_bins() override { return std::nullopt; }
    std::optional<fs::path> env_path(std::string_view) override { return std::nullopt; }
    std::optional<fs::path> known_folder_path(kx::core::KnownFolder) override { return std::nullopt; }
    bool elevated() override { return false; }
    fs::path system_drive() override { return {}; }
    std::optional<kx::cleaner::RemovalScope> removal_scope(const fs::path&) override { return std::nullopt; }
    kx::cleaner::Removal remove_file(const fs::path&, const kx::cleaner::RemovalScope&) override {
        return kx::cleaner::Removal::Failed;
    }
    bool remove_empty_folder(const fs::path&, const kx::cleaner::RemovalScope&) override { return false; }
    bool empty_recycle_bins() override { return false; }
    std::expected<std::uint32_t, std::string> run_system_tool(std::string_view, std::span<const std::string>) override {
        return std::unexpected("none");
    }
    std::expected<std::uint64_t, std::string> copy_file(const fs::path&, const fs::path&) override {
        return std::unexpected("none");
    }
    std::expected<void, std::string> make_directories(const fs::path&) override { return std::unexpected("none"); }
    std::expected<void, std::string> rename_no_replace(const fs::path&, const fs::path&) override {
        return std::unexpected("none");
    }
    std::expected<void, std::string> make_junction(const fs::path&, const fs::path&) override {
        return std::unexpected("none");
    }
    bool remove_link(const fs::path&) override { return false; }
    std::vector<fs::path> protected_folders() override { return {}; }
};

kx::cleaner::CleanerPlatform& system() {
    static const std::unique_ptr<kx::cleaner::CleanerPlatform> platform =
        kx::cleaner::make_system_platform(kx::cleaner::SystemChanges::RecordInDryRun);
    return *platform;
}

// 0 workers: the walk thread alone (a stopped pool hands every job to the caller).
SpaceTree walk(std::size_t workers) {
    kx::core::ThreadPool pool(std::max<std::size_t>(workers, 1));
    if (workers == 0) {
        (void)pool.stop(kx::core::PoolStop::Drain, std::chrono::seconds(5));
    }
    auto slots = std::make_shared<Slots>();
    const kx::space::SpaceScanJob job{.label = "bench",
                                      .roots = {cache_folder().string()},
                                      .drive_key = "bench",
                                      .cancel = std::make_shared<std::atomic<bool>>(false),
                                      .slots = slots,
                                      .poster = std::make_shared<Poster>()};
    kx::space::space_scan_walk(job, {.platform = &system(), .pool = &pool});
    return std::move(*slots->result);
}

// Bytes held by the tree: records, child lists and names that do not fit the string itself.
std::uint64_t held_bytes(const SpaceTree& tree) {
    std::uint64_t bytes = tree.nodes.capacity() * sizeof(kx::space::SpaceNode) +
                          tree.children.capacity() * sizeof(std::vector<std::uint32_t>);
    for (const auto& node : tree.nodes) {
        if (node.name.capacity() > 15) {
            bytes += node.name.capacity() + 1;
        }
    }
    for (const auto& list : tree.children) {
        bytes += list.capacity() * sizeof(std::uint32_t);
    }
    return bytes;
}

FindTotals g_find;

void BM_du(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(run_du(cache_folder()));
    }
}

void BM_find(benchmark::State& state) {
    for (auto _ : state) {
        g_find = run_find(cache_folder());
    }
    state.counters["files"] = static_cast<double>(g_find.files);
}

void BM_space_scan_walk(benchmark::State& state) {
    const auto workers = static_cast<std::size_t>(state.range(0));
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::size_t nodes = 0;
    for (auto _ : state) {
        const SpaceTree tree = walk(workers);
        files = tree.nodes[0].file_count;
        bytes = tree.nodes[0].total_size;
        nodes = tree.nodes.size();
    }
    if (files != g_find.files || bytes != g_find.bytes) {
        state.SkipWithError("the walk's counts differ from find's");
    }
    state.counters["files"] = static_cast<double>(files);
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["files_equal_find"] = files == g_find.files ? 1 : 0;
    state.counters["bytes_equal_find"] = bytes == g_find.bytes ? 1 : 0;
}

const SpaceTree& walked_tree() {
    static const SpaceTree tree = walk(4);
    return tree;
}

void BM_rebuild_children(benchmark::State& state) {
    SpaceTree tree = walked_tree();
    for (auto _ : state) {
        tree.rebuild_children();
        benchmark::ClobberMemory();
    }
    state.counters["nodes"] = static_cast<double>(tree.nodes.size());
    state.counters["bytes_per_node"] =
        static_cast<double>(held_bytes(tree)) / static_cast<double>(tree.nodes.size());
}

void BM_snapshot_root(benchmark::State& state) {
    ExistingEverywhere stub;
    const SpaceTree& tree = walked_tree();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tree.snapshot(std::nullopt, stub));
    }
}

void BM_snapshot_5000_children(benchmark::State& state) {
    SpaceTree tree{.label = "C:\\", .nodes = {}, .children = {}};
    tree.nodes.push_back({.name = "C:\\", .parent = -1, .is_dir = true});
    tree.nodes.push_back({.name = "big", .parent = 0, .is_dir = true});
    std::mt19937_64 rng(7);
    for (int i = 0; i < 5000; ++i) {
        tree.nodes.push_back(
            {.name = "file_" + std::to_string(i) + ".bin", .own_size = rng() % 50'000'000, .parent = 1, .is_dir = false});
    }
    tree.rebuild_children();
    ExistingEverywhere stub;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tree.snapshot(std::string("C:\\big"), stub));
    }
}

BENCHMARK(BM_du)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_find)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_space_scan_walk)
    ->ArgName("workers")
    ->Arg(0)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);
BENCHMARK(BM_rebuild_children)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);
BENCHMARK(BM_snapshot_root)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);
BENCHMARK(BM_snapshot_5000_children)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    ensure_tree(cache_folder());
    // First use after the write: the cold figures beside the warm medians below.
    const auto time = [](auto&& fn) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    std::cout << "first du: " << time([] { (void)run_du(cache_folder()); }) << " ms\n";
    std::cout << "first find: " << time([] { g_find = run_find(cache_folder()); }) << " ms (" << g_find.files
              << " files, " << g_find.bytes << " bytes)\n";
    std::cout << "first walk, 4 workers: " << time([] { (void)walk(4); }) << " ms\n";
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::cout << "peak resident memory: " << usage.ru_maxrss / 1024 << " MiB\n";
    return 0;
}
