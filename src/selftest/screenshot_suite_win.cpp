// The screenshot suite: the screenshot defaults, the file-name template at a fixed time, the
// JPEG test, unique names, PNG and JPEG encoding, the virtual screen, the OCR language settings
// link, word joining and engine probe, and the migration of old screenshot settings. Files go to
// its own test folder only.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/config/normalize.h"
#include "kx/core/config/tools.h"
#include "kx/core/file_io.h"
#include "kx/core/hotkeys.h"
#include "kx/core/native/shell.h"
#include "kx/core/paths.h"
#include "kx/core/scope_exit.h"
#include "kx/core/screenshot/capture_win.h"
#include "kx/core/screenshot/files.h"
#include "kx/core/screenshot/ocr.h"
#include "kx/core/screenshot/ocr_win.h"
#include "kx/core/time_format.h"
#include "kx/ui/screenshot_window/session_win.h"
#include "selftest/report.h"
#include "selftest/runner.h"
#include "selftest/suites.h"
#include "selftest/test_data_dir.h"

namespace kx::selftest {
namespace {

namespace fs = std::filesystem;
namespace shot = core::screenshot;

// 2026-12-04 22:57:03, a Friday.
constexpr core::CivilTime kFixedTime{.year = 2026,
                                     .month = 12,
                                     .day = 4,
                                     .hour = 22,
                                     .minute = 57,
                                     .second = 3,
                                     .millisecond = 0,
                                     .weekday = 5};

struct TemplateCase {
    std::string_view name;
    std::string_view tmpl;
    std::string_view expected;
};

void check_defaults(SuiteReport& report) {
    const config::ScreenshotCfg d = config::ScreenshotCfg::make_default();
    report.check("defaults Alt+Z / png / 92",
                 d.hotkey == "Alt+Z" && d.format == "png" && d.jpg_quality == 92 && d.annot_width == 7);
    const hotkeys::HotkeyCheck parsed = hotkeys::parse_hotkey(d.hotkey);
    report.check("Alt+Z parses", parsed.valid() && parsed.modifiers == hotkeys::kModAlt && parsed.vk == 90);
}

void check_names(SuiteReport& report) {
    constexpr TemplateCase kTemplates[] = {
        {"make_name full", "shot_{yyyy}{MM}{dd}_{HH}{mm}{ss}", "shot_20261204_225703"},
        {"make_name date/time", "{date}-{time}", "20261204-225703"},
        {"make_name blank fallback", "   ", "截图_20261204_225703"},
        {"make_name unknown kept", "a_{zzz}", "a_{zzz}"},
        {"make_name invalid chars replaced", "a:b*c?d...", "a_b_c_d"},
    };
    for (const TemplateCase& c : kTemplates) {
        report.check(c.name, shot::expand_name_template(c.tmpl, kFixedTime) == c.expected);
    }
    // Each check only when the one before held.
    report.check("is_jpeg & ext", !shot::is_jpeg_format("png") && shot::is_jpeg_format("JPEG") &&
                                      shot::screenshot_extension("jpg") == ".jpg");
}

fs::path unique_or_stop(const fs::path& folder) {
    std::expected<fs::path, std::string> path = shot::unique_file_path(folder, "cap", ".png");
    if (!path) {
        fatal_stop("unique_file_path: " + path.error());
    }
    return std::move(*path);
}

void check_unique_name(SuiteReport& report, const fs::path& folder) {
    const fs::path first = unique_or_stop(folder);
    (void)core::write_file_atomic(first, "x");
    const fs::path second = unique_or_stop(folder);
    report.check("unique_path _2", second.filename() == fs::path("cap_2.png"));
}

std::vector<std::uint8_t> encode_or_stop(std::string_view format, std::int32_t quality) {
    const std::vector<std::uint8_t> pixels(4 * 3 * 4, 200);
    std::expected<std::vector<std::uint8_t>, std::string> bytes = shot::encode_image(4, 3, pixels, format, quality);
    if (!bytes) {
        fatal_stop("encode_image " + std::string(format) + ": " + bytes.error());
    }
    return std::move(*bytes);
}

void check_encoding(SuiteReport& report) {
    const std::vector<std::uint8_t> png = encode_or_stop("png", 92);
    const std::vector<std::uint8_t> jpg = encode_or_stop("jpg", 5);
    report.check("PNG magic 89 50 4E 47",
                 png.size() > 3 && png[0] == 0x89 && png[1] == 0x50 && png[2] == 0x4E && png[3] == 0x47);
    report.check("JPG magic FF D8 (clamped q)", jpg.size() > 1 && jpg[0] == 0xFF && jpg[1] == 0xD8);
}

// Records what the shell was asked; nothing is started.
class RecordingLauncher final : public core::native::ShellLauncher {
public:
    std::expected<std::unique_ptr<core::native::LaunchedProcess>, std::uint32_t> launch(
        const core::native::ShellLaunch& request) override {
        requests.push_back(request);
        return nullptr;
    }
    std::vector<core::native::ShellLaunch> requests;
};

bool language_settings_opened() {
    RecordingLauncher launcher;
    core::native::ShellLauncher* const previous = core::native::set_shell_launcher_for_testing(&launcher);
    const auto restore = core::scope_exit([previous] { (void)core::native::set_shell_launcher_for_testing(previous); });
    const ui::screenshot_window::SessionServices services = ui::screenshot_window::default_session_services();
    if (!services.open_language_settings) {
        return false;
    }
    services.open_language_settings();
    return launcher.requests.size() == 1 && launcher.requests[0].verb == "open" &&
           core::path_to_utf8(launcher.requests[0].file) == "ms-settings:regionlanguage";
}

void check_ocr(SuiteReport& report) {
    report.check("OCR language settings URI", language_settings_opened());
    const std::vector<std::string> words = {"桌面", "整理", "Desktop", "2026"};
    report.check("OCR CJK smart join", shot::join_ocr_words(words) == "桌面整理 Desktop 2026");
    (void)shot::ocr_language_available();
    const bool available = shot::ocr_language_available();
    const std::string detail = std::string("\navailable=") + (available ? "true" : "false");
    if (available) {
        report.check_with("WinRT OCR engine check", true, detail);
    } else {
        report.unavailable("WinRT OCR engine check", detail);
    }
}

bool old_settings_migrate() {
    config::AppConfig config = config::AppConfig::make_default();
    config.version = 14;
    config.screenshot.annot_width = 3;
    config.screenshot.hotkey = "Alt+J";
    config::normalize_config(config);
    return config.screenshot.annot_width == 7 && config.screenshot.hotkey == "Alt+Z";
}

}  // namespace

int selftest_screenshot() {
    const fs::path folder = make_test_data_dir("screenshot");
    SuiteReport report("screenshot");
    check_defaults(report);
    check_names(report);
    check_unique_name(report, folder);
    check_encoding(report);
    const shot::CaptureRect screen = shot::virtual_screen_rect();
    report.check_with("virtual_bounds positive", screen.w > 0 && screen.h > 0,
                      std::to_string(screen.w) + "x" + std::to_string(screen.h));
    check_ocr(report);
    report.check("v14->v28 migrations", old_settings_migrate());
    remove_test_data_dir(folder);
    return selftest_report(std::move(report));
}

}  // namespace kx::selftest
