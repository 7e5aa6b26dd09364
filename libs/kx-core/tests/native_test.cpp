#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/native/child_process.h"
#include "kx/core/native/elevation.h"
#include "kx/core/native/icon_pixels.h"
#include "kx/core/native/screen.h"
#include "kx/core/native/shell.h"
#include "kx/core/paths.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/wait.h"

namespace kx::core::native {
namespace {

TEST(ScreenLayoutKeyTest, OneMonitorWithBottomTaskbar) {
    ScreenLayout layout;
    layout.primary = {1920, 1080};
    layout.work_area = {0, 0, 1920, 1040};
    layout.dpi = 96;
    layout.monitors = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}};
    EXPECT_EQ(build_screen_layout_key(layout), "1920x1080|0,0,1920,1040|dpi=96|0,0,1920,1080|0,0,1920,1040");
}

TEST(ScreenLayoutKeyTest, MonitorOrderDoesNotChangeTheKey) {
    const MonitorRects left{{-1280, 0, 0, 1024}, {-1280, 0, 0, 984}};
    const MonitorRects primary{{0, 0, 2560, 1440}, {0, 0, 2560, 1400}};
    const MonitorRects above{{0, -1080, 1920, 0}, {0, -1080, 1920, -40}};
    ScreenLayout a{{2560, 1440}, {0, 0, 2560, 1400}, 144, {primary, left, above}};
    ScreenLayout b{{2560, 1440}, {0, 0, 2560, 1400}, 144, {above, primary, left}};
    const std::string key = build_screen_layout_key(a);
    EXPECT_EQ(key, build_screen_layout_key(b));
    // Byte order: "-1280" < "0,-1080" < "0,0".
    EXPECT_EQ(key,
              "2560x1440|0,0,2560,1400|dpi=144|-1280,0,0,1024|-1280,0,0,984;0,-1080,1920,0|0,-1080,1920,-40;"
              "0,0,2560,1440|0,0,2560,1400");
}

TEST(ScreenLayoutKeyTest, ZeroDpiCountsAsNinetySixAndNoMonitorsLeavesTheTailEmpty) {
    ScreenLayout layout{{800, 600}, {0, 0, 800, 560}, 0, {}};
    EXPECT_EQ(build_screen_layout_key(layout), "800x600|0,0,800,560|dpi=96|");
}

TEST(ScreenSizeTest, SmallScreensAreRaisedToTheMinimum) {
    struct Case {
        ScreenSize reported;
        ScreenSize expected;
    };
    const Case cases[] = {
        {{640, 480}, {800, 600}},
        {{1024, 500}, {1024, 600}},
        {{0, 0}, {800, 600}},
        {{1920, 1080}, {1920, 1080}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.reported.width) + "x" + std::to_string(c.reported.height));
        EXPECT_EQ(clamp_primary_size(c.reported), c.expected);
    }
}

TEST(ScreenSizeTest, TinyVirtualScreenFallsBackToThePrimary) {
    EXPECT_EQ(choose_virtual_bounds({-1920, 0, 3840, 1080}, {1920, 1080}), (ScreenBounds{-1920, 0, 3840, 1080}));
    EXPECT_EQ(choose_virtual_bounds({5, 5, 799, 1080}, {1920, 1080}), (ScreenBounds{0, 0, 1920, 1080}));
    EXPECT_EQ(choose_virtual_bounds({5, 5, 1920, 599}, {1920, 1080}), (ScreenBounds{0, 0, 1920, 1080}));
}

ForegroundFacts game_window() {
    ForegroundFacts f;
    f.exists = true;
    f.visible = true;
    f.class_name = "GameWindow";
    f.window_rect = ScreenRect{0, 0, 1920, 1080};
    f.monitor_rect = ScreenRect{0, 0, 1920, 1080};
    return f;
}

TEST(FullscreenTest, DecidesFromTheForegroundFacts) {
    struct Case {
        const char* name;
        void (*change)(ForegroundFacts&);
        bool expected;
    };
    const Case cases[] = {
        {"borderless window covering its monitor", [](ForegroundFacts&) {}, true},
        {"one pixel short on every side",
         [](ForegroundFacts& f) {
             f.window_rect = ScreenRect{1, 1, 1919, 1079};
         },
         true},
        {"two pixels short on every side",
         [](ForegroundFacts& f) {
             f.window_rect = ScreenRect{2, 2, 1918, 1078};
         },
         true},
        {"three pixels short on the left",
         [](ForegroundFacts& f) {
             f.window_rect = ScreenRect{3, 0, 1920, 1080};
         },
         false},
        {"three pixels short at the bottom",
         [](ForegroundFacts& f) {
             f.window_rect = ScreenRect{0, 0, 1920, 1077};
         },
         false},
        {"maximised over the work area only",
         [](ForegroundFacts& f) {
             f.window_rect = ScreenRect{-8, -8, 1928, 1048};
         },
         false},
        {"larger than the monitor",
         [](ForegroundFacts& f) {
             f.window_rect = ScreenRect{-8, -8, 1928, 1088};
         },
         true},
        {"second monitor",
         [](ForegroundFacts& f) {
             f.window_rect = ScreenRect{1920, 0, 4480, 1440};
             f.monitor_rect = ScreenRect{1920, 0, 4480, 1440};
         },
         true},
        {"the program's own window", [](ForegroundFacts& f) { f.own_process = true; }, false},
        {"minimised", [](ForegroundFacts& f) { f.minimized = true; }, false},
        {"hidden", [](ForegroundFacts& f) { f.visible = false; }, false},
        {"no foreground window", [](ForegroundFacts& f) { f.exists = false; }, false},
        {"desktop", [](ForegroundFacts& f) { f.class_name = "Progman"; }, false},
        {"wallpaper worker", [](ForegroundFacts& f) { f.class_name = "WorkerW"; }, false},
        {"taskbar", [](ForegroundFacts& f) { f.class_name = "Shell_TrayWnd"; }, false},
        {"desktop window", [](ForegroundFacts& f) { f.class_name = "#32769"; }, false},
        {"second taskbar", [](ForegroundFacts& f) { f.class_name = "Shell_SecondaryTrayWnd"; }, false},
        {"shell flyout", [](ForegroundFacts& f) { f.class_name = "XamlExplorerHostWindow"; }, false},
        {"core window", [](ForegroundFacts& f) { f.class_name = "Windows.UI.Core.CoreWindow"; }, false},
        {"class names compare case-sensitively", [](ForegroundFacts& f) { f.class_name = "progman"; }, true},
        {"window rectangle unreadable", [](ForegroundFacts& f) { f.window_rect.reset(); }, false},
        {"monitor unreadable", [](ForegroundFacts& f) { f.monitor_rect.reset(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForegroundFacts facts = game_window();
        c.change(facts);
        EXPECT_EQ(is_fullscreen_foreground(facts), c.expected);
    }
}

TEST(DesktopClassTest, OnlyTheFourDesktopClassesExactly) {
    for (const char* yes : {"Progman", "WorkerW", "SHELLDLL_DefView", "SysListView32"}) {
        EXPECT_TRUE(is_desktop_class(yes)) << yes;
    }
    for (const char* no : {"", "progman", "WORKERW", "SysListView", "Shell_TrayWnd", "SHELLDLL_DefView "}) {
        EXPECT_FALSE(is_desktop_class(no)) << no;
    }
}

TEST(DesktopLookupTest, LostHostIsLookedForAgainAfterThreeWholeSeconds) {
    using namespace std::chrono;
    EXPECT_TRUE(desktop_lookup_throttled(0ms));
    EXPECT_TRUE(desktop_lookup_throttled(2999ms));
    EXPECT_FALSE(desktop_lookup_throttled(3000ms));
    EXPECT_FALSE(desktop_lookup_throttled(hours(1)));
}

TEST(IdleTimeTest, WrapsWithTheTickCounter) {
    EXPECT_EQ(idle_elapsed_ms(5000, 1000), 4000u);
    EXPECT_EQ(idle_elapsed_ms(100, 0xFFFFFF00u), 356u);
    EXPECT_EQ(idle_elapsed_ms(7, 7), 0u);
}

TEST(DescribeWindowTest, HexHandleClassTitleAndPid) {
    EXPECT_EQ(describe_window_text(0x1A2B3Cu, "Progman", "Program Manager", 1234),
              "0x1A2B3C [Progman] \"Program Manager\" (PID 1234)");
    EXPECT_EQ(describe_window_text(0xABCDEFu, "", "", 0), "0xABCDEF [] \"\" (PID 0)");
    EXPECT_EQ(describe_window_text(0x10u, "类", "标题", 7), "0x10 [类] \"标题\" (PID 7)");
}

// Records every shell request and answers as configured.
class FakeLauncher final : public ShellLauncher {
public:
    struct Process final : LaunchedProcess {
        Process(FakeLauncher& owner) : owner_(owner) {}
        void wait(std::uint32_t timeout_ms) override { owner_.waited_ms.push_back(timeout_ms); }
        std::optional<std::uint32_t> exit_code() override { return owner_.exit_code; }
        FakeLauncher& owner_;
    };

    std::expected<std::unique_ptr<LaunchedProcess>, std::uint32_t> launch(const ShellLaunch& request) override {
        requests.push_back(request);
        if (error_code) {
            return std::unexpected(*error_code);
        }
        if (!give_process) {
            return std::unique_ptr<LaunchedProcess>();
        }
        return std::make_unique<Process>(*this);
    }

    std::vector<ShellLaunch> requests;
    std::vector<std::uint32_t> waited_ms;
    std::optional<std::uint32_t> error_code;
    bool give_process = true;
    std::optional<std::uint32_t> exit_code = 0;
};

const std::filesystem::path kExe = path_from_utf8("/opt/Velloran/Velloran.exe");

TEST(ElevationTest, ShowStateFollowsTheFirstArgument) {
    struct Case {
        std::vector<std::string> arguments;
        WindowShow show;
        std::string parameters;
    };
    const Case cases[] = {
        {{"--sensor-host"}, WindowShow::Hidden, "--sensor-host"},
        {{}, WindowShow::Normal, ""},
        {{"-x"}, WindowShow::Normal, "-x"},
        {{"--cleaner-clean", "--out", "C:\\Temp Files\\r.json"},
         WindowShow::Hidden,
         "--cleaner-clean --out \"C:\\Temp Files\\r.json\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        FakeLauncher launcher;
        launcher.give_process = false;
        ASSERT_TRUE(run_as_admin(launcher, kExe, c.arguments).has_value());
        ASSERT_EQ(launcher.requests.size(), 1u);
        const ShellLaunch& request = launcher.requests[0];
        EXPECT_EQ(request.verb, "runas");
        EXPECT_EQ(request.file, kExe);
        EXPECT_EQ(request.show, c.show);
        EXPECT_EQ(request.parameters, c.parameters);
        EXPECT_FALSE(request.want_process);
    }
}

TEST(ElevationTest, RefusalAndOtherFailuresGiveChineseTexts) {
    EXPECT_EQ(elevation_error_text(1223), "已取消管理员授权");
    EXPECT_EQ(elevation_error_text(5), "以管理员身份启动失败 (错误码 5)");
    EXPECT_EQ(elevation_error_text(1155), "以管理员身份启动失败 (错误码 1155)");
    for (const std::uint32_t code : {1223u, 2u}) {
        FakeLauncher launcher;
        launcher.error_code = code;
        const std::vector<std::string> arguments{"--sensor-host"};
        const auto started = run_as_admin(launcher, kExe, arguments);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error(), elevation_error_text(code));
        const auto waited = run_elevated_and_wait(launcher, kExe, arguments, 1000);
        ASSERT_FALSE(waited.has_value());
        EXPECT_EQ(waited.error(), elevation_error_text(code));
    }
}

TEST(ElevationTest, TheWaitTellsWhetherACopyStartedAndNeedsTheOwnPath) {
    struct Case {
        std::filesystem::path exe;
        std::optional<std::uint32_t> error_code;
        bool give_process = true;
        bool started = false;
        std::size_t requests = 1;
    };
    const Case cases[] = {
        {.exe = {}, .started = false, .requests = 0},
        {.exe = kExe, .error_code = 1223u, .started = false},
        {.exe = kExe, .give_process = false, .started = true},
        {.exe = kExe, .started = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exe.string());
        FakeLauncher launcher;
        launcher.error_code = c.error_code;
        launcher.give_process = c.give_process;
        const ElevatedWait waited =
            run_elevated_text_and_wait(launcher, c.exe, R"(--cleaner-clean --ids "a" --out "C:\t\r.json")", kWaitUntilEnd);
        EXPECT_EQ(waited.started, c.started);
        EXPECT_EQ(waited.result.has_value(), c.started && c.give_process);
        ASSERT_EQ(launcher.requests.size(), c.requests);
        if (c.requests == 1) {
            EXPECT_EQ(launcher.requests[0].parameters, R"(--cleaner-clean --ids "a" --out "C:\t\r.json")");
            EXPECT_EQ(launcher.requests[0].show, WindowShow::Hidden);
        }
        if (c.exe.empty()) {
            const std::vector<std::string> arguments{"--x"};
            EXPECT_FALSE(run_elevated_and_wait(launcher, c.exe, arguments, 10).has_value());
            EXPECT_TRUE(launcher.requests.empty());
        }
    }
}

TEST(ElevationTest, WaitReturnsTheExitCodeOfAHiddenCopy) {
    FakeLauncher launcher;
    launcher.exit_code = 7;
    const std::vector<std::string> arguments{"-x", "a b"};
    const auto code = run_elevated_and_wait(launcher, kExe, arguments, 15000);
    ASSERT_TRUE(code.has_value()) << code.error();
    EXPECT_EQ(*code, 7u);
    ASSERT_EQ(launcher.requests.size(), 1u);
    EXPECT_TRUE(launcher.requests[0].want_process);
    EXPECT_EQ(launcher.requests[0].show, WindowShow::Hidden);
    EXPECT_EQ(launcher.requests[0].parameters, "-x \"a b\"");
    EXPECT_EQ(launcher.waited_ms, std::vector<std::uint32_t>{15000});

    launcher.exit_code = kStillActive;
    EXPECT_EQ(run_elevated_and_wait(launcher, kExe, arguments, 1000).value_or(0), kStillActive);
}

// A missing process handle or exit code used to come back as 0, which callers read as success.
TEST(ElevationTest, NoProcessOrNoExitCodeIsAnErrorNotZero) {
    FakeLauncher no_process;
    no_process.give_process = false;
    EXPECT_FALSE(run_elevated_and_wait(no_process, kExe, {}, 1000).has_value());
    FakeLauncher no_code;
    no_code.exit_code.reset();
    EXPECT_FALSE(run_elevated_and_wait(no_code, kExe, {}, 1000).has_value());
}

TEST(ElevationTest, PublicCallsStartTheRunningExecutableThroughTheSeam) {
    FakeLauncher launcher;
    ShellLauncher* previous = set_shell_launcher_for_testing(&launcher);
    launcher.exit_code = 3;
    const std::vector<std::string> arguments{"--ntp-task"};
    EXPECT_EQ(run_elevated_and_wait(arguments, 50).value_or(0), 3u);
    EXPECT_TRUE(run_as_admin(arguments).has_value());
    set_shell_launcher_for_testing(previous);
    ASSERT_EQ(launcher.requests.size(), 2u);
    EXPECT_EQ(launcher.requests[0].file, current_exe_path());
    EXPECT_EQ(launcher.requests[1].file, current_exe_path());
}

TEST(ElevationTest, OverrideReplacesTheTokenAnswer) {
    const bool real = is_elevated();
    EXPECT_EQ(is_elevated(), real);
    set_elevated_for_testing(false);
    EXPECT_FALSE(is_elevated());
    set_elevated_for_testing(true);
    EXPECT_TRUE(is_elevated());
    set_elevated_for_testing(std::nullopt);
    EXPECT_EQ(is_elevated(), real);
}

TEST(ArgumentQuotingTest, FollowsTheWindowsRules) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"--flag=1", "--flag=1"},
        {"", "\"\""},
        {"C:\\Program Files\\Velloran\\Velloran.exe", "\"C:\\Program Files\\Velloran\\Velloran.exe\""},
        {"C:\\dir with blank\\", "\"C:\\dir with blank\\\\\""},
        {"C:\\no-blank\\", "C:\\no-blank\\"},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"tab\there", "\"tab\there\""},
        {"中文 路径", "\"中文 路径\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(quote_windows_argument(c.in), c.out);
    }
    // Always quoted: a trailing backslash is doubled so that it does not escape the quote.
    EXPECT_EQ(quote_windows_argument("D:\\", ArgumentQuotes::Always), "\"D:\\\\\"");
    EXPECT_EQ(quote_windows_argument("D:\\kx", ArgumentQuotes::Always), "\"D:\\kx\"");
    EXPECT_EQ(quote_windows_argument("a b", ArgumentQuotes::Always), quote_windows_argument("a b"));
    const std::vector<std::string> arguments{"--out", "a b", ""};
    EXPECT_EQ(join_windows_arguments(arguments), "--out \"a b\" \"\"");
    EXPECT_EQ(join_windows_arguments({}), "");
}

TEST(RevealTest, PathGoesToExplorerInQuotes) {
    FakeLauncher launcher;
    ShellLauncher* previous = set_shell_launcher_for_testing(&launcher);
    reveal_in_explorer(path_from_utf8("C:\\My Files\\报告 1.docx"));
    set_shell_launcher_for_testing(previous);
    ASSERT_EQ(launcher.requests.size(), 1u);
    EXPECT_EQ(launcher.requests[0].verb, "open");
    EXPECT_EQ(launcher.requests[0].file, explorer_exe_path());
    EXPECT_EQ(launcher.requests[0].parameters, "/select,\"C:\\My Files\\报告 1.docx\"");
    EXPECT_EQ(launcher.requests[0].show, WindowShow::Normal);
}

// A bare "explorer.exe" was looked up along the search path; a comma in an unquoted folder
// split it into Explorer switches.
TEST(RevealTest, AFolderOpensInExplorerByItsFullPathAsOneQuotedParameter) {
    EXPECT_EQ(explorer_exe_path().filename(), "explorer.exe");
    EXPECT_TRUE(explorer_exe_path().has_parent_path());
    struct Case {
        const char* folder;
        const char* parameters;
    };
    const Case cases[] = {
        {"D:\\a,b c", "\"D:\\a,b c\""},
        {"D:\\a,b", "\"D:\\a,b\""},
        {"C:\\数据", "\"C:\\数据\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        FakeLauncher launcher;
        ShellLauncher* previous = set_shell_launcher_for_testing(&launcher);
        open_folder_in_explorer(path_from_utf8(c.folder));
        set_shell_launcher_for_testing(previous);
        ASSERT_EQ(launcher.requests.size(), 1u);
        EXPECT_EQ(launcher.requests[0].verb, "open");
        EXPECT_EQ(launcher.requests[0].file, explorer_exe_path());
        EXPECT_EQ(launcher.requests[0].parameters, c.parameters);
        EXPECT_EQ(launcher.requests[0].show, WindowShow::Normal);
    }
}

class FakeRecycleBin final : public RecycleBin {
public:
    RecycleOutcome delete_paths(std::span<const std::filesystem::path> paths) override {
        calls.emplace_back(paths.begin(), paths.end());
        return outcome;
    }
    std::vector<std::vector<std::filesystem::path>> calls;
    RecycleOutcome outcome;
};

class RecycleTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = set_recycle_bin_for_testing(&bin_); }
    void TearDown() override { set_recycle_bin_for_testing(previous_); }
    FakeRecycleBin bin_;
    RecycleBin* previous_ = nullptr;
};

TEST_F(RecycleTest, EmptyListOrRelativePathNeverReachesTheShell) {
    EXPECT_FALSE(delete_to_recycle_bin({}));
    const std::vector<std::filesystem::path> relative{temp_dir() / "a.txt", path_from_utf8("b.txt")};
    EXPECT_FALSE(delete_to_recycle_bin(relative));
    const std::vector<std::filesystem::path> blank{std::filesystem::path()};
    EXPECT_FALSE(delete_to_recycle_bin(blank));
    EXPECT_TRUE(bin_.calls.empty());
}

// An aborted operation used to count as success because the call itself returned 0.
TEST_F(RecycleTest, SuccessOnlyWhenNothingFailedOrWasAborted) {
    struct Case {
        RecycleOutcome outcome;
        bool expected;
    };
    const Case cases[] = {{{0, false}, true}, {{0, true}, false}, {{2, false}, false}, {{0x7C, true}, false}};
    const std::vector<std::filesystem::path> paths{temp_dir() / "a.txt", temp_dir() / "b.txt"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.outcome.code) + (c.outcome.aborted ? " aborted" : ""));
        bin_.calls.clear();
        bin_.outcome = c.outcome;
        EXPECT_EQ(delete_to_recycle_bin(paths), c.expected);
        ASSERT_EQ(bin_.calls.size(), 1u);
        EXPECT_EQ(bin_.calls[0], paths);
    }
}

TEST(ContextMenuTargetsTest, OneMenuForOneFolderElseTheFirstOnly) {
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"one", {"C:\\a\\x.txt"}, {"C:\\a\\x.txt"}},
        {"same folder, other letter case",
         {"C:\\Users\\A\\Desktop\\x.txt", "c:\\users\\a\\DESKTOP\\y.txt"},
         {"C:\\Users\\A\\Desktop\\x.txt", "c:\\users\\a\\DESKTOP\\y.txt"}},
        {"different folders", {"C:\\a\\x.txt", "C:\\b\\y.txt", "C:\\a\\z.txt"}, {"C:\\a\\x.txt"}},
        {"subfolder is another folder", {"C:\\a\\x.txt", "C:\\a\\b\\y.txt"}, {"C:\\a\\x.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(context_menu_targets(c.paths), c.expected);
    }
}

TEST(ContextMenuTargetsTest, IdRanges) {
    EXPECT_TRUE(is_shell_command_id(0x1000));
    EXPECT_TRUE(is_shell_command_id(0x1FFF));
    EXPECT_FALSE(is_shell_command_id(0x2000));
    EXPECT_FALSE(is_shell_command_id(0));
    EXPECT_TRUE(is_custom_menu_id(0x4000));
    EXPECT_FALSE(is_custom_menu_id(0x3FFF));
}

TEST(IconCacheTest, KeysLowerCaseAsciiOnlyAndNameTheKind) {
    EXPECT_EQ(icon_cache_key("C:\\Users\\A\\Desktop\\Report.DOCX", ItemKind::File),
              "f:c:\\users\\a\\desktop\\report.docx");
    EXPECT_EQ(icon_cache_key("C:\\Users\\A\\Desktop\\Report.DOCX", ItemKind::Folder),
              "d:c:\\users\\a\\desktop\\report.docx");
    EXPECT_EQ(icon_cache_key("D:\\ÄÖ\\报告X", ItemKind::File), "f:d:\\ÄÖ\\报告x");
}

TEST(IconCacheTest, LookupSharesTheStoredPixelsAndMissesLoadNothing) {
    clear_icon_cache();
    EXPECT_EQ(get_cached_icon("C:\\x.txt", ItemKind::File), nullptr);
    auto pixels = std::make_shared<IconPixels>();
    pixels->width = 1;
    pixels->height = 1;
    pixels->pixels = {1, 2, 3, 255};
    store_cached_icon("C:\\X.TXT", ItemKind::File, pixels);
    const auto hit = get_cached_icon("c:\\x.txt", ItemKind::File);
    EXPECT_EQ(hit.get(), pixels.get());
    EXPECT_EQ(get_cached_icon("c:\\x.txt", ItemKind::Folder), nullptr);
    clear_icon_cache();
    EXPECT_EQ(get_cached_icon("c:\\x.txt", ItemKind::File), nullptr);
}

TEST(AlphaFixupTest, PremultipliesWhenAlphaIsPresent) {
    std::vector<std::uint8_t> bgra{200, 100, 50,  128,  // half transparent
                                   10,  20,  30,  255,  // opaque: unchanged
                                   90,  90,  90,  0,    // fully transparent: cleared
                                   255, 255, 255, 1};
    apply_alpha_fixup(bgra);
    EXPECT_EQ(bgra, (std::vector<std::uint8_t>{100, 50, 25, 128, 10, 20, 30, 255, 0, 0, 0, 0, 1, 1, 1, 1}));
}

TEST(AlphaFixupTest, WithoutAlphaEverythingButPureBlackBecomesOpaque) {
    std::vector<std::uint8_t> bgra{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 7, 0, 200, 100, 50, 0};
    apply_alpha_fixup(bgra);
    EXPECT_EQ(bgra, (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 0, 0, 255, 0, 0, 7, 255, 200, 100, 50, 255}));
    std::vector<std::uint8_t> empty;
    apply_alpha_fixup(empty);
    EXPECT_TRUE(empty.empty());
}

TEST(IconSizeTest, AtLeastSixteenAndThirtyTwoWhenUnknown) {
    struct Case {
        std::optional<IconSize> bitmap;
        IconSize expected;
    };
    const Case cases[] = {
        {IconSize{48, 48}, {48, 48}},  {IconSize{12, 12}, {16, 16}}, {IconSize{32, -32}, {32, 32}},
        {IconSize{256, 8}, {256, 16}}, {std::nullopt, {32, 32}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(icon_draw_size(c.bitmap), c.expected);
    }
}

TEST(JobQueueTest, JobsRunOnceAcrossConsumersAndCloseEndsThem) {
    JobQueue queue;
    std::atomic<int> ran{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i) {
        workers.emplace_back([&queue] {
            while (auto job = queue.receive()) {
                (*job)();
            }
        });
    }
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(queue.send([&ran] { ++ran; }));
    }
    queue.close();
    for (std::thread& t : workers) {
        t.join();
    }
    EXPECT_EQ(ran.load(), 100);
    EXPECT_FALSE(queue.send([] {}));
}

}  // namespace
}  // namespace kx::core::native

namespace kx::core::native {
namespace {

TEST(ToolRunnerTest, TheTestRunnerSeesEveryRunAndEmptyRestoresTheSystemsOwn) {
    std::vector<std::string> seen;
    set_tool_runner_for_testing(
        [&](std::string_view program, std::span<const std::string> args, std::optional<std::uint32_t> timeout_ms) {
            std::string line(program);
            for (const std::string& arg : args) {
                line += " " + arg;
            }
            line += timeout_ms ? " / " + std::to_string(*timeout_ms) : std::string(" / none");
            seen.push_back(line);
            return ToolResult(ToolRun{.exit_code = 3, .output = "out"});
        });
    const std::vector<std::string> args = {"/h", "off"};
    const ToolResult unbounded = run_tool("C:\\Windows\\System32\\powercfg.exe", args, std::nullopt);
    const std::optional<ToolRun> bounded = run_hidden_process("schtasks.exe", args);
    set_tool_runner_for_testing({});
    ASSERT_TRUE(unbounded);
    EXPECT_EQ(unbounded->exit_code, 3u);
    ASSERT_TRUE(bounded);
    EXPECT_EQ(bounded->output, "out");
    EXPECT_EQ(seen, (std::vector<std::string>{"C:\\Windows\\System32\\powercfg.exe /h off / none",
                                              "schtasks.exe /h off / 10000"}));
}

TEST(ProcessStarterTest, TheTestStarterSeesEveryStartAndEmptyRestoresTheSystemsOwn) {
    std::vector<std::string> seen;
    set_process_starter_for_testing([&](const std::filesystem::path& program, std::span<const std::string> args,
                                        const std::optional<std::filesystem::path>& working_dir) {
        std::string line = path_to_utf8(program);
        for (const std::string& arg : args) {
            line += " [" + arg + "]";
        }
        line += working_dir ? " in " + path_to_utf8(*working_dir) : std::string(" here");
        seen.push_back(line);
        return line.ends_with("here");
    });
    const std::vector<std::string> args = {"a b", "--x"};
    const bool here = start_process(path_from_utf8("/opt/p"), args);
    const bool there = start_process(path_from_utf8("/opt/q"), {}, path_from_utf8("/tmp"));
    set_process_starter_for_testing({});
    EXPECT_TRUE(here);
    EXPECT_FALSE(there);
    EXPECT_EQ(seen, (std::vector<std::string>{"/opt/p [a b] [--x] here", "/opt/q in /tmp"}));
    // The system's own starter again: a missing program does not start.
    EXPECT_FALSE(start_process(path_from_utf8("/nonexistent/kx-no-such-program"), args));
}

#if !defined(_WIN32)
TEST(ProcessStarterTest, StartsWithTheArgumentsInTheWorkingFolderWithoutWaiting) {
    const kx::testing::TempDir dir("kx-start");
    const std::vector<std::string> args = {"-c", "{ pwd; printf '%s|' \"$@\"; } > out.tmp && mv out.tmp out.txt", "sh",
                                           "a b", ""};
    ASSERT_TRUE(start_process(path_from_utf8("/bin/sh"), args, dir.path()));
    const std::filesystem::path out = dir / "out.txt";
    std::string text;
    ASSERT_TRUE(kx::testing::wait_until([&] {
        text = read_file(out).value_or("");
        return !text.empty();
    }));
    EXPECT_EQ(text, path_to_utf8(std::filesystem::canonical(dir.path())) + "\na b||");
}
#endif

}  // namespace
}  // namespace kx::core::native
