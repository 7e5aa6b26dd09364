#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/config/data_dir.h"
#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/system_report.h"
#include "kx/core/text.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"
#include "main/command_line.h"
#include "main/dispatch.h"
#include "main/self_check.h"
#include "main/startup.h"
#include "selftest/suite_table.h"

namespace kx::app {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(CommandLineTest, SplitsByWindowsRules) {
    struct Case {
        std::u16string line;
        Args args;
    };
    const std::vector<Case> cases = {
        {uR"(p "a b" c\"d "e""f")", {"p", "a b", "c\"d", "e\"f"}},
        {uR"("C:\Program Files\V.exe" -v)", {R"(C:\Program Files\V.exe)", "-v"}},
        {uR"(C:\a\"b c)", {R"(C:\a\b c)"}},  // the program name keeps its backslashes
        {u"p \t a\t\tb   ", {"p", "a", "b"}},
        {uR"(p a\\\\"b c" d)", {"p", R"(a\\b c)", "d"}},
        {uR"(p a\\\"b)", {"p", R"(a\"b)"}},
        {uR"(p a\b\\ c\)", {"p", R"(a\b\\)", R"(c\)"}},
        {uR"(p "" x)", {"p", "", "x"}},
        {uR"(p ")", {"p", ""}},
        {uR"(p """)", {"p", "\""}},
        {uR"(p "a"b"c d")", {"p", "abc d"}},
        {u"p 中文 \"路 径\"", {"p", "中文", "路 径"}},
        {u"p a\xD800z", {"p", "a\xEF\xBF\xBDz"}},  // an unpaired surrogate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(core::utf16_to_utf8(c.line));
        EXPECT_EQ(split_command_line(c.line, "unused.exe"), c.args);
    }
    EXPECT_EQ(split_command_line(u"", R"(C:\x\V.exe)"), Args{R"(C:\x\V.exe)"});
}

TEST(CommandLineTest, ArgValueFollowsNameAnywhereButLast) {
    struct Case {
        Args args;
        const char* name;
        std::optional<std::string> value;
    };
    const std::vector<Case> cases = {
        {{"p", "--out"}, "--out", std::nullopt},
        {{"p", "--out", "--x"}, "--out", "--x"},
        {{"p", "--OUT", "f.txt"}, "--out", "f.txt"},
        {{"p", "--data", "a", "--data", "b"}, "--data", "a"},
        {{"--data", "x"}, "--data", "x"},  // element 0 is scanned too
        {{"p", "--outs", "x"}, "--out", std::nullopt},
        {{}, "--out", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cli_arg_value(c.args, c.name), c.value);
    }
}

TEST(CommandLineTest, PositionalArgsSkipSwitches) {
    const Args args = {"p", "--probe-hotkey", "Ctrl+Alt+H", "--owners", "-", "--", "F8", "-x"};
    EXPECT_EQ(positional_args(args, 2), (Args{"Ctrl+Alt+H", "-", "F8", "-x"}));
    EXPECT_TRUE(positional_args(args, 20).empty());
    EXPECT_TRUE(has_flag(args, "--owners"));
    EXPECT_FALSE(has_flag(args, "--Owners"));
    EXPECT_FALSE(has_flag(args, "--own"));
}

TEST(CommandLineTest, SplitIdsKeepsEveryPiece) {
    EXPECT_EQ(split_ids("a,,b"), (Args{"a", "", "b"}));
    EXPECT_EQ(split_ids(""), Args{""});
    EXPECT_EQ(split_ids(" a ,b,"), (Args{" a ", "b", ""}));
}

TEST(CommandLineTest, NumbersMustBeWholeAndInRange) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::uint32_t> u32;
        std::optional<std::int32_t> i32;
    };
    const std::vector<Case> cases = {
        {"+42", 42u, 42},
        {"-7", std::nullopt, -7},
        {"-1", std::nullopt, -1},
        {"0", 0u, 0},
        {"007", 7u, 7},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"12a", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt},
        {"4294967295", 4294967295u, std::nullopt},
        {"4294967296", std::nullopt, std::nullopt},
        {"99999999999999999999999", std::nullopt, std::nullopt},
        {"2147483647", 2147483647u, 2147483647},
        {"2147483648", 2147483648u, std::nullopt},
        {"-2147483648", std::nullopt, INT32_MIN},
        {"-2147483649", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("(absent)"));
        EXPECT_EQ(parse_u32_arg(c.text), c.u32);
        EXPECT_EQ(parse_i32_arg(c.text), c.i32);
    }
}

TEST(CommandLineTest, TestRunFlagFromSwitchAndEnvironment) {
    const EnvLookup no_env = [](std::string_view) { return std::optional<std::string>(); };
    struct Case {
        Args args;
        bool test_run;
    };
    const std::vector<Case> cases = {
        {{"p", "--probe-fg"}, true},
        {{"p", "--probe"}, true},
        {{"p", "--selftest-all"}, true},
        {{"p", "--selftest"}, true},
        {{"p", "--test-ntp"}, true},
        {{"p", "--test-wallpaper"}, false},
        {{"p", "--TEST-WALLPAPER"}, false},
        {{"p", "--Probe-fg"}, false},
        {{"p", "--selftes"}, false},
        {{"p", "-v"}, false},
        {{"p"}, false},
        {{"p", "--autostart", "--probe-fg"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(test_run_wanted(c.args, no_env), c.test_run);
    }
    for (const char* name : {"KX_DRYRUN", "KX_SHOT_DIR", "KX_SHOT_SETTINGS"}) {
        SCOPED_TRACE(name);
        const EnvLookup one = [name](std::string_view asked) {
            return asked == name ? std::optional<std::string>("") : std::nullopt;
        };
        EXPECT_TRUE(test_run_wanted(Args{"p", "--test-wallpaper"}, one));
    }
}

TEST(DispatchTest, OnlyExactSwitchesAsElementOneRunAMode) {
    struct Case {
        Args args;
        AppMode mode;
        ConsoleUse console = ConsoleUse::None;
    };
    const std::vector<Case> cases = {
        {{"p", "-v"}, AppMode::SelfCheck, ConsoleUse::AttachParent},
        {{"p", "--version"}, AppMode::SelfCheck, ConsoleUse::AttachParent},
        {{"p", "--self-check", "--data", R"(D:\x)"}, AppMode::SelfCheck, ConsoleUse::AttachParent},
        {{"p", "--ntp-sync", "--data", R"(D:\x)"}, AppMode::NtpSync, ConsoleUse::None},
        {{"p", "--test-ntp", "--apply"}, AppMode::TestNtp, ConsoleUse::AttachParent},
        {{"p", "--ntp-task", "delete", "--result", "R"}, AppMode::NtpTask, ConsoleUse::None},
        {{"p", "--sensor-task", "--result", "R"}, AppMode::SensorTask, ConsoleUse::None},
        {{"p", "--sensor-host", "--pipe", "kx", "--parent-pid", "12"}, AppMode::SensorHost, ConsoleUse::None},
        {{"p", "--ntp-status", "--out", "F"}, AppMode::NtpStatus, ConsoleUse::AttachParent},
        {{"p", "--NTP-TASK"}, AppMode::Gui},
        {{"p", "--test-wallpaper", "--days", "3"}, AppMode::TestWallpaper, ConsoleUse::AttachParent},
        {{"p", "--TEST-WALLPAPER"}, AppMode::Gui},
        {{"p", "--cleaner-clean", "--ids", "win_sys_temp", "--out", R"(C:\T\qv_elev_clean_1.json)"},
         AppMode::CleanerClean, ConsoleUse::None},
        {{"p", "--export-diag"}, AppMode::ExportDiag, ConsoleUse::AttachParent},
        {{"p", "--apply-update", "1234", R"(C:\T\Velloran.exe)"}, AppMode::ApplyUpdate, ConsoleUse::None},
        {{"p", "--Apply-Update", "1234"}, AppMode::Gui},
        {{"p", "--Export-Diag"}, AppMode::Gui},
        {{"p", "--CLEANER-CLEAN", "--ids", "win_sys_temp"}, AppMode::Gui},
        {{"p", "--probe-fg", "notepad"}, AppMode::ProbeFg, ConsoleUse::AttachParent},
        {{"p", "--probe-hotkey", "--owners", "Ctrl+Alt+H"}, AppMode::ProbeHotkey, ConsoleUse::AttachParent},
        {{"p", "--probe-hello"}, AppMode::ProbeHello, ConsoleUse::AttachParent},
        {{"p", "--probe-sensors"}, AppMode::ProbeSensors, ConsoleUse::AttachParent},
        {{"p", "--close-cred"}, AppMode::CloseCred, ConsoleUse::AttachInMode},
        {{"p", "--heal-capture"}, AppMode::HealCapture, ConsoleUse::AttachParent},
        {{"p", "--screenshot"}, AppMode::Screenshot, ConsoleUse::None},
        {{"p", "--seed-notes", "locked:pw"}, AppMode::SeedNotes, ConsoleUse::None},
        {{"p", "--probe-hotkeys"}, AppMode::Gui},
        {{"p", "--Screenshot"}, AppMode::Gui},
        {{"p", "--ids", "x", "--cleaner-clean"}, AppMode::Gui},
        {{"p", "--NTP-SYNC"}, AppMode::Gui},
        {{"p", "--data", R"(D:\x)", "--ntp-sync"}, AppMode::Gui},
        {{"p", "--test-ntpx"}, AppMode::Gui},
        {{"p", "--Self-Check"}, AppMode::Gui},
        {{"p", "--DATA", R"(D:\x)", "--self-check"}, AppMode::Gui},
        {{"p", "--new-note", "--settings"}, AppMode::Gui},
        {{"p", "--no-such-mode"}, AppMode::Gui},
        {{"-v"}, AppMode::Gui},
        {{}, AppMode::Gui},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
        const ModeRow row = dispatch_mode(c.args);
        EXPECT_EQ(row.mode, c.mode);
        EXPECT_EQ(row.console, c.console);
    }
}

TEST(DispatchTest, OnlyATableSwitchRunsHeadless) {
    for (const char* present :
         {"-v", "--self-check", "--ntp-sync", "--test-ntp", "--cleaner-clean", "--probe-fg", "--probe-hotkey",
          "--probe-hello", "--close-cred", "--heal-capture", "--screenshot", "--seed-notes", "--export-diag",
          "--ntp-task", "--sensor-task", "--ntp-status", "--apply-update", "--probe-sensors", "--sensor-host",
          "--test-wallpaper"}) {
        SCOPED_TRACE(present);
        EXPECT_TRUE(runs_headless(present));
    }
    for (const char* absent : {"--Self-Check", "--NTP-SYNC", "--Sensor-Host", ""}) {
        SCOPED_TRACE(absent);
        EXPECT_FALSE(runs_headless(absent));
    }
    hide_headless_switch_for_testing("--ntp-sync");
    EXPECT_FALSE(runs_headless("--ntp-sync"));
    EXPECT_TRUE(runs_headless("--test-ntp"));
    hide_headless_switch_for_testing("");
    EXPECT_TRUE(runs_headless("--ntp-sync"));
}

TEST(DispatchTest, EverySelftestSwitchIsARowOfItsOwnOnTheConsole) {
    std::vector<std::string_view> switches;
    for (const selftest::SuiteSwitch& row : selftest::kSuiteSwitches) {
        switches.push_back(row.switch_text);
    }
    switches.push_back(selftest::kAllSuitesSwitch);
    EXPECT_EQ(switches.size(), 17u);
    for (const std::string_view sw : switches) {
        SCOPED_TRACE(sw);
        const ModeRow row = dispatch_mode(Args{"p", std::string(sw), "--data", "x"});
        EXPECT_EQ(row.mode, AppMode::Selftest);
        EXPECT_EQ(row.switch_text, sw);
        EXPECT_EQ(row.console, ConsoleUse::AttachParent);
        EXPECT_TRUE(runs_headless(sw));
    }
}

TEST(DispatchTest, SelftestSwitchesCountExactlyAndOnlyFirst) {
    struct Case {
        Args args;
        std::string_view selected;  // empty: the GUI road
    };
    const std::vector<Case> cases = {
        {{"p", "--selftest-ntp", "--selftest-diag"}, "--selftest-ntp"},
        {{"p", "--test-holiday"}, "--test-holiday"},
        {{"p", "--selftest-NTP"}, ""},
        {{"p", "--selftest-foo"}, ""},
        {{"p", "--selftest-"}, ""},
        {{"p", "--selftest-all "}, ""},
        {{"p", "--data", "x", "--selftest-diag"}, ""},
        {{"p", "--selftest-holiday"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const ModeRow row = dispatch_mode(c.args);
        EXPECT_EQ(row.mode, c.selected.empty() ? AppMode::Gui : AppMode::Selftest);
        EXPECT_EQ(row.switch_text, c.selected);
    }
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { saved_data_dir_ = core::get_env("KX_DATA_DIR"); }
    void TearDown() override {
        if (saved_data_dir_) {
            core::set_env("KX_DATA_DIR", *saved_data_dir_);
        } else {
            core::unset_env("KX_DATA_DIR");
        }
    }

    kx::testing::TempDir dir_{"startup"};
    std::optional<std::string> saved_data_dir_;
};

TEST_F(StartupTest, UpdateLeftoversAreDeleted) {
    const fs::path exe = dir_ / "app/X.exe";
    const fs::path temp = dir_ / "temp";
    kx::testing::write_text(exe, "exe");
    kx::testing::write_text(dir_ / "app/X.exe.old", "old");
    kx::testing::write_text(dir_ / "app/X.old", "unrelated");
    kx::testing::write_text(temp / "Velloran_update_new.exe", "staged");

    delete_update_leftovers(exe, temp);

    EXPECT_TRUE(fs::exists(exe));
    EXPECT_FALSE(fs::exists(dir_ / "app/X.exe.old"));
    EXPECT_TRUE(fs::exists(dir_ / "app/X.old"));
    EXPECT_FALSE(fs::exists(temp / "Velloran_update_new.exe"));
    // Nothing to delete is no error.
    delete_update_leftovers(exe, temp);
    EXPECT_TRUE(fs::exists(exe));
}

TEST_F(StartupTest, RunningStagedUpdateIsKept) {
    const fs::path staged = dir_ / "Velloran_update_new.exe";
    kx::testing::write_text(staged, "replacer");
    delete_update_leftovers(staged, dir_.path());
    EXPECT_TRUE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(dir_ / "Velloran_update_new.exe.old"));
}

TEST_F(StartupTest, DataArgumentSetsDataFolder) {
    core::unset_env("KX_DATA_DIR");
    EXPECT_FALSE(apply_data_folder_arg(Args{"p", "--settings"}));
    EXPECT_FALSE(core::get_env("KX_DATA_DIR").has_value());

    EXPECT_TRUE(apply_data_folder_arg(Args{"p", "--DATA", "D:\\数据 x", "--self-check"}));
    EXPECT_EQ(core::get_env("KX_DATA_DIR"), "D:\\数据 x");
}

// The report's folder was set only on the GUI road, after the chooser: a crash before it (a
// headless mode, the single-instance check, the chooser) found no folder without KX_DATA_DIR.
TEST_F(StartupTest, ReportSourcesNameTheDataFolderWithoutKxDataDir) {
    core::unset_env("KX_DATA_DIR");
    const kx::testing::ScopedEnv appdata("APPDATA", core::path_to_utf8(dir_ / "roaming"));
    config::reset_data_dir_cache();
    install_report_sources();
    EXPECT_EQ(core::report_data_dir(), dir_ / "roaming" / "Quorrel");
    core::set_report_sources({});
    config::reset_data_dir_cache();
}

constexpr std::string_view kVersionLine = "Velloran 2.4.7 (Tessel / Win32 + Direct2D) | build 2026-12-17\n";

TEST(SelfCheckTest, FileHoldsKeysInOrder) {
    const SelfCheckRecord record = make_self_check_record(core::path_from_utf8("C:\\Users\\\"q\"\\config.cobalt.json"));
    EXPECT_EQ(self_check_json(record),
              "{\n"
              "  \"app\": \"Velloran\",\n"
              "  \"edition\": \"Tessel / Win32 + Direct2D\",\n"
              "  \"version\": \"2.4.7\",\n"
              "  \"build_date\": \"2026-12-17\",\n"
              "  \"runtime\": \"Tessel 2.4.7 (x86_64)\",\n"
              "  \"config_path\": \"C:\\\\Users\\\\\\\"q\\\"\\\\config.cobalt.json\",\n"
              "  \"os\": \"windows x86_64\"\n"
              "}");
    SelfCheckRecord odd = record;
    odd.config_path = "a\tb\n\x01中";
    EXPECT_NE(self_check_json(odd).find(R"("config_path": "a\tb\n\u0001中")"), std::string::npos);
}

TEST(SelfCheckTest, PrintsThreeLinesAndWritesTheFile) {
    kx::testing::TempDir dir("selfcheck");
    const fs::path config = dir / "data/config.cobalt.json";
    std::string printed;
    const int code = run_self_check(config, dir.path(), [&](std::string_view line) { printed += line; });
    const fs::path file = dir / "quorrel-cb-selfcheck.json";
    EXPECT_EQ(code, 0);
    const std::string expected = std::string(kVersionLine) + "config: " + core::path_to_utf8(config) + "\n" +
                                 "selfcheck: " + core::path_to_utf8(file) + "\n";
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(core::read_file(file).value_or(""), self_check_json(make_self_check_record(config)));
}

TEST(SelfCheckTest, UnwritableTempFolderDropsThirdLine) {
    kx::testing::TempDir dir("selfcheck");
    // A file where the folder should be: the record cannot be written below it.
    kx::testing::write_text(dir / "not-a-folder", "x");
    std::string printed;
    const int code = run_self_check(dir / "config.cobalt.json", dir / "not-a-folder",
                                    [&](std::string_view line) { printed += line; });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(printed, std::string(kVersionLine) + "config: " + core::path_to_utf8(dir / "config.cobalt.json") + "\n");
}

}  // namespace
}  // namespace kx::app
