// Velloran.exe's quick-translate window with both services pointed at the loopback fakes of
// libs/kx-services/tests/translate_fakes.py (KX_NET_SERVERS names their ports file). Real keys
// and clicks; the window's texts are read with WM_GETTEXT.
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exe_fixture_win.h"
#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/json/reader.h"
#include "kx/core/native/foreground_win.h"
#include "kx/core/paths.h"
#include "kx/core/win/wide.h"
#include "kx/services/net/http_agent.h"
#include "kx/testing/screen_capture_win.h"
#include "kx/testing/net_servers.h"

#include <windows.h>

namespace {

using namespace kx::exe_testing;
using std::chrono::seconds;

constexpr int kTranslateButton = 610;
constexpr int kCopyButton = 611;
constexpr int kSource = 620;
constexpr int kResult = 621;
constexpr int kStatus = 622;
const std::wstring kDone = L"✓ 翻译完成 · 中文 → 英文 (Google)";

std::wstring item_text(HWND dialog, int id) {
    wchar_t text[2048] = {};
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(GetDlgItem(dialog, id), WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text), SMTO_BLOCK, 5000,
                        &copied);
    return std::wstring(text, static_cast<std::size_t>(copied));
}

void set_item_text(HWND dialog, int id, const std::wstring& text) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_BLOCK, 5000,
                        &result);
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

// A real left click in the middle of a control: the pointer moves there in the same input batch
// (a separate SetCursorPos reaches the X server after the button press).
void click(HWND control) {
    RECT r{};
    ASSERT_TRUE(GetWindowRect(control, &r));
    const int x = (r.left + r.right) / 2;
    const int y = (r.top + r.bottom) / 2;
    // Brought to the top first: another window of the program may have come over it.
    const HWND dialog = GetAncestor(control, GA_ROOT);
    ASSERT_TRUE(wait_until([&] {
        SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetForegroundWindow(dialog);
        return WindowFromPoint(POINT{x, y}) == control;
    })) << "under the point: "
        << WindowFromPoint(POINT{x, y});
    INPUT in[3] = {};
    in[0].type = INPUT_MOUSE;
    in[0].mi.dx = static_cast<LONG>((x * 65535LL) / (GetSystemMetrics(SM_CXSCREEN) - 1));
    in[0].mi.dy = static_cast<LONG>((y * 65535LL) / (GetSystemMetrics(SM_CYSCREEN) - 1));
    in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    in[1].type = INPUT_MOUSE;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[2].type = INPUT_MOUSE;
    in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    ASSERT_EQ(SendInput(3, in, sizeof(INPUT)), 3u);
}

std::wstring clipboard_text() {
    std::wstring text;
    if (!OpenClipboard(nullptr)) {
        return text;
    }
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT); data != nullptr) {
        if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data)); chars != nullptr) {
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

class ExeTranslateTest : public VelloranExeTest {
protected:
    void SetUp() override {
        VelloranExeTest::SetUp();
        servers_ = kx::testing::read_net_servers();
        ASSERT_TRUE(servers_.error.empty()) << servers_.error;
        (void)fake("translate_primary", "/requests");
        (void)fake("translate_fallback", "/requests");
    }

    std::string url(const char* name) { return "https://localhost:" + std::to_string(servers_.port(name)); }

    // The body of a fake's own page ("/requests" takes its record, "/answered" its count).
    std::string fake(const char* name, const char* path) {
        kx::net::HttpAgent agent =
            kx::net::build_http_agent(kx::config::ProxyCfg{.mode = "off", .url = ""}, seconds(5), seconds(20));
        const kx::net::HttpResult r = agent.send({.url = url(name) + path});
        EXPECT_TRUE(r && r->status == 200) << name << path << ": " << (r ? std::to_string(r->status) : r.error().text);
        return r ? r->body : std::string();
    }

    std::map<std::wstring, std::wstring> environment() {
        std::map<std::wstring, std::wstring> env = kMulti;
        env[L"KX_TRANSLATE_PRIMARY_URL"] = kx::core::win::to_wide(url("translate_primary"));
        env[L"KX_TRANSLATE_FALLBACK_URL"] = kx::core::win::to_wide(url("translate_fallback"));
        return env;
    }

    kx::testing::NetServers servers_;
};

TEST_F(ExeTranslateTest, TheHotkeyDialogTranslatesThroughTheServicesShowsTheNewestAndCopies) {
    kx::testing::write_text(
        data_ / "config.cobalt.json",
        R"({"version":30,"boxes":[{"id":"programs"}],"general":{"check_update":false,"language":"zh-CN"},)"
        R"("search":{"enabled":false},"proxy":{"mode":"off","url":""},)"
        R"("translate":{"enabled":true,"hotkey":"Alt+T","mode":"auto"}})");
    UniqueKernelHandle p = start(velloran_exe(), L"", environment());
    ASSERT_TRUE(p.valid());
    const HWND host = wait_for_host_window(p.get(), 20'000);
    ASSERT_NE(host, nullptr);

    // The hotkey is registered late in start-up: pressed until the dialog shows.
    HWND dialog = nullptr;
    for (int attempt = 0; attempt < 20 && dialog == nullptr; ++attempt) {
        send_keys({{VK_MENU, true}, {'T', true}, {'T', false}, {VK_MENU, false}});
        dialog = wait_for_window(p.get(), L"QuorrelTranslateDlg", 1500, true);
    }
    ASSERT_NE(dialog, nullptr) << kx::core::read_file(dir_ / "diag.log").value_or("");
    const HWND source = GetDlgItem(dialog, kSource);
    ASSERT_TRUE(wait_until([&] {
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        return GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) && info.hwndFocus == source &&
               GetForegroundWindow() == dialog;
    }));

    // "你好" and Ctrl+Enter: the primary's answer and the done line.
    set_item_text(dialog, kSource, L"你好");
    send_keys({{VK_CONTROL, true}, {VK_RETURN, true}, {VK_RETURN, false}, {VK_CONTROL, false}});
    EXPECT_TRUE(wait_until([&] { return item_text(dialog, kStatus) == kDone; }, seconds(20)))
        << kx::core::win::from_wide(item_text(dialog, kStatus));
    EXPECT_EQ(item_text(dialog, kResult), L"Hello");
    EXPECT_EQ(item_text(dialog, kSource), L"你好");  // Ctrl+Enter typed no line
    EXPECT_EQ(fake("translate_primary", "/requests"),
              R"([{"target": "/translate_a/single?client=gtx&sl=zh-CN&tl=en&dt=t&q=%E4%BD%A0%E5%A5%BD", )"
              R"("user_agent": "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36", "in_flight": 0}])");
    const kx::testing::Capture shot = kx::testing::capture_screen_when(
        [&] {
            RECT r{};
            GetWindowRect(dialog, &r);
            return r;
        }(),
        [](const kx::testing::Capture&) { return true; });
    const char* shot_path = std::getenv("KX_TRANSLATE_EXE_SHOT");
    EXPECT_TRUE(kx::testing::save_png(
                    shot, shot_path != nullptr && *shot_path != '\0' ? fs::path(shot_path) : dir_ / "translate.png")
                    .empty());

    // Two quick clicks, the first answer held back by the fake: only the second is shown, also
    // after the first has come in.
    set_item_text(dialog, kSource, L"慢一点");
    click(GetDlgItem(dialog, kTranslateButton));
    ASSERT_TRUE(wait_until([&] { return item_text(dialog, kStatus) == L"正在翻译中，请稍候…"; }))
        << kx::core::win::from_wide(item_text(dialog, kStatus));
    std::string seen;
    ASSERT_TRUE(wait_until([&] {
        seen += fake("translate_primary", "/requests");
        return seen.find("q=%E6%85%A2") != std::string::npos;  // "慢" arrived
    }));
    set_item_text(dialog, kSource, L"你好");
    click(GetDlgItem(dialog, kTranslateButton));
    EXPECT_TRUE(wait_until([&] { return item_text(dialog, kStatus) == kDone; }, seconds(20)));
    // The second request reached the fake while the held one was still unanswered.
    seen = fake("translate_primary", "/requests");
    EXPECT_NE(seen.find(R"("in_flight": 1)"), std::string::npos) << seen;
    EXPECT_TRUE(
        wait_until([&] { return fake("translate_primary", "/answered") == R"({"answered": 3})"; }, seconds(20)));
    // The held answer reaches the window within moments of leaving the fake; it must not show.
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(item_text(dialog, kResult), L"Hello") << i;
        ASSERT_EQ(item_text(dialog, kStatus), kDone) << i;
    }

    // Copy puts the result on the clipboard.
    click(GetDlgItem(dialog, kCopyButton));
    EXPECT_TRUE(wait_until([&] { return item_text(dialog, kStatus) == L"✓ 已复制译文到剪贴板"; }));
    EXPECT_EQ(clipboard_text(), L"Hello");

    // A blank source shows the hint and sends nothing.
    (void)fake("translate_primary", "/requests");
    (void)fake("translate_fallback", "/requests");
    set_item_text(dialog, kSource, L"  \r\n ");
    click(GetDlgItem(dialog, kTranslateButton));
    EXPECT_TRUE(
        wait_until([&] { return item_text(dialog, kStatus) == L"请输入或粘贴需要翻译的文本（Ctrl+Enter 快速翻译）"; }));
    EXPECT_EQ(item_text(dialog, kResult), L"");
    EXPECT_EQ(fake("translate_primary", "/requests"), "[]");
    EXPECT_EQ(fake("translate_fallback", "/requests"), "[]");

    // Esc closes the dialog; the program stays.
    send_keys({{VK_ESCAPE, true}, {VK_ESCAPE, false}});
    EXPECT_TRUE(wait_until([dialog] { return !IsWindow(dialog); }));
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
    const std::string log = kx::core::read_file(dir_ / "diag.log").value_or("");
    EXPECT_EQ(log.find("start_translation not available"), std::string::npos) << log;
    EXPECT_EQ(log.find("你好"), std::string::npos) << log;
}

}  // namespace
