// The auto-clicker with the real platform against a window of a second process (kx-core's helper).
#include "kx/services/autoclicker/autoclicker.h"

#include <mutex>
#include <span>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/language.h"
#include "kx/core/native/input_win.h"
#include "kx/core/paths.h"
#include "kx/services/autoclicker/autoclicker_win.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/wait.h"
#include "native_helper_process_win.h"

#include <windows.h>

namespace kx::services::autoclicker {
namespace {

using namespace std::chrono_literals;

// One line of the helper's log: a window message and its two parameters, kept in wide unsigned
// types so they compare directly with the Windows constants below.
struct Message {
    std::uint32_t message = 0;
    std::uint64_t wparam = 0;
    std::uint64_t lparam = 0;
};

// Reads the whole log afresh on each call, so a caller can poll it while the other process is
// still writing. A log that can't be read counts as empty, which lets run_until take its starting
// count before any message exists.
std::vector<Message> read_messages(const std::filesystem::path& log) {
    std::vector<Message> messages;
    const std::string text = core::read_file(log).value_or("");
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            break;  // a line still being written
        }
        // These locals have exactly the types that %X and %llX write through; the fields of
        // Message may have another underlying type.
        unsigned int message = 0;
        unsigned long long wparam = 0;
        unsigned long long lparam = 0;
        // A line that doesn't yield all three hexadecimal numbers is skipped and doesn't count as
        // a message.
        if (std::sscanf(text.substr(at, end - at).c_str(), "%X %llX %llX", &message, &wparam, &lparam) == 3) {
            messages.push_back({message, wparam, lparam});
        }
        at = end + 1;
    }
    return messages;
}

// Moves the cursor and waits until the system reports it there.
bool move_cursor(int x, int y) {
    // Each poll looks first and moves only when the position is wrong, so success rests on a
    // position the system reported, not on the result of SetCursorPos. The move is repeated on
    // later polls, and the result is false after 10 seconds.
    return kx::testing::wait_until(
        [&] {
            POINT p{};
            if (GetCursorPos(&p) && p.x == x && p.y == y) {
                return true;
            }
            SetCursorPos(x, y);
            return false;
        },
        10s);
}

// Finds the click target that belongs to one process. The last hit is passed back as the window to
// search after, so the loop walks through all top-level windows of that class and passes over
// those owned by another process id.
HWND find_target(DWORD pid) {
    HWND found = nullptr;
    while ((found = FindWindowExW(nullptr, found, L"KxHelperClickTarget", nullptr)) != nullptr) {
        DWORD owner = 0;
        GetWindowThreadProcessId(found, &owner);
        if (owner == pid) {
            return found;
        }
    }
    return nullptr;
}

class AutoClickerWinTest : public ::testing::Test {
protected:
    // The log path, the language and the platform are process-wide, so they are set for each test.
    // The interface is Chinese because the tests compare Chinese notices and errors. Members are
    // initialised before this body runs, so dir_ is ready here.
    AutoClickerWinTest() {
        core::set_diag_log_path(dir_ / "diag.log");
        language::EnglishUi = false;
        set_auto_clicker_platform_for_testing(nullptr);
    }
    ~AutoClickerWinTest() override {
        // This body runs before the members are destroyed, so the log path is let go while its
        // folder still exists.
        set_auto_clicker_platform_for_testing(nullptr);
        core::set_diag_log_path(std::nullopt);
    }

    // Runs until the target window has logged `count` more messages, then stops.
    std::vector<Message> run_until(const config::AutoClickerCfg& cfg, std::size_t count) {
        // The log grows over several runs in one test, so the count before the start marks where
        // this run's messages begin.
        const std::size_t before = read_messages(log_).size();
        // A true result means the toggle started a run. EXPECT is used because gtest's ASSERT
        // macros can't be used in a function that returns a value.
        EXPECT_EQ(toggle_auto_clicker(cfg), true);
        EXPECT_TRUE(kx::testing::wait_until([&] { return read_messages(log_).size() >= before + count; }, 20s));
        stop_auto_clicker();
        // A click in flight may still post its second half.
        Sleep(100);
        // The log is read again after the pause, so the result can hold more than `count`
        // messages. Callers therefore check for at least that many.
        std::vector<Message> all = read_messages(log_);
        return std::vector<Message>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }

    // Must stay above log_, whose initialiser uses it.
    kx::testing::TempDir dir_{"autoclicker-win"};
    std::filesystem::path log_ = dir_ / "clicks.log";
};

// One helper window serves the whole test: it is locked once, then clicked, sent keys and closed,
// so each stage needs the state the one before it left.
TEST_F(AutoClickerWinTest, ClicksAndKeysReachAnotherProcessesWindowUntilItCloses) {
    constexpr int kLeft = 420;
    constexpr int kTop = 260;
    core::native::HelperProcess helper(L"clicktarget " + std::to_wstring(kLeft) + L" " + std::to_wstring(kTop) + L" " +
                                       log_.wstring());
    ASSERT_TRUE(helper.ok()) << helper.error();
    // The search is made once without waiting, so the helper's window must exist by the time ok()
    // is true.
    HWND target = find_target(helper.pid());
    ASSERT_NE(target, nullptr);
    // Locking takes the window under the cursor, so the cursor has to be there first. Screen point
    // 570, 360 lies 150, 100 from the window's corner at 420, 260, and those offsets are what the
    // lock must report.
    ASSERT_TRUE(move_cursor(kLeft + 150, kTop + 100));

    const std::expected<AutoClickerStatus, std::string> locked = lock_target_window();
    ASSERT_TRUE(locked.has_value()) << locked.error();
    EXPECT_EQ(locked->target_window, reinterpret_cast<std::uintptr_t>(target));
    EXPECT_EQ(locked->window_title, "Click target");
    EXPECT_EQ(locked->x, 150);
    EXPECT_EQ(locked->y, 100);

    config::AutoClickerCfg cfg;
    cfg.interval_sec = 0.01;
    // Around the locked point 150, 100 this allows x from 130 to 170 and y from 80 to 120, the
    // bounds checked in the loop.
    cfg.jitter_px = 20;
    const std::vector<Message> clicks = run_until(cfg, 8);
    ASSERT_GE(clicks.size(), 8U);
    // Messages are taken in down and up pairs. The bound i + 1 < size leaves out a last message
    // without a partner.
    for (std::size_t i = 0; i + 1 < clicks.size(); i += 2) {
        SCOPED_TRACE(i);
        EXPECT_EQ(clicks[i].message, static_cast<std::uint32_t>(WM_LBUTTONDOWN));
        EXPECT_EQ(clicks[i].wparam, static_cast<std::uint64_t>(MK_LBUTTON));
        EXPECT_EQ(clicks[i + 1].message, static_cast<std::uint32_t>(WM_LBUTTONUP));
        // Equal positions show that the jitter is picked once per click; a new offset for the
        // release would turn the click into a small drag.
        EXPECT_EQ(clicks[i + 1].lparam, clicks[i].lparam);
        // Mouse messages pack x in the low 16 bits and y in the next 16: 0x00640096 is x 150, y
        // 100.
        const auto x = static_cast<std::int32_t>(clicks[i].lparam & 0xFFFF);
        const auto y = static_cast<std::int32_t>((clicks[i].lparam >> 16) & 0xFFFF);
        EXPECT_TRUE(x >= 130 && x <= 170 && y >= 80 && y <= 120) << x << ", " << y;
    }
    EXPECT_GE(auto_clicker_snapshot().click_count, 4U);

    // The run was stopped but the target stays locked, so the same window now gets key messages
    // without a second lock.
    cfg.button = "key";
    cfg.key_spec = "Space";
    const std::vector<Message> keys = run_until(cfg, 4);
    ASSERT_GE(keys.size(), 4U);
    const std::uint64_t scan = MapVirtualKeyW(VK_SPACE, MAPVK_VK_TO_VSC) & 0xFF;
    for (std::size_t i = 0; i + 1 < keys.size(); i += 2) {
        SCOPED_TRACE(i);
        EXPECT_EQ(keys[i].message, static_cast<std::uint32_t>(WM_KEYDOWN));
        EXPECT_EQ(keys[i].wparam, static_cast<std::uint64_t>(VK_SPACE));
        // The low word is the repeat count 1 and bits 16 to 23 are the scan code. With scan code
        // 0x39 the value is 0x00390001.
        EXPECT_EQ(keys[i].lparam, (scan << 16) | 1);
        EXPECT_EQ(keys[i + 1].message, static_cast<std::uint32_t>(WM_KEYUP));
        // A release also sets bit 30, the key was down before, and bit 31, the key is going up:
        // 0xC0390001 for scan code 0x39.
        EXPECT_EQ(keys[i + 1].lparam, (scan << 16) | 0xC0000001ULL);
    }

    // Closing the window ends the run by itself, with one notice.
    cfg.button = "left";
    // run_until isn't used here because it calls stop_auto_clicker, and this run has to end
    // without that call.
    ASSERT_EQ(toggle_auto_clicker(cfg), true);
    ASSERT_TRUE(PostMessageW(target, WM_CLOSE, 0, 0));
    ASSERT_TRUE(kx::testing::wait_until([] { return !auto_clicker_snapshot().running; }, 20s));
    EXPECT_EQ(auto_clicker_snapshot().target_window, 0U);
    // Taking the notice also removes it, so the second call finds none.
    EXPECT_EQ(take_auto_clicker_notice(), "目标窗口已关闭或消失，连点已自动停止");
    EXPECT_EQ(take_auto_clicker_notice(), std::nullopt);
}

TEST_F(AutoClickerWinTest, ThisProcesssOwnWindowIsNeverLocked) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KxAutoClickerOwnWindow";
    RegisterClassW(&wc);
    // The window covers x 100 to 300 and y 500 to 620, so the cursor at 200, 560 is in its middle.
    // Topmost style keeps ordinary windows from covering that point, which would make the lock see
    // another process's window.
    HWND own = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"own", WS_POPUP, 100, 500, 200, 120, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(own, nullptr);
    ShowWindow(own, SW_SHOWNOACTIVATE);
    ASSERT_TRUE(move_cursor(200, 560));
    const std::expected<AutoClickerStatus, std::string> locked = lock_target_window();
    // Destroyed before the checks on the lock, since a failed ASSERT returns at once and would
    // leave the window on the screen.
    DestroyWindow(own);
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error(), "请将鼠标悬停在需要连点的目标外部窗口上，再按锁定快捷键");
    EXPECT_EQ(auto_clicker_snapshot().target_window, 0U);
}

// The cursor-mode click reaches SendInput only through kx-core's two seams, which record here.
class SendInputClickTest : public AutoClickerWinTest {
protected:
    // Both senders write into one list, so the order across keys and buttons is kept. They can be
    // called from the clicker's own thread while the test reads, hence the lock.
    SendInputClickTest() {
        core::native::set_key_sender_for_testing([this](std::span<const hotkeys::KeyInput> keys) {
            std::lock_guard lock(mutex_);
            for (const hotkeys::KeyInput& k : keys) {
                events_.push_back("key " + std::to_string(k.vk) + (k.key_up ? " up" : " down"));
            }
            // The return value is the number of events taken, as with SendInput; 0 stands for a
            // refused call.
            return accepted_ ? static_cast<std::uint32_t>(keys.size()) : 0U;
        });
        core::native::set_mouse_button_sender_for_testing(
            [this](std::span<const core::native::MouseButtonInput> buttons) {
                std::lock_guard lock(mutex_);
                for (const core::native::MouseButtonInput& b : buttons) {
                    events_.push_back("button " + std::to_string(static_cast<int>(b.button)) +
                                      (b.button_up ? " up" : " down"));
                }
                return accepted_ ? static_cast<std::uint32_t>(buttons.size()) : 0U;
            });
    }
    // The senders hold `this`, so they are removed here, before the members they use are
    // destroyed.
    ~SendInputClickTest() override {
        core::native::set_key_sender_for_testing({});
        core::native::set_mouse_button_sender_for_testing({});
    }
    // Hands over the list and leaves it empty, so each call returns just what was recorded since
    // the last one.
    std::vector<std::string> take_events() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }

    std::mutex mutex_;
    std::vector<std::string> events_;
    bool accepted_ = true;
};

TEST_F(SendInputClickTest, EachButtonAndTheKeySendItsDownThenUp) {
    struct Case {
        const char* button;
        std::uint32_t vk;
        std::vector<std::string> events;
    };
    // Button names are matched with their case: "Middle" isn't "middle" and gives the left button,
    // number 0. VK_SPACE is 32, which is why the key events read "key 32".
    const std::vector<Case> cases = {
        {"left", 0, {"button 0 down", "button 0 up"}},   {"right", 0, {"button 1 down", "button 1 up"}},
        {"middle", 0, {"button 2 down", "button 2 up"}}, {"Middle", 0, {"button 0 down", "button 0 up"}},
        {"key", VK_SPACE, {"key 32 down", "key 32 up"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        EXPECT_TRUE(send_input_click(c.button, c.vk));
        EXPECT_EQ(take_events(), c.events);
    }
    // The system took none of the events.
    accepted_ = false;
    EXPECT_FALSE(send_input_click("left", 0));
    EXPECT_FALSE(send_input_click("key", VK_SPACE));
}

TEST_F(SendInputClickTest, CursorModeClicksThroughTheSeamUntilStopped) {
    config::AutoClickerCfg cfg;
    cfg.mode = "cursor";
    cfg.jitter_px = 0;
    cfg.interval_sec = 0.01;
    ASSERT_EQ(toggle_auto_clicker(cfg), true);
    // Cursor mode is started without locking a window. The wait is on the clicker's own counter,
    // and three counted clicks must appear as at least six recorded events.
    ASSERT_TRUE(kx::testing::wait_until([] { return auto_clicker_snapshot().click_count >= 3; }, 20s));
    stop_auto_clicker();
    Sleep(100);
    const std::vector<std::string> events = take_events();
    ASSERT_GE(events.size(), 6U);
    for (std::size_t i = 0; i + 1 < events.size(); i += 2) {
        EXPECT_EQ(events[i], "button 0 down");
        EXPECT_EQ(events[i + 1], "button 0 up");
    }
}

TEST(WindowTitleTextTest, IsTrimmedCutAtTwoHundredFiftySixUnitsAndRepaired) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KxAutoClickerTitle";
    RegisterClassW(&wc);
    // The window is never shown, as its title can be set and read without that.
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    struct Case {
        std::wstring text;
        std::string title;
    };
    // The cases cover trimming, with the ideographic space U+3000 included, an empty title, a lone
    // surrogate that becomes U+FFFD, and 300 characters that come back as 255. The literal with
    // \xD800 is split because the b after it would be read as one more hexadecimal digit.
    const std::vector<Case> cases = {
        {L"  \u8bb0\u4e8b\u672c \t\u3000", "\u8bb0\u4e8b\u672c"},
        {L"", ""},
        {L"a\xD800"
         L"b",
         "a\uFFFDb"},
        {std::wstring(300, L'x'), std::string(255, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(SetWindowTextW(window, c.text.c_str()));
        EXPECT_EQ(window_title_text(window), c.title);
    }
    DestroyWindow(window);
}

}  // namespace
}  // namespace kx::services::autoclicker
