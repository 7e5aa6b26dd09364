#include "kx/ui/win/dialogs.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kx/core/paths.h"
#include "kx/core/win/wide.h"
#include "kx/testing/temp_dir.h"
#include "win_test_window.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <commdlg.h>
#include <dlgs.h>
#include <objbase.h>

namespace kx::ui::win {
namespace {

using kx::ui::testing::is_topmost;
using kx::ui::testing::post_command;
using kx::ui::testing::TestWindow;
using kx::ui::testing::WindowCloser;

constexpr wchar_t kDialogClass[] = L"#32770";

// What a dialog's closer saw while the dialog was open.
struct OpenDialogView {
    std::atomic<bool> owner_topmost = true;
    std::atomic<HWND> dialog_owner = nullptr;
};

std::function<void(HWND)> look_at(OpenDialogView& view, HWND owner) {
    return [&view, owner](HWND dialog) {
        view.owner_topmost = is_topmost(owner);
        view.dialog_owner = GetWindow(dialog, GW_OWNER);
    };
}

TEST(DialogOwnerTest, IsThisThreadsActiveWindow) {
    TestWindow window;
    ASSERT_EQ(GetActiveWindow(), window.get());
    EXPECT_EQ(find_dialog_owner(), window.get());
}

TEST(TopmostRuleTest, ClearsOnlyATopmostWindowAndRestoresIt) {
    TestWindow topmost(WS_EX_TOPMOST);
    ASSERT_TRUE(is_topmost(topmost.get()));
    const TopmostState cleared = clear_topmost(topmost.get());
    EXPECT_EQ(cleared.window, topmost.get());
    EXPECT_TRUE(cleared.was_topmost);
    EXPECT_FALSE(is_topmost(topmost.get()));
    restore_topmost(topmost.get(), cleared.was_topmost);
    EXPECT_TRUE(is_topmost(topmost.get()));
    EXPECT_EQ(GetForegroundWindow(), topmost.get());

    TestWindow plain;
    const TopmostState untouched = clear_topmost(plain.get());
    EXPECT_FALSE(untouched.was_topmost);
    restore_topmost(plain.get(), untouched.was_topmost);
    EXPECT_FALSE(is_topmost(plain.get()));

    EXPECT_FALSE(clear_topmost(nullptr).was_topmost);
    restore_topmost(nullptr, true);
}

TEST(MessageBoxTest, AnswersComeBackAndATopmostOwnerStepsBackMeanwhile) {
    struct Case {
        const char* name;
        WORD button;
        bool confirmed;
    };
    const Case cases[] = {{"yes", IDYES, true}, {"no", IDNO, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestWindow owner(WS_EX_TOPMOST);
        OpenDialogView view;
        WindowCloser closer(kDialogClass, L"Velloran 确认", post_command(c.button), look_at(view, owner.get()));
        EXPECT_EQ(show_confirm_box("Velloran 确认", "继续吗？"), c.confirmed);
        closer.join();
        ASSERT_TRUE(closer.found());
        EXPECT_EQ(view.dialog_owner.load(), owner.get());
        EXPECT_FALSE(view.owner_topmost);
        EXPECT_TRUE(is_topmost(owner.get()));
    }
}

TEST(MessageBoxTest, InformationAndWarningBoxesCloseWithOk) {
    TestWindow owner;
    for (const char* title : {"Velloran 信息", "Velloran 警告"}) {
        SCOPED_TRACE(title);
        const std::wstring wide_title = core::win::to_wide(title);
        WindowCloser closer(kDialogClass, wide_title, post_command(IDOK));
        if (std::string_view(title).ends_with("信息")) {
            show_info_box(title, "text");
        } else {
            show_warning_box(title, "text");
        }
        closer.join();
        EXPECT_TRUE(closer.found());
        EXPECT_FALSE(is_topmost(owner.get()));
    }
}

TEST(PickFilesTest, CancelGivesNothingAndTheTopmostOwnerComesBack) {
    TestWindow owner(WS_EX_TOPMOST);
    OpenDialogView view;
    WindowCloser closer(kDialogClass, L"选择文件", post_command(IDCANCEL), look_at(view, owner.get()));
    EXPECT_TRUE(pick_files("选择文件").empty());
    closer.join();
    ASSERT_TRUE(closer.found());
    EXPECT_EQ(view.dialog_owner.load(), owner.get());
    EXPECT_FALSE(view.owner_topmost);
    EXPECT_TRUE(is_topmost(owner.get()));
}

// Types `file_names` into the open dialog's file-name field and presses OK.
std::function<void(HWND)> choose(std::wstring file_names) {
    return [file_names = std::move(file_names)](HWND dialog) {
        for (int id : {cmb13, edt1}) {
            if (HWND field = GetDlgItem(dialog, id)) {
                SetWindowTextW(field, file_names.c_str());
            }
        }
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    };
}

class PickFilesChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a.txt", "b 2.txt", "笔记.md"}) {
            kx::testing::write_text(dir_.path() / core::path_from_utf8(name), "x");
        }
        previous_dir_ = std::filesystem::current_path();
        // The picker has no initial folder: it opens in the current one.
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override { std::filesystem::current_path(previous_dir_); }

    std::filesystem::path folder() const { return std::filesystem::canonical(dir_.path()); }

    kx::testing::TempDir dir_;
    std::filesystem::path previous_dir_;
};

TEST_F(PickFilesChoiceTest, OneFileIsItsFullPathAndSeveralKeepTheDialogsOrder) {
    {
        WindowCloser closer(kDialogClass, L"选择一个", choose(L"b 2.txt"));
        const std::vector<std::filesystem::path> one = pick_files("选择一个");
        closer.join();
        ASSERT_EQ(one.size(), 1u);
        EXPECT_TRUE(std::filesystem::equivalent(one[0], folder() / "b 2.txt")) << one[0];
        EXPECT_TRUE(one[0].is_absolute());
    }
    {
        WindowCloser closer(kDialogClass, L"选择多个", choose(L"\"笔记.md\" \"a.txt\" \"b 2.txt\""));
        const std::vector<std::filesystem::path> several = pick_files("选择多个");
        closer.join();
        ASSERT_EQ(several.size(), 3u);
        const char* expected[] = {"笔记.md", "a.txt", "b 2.txt"};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(several[i].filename(), core::path_from_utf8(expected[i]));
            EXPECT_TRUE(std::filesystem::equivalent(several[i].parent_path(), folder())) << several[i];
        }
    }
}

BOOL CALLBACK set_first_edit(HWND child, LPARAM text) {
    wchar_t cls[16] = {};
    GetClassNameW(child, cls, 16);
    if (std::wstring_view(cls) != L"Edit") {
        return TRUE;
    }
    SetWindowTextW(child, reinterpret_cast<const wchar_t*>(text));
    return FALSE;
}

TEST(PickFolderTest, ATypedFolderComesBackAsItsPath) {
    kx::testing::TempDir dir;
    const std::filesystem::path chosen_dir = dir.path() / core::path_from_utf8("图片");
    std::filesystem::create_directory(chosen_dir);
    const std::wstring typed = chosen_dir.wstring();
    WindowCloser closer(kDialogClass, L"选一个文件夹", [&typed](HWND dialog) {
        EnumChildWindows(dialog, set_first_edit, reinterpret_cast<LPARAM>(typed.c_str()));
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    const std::optional<std::filesystem::path> picked = pick_folder(nullptr, "选一个文件夹");
    closer.join();
    ASSERT_TRUE(picked.has_value());
    EXPECT_TRUE(std::filesystem::equivalent(*picked, chosen_dir)) << *picked;
}

TEST(PickFolderTest, CancelOnTheCallingThreadGivesNone) {
    TestWindow owner(WS_EX_TOPMOST);
    OpenDialogView view;
    WindowCloser closer(kDialogClass, L"选择文件夹", post_command(IDCANCEL), look_at(view, owner.get()));
    EXPECT_EQ(pick_folder(owner.get(), "选择文件夹"), std::nullopt);
    closer.join();
    ASSERT_TRUE(closer.found()) << "no folder dialog appeared";
    EXPECT_FALSE(view.owner_topmost);
    EXPECT_TRUE(is_topmost(owner.get()));
}

// The caller's thread is in the multi-threaded apartment: the dialog runs elsewhere and the
// caller's window keeps getting its messages, disabled, until the dialog closes.
TEST(PickFolderTest, FromAMultiThreadedWorkerTheCallersWindowKeepsTicking) {
    std::atomic<HWND> worker_window = nullptr;
    std::atomic<int> ticks_while_open = -1;
    std::atomic<bool> enabled_while_open = true;
    std::atomic<bool> enabled_after = false;
    std::optional<std::filesystem::path> result = std::filesystem::path("unset");

    std::thread worker([&] {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        {
            TestWindow window;
            worker_window = window.get();
            SetTimer(window.get(), 1, 20, nullptr);
            const auto timer_ticks = [&window] { return window.timer_ticks(); };
            WindowCloser closer(kDialogClass, L"选择文件夹 MTA", post_command(IDCANCEL), [&](HWND) {
                enabled_while_open = IsWindowEnabled(window.get()) != FALSE;
                const int before = timer_ticks();
                for (int i = 0; i < 100 && timer_ticks() < before + 5; ++i) {
                    Sleep(20);
                }
                ticks_while_open = timer_ticks() - before;
            });
            result = pick_folder(window.get(), "选择文件夹 MTA");
            closer.join();
            EXPECT_TRUE(closer.found()) << "no folder dialog appeared";
            enabled_after = IsWindowEnabled(window.get()) != FALSE;
            KillTimer(window.get(), 1);
        }
        CoUninitialize();
    });
    worker.join();
    EXPECT_EQ(result, std::nullopt);
    EXPECT_GE(ticks_while_open.load(), 5);
    EXPECT_FALSE(enabled_while_open);
    EXPECT_TRUE(enabled_after);
}

}  // namespace
}  // namespace kx::ui::win
