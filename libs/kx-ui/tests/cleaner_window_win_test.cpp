// The cleaner window under Wine: the program's painter over the fixture machine (the check box
// of a checked Safe item and the clean button in green); one window for two simultaneous
// openings, on the thread "cleaner-module", placed by the size rule, titled in the UI language;
// closing refused while a clean runs, Escape when idle, and a reopening after the thread ended.
// A binary of its own: a thread that used Direct2D and ended can blank later off-screen drawing
// in the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cleaner_fake_platform.h"
#include "kx/core/paths.h"
#include "kx/core/screenshot/capture_win.h"
#include "kx/core/win/wide.h"
#include "kx/services/cleaner/catalog.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/screen_capture_win.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/cleaner_window/cleaner_state.h"
#include "kx/ui/cleaner_window/cleaner_window_win.h"
#include "kx/ui/ui_scale.h"
#include "kx/ui/win/png_file.h"
#include "kx/ui/win/render_target.h"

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
        return false;
    }
    std::optional<fs::path> pick_folder(std::string_view) override { return std::nullopt; }

private:
    void record(std::string_view kind, std::string_view title, std::string_view text) {
        std::scoped_lock lock(script_->mutex);
        script_->boxes.push_back(std::string(kind) + " " + std::string(title) + " | " + std::string(text));
    }
    std::shared_ptr<Script> script_;
};

class ScriptActions final : public CleanerActions {
public:
    explicit ScriptActions(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    void start_junk_scan(CleanerState& state) override {
        std::scoped_lock lock(script_->mutex);
        script_->junk_scan_thread = thread_description();
        if (std::exchange(script_->first_runs_a_clean, false)) {
            state.cleaning = true;
        }
    }
    void refresh_space_view(CleanerState&, std::optional<std::string>) override {}
    void remove_subtree(space::SpaceTree&, std::string_view) override {}
    void start_chat_locate(CleanerState&) override {}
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
    std::latch go(2);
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

}  // namespace
}  // namespace kx::ui::cleaner_window::win
