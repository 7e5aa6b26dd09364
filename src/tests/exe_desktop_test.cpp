// The resident Velloran.exe on the Wine desktop: the boxes follow the Desktop folder, the tray
// and the hotkeys reach the overlay, and posted junk does not bring the program down.
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exe_fixture_win.h"
#include "kx/testing/screen_capture_win.h"
#include "kx/testing/wait.h"
#include "kx/ui/screenshot_window/annotation.h"

namespace {

using namespace kx::exe_testing;
using namespace std::chrono_literals;
using kx::testing::Capture;
using kx::testing::capture_screen;
using kx::testing::wait_until;

// The merged box, which the start-up arrangement puts at the top-left of the work area. The
// area stops above the monitor panel, which may be placed just below the box once it has been
// measured, after the box has settled.
constexpr RECT kBoxArea{.left = 0, .top = 0, .right = 700, .bottom = 232};

std::size_t differing_pixels(const Capture& a, const Capture& b) {
    if (a.bgra.size() != b.bgra.size()) {
        return a.bgra.size() + b.bgra.size();
    }
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.bgra.size(); i += 4) {
        if (a.bgra[i] != b.bgra[i] || a.bgra[i + 1] != b.bgra[i + 1] || a.bgra[i + 2] != b.bgra[i + 2]) {
            ++count;
        }
    }
    return count;
}

// Wine shows the program's tray icon in a window of its own at the top-left, inside the box
// area, once its tray has taken the icon; that can come after the first frames are done.
void wait_for_wine_tray() {
    for (int i = 0; i < 100; ++i) {
        HWND tray = FindWindowW(nullptr, L"Wine System Tray");
        if (tray != nullptr && IsWindowVisible(tray)) {
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
}

// The area once the tray is shown and two captures 300 ms apart agree (the frames after the
// start are done).
Capture settled_area(RECT area) {
    wait_for_wine_tray();
    Capture last = capture_screen(area);
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(300ms);
        Capture next = capture_screen(area);
        if (differing_pixels(last, next) == 0) {
            return next;
        }
        last = std::move(next);
    }
    return last;
}

Capture settled_box_area() {
    return settled_area(kBoxArea);
}

// True when `area` differs from `before` in more than a few pixels within `timeout`.
bool box_area_changes_in(RECT area, const Capture& before, std::chrono::milliseconds timeout, Capture& after) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        after = capture_screen(area);
        if (differing_pixels(before, after) > 20) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

bool box_area_changes(const Capture& before, std::chrono::milliseconds timeout, Capture& after) {
    return box_area_changes_in(kBoxArea, before, timeout, after);
}

// The merged box shows its "documents" tab, where a text file goes.
std::string box_config(bool auto_collect) {
    return std::string(R"({"boxes":[{"id":"programs"}],"merged":{"active_tab":"documents"},)") +
           R"("general":{"check_update":false,"auto_collect_new":)" + (auto_collect ? "true" : "false") +
           R"(},"search":{"enabled":false}})";
}

class ResidentExeTest : public VelloranExeTest {
protected:
    void TearDown() override {
        std::error_code ec;
        fs::remove(desktop_file_, ec);
        if (process_.valid() && host_ != nullptr) {
            EXPECT_EQ(close_and_wait(host_, process_.get()), 0u);
        }
        VelloranExeTest::TearDown();
    }

    // Starts the copy and waits for its host window and its visible overlay.
    void start_resident(const std::string& config) {
        host_ = start_resident_copy(*this, process_, velloran_exe(), config);
        ASSERT_NE(host_, nullptr);
        overlay_ = wait_for_window(process_.get(), L"QuorrelOverlayWnd", 20'000);
        ASSERT_NE(overlay_, nullptr);
        ASSERT_TRUE(wait_visible(true));
    }

    bool wait_visible(bool visible) {
        for (int i = 0; i < 100; ++i) {
            if ((IsWindowVisible(overlay_) != FALSE) == visible) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // A new text file in the user's Desktop folder (the prefix's, never the machine's).
    void create_desktop_file() {
        const auto desktop = kx::core::known_folder(kx::core::KnownFolder::Desktop);
        ASSERT_TRUE(desktop.has_value()) << desktop.error();
        desktop_file_ = *desktop / ("velloran-exe-test-" + std::to_string(GetCurrentProcessId()) + ".txt");
        kx::testing::write_text(desktop_file_, "a note on the desktop");
    }

    void save_shot(const Capture& shot, const char* name) {
        const fs::path png = dir_ / name;
        EXPECT_EQ(kx::testing::save_png(shot, png), "");
        std::printf("screenshot: %s\n", kx::core::path_to_utf8(png).c_str());
    }

    UniqueKernelHandle process_;
    HWND host_ = nullptr;
    HWND overlay_ = nullptr;
    fs::path desktop_file_;
};

TEST_F(ResidentExeTest, AFileNewOnTheDesktopShowsInItsBoxWithinTwoSeconds) {
    start_resident(box_config(true));
    const Capture before = settled_box_area();
    save_shot(before, "box-before.png");
    create_desktop_file();
    Capture after;
    EXPECT_TRUE(box_area_changes(before, 2s, after));
    save_shot(after, "box-after.png");
}

TEST_F(ResidentExeTest, OrganizeHotkeyRescansTheDesktop) {
    // Without collecting new files, only the hotkey brings the file into the box.
    start_resident(box_config(false));
    const Capture before = settled_box_area();
    create_desktop_file();
    Capture after;
    EXPECT_FALSE(box_area_changes(before, 1500ms, after));
    ASSERT_TRUE(PostMessageW(host_, WM_HOTKEY, 2, 0));
    EXPECT_TRUE(box_area_changes(before, 2s, after));
}

TEST_F(ResidentExeTest, TrayDoubleClickHidesAndShowsTheBoxes) {
    start_resident(box_config(true));
    constexpr UINT kTrayCallback = WM_APP + 0x65;
    ASSERT_TRUE(PostMessageW(host_, kTrayCallback, 1, WM_LBUTTONDBLCLK));
    EXPECT_TRUE(wait_visible(false));
    ASSERT_TRUE(PostMessageW(host_, kTrayCallback, 1, WM_LBUTTONDBLCLK));
    EXPECT_TRUE(wait_visible(true));
}

// A junk lParam was deleted as a pointer (crash, report, relaunch); and timers 201 and 205 wrote
// their missing hooks every tick, so the rotating log kept less than a day.
TEST_F(ResidentExeTest, JunkResultsAndAMinuteOfIdleLeaveItRunningAndLogEachMissingHookOnce) {
    start_resident(box_config(true));
    constexpr UINT kUpdateCheckResult = WM_APP + 0x130;
    constexpr UINT kUpdateDownloadResult = WM_APP + 0x131;
    ASSERT_TRUE(PostMessageW(host_, kUpdateCheckResult, 0, 0x12345678));
    ASSERT_TRUE(PostMessageW(host_, kUpdateDownloadResult, 0, 0x12345678));
    std::this_thread::sleep_for(61s);
    EXPECT_EQ(WaitForSingleObject(process_.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the program ended";
    EXPECT_FALSE(fs::exists(data_ / "crash"));

    const std::string log = kx::core::read_file(dir_ / "diag.log").value_or("");
    std::map<std::string, int> lines_per_hook;
    for (const std::string& line : lines_of(log)) {
        const std::size_t at = line.find(" not available");
        if (at == std::string::npos) {
            continue;
        }
        const std::size_t name = line.rfind(' ', at - 1);
        ++lines_per_hook[line.substr(name + 1, at - name - 1)];
    }
    // Any missing hook is logged once, not at every tick.
    for (const auto& [hook, lines] : lines_per_hook) {
        EXPECT_EQ(lines, 1) << hook;
    }
    // Every hook is filled and every port built: nothing missing is named at start.
    EXPECT_EQ(log.find("尚未接入的钩子"), std::string::npos) << log;
    EXPECT_EQ(log.find("尚未实现的端口"), std::string::npos) << log;
    for (const char* operation : {"start_sensor_host_elevated", "start_sensor_host_autostart"}) {
        EXPECT_EQ(log.find(operation), std::string::npos) << operation;
    }
    // The quick actions, the metrics window, the sensor report and the daily wallpaper are built:
    // none of their operations is named.
    for (const char* operation : {"create_boss_window", "toggle_boss_window", "destroy_boss_window",
                                  "create_blackout_window", "show_blackout", "toggle_blackout",
                                  "toggle_auto_clicker", "auto_clicker_status_text", "lock_target_window",
                                  "take_auto_clicker_notice", "stop_auto_clicker", "show_metrics_window",
                                  "sensor_diagnostics_text", "write_sensor_diagnostics", "start_daily_wallpaper",
                                  "start_wallpaper_change", "pick_random_wallpaper", "wallpaper_dir",
                                  "wallpaper_brightness"}) {
        EXPECT_EQ(log.find(operation), std::string::npos) << operation;
    }
    // The Task Scheduler is reached: neither its port nor the start-up's time-sync step is missing.
    EXPECT_EQ(log.find("read_task_definition"), std::string::npos) << log;
    EXPECT_EQ(log.find("定时校时任务 尚不可用"), std::string::npos) << log;
    // The QuickLook warm-up runs; no start-up step is skipped any more.
    EXPECT_EQ(log.find("尚不可用，跳过"), std::string::npos) << log;
    // The weather is built: its refresh at start and its cache's time to live write no line.
    EXPECT_EQ(log.find("refresh_weather"), std::string::npos) << log;
    EXPECT_EQ(log.find("set_weather_cache_ttl"), std::string::npos) << log;
    // The timed power action is built: its check runs on timer 205 without a missing line.
    EXPECT_EQ(log.find("check_power_action"), std::string::npos) << log;
    EXPECT_EQ(log.find("stop_watchdog_threads"), std::string::npos) << log;
    // The update check and download are built; of their port only the wallpaper is not.
    for (const char* operation :
         {"update_prompt_text", "update_installer_url", "check_for_updates_manual", "spawn_update_download"}) {
        EXPECT_EQ(log.find(operation), std::string::npos) << operation;
    }
}

TEST_F(ResidentExeTest, NewBoxHotkeySavesAFolderBoxWithAFreshId) {
    start_resident(box_config(true));
    (void)settled_box_area();
    // Where a new box goes: 0.36 and 0.08 of the 1280 x 800 screen.
    constexpr RECT kNewBoxArea{.left = 450, .top = 50, .right = 800, .bottom = 240};
    const Capture before = capture_screen(kNewBoxArea);
    ASSERT_TRUE(PostMessageW(host_, WM_HOTKEY, 5, 0));
    ASSERT_TRUE(PostMessageW(host_, WM_HOTKEY, 5, 0));
    EXPECT_TRUE(wait_until([&] { return differing_pixels(before, capture_screen(kNewBoxArea)) > 20; }));
    save_shot(capture_screen({.left = 0, .top = 0, .right = 1280, .bottom = 800}), "new-boxes.png");
    // Read once the program has ended: a reader holding the file open would make its
    // replacement fail.
    EXPECT_EQ(close_and_wait(host_, process_.get()), 0u);
    host_ = nullptr;
    const std::string saved = kx::core::read_file(data_ / "config.cobalt.json").value_or("");
    std::set<std::string> ids;
    constexpr std::string_view kPinId = "\"id\": \"pin_";
    for (std::size_t at = saved.find(kPinId); at != std::string::npos; at = saved.find(kPinId, at + 1)) {
        ids.insert(saved.substr(at + kPinId.size() - 4, 10));
    }
    EXPECT_EQ(ids.size(), 2u) << saved;
    EXPECT_NE(saved.find("\"name\": \"新格子\""), std::string::npos);
    EXPECT_NE(saved.find("\"kind\": \"dir\""), std::string::npos);
}

// Taps `keys` with real input: all down in order, then all up in reverse.
void tap_keys(std::initializer_list<WORD> keys) {
    std::vector<INPUT> inputs;
    for (const WORD vk : keys) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        inputs.push_back(in);
    }
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = *it;
        in.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(in);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    std::this_thread::sleep_for(100ms);
}

// After a region shot ended with Enter while copy and save were both on, the overlay drew
// nothing more until a restart. The shot carries a mark, drawn into the crop off-screen.
TEST_F(ResidentExeTest, OverlayDrawsAgainAfterARegionShotThatCopiedAndSaved) {
    const fs::path shots = dir_ / "shots";
    std::string folder;
    for (const char ch : kx::core::path_to_utf8(shots)) {
        folder += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    }
    start_resident(R"({"version":30,"boxes":[{"id":"programs"}],"merged":{"active_tab":"documents"},)"
                   R"("general":{"check_update":false,"auto_collect_new":false},"search":{"enabled":false},)"
                   R"("appearance":{"font_scale":1.0},)"
                   R"("screenshot":{"auto_save":true,"copy_to_clipboard":true,"file_name":"region",)"
                   R"("save_dir":")" +
                   folder + R"("}})");
    (void)settled_box_area();
    ASSERT_TRUE(PostMessageW(host_, WM_HOTKEY, 6, 0));
    const HWND session = wait_for_window(process_.get(), L"QuorrelScreenshotWnd", 10'000, true);
    ASSERT_NE(session, nullptr);
    SetForegroundWindow(session);
    ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == session; }));
    tap_keys({VK_CONTROL, 'A'});
    // A rectangle on the whole-screen selection, so the crop is drawn on an off-screen surface too.
    using namespace kx::ui::screenshot_window;
    const ToolbarLayout toolbar = toolbar_layout({.selection = {0, 0, 1280, 800},
                                                  .window_width = 1280,
                                                  .window_height = 800,
                                                  .scale = 1,
                                                  .width = 7,
                                                  .colour_name = "#E53935"});
    // The red swatch and the "rect" button sit in the same place in both languages.
    const kx::ui::RectF red = toolbar.swatches[0].rect;
    const kx::ui::RectF rect_button = toolbar.buttons[0].rect;
    const Capture painted = kx::testing::capture_screen_when(
        {.left = 0, .top = 0, .right = 1280, .bottom = 800},
        [&](const Capture& c) { return c.rgb(static_cast<int>(red.x + 9), static_cast<int>(red.y + 9)) == 0x3539E5; });
    ASSERT_EQ(painted.rgb(static_cast<int>(red.x + 9), static_cast<int>(red.y + 9)), 0x3539E5u);
    const LPARAM on_rect = MAKELPARAM(static_cast<int>(rect_button.x + 20), static_cast<int>(rect_button.y + 13));
    SetCursorPos(300, 300);
    PostMessageW(session, WM_LBUTTONDOWN, MK_LBUTTON, on_rect);
    PostMessageW(session, WM_LBUTTONUP, 0, on_rect);
    PostMessageW(session, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 100));
    PostMessageW(session, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(300, 300));
    PostMessageW(session, WM_LBUTTONUP, 0, MAKELPARAM(300, 300));
    PostMessageW(session, WM_KEYDOWN, VK_RETURN, 0);
    ASSERT_TRUE(wait_until([&] { return !IsWindow(session); }));
    ASSERT_TRUE(wait_until([&] { return fs::exists(shots / "region.png"); }));
    // The copied shot has the rectangle's top edge in the mark's colour (a bottom-up 32-bit DIB).
    // The program's clipboard history may hold the clipboard open for a moment.
    std::array<int, 3> edge{};
    const auto read_edge = [&edge] {
        if (!OpenClipboard(nullptr)) {
            return false;
        }
        bool read = false;
        if (HANDLE block = GetClipboardData(CF_DIB); block != nullptr) {
            const auto* dib = static_cast<const std::uint8_t*>(GlobalLock(block));
            const std::size_t at = 40 + (std::size_t(799 - 100) * 1280 + 200) * 4;
            if (dib != nullptr && GlobalSize(block) >= at + 4) {
                edge = {dib[at], dib[at + 1], dib[at + 2]};
                read = true;
            }
            GlobalUnlock(block);
        }
        CloseClipboard();
        return read;
    };
    EXPECT_TRUE(wait_until(read_edge));
    EXPECT_EQ(edge, (std::array<int, 3>{0x35, 0x39, 0xE5}));

    constexpr RECT kNewBoxArea{.left = 450, .top = 50, .right = 800, .bottom = 240};
    const Capture before = capture_screen(kNewBoxArea);
    ASSERT_TRUE(PostMessageW(host_, WM_HOTKEY, 5, 0));
    EXPECT_TRUE(wait_until([&] { return differing_pixels(before, capture_screen(kNewBoxArea)) > 20; }, 2s));
    save_shot(capture_screen({.left = 0, .top = 0, .right = 1280, .bottom = 800}), "after-region-shot.png");
}

// The default panels overlapped on a 1280 x 800 screen (the todo panel over the monitor panel).
// The picture is copied into KX_EXE_SHOT_DIR when that is set, to be looked at after the run.
TEST_F(ResidentExeTest, TheDefaultDesktopIsPaintedOverTheWholeScreen) {
    start_resident(R"({"boxes":[{"id":"programs"}],"general":{"check_update":false},"search":{"enabled":false}})");
    const int w = GetSystemMetrics(SM_CXSCREEN);
    const int h = GetSystemMetrics(SM_CYSCREEN);
    RECT overlay{};
    ASSERT_TRUE(GetWindowRect(overlay_, &overlay));
    EXPECT_EQ(overlay.right - overlay.left, w);
    EXPECT_EQ(overlay.bottom - overlay.top, h);
    const Capture shot = settled_area({.left = 0, .top = 0, .right = w, .bottom = h});
    const std::string name = "default-desktop-" + std::to_string(w) + "x" + std::to_string(h) + ".png";
    save_shot(shot, name.c_str());
    if (const char* keep = std::getenv("KX_EXE_SHOT_DIR"); keep != nullptr && *keep != '\0') {
        EXPECT_EQ(kx::testing::save_png(shot, fs::path(keep) / name), "");
    }
}

// Clicks a screen point with real input.
void click_at(POINT at) {
    SetCursorPos(at.x, at.y);
    std::this_thread::sleep_for(100ms);
    for (const DWORD flags : {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP}) {
        INPUT input{};
        input.type = INPUT_MOUSE;
        input.mi.dwFlags = flags;
        SendInput(1, &input, sizeof(input));
        std::this_thread::sleep_for(100ms);
    }
}

// The monitor panel's menu opens the metrics window; two columns confirmed there rearrange the
// cards on the desktop and are saved.
TEST_F(ResidentExeTest, TheMetricsWindowPutsTheMonitorCardsIntoTwoColumns) {
    start_resident(R"({"boxes":[{"id":"programs"}],"general":{"check_update":false},"search":{"enabled":false},)"
                   R"("appearance":{"font_scale":1.0},"todos":{"enabled":false},"datetime":{"enabled":false}})");
    // Copied into KX_EXE_SHOT_DIR when that is set, to be looked at after the run.
    const auto keep = [this](const Capture& shot, const char* name) {
        save_shot(shot, name);
        if (const char* dir = std::getenv("KX_EXE_SHOT_DIR"); dir != nullptr && *dir != '\0') {
            EXPECT_EQ(kx::testing::save_png(shot, fs::path(dir) / name), "");
        }
    };
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    // The panel sits in the work area's bottom-right corner, 14 units in (scale 1 here), one column
    // 300 wide; two columns reach over the strip left of it.
    const RECT left_of_panel{.left = work.right - 14 - 300 - 40,
                             .top = work.bottom - 40,
                             .right = work.right - 14 - 300 - 10,
                             .bottom = work.bottom - 20};
    const Capture one_column = settled_area(left_of_panel);
    ASSERT_TRUE(PostMessageW(overlay_, WM_RBUTTONUP, 0, MAKELPARAM(work.right - 44, work.bottom - 44)));
    // Lock, layout edit, then the customisation entry.
    ASSERT_TRUE(pick_tray_entry(3));
    // Shown only after its owner is disabled.
    const HWND metrics = wait_for_window(process_.get(), L"QuorrelMonMetricsWnd", 10'000, true);
    ASSERT_NE(metrics, nullptr);
    EXPECT_FALSE(IsWindowEnabled(overlay_));
    EXPECT_EQ(GetWindow(metrics, GW_OWNER), overlay_);
    RECT r{};
    ASSERT_TRUE(GetWindowRect(metrics, &r));
    EXPECT_EQ(r.right - r.left, 900);
    EXPECT_EQ(r.bottom - r.top, 680);
    // The light panel in the title strip's empty middle once painted; a second reading then.
    const Capture painted = kx::testing::capture_screen_when(
        r, [](const Capture& c) { return c.rgb(c.width / 2, 40) == 0xFFFFFFu; }, 10s);
    EXPECT_EQ(painted.rgb(painted.width / 2, 40), 0xFFFFFFu);
    std::this_thread::sleep_for(1500ms);
    keep(capture_screen(r), "metrics-window.png");

    click_at({r.left + 174 + 38, r.top + 53 + 12});      // col_2
    click_at({r.right - 190 + 41, r.bottom - 43 + 16});  // confirm
    EXPECT_TRUE(wait_until([metrics] { return !IsWindow(metrics); }));
    EXPECT_TRUE(IsWindowEnabled(overlay_));
    EXPECT_TRUE(wait_until([this] {
        const std::string saved = kx::core::read_file(data_ / "config.cobalt.json").value_or("");
        return saved.find("\"columns\": 2") != std::string::npos;
    }));
    Capture two_columns;
    EXPECT_TRUE(box_area_changes_in(left_of_panel, one_column, 5s, two_columns));
    keep(settled_area({.left = 0, .top = 0, .right = 1280, .bottom = 800}), "metrics-two-columns.png");
}

// A real right click at `p` (the pointer moves there in the same input batch).
void right_click_at(POINT p) {
    INPUT in[3] = {};
    in[0].type = INPUT_MOUSE;
    in[0].mi.dx = static_cast<LONG>((p.x * 65535LL) / (GetSystemMetrics(SM_CXSCREEN) - 1));
    in[0].mi.dy = static_cast<LONG>((p.y * 65535LL) / (GetSystemMetrics(SM_CYSCREEN) - 1));
    in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    in[1].type = INPUT_MOUSE;
    in[1].mi.dwFlags = MOUSEEVENTF_RIGHTDOWN;
    in[2].type = INPUT_MOUSE;
    in[2].mi.dwFlags = MOUSEEVENTF_RIGHTUP;
    ASSERT_EQ(SendInput(3, in, sizeof(INPUT)), 3u);
}

// Posts WM_CLOSE to every visible top-level window of another process whose title holds `part`
// (the editor the shell opened for a report); true when one was found.
bool close_windows_titled(const wchar_t* part) {
    struct Search {
        const wchar_t* part;
        bool found = false;
    } search{part};
    EnumWindows(
        [](HWND w, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            wchar_t title[256] = {};
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid != GetCurrentProcessId() && IsWindowVisible(w) && GetWindowTextW(w, title, 256) > 0 &&
                std::wstring_view(title).find(s->part) != std::wstring_view::npos) {
                PostMessageW(w, WM_CLOSE, 0, 0);
                s->found = true;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The monitor panel's menu offers the sensor report: the entry is enabled and writes the report
// into the data folder and the temporary folder (then the shell opens the data-folder copy).
TEST_F(ResidentExeTest, TheMonitorMenuWritesTheSensorReport) {
    start_resident(R"({"boxes":[{"id":"programs"}],"general":{"check_update":false},"search":{"enabled":false}})");
    (void)settled_area({.left = 0, .top = 0, .right = 1280, .bottom = 800});
    // On a 1280 x 800 screen the default monitor panel spans about (415, 252) to (803, 780).
    const POINT inside{600, 520};
    const fs::path report = data_ / "sensors.txt";
    ASSERT_FALSE(fs::exists(report));
    // The menu's 12th entry (the separator not counted) is the report.
    right_click_at(inside);
    ASSERT_TRUE(pick_tray_entry(12)) << "no monitor menu";
    EXPECT_TRUE(wait_until([&] { return fs::exists(report); }, 20s)) << "no sensors.txt";
    const std::string text = kx::core::read_file(report).value_or("");
    EXPECT_TRUE(text.starts_with("CPU: ")) << text;
    EXPECT_NE(text.find("PawnIO"), std::string::npos) << text;
    EXPECT_EQ(kx::core::read_file(temp_ / "quorrel-sensors.txt").value_or(""), text);
    (void)wait_until([] { return close_windows_titled(L"sensors"); }, 5s);
}

// The quick-translate hotkey and the screenshot window's translate preview open dialogs on
// threads of their own, each in its mode, while the host window keeps serving messages.
TEST_F(ResidentExeTest, QuickTranslateOpensADialogOnItsOwnThread) {
    start_resident(box_config(true));
    constexpr UINT kTranslatePreview = WM_APP + 0x135;
    struct Case {
        UINT message;
        WPARAM wparam;
        int checked_radio;
    };
    const Case cases[] = {{WM_HOTKEY, 13, 601}, {kTranslatePreview, 1, 602}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.checked_radio);
        ASSERT_TRUE(PostMessageW(host_, c.message, c.wparam, 0));
        const HWND dialog = wait_for_window(process_.get(), L"QuorrelTranslateDlg", 10'000);
        ASSERT_NE(dialog, nullptr);
        EXPECT_NE(GetWindowThreadProcessId(dialog, nullptr), GetWindowThreadProcessId(host_, nullptr));
        EXPECT_TRUE(wait_until(
            [&] { return SendMessageW(GetDlgItem(dialog, c.checked_radio), BM_GETCHECK, 0, 0) == BST_CHECKED; }));
        for (const int id : {601, 602, 603, 610, 611, 612, 620, 621, 622}) {
            EXPECT_NE(GetDlgItem(dialog, id), nullptr) << id;
        }
        // The status line shows its text as it stands, "&" included.
        const HWND status = GetDlgItem(dialog, 622);
        wchar_t text[128] = {};
        GetWindowTextW(status, text, 128);
        EXPECT_STREQ(text, L"Free & No API Key · Smart ZH↔EN (Google / MyMemory fallback)");
        EXPECT_NE(GetWindowLongW(status, GWL_STYLE) & SS_NOPREFIX, 0);
        RECT r{};
        ASSERT_TRUE(GetWindowRect(dialog, &r));
        std::this_thread::sleep_for(300ms);
        save_shot(capture_screen(r), c.message == WM_HOTKEY ? "translate-hotkey.png" : "translate-preview.png");
        ASSERT_TRUE(PostMessageW(dialog, WM_CLOSE, 0, 0));
        EXPECT_TRUE(wait_until([dialog] { return !IsWindow(dialog); }));
    }
}

}  // namespace
