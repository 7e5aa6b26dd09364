// Velloran.exe's search window previews the selected file in its pane.
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exe_fixture_win.h"
#include "kx/core/env.h"
#include "kx/core/native/png_writer.h"
#include "kx/core/paths.h"
#include "kx/core/zip_writer.h"
#include "kx/search/index_file.h"
#include "kx/testing/screen_capture_win.h"
#include "kx/testing/temp_dir.h"

#include <windows.h>

namespace {

using namespace kx::exe_testing;

std::string json_path(const fs::path& path) {
    std::string out = "\"";
    for (const char c : kx::core::path_to_utf8(path)) {
        if (c == '\\' || c == '"') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// What the pane's content box shows, counted by kind of pixel.
struct PaneLook {
    int dark = 0;         // text colours of the light theme
    int red = 0;          // the fixture picture
    int blue = 0;         // headings (accent_strong)
    int widest_dark = 0;  // the largest x of a dark pixel
};

// The window at scale 1: the list is 1160 - 28 - 420 - 8 wide, the pane starts 22 after it, its
// content box 8 inside and 50 below the column header (y 124); result rows are 48 high from y 150.
constexpr RECT kPaneBox{734, 174, 734 + 404, 174 + 440};
constexpr RECT kListBelowFirstRow{14, 206, 14 + 704, 640};

PaneLook look_of(const kx::testing::Capture& shot, const RECT& area = kPaneBox) {
    PaneLook look;
    for (int y = area.top; y < std::min<int>(area.bottom, shot.height); ++y) {
        for (int x = area.left; x < std::min<int>(area.right, shot.width); ++x) {
            const std::array<std::uint8_t, 3> px = shot.bgr(x, y);  // B, G, R
            if (px[0] < 110 && px[1] < 110 && px[2] < 110) {
                ++look.dark;
                look.widest_dark = std::max<int>(look.widest_dark, x - area.left);
            } else if (px[2] > 180 && px[1] < 80 && px[0] < 80) {
                ++look.red;
            } else if (px[0] > 180 && px[2] < 90 && px[1] < 150) {
                ++look.blue;
            }
        }
    }
    return look;
}

// The result list holds at most one row: nothing is drawn below the first.
bool one_result(const kx::testing::Capture& shot) {
    for (int y = kListBelowFirstRow.top; y < std::min<int>(kListBelowFirstRow.bottom, shot.height); ++y) {
        for (int x = kListBelowFirstRow.left; x < std::min<int>(kListBelowFirstRow.right, shot.width); ++x) {
            const std::array<std::uint8_t, 3> px = shot.bgr(x, y);
            if (std::min({px[0], px[1], px[2]}) < 200) {
                return false;
            }
        }
    }
    return true;
}

std::string docx_bytes() {
    kx::core::ZipWriter zip;
    const std::string document =
        R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
        R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Quarterly heading</w:t></w:r></w:p>)"
        R"(<w:p><w:r><w:t>第一段 first paragraph</w:t></w:r></w:p><w:p><w:r><w:t>second one</w:t></w:r></w:p>)"
        R"(</w:body></w:document>)";
    EXPECT_TRUE(zip.add_entry("word/document.xml", document).has_value());
    return zip.finish().value_or("");
}

std::string red_png() {
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 200 * 120; ++i) {
        rgba.insert(rgba.end(), {230, 20, 20, 255});
    }
    const auto png = kx::core::native::encode_png_rgba(200, 120, rgba);
    return png ? std::string(png->begin(), png->end()) : std::string();
}

// Selecting a text file, a picture, a Word document and a PDF shows its text, its pixels, its
// heading and paragraphs, and (Wine has no PDF renderer) the long failure message.
TEST_F(VelloranExeTest, SelectingFilesInTheSearchWindowShowsTheirPreviews) {
    const fs::path extra = dir_ / "extra";
    kx::testing::write_text(extra / "pvfixnote.txt", "Preview text of the note\nline two");
    kx::testing::write_text(extra / "pvfixpic.png", red_png());
    kx::testing::write_text(extra / "pvfixdoc.docx", docx_bytes());
    kx::testing::write_text(extra / "pvfixpaper.pdf", "%PDF-1.4\n%%EOF\n");
    kx::testing::write_text(data_ / "config.cobalt.json",
                            R"({"version":30,"boxes":[{"id":"programs"}],"general":{"check_update":false},)"
                            R"("appearance":{"theme":"light","font_scale":1.0},)"
                            R"("search":{"enabled":true,"index_drives":false,"extra_dirs":[)" +
                                json_path(extra) + "]}}");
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
    RECT window{};
    ASSERT_TRUE(GetWindowRect(search, &window));
    ASSERT_EQ(window.right - window.left, 1160) << "the layout below is for scale 1";

    fs::path shots = dir_.path();
    if (const std::optional<std::string> keep = kx::core::get_env("KX_TEST_SHOT_DIR")) {
        shots = kx::core::path_from_utf8(*keep);
    }
    // The whole text at once: one query, so no preview of a shorter text's results shows on the way.
    const auto type = [&](const std::wstring& text) {
        (void)SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    };
    // Typed again until the published index answers and the pane shows what `shows` asks for.
    const auto preview_of = [&](const std::wstring& name, const std::function<bool(const PaneLook&)>& shows) {
        // First a query that finds nothing: the pane empties, so what follows is the new preview.
        type(L"zzqq-nothing-matches");
        const auto empty = [](const kx::testing::Capture& s) {
            const PaneLook l = look_of(s);
            return l.dark == 0 && l.red == 0 && l.blue == 0 && one_result(s);
        };
        EXPECT_TRUE(empty(kx::testing::capture_screen_when(window, empty, std::chrono::seconds(10))));
        // Only the file's own row and its preview count: a late list of another query does not.
        const auto ready = [&](const kx::testing::Capture& s) { return one_result(s) && shows(look_of(s)); };
        PaneLook seen;
        const bool shown = wait_until(
            [&] {
                type(name);
                const kx::testing::Capture shot =
                    kx::testing::capture_screen_when(window, ready, std::chrono::seconds(3));
                seen = look_of(shot);
                return ready(shot);
            },
            std::chrono::seconds(30));
        const fs::path png = shots / ("search-preview-" + kx::core::path_to_utf8(fs::path(name)) + ".png");
        EXPECT_EQ(kx::testing::save_png(kx::testing::capture_screen(window), png), "");
        std::printf("screenshot: %s (dark %d, red %d, blue %d, widest %d)\n", kx::core::path_to_utf8(png).c_str(),
                    seen.dark, seen.red, seen.blue, seen.widest_dark);
        return shown;
    };
    EXPECT_TRUE(preview_of(L"pvfixnote", [](const PaneLook& l) {
        return l.dark > 40 && l.red == 0 && l.blue == 0 && l.widest_dark > 100 && l.widest_dark < 300;
    })) << "the text file's text";
    EXPECT_TRUE(preview_of(L"pvfixpic", [](const PaneLook& l) { return l.red > 200 * 120 * 9 / 10; })) << "the picture";
    EXPECT_TRUE(preview_of(L"pvfixdoc", [](const PaneLook& l) { return l.blue > 40 && l.dark > 40 && l.red == 0; }))
        << "the document's heading and paragraphs";
    // "PDF 渲染失败：" with the system's error and the hint wraps across the whole box.
    EXPECT_TRUE(preview_of(L"pvfixpaper", [](const PaneLook& l) { return l.dark > 40 && l.widest_dark > 300; }))
        << "the PDF failure message";
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

}  // namespace
