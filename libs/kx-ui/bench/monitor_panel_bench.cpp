// The monitor panel's cards built and painted against the recording canvas: every metric on, two
// columns, the desktop fixture snapshot with full series.
#include "../../kx-services/tests/monitor_snapshots.h"
#include "kx/core/config/monitor.h"
#include "kx/ui/overlay/compose.h"
#include "kx/ui/overlay_widgets/monitor_panel.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/region_canvas.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using namespace kx;
using namespace kx::ui::overlay_widgets;

// Walks the catalogue instead of naming metrics, so an entry added there joins the benchmarks
// without a change here.
config::MonitorCfg every_metric() {
    config::MonitorCfg cfg;
    for (const config::MetricDef& def : config::METRIC_CATALOG) {
        cfg.set_metric(def.id, true, def.default_style);
    }
    cfg.columns = 2;
    return cfg;
}

monitor::MonitorSnapshot full_series() {
    monitor::MonitorSnapshot s = monitor::testing::desktop_snapshot();
    for (monitor::HistorySeries& series : s.history) {
        // The loop variable is a reference, so the assignment replaces the snapshot's own series.
        // Every series gets the same ramp, whatever the fixture held.
        series = monitor::testing::ramp(1, 1.5, 60);
    }
    return s;
}

const MonitorCardColours kColours{0xFFFFFFFF, 0xFFCCCCCC, 0x66000000, 0x24FFFFFF, 0xFFF6823B, 0xFFEB6325};

// Cards, sizes and painting of one frame.
void BM_MonitorPanelFrame(benchmark::State& state) {
    const config::MonitorCfg cfg = every_metric();
    const monitor::MonitorSnapshot snapshot = full_series();
    ui::RecordingCanvas canvas;
    for (auto _ : state) {
        canvas.clear();
        // Fresh hits in every pass, so no pass starts with the entries of an earlier one.
        ui::overlay::MonitorPanelHits hits;
        // Size and paint are each given the config and the snapshot but no cards;
        // BM_MonitorPanelFrameCardsOnce times the overloads that share one set.
        const ui::overlay::PanelSize size = monitor_panel_size(cfg, snapshot, false);
        const MonitorPaintInputs inputs{.snapshot = snapshot, .net_adapter = "auto", .colours = kColours, .s = 1};
        // The cards start 15 from the left and the width is cut by 30, which leaves 15 on the
        // right too: a panel 600 wide gives its columns 570.
        benchmark::DoNotOptimize(paint_monitor_columns(canvas, cfg, inputs, {15, 15}, size.width - 30, hits));
    }
    state.counters["calls"] = static_cast<double>(canvas.calls().size());
}
BENCHMARK(BM_MonitorPanelFrame);
// The same function under a second name, held to one iteration, so its figure is a single pass and
// not a mean over many.
BENCHMARK(BM_MonitorPanelFrame)->Name("BM_MonitorPanelFrame/cold")->Iterations(1);

// One panel repaint as the overlay now paints it: the cards built once for the size and the paint.
void BM_MonitorPanelFrameCardsOnce(benchmark::State& state) {
    const config::MonitorCfg cfg = every_metric();
    const monitor::MonitorSnapshot snapshot = full_series();
    ui::RecordingCanvas canvas;
    for (auto _ : state) {
        canvas.clear();
        ui::overlay::MonitorPanelHits hits;
        // Built inside the loop, so the cost of building counts once per frame; the size and the
        // paint below both read this set, which must come from the same config and snapshot as
        // they use.
        const MonitorPanelCards cards = build_monitor_panel_cards(cfg, snapshot);
        const ui::overlay::PanelSize size = monitor_panel_size(cfg, cards, false);
        const MonitorPaintInputs inputs{.snapshot = snapshot, .net_adapter = "auto", .colours = kColours, .s = 1};
        benchmark::DoNotOptimize(paint_monitor_columns(canvas, cfg, cards, inputs, {15, 15}, size.width - 30, hits));
    }
    state.counters["calls"] = static_cast<double>(canvas.calls().size());
}
BENCHMARK(BM_MonitorPanelFrameCardsOnce);
// The first use: text measures not yet cached.
BENCHMARK(BM_MonitorPanelFrameCardsOnce)->Name("BM_MonitorPanelFrameCardsOnce/cold")->Iterations(1);

// The check each new reading makes before any paint: which cards show something new.
void BM_MonitorRepaintDecision(benchmark::State& state) {
    const config::MonitorCfg cfg = every_metric();
    const monitor::MonitorSnapshot before = full_series();
    monitor::MonitorSnapshot after = before;
    // Only the sample time differs between the two readings, by one second; load, memory and
    // series stay equal.
    after.sample_time.utc += std::chrono::seconds(1);
    ui::RecordingCanvas canvas;
    ui::overlay::MonitorPanelHits hits;
    const MonitorPanelCards cards = build_monitor_panel_cards(cfg, before);
    const ui::overlay::PanelSize size = monitor_panel_size(cfg, cards, false);
    // The panel's rectangle is set by hand with its corner at 0, 0, while the cards are painted
    // from 15, 15 inside it. This untimed paint of the old reading prepares the hits that the
    // decision below is given.
    hits.panel = {0, 0, size.width, size.height};
    const MonitorPaintInputs inputs{.snapshot = before, .net_adapter = "auto", .colours = kColours, .s = 1};
    (void)paint_monitor_columns(canvas, cfg, cards, inputs, {15, 15}, size.width - 30, hits);
    for (auto _ : state) {
        // Nothing is painted in the loop, so every pass compares the same two readings against the
        // same hits.
        benchmark::DoNotOptimize(monitor_repaint(cfg, before, after, hits).regions.size());
    }
}
BENCHMARK(BM_MonitorRepaintDecision);

// One second's repaint of the panel (the clock's second at the top, the CPU load, the memory and
// the uptime further down):
// the decision, then the draw calls that reach the painted regions, which go on to Direct2D.
// "union": one region over all the changes, as before; "grouped": distant changes apart.
void monitor_second_repaint(benchmark::State& state, bool grouped) {
    const config::MonitorCfg cfg = every_metric();
    const monitor::MonitorSnapshot before = full_series();
    monitor::MonitorSnapshot after = before;
    after.sample_time.utc += std::chrono::seconds(1);
    after.cpu_load = before.cpu_load + 7;
    after.mem_used_mb = before.mem_used_mb + 300;
    after.uptime_secs = before.uptime_secs + 1;
    // Takes the old reading's frame, which is painted for its hits; its calls stay out of the
    // counters.
    ui::RecordingCanvas first;
    ui::overlay::MonitorPanelHits hits;
    const MonitorPanelCards cards = build_monitor_panel_cards(cfg, before);
    const ui::overlay::PanelSize size = monitor_panel_size(cfg, cards, false);
    hits.panel = {0, 0, size.width, size.height};
    const MonitorPaintInputs old_inputs{.snapshot = before, .net_adapter = "auto", .colours = kColours, .s = 1};
    (void)paint_monitor_columns(first, cfg, cards, old_inputs, {15, 15}, size.width - 30, hits);
    // Built before the loop, so the timing covers the decision, the regions and the painting, but
    // not the building of cards. The panel size measured from the old cards is used for the new
    // ones as well.
    const MonitorPanelCards new_cards = build_monitor_panel_cards(cfg, after);
    const MonitorPaintInputs inputs{.snapshot = after, .net_adapter = "auto", .colours = kColours, .s = 1};
    ui::RecordingCanvas drawn;
    double area = 0;
    std::size_t frames = 0;
    for (auto _ : state) {
        drawn.clear();
        // Area and canvas start again in each pass, so the counters after the loop describe one
        // repaint, the last.
        area = 0;
        const MonitorRepaint repaint = monitor_repaint(cfg, before, after, hits);
        std::vector<ui::RectF> regions = repaint.regions;
        // The test for an empty list guards `front()`, which needs an element. With no changes
        // both variants go to the grouping branch.
        if (!grouped && !regions.empty()) {
            ui::RectF box = regions.front();
            for (const ui::RectF& r : regions) {
                const float left = std::min(box.x, r.x);
                const float top = std::min(box.y, r.y);
                // Left and top are worked out first because the right and bottom edges still need
                // the old box. A box {10, 10, 20, 20} joined with {50, 5, 10, 10} has its left at
                // 10, top at 5, right at 60 and bottom at 30, which gives {10, 5, 50, 25}.
                box = {left, top, std::max(box.x + box.w, r.x + r.w) - left, std::max(box.y + box.h, r.y + r.h) - top};
            }
            regions = {box};
        } else {
            regions = ui::overlay::group_repaint_regions(regions, ui::overlay::kRepaintFrameSlackArea);
        }
        for (const ui::RectF& region : regions) {
            // Each region walks through all the cards again, with the filter in front of `drawn`.
            // More regions therefore mean more walks, even when fewer calls get through. `drawn`
            // is not cleared between regions, so it gathers the calls of the whole repaint.
            ui::RegionCanvas filtered(drawn, region);
            // A throwaway set of hits: `hits` has to stay as the old reading's paint left it,
            // since the next pass decides from it again.
            ui::overlay::MonitorPanelHits scratch;
            (void)paint_monitor_columns(filtered, cfg, new_cards, inputs, {15, 15}, size.width - 30, scratch);
            // A plain sum, so ground shared by two regions counts twice.
            area += static_cast<double>(region.w) * region.h;
        }
        frames = regions.size();
    }
    state.counters["calls_drawn"] = static_cast<double>(drawn.calls().size());
    state.counters["area"] = area;
    state.counters["frames"] = static_cast<double>(frames);
}
void BM_MonitorSecondRepaintUnion(benchmark::State& state) {
    // With changes present this always ends in one region, so "frames" is 1 and "area" also
    // includes the unchanged ground between distant changes.
    monitor_second_repaint(state, false);
}
void BM_MonitorSecondRepaintGrouped(benchmark::State& state) {
    monitor_second_repaint(state, true);
}
BENCHMARK(BM_MonitorSecondRepaintUnion);
BENCHMARK(BM_MonitorSecondRepaintUnion)->Name("BM_MonitorSecondRepaintUnion/cold")->Iterations(1);
BENCHMARK(BM_MonitorSecondRepaintGrouped);
BENCHMARK(BM_MonitorSecondRepaintGrouped)->Name("BM_MonitorSecondRepaintGrouped/cold")->Iterations(1);

// The cards alone (rows, texts, series copies).
void BM_MonitorCards(benchmark::State& state) {
    const config::MonitorCfg cfg = every_metric();
    const monitor::MonitorSnapshot snapshot = full_series();
    for (auto _ : state) {
        // The columns are a temporary, so each pass also pays for freeing them.
        benchmark::DoNotOptimize(collect_monitor_card_columns(cfg, snapshot));
    }
}
BENCHMARK(BM_MonitorCards);

}  // namespace

BENCHMARK_MAIN();
