// Writes the benchmarks' synthetic index as a cache file, for comparisons outside the suites.
//   kx_search_make_index <output search_index.bin> [seed] [entries]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kx/core/paths.h"
#include "kx/search/index_file.h"
#include "synthetic_tree.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s <output file> [seed] [entries]\n", argv[0]);
        return 2;
    }
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : kx::search::bench::kDefaultSeed;
    const auto entries =
        static_cast<std::uint32_t>(argc > 3 ? std::strtoul(argv[3], nullptr, 10) : kx::search::bench::kDefaultEntries);
    if (entries == 0) {
        std::fprintf(stderr, "entries must be at least 1\n");
        return 2;
    }
    const kx::search::SearchIndex index =
        kx::search::bench::build_synthetic_index(kx::search::bench::synthetic_tree(seed, entries));
    if (auto saved = kx::search::save_search_index(kx::core::path_from_utf8(argv[1]), index); !saved) {
        std::fprintf(stderr, "%s\n", saved.error().c_str());
        return 1;
    }
    std::printf("%llu nodes written to %s\n", static_cast<unsigned long long>(index.node_count), argv[1]);
    return 0;
}
