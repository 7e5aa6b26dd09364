// The weather site's patterns over hostile pages: the realtime pattern over a 2 MiB page of
// assignments that never end as the pattern wants (no match), and the seven-day page over a
// 20,000-character list of items that never close (no match) and of well-formed items. Each
// call builds its patterns anew, as a fetch does. "Cold" runs once, "warm" repeats.
#include <chrono>
#include <string>
#include <vector>

#include "kx/services/weather/weather_site.h"

#include <benchmark/benchmark.h>

namespace {

using kx::weather::kMaxSitePageBytes;

std::string repeated(const std::string& unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() + unit.size() <= bytes) {
        out += unit;
    }
    return out;
}

const std::string& realtime_without_match() {
    static const std::string page = repeated("var dataSK = {\"temp\":\"1\"} x", kMaxSitePageBytes - 1) + "x";
    return page;
}

const std::string& unclosed_items() {
    static const std::string page =
        "<ul class=\"t clearfix\">" + repeated("<li class=\"sky skyid lv1\"><h1>28日</h1>", 30'000);
    return page;
}

const std::string& closed_items() {
    static const std::string page =
        "<ul class=\"t clearfix\">" +
        repeated(
            "<li class=\"sky skyid lv1 on\"><h1>29日</h1><p title=\"多云\" class=\"wea\">多云</p><p class=\"tem\">"
            "<span>21℃</span>/<i>13℃</i></p><p class=\"win\"><em><span title=\"北风\"></span></em><i>3级</i>"
            "</p></li>\n",
            40'000);
    return page;
}

constexpr std::chrono::year_month_day kToday{std::chrono::year(2026), std::chrono::December, std::chrono::day(28)};

void BM_RealtimeNoMatch(benchmark::State& state) {
    const std::string& page = realtime_without_match();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kx::weather::read_realtime_page(page));
    }
}

void BM_DaysUnclosed(benchmark::State& state) {
    const std::string& page = unclosed_items();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kx::weather::read_seven_day_page(page, kToday));
    }
}

void BM_DaysClosed(benchmark::State& state) {
    const std::string& page = closed_items();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kx::weather::read_seven_day_page(page, kToday));
    }
}

BENCHMARK(BM_RealtimeNoMatch)->Name("RealtimeNoMatch2MiB/cold")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealtimeNoMatch)->Name("RealtimeNoMatch2MiB/warm")->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DaysUnclosed)->Name("DaysUnclosed20kChars/cold")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DaysUnclosed)->Name("DaysUnclosed20kChars/warm")->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DaysClosed)->Name("DaysClosed20kChars/cold")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DaysClosed)->Name("DaysClosed20kChars/warm")->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
