// Velloran.exe's update check from the tray menu, with the manifest address pointed at the
// loopback update site of libs/kx-services/tests/update_fakes.py (KX_NET_SERVERS names the
// servers' ports file). The menu is worked with real keys; the boxes are read through their
// controls. The download installs the signed copy of Velloran.exe that
// libs/kx-services/tests/sign_fixture.sh made; the replacer (`--apply-update`) runs for real on
// copies inside the test folder, and every copy it starts is found by its image and ended.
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
#include "kx/core/paths.h"
#include "kx/core/win/wide.h"
#include "kx/services/net/http_agent.h"
#include "kx/testing/screen_capture_win.h"
#include "kx/testing/net_servers.h"

#include <windows.h>

namespace {

using namespace kx::exe_testing;
using namespace std::chrono_literals;

constexpr UINT kTrayCallback = WM_APP + 0x65;
// With screenshots, search and translation off the menu reads: boxes, organize, reflow, weather,
// monitor, the sensor host, "Scrubbard…", hide icons, new note, lock notes, hidden notes, settings,
// export diagnostics, open folder, "检查更新…".
constexpr int kCheckUpdatesEntryPosition = 15;
constexpr std::string_view kConfig =
    R"({"version":30,"boxes":[{"id":"programs"}],"general":{"check_update":false,"language":"zh-CN"},)"
    R"("search":{"enabled":false},"screenshot":{"enabled":false},"translate":{"enabled":false},)"
    R"("proxy":{"mode":"off","url":""}})";

std::string title_of(HWND window) {
    wchar_t text[256]{};
    const int n = GetWindowTextW(window, text, 256);
    return kx::core::win::from_wide(std::wstring_view(text, static_cast<std::size_t>(std::max(n, 0))));
}

// The texts of a dialog's static controls, joined.
std::string static_text(HWND dialog) {
    std::string texts;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM out) -> BOOL {
            wchar_t cls[32]{};
            if (GetClassNameW(child, cls, 32) > 0 && _wcsicmp(cls, L"Static") == 0) {
                wchar_t text[2048]{};
                const int n = GetWindowTextW(child, text, 2048);
                *reinterpret_cast<std::string*>(out) +=
                    kx::core::win::from_wide(std::wstring_view(text, static_cast<std::size_t>(std::max(n, 0))));
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    // The box shows "\r\n" line ends.
    std::erase(texts, '\r');
    return texts;
}

std::wstring preferred(const fs::path& path) {
    fs::path p = path;
    return p.make_preferred().wstring();
}

// Whether `w` is a host window whose program's path is `path` (or lies under it with `under`),
// ASCII case ignored; its process is opened into `process` then.
bool host_of_program(HWND w, const std::wstring& path, bool under, HANDLE& process) {
    wchar_t cls[64] = {};
    if (GetClassNameW(w, cls, 64) == 0 || wcscmp(cls, L"QuorrelHostWnd") != 0) {
        return false;
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (h == nullptr) {
        return false;
    }
    wchar_t image[MAX_PATH * 2] = {};
    DWORD size = MAX_PATH * 2;
    const bool match = QueryFullProcessImageNameW(h, 0, image, &size) &&
                       (under ? size >= path.size() && _wcsnicmp(image, path.c_str(), path.size()) == 0
                              : _wcsicmp(image, path.c_str()) == 0);
    if (!match) {
        CloseHandle(h);
        return false;
    }
    process = h;
    return true;
}

struct HostSearch {
    std::wstring path;
    bool under = false;
    HANDLE process = nullptr;
    HWND host = nullptr;
};

BOOL CALLBACK find_host_of_program(HWND w, LPARAM p) {
    auto* s = reinterpret_cast<HostSearch*>(p);
    if (!host_of_program(w, s->path, s->under, s->process)) {
        return TRUE;
    }
    s->host = w;
    return FALSE;
}

// The resident copy a replacer started from `exe`: its process (opened here) and host window.
HWND wait_for_copy_started_from(const fs::path& exe, UniqueKernelHandle& process, DWORD timeout_ms = 30'000) {
    HostSearch search{.path = preferred(exe)};
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    while (search.host == nullptr && GetTickCount64() < end) {
        EnumWindows(find_host_of_program, reinterpret_cast<LPARAM>(&search));
        if (search.host == nullptr) {
            Sleep(100);
        }
    }
    process = UniqueKernelHandle(search.process);
    return search.host;
}

// Ends every resident copy whose program lies in `folder` (copies a replacer started, which the
// fixture does not know of); how many there were.
int end_copies_started_in(const fs::path& folder) {
    int ended = 0;
    for (;;) {
        HostSearch search{.path = preferred(folder / ""), .under = true};
        EnumWindows(find_host_of_program, reinterpret_cast<LPARAM>(&search));
        if (search.host == nullptr || ended > 10) {
            return ended;
        }
        TerminateProcess(search.process, 98);
        WaitForSingleObject(search.process, 5000);
        CloseHandle(search.process);
        ++ended;
    }
}

class ExeUpdateTest : public VelloranExeTest {
protected:
    void SetUp() override {
        VelloranExeTest::SetUp();
        servers_ = kx::testing::read_net_servers();
        ASSERT_TRUE(servers_.error.empty()) << servers_.error;
        (void)site_requests();
    }

    void TearDown() override {
        if (HasFailure()) {
            std::printf("%s\n", kx::core::read_file(dir_ / "diag.log").value_or("(no log)").c_str());
        }
        VelloranExeTest::TearDown();
        EXPECT_EQ(end_copies_started_in(dir_.path()), 0) << "a copy the replacer started was still running";
    }

    std::string site(const char* path) { return "https://localhost:" + std::to_string(servers_.port("update_site")) + path; }

    // The site's record of requests since the last call.
    std::string site_requests() {
        kx::net::HttpAgent agent = kx::net::build_http_agent(kx::config::ProxyCfg{.mode = "off", .url = ""},
                                                             std::chrono::seconds(5), std::chrono::seconds(20));
        const kx::net::HttpResult r = agent.send({.url = site("/requests")});
        EXPECT_TRUE(r && r->status == 200) << (r ? std::to_string(r->status) : r.error().text);
        return r ? r->body : std::string();
    }

    // A resident copy whose manifest is `manifest_path` at the site; its host window or null.
    HWND start_with_manifest(UniqueKernelHandle& p, const char* manifest_path, std::string_view config = kConfig) {
        kx::testing::write_text(data_ / "config.cobalt.json", config);
        std::map<std::wstring, std::wstring> env = kMulti;
        env[L"KX_UPDATE_MANIFEST_URL"] = kx::core::win::to_wide(site(manifest_path));
        p = start(velloran_exe(), L"", env);
        return p.valid() ? wait_for_host_window(p.get(), 20'000) : nullptr;
    }

    // The tray's "检查更新…" and the box that answers it.
    HWND check_from_tray(HWND host, HANDLE p) {
        EXPECT_TRUE(PostMessageW(host, kTrayCallback, 1, WM_RBUTTONUP));
        EXPECT_TRUE(pick_tray_entry(kCheckUpdatesEntryPosition));
        const HWND box = wait_for_window(p, L"#32770", 20'000);
        if (box != nullptr) {
            EXPECT_TRUE(wait_until([box] { return IsWindowVisible(box) != FALSE; }));
        }
        return box;
    }

    kx::testing::NetServers servers_;
};

TEST_F(ExeUpdateTest, TheTrayCheckAsksAboutTheNewVersionAndNoLeavesItRunningWithNothingDownloaded) {
    UniqueKernelHandle p;
    const HWND host = start_with_manifest(p, "/version.js");
    ASSERT_NE(host, nullptr);
    const HWND box = check_from_tray(host, p.get());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(title_of(box), "发现新版本");
    EXPECT_EQ(static_text(box),
              "当前版本: v2.4.7\n最新版本: v2.5.0\n\n修复若干问题\n\n是否立即自动下载更新并重启软件？");
    EXPECT_NE(GetDlgItem(box, IDYES), nullptr);
    EXPECT_NE(GetDlgItem(box, IDNO), nullptr);
    const std::string seen = site_requests();
    EXPECT_NE(seen.find(R"("target": "/version.js?t=)"), std::string::npos) << seen;
    EXPECT_NE(seen.find(R"("user_agent": "Velloran/2.4.7")"), std::string::npos) << seen;
    EXPECT_NE(seen.find(R"("cache_control": "no-cache")"), std::string::npos) << seen;

    RECT frame{};
    ASSERT_TRUE(GetWindowRect(box, &frame));
    SetForegroundWindow(box);
    const kx::testing::Capture shot =
        kx::testing::capture_screen_when(frame, [](const kx::testing::Capture&) { return true; });
    const char* out = std::getenv("KX_UPDATE_EXE_SHOT");
    EXPECT_TRUE(kx::testing::save_png(shot, out != nullptr && *out != '\0' ? fs::path(out) : dir_ / "update-prompt.png")
                    .empty());

    ASSERT_TRUE(PostMessageW(box, WM_COMMAND, IDNO, 0));
    ASSERT_TRUE(wait_until([box] { return !IsWindow(box); }));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(WaitForSingleObject(p.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the program ended";
    EXPECT_EQ(site_requests(), "[]");  // nothing fetched after No
    EXPECT_FALSE(fs::exists(temp_ / "Velloran_update_new.exe"));
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
    const std::string log = kx::core::read_file(dir_ / "diag.log").value_or("");
    EXPECT_EQ(log.find("更新检查 尚不可用"), std::string::npos) << log;
    EXPECT_EQ(log.find("check_for_updates_manual not available"), std::string::npos) << log;
    EXPECT_EQ(log.find("spawn_update_download not available"), std::string::npos) << log;
}

TEST_F(ExeUpdateTest, AFileManifestShowsTheFailureAndOffersNothingToOpen) {
    UniqueKernelHandle p;
    const HWND host = start_with_manifest(p, "/file/version.js");
    ASSERT_NE(host, nullptr);
    const HWND box = check_from_tray(host, p.get());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(title_of(box), "检查更新");
    const std::string text = static_text(box);
    EXPECT_TRUE(text.starts_with("检查更新失败：")) << text;
    EXPECT_NE(text.find("`url` is not an http:// or https:// address"), std::string::npos) << text;
    // A warning with one button: no question whose Yes could open the manifest's address.
    EXPECT_EQ(GetDlgItem(box, IDYES), nullptr);
    ASSERT_TRUE(PostMessageW(box, WM_COMMAND, IDOK, 0));
    ASSERT_TRUE(wait_until([box] { return !IsWindow(box); }));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(WaitForSingleObject(p.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the program ended";
    EXPECT_EQ(wait_for_window(p.get(), L"#32770", 500), nullptr) << "a second box came";
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
    const std::string log = kx::core::read_file(dir_ / "diag.log").value_or("");
    EXPECT_EQ(log.find("calc.exe"), std::string::npos) << log;
    EXPECT_EQ(log.find("更新检查 尚不可用"), std::string::npos) << log;
}

// The automatic check: due (never checked) it asks about 5 s after start, stores the time and
// shows the box; checked a moment ago it asks nothing.
TEST_F(ExeUpdateTest, TheStartUpCheckRunsOnlyWhenDueAndStoresTheTime) {
    const auto config_with_last_check = [](std::int64_t ts) {
        return std::string(R"({"version":30,"boxes":[{"id":"programs"}],"general":{"check_update":true,)") +
               R"("update_interval_days":7,"last_update_check_ts":)" + std::to_string(ts) +
               R"(,"language":"zh-CN"},"search":{"enabled":false},"proxy":{"mode":"off","url":""}})";
    };
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    {
        UniqueKernelHandle p;
        const HWND host = start_with_manifest(p, "/version.js", config_with_last_check(0));
        ASSERT_NE(host, nullptr);
        const auto started = std::chrono::steady_clock::now();
        const HWND box = wait_for_window(p.get(), L"#32770", 30'000);
        ASSERT_NE(box, nullptr);
        EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);  // after its delay
        EXPECT_TRUE(wait_until([box] { return IsWindowVisible(box) != FALSE; }));
        EXPECT_EQ(title_of(box), "发现新版本");
        // The time is saved by the worker, before the box is answered.
        std::string saved;
        EXPECT_TRUE(wait_until([&] {
            saved = kx::core::read_file(data_ / "config.cobalt.json").value_or("");
            return saved.find(R"("last_update_check_ts": 0)") == std::string::npos &&
                   saved.find(R"("last_update_check_ts")") != std::string::npos;
        })) << saved;
        const std::size_t at = saved.find(R"("last_update_check_ts": )");
        ASSERT_NE(at, std::string::npos) << saved;
        EXPECT_GE(std::stoll(saved.substr(at + 24)), now);
        EXPECT_NE(site_requests().find("/version.js?t="), std::string::npos);
        ASSERT_TRUE(PostMessageW(box, WM_COMMAND, IDNO, 0));
        ASSERT_TRUE(wait_until([box] { return !IsWindow(box); }));
        EXPECT_EQ(close_and_wait(host, p.get()), 0u);
    }
    {
        UniqueKernelHandle p;
        const HWND host = start_with_manifest(p, "/version.js", config_with_last_check(now));
        ASSERT_NE(host, nullptr);
        std::this_thread::sleep_for(8s);
        EXPECT_EQ(site_requests(), "[]");
        EXPECT_EQ(wait_for_window(p.get(), L"#32770", 200), nullptr);
        EXPECT_EQ(close_and_wait(host, p.get()), 0u);
    }
}

class ExeReplacerTest : public VelloranExeTest {
protected:
    void SetUp() override {
        VelloranExeTest::SetUp();
        kx::testing::write_text(data_ / "config.cobalt.json", kQuietConfig);
    }
    void TearDown() override {
        VelloranExeTest::TearDown();
        EXPECT_EQ(end_copies_started_in(dir_.path()), 0) << "a copy the replacer started was still running";
    }

    std::string replacer_log() { return kx::core::read_file(temp_ / "qv_self_update.log").value_or(""); }
};

TEST_F(ExeReplacerTest, TheReplacerCopiesItselfOverTheTargetLogsAndStartsIt) {
    const fs::path target = dir_ / "t" / "Velloran.exe";
    kx::testing::write_text(target, "the old program");
    const RunResult r = run(velloran_exe(), L"--apply-update 0 \"" + target.wstring() + L"\"", kMulti);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(kx::core::read_file(target).value_or(""), kx::core::read_file(velloran_exe()).value_or("?"));
    const std::vector<std::string> lines = lines_of(replacer_log());
    ASSERT_EQ(lines.size(), 3u) << replacer_log();
    EXPECT_TRUE(lines[0].ends_with("] apply-update waiting for PID 0 -> " + kx::core::path_to_utf8(target)))
        << lines[0];
    EXPECT_EQ(lines[1], "Direct copy succeeded on attempt 0");
    EXPECT_EQ(lines[2], "Replace ok=true");

    UniqueKernelHandle started;
    const HWND host = wait_for_copy_started_from(target, started);
    ASSERT_NE(host, nullptr) << "the target was not started";
    EXPECT_EQ(close_and_wait(host, started.get()), 0u);
}

TEST_F(ExeReplacerTest, AProcessIdAloneEndsAtOnceWithoutALog) {
    const RunResult r = run(velloran_exe(), L"--apply-update 1234", kMulti);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_FALSE(kx::core::path_exists(temp_ / "qv_self_update.log"));
}

// Yes in the box: the signed build is downloaded, verified and handed to the replacer, this copy
// ends with 0, and the replacer puts the download in its place and starts it.
TEST_F(ExeUpdateTest, YesDownloadsVerifiesAndReplacesTheProgram) {
    const fs::path signed_file =
        kx::core::path_from_utf8(kx::core::get_env("KX_NET_SERVERS").value_or("")).parent_path() / "update-files" /
        "velloran-signed.exe";
    ASSERT_TRUE(kx::core::path_exists(signed_file)) << signed_file;
    // A copy of its own: the replacer writes over the program it was started from.
    const fs::path exe = copy_of_exe("app/Velloran.exe");
    kx::testing::write_text(data_ / "config.cobalt.json", kConfig);
    std::map<std::wstring, std::wstring> env = kMulti;
    env[L"KX_UPDATE_MANIFEST_URL"] = kx::core::win::to_wide(site("/dl/velloran/signed/version.js"));
    UniqueKernelHandle p = start(exe, L"", env);
    ASSERT_TRUE(p.valid());
    const HWND host = wait_for_host_window(p.get(), 20'000);
    ASSERT_NE(host, nullptr);
    const HWND box = check_from_tray(host, p.get());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(title_of(box), "发现新版本");
    ASSERT_TRUE(PostMessageW(box, WM_COMMAND, IDYES, 0));
    ASSERT_EQ(WaitForSingleObject(p.get(), 60'000), static_cast<DWORD>(WAIT_OBJECT_0)) << "the program did not end";
    DWORD code = 99;
    GetExitCodeProcess(p.get(), &code);
    EXPECT_EQ(code, 0u);
    const std::string seen = site_requests();
    EXPECT_NE(seen.find(R"("target": "/files/velloran-signed.exe?_t=)"), std::string::npos) << seen;

    std::string log;
    EXPECT_TRUE(wait_until(
        [&] {
            log = kx::core::read_file(temp_ / "qv_self_update.log").value_or("");
            return log.find("Replace ok=") != std::string::npos;
        },
        std::chrono::seconds(40)))
        << log;
    EXPECT_TRUE(log.ends_with("Replace ok=true\n")) << log;
    EXPECT_NE(log.find("apply-update waiting for PID " + std::to_string(GetProcessId(p.get()))), std::string::npos)
        << log;
    EXPECT_EQ(kx::core::read_file(exe).value_or(""), kx::core::read_file(signed_file).value_or("?"));

    UniqueKernelHandle relaunched;
    const HWND again = wait_for_copy_started_from(exe, relaunched);
    ASSERT_NE(again, nullptr) << "the replaced program was not started";
    EXPECT_EQ(close_and_wait(again, relaunched.get()), 0u);
}

// A download whose bytes are not those signed: nothing is started, the program stays and says why.
TEST_F(ExeUpdateTest, ATamperedDownloadIsRefusedAndThePageOffered) {
    const fs::path exe = copy_of_exe("app/Velloran.exe");
    UniqueKernelHandle p;
    kx::testing::write_text(data_ / "config.cobalt.json", kConfig);
    std::map<std::wstring, std::wstring> env = kMulti;
    env[L"KX_UPDATE_MANIFEST_URL"] = kx::core::win::to_wide(site("/dl/velloran/tampered/version.js"));
    p = start(exe, L"", env);
    ASSERT_TRUE(p.valid());
    const HWND host = wait_for_host_window(p.get(), 20'000);
    ASSERT_NE(host, nullptr);
    const HWND box = check_from_tray(host, p.get());
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(PostMessageW(box, WM_COMMAND, IDYES, 0));
    ASSERT_TRUE(wait_until([box] { return !IsWindow(box); }));
    HWND failure = nullptr;
    ASSERT_TRUE(wait_until(
        [&] {
            failure = wait_for_window(p.get(), L"#32770", 200, true);
            return failure != nullptr;
        },
        std::chrono::seconds(40)));
    EXPECT_EQ(title_of(failure), "自动更新");
    const std::string text = static_text(failure);
    EXPECT_TRUE(text.starts_with("自动下载更新失败：更新文件校验失败：")) << text;
    EXPECT_NE(text.find("是否打开官网手动下载？"), std::string::npos) << text;
    EXPECT_FALSE(kx::core::path_exists(temp_ / "Velloran_update_new.exe"));
    ASSERT_TRUE(PostMessageW(failure, WM_COMMAND, IDNO, 0));
    ASSERT_TRUE(wait_until([failure] { return !IsWindow(failure); }));
    EXPECT_EQ(WaitForSingleObject(p.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the program ended";
    EXPECT_FALSE(kx::core::path_exists(temp_ / "qv_self_update.log"));
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

}  // namespace
