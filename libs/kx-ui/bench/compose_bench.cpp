// One overlay frame's layout and painting against the recording canvas: 1920 x 1080, the merged
// box with 200 items in its active tab and four folder boxes.
#include <string>
#include <utility>

#include "kx/core/config/app_config.h"
#include "kx/core/config/shared_config.h"
#include "kx/core/desktop_model/desktop_item.h"
#include "kx/core/palette.h"
#include "kx/ui/overlay/compose.h"
#include "kx/ui/recording_canvas.h"

#include <benchmark/benchmark.h>

namespace {

using namespace kx;

// Name, display name and path all derive from n, so equal numbers give equal items: item(3) is
// "Document 3.docx" under the fixed desktop folder. The strings are only built; no such file needs
// to exist.
desktop_model::DesktopItem item(int n) {
    desktop_model::DesktopItem it;
    it.name = "Document " + std::to_string(n) + ".docx";
    it.display_name = it.name;
    it.path = "C:/Users/u/Desktop/" + it.name;
    it.ext = ".docx";
    return it;
}

ui::overlay::OverlayState make_state() {
    config::AppConfig config = config::AppConfig::make_default();
    ui::overlay::OverlayState state;
    const auto tabs = desktop_model::visible_category_boxes(config.boxes);
    // The id is copied into a string of its own because boxes are pushed onto `config.boxes`
    // further down, which may move the elements that `tabs` was taken from.
    const std::string tab = tabs.front().get().id;
    config.merged.active_tab = tab;
    for (int i = 0; i < 200; ++i) {
        state.category_items[tab].push_back(item(i));
    }
    for (int b = 0; b < 4; ++b) {
        config::BoxSpec box;
        box.id = "pin_00000" + std::to_string(b);
        box.kind = "dir";
        box.x_ratio = 0.3 + 0.15 * b;
        for (int i = 0; i < 12; ++i) {
            // The box id is the key here, so this loop has to run before `box` is moved into the
            // config. Box 2 gets the numbers 2000 to 2011.
            state.pin_box_items[box.id].push_back(item(1000 * b + i));
        }
        config.boxes.push_back(std::move(box));
    }
    // The config is moved away here, so every change to it has to come earlier.
    state.config = config::make_shared_config(std::move(config));
    state.palette = palette::resolve_theme_palette("dark");
    state.width = 1920;
    state.height = 1080;
    state.display_key = "bench";
    // Reports success without writing, so a save during a frame costs no disk access.
    state.services.save_config = [](const config::AppConfig&) -> std::expected<void, std::string> { return {}; };
    state.services.wallpaper_brightness = [](double, double, double, double) { return 0.4; };
    return state;
}

void BM_ComposeFrameLayout(benchmark::State& bench) {
    ui::overlay::OverlayState state = make_state();
    ui::RecordingCanvas canvas;
    const core::native::ScreenRect work{0, 0, 1920, 1040};
    for (auto _ : bench) {
        canvas.clear();
        ui::overlay::prepare_frame(state, work);
        ui::overlay::paint_frame(state, canvas, work);
        benchmark::DoNotOptimize(canvas.calls().data());
    }
    // The canvas is cleared at the start of each pass, so this counts the last frame's calls, not
    // the sum over all passes.
    bench.counters["draw_calls"] = static_cast<double>(canvas.calls().size());
}
BENCHMARK(BM_ComposeFrameLayout)->Unit(benchmark::kMicrosecond);

void BM_SmartReflow(benchmark::State& bench) {
    ui::overlay::OverlayState state = make_state();
    const core::native::ScreenRect work{0, 0, 1920, 1040};
    // One state serves all passes: from the second on, the reflow starts from whatever the
    // previous one left in it.
    for (auto _ : bench) {
        ui::overlay::smart_reflow(state, work);
    }
}
BENCHMARK(BM_SmartReflow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
