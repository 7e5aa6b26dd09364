// One open of the clipboard submenu with 15 stored pictures of 3840 x 2160. WIC's decode runs
// only in the Windows build: the decoders here hand over pictures made beforehand, so the
// figures are the submenu's own work on them (the rows' averaging, the cache).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kx/core/clipboard_store.h"
#include "kx/core/config/app_config.h"
#include "kx/core/config/data_dir.h"
#include "kx/ui/overlay/clipboard_preview.h"
#include "kx/ui/overlay/desktop_menu.h"

#include <benchmark/benchmark.h>

namespace {

using namespace kx;
using ui::overlay::BgraPicture;

constexpr std::uint32_t kWidth = 3840;
constexpr std::uint32_t kHeight = 2160;
constexpr int kPictures = 15;

BgraPicture gradient(std::uint32_t w, std::uint32_t h) {
    BgraPicture picture{.width = w, .height = h, .pixels = std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
        picture.pixels[i] = static_cast<std::uint8_t>(i / 4 % 251);
        picture.pixels[i + 1] = static_cast<std::uint8_t>(i / 4 % 241);
        picture.pixels[i + 2] = static_cast<std::uint8_t>(i / 4 % 239);
        picture.pixels[i + 3] = 255;
    }
    return picture;
}

// A data folder of the run's own, so the history is never reloaded from the machine's.
std::filesystem::path g_data_folder;

void use_own_data_folder(clipboard::ClipboardHistory& history) {
    setenv("KX_DATA_DIR", g_data_folder.c_str(), 1);
    history.data_dir = config::resolve_data_dir();
}

void fill_history(clipboard::ClipboardHistory& history) {
    use_own_data_folder(history);
    for (int i = 0; i < kPictures; ++i) {
        std::string file = "p";
        file.append(std::to_string(i)).append(".png");
        history.entries.push_back(
            clipboard::ClipboardEntry{.kind = "image", .image_file = std::move(file), .width = kWidth, .height = kHeight});
    }
}

void open_menu(benchmark::State& bench, clipboard::ClipboardHistory& history, const ui::overlay::ClipboardPreviews& p) {
    const config::ClipboardCfg cfg;
    const ui::MenuItem menu = ui::overlay::build_clipboard_submenu(&history, cfg, 1.0f, p);
    benchmark::DoNotOptimize(menu.children.data());
    if (menu.children.size() < kPictures) {
        bench.SkipWithError("the submenu lost entries");
    }
}

// Before: every open averaged each full-size picture into its row.
void BM_ClipboardSubmenuFullSizePictures(benchmark::State& bench) {
    const BgraPicture full = gradient(kWidth, kHeight);
    clipboard::ClipboardHistory history;
    fill_history(history);
    ui::overlay::ClipboardPreviews previews;
    previews.decode_image = [&full](std::string_view, std::uint32_t, std::uint32_t) { return std::optional(full); };
    for (auto _ : bench) {
        open_menu(bench, history, previews);
    }
}
BENCHMARK(BM_ClipboardSubmenuFullSizePictures)->Unit(benchmark::kMillisecond);

// Now, first open: each picture comes decoded at its row's size (as WIC's scaler gives it) and
// is kept; the copy below stands in for the decode.
void BM_ClipboardSubmenuThumbnailsCold(benchmark::State& bench) {
    const BgraPicture thumbnail = gradient(260, 146);
    clipboard::ClipboardHistory history;
    fill_history(history);
    for (auto _ : bench) {
        ui::overlay::ClipboardPreviews previews;
        previews.decode_image = ui::overlay::cached_picture_decoder(
            [&thumbnail](std::string_view, std::uint32_t, std::uint32_t) { return std::optional(thumbnail); },
            [](std::string_view) { return std::string("1:1"); });
        open_menu(bench, history, previews);
    }
}
BENCHMARK(BM_ClipboardSubmenuThumbnailsCold)->Unit(benchmark::kMillisecond);

// Now, every later open: the cache answers.
void BM_ClipboardSubmenuThumbnailsWarm(benchmark::State& bench) {
    const BgraPicture thumbnail = gradient(260, 146);
    clipboard::ClipboardHistory history;
    fill_history(history);
    int decodes = 0;
    ui::overlay::ClipboardPreviews previews;
    previews.decode_image = ui::overlay::cached_picture_decoder(
        [&](std::string_view, std::uint32_t, std::uint32_t) {
            ++decodes;
            return std::optional(thumbnail);
        },
        [](std::string_view) { return std::string("1:1"); });
    open_menu(bench, history, previews);
    for (auto _ : bench) {
        open_menu(bench, history, previews);
    }
    if (decodes != kPictures) {
        bench.SkipWithError("the cache decoded again");
    }
}
BENCHMARK(BM_ClipboardSubmenuThumbnailsWarm)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kx-clip-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    g_data_folder = pattern;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove(g_data_folder, ec);  // nothing is written into it
    return 0;
}
