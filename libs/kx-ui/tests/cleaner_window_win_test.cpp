// The cleaner window under Wine: the program's painter over the fixture machine (the check box
// of a checked Safe item and the clean button in green); one window for two simultaneous
// openings, on the thread "cleaner-module", placed by the size rule, titled in the UI language;
// closing refused while a clean runs, Escape when idle, and a reopening after the thread ended.
// A binary of its own: a thread that used Direct2D and ended can blank later off-screen drawing
// in the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cleaner_fake_platform.h"
#include "kx/core/native/shell.h"
#include "kx/core/paths.h"
#include "kx/core/screenshot/capture_win.h"
#include "kx/core/win/wide.h"
#include "kx/services/cleaner/catalog.h"
#include "kx/services/reports/report_store.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/screen_capture_win.h"
#include "kx/testing/start_gate.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/cleaner_window/cleaner_state.h"
#include "kx/ui/cleaner_window/cleaner_window_win.h"
#include "kx/ui/ui_scale.h"
#include "kx/ui/win/png_file.h"
#include "kx/ui/win/render_target.h"

#include "dpi_change_test_support.h"

namespace kx::ui::cleaner_window::win {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ui::win::get_window_dpi;

// Shared by the test and the window thread.
struct Script {
    std::mutex mutex;
    std::vector<std::string> boxes;
    int openings = 0;
    // The first opening pretends a clean is running, so closing is refused.
    bool first_runs_a_clean = true;
    std::string junk_scan_thread;
    bool confirm_answer = false;
};

std::string thread_description() {
    using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    auto get = reinterpret_cast<GetThreadDescriptionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (get == nullptr) {
        return "<no GetThreadDescription>";
    }
    PWSTR text = nullptr;
    if (FAILED(get(GetCurrentThread(), &text)) || text == nullptr) {
        return "<none>";
    }
    std::string name = core::win::from_wide(text);
    LocalFree(text);
    return name;
}

class ScriptDialogs final : public CleanerDialogs {
public:
    explicit ScriptDialogs(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    void show_info_box(std::string_view title, std::string_view text) override { record("info", title, text); }
    void show_warning_box(std::string_view title, std::string_view text) override { record("warning", title, text); }
    bool show_confirm_box(std::string_view title, std::string_view text) override {
        record("confirm", title, text);
        std::scoped_lock lock(script_->mutex);
        return script_->confirm_answer;
    }
    std::optional<fs::path> pick_folder(std::string_view) override { return std::nullopt; }

private:
    void record(std::string_view kind, std::string_view title, std::string_view text) {
        std::scoped_lock lock(script_->mutex);
        script_->boxes.push_back(std::string(kind) + " " + std::string(title) + " | " + std::string(text));
    }
    std::shared_ptr<Script> script_;
};

class ScriptActions : public CleanerActions {
public:
    explicit ScriptActions(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    void start_junk_scan(CleanerState& state) override {
        std::scoped_lock lock(script_->mutex);
        script_->junk_scan_thread = thread_description();
        if (std::exchange(script_->first_runs_a_clean, false)) {
            state.cleaning = true;
        }
    }
    void start_clean(CleanerState&) override {}
    void start_space_scan(CleanerState&, std::string, bool) override {}
    void refresh_space_view(CleanerState&, std::optional<std::string>) override {}
    void remove_subtree(space::SpaceTree&, std::string_view) override {}
    void start_chat_locate(CleanerState&) override {}
    void confirm_chat_migration(CleanerState&) override {}
    void export_shown_report(CleanerState&, std::string_view) override {}
    void start_index_scan() override {}

private:
    std::shared_ptr<Script> script_;
};

template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

BOOL CALLBACK count_cleaner_windows(HWND hwnd, LPARAM out) {
    wchar_t name[64]{};
    if (GetClassNameW(hwnd, name, 64) > 0 && std::wstring_view(name) == kCleanerWindowClass) {
        ++*reinterpret_cast<int*>(out);
    }
    return TRUE;
}

int cleaner_window_count() {
    int count = 0;
    (void)EnumWindows(count_cleaner_windows, reinterpret_cast<LPARAM>(&count));
    return count;
}

std::string window_title(HWND hwnd) {
    wchar_t text[256]{};
    const int n = GetWindowTextW(hwnd, text, 256);
    return core::win::from_wide(std::wstring_view(text, static_cast<std::size_t>(std::max(n, 0))));
}

class CleanerWindowWinTest : public ::testing::Test {
protected:
    CleanerWindowWinTest() {
        platform_.drives = {{.letter = 'C'}, {.letter = 'D'}};
    }

    CleanerServicesFactory factory() {
        return [script = script_] {
            {
                std::scoped_lock lock(script->mutex);
                ++script->openings;
            }
            // The program's own services (its painter among them) with scripted dialogs and tasks.
            CleanerServices services = win32_cleaner_services({});
            services.dialogs = std::make_shared<ScriptDialogs>(script);
            services.actions = std::make_shared<ScriptActions>(script);
            return services;
        };
    }

    static HWND wait_open() {
        HWND hwnd = nullptr;
        (void)wait_for([&hwnd] {
            hwnd = CleanerHwnd.load();
            return hwnd != nullptr && IsWindowVisible(hwnd);
        });
        return hwnd;
    }
    static bool wait_closed(HWND hwnd) {
        return wait_for([hwnd] { return CleanerHwnd.load() == nullptr && !CleanerOpening.load() && !IsWindow(hwnd); });
    }

    kx::testing::TempDir dir_{"kx-cleaner-win"};
    kx::testing::ScopedEnv data_env_{"KX_DATA_DIR", core::path_to_utf8(dir_.path() / "data")};
    cleaner::testing::FakePlatform platform_{dir_.path() / "disk"};
    cleaner::testing::ScopedPlatform scoped_platform_{platform_};
    std::shared_ptr<Script> script_ = std::make_shared<Script>();
};

// First in this program: the painted window is checked before any cleaner thread has ended.
TEST_F(CleanerWindowWinTest, PaintsTheHeaderTabsAndJunkListOverTheFixtureBases) {
    ASSERT_TRUE(static_cast<bool>(win32_cleaner_services({}).paint));
    script_->first_runs_a_clean = false;
    const palette::ThemePalette palette = palette::theme_table().front().palette;
    // The window builds the same catalogue over the same fixture machine.
    const std::vector<cleaner::JunkItem> items = cleaner::build_junk_catalog(true);
    const auto safe = std::ranges::find_if(
        items, [](const cleaner::JunkItem& i) { return i.checked && i.risk == cleaner::CleanRisk::Safe; });
    ASSERT_NE(safe, items.end());
    const auto row = static_cast<float>(safe - items.begin());

    open_cleaner_window(palette, factory());
    HWND hwnd = wait_open();
    ASSERT_NE(hwnd, nullptr);
    POINT origin{0, 0};
    ASSERT_TRUE(ClientToScreen(hwnd, &origin));
    RECT client{};
    ASSERT_TRUE(GetClientRect(hwnd, &client));
    const double scale = cleaner_window_scale(UiScale.load(), get_window_dpi(hwnd));
    const float width = static_cast<float>(client.right / scale);
    const float height = static_cast<float>(client.bottom / scale);
    // Inside the check box (32, y + 16, 20, 20) of that row, left of its centred mark.
    const float row_top = 98 + 6 + 56 * row;
    ASSERT_LT(row_top + 52, height - 66) << "the row must be in view";
    const PointF check{34.5f, row_top + 26};
    // Inside the clean button (W - 196, H - 46, 178, 34), clear of its caption and corners.
    const PointF clean{width - 186, height - 40};

    // The client area as the user sees it, once the footer is painted.
    const RECT area{
        .left = origin.x, .top = origin.y, .right = origin.x + client.right, .bottom = origin.y + client.bottom};
    const auto pixel = [scale](const kx::testing::Capture& shot, PointF at) {
        return shot.rgb(static_cast<int>(at.x * scale), static_cast<int>(at.y * scale));
    };
    constexpr std::uint32_t kGreen = 0x4AA316;  // #16A34A as `Capture::rgb` reads it (0x00BBGGRR)
    const kx::testing::Capture shot = kx::testing::capture_screen_when(
        area, [&](const kx::testing::Capture& c) { return pixel(c, clean) == kGreen; });
    if (const char* out = std::getenv("KX_CLEANER_PAINT_SHOT"); out != nullptr && *out != '\0') {
        EXPECT_TRUE(kx::testing::save_png(shot, core::path_from_utf8(out)).empty());
    }
    EXPECT_EQ(pixel(shot, clean), kGreen) << std::hex << "clean button pixel 0x" << pixel(shot, clean);
    EXPECT_EQ(pixel(shot, check), kGreen) << std::hex << "check box pixel 0x" << pixel(shot, check);
    // The header band is `background`; the active first tab `accent`, left of its caption.
    EXPECT_EQ(pixel(shot, {5, 5}), palette.background & 0xFFFFFF) << std::hex << pixel(shot, {5, 5});
    EXPECT_EQ(pixel(shot, {232, 27}), palette.accent & 0xFFFFFF) << std::hex << pixel(shot, {232, 27});

    // Posted, as the close button's messages are: the loop looks at its end flag after each one.
    ASSERT_TRUE(PostMessageW(hwnd, WM_CLOSE, 0, 0));
    ASSERT_TRUE(wait_closed(hwnd));
}

TEST_F(CleanerWindowWinTest, OneWindowForTwoOpeningsRefusedCloseEscapeAndReopen) {
    const palette::ThemePalette palette = palette::theme_table().front().palette;

    // Two openings at the same moment from two threads.
    kx::testing::StartGate go(2);
    auto opener = [&] {
        go.arrive_and_wait();
        open_cleaner_window(palette, factory());
    };
    std::thread a(opener);
    std::thread b(opener);
    a.join();
    b.join();
    HWND hwnd = wait_open();
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(wait_for([&] {
        std::scoped_lock lock(script_->mutex);
        return !script_->junk_scan_thread.empty();
    }));
    // A third request while open only brings it forward.
    open_cleaner_window(palette, factory());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(cleaner_window_count(), 1);
    {
        std::scoped_lock lock(script_->mutex);
        EXPECT_EQ(script_->openings, 1);
        EXPECT_EQ(script_->junk_scan_thread, "cleaner-module");
    }
    EXPECT_NE(GetWindowThreadProcessId(hwnd, nullptr), GetCurrentThreadId());

    RECT frame{};
    ASSERT_TRUE(GetWindowRect(hwnd, &frame));
    EXPECT_EQ(frame.left, 50);
    EXPECT_EQ(frame.top, 30);
    EXPECT_EQ(frame.right - frame.left, 1180);
    EXPECT_EQ(frame.bottom - frame.top, 740);
    EXPECT_EQ(window_title(hwnd), "Scrubbard · Velloran（按需模块化引擎）");
    wchar_t cls[64]{};
    ASSERT_GT(GetClassNameW(hwnd, cls, 64), 0);
    EXPECT_EQ(GetClassLongW(hwnd, GCL_STYLE) & CS_DBLCLKS, static_cast<DWORD>(CS_DBLCLKS));

    // The screen with the window, for a look.
    std::this_thread::sleep_for(300ms);
    if (std::expected<core::screenshot::CapturedImage, std::string> shot = core::screenshot::capture_screen(false)) {
        const fs::path file = dir_.path() / "cleaner-window.png";
        ASSERT_TRUE(ui::win::write_png_file(file, shot->width, shot->height, shot->pixels).has_value());
        if (const char* out = std::getenv("KX_CLEANER_SHOT"); out != nullptr && *out != '\0') {
            std::error_code ec;
            fs::copy_file(file, core::path_from_utf8(out), fs::copy_options::overwrite_existing, ec);
        }
    }

    // A clean runs: WM_CLOSE shows the box and the window stays.
    (void)SendMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(CleanerHwnd.load(), hwnd);
    {
        std::scoped_lock lock(script_->mutex);
        EXPECT_EQ(script_->boxes, (std::vector<std::string>{
                                      "info 任务进行中 | 正在执行清理或数据迁移，请等待当前任务安全完成再关闭窗口。"}));
    }
    // Escape while busy does nothing either.
    (void)SendMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(IsWindow(hwnd));

    // The clean ends (its message with an empty slot clears the flag); Escape now closes.
    ASSERT_TRUE(PostMessageW(hwnd, kMsgCleanDone, 0, 0));
    ASSERT_TRUE(PostMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 0));
    ASSERT_TRUE(wait_closed(hwnd));
    EXPECT_EQ(cleaner_window_count(), 0);

    // Reopened in the English UI: a new window and a new state.
    kx::testing::UiLanguageScope english(true);
    open_cleaner_window(palette, factory());
    HWND again = wait_open();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(window_title(again), "Scrubbard · Velloran");
    {
        std::scoped_lock lock(script_->mutex);
        EXPECT_EQ(script_->openings, 2);
    }
    (void)SendMessageW(again, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_closed(again));
    std::scoped_lock lock(script_->mutex);
    EXPECT_EQ(script_->boxes.size(), 1u);
}

// The window declared per-monitor DPI but ignored WM_DPICHANGED: on a monitor of another scale it
// kept its size and drew at the old scale.
TEST_F(CleanerWindowWinTest, FollowsADpiChange) {
    script_->first_runs_a_clean = false;
    open_cleaner_window(palette::theme_table().front().palette, factory());
    HWND hwnd = wait_open();
    ASSERT_NE(hwnd, nullptr);
    kx::ui::testing::expect_follows_dpi_change(hwnd);
    ASSERT_TRUE(PostMessageW(hwnd, WM_CLOSE, 0, 0));
    ASSERT_TRUE(wait_closed(hwnd));
}

// The opener's services: every seam and hook the window calls is the program's own.
TEST(CleanerServicesWinTest, TheProgramFillsEveryHook) {
    const CleanerServices services = win32_cleaner_services([] {});
    EXPECT_TRUE(services.dialogs);
    EXPECT_TRUE(services.actions);
    EXPECT_TRUE(services.shell);
    EXPECT_TRUE(services.paint);
    EXPECT_TRUE(services.command);
    EXPECT_TRUE(services.double_click);
    EXPECT_TRUE(services.copy_text);
}

// What one paint saw, recorded on the window thread.
struct PaintSeen {
    std::string status;
    std::uint8_t tab = 0;
    bool item0_checked = false;
    std::uint64_t item0_bytes = 0;
    std::size_t checked_items = 0;
    bool junk_scanning = false;
    bool cleaning = false;
    std::string report_id;
    std::vector<CleanerHitZone> zones;
    // The history's labels and ticks, in list order.
    std::vector<std::string> history;
    std::vector<bool> history_checked;
    // The space tab's view: its folder, rows (name and size, in order) and total.
    bool space_scanning = false;
    std::string space_title;
    std::optional<std::string> space_parent;
    std::vector<std::pair<std::string, std::uint64_t>> space_rows;
    std::uint64_t space_total = 0;
};

struct PaintLog {
    std::mutex mutex;
    std::vector<PaintSeen> paints;
};

// Zones the test adds after the painter's, so that it can press buttons the painter does not
// draw on the shown tab; they lie in the top-left corner, 10 units apart. `chk_0` is the
// painter's own.
const std::vector<std::string> kTestZones = {"select_none", "clean_now", "report_copy"};

std::optional<std::string> clipboard_text() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (OpenClipboard(nullptr)) {
            std::optional<std::string> text;
            if (HANDLE data = GetClipboardData(CF_UNICODETEXT); data != nullptr) {
                if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data)); chars != nullptr) {
                    text = core::win::from_wide(chars);
                    GlobalUnlock(data);
                }
            }
            CloseClipboard();
            return text;
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

// The program's own services (its task actions, commands and clipboard writer) over a fake
// machine whose user temp folder holds two files; only the message boxes are scripted.
class CleanerProgramWinTest : public CleanerWindowWinTest {
protected:
    CleanerProgramWinTest() {
        platform_.env = {{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"},
                         {"APPDATA", "C:\\Users\\u\\AppData\\Roaming"},
                         {"USERPROFILE", "C:\\Users\\u"},
                         {"SystemRoot", "C:\\Windows"},
                         {"TEMP", "C:\\Users\\u\\AppData\\Local\\Temp"},
                         {"TMP", "C:\\Users\\u\\AppData\\Local\\Temp"}};
        platform_.drives = {{.letter = 'C'}};
        platform_.make_dir("C:\\Users\\u\\AppData\\Local\\Temp");
        platform_.write_file("C:\\Users\\u\\AppData\\Local\\Temp\\a.tmp", "12345");
        platform_.write_file("C:\\Users\\u\\AppData\\Local\\Temp\\b.tmp", "123");
    }

    CleanerServicesFactory program_factory() {
        return [script = script_, log = log_] {
            CleanerServices services = win32_cleaner_services([] {});
            services.dialogs = std::make_shared<ScriptDialogs>(script);
            services.paint = [painter = services.paint, log](CleanerState& state, CleanerRenderTarget* target) {
                painter(state, target);
                for (std::size_t i = 0; i < kTestZones.size(); ++i) {
                    state.hit_zones.push_back({kTestZones[i], 0, 10.0f * static_cast<float>(i), 8, 8});
                }
                PaintSeen seen{.status = state.status,
                               .tab = state.tab,
                               .junk_scanning = state.junk_scanning,
                               .cleaning = state.cleaning,
                               .report_id = state.report_id,
                               .zones = state.hit_zones};
                if (!state.items.empty()) {
                    seen.item0_checked = state.items.front().checked;
                    seen.item0_bytes = state.items.front().scanned_bytes;
                }
                seen.checked_items = static_cast<std::size_t>(
                    std::ranges::count(state.items, true, &cleaner::JunkItem::checked));
                for (const reports::ReportHistoryEntry& entry : state.reports) {
                    seen.history.push_back(entry.label);
                    seen.history_checked.push_back(entry.checked);
                }
                seen.space_scanning = state.space_scanning;
                seen.space_title = state.space_view.title;
                seen.space_parent = state.space_view.parent;
                for (const space::SpaceChildRow& row : state.space_view.rows) {
                    seen.space_rows.emplace_back(row.name, row.size);
                }
                seen.space_total = state.space_view.total_bytes;
                std::scoped_lock lock(log->mutex);
                log->paints.push_back(std::move(seen));
            };
            return services;
        };
    }

    std::size_t paint_count() {
        std::scoped_lock lock(log_->mutex);
        return log_->paints.size();
    }
    // Waits for a paint after the `after`-th that satisfies `pred`; the last paint seen.
    template <class Pred>
    std::optional<PaintSeen> wait_paint(std::size_t after, Pred pred) {
        std::optional<PaintSeen> found;
        (void)wait_for([&] {
            std::scoped_lock lock(log_->mutex);
            for (std::size_t i = after; i < log_->paints.size(); ++i) {
                if (pred(log_->paints[i])) {
                    found = log_->paints[i];
                    return true;
                }
            }
            return false;
        }, 20s);
        return found;
    }

    // Releases the left button (or double-clicks, with WM_LBUTTONDBLCLK) over the first zone of
    // `id` of the last paint; the paint count before the click.
    std::size_t click(HWND hwnd, std::string_view id, UINT message = WM_LBUTTONUP) {
        std::optional<CleanerHitZone> zone;
        std::size_t count = 0;
        {
            std::scoped_lock lock(log_->mutex);
            count = log_->paints.size();
            if (!log_->paints.empty()) {
                for (const CleanerHitZone& z : log_->paints.back().zones) {
                    if (z.id == id) {
                        zone = z;
                        break;
                    }
                }
            }
        }
        EXPECT_TRUE(zone.has_value()) << "no zone " << id;
        if (zone) {
            const double scale = cleaner_window_scale(UiScale.load(), ui::win::get_window_dpi(hwnd));
            const int x = static_cast<int>((zone->x + zone->w / 2) * scale);
            const int y = static_cast<int>((zone->y + zone->h / 2) * scale);
            (void)SendMessageW(hwnd, message, 0, MAKELPARAM(x, y));
        }
        return count;
    }

    bool fixture_exists(std::string_view machine_path) const {
        std::error_code ec;
        return fs::exists(*platform_.real_path(machine_path), ec);
    }

    std::shared_ptr<PaintLog> log_ = std::make_shared<PaintLog>();
};

TEST_F(CleanerProgramWinTest, TheOpenWindowScansTicksCleansAndCopiesTheReport) {
    {
        std::scoped_lock lock(script_->mutex);
        script_->confirm_answer = true;
    }
    open_cleaner_window(palette::theme_table().front().palette, program_factory());
    HWND hwnd = wait_open();
    ASSERT_NE(hwnd, nullptr);

    // The first junk scan runs on its worker and its messages reach the window.
    std::optional<PaintSeen> scanned = wait_paint(0, [](const PaintSeen& p) {
        return !p.junk_scanning && p.status.starts_with("扫描完成：共发现");
    });
    ASSERT_TRUE(scanned.has_value()) << "no finished scan was painted";
    EXPECT_EQ(scanned->item0_bytes, 8u);
    ASSERT_TRUE(scanned->item0_checked);  // the user temp folder is recommended
    // The painted window after the scan, for a look.
    if (const char* out = std::getenv("KX_CLEANER_SCAN_SHOT"); out != nullptr && *out != '\0') {
        std::this_thread::sleep_for(300ms);
        if (auto shot = core::screenshot::capture_screen(false)) {
            EXPECT_TRUE(ui::win::write_png_file(core::path_from_utf8(out), shot->width, shot->height, shot->pixels));
        }
    }

    // A release over the painter's chk_0 zone unticks item 0 at the next paint.
    std::size_t before = click(hwnd, "chk_0");
    std::optional<PaintSeen> unticked = wait_paint(before, [](const PaintSeen& p) { return !p.item0_checked; });
    ASSERT_TRUE(unticked.has_value());

    // Only item 0 ticked, then a confirmed clean removes its two files and shows the report.
    before = click(hwnd, "select_none");
    ASSERT_TRUE(wait_paint(before, [](const PaintSeen& p) { return p.checked_items == 0; }));
    before = click(hwnd, "chk_0");
    ASSERT_TRUE(wait_paint(before, [](const PaintSeen& p) { return p.checked_items == 1 && p.item0_checked; }));
    before = click(hwnd, "clean_now");
    std::optional<PaintSeen> cleaned = wait_paint(before, [](const PaintSeen& p) {
        return !p.cleaning && p.status.starts_with("清理完成！");
    });
    ASSERT_TRUE(cleaned.has_value()) << "no finished clean was painted";
    EXPECT_TRUE(cleaned->status.starts_with("清理完成！实际释放 8 B (2 个文件")) << cleaned->status;
    EXPECT_EQ(cleaned->tab, 3);
    EXPECT_FALSE(cleaned->report_id.empty());
    EXPECT_FALSE(fixture_exists("C:\\Users\\u\\AppData\\Local\\Temp\\a.tmp"));
    EXPECT_FALSE(fixture_exists("C:\\Users\\u\\AppData\\Local\\Temp\\b.tmp"));
    EXPECT_TRUE(fs::exists(dir_.path() / "data" / "cleaner_reports" / ("report_" + cleaned->report_id + ".json")));
    {
        std::scoped_lock lock(script_->mutex);
        ASSERT_FALSE(script_->boxes.empty());
        EXPECT_TRUE(script_->boxes.back().starts_with("confirm ")) << script_->boxes.back();
    }

    // The shown report goes to the clipboard as Markdown.
    before = click(hwnd, "report_copy");
    std::optional<PaintSeen> copied =
        wait_paint(before, [](const PaintSeen& p) { return p.status == "清理结果报表已复制到剪贴板"; });
    ASSERT_TRUE(copied.has_value());
    const std::optional<std::string> text = clipboard_text();
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->starts_with("# Velloran · Scrubbard 清理结果报表\r\n")) << text->substr(0, 80);

    (void)SendMessageW(hwnd, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_closed(hwnd));
}

bool has_zone(const PaintSeen& paint, std::string_view id) {
    return std::ranges::any_of(paint.zones, [id](const CleanerHitZone& z) { return z.id == id; });
}

// Three saved reports: the reports tab lists them newest first with the newest open, and a tick
// on the second entry then a confirmed batch delete removes that file only.
TEST_F(CleanerProgramWinTest, TheReportsTabListsThreeReportsAndDeletesTheTickedOne) {
    const std::vector<std::pair<std::string, std::string>> saved{{"20261225_100000_000", "2026-12-25 10:00:00"},
                                                                 {"20261227_100000_000", "2026-12-27 10:00:00"},
                                                                 {"20261226_100000_000", "2026-12-26 10:00:00"}};
    std::map<std::string, fs::path> files;
    for (const auto& [id, started] : saved) {
        reports::CleanReport r;
        r.id = id;
        r.started_at = started;
        r.finished_at = started;
        r.before_drives = {{.drive = "C:\\", .total_bytes = 100ull << 30, .free_bytes = 10ull << 30}};
        r.after_drives = {{.drive = "C:\\", .total_bytes = 100ull << 30, .free_bytes = 12ull << 30}};
        r.items = {{.id = "win_temp", .name = "用户临时文件 (%TEMP%)", .freed_bytes = 2ull << 30, .status = "完成"}};
        const std::expected<fs::path, std::string> file = reports::save_clean_report(r);
        ASSERT_TRUE(file.has_value()) << file.error();
        files[id] = *file;
    }
    {
        std::scoped_lock lock(script_->mutex);
        script_->confirm_answer = true;
        script_->first_runs_a_clean = false;
    }
    // The store lists and deletes through the cleaner's platform: the system's, here only over the
    // test's data folder (the tasks are scripted, so no scan walks the machine).
    const std::unique_ptr<cleaner::CleanerPlatform> system =
        cleaner::make_system_platform(cleaner::SystemChanges::Apply);
    cleaner::testing::ScopedPlatform scoped(*system);
    open_cleaner_window(palette::theme_table().front().palette, [base = program_factory(), script = script_] {
        CleanerServices services = base();
        services.actions = std::make_shared<ScriptActions>(script);
        return services;
    });
    HWND hwnd = wait_open();
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(wait_paint(0, [](const PaintSeen& p) { return has_zone(p, "tab_report"); }));

    std::size_t before = click(hwnd, "tab_report");
    const std::vector<std::string> newest_first{"20261227_100000_000", "20261226_100000_000", "20261225_100000_000"};
    std::optional<PaintSeen> shown = wait_paint(before, [](const PaintSeen& p) { return p.tab == 3; });
    ASSERT_TRUE(shown.has_value()) << "the reports tab was not painted";
    EXPECT_EQ(shown->history, newest_first);
    EXPECT_EQ(shown->report_id, newest_first.front());
    for (std::string_view id : {"hist_row_0", "hist_chk_0", "hist_row_2", "hist_chk_2", "rep_batch_del",
                                "report_export_xlsx", "report_export_pdf"}) {
        EXPECT_TRUE(has_zone(*shown, id)) << id;
    }
    std::this_thread::sleep_for(300ms);
    if (const char* out = std::getenv("KX_CLEANER_REPORTS_SHOT"); out != nullptr && *out != '\0') {
        if (auto shot = core::screenshot::capture_screen(false)) {
            EXPECT_TRUE(ui::win::write_png_file(core::path_from_utf8(out), shot->width, shot->height, shot->pixels));
        }
    }

    before = click(hwnd, "hist_chk_1");
    ASSERT_TRUE(wait_paint(before, [](const PaintSeen& p) {
        return p.history_checked == std::vector<bool>{false, true, false};
    })) << "the tick was not painted";
    before = click(hwnd, "rep_batch_del");
    std::optional<PaintSeen> deleted =
        wait_paint(before, [](const PaintSeen& p) { return p.status == "已批量删除 1 份历史清理报表"; });
    ASSERT_TRUE(deleted.has_value()) << "no batch delete was painted";
    EXPECT_EQ(deleted->history, (std::vector<std::string>{newest_first[0], newest_first[2]}));
    EXPECT_EQ(deleted->report_id, newest_first.front());
    EXPECT_FALSE(fs::exists(files["20261226_100000_000"]));
    EXPECT_TRUE(fs::exists(files["20261227_100000_000"]));
    EXPECT_TRUE(fs::exists(files["20261225_100000_000"]));
    {
        std::scoped_lock lock(script_->mutex);
        ASSERT_FALSE(script_->boxes.empty());
        EXPECT_EQ(script_->boxes.back(), "confirm 确认批量删除历史报表 | 确定要永久删除已勾选的 1 份清理结果报表吗？");
    }

    (void)SendMessageW(hwnd, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_closed(hwnd));
}

// Records what would go to the Recycle Bin, in its place while it lives; the files stay.
class RecordingBin final : public core::native::RecycleBin {
public:
    RecordingBin() : previous_(core::native::set_recycle_bin_for_testing(this)) {}
    RecordingBin(const RecordingBin&) = delete;
    RecordingBin& operator=(const RecordingBin&) = delete;
    ~RecordingBin() override { (void)core::native::set_recycle_bin_for_testing(previous_); }
    core::native::RecycleOutcome delete_paths(std::span<const fs::path> paths) override {
        std::scoped_lock lock(mutex);
        recycled.insert(recycled.end(), paths.begin(), paths.end());
        return {};
    }
    std::mutex mutex;
    std::vector<fs::path> recycled;

private:
    core::native::RecycleBin* previous_;
};

// The program's space actions with a fixture folder as the drive key of every walk; the other
// tasks do nothing.
class FixtureSpaceActions final : public ScriptActions {
public:
    FixtureSpaceActions(std::shared_ptr<Script> script, std::string key)
        : ScriptActions(std::move(script)), key_(std::move(key)) {}
    void start_space_scan(CleanerState& state, std::string, bool force) override {
        program_->start_space_scan(state, key_, force);
    }
    void refresh_space_view(CleanerState& state, std::optional<std::string> folder) override {
        program_->refresh_space_view(state, std::move(folder));
    }
    void remove_subtree(space::SpaceTree& tree, std::string_view path) override { program_->remove_subtree(tree, path); }

private:
    std::string key_;
    std::shared_ptr<CleanerActions> program_ = win32_cleaner_services({}).actions;
};

// The space tab walks a fixture folder through the system's listing: its rows come largest first,
// a double click drills into a folder and the up button comes back, and a recycled file (to a
// recording bin) leaves the rows and the totals.
TEST_F(CleanerProgramWinTest, TheSpaceTabWalksAFixtureFolderDrillsBackAndRecycles) {
    const fs::path root = dir_.path() / "space";
    fs::create_directories(root / "big");
    fs::create_directories(root / "mid");
    kx::testing::write_text(root / "big" / "one.bin", std::string(2000, 'a'));
    kx::testing::write_text(root / "big" / "two.bin", std::string(1000, 'b'));
    kx::testing::write_text(root / "mid" / "three.bin", std::string(1500, 'c'));
    kx::testing::write_text(root / "trash.bin", std::string(800, 'd'));
    kx::testing::write_text(root / "small.txt", std::string(200, 'e'));
    const std::string key = core::path_to_utf8(root);
    {
        std::scoped_lock lock(script_->mutex);
        script_->confirm_answer = true;
        script_->first_runs_a_clean = false;
    }
    const std::unique_ptr<cleaner::CleanerPlatform> system =
        cleaner::make_system_platform(cleaner::SystemChanges::RecordInDryRun);
    cleaner::testing::ScopedPlatform scoped(*system);
    RecordingBin bin;
    open_cleaner_window(palette::theme_table().front().palette, [base = program_factory(), script = script_, key] {
        CleanerServices services = base();
        services.actions = std::make_shared<FixtureSpaceActions>(script, key);
        return services;
    });
    HWND hwnd = wait_open();
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(wait_paint(0, [](const PaintSeen& p) { return has_zone(p, "tab_wiz"); }));

    using Rows = std::vector<std::pair<std::string, std::uint64_t>>;
    std::size_t before = click(hwnd, "tab_wiz");
    std::optional<PaintSeen> walked =
        wait_paint(before, [](const PaintSeen& p) { return p.tab == 1 && !p.space_scanning && !p.space_rows.empty(); });
    ASSERT_TRUE(walked.has_value()) << "no finished walk was painted";
    EXPECT_EQ(walked->space_title, key);
    EXPECT_FALSE(walked->space_parent.has_value());
    EXPECT_EQ(walked->space_rows, (Rows{{"big", 3000}, {"mid", 1500}, {"trash.bin", 800}, {"small.txt", 200}}));
    EXPECT_EQ(walked->space_total, 5500u);
    if (const char* out = std::getenv("KX_CLEANER_SPACE_SHOT"); out != nullptr && *out != '\0') {
        std::this_thread::sleep_for(300ms);
        if (auto shot = core::screenshot::capture_screen(false)) {
            EXPECT_TRUE(ui::win::write_png_file(core::path_from_utf8(out), shot->width, shot->height, shot->pixels));
        }
    }

    before = click(hwnd, "wiz_row_0", WM_LBUTTONDBLCLK);
    std::optional<PaintSeen> drilled =
        wait_paint(before, [&](const PaintSeen& p) { return p.space_title == key + "\\big"; });
    ASSERT_TRUE(drilled.has_value()) << "the double click did not drill in";
    EXPECT_EQ(drilled->space_parent, key);
    EXPECT_EQ(drilled->space_rows, (Rows{{"one.bin", 2000}, {"two.bin", 1000}}));
    ASSERT_TRUE(has_zone(*drilled, "wiz_up"));
    before = click(hwnd, "wiz_up");
    std::optional<PaintSeen> back = wait_paint(before, [&](const PaintSeen& p) { return p.space_title == key; });
    ASSERT_TRUE(back.has_value()) << "the up button did not go back";
    EXPECT_FALSE(has_zone(*back, "wiz_up"));

    before = click(hwnd, "wiz_row_2");
    ASSERT_TRUE(wait_paint(before, [](const PaintSeen& p) { return has_zone(p, "wiz_recycle_sel"); }));
    before = click(hwnd, "wiz_recycle_sel");
    std::optional<PaintSeen> recycled =
        wait_paint(before, [](const PaintSeen& p) { return p.space_rows.size() == 3; });
    ASSERT_TRUE(recycled.has_value()) << "the recycled row stayed";
    EXPECT_EQ(recycled->space_rows, (Rows{{"big", 3000}, {"mid", 1500}, {"small.txt", 200}}));
    EXPECT_EQ(recycled->space_total, 4700u);
    EXPECT_TRUE(recycled->status.starts_with("已移入回收站并即时刷新：")) << recycled->status;
    {
        std::scoped_lock lock(bin.mutex);
        EXPECT_EQ(bin.recycled, std::vector<fs::path>{root / "trash.bin"});
    }
    {
        std::scoped_lock lock(script_->mutex);
        ASSERT_FALSE(script_->boxes.empty());
        EXPECT_TRUE(script_->boxes.back().starts_with("confirm 确认移入回收站 | ")) << script_->boxes.back();
    }

    (void)SendMessageW(hwnd, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_closed(hwnd));
}

}  // namespace
}  // namespace kx::ui::cleaner_window::win
