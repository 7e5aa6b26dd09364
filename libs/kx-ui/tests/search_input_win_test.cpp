/*
 * A real search window is driven through Win32 messages, and its state, rectangle, text, colours
 * and screen pixels are then checked. The fixture creates the window, replaces its shell and
 * preview start with recorders, and feeds it modifier keys from a member instead of the keyboard.
 * Posted messages and timers take effect only once the thread pumps messages, so tests post, pump
 * and then look, while sent messages act before the call returns. Results are written straight
 * into the window's state where a test needs rows.
 */
#include "kx/ui/search_window/search_input_win.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/language.h"
#include "kx/core/palette.h"
#include "kx/core/paths.h"
#include "kx/testing/screen_capture_win.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/search_window/search_window_win.h"
#include "search_window_test_support.h"

#include <windows.h>

namespace kx::ui::search_window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void pump_for(std::chrono::milliseconds span) {
    kx::testing::pump_messages_for(span);
}

// The buffer has room for the terminating null, and is then cut to the count actually copied,
// because the length call may report more than the text holds. An empty EDIT gives an empty
// string.
std::wstring edit_text(HWND edit) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
    return text;
}

search::SearchHit file_hit(int number) {
    search::SearchHit hit;
    hit.name = "f" + std::to_string(number) + ".txt";
    hit.path = "C:\\T\\";
    hit.path.append(hit.name);
    return hit;
}

// A real search window whose query jobs find nothing and whose shell and previews are recorded.
class SearchInputWinTest : public ::testing::Test {
protected:
    // The modifier hook is in place before the window exists, and the link goes in with the
    // options. The shell and preview recorders can only be set afterwards, on the state that
    // creation returns.
    void SetUp() override {
        win::set_search_key_modifiers_for_testing([this] { return mods_; });
        win::SearchWindowOptions options;
        options.link = link_;
        auto made = win::create_search_window(config_, palette_, std::move(options));
        // A failure here skips the test body, but TearDown still runs, which is why TearDown
        // checks state_ before destroying the window.
        ASSERT_TRUE(made.has_value()) << made.error();
        hwnd_ = made->hwnd;
        state_ = std::move(made->state);
        state_->services.shell = shell_;
        state_->services.start_preview = [this](SearchWindowState& s) { previews_.push_back(s.selected); };
        edit_ = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(state_->edit));
    }
    void TearDown() override {
        if (state_) {
            win::destroy_search_window(std::move(state_), hwnd_);
        }
        // The hook captured this fixture's address, so it is replaced by an empty one before the
        // fixture goes away.
        win::set_search_key_modifiers_for_testing({});
    }

    void show() {
        toggle_search_window(*state_);
        pump_for(100ms);
    }

    // Rows bypass the query job and the result slot: row k is simply fk.txt, which lets a test
    // name the path it expects from its selected index.
    void fill_results(int count) {
        state_->results.clear();
        for (int k = 0; k < count; ++k) {
            state_->results.emplace_back(file_hit(k));
        }
    }

    config::AppConfig config_;
    palette::ThemePalette palette_ = palette::resolve_theme_palette("light");
    void save_window_shot(const fs::path& dir, const std::string& name);

    std::shared_ptr<testing::QuietLink> link_ = std::make_shared<testing::QuietLink>();
    std::shared_ptr<testing::RecordingShell> shell_ = std::make_shared<testing::RecordingShell>();
    std::unique_ptr<SearchWindowState> state_;
    HWND hwnd_ = nullptr;
    HWND edit_ = nullptr;
    // The hook reads this at the moment it is called, so a test can change the modifiers between
    // two keys.
    KeyModifiers mods_;
    // Each preview start adds the row selected at that moment, so the size counts starts.
    std::vector<std::uint64_t> previews_;
};

TEST_F(SearchInputWinTest, TypingQuicklyStartsOneQueryAfterTheTabsPause) {
    struct Case {
        std::uint8_t tab;
        std::chrono::milliseconds pause;
    };
    // The two tabs have different pauses, 260 ms and 140 ms, so a window that used one pause for
    // both would fail one of the bounds below.
    for (const Case c : {Case{2, 260ms}, Case{0, 140ms}}) {
        SCOPED_TRACE(c.tab);
        state_->tab = static_cast<SearchTab>(c.tab);
        const std::uint64_t before = state_->search_generation;
        const wchar_t* texts[] = {L"r", L"re", L"rep", L"repo", L"repor"};
        const auto first = Clock::now();
        auto last = first;
        for (const wchar_t* text : texts) {
            // The change notice arms the timer before SetWindowTextW returns.
            ASSERT_TRUE(SetWindowTextW(edit_, text));
            last = Clock::now();
            std::this_thread::sleep_for(15ms);
        }
        // The burst has to fit well inside the shorter pause of 140 ms to count as quick typing. A
        // stalled machine fails here, with a clear cause.
        ASSERT_LT(last - first, 100ms);
        ASSERT_TRUE(kx::testing::pump_messages_until([&] { return state_->search_generation != before; }, 2s));
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last);
        EXPECT_GE(waited, c.pause);
        // The first query has already started. Pumping for longer than another pause gives a
        // left-over timer the chance to start a second one, which the generation count would show.
        pump_for(c.pause + 200ms);
        EXPECT_EQ(state_->search_generation, before + 1);
        // The bar after the text matters: it shows that the query used the whole last text and not
        // a longer or shorter one.
        EXPECT_TRUE(state_->query_signature.starts_with("repor|"));
    }
}

// The light theme's text #1B2430 and background #F6F8FC: the EDIT's text cells and the brush behind
// them take the same colours, red first.
TEST_F(SearchInputWinTest, TheEditIsColouredWithThePalettesTextAndBackground) {
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    // Windows sends this message to an EDIT's parent before painting. Sending it by hand with a
    // memory DC lets the test read back the colours the handler set, and the returned brush,
    // without painting anything.
    const auto brush = reinterpret_cast<HBRUSH>(
        SendMessageW(hwnd_, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(edit_)));
    const COLORREF text = GetTextColor(dc);
    const COLORREF background = GetBkColor(dc);
    DeleteDC(dc);
    EXPECT_EQ(text, RGB(0x1B, 0x24, 0x30));
    EXPECT_EQ(background, RGB(0xF6, 0xF8, 0xFC));
    ASSERT_NE(brush, nullptr);
    LOGBRUSH described{};
    ASSERT_EQ(GetObjectW(brush, sizeof described, &described), static_cast<int>(sizeof described));
    EXPECT_EQ(described.lbColor, RGB(0xF6, 0xF8, 0xFC));
}

TEST_F(SearchInputWinTest, UpAtTheFirstRowAndDownAtTheLastChangeNothing) {
    fill_results(3);
    struct Case {
        std::uint64_t from;
        WPARAM key;
        std::uint64_t to;
    };
    // The third case is the control: the same kind of message does move the selection and starts
    // one preview, so the first two cases do not pass merely because keys are ignored.
    for (const Case c : {Case{0, VK_UP, 0}, Case{2, VK_DOWN, 2}, Case{0, VK_DOWN, 1}}) {
        SCOPED_TRACE(c.key);
        previews_.clear();
        state_->selected = c.from;
        ASSERT_TRUE(PostMessageW(hwnd_, WM_KEYDOWN, c.key, 0));
        pump_for(50ms);
        EXPECT_EQ(state_->selected, c.to);
        EXPECT_EQ(previews_.size(), c.from == c.to ? 0u : 1u);
    }
}

TEST_F(SearchInputWinTest, F11CoversTheWorkAreaAndASecondF11Restores) {
    RECT before{};
    ASSERT_TRUE(GetWindowRect(hwnd_, &before));
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));

    ASSERT_TRUE(PostMessageW(hwnd_, WM_KEYDOWN, VK_F11, 0));
    pump_for(50ms);
    RECT now{};
    ASSERT_TRUE(GetWindowRect(hwnd_, &now));
    EXPECT_TRUE(EqualRect(&now, &work));
    EXPECT_TRUE(state_->maximized);
    // The preview follows the same share and bounds as maximized_preview_width: a work area 1920
    // wide gives 806.4, which is cut to 760.
    EXPECT_FLOAT_EQ(state_->preview_width,
                    std::clamp(0.42f * static_cast<float>(work.right - work.left), 420.0f, 760.0f));

    ASSERT_TRUE(PostMessageW(hwnd_, WM_KEYDOWN, VK_F11, 0));
    pump_for(50ms);
    ASSERT_TRUE(GetWindowRect(hwnd_, &now));
    EXPECT_TRUE(EqualRect(&now, &before));
    EXPECT_FALSE(state_->maximized);
    EXPECT_FLOAT_EQ(state_->preview_width, 420.0f);
}

TEST_F(SearchInputWinTest, EnterAndEscTypedInTheEditReachTheWindowAndInsertNothing) {
    show();
    fill_results(2);
    state_->selected = 1;
    ASSERT_TRUE(SetWindowTextW(edit_, L"abc"));
    SetFocus(edit_);

    // The key press and its character are posted as a pair, as typing would deliver them. The
    // press must open row 1, and the character must not end up in the text.
    ASSERT_TRUE(PostMessageW(edit_, WM_KEYDOWN, VK_RETURN, 0x001C0001));
    ASSERT_TRUE(PostMessageW(edit_, WM_CHAR, L'\r', 0x001C0001));
    pump_for(80ms);
    EXPECT_EQ(shell_->calls, std::vector<std::string>{"open|C:\\T\\f1.txt|open|"});
    EXPECT_FALSE(IsWindowVisible(hwnd_));
    EXPECT_EQ(edit_text(edit_), L"abc");

    // Enter has just hidden the window, so this toggle shows it again for the Escape half.
    show();
    ASSERT_TRUE(IsWindowVisible(hwnd_));
    ASSERT_TRUE(PostMessageW(edit_, WM_KEYDOWN, VK_ESCAPE, 0x00010001));
    ASSERT_TRUE(PostMessageW(edit_, WM_CHAR, 27, 0x00010001));
    pump_for(80ms);
    EXPECT_FALSE(IsWindowVisible(hwnd_));
    EXPECT_FALSE(state_->visible);
    EXPECT_EQ(edit_text(edit_), L"abc");
}

TEST_F(SearchInputWinTest, SpaceAndCtrlCInTheEditStayTheEdits) {
    show();
    fill_results(2);
    ASSERT_TRUE(SetWindowTextW(edit_, L"ab"));
    SetFocus(edit_);
    // The caret goes behind "ab", so the typed blank must appear at the end and the expected text
    // is exact.
    SendMessageW(edit_, EM_SETSEL, 2, 2);
    previews_.clear();

    // Sent, not posted: TranslateMessage would add characters from the real keyboard state.
    SendMessageW(edit_, WM_KEYDOWN, VK_SPACE, 0x00390001);
    SendMessageW(edit_, WM_CHAR, L' ', 0x00390001);
    mods_ = {.ctrl = true};
    SendMessageW(edit_, WM_KEYDOWN, 'C', 0x002E0001);
    pump_for(80ms);
    EXPECT_EQ(edit_text(edit_), L"ab ");
    EXPECT_TRUE(previews_.empty());
    EXPECT_TRUE(shell_->calls.empty());
    EXPECT_TRUE(IsWindowVisible(hwnd_));
}

TEST_F(SearchInputWinTest, AltPInTheEditTogglesThePreviewAndCtrlEOnlyWithCtrl) {
    show();
    const bool preview = state_->preview_visible;
    mods_ = {.alt = true};
    // Windows reports a key held with Alt as WM_SYSKEYDOWN, so the EDIT has to pass on that
    // message as well as WM_KEYDOWN.
    ASSERT_TRUE(PostMessageW(edit_, WM_SYSKEYDOWN, 'P', 0x20190001));
    pump_for(50ms);
    EXPECT_NE(state_->preview_visible, preview);

    const bool filters = state_->filters_visible;
    // Both E presses are the same message; mods_ alone differs. The plain press goes first and
    // must leave the filters as they were.
    mods_ = {};
    ASSERT_TRUE(PostMessageW(edit_, WM_KEYDOWN, 'E', 0x00120001));
    pump_for(50ms);
    EXPECT_EQ(state_->filters_visible, filters);
    mods_ = {.ctrl = true};
    ASSERT_TRUE(PostMessageW(edit_, WM_KEYDOWN, 'E', 0x00120001));
    pump_for(50ms);
    EXPECT_NE(state_->filters_visible, filters);
}

// Pixels of `shot` within 12 of the hint's grey on each channel.
int hint_pixels(const kx::testing::Capture& shot) {
    int count = 0;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            // The capture gives its channels as blue, green, red, so the names are bound in that
            // order.
            const auto [b, g, r] = shot.bgr(x, y);
            if (std::abs(r - 138) <= 12 && std::abs(g - 142) <= 12 && std::abs(b - 150) <= 12) {
                ++count;
            }
        }
    }
    return count;
}

// The window as shown, kept in the test's folder and, when KX_SEARCH_HINT_SHOT names a prefix,
// copied there for a look.
void SearchInputWinTest::save_window_shot(const fs::path& dir, const std::string& name) {
    RECT window{};
    ASSERT_TRUE(GetWindowRect(hwnd_, &window));
    const fs::path file = dir / (name + ".png");
    EXPECT_EQ(kx::testing::save_png(kx::testing::capture_screen(window), file), "");
    if (const char* out = std::getenv("KX_SEARCH_HINT_SHOT"); out != nullptr && *out != '\0') {
        // The extra copy is a convenience: its error lands in ec and is dropped, so a bad prefix
        // cannot fail the test. A prefix of "shots/a" and the name "hint-en" give
        // "shots/a-hint-en.png".
        std::error_code ec;
        fs::copy_file(file, core::path_from_utf8(std::string(out) + "-" + name + ".png"),
                      fs::copy_options::overwrite_existing, ec);
    }
}

TEST_F(SearchInputWinTest, EmptyEditShowsTheHintInBothLanguagesAndTypedTextHidesIt) {
    kx::testing::TempDir dir;
    // Under Wine the Direct2D window target presents over the child EDIT whatever the clipping
    // style, so the screen would never show the box; without a target the window paints nothing
    // and the EDIT is what the screen shows.
    state_->target.reset();
    show();
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english);
        const kx::testing::UiLanguageScope language(english);
        ASSERT_TRUE(SetWindowTextW(edit_, L""));
        // The language has changed since the last paint, and setting an already empty text need
        // not repaint, so the EDIT is forced to draw before the screen is read.
        RedrawWindow(edit_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        RECT box{};
        ASSERT_TRUE(GetWindowRect(edit_, &box));
        const kx::testing::Capture hinted =
            kx::testing::capture_screen_when(box, [](const kx::testing::Capture& c) { return hint_pixels(c) > 40; });
        // The count is taken again because waiting for a capture asserts nothing by itself. It
        // also sets the scale for the check after typing: 400 hint pixels shown mean fewer than 40
        // may remain.
        const int shown = hint_pixels(hinted);
        EXPECT_GT(shown, 40);

        save_window_shot(dir.path(), english ? "hint-en" : "hint-zh");

        // Typed one character at a time, as the keyboard does.
        for (const wchar_t c : std::wstring_view(L"report")) {
            SendMessageW(edit_, WM_CHAR, c, 1);
        }
        const kx::testing::Capture typed = kx::testing::capture_screen_when(
            box, [shown](const kx::testing::Capture& c) { return hint_pixels(c) < shown / 10; });
        // A tenth is allowed, not zero, because the smoothed edges of typed letters can fall
        // within the hint's range of grey.
        EXPECT_LT(hint_pixels(typed), shown / 10);
        save_window_shot(dir.path(), english ? "typed-en" : "typed-zh");
    }
}

}  // namespace
}  // namespace kx::ui::search_window
