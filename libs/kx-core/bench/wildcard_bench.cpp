// wildcard_match on typical desktop and search names: ASCII, Chinese and accented texts.
#include "kx/core/config/rules.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const std::vector<std::string>& names() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        for (int i = 0; i < 1000; ++i) {
            out.push_back("Quarterly Report " + std::to_string(i) + ".PDF");
            out.push_back("项目计划书_第" + std::to_string(i) + "版.docx");
            out.push_back("Café Ölmühle Ärger " + std::to_string(i) + ".txt");
        }
        return out;
    }();
    return list;
}

void run(benchmark::State& state, const char* pattern) {
    size_t hits = 0;
    for (auto _ : state) {
        for (const std::string& name : names()) {
            hits += kx::config::wildcard_match(name, pattern) ? 1 : 0;
        }
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names().size()));
}

void BM_WildcardAsciiPattern(benchmark::State& state) {
    run(state, "*report*.pdf");
}
void BM_WildcardUnicodePattern(benchmark::State& state) {
    run(state, "*ärger*");
}
void BM_WildcardChinesePattern(benchmark::State& state) {
    run(state, "项目*?版.doc?");
}
// Fails on the first character: the cost of lowering and decoding alone.
void BM_WildcardFirstCharacterMismatch(benchmark::State& state) {
    run(state, "x*");
}

BENCHMARK(BM_WildcardFirstCharacterMismatch);
BENCHMARK(BM_WildcardAsciiPattern);
BENCHMARK(BM_WildcardUnicodePattern);
BENCHMARK(BM_WildcardChinesePattern);

}  // namespace

BENCHMARK_MAIN();
