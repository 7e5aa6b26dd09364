// The parity suite: the desktop menu's clipboard submenu with its previews, the default font
// and icon scale, the default search exclusions, and the double clicks of the overlay and the
// search window, which it creates for a moment.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kx/core/clipboard_store.h"
#include "kx/core/config/app_config.h"
#include "kx/core/config/shared_config.h"
#include "kx/core/language.h"
#include "kx/core/palette.h"
#include "kx/core/screenshot/files.h"
#include "kx/ui/menu.h"
#include "kx/ui/overlay/clipboard_preview_win.h"
#include "kx/ui/overlay/desktop_menu.h"
#include "kx/ui/overlay/overlay_win.h"
#include "kx/ui/search_window/search_window_win.h"
#include "kx/ui/ui_command.h"
#include "selftest/report.h"
#include "selftest/runner.h"
#include "selftest/suites.h"
#include "selftest/test_data_dir.h"

#include <windows.h>

namespace kx::selftest {
namespace {

namespace fs = std::filesystem;
using ui::MenuItem;
using ui::MenuItemKind;

// Given to the search window.
void noop_callback() {}

// The overlay's commands go nowhere.
void discard_command(ui::UiCommand& /*command*/) {}

constexpr std::string_view kSampleText = "第一行测试文本用于验证多粘贴板右键折行预览功能\n第二行测试文本内容";

template <typename T>
std::string shortest(T value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return {buffer, result.ptr};
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

struct SubmenuCounts {
    std::size_t slots = 0;
    std::size_t bitmaps = 0;  // rows with a size and exactly its pixel bytes
    bool size_line = false;
};

void count_rows(const MenuItem& item, SubmenuCounts& counts) {
    if (item.kind == MenuItemKind::BitmapRow && item.width > 0 && item.height > 0 &&
        item.pixels.size() == std::uint64_t{item.width} * item.height * 4) {
        ++counts.bitmaps;
    }
    if (item.kind != MenuItemKind::Submenu && contains(item.text, "预览 · 64 × 48")) {
        counts.size_line = true;
    }
    for (const MenuItem& child : item.children) {
        count_rows(child, counts);
    }
}

SubmenuCounts submenu_counts(const MenuItem& menu) {
    SubmenuCounts counts;
    for (const MenuItem& entry : menu.children) {
        if (entry.kind == MenuItemKind::Submenu) {
            ++counts.slots;
            count_rows(entry, counts);
        }
    }
    return counts;
}

// This suite's form of the label, or the form the desktop menu writes it in.
bool shows_two_entries(std::string_view label) {
    return contains(label, "多粘贴板（2）") || contains(label, "多粘贴板 (2)");
}

bool excludes_cloud_drives(const std::vector<std::string>& dirs) {
    for (const std::string_view part : {"WPS", "OneDrive", "百度网盘", "阿里云盘"}) {
        if (std::ranges::none_of(dirs, [part](const std::string& dir) { return contains(dir, part); })) {
            return false;
        }
    }
    return true;
}

bool has_double_clicks(HWND hwnd) {
    return hwnd != nullptr && (GetClassLongPtrW(hwnd, GCL_STYLE) & CS_DBLCLKS) != 0;
}

// Every command the overlay sends is dropped as soon as it is queued.
ui::UiCommandSender discarding_sender() {
    auto queue = std::make_shared<ui::CommandQueue>();
    return ui::UiCommandSender{.queue = queue, .wake = [queue]() -> std::uint32_t {
                                   (void)ui::drain_commands(*queue, discard_command);
                                   return 0;
                               }};
}

}  // namespace

int selftest_parity() {
    const fs::path folder = make_test_data_dir("parity");
    SuiteReport report("parity");
    const auto history = std::make_shared<clipboard::ClipboardHistory>();
    clipboard::load_clipboard_history(*history, 10);
    (void)clipboard::add_clipboard_text(*history, kSampleText);
    const std::vector<std::uint8_t> pixels(std::size_t{64} * 48 * 4, 200);
    const auto png = core::screenshot::encode_image(64, 48, pixels, "png", 90);
    if (!png) {
        fatal_stop("png encoding: " + png.error());
    }
    (void)clipboard::add_clipboard_image(*history, *png, 64, 48);
    const config::AppConfig cfg;
    // The cases read the Chinese captions, whatever language the system has.
    const bool english = language::EnglishUi.exchange(false);
    const MenuItem menu = ui::overlay::build_clipboard_submenu(history.get(), cfg.clipboard, 1.5f,
                                                               ui::overlay::win::window_clipboard_previews());
    language::EnglishUi.store(english);

    const bool is_submenu = menu.kind == MenuItemKind::Submenu;
    const SubmenuCounts counts = is_submenu ? submenu_counts(menu) : SubmenuCounts{};
    if (is_submenu) {
        report.check_with("clipboard submenu count label", shows_two_entries(menu.text), menu.text);
    }
    report.check_with("clipboard submenu 2 slots", counts.slots == 2, "slots=" + std::to_string(counts.slots));
    report.check_with("clipboard image BitmapPreview", counts.bitmaps >= 1 && counts.size_line,
                      "bmps=" + std::to_string(counts.bitmaps) + " dim=" + (counts.size_line ? "true" : "false"));
    report.check_with("clipboard text colored card preview", counts.bitmaps == 2,
                      "bmps=" + std::to_string(counts.bitmaps));

    const double font_scale = cfg.appearance.font_scale;
    const double icon_scale = cfg.appearance.icon_scale;
    report.check_with("default font_scale & icon_scale",
                      std::abs(font_scale - 1.3) < 0.01 && std::abs(icon_scale - 1.35) < 0.01,
                      shortest(font_scale) + "/" + shortest(icon_scale));
    const float eff = std::clamp(24.0f * std::clamp(static_cast<float>(icon_scale), 0.8f, 2.5f), 16.0f, 160.0f);
    report.check_with("effective icon px scaled", eff >= 32.0f, "eff=" + shortest(eff));
    report.check_with("WPS & cloud drives excluded by default", excludes_cloud_drives(cfg.search.exclude_dirs),
                      "count=" + std::to_string(cfg.search.exclude_dirs.size()));

    const palette::ThemePalette palette = palette::resolve_theme_palette("system");
    auto overlay = ui::overlay::win::create_overlay(config::make_shared_config(cfg), palette,
                                                    {.ui_scale = 1.0f, .sender = discarding_sender(), .handlers = {}});
    if (overlay) {
        overlay->record()->state.clipboard = history;
    }
    auto search = ui::search_window::win::create_search_window(
        cfg, palette, {.on_limit_changed = [](std::uint64_t) { noop_callback(); }, .open_cleaner = {}, .link = {}});
    report.check("OverlayWindow CS_DBLCLKS enabled", overlay && has_double_clicks(overlay->hwnd()));
    report.check("SearchWindow CS_DBLCLKS enabled", search && has_double_clicks(search->hwnd));

    if (overlay) {
        ui::overlay::win::destroy_overlay_window(*overlay);
    }
    if (search) {
        ui::search_window::win::destroy_search_window(std::move(search->state), search->hwnd);
    }
    remove_test_data_dir(folder);
    return selftest_report(std::move(report));
}

}  // namespace kx::selftest
