// Classifying 300 Desktop items under five worst short regex rules. Cold: the rule texts are new,
// so they are compiled first. Warm: the same rules again (each Desktop change, the organize
// hotkey). "Old" is one compile of such a rule at the general budget, which every
// classification used to pay five times over.
#include "kx/core/desktop_model/classify.h"
#include "kx/core/regex.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using kx::config::AppConfig;
using kx::config::RuleRow;
using kx::desktop_model::DesktopItem;

const std::vector<DesktopItem>& items() {
    static const std::vector<DesktopItem> list = [] {
        std::vector<DesktopItem> out;
        for (int i = 0; i < 300; ++i) {
            DesktopItem item;
            item.name = "Quarterly Report " + std::to_string(i) + ".pdf";
            item.display_name = item.name;
            item.path = "C:\\Users\\me\\Desktop\\" + item.name;
            item.ext = ".pdf";
            out.push_back(std::move(item));
        }
        return out;
    }();
    return list;
}

AppConfig config_with(const std::string& pattern, int variant) {
    AppConfig config = AppConfig::make_default();
    config.rules.custom.clear();
    for (int r = 0; r < 5; ++r) {
        // Distinct texts per variant: the cache sees a change of the rules.
        config.rules.custom.push_back(
            RuleRow{.type = "regex", .value = pattern + "|v" + std::to_string(variant) + "r" + std::to_string(r),
                    .target = "documents", .enabled = true});
    }
    return config;
}

const auto kNow = kx::desktop_model::LocalTime(std::chrono::hours(24 * 20000));

void classify_cold(benchmark::State& state, const std::string& pattern) {
    int variant = 0;
    for (auto _ : state) {
        AppConfig config = config_with(pattern, ++variant);
        benchmark::DoNotOptimize(kx::desktop_model::classify_desktop_items(config, items(), {}, kNow));
    }
}

void classify_warm(benchmark::State& state, const std::string& pattern) {
    AppConfig config = config_with(pattern, -1);
    benchmark::DoNotOptimize(kx::desktop_model::classify_desktop_items(config, items(), {}, kNow));
    for (auto _ : state) {
        benchmark::DoNotOptimize(kx::desktop_model::classify_desktop_items(config, items(), {}, kNow));
    }
}

const std::string kWorst = R"((\pL|\pN){400})";   // over the rule budget: refused
const std::string kHeavy = R"((\pL|\pN){40})";    // within it

void BM_ClassifyFiveWorstRulesCold(benchmark::State& state) {
    classify_cold(state, kWorst);
}
void BM_ClassifyFiveWorstRulesWarm(benchmark::State& state) {
    classify_warm(state, kWorst);
}
void BM_ClassifyFiveHeavyRulesCold(benchmark::State& state) {
    classify_cold(state, kHeavy);
}
void BM_ClassifyFiveHeavyRulesWarm(benchmark::State& state) {
    classify_warm(state, kHeavy);
}
void BM_OldWorstRuleCompileAtGeneralBudget(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(kx::regex::Pattern::compile(kWorst, kx::regex::kMaxMemoryBytes));
    }
}

BENCHMARK(BM_ClassifyFiveWorstRulesCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifyFiveWorstRulesWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifyFiveHeavyRulesCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifyFiveHeavyRulesWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OldWorstRuleCompileAtGeneralBudget)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
