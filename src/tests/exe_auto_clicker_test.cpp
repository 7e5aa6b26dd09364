// The running exe's auto-clicker under Wine: its hotkeys lock a window of a second process (the
// native tests' helper), click it and stop, and a closed target ends the run with one toast.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exe_fixture_win.h"
#include "kx/core/file_io.h"
#include "kx/testing/screen_capture_win.h"
#include "native_helper_process_win.h"

#include <windows.h>

namespace {

using namespace kx::exe_testing;
using namespace std::chrono_literals;

// Away from the screen's middle, where the toasts show, and above the overlay's layer.
constexpr int kTargetLeft = 940;
constexpr int kTargetTop = 500;

constexpr std::string_view kClickerConfig =
    R"({"boxes":[{"id":"programs"}],"general":{"check_update":false,"language":"zh-CN"},"search":{"enabled":false},)"
    R"("auto_clicker":{"enabled":true,"interval_sec":0.05,"jitter_px":20}})";

struct Click {
    unsigned int message = 0;
    unsigned long long wparam = 0;
    unsigned long long lparam = 0;
};

std::vector<Click> read_clicks(const fs::path& log) {
    std::vector<Click> clicks;
    for (const std::string& line : lines_of(kx::core::read_file(log).value_or(""))) {
        Click c;
        if (std::sscanf(line.c_str(), "%X %llX %llX", &c.message, &c.wparam, &c.lparam) == 3) {
            clicks.push_back(c);
        }
    }
    return clicks;
}

std::set<HWND> toast_windows(DWORD pid) {
    std::set<HWND> found;
    HWND w = nullptr;
    while ((w = FindWindowExW(nullptr, w, L"PellworthShotToastWnd", nullptr)) != nullptr) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == pid && IsWindowVisible(w)) {
            found.insert(w);
        }
    }
    return found;
}

class ExeAutoClickerTest : public VelloranExeTest {
protected:
    void TearDown() override {
        if (process_.valid() && host_ != nullptr) {
            EXPECT_EQ(close_and_wait(host_, process_.get()), 0u);
        }
        VelloranExeTest::TearDown();
    }

    DWORD pid() const { return GetProcessId(process_.get()); }

    // Waits for the toasts shown so far to close, so that the next one stands alone.
    void wait_no_toast() {
        EXPECT_TRUE(wait_until([this] { return toast_windows(pid()).empty(); }, 15s));
    }

    // Posts the hotkey and waits for a toast to show; its picture is kept as `name`.
    void hotkey_shows_toast(WPARAM id, const char* name) {
        wait_no_toast();
        ASSERT_TRUE(PostMessageW(host_, WM_HOTKEY, id, 0));
        expect_toast(name);
    }

    void expect_toast(const char* name) {
        std::set<HWND> shown;
        ASSERT_TRUE(wait_until([&] { return !(shown = toast_windows(pid())).empty(); }, 10s)) << name;
        std::this_thread::sleep_for(400ms);  // faded in
        RECT frame{};
        ASSERT_TRUE(GetWindowRect(*shown.begin(), &frame));
        const char* kept = std::getenv("KX_AUTO_CLICKER_SHOTS");
        const fs::path folder = kept != nullptr && *kept != '\0' ? fs::path(kept) : dir_.path();
        const fs::path png = folder / name;
        EXPECT_EQ(kx::testing::save_png(kx::testing::capture_screen(frame), png), "");
        std::printf("screenshot: %s\n", kx::core::path_to_utf8(png).c_str());
    }

    UniqueKernelHandle process_;
    HWND host_ = nullptr;
    fs::path log_ = dir_ / "clicks.log";
};

TEST_F(ExeAutoClickerTest, HotkeysLockClickAndStopAndAClosedTargetEndsTheRunWithOneToast) {
    host_ = start_resident_copy(*this, process_, velloran_exe(), kClickerConfig);
    ASSERT_NE(host_, nullptr);
    ASSERT_NE(wait_for_window(process_.get(), L"QuorrelOverlayWnd", 20'000), nullptr);
    kx::core::native::HelperProcess target_process(L"clicktarget " + std::to_wstring(kTargetLeft) + L" " +
                                                   std::to_wstring(kTargetTop) + L" " + log_.wstring());
    ASSERT_TRUE(target_process.ok()) << target_process.error();
    HWND target = FindWindowW(L"KxHelperClickTarget", nullptr);
    ASSERT_NE(target, nullptr);
    const POINT aim{kTargetLeft + 150, kTargetTop + 100};
    ASSERT_TRUE(wait_until([&] {
        POINT p{};
        SetCursorPos(aim.x, aim.y);
        return GetCursorPos(&p) && p.x == aim.x && p.y == aim.y;
    }));

    // Nothing locked: "无法开始连点", and no click.
    hotkey_shows_toast(9, "auto-clicker-cannot-start.png");
    // Locking the window under the cursor: "✓ 已锁定目标窗口".
    hotkey_shows_toast(10, "auto-clicker-locked.png");
    EXPECT_TRUE(read_clicks(log_).empty());

    wait_no_toast();
    ASSERT_TRUE(PostMessageW(host_, WM_HOTKEY, 9, 0));
    ASSERT_TRUE(wait_until([&] { return read_clicks(log_).size() >= 6; }, 20s));
    ASSERT_TRUE(PostMessageW(host_, WM_HOTKEY, 9, 0));
    // Stopped: after a click in flight, the log stays as it is.
    std::this_thread::sleep_for(1s);
    const std::vector<Click> clicks = read_clicks(log_);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(read_clicks(log_).size(), clicks.size());
    for (std::size_t i = 0; i + 1 < clicks.size(); i += 2) {
        SCOPED_TRACE(i);
        EXPECT_EQ(clicks[i].message, static_cast<unsigned int>(WM_LBUTTONDOWN));
        EXPECT_EQ(clicks[i + 1].message, static_cast<unsigned int>(WM_LBUTTONUP));
        const auto x = static_cast<int>(clicks[i].lparam & 0xFFFF);
        const auto y = static_cast<int>((clicks[i].lparam >> 16) & 0xFFFF);
        EXPECT_TRUE(x >= 130 && x <= 170 && y >= 80 && y <= 120) << x << ", " << y;
    }

    // A new run; the target closes: timer 201 shows "连点已自动停止" once.
    wait_no_toast();
    const std::size_t before = read_clicks(log_).size();
    ASSERT_TRUE(PostMessageW(host_, WM_HOTKEY, 9, 0));
    ASSERT_TRUE(wait_until([&] { return read_clicks(log_).size() > before; }, 20s));
    wait_no_toast();
    ASSERT_TRUE(PostMessageW(target, WM_CLOSE, 0, 0));
    expect_toast("auto-clicker-stopped.png");
    wait_no_toast();
    std::this_thread::sleep_for(3s);  // three more ticks of timer 201
    EXPECT_TRUE(toast_windows(pid()).empty());
    EXPECT_EQ(WaitForSingleObject(process_.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

}  // namespace
