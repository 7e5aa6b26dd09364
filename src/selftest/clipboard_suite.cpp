// The clipboard suite: the history's limit, de-duplication and promotion, images kept as PNG
// files, reloading, clearing, the older file form, the clipboard's DIB bytes and the move of
// old slot hotkeys, inside a test data folder of its own.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "kx/core/clipboard_store.h"
#include "kx/core/config/app_config.h"
#include "kx/core/config/normalize.h"
#include "kx/core/config/tools.h"
#include "kx/core/file_io.h"
#include "kx/core/screenshot/files.h"
#include "kx/core/text.h"
#include "kx/services/clipboard_hook/formats.h"
#include "selftest/report.h"
#include "selftest/runner.h"
#include "selftest/suites.h"
#include "selftest/test_data_dir.h"

namespace kx::selftest {
namespace {

namespace fs = std::filesystem;
using clipboard::ClipboardEntry;
using clipboard::ClipboardHistory;

bool slot_is_text(ClipboardHistory& history, std::uint64_t n, std::string_view text) {
    const std::optional<ClipboardEntry> entry = clipboard::clipboard_entry_from_newest(history, n);
    return entry && !entry->is_image() && entry->text == text;
}

bool slot_is_image(ClipboardHistory& history, std::uint64_t n) {
    const std::optional<ClipboardEntry> entry = clipboard::clipboard_entry_from_newest(history, n);
    return entry && core::ascii_lower(entry->kind) == "image";
}

// Slot `n`, which the next steps cannot go without.
ClipboardEntry required_slot(ClipboardHistory& history, std::uint64_t n) {
    std::optional<ClipboardEntry> entry = clipboard::clipboard_entry_from_newest(history, n);
    if (!entry) {
        fatal_stop("clipboard slot " + std::to_string(n) + " is missing");
    }
    return std::move(*entry);
}

std::size_t files_in(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        ++count;
    }
    return count;
}

std::uint32_t u32_le(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// `normalize_config` keeps the history's size within 1..100.
bool max_items_clamped() {
    config::AppConfig low;
    low.clipboard.max_items = 0;
    config::normalize_config(low);
    config::AppConfig high;
    high.clipboard.max_items = 500;
    config::normalize_config(high);
    return low.clipboard.max_items == 1 && high.clipboard.max_items == 100;
}

bool old_slot_hotkeys_moved() {
    config::AppConfig cfg;
    cfg.version = 16;
    cfg.clipboard.slot_hotkeys = {"Ctrl+Alt+1", "Ctrl+Shift+2", "Ctrl+Alt+3", "Ctrl+Alt+4", "Ctrl+Alt+5",
                                  "Ctrl+Alt+6", "Ctrl+Alt+7",   "Ctrl+Alt+8", "Ctrl+Alt+9", "Ctrl+Alt+0"};
    config::normalize_config(cfg);
    const std::vector<std::string>& keys = cfg.clipboard.slot_hotkeys;
    return keys.size() >= 2 && keys[0] == "Ctrl+1" && keys[1] == "Ctrl+Shift+2";
}

}  // namespace

int selftest_clipboard() {
    const fs::path folder = make_test_data_dir("clipboard");
    SuiteReport report("clipboard");
    report.check("defaults", config::default_clipboard_slot_hotkeys().size() == 10);
    report.check("clamp_max", max_items_clamped());

    ClipboardHistory history;
    clipboard::load_clipboard_history(history, 10);
    for (int i = 1; i <= 12; ++i) {
        (void)clipboard::add_clipboard_text(history, "item-" + std::to_string(i));
    }
    report.check("cap 10 keeps newest",
                 clipboard::clipboard_history_len(history) == 10 && slot_is_text(history, 1, "item-12") &&
                     slot_is_text(history, 10, "item-3") && !clipboard::clipboard_entry_from_newest(history, 11));
    (void)clipboard::add_clipboard_text(history, "item-5");
    report.check("dedup promotes to slot 1",
                 clipboard::clipboard_history_len(history) == 10 && slot_is_text(history, 1, "item-5"));
    (void)clipboard::activate_clipboard_entry(history, 4);
    report.check("activate_reverse promotes", slot_is_text(history, 1, "item-10"));

    const std::vector<std::uint8_t> pixels(std::size_t{4} * 3 * 4, 255);
    const auto png = core::screenshot::encode_image(4, 3, pixels, "png", 90);
    if (!png) {
        fatal_stop("png encoding: " + png.error());
    }
    report.check("record_image", clipboard::add_clipboard_image(history, *png, 4, 3));
    const fs::path image = clipboard::clipboard_image_path(required_slot(history, 1).image_file);
    report.check("png persisted on disk", core::path_exists(image));
    (void)clipboard::add_clipboard_text(history, "after-img");
    const bool promoted = clipboard::add_clipboard_image(history, *png, 4, 3);
    (void)required_slot(history, 1);
    report.check("image dedup promotes without dup file",
                 promoted && slot_is_image(history, 1) && files_in(clipboard::clipboard_images_dir()) == 1);

    ClipboardHistory reloaded;
    clipboard::load_clipboard_history(reloaded, 10);
    report.check("reload preserves mixed text+image",
                 clipboard::clipboard_history_len(reloaded) == 10 && slot_is_image(reloaded, 1));
    clipboard::clear_clipboard_history(reloaded);
    report.check("clear removes png", !core::path_exists(image) && clipboard::clipboard_history_len(reloaded) == 0);
    (void)core::write_file_atomic(clipboard::clipboard_json_path(), R"(["legacy-a", "legacy-b"])");
    clipboard::load_clipboard_history(reloaded, 10);
    report.check("legacy string array load",
                 clipboard::clipboard_history_len(reloaded) == 2 && slot_is_text(reloaded, 1, "legacy-b"));

    const std::vector<std::uint8_t> grey(std::size_t{4} * 3 * 4, 170);
    const std::vector<std::uint8_t> dib = clipboard_hook::pixels_to_dib(4, 3, grey);
    if (dib.size() < 12) {
        fatal_stop("the DIB holds " + std::to_string(dib.size()) + " bytes");
    }
    report.check("build_dib_bytes 4x3 == 88B",
                 dib.size() == 88 && u32_le(dib, 0) == 40 && u32_le(dib, 4) == 4 && u32_le(dib, 8) == 3);
    report.check("v16->v17 migration", old_slot_hotkeys_moved());

    remove_test_data_dir(folder);
    return selftest_report(std::move(report));
}

}  // namespace kx::selftest
