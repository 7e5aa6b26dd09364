// The cleaner window of a running Velloran.exe, opened from the tray menu's "Scrubbard…" entry
// with real (SendInput) keys, painted by the program, and closed by Escape without ending it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exe_fixture_win.h"
#include "kx/core/desktop_model/desktop_item.h"
#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/core/win/wide.h"
#include "kx/testing/host_program_win.h"
#include "kx/testing/screen_capture_win.h"
#include "kx/testing/temp_dir.h"
#include "kx/ui/cleaner_window/cleaner_paint.h"
#include "kx/ui/d2d.h"

namespace {

using namespace kx::exe_testing;
using namespace std::chrono_literals;
using kx::testing::Capture;
using kx::testing::capture_screen_when;
using kx::testing::save_png;

// #16A34A as `Capture::rgb` reads it (0x00BBGGRR).
constexpr std::uint32_t kGreen = 0x4AA316;

// Item 0's box (ticked, Safe) at the list top 98, green once the first junk scan has ended.
bool box_green(const Capture& c) {
    return c.rgb(34, 130) == kGreen;
}

constexpr UINT kTrayCallback = WM_APP + 0x65;
// With screenshots, search, translation and the power action off, the menu reads: boxes, organize,
// reflow, weather, monitor, the sensor host, "Scrubbard…" (a current version: an older file would
// have its screenshot section reset).
constexpr int kCleanerEntryPosition = 7;
constexpr std::string_view kCleanerConfig =
    R"({"version":30,"boxes":[{"id":"programs"}],"general":{"check_update":false,"language":"zh-CN"},)"
    R"("appearance":{"font_scale":1.0},"search":{"enabled":false},"screenshot":{"enabled":false},)"
    R"("translate":{"enabled":false}})";

std::string title_of(HWND window) {
    wchar_t text[256]{};
    const int n = GetWindowTextW(window, text, 256);
    return kx::core::win::from_wide(std::wstring_view(text, static_cast<std::size_t>(std::max(n, 0))));
}

// The non-empty texts of a dialog's static controls, in child order.
// The visible top-level windows of explorer.exe processes (Explorer showing a file).
std::vector<HWND> explorer_windows() {
    std::vector<HWND> found;
    EnumWindows(
        [](HWND window, LPARAM out) -> BOOL {
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            if (!IsWindowVisible(window) || pid == GetCurrentProcessId()) {
                return TRUE;
            }
            const UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
            wchar_t image[MAX_PATH]{};
            DWORD size = MAX_PATH;
            if (process && QueryFullProcessImageNameW(process.get(), 0, image, &size) &&
                fs::path(std::wstring_view(image, size)).filename() == L"explorer.exe") {
                reinterpret_cast<std::vector<HWND>*>(out)->push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The exported reports in `folder`, sorted.
std::vector<fs::path> export_files(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        const std::string name = kx::core::path_to_utf8(e.path().filename());
        if (name.starts_with("Velloran-") || name.starts_with("qv_clean_report_")) {
            files.push_back(e.path());
        }
    }
    std::ranges::sort(files);
    return files;
}

std::vector<std::string> static_texts(HWND dialog) {
    std::vector<std::string> texts;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM out) -> BOOL {
            wchar_t cls[32]{};
            if (GetClassNameW(child, cls, 32) > 0 && _wcsicmp(cls, L"Static") == 0) {
                if (std::string text = title_of(child); !text.empty()) {
                    reinterpret_cast<std::vector<std::string>*>(out)->push_back(std::move(text));
                }
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

class CleanerExeTest : public VelloranExeTest {
protected:
    // Opens the cleaner window of the resident copy `p` from its tray entry; null when none came.
    HWND open_cleaner(HWND host, HANDLE p) {
        EXPECT_TRUE(PostMessageW(host, kTrayCallback, 1, WM_RBUTTONUP));
        EXPECT_TRUE(pick_tray_entry(kCleanerEntryPosition));
        return wait_for_window(p, L"PellworthScrubbardWnd", 20'000);
    }
    // Waits until `window` is shown and its first junk scan has ended (the progress band gone, item
    // 0's box green); `client` is its client area on the screen, `area` in its own coordinates.
    static void wait_scanned(HWND window, RECT& client, RECT& area) {
        ASSERT_TRUE(wait_until([window] { return IsWindowVisible(window) != FALSE; }));
        POINT origin{0, 0};
        ASSERT_TRUE(ClientToScreen(window, &origin));
        client = {.left = origin.x, .top = origin.y, .right = origin.x + 1100, .bottom = origin.y + 700};
        ASSERT_TRUE(GetClientRect(window, &area));
        ASSERT_TRUE(box_green(capture_screen_when(client, box_green))) << "the first scan did not end";
    }
    // A failed run shows the program's log (a crash report's line among it).
    void TearDown() override {
        if (HasFailure()) {
            std::printf("%s\n", kx::core::read_file(dir_ / "diag.log").value_or("(no log)").c_str());
            std::error_code ec;
            for (const fs::directory_entry& report : fs::directory_iterator(data_ / "crash", ec)) {
                std::printf("%s\n", kx::core::read_file(report.path()).value_or("").c_str());
            }
        }
        VelloranExeTest::TearDown();
    }
};

TEST_F(CleanerExeTest, TheTrayEntryOpensTheWindowOnItsOwnThreadAndEscapeClosesOnlyIt) {
    UniqueKernelHandle p;
    const HWND host = start_resident_copy(*this, p, velloran_exe(), kCleanerConfig);
    ASSERT_NE(host, nullptr);
    const HWND window = open_cleaner(host, p.get());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(wait_until([window] { return IsWindowVisible(window) != FALSE; }));
    EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetWindowThreadProcessId(host, nullptr));
    EXPECT_EQ(title_of(window), "Scrubbard · Velloran（按需模块化引擎）");
    RECT frame{};
    ASSERT_TRUE(GetWindowRect(window, &frame));
    EXPECT_EQ(frame.left, 50);
    EXPECT_EQ(frame.top, 30);
    EXPECT_EQ(frame.right - frame.left, 1180);
    EXPECT_EQ(frame.bottom - frame.top, 740);

    // The program paints it: the first item (a checked Safe one) has a green check box, at the
    // list top 98 or, while a scan runs, 120 (96 dpi, scale 1: logical units are pixels).
    POINT origin{0, 0};
    ASSERT_TRUE(ClientToScreen(window, &origin));
    const RECT client{.left = origin.x, .top = origin.y, .right = origin.x + 1100, .bottom = origin.y + 700};
    const auto check_box_green = [](const Capture& shot) {
        return shot.rgb(34, 130) == kGreen || shot.rgb(34, 152) == kGreen;
    };
    const Capture shot = capture_screen_when(client, check_box_green);
    EXPECT_TRUE(check_box_green(shot)) << std::hex << shot.rgb(34, 130) << " " << shot.rgb(34, 152);
    const char* out = std::getenv("KX_CLEANER_EXE_SHOT");
    EXPECT_TRUE(save_png(shot, out != nullptr && *out != '\0' ? fs::path(out) : dir_ / "cleaner-exe.png").empty());

    PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(wait_until([window] { return !IsWindow(window); }));
    EXPECT_EQ(WaitForSingleObject(p.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

// Repaints after clicks and after the hint box of a clean with nothing ticked, round after round:
// the window keeps drawing and the program keeps running.
TEST_F(CleanerExeTest, RepaintsAfterClicksAndAHintBoxKeepTheProgramRunning) {
    UniqueKernelHandle p;
    const HWND host = start_resident_copy(*this, p, velloran_exe(), kCleanerConfig);
    ASSERT_NE(host, nullptr);
    // The overlay stays shown and draws on the UI thread while the cleaner draws on its own: both
    // frames go through the one shared Direct2D factory.
    const HWND overlay = wait_for_window(p.get(), L"QuorrelOverlayWnd", 20'000);
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(wait_until([overlay] { return IsWindowVisible(overlay) != FALSE; }));
    const HWND window = open_cleaner(host, p.get());
    ASSERT_NE(window, nullptr);
    RECT client{};
    RECT area{};
    ASSERT_NO_FATAL_FAILURE(wait_scanned(window, client, area));
    const int rounds = 4;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A release over item 0's box unticks it, a second one ticks it again.
        ASSERT_TRUE(PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(42, 130)));
        ASSERT_FALSE(box_green(capture_screen_when(client, [&](const Capture& c) { return !box_green(c); })));
        ASSERT_TRUE(PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(42, 130)));
        ASSERT_TRUE(box_green(capture_screen_when(client, box_green)));
        // With nothing ticked the clean asks for a tick in the program's own message box.
        ASSERT_TRUE(PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(area.right - 49, 76)));  // "全不选"
        ASSERT_TRUE(PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(area.right - 107, area.bottom - 29)));  // clean
        const HWND box = wait_for_window(p.get(), L"#32770", 10'000);
        ASSERT_NE(box, nullptr);
        // The box exists before its texts are set; it shows once they are.
        EXPECT_TRUE(wait_until([box] { return IsWindowVisible(box) != FALSE; }));
        EXPECT_EQ(title_of(box), "提示");
        EXPECT_EQ(static_texts(box), std::vector<std::string>{"请先勾选至少一项需要清理的项目。"});
        ASSERT_TRUE(PostMessageW(box, WM_COMMAND, IDOK, 0));
        ASSERT_TRUE(wait_until([box] { return !IsWindow(box); }));
        // "勾选安全推荐" ticks item 0 again, painted after the box has gone.
        ASSERT_TRUE(PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(area.right - 138, 76)));
        ASSERT_TRUE(box_green(capture_screen_when(client, box_green)));
        ASSERT_EQ(WaitForSingleObject(p.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the program ended";
    }

    PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(wait_until([window] { return !IsWindow(window); }));
    EXPECT_EQ(WaitForSingleObject(p.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

// After a confirmed dry-run clean the reports tab shows the new report: its drive chart's after
// bar (blue) and the footer's export buttons (green, blue). KX_DRYRUN=1 of the test program
// reaches the copy: the clean only records its deletes. Both exports then write their files.
TEST_F(CleanerExeTest, AfterACleanTheReportsTabShowsTheNewReport) {
    UniqueKernelHandle p;
    const HWND host = start_resident_copy(*this, p, velloran_exe(), kCleanerConfig);
    ASSERT_NE(host, nullptr);
    kx::testing::write_text(temp_ / "junk.tmp", "junk");
    const HWND window = open_cleaner(host, p.get());
    ASSERT_NE(window, nullptr);
    RECT client{};
    RECT area{};
    ASSERT_NO_FATAL_FAILURE(wait_scanned(window, client, area));

    // Only item 0 (the user's temporary files) ticked, then "立即清理" and "是".
    ASSERT_TRUE(PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(area.right - 49, 76)));  // "全不选"
    ASSERT_FALSE(box_green(capture_screen_when(client, [&](const Capture& c) { return !box_green(c); })));
    ASSERT_TRUE(PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(42, 130)));
    ASSERT_TRUE(box_green(capture_screen_when(client, box_green)));
    ASSERT_TRUE(PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(area.right - 107, area.bottom - 29)));
    const HWND box = wait_for_window(p.get(), L"#32770", 10'000);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(wait_until([box] { return IsWindowVisible(box) != FALSE; }));
    EXPECT_EQ(title_of(box), "确认开始清理");
    ASSERT_TRUE(PostMessageW(box, WM_COMMAND, IDYES, 0));
    ASSERT_TRUE(wait_until([box] { return !IsWindow(box); }));

    const fs::path reports = data_ / "cleaner_reports";
    ASSERT_TRUE(wait_until(
        [&] {
            std::error_code ec;
            return fs::exists(reports, ec) && !fs::is_empty(reports, ec);
        },
        30s))
        << "no report was saved";
    // The reports tab: the first pair's after bar at (388, 191, …, 13), the export buttons at
    // (W - 298, H - 42, 138, 30) and (W - 152, H - 42, 134, 30).
    constexpr std::uint32_t kBlue = 0xEB6325;  // #2563EB
    const int w = area.right;
    const int h = area.bottom;
    const auto report_shown = [&](const Capture& c) {
        return c.rgb(392, 197) == kBlue && c.rgb(w - 290, h - 27) == kGreen && c.rgb(w - 146, h - 27) == kBlue;
    };
    const Capture shot = capture_screen_when(client, report_shown);
    const char* out = std::getenv("KX_CLEANER_CLEAN_SHOT");
    EXPECT_TRUE(save_png(shot, out != nullptr && *out != '\0' ? fs::path(out) : dir_ / "cleaner-clean.png").empty());
    ASSERT_TRUE(report_shown(shot)) << "the reports tab with the new report is not shown: " << std::hex
                                    << shot.rgb(392, 197) << " " << shot.rgb(w - 290, h - 27) << " "
                                    << shot.rgb(w - 146, h - 27);
    EXPECT_TRUE(kx::core::read_file(dir_ / "diag.log").value_or("").find("试运行，未执行：删除文件") !=
                std::string::npos);
    EXPECT_TRUE(fs::exists(temp_ / "junk.tmp"));

    // Each export writes its file on the prefix's desktop (a folder of the private HOME) and
    // names it in the status line, which the program logs. Without a browser the PDF export
    // ends in the HTML page.
    struct Export {
        int x;
        const char* status;
        const char* extension;
    };
    const fs::path desktop = kx::desktop_model::user_desktop_dir();
    const std::vector<fs::path> before = export_files(desktop);
    const std::vector<HWND> explorers_before = explorer_windows();
    std::vector<fs::path> written;
    for (const Export& e : {Export{w - 230, "清理模块: 已导出 Excel 报表：", ".xlsx"},
                            Export{w - 85, "清理模块: 已导出 PDF 可视化报表：", ".html"}}) {
        SCOPED_TRACE(e.extension);
        ASSERT_TRUE(PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(e.x, h - 27)));
        std::string named;
        ASSERT_TRUE(wait_until([&] {
            const std::string log = kx::core::read_file(dir_ / "diag.log").value_or("");
            const std::size_t at = log.find(e.status);
            if (at == std::string::npos) {
                return false;
            }
            named = log.substr(at + std::strlen(e.status), log.find('\n', at) - at - std::strlen(e.status));
            return true;
        })) << "no export status was logged";
        const fs::path path = kx::core::path_from_utf8(named);
        written.push_back(path);
        EXPECT_EQ(path.parent_path(), desktop) << named;
        EXPECT_TRUE(path.filename().string().starts_with("Velloran-")) << named;
        EXPECT_EQ(path.extension(), e.extension);
        EXPECT_TRUE(kx::core::path_exists(path)) << named;
    }
    std::vector<fs::path> after = export_files(desktop);
    std::erase_if(after, [&](const fs::path& f) { return std::ranges::find(before, f) != before.end(); });
    std::vector<fs::path> sorted = written;
    std::ranges::sort(sorted);
    EXPECT_EQ(after, sorted);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_TRUE(kx::core::read_file(written.back()).value_or("").starts_with("<!DOCTYPE html>\n<html lang=\"zh-CN\">"));
    const std::string log = kx::core::read_file(dir_ / "diag.log").value_or("");
    EXPECT_EQ(log.find("export_shown_report 尚不可用"), std::string::npos);
    EXPECT_EQ(log.find("xlsx_report 尚不可用"), std::string::npos);
    EXPECT_EQ(log.find("html_report 尚不可用"), std::string::npos);
    EXPECT_EQ(log.find("qv_clean_report_"), std::string::npos);
    EXPECT_EQ(export_files(temp_).size(), 0u);
    // Explorer opened on the written files (Wine's takes over 10 s to start on a loaded machine,
    // and its second window for the same folder does not always show); those windows are closed.
    std::vector<HWND> opened;
    const auto new_explorers = [&](std::size_t wanted) {
        return [&, wanted] {
            opened = explorer_windows();
            std::erase_if(opened,
                          [&](HWND x) { return std::ranges::find(explorers_before, x) != explorers_before.end(); });
            return opened.size() >= wanted;
        };
    };
    EXPECT_TRUE(wait_until(new_explorers(1), std::chrono::seconds(30)))
        << "Explorer was not opened on the exported files";
    (void)wait_until(new_explorers(written.size()), std::chrono::seconds(5));
    for (const HWND x : opened) {
        PostMessageW(x, WM_CLOSE, 0, 0);
    }
    EXPECT_TRUE(wait_until([&] { return std::ranges::none_of(opened, [](HWND x) { return IsWindow(x) != FALSE; }); }));
    // The status line names the last file written (a picture for the record, once Explorer is gone).
    const Capture exported = capture_screen_when(client, [](const Capture&) { return true; });
    const char* export_shot = std::getenv("KX_CLEANER_EXPORT_SHOT");
    EXPECT_TRUE(save_png(exported, export_shot != nullptr && *export_shot != '\0' ? fs::path(export_shot)
                                                                                  : dir_ / "cleaner-export.png")
                    .empty());

    // The workbook opens in the host's python3-openpyxl.
    const fs::path cells = dir_ / "cells.txt";
    const std::vector<std::string> args = {KX_XLSX_CELLS_SCRIPT, kx::testing::wine_host_path_of(written.front()),
                                           kx::testing::wine_host_path_of(cells)};
    const bool read =
        kx::testing::run_wine_host_program("/usr/bin/python3", args, [&] { return kx::core::path_exists(cells); });
    const std::string sheet = kx::core::read_file(cells).value_or("");
    for (const fs::path& f : written) {
        kx::core::remove_quietly(f);
    }
    ASSERT_TRUE(read) << "python3 did not read the workbook";
    if (sheet == "no openpyxl\n") {
        GTEST_SKIP() << "python3-openpyxl is not installed on the host (tools/setup.sh installs it)";
    }
    EXPECT_NE(sheet.find("sheets\t清理结果报表\n"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("cell\tA1\ts\tVelloran · Scrubbard 清理结果报表\n"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("cell\tA12\ts\t用户临时文件 (%TEMP%)\n"), std::string::npos) << sheet;

    PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(wait_until([window] { return !IsWindow(window); }));
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

// The space tab of the running program walks the private prefix's C:\ (its first drive key): the
// rows' share bars shrink down the list, the type card draws its first group in rose, and no
// space action is missing.
TEST_F(CleanerExeTest, TheSpaceTabWalksThePrefixDriveLargestFirst) {
    UniqueKernelHandle p;
    const HWND host = start_resident_copy(*this, p, velloran_exe(), kCleanerConfig);
    ASSERT_NE(host, nullptr);
    const HWND window = open_cleaner(host, p.get());
    ASSERT_NE(window, nullptr);
    RECT client{};
    RECT area{};
    ASSERT_NO_FATAL_FAILURE(wait_scanned(window, client, area));
    client.right = client.left + area.right;
    client.bottom = client.top + area.bottom;

    // "空间分析" at (306, 12, 70, 30) in the tab bar.
    ASSERT_TRUE(PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(341, 27)));
    const int fl = static_cast<int>(std::lround((area.right - 44) * 0.68));
    const int bar_x = fl - 252;
    constexpr std::uint32_t kRose = 0x481DE1;  // #E11D48, the first type group's bar
    const auto type_card_drawn = [&](const Capture& c) { return c.rgb(fl + 44, 194) == kRose; };
    // The part of row j's share bar (124 wide at (FL - 252, 168 + 34 j)) that is not its track,
    // read on the bar's second line, above the share text.
    const auto bar_width = [&](const Capture& c, int row, std::uint32_t track) {
        int filled = 0;
        for (int x = bar_x; x < bar_x + 124; ++x) {
            filled += c.rgb(x, 168 + 34 * row + 1) != track ? 1 : 0;
        }
        return filled;
    };
    const Capture shot = capture_screen_when(client, type_card_drawn, 180s);
    const char* out = std::getenv("KX_CLEANER_SPACE_EXE_SHOT");
    EXPECT_TRUE(save_png(shot, out != nullptr && *out != '\0' ? fs::path(out) : dir_ / "cleaner-space.png").empty());
    ASSERT_TRUE(type_card_drawn(shot)) << "the walk of C:\\ was not shown: " << std::hex << shot.rgb(fl + 44, 194);

    // The last bar's right end is track in any list of more than one row.
    const std::uint32_t track = shot.rgb(bar_x + 110, 168 + 34 * 3 + 1);
    std::vector<int> widths;
    for (int row = 0; row < 4; ++row) {
        widths.push_back(bar_width(shot, row, track));
    }
    EXPECT_GT(widths[0], 2) << "the largest row has no share bar";
    for (std::size_t j = 1; j < widths.size(); ++j) {
        EXPECT_LE(widths[j], widths[j - 1] + 1) << "row " << j << " is larger than the row above it";
    }
    const std::string log = kx::core::read_file(dir_ / "diag.log").value_or("");
    for (const char* missing : {"start_space_scan 尚不可用", "refresh_space_view 尚不可用", "remove_subtree 尚不可用"}) {
        EXPECT_EQ(log.find(missing), std::string::npos) << missing;
    }

    PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(wait_until([window] { return !IsWindow(window); }));
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

// The chat tab of a copy whose application-data folders are the test's: the two fixture folders
// are listed, the first selected with its green migrate button, and the status counts them.
TEST_F(CleanerExeTest, TheChatTabListsTheFixtureChatFolders) {
    kx::testing::write_text(dir_ / "roaming/discord/Cache/data_0", std::string(3000, 'd'));
    kx::testing::write_text(dir_ / "roaming/discord/Local Storage/x.ldb", "12345");
    kx::testing::write_text(dir_ / "local/Feishu/aha/users/1.db", std::string(2048, 'f'));
    fs::create_directories(dir_ / "profile");
    kx::testing::write_text(data_ / "config.cobalt.json", kCleanerConfig);
    std::map<std::wstring, std::wstring> env = kMulti;
    env[L"APPDATA"] = (dir_ / "roaming").wstring();
    env[L"LOCALAPPDATA"] = (dir_ / "local").wstring();
    env[L"USERPROFILE"] = (dir_ / "profile").wstring();
    UniqueKernelHandle p = start_copy(velloran_exe(), L"", env);
    ASSERT_TRUE(p.valid());
    const HWND host = wait_for_host_window(p.get(), 20'000);
    ASSERT_NE(host, nullptr);
    const HWND window = open_cleaner(host, p.get());
    ASSERT_NE(window, nullptr);
    RECT client{};
    RECT area{};
    ASSERT_NO_FATAL_FAILURE(wait_scanned(window, client, area));

    // The third tab's centre: the tabs are estimated wide from x 228 with 8-unit gaps.
    float x = 228;
    for (std::size_t tab = 0; tab < 2; ++tab) {
        x += kx::ui::estimated_text_width(kx::ui::cleaner_window::cleaner_tab_caption(tab, 0), 24, 7.2f, 11.5f) + 8;
    }
    x += kx::ui::estimated_text_width(kx::ui::cleaner_window::cleaner_tab_caption(2, 0), 24, 7.2f, 11.5f) / 2;
    ASSERT_TRUE(PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(static_cast<int>(x), 27)));

    const std::string located = "清理模块: 已识别 2 个聊天软件数据目录（";
    ASSERT_TRUE(wait_until(
        [&] { return kx::core::read_file(dir_ / "diag.log").value_or("").find(located) != std::string::npos; }, 30s))
        << "no locate ended";
    // Row 0 selected: the migrate button at (CL + 44, CH + 16) is green.
    const int cl = static_cast<int>(std::lround((area.right - 44) * 0.62));
    const int ch = std::max<int>(area.bottom - 160, 180);
    const auto migrate_green = [&](const Capture& c) { return c.rgb(cl + 50, ch + 20) == kGreen; };
    const Capture shot = capture_screen_when(client, migrate_green);
    const char* out = std::getenv("KX_CLEANER_CHAT_SHOT");
    EXPECT_TRUE(save_png(shot, out != nullptr && *out != '\0' ? fs::path(out) : dir_ / "cleaner-chat.png").empty());
    EXPECT_TRUE(migrate_green(shot)) << std::hex << shot.rgb(cl + 50, ch + 20);
    const std::string log = kx::core::read_file(dir_ / "diag.log").value_or("");
    EXPECT_EQ(log.find("start_chat_locate 尚不可用"), std::string::npos);

    PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(wait_until([window] { return !IsWindow(window); }));
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

// A chat migration by the system's own platform: under Wine making the junction fails, so the run
// rolls back. Ended after the rename, the run leaves the data under its backup name and a journal;
// the next start of the program renames the backup back.
TEST_F(CleanerExeTest, AMigrationCutOffAfterTheRenameIsUndoneAtTheNextStart) {
    const fs::path source = dir_ / "docs" / L"WeChat Files";
    kx::testing::write_text(source / "msg.db", "chat database bytes");
    kx::testing::write_text(source / "wxid/img.jpg", std::string(5000, 'j'));
    fs::create_directories(dir_ / "target");
    const fs::path helper = kx::core::current_exe_path().parent_path() / L"kx_chat_migration_helper.exe";
    const std::wstring args = L"\"" + source.wstring() + L"\" \"" + (dir_ / "target").wstring() + L"\" \"" +
                              data_.wstring() + L"\"";
    const RunResult rolled_back = run(helper, args);
    EXPECT_EQ(rolled_back.exit_code, 0u);
    EXPECT_EQ(kx::core::trim_ascii(rolled_back.output), "创建目录联接 (mklink /J) 失败，已自动回滚，原数据完好无损。");
    EXPECT_EQ(kx::core::read_file(source / "msg.db").value_or(""), "chat database bytes");
    EXPECT_FALSE(fs::exists(dir_ / "target" / L"WeChat Files"));
    EXPECT_FALSE(fs::exists(data_ / "chat_migration.json"));

    const RunResult killed = run(helper, args + L" renamed");
    ASSERT_EQ(killed.exit_code, 7u) << killed.output;
    EXPECT_FALSE(fs::exists(source));
    ASSERT_TRUE(fs::exists(data_ / "chat_migration.json"));
    fs::path backup;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_ / "docs")) {
        backup = e.path();
    }
    EXPECT_NE(backup.filename().wstring().find(L".mig_backup_"), std::wstring::npos);

    UniqueKernelHandle p;
    const HWND host = start_resident_copy(*this, p, velloran_exe(), kCleanerConfig);
    ASSERT_NE(host, nullptr);
    const std::string restored = "清理模块: 迁移恢复：已将旧备份 " + kx::core::path_to_utf8(backup) + " 还原为 " +
                                 kx::core::path_to_utf8(source);
    EXPECT_TRUE(wait_until(
        [&] { return kx::core::read_file(dir_ / "diag.log").value_or("").find(restored) != std::string::npos; }, 30s))
        << restored;
    EXPECT_EQ(kx::core::read_file(source / "msg.db").value_or(""), "chat database bytes");
    EXPECT_EQ(kx::core::read_file(source / "wxid/img.jpg").value_or(""), std::string(5000, 'j'));
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_TRUE(wait_until([&] { return !fs::exists(data_ / "chat_migration.json"); }));
    // The copy goes, or in a dry run its deletion is only recorded.
    const fs::path copy = dir_ / "target" / L"WeChat Files";
    if (kx::core::get_env("KX_DRYRUN").value_or("") == "1") {
        EXPECT_NE(kx::core::read_file(dir_ / "diag.log").value_or("").find("试运行，未执行：删除文件 "),
                  std::string::npos);
    } else {
        EXPECT_FALSE(fs::exists(copy));
    }
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

}  // namespace
