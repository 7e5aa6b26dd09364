// Velloran.exe with the file search on: the index build of its start-up and the cache it leaves.
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exe_fixture_win.h"
#include "kx/core/config/backups.h"
#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/native/quicklook.h"
#include "kx/core/paths.h"
#include "kx/search/content_cache.h"
#include "kx/search/document_text.h"
#include "kx/search/filters.h"
#include "kx/search/index_file.h"
#include "kx/search/search_files.h"
#include "kx/testing/screen_capture_win.h"
#include "kx/testing/temp_dir.h"
#include "kx/ui/d2d.h"

#include <windows.h>

namespace {

using namespace kx::exe_testing;

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out + "\"";
}

std::vector<std::string> hit_names(const kx::search::SearchIndex& index, std::string_view text) {
    kx::search::SearchQuery query;
    query.text = std::string(text);
    query.limit = 0;
    std::vector<std::string> names;
    for (const kx::search::SearchHit& hit : kx::search::search_files(index, kx::search::FilterSettings{}, query, 0)) {
        names.push_back(hit.name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(VelloranExeTest, StartUpIndexesTheExtraFolderAndLeavesACacheThatFindsItsNames) {
    const fs::path extra = dir_ / "extra";
    for (const char* name : {"İstanbul.txt", "istanbul.txt", "报告.docx", "子\\年度报告765.xlsx"}) {
        const fs::path file = extra / kx::core::path_from_utf8(name);
        fs::create_directories(file.parent_path());
        kx::testing::write_text(file, "x");
    }
    // Search on, no drive indexed: the build reads the private prefix's user folders and `extra`.
    // The version is needed: a file without one is migrated from the oldest, which indexes drives.
    kx::testing::write_text(data_ / "config.cobalt.json",
                            R"({"version":30,"boxes":[{"id":"programs"}],"general":{"check_update":false},)"
                            R"("search":{"enabled":true,"index_drives":false,"extra_dirs":[)" +
                                json_string(kx::core::path_to_utf8(extra)) + "]}}");
    UniqueKernelHandle p = start(velloran_exe(), L"", kMulti);
    ASSERT_TRUE(p.valid());
    const HWND host = wait_for_host_window(p.get(), 20'000);
    ASSERT_NE(host, nullptr);
    const fs::path cache = kx::search::search_index_path(data_);
    for (int waited = 0; waited < 300 && !fs::exists(cache); ++waited) {
        Sleep(100);
    }
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
    ASSERT_TRUE(fs::exists(cache)) << kx::core::read_file(dir_ / "diag.log").value_or("");

    const auto index = kx::search::load_search_index(cache, 1);
    ASSERT_TRUE(index.has_value()) << index.error();
    EXPECT_EQ(hit_names(*index, "İstanbul"), (std::vector<std::string>{"istanbul.txt", "İstanbul.txt"}));
    EXPECT_EQ(hit_names(*index, "报告765"), std::vector<std::string>{"年度报告765.xlsx"});
    EXPECT_EQ(hit_names(*index, "报告 docx"), std::vector<std::string>{"报告.docx"});
}

// A folder of the test outside the system folders: the test's TEMP lies below LOCALAPPDATA,
// whose documents the content cache leaves out.
class OutsideFolder {
public:
    OutsideFolder() {
        static int counter = 0;
        path_ = fs::path(L"C:\\") /
                ("kx-content-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter));
        fs::create_directories(path_);
    }
    OutsideFolder(const OutsideFolder&) = delete;
    OutsideFolder& operator=(const OutsideFolder&) = delete;
    ~OutsideFolder() { (void)kx::config::remove_tree(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Copies the document fixtures of the engine's tests, and a plain text file, into `folder`.
std::vector<fs::path> place_documents(const fs::path& folder) {
    const std::vector<fs::path> files = {folder / "python_docx.docx", folder / "cairo_two_lines.pdf",
                                         folder / kx::core::path_from_utf8("笔记.txt")};
    EXPECT_TRUE(kx::core::copy_file_replace(fs::path(KX_DOC_FIXTURES) / "python_docx.docx", files[0]));
    EXPECT_TRUE(kx::core::copy_file_replace(fs::path(KX_PDF_FIXTURES) / "cairo_two_lines.pdf", files[1]));
    kx::testing::write_text(files[2], "plain notes\n纯文本笔记\n");
    return files;
}

std::string search_config(const fs::path& extra) {
    return R"({"version":30,"boxes":[{"id":"programs"}],"general":{"check_update":false},)"
           R"("appearance":{"theme":"light"},)"
           R"("search":{"enabled":true,"index_drives":false,"extra_dirs":[)" +
           json_string(kx::core::path_to_utf8(extra)) + "]}}";
}

TEST_F(VelloranExeTest, TheBuildEndsWithAWarmUpThatWritesTheContentCache) {
    OutsideFolder extra;
    const std::vector<fs::path> files = place_documents(extra.path());
    kx::testing::write_text(data_ / "config.cobalt.json", search_config(extra.path()));
    UniqueKernelHandle p = start(velloran_exe(), L"", kMulti);
    ASSERT_TRUE(p.valid());
    const HWND host = wait_for_host_window(p.get(), 20'000);
    ASSERT_NE(host, nullptr);
    const fs::path cache = kx::search::content_index_path(data_);
    const bool written = wait_until([&] { return fs::exists(cache); }, std::chrono::seconds(60));
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
    const std::string log = kx::core::read_file(dir_ / "diag.log").value_or("");
    ASSERT_TRUE(written) << log;

    const auto loaded = kx::search::load_content_cache_file(cache);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // The user folders of the harness's shared home are indexed too and may hold other tests'
    // files (the recycle bin's): only the fixture folder's entries are compared.
    const std::string inside = kx::search::content_cache_key(kx::core::path_to_utf8(extra.path() / "x"));
    const std::string prefix = inside.substr(0, inside.size() - 1);
    kx::search::ContentCache texts;
    for (auto& [key, entry] : *loaded) {
        if (key.starts_with(prefix)) {
            texts[key] = {.stamp = 0, .text = entry.text};
        }
    }
    kx::search::ContentCache expected;
    for (const fs::path& file : files) {
        const std::optional<std::string> text = kx::search::extract_text(file);
        ASSERT_TRUE(text.has_value()) << kx::core::path_to_utf8(file);
        expected[kx::search::content_cache_key(kx::core::path_to_utf8(file))] = {.stamp = 0, .text = *text};
    }
    EXPECT_EQ(texts, expected);
    EXPECT_NE(expected.begin()->second.text, "");
    EXPECT_EQ(log.find("内容缓存 content_index.bin 尚不可用"), std::string::npos) << log;
    EXPECT_EQ(log.find("内容预热 fast-search-content-warm 尚不可用"), std::string::npos) << log;
}

// The text on this desktop's clipboard, empty when there is none.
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

void send_ctrl(bool down) {
    INPUT key{};
    key.type = INPUT_KEYBOARD;
    key.ki.wVk = VK_CONTROL;
    key.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    (void)SendInput(1, &key, sizeof(INPUT));
}

// Ctrl+C in the search window (its copy of the selected result's path): Ctrl goes through the
// input queue of the window's thread, which then reads it held; the C goes to the window itself,
// not to the EDIT that has the focus.
void send_ctrl_c(HWND window) {
    send_ctrl(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)SendMessageW(window, WM_KEYDOWN, 'C', 0);
    send_ctrl(false);
}

// Names with accented letters were missed by the fast name pass, and the query box showed
// nothing typed into it under Wine.
TEST_F(VelloranExeTest, TypingAnAccentedWordInTheSearchWindowListsItsFile) {
    const fs::path extra = dir_ / "extra";
    for (const char* name : {"Müller Vertrag.docx", "Mueller.txt", "Vertrag.pdf"}) {
        const fs::path file = extra / kx::core::path_from_utf8(name);
        fs::create_directories(file.parent_path());
        kx::testing::write_text(file, "x");
    }
    kx::testing::write_text(data_ / "config.cobalt.json",
                            R"({"version":30,"boxes":[{"id":"programs"}],"general":{"check_update":false},)"
                            R"("appearance":{"theme":"light"},)"
                            R"("search":{"enabled":true,"index_drives":false,"extra_dirs":[)" +
                                json_string(kx::core::path_to_utf8(extra)) + "]}}");
    UniqueKernelHandle p = start(velloran_exe(), L"", kMulti);
    ASSERT_TRUE(p.valid());
    const HWND host = wait_for_host_window(p.get(), 20'000);
    ASSERT_NE(host, nullptr);
    const fs::path cache = kx::search::search_index_path(data_);
    ASSERT_TRUE(wait_until([&] { return fs::exists(cache); }, std::chrono::seconds(30)));

    ASSERT_TRUE(PostMessageW(host, WM_HOTKEY, 4, 0));  // the search hotkey
    const HWND search = wait_for_window(p.get(), L"QuorrelSearchWnd", 20'000, true);
    ASSERT_NE(search, nullptr);
    const HWND edit = FindWindowExW(search, nullptr, L"Edit", nullptr);
    ASSERT_NE(edit, nullptr);
    (void)OpenClipboard(nullptr);
    (void)EmptyClipboard();
    (void)CloseClipboard();
    // Typed again until the published index answers: the cache is written just before.
    const std::wstring want = L"\\Müller Vertrag.docx";
    const bool listed = wait_until(
        [&] {
            (void)SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
            for (const wchar_t c : std::wstring_view(L"müller")) {
                (void)PostMessageW(edit, WM_CHAR, c, 0);
            }
            return wait_until(
                [&] {
                    send_ctrl_c(search);
                    return clipboard_text().ends_with(want);
                },
                std::chrono::seconds(2));
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(listed) << kx::core::path_to_utf8(fs::path(clipboard_text()));

    // The typed text shows in the query box: dark pixels on its light background.
    RECT box{};
    ASSERT_TRUE(GetWindowRect(edit, &box));
    const auto dark_pixels = [](const kx::testing::Capture& shot) {
        int dark = 0;
        for (int y = 0; y < shot.height; ++y) {
            for (int x = 0; x < shot.width; ++x) {
                const std::array<std::uint8_t, 3> px = shot.bgr(x, y);
                dark += px[0] < 110 && px[1] < 110 && px[2] < 110 ? 1 : 0;
            }
        }
        return dark;
    };
    const kx::testing::Capture typed =
        kx::testing::capture_screen_when(box, [&](const kx::testing::Capture& shot) { return dark_pixels(shot) > 40; });
    RECT whole{};
    ASSERT_TRUE(GetWindowRect(search, &whole));
    fs::path png = dir_ / "search-window-mueller.png";
    if (const std::optional<std::string> keep = kx::core::get_env("KX_TEST_SHOT_DIR")) {
        png = kx::core::path_from_utf8(*keep) / png.filename();
    }
    EXPECT_EQ(kx::testing::save_png(kx::testing::capture_screen(whole), png), "");
    std::printf("screenshot: %s\n", kx::core::path_to_utf8(png).c_str());
    EXPECT_GT(dark_pixels(typed), 40) << "the query box shows no text";
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

// The QuickLook stand-in beside the configured folder: Space on the first result starts it, the
// running copy is started again with the path, and both windows end side by side.
TEST_F(VelloranExeTest, SpaceOnAResultStartsQuickLookWithItsPathAndTilesBothWindows) {
    const fs::path extra = dir_ / "extra";
    const fs::path target = extra / "quicklook-target.txt";
    kx::testing::write_text(target, "x");
    const fs::path ql = dir_ / "ql";
    fs::create_directories(ql);
    ASSERT_TRUE(
        kx::core::copy_file_replace(
            kx::core::current_exe_path().parent_path() / L"quicklook-standin" / L"QuickLook.exe", ql / "QuickLook.exe")
            .has_value());
    kx::testing::write_text(data_ / "config.cobalt.json",
                            R"({"version":30,"boxes":[{"id":"programs"}],"general":{"check_update":false},)"
                            R"("appearance":{"theme":"light"},)"
                            R"("search":{"enabled":true,"index_drives":false,"use_quicklook":true,"quicklook_dir":)" +
                                json_string(kx::core::path_to_utf8(ql)) + R"(,"extra_dirs":[)" +
                                json_string(kx::core::path_to_utf8(extra)) + "]}}");
    UniqueKernelHandle p = start(velloran_exe(), L"", kMulti);
    ASSERT_TRUE(p.valid());
    const HWND host = wait_for_host_window(p.get(), 20'000);
    ASSERT_NE(host, nullptr);
    const auto close_stand_ins = [] {
        HWND w = nullptr;
        while ((w = FindWindowExW(nullptr, w, L"KxQuickLookStandIn", nullptr)) != nullptr) {
            (void)PostMessageW(w, WM_CLOSE, 0, 0);
        }
    };
    ASSERT_TRUE(wait_until([&] { return fs::exists(kx::search::search_index_path(data_)); }, std::chrono::seconds(30)));

    ASSERT_TRUE(PostMessageW(host, WM_HOTKEY, 4, 0));  // the search hotkey (double Ctrl)
    const HWND search = wait_for_window(p.get(), L"QuorrelSearchWnd", 20'000, true);
    ASSERT_NE(search, nullptr);
    const HWND edit = FindWindowExW(search, nullptr, L"Edit", nullptr);
    ASSERT_NE(edit, nullptr);
    // Typed again until the published index answers with the file as the first result.
    const std::wstring want = L"\\quicklook-target.txt";
    const bool listed = wait_until(
        [&] {
            (void)SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
            for (const wchar_t c : std::wstring_view(L"quicklook-target")) {
                (void)PostMessageW(edit, WM_CHAR, c, 0);
            }
            return wait_until(
                [&] {
                    send_ctrl_c(search);
                    return clipboard_text().ends_with(want);
                },
                std::chrono::seconds(2));
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(listed);
    const std::string path = kx::core::path_to_utf8(fs::path(clipboard_text()));

    (void)SendMessageW(search, WM_KEYDOWN, VK_SPACE, 0);
    // The first start has no argument; once QuickLook runs, its own image gets the path.
    const fs::path calls = ql / "calls.txt";
    const auto lines = [&] {
        std::vector<std::string> out;
        const std::string text = kx::core::read_file(calls).value_or("");
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            out.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    };
    const bool handed_on = wait_until([&] { return lines().size() >= 2; }, std::chrono::seconds(20));
    const std::vector<std::string> seen = lines();
    EXPECT_TRUE(handed_on) << kx::core::read_file(dir_ / "diag.log").value_or("");
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(seen[0].starts_with("start\tin ")) << seen[0];
    EXPECT_TRUE(seen[1].starts_with("start\t" + path + "\tin ")) << seen[1];

    const HWND preview = FindWindowExW(nullptr, nullptr, L"KxQuickLookStandIn", nullptr);
    ASSERT_NE(preview, nullptr);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(search, MONITOR_DEFAULTTONEAREST), &info));
    const kx::core::native::QuickLookTiling tiling =
        kx::core::native::quicklook_tiling({info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom});
    const auto rect_of = [](HWND w) {
        RECT r{};
        (void)GetWindowRect(w, &r);
        return kx::core::native::ScreenBounds{r.left, r.top, r.right - r.left, r.bottom - r.top};
    };
    const bool side_by_side =
        wait_until([&] { return rect_of(search) == tiling.window && rect_of(preview) == tiling.preview; },
                   std::chrono::seconds(10));
    RECT whole{};
    (void)GetWindowRect(GetDesktopWindow(), &whole);
    fs::path png = dir_ / "search-window-quicklook.png";
    if (const std::optional<std::string> keep = kx::core::get_env("KX_TEST_SHOT_DIR")) {
        png = kx::core::path_from_utf8(*keep) / png.filename();
    }
    EXPECT_EQ(kx::testing::save_png(kx::testing::capture_screen(whole), png), "");
    std::printf("screenshot: %s\n", kx::core::path_to_utf8(png).c_str());
    EXPECT_TRUE(side_by_side);
    EXPECT_EQ(rect_of(search), tiling.window);
    EXPECT_EQ(rect_of(preview), tiling.preview);
    close_stand_ins();
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
    EXPECT_TRUE(wait_until([] { return FindWindowExW(nullptr, nullptr, L"KxQuickLookStandIn", nullptr) == nullptr; },
                           std::chrono::seconds(10)));
}

// The centre of the search window's tab `index` in client pixels, laid out as its painter does
// for the Chinese labels (in DIPs, scaled by the window's DPI; the test's font scale is 1).
POINT search_tab_centre(HWND window, std::size_t index) {
    const float scale = static_cast<float>(GetDpiForWindow(window)) / 96.0f;
    constexpr std::array<std::string_view, 5> kLabels = {"全部", "搜文件", "搜内容", "应用与设置", "已开窗口"};
    float x = 14;
    for (std::size_t i = 0; i < index; ++i) {
        x += kx::ui::estimated_text_width(kLabels[i], 22, 7.6f, 14) + 6;
    }
    const float w = kx::ui::estimated_text_width(kLabels[index], 22, 7.6f, 14);
    return POINT{static_cast<LONG>((x + w / 2) * scale), static_cast<LONG>((54 + 13) * scale)};
}

void click_client(HWND window, POINT at) {
    const LPARAM lp = MAKELPARAM(at.x, at.y);
    (void)PostMessageW(window, WM_MOUSEMOVE, 0, lp);
    (void)PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, lp);
    (void)PostMessageW(window, WM_LBUTTONUP, 0, lp);
}

// Picks the Content tab and types `text` into the query box until Ctrl+C copies a path ending in
// `want` (the first result). Both again at each try: a click before the window's first paint
// finds no tab under it.
bool type_until_listed(HWND search, HWND edit, std::wstring_view text, std::wstring_view want) {
    return wait_until(
        [&] {
            click_client(search, search_tab_centre(search, 2));
            (void)SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
            for (const wchar_t c : text) {
                (void)PostMessageW(edit, WM_CHAR, c, 0);
            }
            return wait_until(
                [&] {
                    send_ctrl_c(search);
                    return clipboard_text().ends_with(want);
                },
                std::chrono::seconds(3));
        },
        std::chrono::seconds(40));
}

TEST_F(VelloranExeTest, TheContentTabFindsAWordOfADocxAndTheChineseLineOfAPdf) {
    OutsideFolder extra;
    place_documents(extra.path());
    kx::testing::write_text(data_ / "config.cobalt.json",
                            R"({"version":30,"boxes":[{"id":"programs"}],)"
                            R"("general":{"check_update":false,"language":"zh"},)"
                            R"("appearance":{"theme":"light","font_scale":1.0},)"
                            R"("search":{"enabled":true,"index_drives":false,"extra_dirs":[)" +
                                json_string(kx::core::path_to_utf8(extra.path())) + "]}}");
    UniqueKernelHandle p = start(velloran_exe(), L"", kMulti);
    ASSERT_TRUE(p.valid());
    const HWND host = wait_for_host_window(p.get(), 20'000);
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(wait_until([&] { return fs::exists(kx::search::search_index_path(data_)); }, std::chrono::seconds(30)));

    ASSERT_TRUE(PostMessageW(host, WM_HOTKEY, 4, 0));  // the search hotkey
    const HWND search = wait_for_window(p.get(), L"QuorrelSearchWnd", 20'000, true);
    ASSERT_NE(search, nullptr);
    const HWND edit = FindWindowExW(search, nullptr, L"Edit", nullptr);
    ASSERT_NE(edit, nullptr);
    (void)OpenClipboard(nullptr);
    (void)EmptyClipboard();
    (void)CloseClipboard();

    // "spending" is in the .docx's second line only, not in any name.
    EXPECT_TRUE(type_until_listed(search, edit, L"spending", L"\\python_docx.docx"))
        << kx::core::path_to_utf8(fs::path(clipboard_text()));
    RECT whole{};
    ASSERT_TRUE(GetWindowRect(search, &whole));
    fs::path png = dir_ / "search-window-content.png";
    if (const std::optional<std::string> keep = kx::core::get_env("KX_TEST_SHOT_DIR")) {
        png = kx::core::path_from_utf8(*keep) / png.filename();
    }
    // The snippet is the .docx's line, drawn after the path in the result row.
    EXPECT_EQ(kx::testing::save_png(kx::testing::capture_screen(whole), png), "");
    std::printf("screenshot: %s\n", kx::core::path_to_utf8(png).c_str());

    EXPECT_TRUE(type_until_listed(search, edit, L"季度报告中文", L"\\cairo_two_lines.pdf"))
        << kx::core::path_to_utf8(fs::path(clipboard_text()));
    fs::path pdf_png = png.parent_path() / "search-window-content-pdf.png";
    EXPECT_EQ(kx::testing::save_png(kx::testing::capture_screen(whole), pdf_png), "");
    std::printf("screenshot: %s\n", kx::core::path_to_utf8(pdf_png).c_str());
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

}  // namespace
