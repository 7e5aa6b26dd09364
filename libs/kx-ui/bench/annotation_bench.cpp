// The region screenshot's preview mosaic over a whole 3840 x 2160 capture at block 12: the cells'
// means (on the program's pool) and their fills on the recording canvas, as a paint after each
// mouse move does them.
#include "kx/core/thread_pool.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/screenshot_window/annotation.h"

#include <cstdint>

#include <benchmark/benchmark.h>

namespace {

using namespace kx;
using namespace kx::ui::screenshot_window;

core::screenshot::CapturedImage uhd_capture() {
    core::screenshot::CapturedImage image;
    image.width = 3840;
    image.height = 2160;
    image.rect = {0, 0, 3840, 2160};
    image.pixels.resize(std::size_t{3840} * 2160 * 4);
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        state = state * 1664525u + 1013904223u;
        image.pixels[i] = static_cast<std::uint8_t>(state >> 24);
        image.pixels[i + 1] = static_cast<std::uint8_t>(state >> 16);
        image.pixels[i + 2] = static_cast<std::uint8_t>(state >> 8);
        image.pixels[i + 3] = 255;
    }
    return image;
}

const MosaicMark kWholeScreen{0, 0, 3840, 2160, 12};

// The program starts its pool at start-up, long before a screenshot; so does this process.
const bool kPoolStarted = [] {
    core::thread_pool().run_indexed(1, [](std::size_t) {});
    return true;
}();

// Every paint computes the means again.
void BM_MosaicPreview(benchmark::State& state) {
    const core::screenshot::CapturedImage image = uhd_capture();
    ui::RecordingCanvas canvas;
    benchmark::DoNotOptimize(kPoolStarted);
    for (auto _ : state) {
        canvas.clear();
        draw_annotation(canvas, image, kWholeScreen);
        benchmark::DoNotOptimize(canvas.calls().data());
    }
    state.counters["cells"] = static_cast<double>(canvas.calls().size());
}
// Registered first: the first mosaic of the process (the pool is already running).
BENCHMARK(BM_MosaicPreview)->Name("BM_MosaicPreview/cold")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MosaicPreview)->Unit(benchmark::kMillisecond);

// The means alone, without the canvas.
void BM_MosaicMeans(benchmark::State& state) {
    const core::screenshot::CapturedImage image = uhd_capture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(mosaic_cells(image.pixels, image.width, {0, 0, 3840, 2160}, 12).data());
    }
}
BENCHMARK(BM_MosaicMeans)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MosaicMeans)->Name("BM_MosaicMeans/cold")->Iterations(1)->Unit(benchmark::kMillisecond);

// Paints of an unchanged mosaic take its cells from the cache.
void BM_MosaicPreviewCached(benchmark::State& state) {
    const core::screenshot::CapturedImage image = uhd_capture();
    ui::RecordingCanvas canvas;
    MosaicCache cache;
    for (auto _ : state) {
        canvas.clear();
        draw_annotation(canvas, image, kWholeScreen, &cache);
        cache.sweep();
        benchmark::DoNotOptimize(canvas.calls().data());
    }
    state.counters["cells"] = static_cast<double>(canvas.calls().size());
}
BENCHMARK(BM_MosaicPreviewCached)->Unit(benchmark::kMillisecond);

// The crop's mosaic in place over the whole capture (what a command does once).
void BM_MosaicApply(benchmark::State& state) {
    const core::screenshot::CapturedImage image = uhd_capture();
    std::vector<std::uint8_t> pixels = image.pixels;
    for (auto _ : state) {
        apply_mosaic(pixels, 3840, {0, 0, 3840, 2160}, 12);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_MosaicApply)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
