// The region session and the window pick under Wine, driven by posted messages from another
// thread (no input is injected): an injected capture, the real clipboard, files in a test folder.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/testing/own_windows_win.h"
#include "kx/testing/temp_dir.h"
#include "kx/ui/dialogs.h"
#include "kx/ui/screenshot_window/annotation.h"
#include "kx/ui/screenshot_window/session_win.h"
#include "kx/ui/screenshot_window/window_pick_win.h"
#include "kx/ui/ui_scale.h"
#include "kx/ui/win/dib_surface.h"

#include <windows.h>

namespace kx::ui::screenshot_window {
namespace {

// Runs the session, the window pick and the tip dialog in their own modal loops on the test's
// thread and steers them from a second one. A test first replaces the outside services it must
// control, then starts a poster, then enters the loop, since that call returns only once the loop
// has ended. The poster finds the window by its class and queues mouse and key messages as if a
// user had acted. What came of them is read afterwards from the returned value, the recorded
// message boxes, the clipboard or a folder. The clipboard is shared by the tests and is not
// emptied between them.
struct Post {
    UINT message = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
};

// Packs a point as mouse messages carry it, x in the low word and y in the high one: (300, 250)
// becomes 250 * 65536 + 300 = 16384300. The window reads it as client coordinates.
LPARAM at(int x, int y) {
    return MAKELPARAM(x, y);
}

// This process's visible top-level window of `cls`, or null.
HWND own_window(const wchar_t* cls) {
    const std::vector<HWND> found = kx::testing::own_visible_windows(cls);
    return found.empty() ? nullptr : found.front();
}

// Waits (up to 5 s) for this process's visible window of `cls` and posts `posts` to it, 30 ms
// apart; then, when `then` is given, calls it with the window (still from this thread). Should the
// window not show, or still be there 10 s later, a quit message ends the caller's modal loop, so
// that a fault fails the test instead of hanging it.
class Poster {
public:
    // Must be built on the thread that will run the modal loop, and before that loop starts: the
    // constructor notes the current thread as the one to send a quit message to. `cls` is kept as
    // a bare pointer, so the string has to outlive the poster.
    Poster(const wchar_t* cls, std::vector<Post> posts, std::function<void(HWND)> then = {})
        : caller_(GetCurrentThreadId()), thread_([cls, posts = std::move(posts), then = std::move(then), this] {
              HWND window = nullptr;
              for (int i = 0; i < 250 && window == nullptr; ++i) {
                  window = own_window(cls);
                  if (window == nullptr) {
                      Sleep(20);
                  }
              }
              found_ = window != nullptr;
              if (window == nullptr) {
                  // Without this the caller would wait in its loop for input that never comes, and
                  // would not get as far as found().
                  PostThreadMessageW(caller_, WM_QUIT, 0, 0);
                  return;
              }
              for (const Post& p : posts) {
                  PostMessageW(window, p.message, p.wparam, p.lparam);
                  Sleep(30);
              }
              // Runs after the last post, while the window is normally still open. Its captures
              // are used on this thread, so what they refer to must live until the join.
              if (then) {
                  then(window);
              }
              // Gives the window 500 * 20 ms to go away. Until then the thread does not finish, so
              // a join also waits for the window to close or for this time to run out.
              for (int i = 0; i < 500 && IsWindow(window); ++i) {
                  Sleep(20);
              }
              if (IsWindow(window)) {
                  PostThreadMessageW(caller_, WM_QUIT, 0, 0);
              }
          }) {}
    Poster(const Poster&) = delete;
    Poster& operator=(const Poster&) = delete;
    // A test that leaves early on a failed ASSERT, or that does not ask found(), still has a
    // running thread here, and destroying a joinable std::thread ends the program. After found()
    // there is nothing left to join.
    ~Poster() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Waits until the poster is done; whether the window showed.
    [[nodiscard]] bool found() {
        // Call it once, after the modal loop has returned: a second join would throw, and a call
        // before the loop would block the thread that is to open the window. The join also makes
        // what the poster's callback wrote to plain variables readable here.
        thread_.join();
        return found_;
    }

private:
    DWORD caller_;
    std::atomic<bool> found_ = false;
    // Declared last so that `caller_` and `found_` are initialised before the thread starts and
    // uses them.
    std::thread thread_;
};

// 800 x 600, pixel (x, y) = (x % 256, y % 256, 90, 255).
core::screenshot::CapturedImage test_capture() {
    core::screenshot::CapturedImage image;
    image.width = 800;
    image.height = 600;
    image.rect = {0, 0, 800, 600};
    image.pixels.reserve(800 * 600 * 4);
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 800; ++x) {
            image.pixels.insert(image.pixels.end(),
                                {static_cast<std::uint8_t>(x % 256), static_cast<std::uint8_t>(y % 256), 90, 255});
        }
    }
    return image;
}

// Holds one line per box in the order shown, led by its kind, so comparing the whole vector also
// catches a box too many. The services refer to it, so it must outlive them.
struct Recorder {
    std::vector<std::string> boxes;
};

// Starts from the default services and swaps only the capture, the Ctrl state and the three boxes.
// Copying and file writing stay real unless a test replaces them too.
SessionServices injected(Recorder& recorder) {
    SessionServices s = default_session_services();
    s.capture = [](bool) -> std::expected<core::screenshot::CapturedImage, std::string> { return test_capture(); };
    // A posted key message does not change the keyboard state, so Ctrl is reported as held
    // throughout; a posted 'C' then counts as Ctrl+C.
    s.ctrl_down = [] { return true; };
    s.warning_box = [&recorder](std::string_view t, std::string_view x) {
        recorder.boxes.push_back("warn " + std::string(t) + " | " + std::string(x));
    };
    s.info_box = [&recorder](std::string_view t, std::string_view x) {
        recorder.boxes.push_back("info " + std::string(t) + " | " + std::string(x));
    };
    s.confirm_box = [&recorder](std::string_view t, std::string_view) {
        recorder.boxes.push_back("confirm " + std::string(t));
        // Declines whatever is offered, so no test goes on into the action behind a question.
        return false;
    };
    return s;
}

// Returns the block's bytes, or nothing when the clipboard cannot be opened or holds no DIB;
// callers check the size before they index. The clipboard owns the handle, so the bytes are copied
// out before it is closed and the handle is not freed. GlobalSize may exceed what was asked for,
// hence the "at least" checks on the size.
std::vector<std::uint8_t> clipboard_dib() {
    std::vector<std::uint8_t> bytes;
    if (!OpenClipboard(nullptr)) {
        return bytes;
    }
    if (HANDLE block = GetClipboardData(CF_DIB); block != nullptr) {
        if (const auto* p = static_cast<const std::uint8_t*>(GlobalLock(block)); p != nullptr) {
            bytes.assign(p, p + GlobalSize(block));
            GlobalUnlock(block);
        }
    }
    CloseClipboard();
    return bytes;
}

// Reads four bytes, lowest first; the caller makes sure that `at + 3` is inside the vector. The
// top byte is widened to unsigned before its shift so that it cannot run into the sign bit of an
// int. C8 00 00 00 gives 200.
std::int32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24));
}

// Wine sends a real pointer move when windows change under the cursor; with the cursor where
// the posted drag ends (or pauses), such a move changes nothing.
void park_cursor(int x, int y) {
    SetCursorPos(x, y);
}

// Selects 300 - 100 = 200 by 250 - 100 = 150 pixels. The key must stay the last entry, because
// other tests copy the list and change the key through back().
const std::vector<Post> kDragAndCopy = {{WM_LBUTTONDOWN, MK_LBUTTON, at(100, 100)},
                                        {WM_MOUSEMOVE, MK_LBUTTON, at(300, 250)},
                                        {WM_LBUTTONUP, 0, at(300, 250)},
                                        {WM_KEYDOWN, 'C', 0}};

TEST(ScreenshotSessionWinTest, DragThenCtrlCPutsTheSelectionOnTheClipboard) {
    Recorder recorder;
    const SessionServices services = injected(recorder);
    config::ScreenshotCfg cfg;
    // Neither value is what an empty config yields (#E53935 and 7, checked further down), so the
    // outcome can match only if the session took them from `cfg`.
    cfg.annot_color = "#43a047";
    cfg.annot_width = 4;
    park_cursor(300, 250);
    Poster poster(kScreenshotWindowClass, kDragAndCopy);
    const std::optional<ScreenshotSessionOutcome> outcome = run_screenshot_session(cfg, services);
    ASSERT_TRUE(poster.found());
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->annot_color, "#43a047");
    EXPECT_EQ(outcome->annot_width, 4);
    EXPECT_FALSE(outcome->translate_text.has_value());
    EXPECT_TRUE(recorder.boxes.empty());
    EXPECT_EQ(own_window(kScreenshotWindowClass), nullptr);

    const std::vector<std::uint8_t> dib = clipboard_dib();
    // A 40-byte header followed by 200 * 150 pixels of 4 bytes makes 120040 bytes. The width
    // stands at offset 4 and the height at offset 8; a positive height means the rows run from the
    // bottom up.
    ASSERT_GE(dib.size(), 40u + 200 * 150 * 4);
    EXPECT_EQ(le32(dib, 4), 200);
    EXPECT_EQ(le32(dib, 8), 150);
    // Bottom-up: the first row is the capture's row 249, starting at column 100.
    EXPECT_EQ(dib[40], 100);
    EXPECT_EQ(dib[41], 249);
    // The last pixel in the block: row 149 of the DIB is the selection's top row, at 800 bytes a
    // row, and pixel 199 is its right end. That is the capture's column 100 + 199 = 299 and row
    // 100, so the bytes are 43 and 100.
    EXPECT_EQ(dib[40 + 149 * 800 + 4 * 199], 299 % 256);  // the top row's last pixel
    EXPECT_EQ(dib[40 + 149 * 800 + 4 * 199 + 1], 100);
}

// A capture lost mid-drag used to leave the drag running: plain moves went on resizing.
TEST(ScreenshotSessionWinTest, LostCaptureEndsTheDrag) {
    Recorder recorder;
    const SessionServices services = injected(recorder);
    park_cursor(200, 180);
    Poster poster(kScreenshotWindowClass, {{WM_LBUTTONDOWN, MK_LBUTTON, at(100, 100)},
                                           {WM_MOUSEMOVE, MK_LBUTTON, at(200, 180)},
                                           {WM_CAPTURECHANGED, 0, 0},
                                           {WM_MOUSEMOVE, 0, at(400, 350)},
                                           {WM_KEYDOWN, 'C', 0}});
    ASSERT_TRUE(run_screenshot_session(config::ScreenshotCfg{}, services).has_value());
    ASSERT_TRUE(poster.found());
    const std::vector<std::uint8_t> dib = clipboard_dib();
    ASSERT_GE(dib.size(), 40u);
    // The size is that of the last move before the capture was lost, 200 - 100 by 180 - 100. Had
    // the later move counted, it would be 300 by 250. No other test here copies 100 x 80, so an
    // older clipboard image cannot pass for this one.
    EXPECT_EQ(le32(dib, 4), 100);
    EXPECT_EQ(le32(dib, 8), 80);
}

// Ctrl was read as it stood when the key's message was handled, so a quick Ctrl+C, released
// by then, was taken for a plain C.
TEST(ScreenshotSessionWinTest, QuickCtrlCIsReadAsOfItsKeyMessage) {
    Recorder recorder;
    SessionServices services = injected(recorder);
    // Puts the real key state back, as the injected one always says that Ctrl is held and would
    // hide the case under test.
    services.ctrl_down = default_session_services().ctrl_down;
    park_cursor(260, 230);
    Poster poster(kScreenshotWindowClass,
                  {{WM_LBUTTONDOWN, MK_LBUTTON, at(100, 100)},
                   {WM_MOUSEMOVE, MK_LBUTTON, at(260, 230)},
                   {WM_LBUTTONUP, 0, at(260, 230)}},
                  [](HWND window) {
                      // SendInput goes to whatever window has the keyboard focus, unlike a posted
                      // message, so the session must be in the foreground first. The loop below
                      // waits up to 100 * 20 ms for that.
                      SetForegroundWindow(window);
                      for (int i = 0; i < 100 && GetForegroundWindow() != window; ++i) {
                          Sleep(20);
                      }
                      INPUT keys[4] = {};
                      const WORD order[4] = {VK_CONTROL, 'C', 'C', VK_CONTROL};
                      for (int i = 0; i < 4; ++i) {
                          keys[i].type = INPUT_KEYBOARD;
                          keys[i].ki.wVk = order[i];
                          // The first two entries press Ctrl and C, the last two release C and
                          // Ctrl.
                          keys[i].ki.dwFlags = i < 2 ? 0 : KEYEVENTF_KEYUP;
                      }
                      // One call puts the four events into the input stream together, so Ctrl may
                      // well be up again by the time the window handles the C.
                      SendInput(4, keys, sizeof(INPUT));
                  });
    ASSERT_TRUE(run_screenshot_session(config::ScreenshotCfg{}, services).has_value());
    ASSERT_TRUE(poster.found());
    const std::vector<std::uint8_t> dib = clipboard_dib();
    ASSERT_GE(dib.size(), 40u);
    // 260 - 100 by 230 - 100. No other test here copies this size, so a match means that this key
    // press was taken as Ctrl+C.
    EXPECT_EQ(le32(dib, 4), 160);
    EXPECT_EQ(le32(dib, 8), 130);
}

TEST(ScreenshotSessionWinTest, CtrlAThenEnterWithAutoSaveWritesOneFile) {
    testing::TempDir dir("session");
    Recorder recorder;
    const SessionServices services = injected(recorder);
    config::ScreenshotCfg cfg;
    cfg.auto_save = true;
    // With the copy turned off, the file is the only output asked for.
    cfg.copy_to_clipboard = false;
    cfg.save_dir = core::path_to_utf8(dir.path());
    // Given without an extension; the file found below has ".png" added.
    cfg.file_name = "region";
    Poster poster(kScreenshotWindowClass, {{WM_KEYDOWN, 'A', 0}, {WM_KEYDOWN, VK_RETURN, 0}});
    ASSERT_TRUE(run_screenshot_session(cfg, services).has_value());
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "region.png");
    // A PNG file starts with the byte 0x89, and the three letters follow it.
    EXPECT_EQ(core::read_file(files[0]).value_or("").substr(1, 3), "PNG");
    EXPECT_TRUE(recorder.boxes.empty());
}

TEST(ScreenshotSessionWinTest, RightButtonCancelsWithAnOutcomeAndAFailedCaptureGivesNone) {
    Recorder recorder;
    SessionServices services = injected(recorder);
    {
        // Nothing has been selected when the button comes up, and the session still reports an
        // outcome, with the colour and width of the empty config. The block ends the poster before
        // the next session starts.
        Poster poster(kScreenshotWindowClass, {{WM_RBUTTONUP, 0, at(10, 10)}});
        const std::optional<ScreenshotSessionOutcome> outcome = run_screenshot_session({}, services);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->annot_color, "#E53935");
        EXPECT_EQ(outcome->annot_width, 7);
    }
    // No poster runs for this one, so the call has to return by itself: a window opened after the
    // failed capture would have nobody to close it.
    services.capture = [](bool) -> std::expected<core::screenshot::CapturedImage, std::string> {
        return std::unexpected(std::string("GetDC 失败"));
    };
    EXPECT_FALSE(run_screenshot_session({}, services).has_value());
    EXPECT_EQ(own_window(kScreenshotWindowClass), nullptr);
}

// The mends: a failed clipboard copy and a failed save-as write each show the warning and leave the
// session open; Esc ends it afterwards.
TEST(ScreenshotSessionWinTest, FailedCopyOrSaveAsWriteKeepsTheSessionOpen) {
    testing::TempDir dir("session");
    struct Case {
        const char* name;
        WPARAM key;
        const char* warning;
    };
    for (const Case& c :
         {Case{"copy", 'C', "warn 截图失败 | 写入图像剪贴板失败"}, Case{"save as", 'S', "warn 截图失败 | 拒绝访问"}}) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        SessionServices services = injected(recorder);
        services.copy_image = [](std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) {
            return std::expected<void, std::string>(std::unexpected(std::string("写入图像剪贴板失败")));
        };
        services.save_dialog = [&dir](const SaveDialogRequest&) { return std::optional(dir / "picked.png"); };
        services.write_file = [](const std::filesystem::path&, std::span<const std::uint8_t>) {
            return std::expected<void, std::string>(std::unexpected(std::string("拒绝访问")));
        };
        std::atomic<bool> open_after = false;
        std::vector<Post> posts = kDragAndCopy;
        posts.back().wparam = c.key;
        Poster poster(kScreenshotWindowClass, posts, [&open_after](HWND window) {
            // The key was posted just before; the pause lets the failure and its warning play out,
            // so that the visibility read next is the state after them.
            Sleep(300);
            open_after = IsWindowVisible(window) != FALSE;
            // The failed action left the window open, so something must still end the session;
            // otherwise the poster's quit message would, ten seconds later.
            PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
        });
        ASSERT_TRUE(run_screenshot_session({}, services).has_value());
        ASSERT_TRUE(poster.found());
        EXPECT_TRUE(open_after.load());
        // Exactly one box: the failure is reported once, and leaving with Esc adds nothing.
        EXPECT_EQ(recorder.boxes, std::vector<std::string>{c.warning});
        EXPECT_FALSE(std::filesystem::exists(dir / "picked.png"));
    }
}

// Nothing about text recognition is replaced by injected(), so this relies on the system under
// test having no OCR engine. The offer is declined, and its title stays the only entry.
TEST(ScreenshotSessionWinTest, CtrlOWithoutAnOcrEngineOffersTheLanguagePack) {
    Recorder recorder;
    const SessionServices services = injected(recorder);
    std::vector<Post> posts = kDragAndCopy;
    posts.back().wparam = 'O';
    Poster poster(kScreenshotWindowClass, posts);
    ASSERT_TRUE(run_screenshot_session({}, services).has_value());
    EXPECT_EQ(recorder.boxes, std::vector<std::string>{"confirm 缺少系统 OCR 语言包"});
}

// The pixel (x, y) of a 32-bit bottom-up clipboard DIB of `width` x `height`: B, G, R.
std::array<int, 3> dib_pixel(const std::vector<std::uint8_t>& dib, int width, int height, int x, int y) {
    // Row 0 of the image is stored last, so y is turned round before indexing. In a 200 x 150
    // image, (100, 50) lies in stored row 99, at 40 + (99 * 200 + 100) * 4 = 79640. The caller has
    // checked that the block is large enough.
    const std::size_t at = 40 + (std::size_t(height - 1 - y) * width + x) * 4;
    return {dib[at], dib[at + 1], dib[at + 2]};
}

// Whether the screen pixel at `p` shows `colour` (within 3 per channel) within 5 s.
bool wait_for_screen_colour(POINT p, COLORREF colour) {
    for (int i = 0; i < 250; ++i) {
        HDC screen = GetDC(nullptr);
        // A failed read gives CLR_INVALID, whose channels are 255 each; that does not match the
        // green asked for here, so the wait just goes on.
        const COLORREF seen = GetPixel(screen, p.x, p.y);
        ReleaseDC(nullptr, screen);
        const auto close = [](int a, int b) { return a - b <= 3 && b - a <= 3; };
        if (close(GetRValue(seen), GetRValue(colour)) && close(GetGValue(seen), GetGValue(colour)) &&
            close(GetBValue(seen), GetBValue(colour))) {
            return true;
        }
        Sleep(20);
    }
    return false;
}

// "rect" on the toolbar, a drag inside the selection and Ctrl+C: the rectangle is in the copied
// image; Ctrl+Z before the copy takes it out again.
TEST(ScreenshotSessionWinTest, RectangleToolDrawsIntoTheCopyAndCtrlZRemovesIt) {
    // The toolbar under the 200 x 150 selection at (100, 100), as the window lays it out.
    const ToolbarLayout toolbar = toolbar_layout({.selection = {100, 100, 200, 150},
                                                  .window_width = 800,
                                                  .window_height = 600,
                                                  .scale = static_cast<float>(dialog_scale(UiScale.load(), 96)),
                                                  .english = false,
                                                  .tool = Tool::None,
                                                  .width = 7,
                                                  .colour_name = "#E53935"});
    const RectF rect_button = toolbar.buttons[0].rect;
    // The button is picked by its index, so its id is checked before the click is aimed: a changed
    // order stops the test instead of pressing another tool.
    ASSERT_EQ(toolbar.buttons[0].id, "rect");
    const LPARAM on_rect =
        at(static_cast<int>(rect_button.x + rect_button.w / 2), static_cast<int>(rect_button.y + rect_button.h / 2));
    // Left of the "finish" label, inside its fill.
    const RectF finish = toolbar.buttons[13].rect;
    ASSERT_EQ(toolbar.buttons[13].id, "finish");
    // Read as a screen point later on, which takes the window's origin to be the screen's.
    const POINT finish_probe{static_cast<int>(finish.x + 4), static_cast<int>(finish.y + finish.h / 2)};
    struct Case {
        bool undo;
        std::array<int, 3> edge;  // crop pixel (100, 50), on the rectangle's top edge
    };
    // The mark is "#E53935"; without it the capture's pixel (200, 150) shows.
    for (const Case& c : {Case{false, {0x35, 0x39, 0xE5}}, Case{true, {200, 150, 90}}}) {
        SCOPED_TRACE(c.undo);
        Recorder recorder;
        const SessionServices services = injected(recorder);
        park_cursor(300, 250);
        // Presses the tool's button, then drags from (150, 150) to (250, 200). Measured from the
        // selection's corner at (100, 100), the rectangle runs from (50, 50) to (150, 100), which
        // puts the probed pixel (100, 50) in the middle of its top edge.
        std::vector<Post> draw = {{WM_LBUTTONDOWN, MK_LBUTTON, on_rect},      {WM_LBUTTONUP, 0, on_rect},
                                  {WM_LBUTTONDOWN, MK_LBUTTON, at(150, 150)}, {WM_MOUSEMOVE, MK_LBUTTON, at(200, 170)},
                                  {WM_MOUSEMOVE, MK_LBUTTON, at(250, 200)},   {WM_LBUTTONUP, 0, at(250, 200)}};
        if (c.undo) {
            draw.push_back({WM_KEYDOWN, 'Z', 0});
        }
        draw.push_back({WM_KEYDOWN, 'C', 0});
        // A plain bool will do although the poster's thread writes it: it is read only after
        // found() has joined that thread.
        bool toolbar_shown = false;
        // The toolbar's zones exist once it was painted: wait for its "finish" button on the screen.
        Poster poster(kScreenshotWindowClass,
                      {{WM_LBUTTONDOWN, MK_LBUTTON, at(100, 100)},
                       {WM_MOUSEMOVE, MK_LBUTTON, at(300, 250)},
                       {WM_LBUTTONUP, 0, at(300, 250)}},
                      [&](HWND window) {
                          // The drawing is posted even when the wait fails, so the final Ctrl+C
                          // can still end the session and the failure shows up in the check of
                          // `toolbar_shown`.
                          toolbar_shown = wait_for_screen_colour(finish_probe, RGB(0x1E, 0x9E, 0x62));
                          for (const Post& p : draw) {
                              PostMessageW(window, p.message, p.wparam, p.lparam);
                              Sleep(30);
                          }
                      });
        ASSERT_TRUE(run_screenshot_session(config::ScreenshotCfg{}, services).has_value());
        ASSERT_TRUE(poster.found());
        EXPECT_TRUE(toolbar_shown);
        EXPECT_TRUE(recorder.boxes.empty());
        const std::vector<std::uint8_t> dib = clipboard_dib();
        ASSERT_GE(dib.size(), 40u + 200 * 150 * 4);
        ASSERT_EQ(le32(dib, 4), 200);
        ASSERT_EQ(le32(dib, 8), 150);
        const std::array<int, 3> edge = dib_pixel(dib, 200, 150, 100, 50);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(edge[i], c.edge[i], 2) << i;
        }
        // Inside and outside the rectangle the capture is untouched.
        EXPECT_EQ(dib_pixel(dib, 200, 150, 100, 75), (std::array<int, 3>{200, 175, 90}));
        // Crop pixels (100, 75) and (20, 20) are the capture's (200, 175) and (120, 120), each
        // with 90 as its third byte.
        EXPECT_EQ(dib_pixel(dib, 200, 150, 20, 20), (std::array<int, 3>{120, 120, 90}));
    }
}

// A 200 x 150 grey crop with a red 4-wide rectangle, through the surface and, when the surface
// fails, through the software path.
TEST(AnnotationSurfaceWinTest, RectangleChangesOnlyItsOutlineWithOpaqueAlphaAndAFailedSurfaceStamps) {
    core::screenshot::CapturedImage grey;
    grey.width = 200;
    grey.height = 150;
    grey.rect = {0, 0, 200, 150};
    grey.pixels.assign(200 * 150 * 4, 128);
    // The fill above set the alpha to 128 as well; every fourth byte is now made opaque.
    for (std::size_t i = 3; i < grey.pixels.size(); i += 4) {
        grey.pixels[i] = 255;
    }
    // The first four numbers are two corners, (40, 30) and (160, 120), not a corner and a size;
    // the bounds tested below follow from them.
    const std::vector<Annotation> marks = {RectangleMark{{40, 30, 160, 120, 0xFF0000FF, 4}}};
    int failed_makes = 0;
    const SurfaceMaker failing = [&failed_makes](int, int) -> std::expected<win::DibSurface, std::string> {
        ++failed_makes;
        return std::unexpected(std::string("CreateDCRenderTarget: E_FAIL"));
    };
    struct Case {
        const char* name;
        SurfaceMaker maker;
    };
    for (const Case& c : {Case{"direct2d", &win::DibSurface::create}, Case{"failing surface", failing}}) {
        SCOPED_TRACE(c.name);
        // Passes the case's surface maker on to the drawing, so both cases share one path up to
        // the point where the surface is made.
        const ShapeDrawer drawer = [&c](std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> px,
                                        std::span<const Annotation> a,
                                        PointF offset) { return draw_shapes_direct2d(w, h, px, a, offset, c.maker); };
        const std::optional<RenderedImage> image = render_annotated(CropBox{0, 0, 200, 150}, grey, marks, drawer);
        ASSERT_TRUE(image.has_value());
        ASSERT_EQ(image->pixels.size(), grey.pixels.size());
        int changed = 0;
        for (int y = 0; y < 150; ++y) {
            for (int x = 0; x < 200; ++x) {
                const std::uint8_t* p = image->pixels.data() + (std::size_t(y) * 200 + x) * 4;
                ASSERT_EQ(p[3], 255) << x << ", " << y;
                // Outside 4 px of the outline nothing changes.
                const bool near_x = x >= 36 && x <= 164 && y >= 26 && y <= 124;
                // More than 4 px inside the outline: columns 45 to 155 and rows 35 to 115.
                // Together with the outer bounds this leaves a band around the line where the
                // stroke and its softened edges may differ between the two ways of drawing.
                const bool inner = x > 44 && x < 156 && y > 34 && y < 116;
                if (!near_x || inner) {
                    ASSERT_EQ(p[0] + p[1] + p[2], 3 * 128) << x << ", " << y;
                }
                changed += (p[0] != 128 || p[1] != 128 || p[2] != 128) ? 1 : 0;
            }
        }
        // A low bound that only shows the outline was drawn: it is 2 * (120 + 90) = 420 px long
        // and 4 wide, so about 1680 pixels are expected.
        EXPECT_GT(changed, 4 * 100);
        // The middle of the top edge, column 100 of row 30. Bytes run blue, green, red, so index 2
        // must be full and index 1 nearly zero.
        const std::uint8_t* on_top = image->pixels.data() + (std::size_t(30) * 200 + 100) * 4;
        EXPECT_EQ(on_top[2], 255);
        EXPECT_LE(on_top[1], 2);
    }
    // The failing maker is asked once for the whole image: the drawing falls back at once and does
    // not try the surface again.
    EXPECT_EQ(failed_makes, 1);
}

TEST(OcrTipDialogWinTest, TheTickIsReadOnOkAndLostOnClose) {
    struct Case {
        bool tick;
        UINT message;
        WPARAM wparam;
        bool ticked;
    };
    // OK and Enter both hand back the tick as it stands, while closing the window drops it even
    // when it is set.
    for (const Case& c : {Case{true, WM_COMMAND, IDOK, true}, Case{false, WM_COMMAND, IDOK, false},
                          Case{true, WM_KEYDOWN, VK_RETURN, true}, Case{true, WM_CLOSE, 0, false}}) {
        SCOPED_TRACE(::testing::Message() << c.tick << " " << c.message);
        std::wstring title;
        Poster poster(kOcrTipDialogClass, {}, [&c, &title](HWND dialog) {
            wchar_t text[32] = {};
            GetWindowTextW(dialog, text, 32);
            title = text;
            if (c.tick) {
                // Sent, not posted: the call returns once the box is ticked, so the message that
                // ends the dialog cannot come first.
                SendMessageW(GetDlgItem(dialog, kOcrTipCheckId), BM_SETCHECK, BST_CHECKED, 0);
            }
            // Enter reaches the loop through the queue of the dialog's thread.
            PostMessageW(c.message == WM_KEYDOWN ? GetDlgItem(dialog, IDOK) : dialog, c.message, c.wparam, 0);
        });
        EXPECT_EQ(run_ocr_tip_dialog(), c.ticked);
        ASSERT_TRUE(poster.found());
        EXPECT_EQ(title, L"识字完成");
    }
}

// The mend: a quit message ends each loop and is posted again, so the program's loop still ends.
TEST(ScreenshotLoopsWinTest, AQuitMessageEndsTheLoopAndStaysForTheCaller) {
    const DWORD thread = GetCurrentThreadId();
    const auto quit_when_shown = [thread](const wchar_t* cls) {
        // The 7 marks this quit message. The poster's own rescue quit carries 0, so a loop that
        // ended only through the rescue does not pass.
        return std::make_unique<Poster>(cls, std::vector<Post>{},
                                        [thread](HWND) { PostThreadMessageW(thread, WM_QUIT, 7, 0); });
    };
    const auto quit_waiting = [] {
        MSG msg{};
        // Looks without waiting and takes the message out, since one left in the queue would end
        // the next block's loop at once.
        const bool found = PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
        return found && msg.wParam == 7;
    };
    Recorder recorder;
    const SessionServices services = injected(recorder);
    {
        auto poster = quit_when_shown(kScreenshotWindowClass);
        EXPECT_TRUE(run_screenshot_session({}, services).has_value());
        // Waits for the poster first, so that no quit message can still arrive from it after the
        // queue has been looked at.
        EXPECT_TRUE(poster->found());
        EXPECT_TRUE(quit_waiting());
    }
    {
        auto poster = quit_when_shown(kWindowPickClass);
        const core::screenshot::CapturedImage image = test_capture();
        const auto picked = run_window_pick(image, {whole_desktop_candidate(800, 600)}, 0);
        ASSERT_TRUE(picked.has_value());
        // The outer value says that the pick itself worked, the empty inner one that no window was
        // chosen.
        EXPECT_FALSE(picked->has_value());
        EXPECT_TRUE(poster->found());
        EXPECT_TRUE(quit_waiting());
    }
    {
        auto poster = quit_when_shown(kOcrTipDialogClass);
        EXPECT_FALSE(run_ocr_tip_dialog());
        EXPECT_TRUE(poster->found());
        EXPECT_TRUE(quit_waiting());
    }
    EXPECT_EQ(own_window(kScreenshotWindowClass), nullptr);
    EXPECT_EQ(own_window(kWindowPickClass), nullptr);
}

// A top-level test window with a title.
HWND titled_window(const wchar_t* title, RECT box) {
    // Uses the system's STATIC class, so no class has to be registered. `box` holds edges, not a
    // size, and the caller destroys the window.
    HWND w = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", title, WS_POPUP | WS_VISIBLE, box.left, box.top,
                             box.right - box.left, box.bottom - box.top, nullptr, nullptr, GetModuleHandleW(nullptr),
                             nullptr);
    // Raises the window without activating it, so of two windows made in a row the later one lies
    // on top.
    SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return w;
}

std::optional<std::size_t> index_of(const std::vector<WindowCandidate>& candidates, std::string_view title) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].title == title) {
            return i;
        }
    }
    return std::nullopt;
}

TEST(WindowPickWinTest, OverlappingWindowsComeInZOrderAndEnterTakesTheTopOne) {
    HWND below = titled_window(L"下面的窗口", {100, 100, 500, 400});
    HWND above = titled_window(L"上面的窗口", {200, 150, 400, 300});
    Sleep(100);
    std::vector<WindowCandidate> candidates = collect_window_candidates({0, 0, 1280, 800});
    // Added behind the real windows, because the earlier entries are the ones nearer the top.
    candidates.push_back(whole_desktop_candidate(1280, 800));
    const std::optional<std::size_t> top = index_of(candidates, "上面的窗口");
    const std::optional<std::size_t> under = index_of(candidates, "下面的窗口");
    ASSERT_TRUE(top && under);
    EXPECT_LT(*top, *under);
    // The edges (200, 150, 400, 300) come back as a position and a size: 400 - 200 = 200 wide and
    // 300 - 150 = 150 high.
    EXPECT_EQ(candidates[*top], (WindowCandidate{"上面的窗口", 200, 150, 200, 150}));
    EXPECT_EQ(candidates.back().title, "整个桌面");
    // The point lies in both test windows, so the order decides, and the upper one must win.
    EXPECT_EQ(pick_window_at(candidates, 250, 200), top);

    core::screenshot::CapturedImage image;
    image.width = 1280;
    image.height = 800;
    image.rect = {0, 0, 1280, 800};
    image.pixels.assign(1280 * 800 * 4, 255);
    {
        Poster poster(kWindowPickClass, {{WM_MOUSEMOVE, 0, at(250, 200)}, {WM_KEYDOWN, VK_RETURN, 0}});
        const auto picked = run_window_pick(image, candidates, std::nullopt);
        ASSERT_TRUE(picked.has_value()) << picked.error();
        ASSERT_TRUE(picked->has_value());
        EXPECT_EQ(**picked, candidates[*top]);
    }
    {
        Poster poster(kWindowPickClass, {{WM_MOUSEMOVE, 0, at(150, 120)}, {WM_KEYDOWN, VK_ESCAPE, 0}});
        // The pointer is over the lower window only and the upper one is handed in as the starting
        // choice; Esc has to drop both.
        const auto picked = run_window_pick(image, candidates, top);
        ASSERT_TRUE(picked.has_value()) << picked.error();
        EXPECT_FALSE(picked->has_value());
    }
    {
        // A click over no window at all takes the whole desktop.
        Poster poster(kWindowPickClass, {{WM_MOUSEMOVE, 0, at(900, 700)}, {WM_LBUTTONUP, 0, at(900, 700)}});
        // (900, 700) lies beyond the right and bottom edges of both test windows, which end at
        // (500, 400) at most.
        const auto picked = run_window_pick(image, candidates, std::nullopt);
        ASSERT_TRUE(picked.has_value() && picked->has_value());
        EXPECT_EQ((*picked)->title, "整个桌面");
    }
    EXPECT_EQ(own_window(kWindowPickClass), nullptr);
    DestroyWindow(above);
    DestroyWindow(below);
}

}  // namespace
}  // namespace kx::ui::screenshot_window
