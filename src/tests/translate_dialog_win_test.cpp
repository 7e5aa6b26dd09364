// The quick-translate dialog on threads of its own, driven with posted keys and commands under
// Wine. Ctrl is read through the test's own flag; translation starts are recorded, or go through
// `start_translation` to an in-process fake of both services.
#include "controller/translate_dialog_win.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "controller/controller.h"
#include "controller/translate_dialog.h"
#include "kx/core/diagnostics.h"
#include "kx/core/native/foreground_win.h"
#include "kx/core/native/input_win.h"
#include "kx/services/translate/translate.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/wait.h"
#include "kx/ui/d2d.h"
#include "kx/ui/ui_scale.h"
#include "kx/ui/win/dib_surface.h"
#include "kx/ui/win/menu.h"
#include "kx/ui/win/render_target.h"
#include "null_host_platform.h"

#include <windows.h>

namespace kx::app {
namespace {

using Starts = std::vector<std::string>;
using kx::testing::wait_until;

// A class name longer than 63 characters would be cut by the buffer and then fail to match. A
// destroyed window yields length 0, which counts as no dialog.
bool is_translate_dialog(HWND window) {
    wchar_t name[64] = {};
    return GetClassNameW(window, name, 64) > 0 && std::wstring_view(name) == kTranslateDialogClass;
}

// The dialog among the thread's top-level windows, or null.
HWND dialog_of_thread(DWORD thread_id) {
    // The callback has no capture, as a Win32 callback must be a plain function pointer, so the
    // result travels through the LPARAM as the address of `found`.
    HWND found = nullptr;
    EnumThreadWindows(
        thread_id,
        [](HWND window, LPARAM out) -> BOOL {
            if (is_translate_dialog(window)) {
                *reinterpret_cast<HWND*>(out) = window;
                // FALSE ends the enumeration at the first match; `found` stays null when no window
                // of the thread matches.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Every dialog of this process now, whichever thread runs it.
std::vector<HWND> open_dialogs() {
    std::vector<HWND> out;
    // Each step passes the previous hit as the window to search after, so the walk moves on
    // through the top-level windows until no further one has the class.
    for (HWND w = FindWindowExW(nullptr, nullptr, kTranslateDialogClass, nullptr); w != nullptr;
         w = FindWindowExW(nullptr, w, kTranslateDialogClass, nullptr)) {
        out.push_back(w);
    }
    return out;
}

std::wstring text_of(HWND window) {
    // One extra character leaves room for the terminator that GetWindowTextW writes. The reported
    // length may exceed the real one, so the string is cut to the count actually copied. For a
    // null window both calls give 0 and the result is empty.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The message is answered on the dialog's thread, so this blocks until that thread handles it. A
// missing control gives a null handle, which reads as not checked.
bool checked(HWND dialog, int id) {
    return SendMessageW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// GetFocus would see only the calling thread's own queue, so the focus of a dialog on another
// thread is read through GetGUIThreadInfo. That call fails unless `cbSize` is set first.
HWND focus_of_thread(DWORD thread_id) {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    return GetGUIThreadInfo(thread_id, &info) ? info.hwndFocus : nullptr;
}

// The input box takes the focus last before a preset's translation and the loop; the dialog's
// thread answers a sent message only from its loop.
bool wait_until_looping(HWND dialog) {
    const DWORD thread_id = GetWindowThreadProcessId(dialog, nullptr);
    // The input box is looked up again on each try, because the dialog window can exist before its
    // controls do.
    const bool focused = wait_until([&] {
        HWND input = GetDlgItem(dialog, kTranslateInputId);
        return input != nullptr && focus_of_thread(thread_id) == input;
    });
    if (!focused) {
        return false;
    }
    // WM_NULL has no effect of its own; what counts is that the call returns only after the
    // dialog's thread has answered. By then the start made for a preset text is over, so tests may
    // read the recorded starts without polling.
    SendMessageW(dialog, WM_NULL, 0, 0);
    return true;
}

// The surface's pixels after a frame of a red square and a text; empty on a failure.
std::vector<std::uint8_t> drawn_pixels(ui::win::DibSurface& surface) {
    auto canvas = surface.begin_draw();
    if (!canvas) {
        ADD_FAILURE() << canvas.error();
        return {};
    }
    canvas->fill_rect({0, 0, 16, 16}, 0xFF0000FF);
    canvas->draw_text("WM 翻译", {0, 16, 64, 32}, {.size = 20}, 0xFFFFFFFF);
    // The frame must end before the pixels are read, since drawing may be pending until then.
    if (auto ended = surface.end_draw(); !ended) {
        ADD_FAILURE() << ended.error();
        return {};
    }
    // `pixels()` is only a view of the surface, so the bytes are copied out and stay valid when
    // the surface goes away.
    const std::span<const std::uint8_t> p = surface.pixels();
    return {p.begin(), p.end()};
}

// A shown window of this thread gets a render target and one frame with a text; both go again.
bool draw_in_a_shown_window() {
    // STATIC is a system class, so no window class has to be registered.
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) {
        return false;
    }
    // Shown without activation, so the focus stays where it was.
    ShowWindow(window, SW_SHOWNOACTIVATE);
    bool drawn = false;
    // The frame and the target live in these nested scopes, so both are released before
    // DestroyWindow takes away the window they draw to.
    if (auto target = ui::win::create_render_target(window, 64, 64, 96.0f)) {
        if (auto frame = ui::win::begin_frame(*target, 0xFF00FF00)) {
            frame->canvas().draw_text("WM", {0, 0, 64, 64}, {.size = 20}, 0xFFFFFFFF);
            drawn = frame->end().has_value();
        }
    }
    DestroyWindow(window);
    return drawn;
}

// The key is posted, not sent, so it passes through the queue and message loop of the dialog as a
// typed key would. A failed ASSERT leaves only this helper; the calling test goes on.
void post_key(HWND window, WPARAM vk) {
    ASSERT_TRUE(PostMessageW(window, WM_KEYDOWN, vk, 1));
}

// One `translate_dialog` on a thread the test joins.
struct RunningDialog {
    std::thread thread;
    // Written by the dialog's thread and polled by the test's, hence atomic, like `ended`. Zero
    // means that the thread has not yet reported itself.
    std::atomic<DWORD> thread_id{0};
    std::atomic<bool> ended{false};
    // Set and read on the test's thread only, so it needs no atomic.
    HWND dialog = nullptr;
};

// Runs dialogs on threads of their own and records each translation start in place of a request.
// The callbacks hold `this` and run on the dialog threads, so `starts_` is guarded by `mutex_`,
// and the destructor joins the threads before any member goes away.
class TranslateDialogWinTest : public ::testing::Test {
protected:
    TranslateDialogWinTest() {
        // Diagnostics go to the temporary directory; the path is reset in the destructor body,
        // before `dir_` is destroyed.
        core::set_diag_log_path(dir_ / "diag.log");
        // No synthetic Alt tap reaches the desktop when a dialog takes the foreground.
        core::native::set_key_sender_for_testing(
            [](std::span<const hotkeys::KeyInput> keys) { return static_cast<std::uint32_t>(keys.size()); });
    }
    // Closes whatever a failed or early-ended test left open. The joins come first, because a live
    // dialog could still use the replaced key sender, the log path or the members its callbacks
    // reach through `this`.
    ~TranslateDialogWinTest() override {
        for (const std::unique_ptr<RunningDialog>& d : dialogs_) {
            if (!d->ended && d->dialog != nullptr) {
                PostMessageW(d->dialog, WM_CLOSE, 0, 0);
            }
            if (d->thread.joinable()) {
                d->thread.join();
            }
        }
        core::native::set_key_sender_for_testing({});
        core::set_diag_log_path(std::nullopt);
    }

    TranslateDialogCalls recording_calls() {
        return {
            .start_translation =
                [this](TranslateDialogState& state) {
                    // Runs on a dialog's thread, possibly two at once. An entry is the mode, a bar
                    // and the raw text of the input box, such as "zh2en|a\r\nb".
                    const std::lock_guard lock(mutex_);
                    starts_.push_back(state.mode + "|" + ui::win::get_window_text(state.input));
                },
            .ctrl_down = [this] { return ctrl_.load(); },
        };
    }

    // Starts a dialog and waits until its window is there.
    RunningDialog& open(std::string preset, std::string mode) {
        // The record lives on the heap, so `raw` stays valid for the thread when the owning
        // pointer moves into `dialogs_`.
        auto d = std::make_unique<RunningDialog>();
        RunningDialog* raw = d.get();
        // `recording_calls()` is evaluated here on the test's thread, and the closure keeps its
        // own copies of the texts and callbacks. The id is stored before `translate_dialog` blocks
        // in its loop, and `ended` is set only after it returns.
        d->thread = std::thread([raw, preset = std::move(preset), mode = std::move(mode), calls = recording_calls()] {
            raw->thread_id = GetCurrentThreadId();
            translate_dialog(preset, mode, calls);
            raw->ended = true;
        });
        EXPECT_TRUE(wait_until([raw] { return raw->thread_id != 0 && dialog_of_thread(raw->thread_id) != nullptr; }));
        d->dialog = dialog_of_thread(d->thread_id);
        // Handed to the fixture before the next wait, so the destructor closes and joins the
        // dialog even if that wait fails.
        dialogs_.push_back(std::move(d));
        EXPECT_TRUE(wait_until_looping(raw->dialog));
        return *raw;
    }

    // Returns a copy taken under the lock, so the caller can compare it while dialogs go on
    // recording.
    Starts starts() {
        const std::lock_guard lock(mutex_);
        return starts_;
    }

    kx::testing::TempDir dir_{"translate-dialog"};
    std::mutex mutex_;
    Starts starts_;
    // Stands in for the state of the Ctrl key. The dialog's thread reads it when it handles a key,
    // so a test sets it before it posts Enter.
    std::atomic<bool> ctrl_{false};
    std::vector<std::unique_ptr<RunningDialog>> dialogs_;
};

TEST_F(TranslateDialogWinTest, ThreePresetLinesShowAsThreeLinesAndOneTranslationStarts) {
    RunningDialog& d = open("a\nb\nc", "zh2en");
    ASSERT_NE(d.dialog, nullptr);
    HWND input = GetDlgItem(d.dialog, kTranslateInputId);
    ASSERT_NE(input, nullptr);
    // A multi-line edit control breaks lines at CR LF, so each bare line feed of the preset must
    // have been converted.
    EXPECT_EQ(text_of(input), L"a\r\nb\r\nc");
    EXPECT_EQ(SendMessageW(input, EM_GETLINECOUNT, 0, 0), 3);
    // No polling is needed: `open` returns only once the dialog's loop answers, which is after the
    // preset's start.
    EXPECT_EQ(starts(), (Starts{"zh2en|a\r\nb\r\nc"}));
    EXPECT_FALSE(checked(d.dialog, kTranslateAutoId));
    EXPECT_TRUE(checked(d.dialog, kTranslateZhToEnId));
    EXPECT_FALSE(checked(d.dialog, kTranslateEnToZhId));
    EXPECT_EQ(focus_of_thread(d.thread_id), input);
    EXPECT_EQ(text_of(d.dialog), L"Velloran · 免费快捷翻译");

    // Every control of the layout, where the layout puts it; the window at its computed size.
    const TranslateDialogLayout layout = translate_dialog_layout(
        ui::UiScale.load(), ui::dpi_or_default(GetDpiForSystem()), core::native::primary_screen_size());
    RECT window{};
    ASSERT_TRUE(GetWindowRect(d.dialog, &window));
    EXPECT_EQ((ui::ControlBox{window.left, window.top, window.right - window.left, window.bottom - window.top}),
              layout.window);
    // The labels with id 0 are left out, as an id shared by several controls cannot single one
    // out.
    for (const int id : {601, 602, 603, 610, 611, 612, 620, 621, 622}) {
        SCOPED_TRACE(id);
        HWND control = GetDlgItem(d.dialog, id);
        ASSERT_NE(control, nullptr);
        RECT r{};
        ASSERT_TRUE(GetWindowRect(control, &r));
        // GetWindowRect gives screen coordinates while the layout counts from the client area. The
        // RECT is mapped as two points, its top left and bottom right corners.
        MapWindowPoints(nullptr, d.dialog, reinterpret_cast<POINT*>(&r), 2);
        const auto row = std::ranges::find(layout.controls, id, &TranslateControl::id);
        ASSERT_NE(row, layout.controls.end());
        EXPECT_EQ((ui::ControlBox{r.left, r.top, r.right - r.left, r.bottom - r.top}), row->box);
    }
    EXPECT_TRUE(GetWindowLongW(GetDlgItem(d.dialog, kTranslateOutputId), GWL_STYLE) & ES_READONLY);

    post_key(input, VK_ESCAPE);
    EXPECT_TRUE(wait_until([&d] { return d.ended.load(); }));
    // `ended` is set after `translate_dialog` returns, so the window has to be destroyed by the
    // dialog itself before that.
    EXPECT_FALSE(IsWindow(d.dialog));
}

TEST_F(TranslateDialogWinTest, BlankPresetStartsNothingAndAnUnknownModeIsAuto) {
    struct Case {
        const char* preset;
        const char* mode;
    };
    // One preset is empty and the other only white space; the modes miss by case and by a trailing
    // space.
    const Case cases[] = {{"", "ZH2EN"}, {" \n\t ", "en2zh "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        RunningDialog& d = open(c.preset, c.mode);
        ASSERT_NE(d.dialog, nullptr);
        HWND input = GetDlgItem(d.dialog, kTranslateInputId);
        EXPECT_TRUE(checked(d.dialog, kTranslateAutoId));
        EXPECT_FALSE(checked(d.dialog, kTranslateZhToEnId));
        EXPECT_FALSE(checked(d.dialog, kTranslateEnToZhId));
        EXPECT_EQ(focus_of_thread(d.thread_id), input);
        EXPECT_TRUE(starts().empty());
        // The dialog's own mode is "auto" too.
        ctrl_ = true;
        post_key(input, VK_RETURN);
        EXPECT_TRUE(wait_until([this] { return !starts().empty(); }));
        // Only the mode is compared, since the text after the bar differs between the two presets.
        EXPECT_EQ(starts().at(0).substr(0, 5), "auto|");
        // Released before the next dialog opens, as the flag is shared by all dialogs of the
        // fixture.
        ctrl_ = false;
        post_key(d.dialog, VK_ESCAPE);
        EXPECT_TRUE(wait_until([&d] { return d.ended.load(); }));
        // Cleared after the dialog has ended, so that the next case again begins with no recorded
        // start.
        const std::lock_guard lock(mutex_);
        starts_.clear();
    }
}

TEST_F(TranslateDialogWinTest, CtrlEnterTranslatesWithoutANewLineWhilePlainEnterTypesOne) {
    RunningDialog& d = open("x", "auto");
    ASSERT_NE(d.dialog, nullptr);
    HWND input = GetDlgItem(d.dialog, kTranslateInputId);
    // The preset "x" causes the first start, so the counts below begin at 1.
    ASSERT_TRUE(wait_until([this] { return starts().size() == 1; }));

    ctrl_ = true;
    post_key(input, VK_RETURN);
    ASSERT_TRUE(wait_until([this] { return starts().size() == 2; }));
    // An Enter that also reached the edit control would have added a line break here.
    EXPECT_EQ(text_of(input), L"x");

    ctrl_ = false;
    post_key(input, VK_RETURN);
    // A second line shows that the key was handled, so the unchanged start count after it is
    // meaningful.
    EXPECT_TRUE(wait_until([input] { return SendMessageW(input, EM_GETLINECOUNT, 0, 0) == 2; }));
    EXPECT_EQ(starts().size(), 2u);

    // The caption's close button goes through WM_CLOSE and ends the loop too.
    ASSERT_TRUE(PostMessageW(d.dialog, WM_CLOSE, 0, 0));
    EXPECT_TRUE(wait_until([&d] { return d.ended.load(); }));
    EXPECT_FALSE(IsWindow(d.dialog));
}

TEST_F(TranslateDialogWinTest, TwoDialogsRunAtOnceOnTwoThreads) {
    RunningDialog& first = open("", "auto");
    // Both threads share the fixture's callbacks and Ctrl flag, but each dialog must keep its own
    // mode and its own loop.
    RunningDialog& second = open("", "en2zh");
    ASSERT_NE(first.dialog, nullptr);
    ASSERT_NE(second.dialog, nullptr);
    EXPECT_NE(first.thread_id, second.thread_id);
    EXPECT_NE(first.thread_id, GetCurrentThreadId());
    EXPECT_TRUE(checked(first.dialog, kTranslateAutoId));
    EXPECT_TRUE(checked(second.dialog, kTranslateEnToZhId));

    // Esc from a button ends only its own dialog.
    post_key(GetDlgItem(first.dialog, kTranslateButtonId), VK_ESCAPE);
    EXPECT_TRUE(wait_until([&first] { return first.ended.load(); }));
    EXPECT_FALSE(second.ended);
    EXPECT_TRUE(IsWindowVisible(second.dialog));
    post_key(second.dialog, VK_ESCAPE);
    EXPECT_TRUE(wait_until([&second] { return second.ended.load(); }));
}

// Under Wine, once a thread that used Direct2D has ended, a window render target made later can
// leave every off-screen surface of the process drawing nothing (the overlay goes blank); it is
// certain when that thread was the first to use Direct2D. The dialog's thread keeps Direct2D off
// itself. Run in a process of its own, where the dialog's thread comes first.
TEST_F(TranslateDialogWinTest, OffScreenDrawingStillWorksAfterTheFirstDialogThreadEnded) {
    // The exit code carries the result out of the child process. `NoTarget` also covers a surface
    // that could not be created, and `Blank` a failed drawing, because `drawn_pixels` then returns
    // an empty vector and 0 zeros equal 0 bytes.
    enum Exit { Drawn = 0, NoDialog = 1, NoTarget = 2, Blank = 3 };
    // The block runs in a child process and the parent only compares its exit code. Each way out
    // uses `_Exit`, which skips destructors, so no fixture or Direct2D teardown can alter the
    // code.
    EXPECT_EXIT(
        {
            RunningDialog& d = open("a", "auto");
            if (d.dialog == nullptr) {
                std::_Exit(NoDialog);
            }
            PostMessageW(d.dialog, WM_KEYDOWN, VK_ESCAPE, 1);
            if (!wait_until([&d] { return d.ended.load(); })) {
                std::_Exit(NoDialog);
            }
            d.thread.join();

            if (!draw_in_a_shown_window()) {
                std::_Exit(NoTarget);
            }
            auto surface = ui::win::DibSurface::create(64, 48);
            if (!surface) {
                std::_Exit(NoTarget);
            }
            const std::vector<std::uint8_t> pixels = drawn_pixels(*surface);
            const bool blank = std::ranges::count(pixels, std::uint8_t{0}) == std::ranges::ssize(pixels);
            std::_Exit(blank ? Blank : Drawn);
        },
        ::testing::ExitedWithCode(Drawn), "");
}

TEST_F(TranslateDialogWinTest, ControllerOpensDialogsOnDetachedThreadsWithTheConfiguredMode) {
    std::unique_ptr<Controller> c = make_controller(std::make_unique<NullHostPlatform>(), nullptr, nullptr);
    // Set before any dialog opens; the call without a mode below must pick it up.
    c->config->config.translate.mode = "en2zh";
    install_quick_translate(*c, recording_calls());
    // The later checks count dialogs absolutely, so one left over from elsewhere would spoil them.
    ASSERT_TRUE(open_dialogs().empty());

    // `nullopt` asks for the configured mode, here "en2zh"; the empty text must start nothing.
    c->services.open_quick_translate("", std::nullopt);
    ASSERT_TRUE(wait_until([] { return open_dialogs().size() == 1; }));
    HWND configured = open_dialogs().at(0);
    ASSERT_TRUE(wait_until_looping(configured));
    EXPECT_NE(GetWindowThreadProcessId(configured, nullptr), GetCurrentThreadId());
    EXPECT_TRUE(checked(configured, kTranslateEnToZhId));
    EXPECT_TRUE(starts().empty());

    // A preset text and a mode of its own: translated at once, in that mode.
    c->services.open_quick_translate("recognised text", std::string("zh2en"));
    ASSERT_TRUE(wait_until([this] { return starts().size() == 1; }));
    EXPECT_EQ(starts(), (Starts{"zh2en|recognised text"}));
    EXPECT_EQ(open_dialogs().size(), 2u);

    // The controller's threads are detached and cannot be joined, so the test closes the windows
    // itself and waits until none is left. The loop runs over a snapshot, which closing windows
    // does not disturb.
    for (HWND dialog : open_dialogs()) {
        PostMessageW(dialog, WM_CLOSE, 0, 0);
    }
    EXPECT_TRUE(wait_until([] { return open_dialogs().empty(); }));
}

// Both services in-process: the primary answers "你好" with two lines and holds a text beginning
// with "慢" until `release_slow`; `failing` makes both fail. Shared with the workers.
struct FakeTranslation {
    std::mutex mutex;
    std::condition_variable released;
    bool slow_released = false;
    bool failing = false;
    std::vector<std::string> urls;

    // The flag changes under the lock, so a waiter cannot miss it between its check and its sleep.
    // Notifying after the unlock spares the woken worker from blocking on the mutex at once.
    void release_slow() {
        {
            const std::lock_guard lock(mutex);
            slow_released = true;
        }
        released.notify_all();
    }
    void fail_all() {
        const std::lock_guard lock(mutex);
        failing = true;
    }
    std::vector<std::string> seen() {
        const std::lock_guard lock(mutex);
        return urls;
    }

    net::HttpResult answer(const net::HttpRequest& request) {
        // A `unique_lock`, because the condition variable has to release it while waiting.
        std::unique_lock lock(mutex);
        // Recorded before the request is answered, failed or held, so `seen()` also shows requests
        // still in progress.
        urls.push_back(request.url);
        if (failing) {
            return std::unexpected(net::HttpError{.kind = net::HttpErrorKind::Connect, .text = "refused"});
        }
        std::string text = "Other";
        if (request.url.find("q=%E6%85%A2") != std::string::npos) {  // "慢"
            // Waiting gives up the mutex, so a second request can be answered while this one is
            // held. With the predicate, a release that came earlier lets the request pass at once.
            released.wait(lock, [this] { return slow_released; });
            text = "Slow";
        } else if (request.url.ends_with("q=%E4%BD%A0%E5%A5%BD")) {  // "你好"
            text = "Hello\nthere";
        }
        // The body is a JSON array nested three deep around the text. A raw line break is not
        // allowed inside a JSON string, so "Hello\nthere" is written with a backslash and an n.
        return net::HttpResponse{
            .status = 200,
            .reason = "",
            .headers = {},
            .body = R"([[[")" + (text == "Hello\nthere" ? std::string("Hello\\nthere") : text) + R"("]]])",
            .url = request.url};
    }
};

// Leads requests into the shared fake and ignores the deadline. Shared ownership keeps the fake
// alive for a worker that still holds an exchange.
class FakeTranslationExchange final : public net::HttpExchange {
public:
    explicit FakeTranslationExchange(std::shared_ptr<FakeTranslation> fake) : fake_(std::move(fake)) {}
    net::HttpResult exchange(const net::HttpRequest& request, net::SteadyTime) override {
        return fake_->answer(request);
    }

private:
    std::shared_ptr<FakeTranslation> fake_;
};

// Counts the result notices the dialog's thread takes from its queue.
std::atomic<int> g_result_notices{0};
// A hook procedure gets no context argument, so the counter is global. Only PM_REMOVE counts,
// since a message merely peeked at would be seen again when it is taken.
LRESULT CALLBACK count_result_notices(int code, WPARAM wp, LPARAM lp) {
    const auto* msg = reinterpret_cast<const MSG*>(lp);
    if (code == HC_ACTION && wp == PM_REMOVE && msg->message == kTranslateResultMessage) {
        ++g_result_notices;
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

class TranslateDialogRequestTest : public TranslateDialogWinTest {
protected:
    // Runs before the base destructor joins the dialog threads. Releasing the held answer first
    // keeps a worker from waiting forever when a test stops early.
    ~TranslateDialogRequestTest() override {
        fake_->release_slow();
        if (hook_ != nullptr) {
            UnhookWindowsHookEx(hook_);
        }
    }

    TranslateDialogCalls translating_calls() {
        translate::TranslateDeps deps{
            .build_agent =
                [fake = fake_](std::chrono::seconds, std::chrono::seconds request, std::string) {
                    // Each agent gets an exchange of its own over the same fake; of the arguments,
                    // only the second duration is passed on, as the request's time limit.
                    return net::HttpAgent(std::make_unique<FakeTranslationExchange>(fake), request, std::nullopt);
                },
            .primary_url = "https://primary.test",
            .fallback_url = "https://fallback.test",
        };
        return {
            .start_translation = [deps](TranslateDialogState& state) { start_translation(state, deps); },
            .ctrl_down = [this] { return ctrl_.load(); },
        };
    }

    // A dialog whose requests go to the fake, with its result notices counted.
    HWND open_translating(std::string preset = "", std::string mode = "auto") {
        auto d = std::make_unique<RunningDialog>();
        RunningDialog* raw = d.get();
        d->thread = std::thread([raw, preset = std::move(preset), mode = std::move(mode), calls = translating_calls()] {
            raw->thread_id = GetCurrentThreadId();
            translate_dialog(preset, mode, calls);
            raw->ended = true;
        });
        EXPECT_TRUE(wait_until([raw] { return raw->thread_id != 0 && dialog_of_thread(raw->thread_id) != nullptr; }));
        d->dialog = dialog_of_thread(d->thread_id);
        dialogs_.push_back(std::move(d));
        EXPECT_TRUE(wait_until_looping(raw->dialog));
        // Notices taken before the hook is in place are not counted, so a test that relies on the
        // count opens its dialog with a blank preset. `hook_` holds one hook, which means one call
        // per test.
        g_result_notices = 0;
        hook_ = SetWindowsHookExW(WH_GETMESSAGE, &count_result_notices, nullptr, raw->thread_id);
        EXPECT_NE(hook_, nullptr);
        return raw->dialog;
    }

    // Posts what a button click sends to its parent: the control id in the low word and BN_CLICKED
    // in the high one. Posting returns at once, and the dialog handles it from its own loop.
    static void command(HWND dialog, int id) {
        ASSERT_TRUE(PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0));
    }
    static std::wstring item_text(HWND dialog, int id) { return text_of(GetDlgItem(dialog, id)); }
    static void set_item_text(HWND dialog, int id, std::string_view text) {
        ui::win::set_window_text(GetDlgItem(dialog, id), text);
    }
    // Polls, as the status changes on the dialog's thread; false means the text did not appear in
    // time.
    static bool status_is(HWND dialog, const std::wstring& text) {
        return wait_until([&] { return item_text(dialog, kTranslateStatusId) == text; });
    }
    // Every notice posted so far has been handled once this many were taken.
    static bool notices_handled(HWND dialog, int count) {
        // The hook counts a notice as it leaves the queue, before its handler runs. The WM_NULL
        // sent next is answered once the thread is back at its loop, so the handler has finished
        // by then.
        const bool taken = wait_until([count] { return g_result_notices.load() >= count; });
        SendMessageW(dialog, WM_NULL, 0, 0);
        return taken;
    }

    std::shared_ptr<FakeTranslation> fake_ = std::make_shared<FakeTranslation>();
    HHOOK hook_ = nullptr;
};

TEST_F(TranslateDialogRequestTest, CtrlEnterShowsTheTranslationAndTheDoneLine) {
    HWND dialog = open_translating();
    ASSERT_NE(dialog, nullptr);
    set_item_text(dialog, kTranslateInputId, "  你好\r\n");
    ctrl_ = true;
    post_key(GetDlgItem(dialog, kTranslateInputId), VK_RETURN);
    // In auto mode the Chinese text picks Chinese to English, which also shows as `sl=zh-CN&tl=en`
    // in the recorded address.
    EXPECT_TRUE(status_is(dialog, L"✓ 翻译完成 · 中文 → 英文 (Google)")) << item_text(dialog, kTranslateStatusId);
    // The line feed in the answer becomes CR LF for the output box, as it does for a preset in the
    // input.
    EXPECT_EQ(item_text(dialog, kTranslateOutputId), L"Hello\r\nthere");
    // Trimmed before it is sent.
    EXPECT_EQ(fake_->seen(),
              std::vector<std::string>{
                  "https://primary.test/translate_a/single?client=gtx&sl=zh-CN&tl=en&dt=t&q=%E4%BD%A0%E5%A5%BD"});
}

// Fault: a late answer to the first of two quick requests replaced or hid the second's.
TEST_F(TranslateDialogRequestTest, TwoQuickRequestsShowOnlyTheSecond) {
    HWND dialog = open_translating();
    ASSERT_NE(dialog, nullptr);
    set_item_text(dialog, kTranslateInputId, "慢");
    command(dialog, kTranslateButtonId);
    EXPECT_TRUE(status_is(dialog, L"正在翻译中，请稍候…"));
    // Waits until the first request is held inside the fake, so the second is certain to start
    // later and to finish first.
    ASSERT_TRUE(wait_until([this] { return fake_->seen().size() == 1; }));
    set_item_text(dialog, kTranslateInputId, "你好");
    command(dialog, kTranslateButtonId);
    EXPECT_TRUE(status_is(dialog, L"✓ 翻译完成 · 中文 → 英文 (Google)"));
    EXPECT_EQ(item_text(dialog, kTranslateOutputId), L"Hello\r\nthere");

    fake_->release_slow();
    // Two notices are expected, as the outdated answer is announced too; the dialog has to drop it
    // when it takes the notice. Checking the texts before that would prove nothing.
    EXPECT_TRUE(notices_handled(dialog, 2));
    EXPECT_EQ(item_text(dialog, kTranslateOutputId), L"Hello\r\nthere");
    EXPECT_EQ(item_text(dialog, kTranslateStatusId), L"✓ 翻译完成 · 中文 → 英文 (Google)");
}

TEST_F(TranslateDialogRequestTest, BlankSourceShowsTheHintAndSendsNothingAndFailuresShowTheWarning) {
    HWND dialog = open_translating();
    ASSERT_NE(dialog, nullptr);
    // Old text in the output box shows that a blank source clears it, while the failure further
    // down must leave "kept" alone.
    set_item_text(dialog, kTranslateOutputId, "earlier");
    set_item_text(dialog, kTranslateInputId, " \r\n\t");
    command(dialog, kTranslateButtonId);
    EXPECT_TRUE(status_is(dialog, L"请输入或粘贴需要翻译的文本（Ctrl+Enter 快速翻译）"));
    EXPECT_EQ(item_text(dialog, kTranslateOutputId), L"");
    // A mode button with a blank source only changes the mode.
    command(dialog, kTranslateEnToZhId);
    SendMessageW(dialog, WM_NULL, 0, 0);
    EXPECT_TRUE(fake_->seen().empty());

    fake_->fail_all();
    set_item_text(dialog, kTranslateOutputId, "kept");
    set_item_text(dialog, kTranslateInputId, "你好");
    command(dialog, kTranslateButtonId);
    EXPECT_TRUE(status_is(dialog,
                          L"⚠ 翻译服务暂时不可用，请检查网络连接后重试 (Google: google request failed; "
                          L"MyMemory: mymemory request failed)"))
        << item_text(dialog, kTranslateStatusId);
    EXPECT_EQ(item_text(dialog, kTranslateOutputId), L"kept");
    // The mode chosen before: English to Chinese, at both services.
    const std::vector<std::string> seen = fake_->seen();
    // One request to each service: the primary fails, then the fallback is tried once, and the
    // warning names both errors in that order.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].find("&sl=en&tl=zh-CN&"), std::string::npos) << seen[0];
    // %7C is the encoded bar between the two language codes.
    EXPECT_NE(seen[1].find("&langpair=en%7Czh-CN"), std::string::npos) << seen[1];
}

TEST_F(TranslateDialogRequestTest, AModeButtonTranslatesAgainThenCopyAndClear) {
    HWND dialog = open_translating("Hello", "auto");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(status_is(dialog, L"✓ 翻译完成 · 英文 → 中文 (Google)"));
    // The chosen mode overrides detection: "Hello" is sent as Chinese. The new direction in the
    // status line also tells this answer from the first one.
    command(dialog, kTranslateZhToEnId);
    EXPECT_TRUE(status_is(dialog, L"✓ 翻译完成 · 中文 → 英文 (Google)"));
    // The primary answered both times, so no request went to the fallback.
    EXPECT_EQ(fake_->seen().size(), 2u);
    EXPECT_EQ(item_text(dialog, kTranslateOutputId), L"Other");

    // Written straight into the box, so the copy must come from what the box shows and not from
    // the last answer.
    set_item_text(dialog, kTranslateOutputId, "line 1\r\nline 2");
    command(dialog, kTranslateCopyId);
    EXPECT_TRUE(status_is(dialog, L"✓ 已复制译文到剪贴板"));
    std::wstring copied;
    // Another program may hold the clipboard open for a moment, so opening it is retried until the
    // wait runs out.
    ASSERT_TRUE(wait_until([&copied] {
        if (!OpenClipboard(nullptr)) {
            return false;
        }
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
            // The handle still belongs to the clipboard, so the text is copied while it is locked
            // and the memory is not freed here.
            copied = static_cast<const wchar_t*>(GlobalLock(data));
            GlobalUnlock(data);
        }
        CloseClipboard();
        return true;
    }));
    // The lines are looked for one by one, which leaves open how the break between them is stored.
    EXPECT_NE(copied.find(L"line 1"), std::wstring::npos);
    EXPECT_NE(copied.find(L"line 2"), std::wstring::npos);

    command(dialog, kTranslateClearId);
    EXPECT_TRUE(status_is(dialog, L"已清空，请输入需要翻译的内容"));
    EXPECT_EQ(item_text(dialog, kTranslateInputId), L"");
    EXPECT_EQ(item_text(dialog, kTranslateOutputId), L"");
    EXPECT_EQ(focus_of_thread(GetWindowThreadProcessId(dialog, nullptr)), GetDlgItem(dialog, kTranslateInputId));
    // Copy with an empty result does nothing.
    command(dialog, kTranslateCopyId);
    SendMessageW(dialog, WM_NULL, 0, 0);
    EXPECT_EQ(item_text(dialog, kTranslateStatusId), L"已清空，请输入需要翻译的内容");
}

}  // namespace
}  // namespace kx::app
