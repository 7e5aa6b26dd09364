// The running exe takes a full-screen shot when its host window gets the full-screen key's message:
// a file of the whole screen in the configured folder and the toast; a region shot's OCR answers.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "exe_fixture_win.h"
#include "kx/testing/screen_capture_win.h"
#include "kx/ui/screenshot_window/annotation.h"

#include <windows.h>

namespace {

using namespace kx::exe_testing;

constexpr UINT kFullscreenShotKey = 0x8000 + 0x134;
constexpr WPARAM kWindowShotHotkeyId = 8;
constexpr WPARAM kRegionShotHotkeyId = 6;

// A current version: an older file would have its screenshot section reset.
void write_shot_config(const fs::path& data, const fs::path& shots) {
    const std::string folder = kx::core::path_to_utf8(shots);
    std::string escaped;
    for (const char ch : folder) {
        escaped += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    }
    kx::testing::write_text(data / "config.cobalt.json",
                            R"({"version":30,"boxes":[{"id":"programs"}],"general":{"check_update":false},)"
                            R"("search":{"enabled":false},)"
                            R"("screenshot":{"auto_save":true,"copy_to_clipboard":false,"file_name":"exe-shot",)"
                            R"("save_dir":")" +
                                escaped + R"("}})");
}

void send_keys(std::initializer_list<std::pair<WORD, bool>> keys) {
    std::vector<INPUT> inputs;
    for (const auto& [vk, down] : keys) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
        inputs.push_back(in);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

TEST_F(VelloranExeTest, FullScreenKeyMessageWritesTheScreenAndShowsTheToast) {
    const fs::path shots = dir_ / "shots";
    write_shot_config(data_, shots);
    UniqueKernelHandle p = start(velloran_exe(), L"", kMulti);
    ASSERT_TRUE(p.valid());
    const HWND host = wait_for_host_window(p.get(), 20'000);
    ASSERT_NE(host, nullptr);
    const fs::path shot = shots / "exe-shot.png";
    // The host takes the message once start-up is done.
    for (int attempt = 0; attempt < 40 && !fs::exists(shot); ++attempt) {
        PostMessageW(host, kFullscreenShotKey, 0, 0);
        Sleep(500);
    }
    ASSERT_TRUE(fs::exists(shot)) << kx::core::read_file(dir_ / "diag.log").value_or("");
    const std::string png = kx::core::read_file(shot).value_or("");
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x05\x00\0\0\x03\x20", 8));  // 1280 x 800
    EXPECT_NE(wait_for_window(p.get(), L"PellworthShotToastWnd", 5000), nullptr);
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

// Alt+F4 on the window pick used to leave the busy flag set: no screenshot worked until a restart.
TEST_F(VelloranExeTest, WindowPickClosedWithAltF4LetsTheNextShotRun) {
    const fs::path shots = dir_ / "shots";
    write_shot_config(data_, shots);
    UniqueKernelHandle p = start(velloran_exe(), L"", kMulti);
    ASSERT_TRUE(p.valid());
    const HWND host = wait_for_host_window(p.get(), 20'000);
    ASSERT_NE(host, nullptr);
    HWND pick = nullptr;
    // The host takes the message once start-up is done.
    for (int attempt = 0; attempt < 40 && pick == nullptr; ++attempt) {
        PostMessageW(host, WM_HOTKEY, kWindowShotHotkeyId, 0);
        pick = wait_for_window(p.get(), L"PellworthWinShotWnd", 500, true);
    }
    ASSERT_NE(pick, nullptr) << kx::core::read_file(dir_ / "diag.log").value_or("");
    SetForegroundWindow(pick);
    ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == pick; }));
    send_keys({{VK_MENU, true}, {VK_F4, true}, {VK_F4, false}, {VK_MENU, false}});
    ASSERT_TRUE(wait_until([&] { return !IsWindow(pick); }));
    EXPECT_FALSE(fs::exists(shots / "exe-shot.png"));

    PostMessageW(host, kFullscreenShotKey, 0, 0);
    EXPECT_TRUE(wait_until([&] { return fs::exists(shots / "exe-shot.png"); }))
        << kx::core::read_file(dir_ / "diag.log").value_or("");
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

// The top-level box of `process` with the caption `title`; null when none came within `timeout_ms`.
HWND wait_for_box(HANDLE process, const wchar_t* title, DWORD timeout_ms) {
    HWND box = nullptr;
    (void)wait_until(
        [&] {
            const HWND dialog = wait_for_window(process, L"#32770", 200, true);
            wchar_t caption[128] = {};
            if (dialog != nullptr && GetWindowTextW(dialog, caption, 128) > 0 && wcscmp(caption, title) == 0) {
                box = dialog;
            }
            return box != nullptr;
        },
        std::chrono::milliseconds(timeout_ms));
    return box;
}

// Ctrl+O in a region shot reaches the system's OCR engine, which Wine lacks: the program offers
// the language settings instead of logging that it has no recogniser.
TEST_F(VelloranExeTest, RegionShotOcrWithoutAnEngineOffersTheLanguageSettings) {
    const fs::path shots = dir_ / "shots";
    write_shot_config(data_, shots);
    UniqueKernelHandle p = start(velloran_exe(), L"", kMulti);
    ASSERT_TRUE(p.valid());
    const HWND host = wait_for_host_window(p.get(), 20'000);
    ASSERT_NE(host, nullptr);
    HWND session = nullptr;
    // The host takes the hotkey once start-up is done.
    for (int attempt = 0; attempt < 40 && session == nullptr; ++attempt) {
        PostMessageW(host, WM_HOTKEY, kRegionShotHotkeyId, 0);
        session = wait_for_window(p.get(), L"QuorrelScreenshotWnd", 500, true);
    }
    ASSERT_NE(session, nullptr) << kx::core::read_file(dir_ / "diag.log").value_or("");
    SetForegroundWindow(session);
    ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == session; }));
    send_keys({{VK_CONTROL, true}, {'A', true}, {'A', false}, {VK_CONTROL, false}});
    Sleep(100);
    send_keys({{VK_CONTROL, true}, {'O', true}, {'O', false}, {VK_CONTROL, false}});
    const HWND box = wait_for_box(p.get(), L"缺少系统 OCR 语言包", 10'000);
    ASSERT_NE(box, nullptr) << kx::core::read_file(dir_ / "diag.log").value_or("");
    PostMessageW(box, WM_COMMAND, IDNO, 0);
    EXPECT_TRUE(wait_until([&] { return !IsWindow(box) && !IsWindow(session); }));
    const std::string log = kx::core::read_file(dir_ / "diag.log").value_or("");
    EXPECT_EQ(log.find("ocr_image not available"), std::string::npos) << log;
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

// A region shot with a selection shows the annotation toolbar under it, laid out for the UI
// language; the screen is saved (also into KX_EXE_SHOT_DIR when set) to be looked at.
TEST_F(VelloranExeTest, RegionShotShowsTheAnnotationToolbarUnderTheSelection) {
    struct Case {
        const char* language;
        bool english;
    };
    for (const Case& c : {Case{"zh-CN", false}, Case{"en-US", true}}) {
        SCOPED_TRACE(c.language);
        kx::testing::write_text(data_ / "config.cobalt.json",
                                std::string(R"({"version":30,"boxes":[{"id":"programs"}],)") +
                                    R"("general":{"check_update":false,"language":")" + c.language +
                                    R"("},"appearance":{"font_scale":1.0},"search":{"enabled":false}})");
        UniqueKernelHandle p = start(velloran_exe(), L"", kMulti);
        ASSERT_TRUE(p.valid());
        const HWND host = wait_for_host_window(p.get(), 20'000);
        ASSERT_NE(host, nullptr);
        HWND session = nullptr;
        // The host takes the hotkey once start-up is done.
        for (int attempt = 0; attempt < 40 && session == nullptr; ++attempt) {
            PostMessageW(host, WM_HOTKEY, kRegionShotHotkeyId, 0);
            session = wait_for_window(p.get(), L"QuorrelScreenshotWnd", 500, true);
        }
        ASSERT_NE(session, nullptr) << kx::core::read_file(dir_ / "diag.log").value_or("");
        // Wine moves the pointer for real when windows change under it: keep it where the drag ends.
        SetCursorPos(1000, 450);
        PostMessageW(session, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(500, 200));
        PostMessageW(session, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(1000, 450));
        PostMessageW(session, WM_LBUTTONUP, 0, MAKELPARAM(1000, 450));

        using namespace kx::ui::screenshot_window;
        const ToolbarLayout toolbar = toolbar_layout({.selection = {500, 200, 500, 250},
                                                      .window_width = 1280,
                                                      .window_height = 800,
                                                      .scale = 1,
                                                      .english = c.english,
                                                      .width = 7,
                                                      .colour_name = "#E53935"});
        EXPECT_FLOAT_EQ(toolbar.box.y, 458);  // under the selection
        // Inside the fills of "ocr" and "finish", left of their labels.
        const auto probe = [](const kx::ui::RectF& r) {
            return POINT{static_cast<int>(r.x + 4), static_cast<int>(r.y + 13)};
        };
        const POINT ocr = probe(toolbar.buttons[9].rect);
        const POINT finish = probe(toolbar.buttons[13].rect);
        const auto close_to = [](std::uint32_t seen, std::uint32_t want) {
            for (int shift = 0; shift < 24; shift += 8) {
                const int a = static_cast<int>((seen >> shift) & 0xFF);
                const int b = static_cast<int>((want >> shift) & 0xFF);
                if (a - b > 3 || b - a > 3) {
                    return false;
                }
            }
            return true;
        };
        const kx::testing::Capture shot = kx::testing::capture_screen_when(
            {.left = 0, .top = 0, .right = 1280, .bottom = 800}, [&](const kx::testing::Capture& s) {
                return close_to(s.rgb(ocr.x, ocr.y), 0xEB6325) && close_to(s.rgb(finish.x, finish.y), 0x629E1E);
            });
        EXPECT_TRUE(close_to(shot.rgb(ocr.x, ocr.y), 0xEB6325)) << std::hex << shot.rgb(ocr.x, ocr.y);
        EXPECT_TRUE(close_to(shot.rgb(finish.x, finish.y), 0x629E1E)) << std::hex << shot.rgb(finish.x, finish.y);
        const std::string name = std::string("region-toolbar-") + c.language + ".png";
        EXPECT_EQ(kx::testing::save_png(shot, dir_ / name), "");
        std::printf("screenshot: %s\n", kx::core::path_to_utf8(dir_ / name).c_str());
        if (const char* keep = std::getenv("KX_EXE_SHOT_DIR"); keep != nullptr && *keep != '\0') {
            EXPECT_EQ(kx::testing::save_png(shot, fs::path(keep) / name), "");
        }
        PostMessageW(session, WM_KEYDOWN, VK_ESCAPE, 0);
        EXPECT_TRUE(wait_until([&] { return !IsWindow(session); }));
        EXPECT_EQ(close_and_wait(host, p.get()), 0u);
    }
}

// Over another program's full-screen window one press came as the hook's message and the
// hotkey, and the shot, slower than the old debounce, saved both.
TEST_F(VelloranExeTest, OneFullScreenKeyPressOverAFullScreenWindowWritesOneFile) {
    const fs::path shots = dir_ / "shots";
    write_shot_config(data_, shots);
    UniqueKernelHandle p = start(velloran_exe(), L"", kMulti);
    ASSERT_TRUE(p.valid());
    const HWND host = wait_for_host_window(p.get(), 20'000);
    ASSERT_NE(host, nullptr);
    // Start-up done: the host answers a posted shot, whose file is then set aside.
    ASSERT_TRUE(wait_until(
        [&] {
            PostMessageW(host, kFullscreenShotKey, 0, 0);
            return wait_until([&] { return fs::exists(shots / "exe-shot.png"); }, std::chrono::milliseconds(500));
        },
        std::chrono::seconds(20)));
    const auto files = [&] {
        std::error_code ec;
        std::size_t n = 0;
        for (fs::directory_iterator it(shots, ec), end; !ec && it != end; it.increment(ec)) {
            n += it->path().extension() == ".png" ? 1 : 0;
        }
        return n;
    };
    Sleep(2000);
    const std::size_t before = files();

    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VelloranTestFullScreen";
    RegisterClassW(&wc);
    HWND game =
        CreateWindowExW(0, wc.lpszClassName, L"game", WS_POPUP | WS_VISIBLE, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                        GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(game, nullptr);
    const auto pump_until = [](auto done, int ms) {
        for (int waited = 0; waited < ms && !done(); waited += 20) {
            MSG msg{};
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageW(&msg);
            }
            Sleep(20);
        }
        return done();
    };
    SetForegroundWindow(game);
    ASSERT_TRUE(pump_until([&] { return GetForegroundWindow() == game; }, 5000));
    send_keys({{VK_CONTROL, true}, {VK_MENU, true}, {'X', true}, {'X', false}, {VK_MENU, false}, {VK_CONTROL, false}});
    EXPECT_TRUE(pump_until([&] { return files() > before; }, 10'000))
        << kx::core::read_file(dir_ / "diag.log").value_or("");
    // Time for a second shot of the same press to be written.
    (void)pump_until([] { return false; }, 3000);
    EXPECT_EQ(files(), before + 1);
    DestroyWindow(game);
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

}  // namespace
