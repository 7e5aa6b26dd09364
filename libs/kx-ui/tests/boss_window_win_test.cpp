// The boss-key window under Wine: creation, the EDIT and its count, the close glyph, WM_CLOSE,
// resizing and the order of the teardown. Frames are checked on the recording canvas (Wine
// draws the window's Direct2D target over the EDIT, so pixels would not show the text).
#include "kx/ui/boss_window/boss_window_win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kx/core/native/foreground_win.h"
#include "kx/core/native/input_win.h"
#include "kx/core/win/wide.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/boss_window/boss_window.h"
#include "kx/ui/recording_canvas.h"

#include <windows.h>

namespace kx::ui::boss_window::win {
namespace {

std::wstring window_text(HWND hwnd) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

RECT client_rect_of(HWND child) {
    RECT r{};
    (void)GetWindowRect(child, &r);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

bool has_text(const RecordingCanvas& canvas, std::string_view text) {
    return std::any_of(canvas.calls().begin(), canvas.calls().end(),
                       [text](const DrawCall& c) { return c.op == DrawOp::Text && c.text == text; });
}

class BossWindowWinTest : public ::testing::Test {
protected:
    void SetUp() override {
        core::native::set_key_sender_for_testing(
            [](std::span<const hotkeys::KeyInput> keys) { return static_cast<std::uint32_t>(keys.size()); });
    }
    void TearDown() override {
        set_boss_frame_recorder_for_testing(nullptr);
        if (hwnd_ != nullptr) {
            destroy_boss_window(hwnd_);
        }
        core::native::set_key_sender_for_testing({});
    }

    // A shown window of `style`, painted once.
    void show(std::string_view style) {
        std::expected<HWND, std::string> made = create_boss_window(style);
        ASSERT_TRUE(made.has_value()) << made.error();
        hwnd_ = *made;
        edit_ = GetDlgItem(hwnd_, kBossEditId);
        ASSERT_NE(edit_, nullptr);
        toggle_boss_window(hwnd_, style);
        ASSERT_TRUE(IsWindowVisible(hwnd_));
        UpdateWindow(hwnd_);
    }
    [[nodiscard]] const BossWindowState& state() const { return *boss_window_state_for_testing(hwnd_); }
    void click(float logical_x, float logical_y) {
        const float s = state().scale;
        (void)SendMessageW(
            hwnd_, WM_LBUTTONUP, 0,
            MAKELPARAM(static_cast<int>(std::lround(logical_x * s)), static_cast<int>(std::lround(logical_y * s))));
    }

    HWND hwnd_ = nullptr;
    HWND edit_ = nullptr;
};

TEST_F(BossWindowWinTest, IsCreatedHiddenAsAToolWindowOverTheWorkArea) {
    std::expected<HWND, std::string> made = create_boss_window("office");
    ASSERT_TRUE(made.has_value()) << made.error();
    hwnd_ = *made;
    EXPECT_FALSE(IsWindowVisible(hwnd_));
    EXPECT_EQ(window_text(hwnd_), L"文档1 - Word");
    EXPECT_NE(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
    EXPECT_EQ(GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_CAPTION, 0);
    RECT frame{};
    ASSERT_TRUE(GetWindowRect(hwnd_, &frame));
    const core::native::ScreenBounds want = boss_window_bounds(core::native::work_area());
    EXPECT_EQ(frame.left, want.x);
    EXPECT_EQ(frame.top, want.y);
    EXPECT_EQ(frame.right - frame.left, want.width);
    EXPECT_EQ(frame.bottom - frame.top, want.height);
    EXPECT_GE(frame.right - frame.left, kMinBossWidth);

    const BossWindowState* s = boss_window_state_for_testing(hwnd_);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->wps);
    EXPECT_TRUE(s->render_target.has_value());
    const HWND edit = GetDlgItem(hwnd_, kBossEditId);
    ASSERT_EQ(edit, s->edit);
    LOGFONTW font{};
    ASSERT_NE(GetObjectW(reinterpret_cast<HFONT>(SendMessageW(edit, WM_GETFONT, 0, 0)), sizeof(font), &font), 0);
    EXPECT_EQ(font.lfHeight, -std::lround(15.5f * s->scale));
    const EditPlacement at = boss_window::layout_boss_edit(s->width, s->height, s->scale, false);
    const RECT placed = client_rect_of(edit);
    EXPECT_EQ(placed.left, at.x);
    EXPECT_EQ(placed.top, at.y);
    EXPECT_EQ(placed.right - placed.left, at.width);
    EXPECT_EQ(placed.bottom - placed.top, at.height);
}

TEST_F(BossWindowWinTest, TypingCountsUtf16UnitsAndTheNextFrameShowsTheCount) {
    const kx::testing::UiLanguageScope chinese(false);
    ASSERT_NO_FATAL_FAILURE(show("wps"));
    EXPECT_TRUE(state().wps);
    EXPECT_EQ(GetFocus(), edit_);
    RecordingCanvas recorder;
    set_boss_frame_recorder_for_testing(&recorder);
    for (const wchar_t ch : {L'a', L'b', L'\r', L'c'}) {
        (void)SendMessageW(edit_, WM_CHAR, ch, 1);
    }
    EXPECT_EQ(window_text(edit_), L"ab\r\nc");
    EXPECT_EQ(state().char_count, 5);
    // The count's strip was invalidated: the next paint draws it.
    ASSERT_TRUE(GetUpdateRect(hwnd_, nullptr, FALSE));
    UpdateWindow(hwnd_);
    ASSERT_FALSE(recorder.calls().empty());
    EXPECT_TRUE(has_text(recorder, "页: 1/1   |   字数: 5   |   拼写检查   |   就绪"));
}

TEST_F(BossWindowWinTest, TheCloseGlyphHidesKeepingTheTextAndElsewhereFocusesTheEdit) {
    ASSERT_NO_FATAL_FAILURE(show("office"));
    SetWindowTextW(edit_, L"kept");
    const RectF close = state().close_glyph;
    ASSERT_GT(close.w, 0);
    // The ribbon, the title and the page are drawn elements too: none of them hides the window.
    for (const PointF at : {PointF{80, 110}, PointF{200, 18}, PointF{close.x - 2, 18}, PointF{400, 400}}) {
        (void)SetFocus(hwnd_);
        click(at.x, at.y);
        EXPECT_TRUE(IsWindowVisible(hwnd_)) << at.x;
        EXPECT_EQ(GetFocus(), edit_) << at.x;
    }
    // The rectangle's edge counts.
    click(close.x, close.y);
    EXPECT_FALSE(IsWindowVisible(hwnd_));
    EXPECT_TRUE(IsWindow(hwnd_));
    EXPECT_EQ(window_text(edit_), L"kept");
    toggle_boss_window(hwnd_, "office");
    EXPECT_TRUE(IsWindowVisible(hwnd_));
    EXPECT_EQ(window_text(edit_), L"kept");
}

TEST_F(BossWindowWinTest, CloseHidesNeverDestroysAndTheToggleSwitchesTheLook) {
    ASSERT_NO_FATAL_FAILURE(show("office"));
    (void)SendMessageW(hwnd_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(hwnd_));
    ASSERT_TRUE(IsWindow(hwnd_));
    toggle_boss_window(hwnd_, "WPS");
    EXPECT_TRUE(IsWindowVisible(hwnd_));
    EXPECT_TRUE(state().wps);
    // The wps page starts higher: the EDIT follows the look.
    EXPECT_EQ(client_rect_of(edit_).top,
              boss_window::layout_boss_edit(state().width, state().height, state().scale, true).y);
    toggle_boss_window(hwnd_, "WPS");
    EXPECT_FALSE(IsWindowVisible(hwnd_));
}

TEST_F(BossWindowWinTest, AResizeMovesTheEditAndTheCount) {
    ASSERT_NO_FATAL_FAILURE(show("office"));
    ASSERT_TRUE(SetWindowPos(hwnd_, nullptr, 0, 0, 1000, 700, SWP_NOZORDER | SWP_NOACTIVATE));
    RECT client{};
    ASSERT_TRUE(GetClientRect(hwnd_, &client));
    EXPECT_EQ(state().width, client.right);
    EXPECT_EQ(state().height, client.bottom);
    const EditPlacement at = boss_window::layout_boss_edit(client.right, client.bottom, state().scale, false);
    EXPECT_EQ(client_rect_of(edit_).left, at.x);
    EXPECT_EQ(client_rect_of(edit_).bottom - client_rect_of(edit_).top, at.height);
    RecordingCanvas recorder;
    set_boss_frame_recorder_for_testing(&recorder);
    InvalidateRect(hwnd_, nullptr, FALSE);
    UpdateWindow(hwnd_);
    EXPECT_EQ(state().close_glyph.x, static_cast<float>(client.right) / state().scale - 44);
}

// The EDIT's font was freed while the EDIT still used it; it now goes after the window.
HFONT font_at_destroy = nullptr;
bool font_alive_at_destroy = false;
WNDPROC edit_proc = nullptr;
LRESULT CALLBACK watching_edit_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DESTROY) {
        font_alive_at_destroy = GetObjectType(font_at_destroy) == OBJ_FONT;
    }
    return CallWindowProcW(edit_proc, hwnd, message, wparam, lparam);
}

TEST_F(BossWindowWinTest, DestroyTakesTheWindowFirstThenItsFontAndState) {
    ASSERT_NO_FATAL_FAILURE(show("office"));
    font_at_destroy = reinterpret_cast<HFONT>(SendMessageW(edit_, WM_GETFONT, 0, 0));
    ASSERT_EQ(GetObjectType(font_at_destroy), static_cast<DWORD>(OBJ_FONT));
    edit_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&watching_edit_proc)));
    font_alive_at_destroy = false;
    destroy_boss_window(hwnd_);
    EXPECT_FALSE(IsWindow(hwnd_));
    EXPECT_FALSE(IsWindow(edit_));
    EXPECT_TRUE(font_alive_at_destroy);
    EXPECT_EQ(GetObjectType(font_at_destroy), 0U);
    hwnd_ = nullptr;
}

}  // namespace
}  // namespace kx::ui::boss_window::win
