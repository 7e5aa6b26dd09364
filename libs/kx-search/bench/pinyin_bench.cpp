// Pinyin matching over 1,000,000 file names (a mix of Latin and Chinese names).
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_SANITIZE=OFF -DKX_BENCHMARKS=ON
//   cmake --build build/bench --target kx_search_pinyin_bench && build/bench/libs/kx-search/kx_search_pinyin_bench
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "kx/search/pinyin.h"
#include "kx/search/query.h"

namespace {

constexpr std::size_t kNameCount = 1'000'000;

struct Names {
    std::vector<std::string> all;
    std::vector<bool> has_han;
};

const Names& names() {
    static const Names set = [] {
        constexpr std::array<std::string_view, 40> han_words = {
            "报告", "方案", "桌面",   "整理", "会议", "纪要", "项目", "计划", "采购", "请示",
            "合同", "财务", "年度",   "总结", "照片", "视频", "工作", "安排", "设计", "说明",
            "用户", "手册", "测试",   "数据", "分析", "发票", "简历", "课件", "论文", "资料",
            "备份", "新建", "文件夹", "通知", "预算", "审批", "银行", "流水", "学习", "笔记"};
        constexpr std::array<std::string_view, 24> latin_words = {
            "report",  "final",   "draft",  "IMG",     "setup",        "invoice", "notes", "backup",
            "project", "meeting", "readme", "config",  "data",         "photo",   "video", "Screenshot",
            "budget",  "summary", "test",   "release", "node_modules", "main",    "index", "DSC"};
        constexpr std::array<std::string_view, 12> exts = {".docx", ".pdf", ".xlsx", ".jpg", ".png", ".txt",
                                                           ".pptx", ".mp4", ".zip",  ".exe", ".md",  ""};
        std::mt19937 rng(2026);
        auto pick = [&](auto& list) { return list[rng() % list.size()]; };
        Names out;
        out.all.reserve(kNameCount);
        for (std::size_t i = 0; i < kNameCount; ++i) {
            std::string name;
            const bool chinese = rng() % 100 < 55;
            const int words = 1 + static_cast<int>(rng() % 3);
            for (int w = 0; w < words; ++w) {
                if (w > 0 && rng() % 3 == 0) {
                    name += rng() % 2 ? "_" : " ";
                }
                name += chinese && rng() % 5 != 0 ? pick(han_words) : pick(latin_words);
            }
            if (rng() % 2 == 0) {
                if (rng() % 2) {
                    name += '_';
                }
                name += std::to_string(2020 + rng() % 7);
                if (chinese && rng() % 3 == 0) {
                    name += "年";
                }
            }
            name += pick(exts);
            out.has_han.push_back(kx::search::contains_han(name));
            out.all.push_back(std::move(name));
        }
        return out;
    }();
    return set;
}

constexpr std::array<const char*, 5> kTerms = {"zhuo", "zmzl", "baogao", "cgqs", "2026n"};

// The scan the evaluation runs for an ASCII term over the names that hold Han characters.
void BM_PinyinContains(benchmark::State& state) {
    const Names& set = names();
    const auto pattern = kx::search::build_shift_and_pattern(kTerms[static_cast<std::size_t>(state.range(0))], false);
    std::size_t hits = 0;
    std::size_t scanned = 0;
    for (auto _ : state) {
        hits = 0;
        scanned = 0;
        for (std::size_t i = 0; i < set.all.size(); ++i) {
            if (set.has_han[i]) {
                ++scanned;
                hits += kx::search::pinyin_contains(*pattern, set.all[i]) ? 1 : 0;
            }
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetLabel(std::string(kTerms[static_cast<std::size_t>(state.range(0))]) + " hits=" + std::to_string(hits) +
                   " han_names=" + std::to_string(scanned));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * scanned));
}
BENCHMARK(BM_PinyinContains)->DenseRange(0, kTerms.size() - 1)->Unit(benchmark::kMillisecond);

// A whole compiled-term test (literal, then pinyin) over every name.
void BM_CompiledTermMatches(benchmark::State& state) {
    const Names& set = names();
    const kx::search::CompiledTerm term =
        kx::search::CompiledTerm::create(kTerms[static_cast<std::size_t>(state.range(0))]);
    std::size_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (std::size_t i = 0; i < set.all.size(); ++i) {
            hits += term.matches(set.all[i], set.has_han[i], true) ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetLabel(std::string(kTerms[static_cast<std::size_t>(state.range(0))]) + " hits=" + std::to_string(hits));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * set.all.size()));
}
BENCHMARK(BM_CompiledTermMatches)->DenseRange(0, kTerms.size() - 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
