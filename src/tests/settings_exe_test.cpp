// The settings window of a running Velloran.exe: opened by `--settings`, clicked with real
// (SendInput) mouse input, closed by Esc, its close glyph or the program's end.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "settings_exe_fixture_win.h"

namespace {

using namespace kx::exe_testing;
using namespace kx::exe_testing::settings;
using namespace std::chrono_literals;

TEST_F(SettingsExeTest, OpensAsAToolPopupAndEscapeClosesOnlyTheWindow) {
    UniqueKernelHandle p;
    const HWND window = open_settings(p);
    ASSERT_NE(window, nullptr);
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    EXPECT_NE(style & WS_POPUP, 0u);
    EXPECT_NE(ex_style & WS_EX_TOOLWINDOW, 0u);
    EXPECT_EQ(GetWindow(window, GW_OWNER), nullptr);
    PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(wait_until([window] { return !IsWindow(window); }));
    const HWND host = wait_for_host_window(p.get(), 5000);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(WaitForSingleObject(p.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

TEST_F(SettingsExeTest, SaveRewritesTheFileWithOneHistoryCopyAndTheCloseAppliesIt) {
    UniqueKernelHandle p;
    const HWND window = open_settings(p);
    ASSERT_NE(window, nullptr);
    const SIZE client = settled_client_size(window);
    const auto written_before = std::filesystem::last_write_time(data_ / "config.cobalt.json");
    ASSERT_EQ(history_copies(), 0u);

    // The save button at (u - 190, v - 42, 82, 32).
    ASSERT_EQ(click_at(window, client.cx - 190 + 41, client.cy - 42 + 16), "");
    // The history copy comes first, the rewrite after it.
    EXPECT_TRUE(wait_until([this] { return history_copies() == 1; }));
    EXPECT_TRUE(wait_until([&] { return config_written_since(written_before); })) << log();
    EXPECT_TRUE(IsWindow(window));

    // The close glyph at (u - 42, 6, 30, 28): the controller takes the saved copy over.
    ASSERT_EQ(click_at(window, client.cx - 42 + 15, 20), "");
    EXPECT_TRUE(wait_until([window] { return !IsWindow(window); }));
    EXPECT_TRUE(wait_until([this] { return log().find("设置窗口关闭: 已应用保存的配置") != std::string::npos; }));
    EXPECT_EQ(history_copies(), 1u);

    const HWND host = wait_for_host_window(p.get(), 5000);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

// Keys as real input: `down` in order, then released in reverse order.
void send_keys(std::initializer_list<WORD> keys) {
    std::vector<INPUT> inputs;
    for (const WORD vk : keys) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        inputs.push_back(in);
    }
    for (auto it = keys.end(); it != keys.begin();) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = *--it;
        in.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(in);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

TEST_F(SettingsExeTest, AHotkeyRecordedOnTheHotkeysPageIsSaved) {
    kx::testing::write_text(data_ / "config.cobalt.json", kSettingsConfig);
    UniqueKernelHandle p = start(velloran_exe(), L"--settings --settings-page 快捷键", kMulti);
    ASSERT_TRUE(p.valid());
    const HWND window = wait_for_window(p.get(), L"QuorrelSettingsWnd", 20'000);
    ASSERT_NE(window, nullptr);
    const SIZE client = settled_client_size(window);
    // The field of the first hotkey box: (18 + 140, 86 + 26, w - 226, 26).
    ASSERT_EQ(click_at(window, 18 + 140 + 20, 86 + 26 + 13), "");
    std::this_thread::sleep_for(300ms);
    send_keys({VK_CONTROL, VK_MENU, VK_SPACE});
    std::this_thread::sleep_for(300ms);
    const auto written_before = std::filesystem::last_write_time(data_ / "config.cobalt.json");
    ASSERT_EQ(click_at(window, client.cx - 190 + 41, client.cy - 42 + 16), "");
    // Read once the save has replaced the file: a read while it replaces the file would make the
    // replace fail.
    ASSERT_TRUE(wait_until([&] { return history_copies() == 1 && config_written_since(written_before); })) << log();
    EXPECT_NE(kx::core::read_file(data_ / "config.cobalt.json").value_or("").find("\"toggle\": \"Ctrl+Alt+Space\""),
              std::string::npos);
    const HWND host = wait_for_host_window(p.get(), 5000);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

// The password held "#" and was shown and logged whole; the test ran on the window's thread, which
// stopped answering until the request ended.
TEST_F(SettingsExeTest, AProxyPasswordWithAHashIsNeverShownAndTheTestKeepsTheWindowAnswering) {
    const SilentServer proxy;
    ASSERT_NE(proxy.port(), 0);
    const std::string config =
        R"({"boxes":[{"id":"programs"}],"general":{"check_update":false,"language":"zh-CN",)"
        R"("first_run_guide_shown":true},"appearance":{"font_scale":1.0},"search":{"enabled":false},)"
        R"("proxy":{"mode":"custom","url":"http://bob:Pa#ss1@127.0.0.1:)" +
        std::to_string(proxy.port()) + R"("}})";
    kx::testing::write_text(data_ / "config.cobalt.json", config);
    UniqueKernelHandle p = start(velloran_exe(), L"--settings", kMulti);
    ASSERT_TRUE(p.valid());
    const HWND window = wait_for_window(p.get(), L"QuorrelSettingsWnd", 20'000);
    ASSERT_NE(window, nullptr);
    const SIZE client = settled_client_size(window);
    const std::optional<POINT> test_button = zone_centre(config, 0, client, "g_proxy_test");
    ASSERT_TRUE(test_button.has_value());
    ASSERT_EQ(click_at(window, test_button->x, test_button->y), "");
    // The request waits on the silent proxy for its 10 s; the window answers all the while.
    ASSERT_TRUE(wait_until([&] { return proxy.accepted() > 0; })) << log();
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(answers_quickly(window)) << i;
        std::this_thread::sleep_for(100ms);
    }
    HWND box = nullptr;
    std::optional<std::string> shown;
    ASSERT_TRUE(wait_until([&] { return (shown = message_box_text(GetProcessId(p.get()), &box)).has_value(); }, 20s));
    EXPECT_NE(shown->find("连接失败"), std::string::npos) << *shown;
    EXPECT_EQ(shown->find("ss1"), std::string::npos) << *shown;
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(wait_until([&] { return !IsWindow(box); }));

    const std::string text = log();
    EXPECT_NE(text.find("http://bob:***@127.0.0.1:" + std::to_string(proxy.port())), std::string::npos) << text;
    EXPECT_EQ(text.find("ss1"), std::string::npos) << text;
    const HWND host = wait_for_host_window(p.get(), 5000);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

// Find Owner pressed the combination and watched for 750 ms on the window's own thread.
TEST_F(SettingsExeTest, TheWindowAnswersWhileFindOwnerProbes) {
    kx::testing::write_text(data_ / "config.cobalt.json", kSettingsConfig);
    UniqueKernelHandle p = start(velloran_exe(), L"--settings --settings-page 快捷键", kMulti);
    ASSERT_TRUE(p.valid());
    const HWND window = wait_for_window(p.get(), L"QuorrelSettingsWnd", 20'000);
    ASSERT_NE(window, nullptr);
    const SIZE client = settled_client_size(window);
    const std::optional<POINT> hunt = zone_centre(kSettingsConfig, 9, client, "hunt_hk_toggle");
    ASSERT_TRUE(hunt.has_value());
    // A combination the program does not hold, taken by this test, so the probe presses it and
    // watches for its 750 ms.
    ASSERT_EQ(click_at(window, 18 + 140 + 20, 86 + 26 + 13), "");
    std::this_thread::sleep_for(300ms);
    send_keys({VK_CONTROL, VK_MENU, VK_SPACE});
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(RegisterHotKey(nullptr, 7, MOD_CONTROL | MOD_ALT, VK_SPACE));
    ASSERT_EQ(click_at(window, hunt->x, hunt->y), "");
    std::this_thread::sleep_for(100ms);
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(answers_quickly(window)) << i;
        std::this_thread::sleep_for(50ms);
    }
    UnregisterHotKey(nullptr, 7);
    const HWND host = wait_for_host_window(p.get(), 5000);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

// A left click posted to the window at a client point: it reaches the window also where the
// overlay lies above it (Wine has no desktop window to sink the overlay to).
void post_click(HWND window, POINT at) {
    const LPARAM where = MAKELPARAM(at.x, at.y);
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, where);
    PostMessageW(window, WM_LBUTTONUP, 0, where);
}

// A complete backup folder "backup-YYYYMMDD-HHMMSS" in `root`, or none yet.
std::optional<std::filesystem::path> complete_backup(const std::filesystem::path& root) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        const std::wstring name = entry.path().filename().wstring();
        const auto digits = [](std::wstring_view part) {
            return std::ranges::all_of(part, [](wchar_t c) { return c >= L'0' && c <= L'9'; });
        };
        const std::wstring_view n = name;
        const bool stamped = n.size() == 22 && n.starts_with(L"backup-") && n[15] == L'-' && digits(n.substr(7, 8)) &&
                             digits(n.substr(16));
        if (stamped && std::filesystem::exists(entry.path() / "backup-complete.json", error)) {
            return entry.path();
        }
    }
    return std::nullopt;
}

TEST_F(SettingsExeTest, BackupNowWritesAFullBackupAndDefaultThenSaveEmptiesTheFolderSetting) {
    const std::filesystem::path root = dir_ / "backups here";
    std::string root_json;
    for (const char ch : kx::core::path_to_utf8(root)) {
        root_json += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    }
    const std::string config =
        R"({"boxes":[{"id":"programs"}],"general":{"check_update":false,"language":"zh-CN",)"
        R"("first_run_guide_shown":true,"backup_dir":")" + root_json +
        R"("},"appearance":{"font_scale":1.0},"search":{"enabled":false}})";
    kx::testing::write_text(data_ / "config.cobalt.json", config);
    UniqueKernelHandle p = start(velloran_exe(), L"--settings --settings-page 数据与关于", kMulti);
    ASSERT_TRUE(p.valid());
    const HWND window = wait_for_window(p.get(), L"QuorrelSettingsWnd", 20'000);
    ASSERT_NE(window, nullptr);
    SIZE client = settled_client_size(window);
    const std::filesystem::path file = data_ / "config.cobalt.json";
    const std::optional<POINT> backup_now = zone_centre(config, 15, client, "d_bk_now", file);
    const std::optional<POINT> default_dir = zone_centre(config, 15, client, "d_bk_dir_reset", file);
    ASSERT_TRUE(backup_now && default_dir);

    post_click(window, *backup_now);
    std::optional<std::filesystem::path> made;
    ASSERT_TRUE(wait_until([&] { return (made = complete_backup(root)).has_value(); })) << log();
    EXPECT_TRUE(std::filesystem::is_regular_file(*made / "config.cobalt.json"));
    EXPECT_EQ(history_copies(), 0u);  // the backup writes the configuration without a history copy

    post_click(window, *default_dir);
    client = settled_client_size(window);
    const auto written_before = std::filesystem::last_write_time(file);
    post_click(window, {client.cx - 190 + 41, client.cy - 42 + 16});
    ASSERT_TRUE(wait_until([&] { return history_copies() == 1 && config_written_since(written_before); })) << log();
    EXPECT_NE(kx::core::read_file(file).value_or("").find("\"backup_dir\": \"\""), std::string::npos);
    const HWND host = wait_for_host_window(p.get(), 5000);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

TEST_F(SettingsExeTest, TheAutoClickerIntervalStepIsSavedFromItsPage) {
    kx::testing::write_text(data_ / "config.cobalt.json", kSettingsConfig);
    UniqueKernelHandle p = start(velloran_exe(), L"--settings --settings-page 鼠标连点", kMulti);
    ASSERT_TRUE(p.valid());
    const HWND window = wait_for_window(p.get(), L"QuorrelSettingsWnd", 20'000);
    ASSERT_NE(window, nullptr);
    const SIZE client = settled_client_size(window);
    const std::optional<POINT> step_up = zone_centre(kSettingsConfig, 12, client, "ac_int_inc");
    ASSERT_TRUE(step_up);
    const std::filesystem::path file = data_ / "config.cobalt.json";
    const auto written_before = std::filesystem::last_write_time(file);

    post_click(window, *step_up);
    post_click(window, {client.cx - 190 + 41, client.cy - 42 + 16});
    ASSERT_TRUE(wait_until([&] { return history_copies() == 1 && config_written_since(written_before); })) << log();
    const std::string saved = kx::core::read_file(file).value_or("");
    EXPECT_NE(saved.find("\"interval_sec\": 0.4"), std::string::npos) << saved;
    const HWND host = wait_for_host_window(p.get(), 5000);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

// A shown prompt dialog of `process` other than `previous`, waited for; null when none came.
HWND wait_for_prompt(HANDLE process, HWND previous) {
    HWND found = nullptr;
    (void)wait_until([&] {
        found = wait_for_window(process, L"QuorrelPromptDlg", 100, true);
        return found != nullptr && found != previous;
    });
    return found != previous ? found : nullptr;
}

// Types `text` into the prompt's edit box and presses its OK.
void answer_prompt(HWND prompt, const wchar_t* text) {
    SendMessageW(GetDlgItem(prompt, 101), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
    PostMessageW(prompt, WM_COMMAND, IDOK, 0);
}

// The text of the `notes` section in a configuration file's text, empty without one.
std::string notes_section(const std::string& config) {
    const std::size_t start = config.find("\"notes\": {");
    if (start == std::string::npos) {
        return {};
    }
    return config.substr(start, config.find('}', start) - start);
}

TEST_F(SettingsExeTest, SetPasswordAnsweredTwiceSealsTheNotesAndTheVisibleSwitchIsSaved) {
    kx::testing::write_text(data_ / "config.cobalt.json", kSettingsConfig);
    kx::testing::write_text(data_ / "notes.json", R"([{"id":"n1","title":"t","text":"private body"}])");
    UniqueKernelHandle p = start(velloran_exe(), L"--settings --settings-page 便条", kMulti);
    ASSERT_TRUE(p.valid());
    const HWND window = wait_for_window(p.get(), L"QuorrelSettingsWnd", 20'000);
    ASSERT_NE(window, nullptr);
    SIZE client = settled_client_size(window);
    // "设置密码…" at (18, 86 + 52, 110, 28); the row `n_visible` at (18, 86 + 208, w, 24).
    post_click(window, {18 + 55, 86 + 52 + 14});
    const HWND first = wait_for_prompt(p.get(), nullptr);
    ASSERT_NE(first, nullptr) << log();
    EXPECT_NE(GetWindowLongPtrW(GetDlgItem(first, 101), GWL_STYLE) & ES_PASSWORD, 0) << "the entry is masked";
    answer_prompt(first, L"pass word 1");
    ASSERT_TRUE(wait_until([&] { return !IsWindow(first); }));
    const HWND again = wait_for_prompt(p.get(), first);
    ASSERT_NE(again, nullptr) << log();
    answer_prompt(again, L"pass word 1");
    const auto exists = [this](const char* name) { return std::filesystem::exists(data_ / name); };
    ASSERT_TRUE(wait_until([&] { return exists("notes.key") && exists("notes.meta.json") && !exists("notes.json"); }))
        << log();
    EXPECT_TRUE(kx::core::read_file(data_ / "notes.dat").value_or("").starts_with("DSN1"));
    EXPECT_EQ(kx::core::read_file(data_ / "notes.dat").value_or("").find("private body"), std::string::npos);
    // Windows Hello does not answer under Wine: its switch shows through the key file. Unticking
    // `n_hello` at (18, 86 + 88, w, 24) deletes it at once.
    ASSERT_TRUE(wait_until([&] { return exists("notes.hello"); })) << log();
    post_click(window, {18 + 10, 86 + 88 + 12});
    EXPECT_TRUE(wait_until([&] { return !exists("notes.hello"); })) << log();

    post_click(window, {18 + 10, 86 + 208 + 12});
    client = settled_client_size(window);
    const std::filesystem::path file = data_ / "config.cobalt.json";
    const auto written_before = std::filesystem::last_write_time(file);
    post_click(window, {client.cx - 190 + 41, client.cy - 42 + 16});
    ASSERT_TRUE(wait_until([&] { return history_copies() == 1 && config_written_since(written_before); })) << log();
    const std::string notes = notes_section(kx::core::read_file(file).value_or(""));
    EXPECT_NE(notes.find("\"visible\": false"), std::string::npos) << notes;
    EXPECT_NE(notes.find("\"allow_hello\": false"), std::string::npos) << notes;
    EXPECT_EQ(log().find("pass word 1"), std::string::npos);
    const HWND host = wait_for_host_window(p.get(), 5000);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);

    // The page's picture on that data folder: a new start finds the notes locked.
    const char* out = std::getenv("KX_NOTES_PAGE_SHOT_DIR");
    const std::filesystem::path shots = out != nullptr && *out != '\0' ? std::filesystem::path(out) : dir_ / "shots";
    UniqueKernelHandle pictures =
        start(velloran_exe(), L"",
              {{L"KX_ALLOW_MULTI", L"1"}, {L"KX_SHOT_SETTINGS", L"便条"}, {L"KX_SHOT_DIR", shots.wstring()}});
    ASSERT_TRUE(pictures.valid());
    ASSERT_EQ(WaitForSingleObject(pictures.get(), 60'000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(pictures.get(), &code);
    EXPECT_EQ(code, 0u) << log();
    EXPECT_TRUE(std::filesystem::exists(shots / "settings-06.png"));
    std::printf("screenshot: %s\n", kx::core::path_to_utf8(shots / "settings-06.png").c_str());
}

// Pixels of `shot` whose colour differs from its top-left pixel's.
std::size_t pixels_off_corner(const kx::testing::Capture& shot) {
    std::size_t off = 0;
    const std::uint32_t corner = shot.rgb(0, 0);
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            off += shot.rgb(x, y) != corner ? 1 : 0;
        }
    }
    return off;
}

TEST_F(SettingsExeTest, ANewBoxTakesItsDefaultNameIsSavedAndTheOverlayDrawsItAfterTheClose) {
    kx::testing::write_text(data_ / "config.cobalt.json", kSettingsConfig);
    UniqueKernelHandle p = start(velloran_exe(), L"--settings --settings-page 格子", kMulti);
    ASSERT_TRUE(p.valid());
    const HWND window = wait_for_window(p.get(), L"QuorrelSettingsWnd", 20'000);
    ASSERT_NE(window, nullptr);
    SIZE client = settled_client_size(window);
    const std::optional<POINT> new_box = zone_centre(kSettingsConfig, 5, client, "pin_new");
    ASSERT_TRUE(new_box);
    post_click(window, *new_box);
    // The box exists before its input does: the answer waits until it is shown.
    const HWND prompt = wait_for_window(p.get(), L"QuorrelPromptDlg", 20'000, true);
    ASSERT_NE(prompt, nullptr);
    ASSERT_NE(GetDlgItem(prompt, 101), nullptr);
    PostMessageW(prompt, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ASSERT_TRUE(wait_until([prompt] { return !IsWindow(prompt); }));

    client = settled_client_size(window);
    const std::filesystem::path file = data_ / "config.cobalt.json";
    const auto written_before = std::filesystem::last_write_time(file);
    post_click(window, {client.cx - 190 + 41, client.cy - 42 + 16});
    ASSERT_TRUE(wait_until([&] { return history_copies() == 1 && config_written_since(written_before); })) << log();
    const std::expected<kx::config::AppConfig, std::string> saved =
        kx::config::parse_app_config(kx::core::read_file(file).value_or(""));
    ASSERT_TRUE(saved) << saved.error();
    const auto added = std::ranges::find_if(saved->boxes, [](const kx::config::BoxSpec& b) { return b.kind == "dir"; });
    ASSERT_NE(added, saved->boxes.end());
    EXPECT_EQ(added->name, "常用文件");
    EXPECT_DOUBLE_EQ(added->x_ratio, 0.36);
    EXPECT_EQ(added->id.substr(0, 4), "pin_");

    post_click(window, {client.cx - 42 + 15, 20});
    ASSERT_TRUE(wait_until([window] { return !IsWindow(window); }));
    EXPECT_TRUE(wait_until([this] { return log().find("设置窗口关闭: 已应用保存的配置") != std::string::npos; }));
    // The new box stands at 0.36 and 0.06 of the 1280 x 800 screen, 260 wide; the area keeps
    // clear of the merged box's right edge to its left.
    constexpr RECT kBoxArea{.left = 490, .top = 56, .right = 700, .bottom = 140};
    const kx::testing::Capture drawn =
        kx::testing::capture_screen_when(kBoxArea, [](const kx::testing::Capture& c) { return pixels_off_corner(c) > 500; });
    const std::filesystem::path png = dir_ / "settings-new-box.png";
    EXPECT_EQ(kx::testing::save_png(kx::testing::capture_screen({.left = 0, .top = 0, .right = 1280, .bottom = 800}), png),
              "");
    std::printf("screenshot: %s\n", kx::core::path_to_utf8(png).c_str());
    EXPECT_GT(pixels_off_corner(drawn), 500u);
    const HWND host = wait_for_host_window(p.get(), 5000);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
    // Without the program the place is empty again: it was the overlay that drew there.
    const kx::testing::Capture gone =
        kx::testing::capture_screen_when(kBoxArea, [](const kx::testing::Capture& c) { return pixels_off_corner(c) < 50; });
    EXPECT_LT(pixels_off_corner(gone), 50u);
}

// Two history entries, one of them a picture in "clipboard_images".
void write_two_clipboard_entries(const std::filesystem::path& data) {
    kx::testing::write_text(data / "clipboard_images" / "clip_one.png", "picture");
    kx::testing::write_text(data / "clipboard.json",
                            R"(["first", {"kind": "image", "image_file": "clip_one.png", "height": 1}])");
}

TEST_F(SettingsExeTest, TheScreenshotAndClipboardPagesSaveTheirEditsAndClearEmptiesTheHistoryAtOnce) {
    kx::testing::write_text(data_ / "config.cobalt.json", kSettingsConfig);
    write_two_clipboard_entries(data_);
    UniqueKernelHandle p = start(velloran_exe(), L"--settings --settings-page 截图设置", kMulti);
    ASSERT_TRUE(p.valid());
    const HWND window = wait_for_window(p.get(), L"QuorrelSettingsWnd", 20'000);
    ASSERT_NE(window, nullptr);
    SIZE client = settled_client_size(window);
    const std::optional<POINT> format = zone_centre(kSettingsConfig, 1, client, "s_fmt_toggle");
    const std::optional<POINT> tab = zone_centre(kSettingsConfig, 1, client, "tab_2");
    ASSERT_TRUE(format && tab);
    post_click(window, *format);
    post_click(window, *tab);
    client = settled_client_size(window);
    const std::optional<POINT> hold_ctrl = zone_centre(kSettingsConfig, 2, client, "c_hold_ctrl");
    const std::optional<POINT> clear = zone_centre(kSettingsConfig, 2, client, "c_clear");
    ASSERT_TRUE(hold_ctrl && clear);
    post_click(window, *hold_ctrl);
    ASSERT_TRUE(std::filesystem::exists(data_ / "clipboard_images" / "clip_one.png"));

    // Clear acts on the live history before any save.
    post_click(window, *clear);
    const auto history_empty = [this] {
        std::error_code error;
        return kx::core::read_file(data_ / "clipboard.json").value_or("") == "[]" &&
               std::filesystem::is_empty(data_ / "clipboard_images", error) && !error;
    };
    ASSERT_TRUE(wait_until(history_empty)) << log();
    EXPECT_EQ(history_copies(), 0u);

    client = settled_client_size(window);
    const auto written_before = std::filesystem::last_write_time(data_ / "config.cobalt.json");
    post_click(window, {client.cx - 190 + 41, client.cy - 42 + 16});
    ASSERT_TRUE(wait_until([&] { return history_copies() == 1 && config_written_since(written_before); }))
        << client.cx << "x" << client.cy << "\n"
        << log();
    const std::string saved = kx::core::read_file(data_ / "config.cobalt.json").value_or("");
    EXPECT_NE(saved.find("\"format\": \"jpg\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"hold_ctrl_paste\": false"), std::string::npos) << saved;
    EXPECT_TRUE(history_empty());
    const HWND host = wait_for_host_window(p.get(), 5000);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

TEST_F(SettingsExeTest, TheCalendarViewAndRefreshCyclesAreSaved) {
    kx::testing::write_text(data_ / "config.cobalt.json", kSettingsConfig);
    UniqueKernelHandle p = start(velloran_exe(), L"--settings --settings-page 日期与天气", kMulti);
    ASSERT_TRUE(p.valid());
    const HWND window = wait_for_window(p.get(), L"QuorrelSettingsWnd", 20'000);
    ASSERT_NE(window, nullptr);
    const SIZE client = settled_client_size(window);
    // The refresh button sits below the configured city's built-in rows.
    const std::optional<POINT> mode = zone_centre(kSettingsConfig, 7, client, "dt_mode_cycle");
    const std::optional<POINT> refresh = zone_centre(kSettingsConfig, 7, client, "w_refresh_cycle");
    ASSERT_TRUE(mode && refresh);
    post_click(window, *mode);
    post_click(window, *refresh);
    const std::filesystem::path file = data_ / "config.cobalt.json";
    const auto written_before = std::filesystem::last_write_time(file);
    post_click(window, {client.cx - 190 + 41, client.cy - 42 + 16});
    ASSERT_TRUE(wait_until([&] { return history_copies() == 1 && config_written_since(written_before); })) << log();
    const std::string text = kx::core::read_file(file).value_or("");
    EXPECT_NE(text.find("\"mode\": \"week\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"refresh_hours\": 6.0"), std::string::npos) << text;
    const HWND host = wait_for_host_window(p.get(), 5000);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

// The window's own loop took the program's quit message and the program ran on.
TEST_F(SettingsExeTest, ClosingTheProgramWithTheWindowOpenEndsIt) {
    UniqueKernelHandle p;
    const HWND window = open_settings(p);
    ASSERT_NE(window, nullptr);
    const HWND host = wait_for_host_window(p.get(), 5000);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

}  // namespace
