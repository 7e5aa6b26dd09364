// Velloran.exe's probes, sample-note mode and one-shot screenshot session, each run as a child
// process with its output captured.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exe_fixture_win.h"
#include "kx/core/config/store.h"
#include "kx/core/note_store.h"
#include "kx/testing/scoped_env.h"
#include "native_helper_process_win.h"

#include <windows.h>

namespace {

using namespace kx::exe_testing;
using kx::core::native::HelperProcess;

constexpr std::string_view kNoModifier = "全局快捷键至少需要一个修饰键（Ctrl / Alt / Shift / Win）";

// A visible 300 x 200 window of this process, on a thread that answers its messages.
class ProbeTargetWindow {
public:
    static constexpr wchar_t kClass[] = L"VelloranTestProbeTarget";

    ProbeTargetWindow() {
        thread_ = std::thread([this] { run(); });
        while (!ready_.load()) {
            Sleep(10);
        }
    }
    ProbeTargetWindow(const ProbeTargetWindow&) = delete;
    ProbeTargetWindow& operator=(const ProbeTargetWindow&) = delete;
    ~ProbeTargetWindow() {
        stop_.store(true);
        thread_.join();
    }

    [[nodiscard]] HWND window() const { return window_; }

private:
    void run() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClass;
        RegisterClassW(&wc);
        window_ = CreateWindowExW(0, kClass, L"probe target", WS_POPUP | WS_VISIBLE, 120, 140, 300, 200, nullptr,
                                  nullptr, wc.hInstance, nullptr);
        ready_.store(true);
        while (!stop_.load()) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            MSG msg{};
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageW(&msg);
            }
        }
        DestroyWindow(window_);
    }

    std::thread thread_;
    std::atomic<bool> ready_ = false;
    std::atomic<bool> stop_ = false;
    HWND window_ = nullptr;
};

class HeadlessExeTest : public VelloranExeTest {
protected:
    std::string log_text() const { return kx::core::read_file(dir_ / "diag.log").value_or(""); }

    // The notes of `folder` as a later process sees them after unlocking with `password`;
    // empty when the unlock fails.
    static std::vector<kx::notes::NoteItem> notes_unlocked_with(const fs::path& folder, std::string_view password) {
        const kx::testing::ScopedEnv data("KX_DATA_DIR", kx::core::path_to_utf8(folder));
        kx::notes::NoteStore store;
        store.reload_notes();
        if (!store.unlock_notes_with_password(password)) {
            return {};
        }
        return store.list_notes();
    }
};

TEST_F(HeadlessExeTest, ProbeHotkeyTestsTheFiveDefaultsOrTheGivenTexts) {
    struct Case {
        const wchar_t* args;
        std::vector<std::string> lines;
        DWORD code;
    };
    const std::vector<Case> cases = {
        {L"--probe-hotkey",
         {"FREE  Ctrl+Alt+-", "FREE  Ctrl+Alt+H", "FREE  Ctrl+Alt+R", "FREE  Ctrl+Alt+N", "FREE  Ctrl+Alt+M"},
         0},
        {L"--probe-hotkey F8", {"BAD   F8: " + std::string(kNoModifier)}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kx::core::win::from_wide(c.args));
        const RunResult r = run(velloran_exe(), c.args);
        EXPECT_EQ(r.exit_code, c.code);
        EXPECT_EQ(lines_of(r.output), c.lines) << r.output;
    }
}

TEST_F(HeadlessExeTest, ProbeHotkeyWithOwnersNamesTheProcessThatHoldsIt) {
    HelperProcess holder(L"hotkey 3 72");
    ASSERT_TRUE(holder.ok()) << holder.error();
    const RunResult r = run(velloran_exe(), L"--probe-hotkey --owners Ctrl+Alt+H");
    EXPECT_EQ(r.exit_code, 1u);
    const std::vector<std::string> lines = lines_of(r.output);
    ASSERT_EQ(lines.size(), 1u) << r.output;
    EXPECT_TRUE(lines[0].starts_with("TAKEN Ctrl+Alt+H: ")) << lines[0];
    EXPECT_EQ(lines[0], "TAKEN Ctrl+Alt+H: 疑似被「kx_native_helper.exe」(PID " + std::to_string(holder.pid()) +
                            ") 占用（置信度：高）");
}

TEST_F(HeadlessExeTest, ProbesWithNothingToFindPrintTheirEmptyAnswers) {
    struct Case {
        const wchar_t* args;
        std::string output;
        DWORD code;
    };
    const std::vector<Case> cases = {
        {L"--probe-hello", "Windows Hello availability: Unknown\n", 0},
        {L"--close-cred", "closed 0\n", 0},
        {L"--heal-capture", "capture=(无)\n", 0},
        {L"--probe-fg nosuchprocess", "没找到进程「nosuchprocess」的可见窗口\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kx::core::win::from_wide(c.args));
        const RunResult r = run(velloran_exe(), c.args);
        EXPECT_EQ(r.exit_code, c.code);
        EXPECT_EQ(r.output, c.output);
    }
}

// Wine has no PawnIO driver, library or hardware: the report says so, and the host line waited
// for a packet that never came.
TEST_F(HeadlessExeTest, ProbeSensorsPrintsTheReportInWinesDriverState) {
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = run(velloran_exe(), L"--probe-sensors");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.exit_code, 0u) << r.output;
    EXPECT_TRUE(r.output.ends_with("\n\n")) << r.output;
    const std::vector<std::string> lines = lines_of(r.output);
    ASSERT_GE(lines.size(), 6u) << r.output;
    EXPECT_TRUE(lines[0].starts_with("CPU: ")) << lines[0];
    const std::vector<std::string> line3 = {
        "PawnIO Driver: Not installed or unavailable | DLL: PawnIOLib.dll not found | Direct Probe: Init failed "
        "(requires Admin or driver not ready)",
        "PawnIO 驱动: 未安装或无法查询 | DLL: 未找到 PawnIOLib.dll | 直连探测: 初始化失败（需管理员权限或驱动未就绪）"};
    EXPECT_NE(std::find(line3.begin(), line3.end(), lines[2]), line3.end()) << lines[2];
    const std::string& host = lines[lines.size() - 2];
    EXPECT_TRUE(host.starts_with("Elevated Sensor Host: Disconnected") || host.starts_with("提权传感器宿主: 未连接"))
        << host;
    // The host's first packet was awaited before the report.
    EXPECT_GE(took, std::chrono::milliseconds(1500));
}

TEST_F(HeadlessExeTest, ProbeFgListsAWindowOfThisProcess) {
    const ProbeTargetWindow target;
    ASSERT_NE(target.window(), nullptr);
    const RunResult r = run(velloran_exe(), L"--probe-fg");
    EXPECT_EQ(r.exit_code, 0u);
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%llX",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(target.window())));
    const std::string expected = "  " + std::string(hex) + " [VelloranTestProbeTarget] \"probe target\" (PID " +
                                 std::to_string(GetCurrentProcessId()) + ")";
    const std::vector<std::string> lines = lines_of(r.output);
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected << "\n" << r.output;
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.starts_with("  0x")) << line;
    }
}

TEST_F(HeadlessExeTest, SeedNotesWritesTheSampleNotePlainOrLockedAndNeverLogsThePassword) {
    ASSERT_EQ(run(velloran_exe(), L"--seed-notes").exit_code, 0u);
    EXPECT_TRUE(fs::exists(data_ / "notes.json"));
    {
        const kx::testing::ScopedEnv data("KX_DATA_DIR", kx::core::path_to_utf8(data_));
        kx::notes::NoteStore store;
        store.reload_notes();
        const std::vector<kx::notes::NoteItem> listed = store.list_notes();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].title, "示例便条");
        EXPECT_EQ(listed[0].text, "这是一条测试便条内容。");
    }

    const fs::path locked = dir_ / "locked data";
    const std::wstring data_arg = L" --data \"" + locked.wstring() + L"\"";
    const RunResult first = run(velloran_exe(), L"--seed-notes locked:pw1" + data_arg);
    EXPECT_EQ(first.exit_code, 0u);
    EXPECT_EQ(first.output, "");
    for (const char* file : {"notes.dat", "notes.key", "notes.meta.json"}) {
        EXPECT_TRUE(fs::exists(locked / file)) << file;
    }
    EXPECT_FALSE(fs::exists(locked / "notes.json"));
    std::vector<kx::notes::NoteItem> listed = notes_unlocked_with(locked, "pw1");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].title, "示例便条");

    // A password is already set: the new one is refused and the first stays in force.
    const RunResult second = run(velloran_exe(), L"--seed-notes open:pw2" + data_arg);
    EXPECT_EQ(second.exit_code, 0u);
    EXPECT_EQ(second.output, "");
    EXPECT_TRUE(notes_unlocked_with(locked, "pw2").empty());
    EXPECT_EQ(notes_unlocked_with(locked, "pw1").size(), 1u);

    const std::string log = log_text();
    EXPECT_EQ(log.find("pw1"), std::string::npos) << log;
    EXPECT_EQ(log.find("pw2"), std::string::npos) << log;
}

// A GUI mode: kept out of the suite of the full-screen window test, which upsets later windows.
class ScreenshotModeExeTest : public VelloranExeTest {};

TEST_F(ScreenshotModeExeTest, OneSessionEndsWithEscapeAndSavesItsColourAndWidth) {
    // A width beyond the session's range: the saved 12 is the session's, not the file's.
    kx::testing::write_text(data_ / "config.cobalt.json",
                            R"({"version":30,"boxes":[{"id":"programs"}],"general":{"check_update":false},)"
                            R"("search":{"enabled":false},"screenshot":{"annot_color":"#2E7D32","annot_width":40}})");
    UniqueKernelHandle p = start(velloran_exe(), L"--screenshot");
    ASSERT_TRUE(p.valid());
    const HWND session = wait_for_window(p.get(), L"QuorrelScreenshotWnd", 20'000, true);
    ASSERT_NE(session, nullptr) << kx::core::read_file(dir_ / "diag.log").value_or("");
    PostMessageW(session, WM_KEYDOWN, VK_ESCAPE, 0);
    ASSERT_EQ(WaitForSingleObject(p.get(), 20'000), WAIT_OBJECT_0);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(p.get(), &code);
    EXPECT_EQ(code, 0u);

    const std::string text = kx::core::read_file(data_ / "config.cobalt.json").value_or("");
    const std::expected<kx::config::AppConfig, std::string> saved = kx::config::parse_config_file_text(text);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->screenshot.annot_color, "#2E7D32");
    EXPECT_EQ(saved->screenshot.annot_width, 12);
    EXPECT_NE(text.find("\"annot_width\": 12"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(data_ / "history"));
}

}  // namespace
