// The self-test runner: reports, console lines, test data folders, fatal stops, the suite
// table and the diagnostics suites, in both builds.
#include <algorithm>
#include <barrier>
#include <expected>
#include <filesystem>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/config/data_dir.h"
#include "kx/core/diag_trace.h"
#include "kx/core/diagnostics.h"
#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/testing/full_match.h"
#include "kx/testing/links.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"
#include "selftest/report.h"
#include "selftest/runner.h"
#include "selftest/suite_table.h"
#include "selftest/test_data_dir.h"
#include "selftest/ui_stall.h"
#include "selftest_support.h"

namespace kx::selftest {
namespace {

namespace fs = std::filesystem;
using core::path_to_utf8;
using selftest_testing::test_folders_in;

// The temporary folder of the system (TMPDIR natively, TMP and TEMP on Windows) is a folder of
// the test; the console lines are collected.
class SelftestTest : public ::testing::Test {
protected:
    SelftestTest() {
        fs::create_directories(temp_);
        set_selftest_output([this](std::string_view text) { out_ += text; });
    }
    ~SelftestTest() override {
        set_selftest_output({});
        set_folder_ids_for_testing({});
        set_env_writer_for_testing({});
        core::set_diag_log_path(std::nullopt);
        config::reset_data_dir_cache();
    }

    fs::path report_file(std::string_view suite) const {
        return temp_ / ("quorrel-" + std::string(suite) + "-selftest.json");
    }
    std::string read(const fs::path& path) const { return core::read_file(path).value_or("(missing)"); }

    kx::testing::TempDir dir_{"selftest"};
    fs::path temp_ = dir_ / "tmp";
    kx::testing::ScopedEnv tmpdir_{"TMPDIR", path_to_utf8(temp_)};
    kx::testing::ScopedEnv tmp_{"TMP", path_to_utf8(temp_)};
    kx::testing::ScopedEnv temp_env_{"TEMP", path_to_utf8(temp_)};
    kx::testing::ScopedEnv log_{"KX_LOG", std::nullopt};
    kx::testing::ScopedEnv data_{"KX_DATA_DIR", path_to_utf8(dir_ / "user data")};
    std::string out_;
};

using ReportTest = SelftestTest;

TEST_F(ReportTest, DiagExampleWithOneFailedCaseByteForByte) {
    SuiteReport report("diag");
    report.check("diag event & error written", true);
    report.check("sys_report_text populated", false);
    EXPECT_EQ(selftest_report(std::move(report)), 1);

    EXPECT_EQ(read(report_file("diag")),
              "{\n"
              "  \"suite\": \"diag\",\n"
              "  \"passed\": 1,\n"
              "  \"failed\": 1,\n"
              "  \"total\": 2,\n"
              "  \"cases\": [\n"
              "    {\n"
              "      \"name\": \"diag event & error written\",\n"
              "      \"ok\": true,\n"
              "      \"detail\": \"\"\n"
              "    },\n"
              "    {\n"
              "      \"name\": \"sys_report_text populated\",\n"
              "      \"ok\": false,\n"
              "      \"detail\": \"\"\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(out_, "[selftest:diag] 1/2 passed (1 failed) -> " + path_to_utf8(report_file("diag")) +
                        "\n  FAIL sys_report_text populated: \n");
}

TEST_F(ReportTest, NoCasesIsAnEmptyListAndPasses) {
    EXPECT_EQ(selftest_report(SuiteReport("config-location")), 0);
    EXPECT_EQ(read(report_file("config-location")),
              "{\n  \"suite\": \"config-location\",\n  \"passed\": 0,\n  \"failed\": 0,\n  \"total\": 0,\n"
              "  \"cases\": []\n}");
    EXPECT_EQ(out_, "[selftest:config-location] 0/0 passed (0 failed) -> " +
                        path_to_utf8(report_file("config-location")) + "\n");
}

TEST_F(ReportTest, DetailIsEscapedInTheFileAndRawInTheFailLine) {
    SuiteReport report("notes");
    report.check_with("解锁", true, "ok 中文");
    report.check_with("quoted", false, "say \"hi\" C:\\x\nnext\ttab");
    EXPECT_EQ(selftest_report(std::move(report)), 1);
    const std::string json = read(report_file("notes"));
    EXPECT_NE(json.find(R"("detail": "say \"hi\" C:\\x\nnext\ttab")"), std::string::npos) << json;
    EXPECT_NE(json.find("\"name\": \"解锁\",\n      \"ok\": true,\n      \"detail\": \"ok 中文\""), std::string::npos)
        << json;
    EXPECT_TRUE(out_.ends_with("\n  FAIL quoted: say \"hi\" C:\\x\nnext\ttab\n")) << out_;
}

TEST_F(ReportTest, UnavailableCasesAreCountedApartAndFailNothing) {
    struct Case {
        bool with_failure;
        int exit_code;
        std::string_view summary;
    };
    for (const Case c : {Case{false, 0, "1/3 passed (0 failed, 2 unavailable)"},
                         Case{true, 1, "1/4 passed (1 failed, 2 unavailable)"}}) {
        SCOPED_TRACE(c.summary);
        out_.clear();
        SuiteReport report("unlock");
        report.unavailable("hello verify", "Windows Hello 不可用");
        report.check("single flight", true);
        if (c.with_failure) {
            report.check_with("window text", false, "empty");
        }
        report.unavailable("probe", "");
        EXPECT_EQ(selftest_report(std::move(report)), c.exit_code);

        std::string expected = "[selftest:unlock] " + std::string(c.summary) + " -> " +
                               path_to_utf8(report_file("unlock")) +
                               "\n  UNAVAILABLE hello verify: Windows Hello 不可用\n";
        if (c.with_failure) {
            expected += "  FAIL window text: empty\n";
        }
        expected += "  UNAVAILABLE probe: \n";
        EXPECT_EQ(out_, expected);

        const std::string json = read(report_file("unlock"));
        const std::string counts = c.with_failure ? "\"failed\": 1,\n  \"total\": 4,\n  \"unavailable\": 2,\n"
                                                  : "\"failed\": 0,\n  \"total\": 3,\n  \"unavailable\": 2,\n";
        EXPECT_NE(json.find("  \"passed\": 1,\n  " + counts + "  \"cases\": ["), std::string::npos) << json;
        EXPECT_NE(json.find("\"name\": \"hello verify\",\n      \"ok\": false,\n      \"detail\": \"Windows Hello "
                            "不可用\",\n      \"unavailable\": true\n    }"),
                  std::string::npos)
            << json;
        EXPECT_TRUE(
            json.ends_with("\"name\": \"probe\",\n      \"ok\": false,\n      \"detail\": \"\",\n"
                           "      \"unavailable\": true\n    }\n  ]\n}"))
            << json;
    }
}

TEST_F(ReportTest, AnOlderReportIsReplaced) {
    kx::testing::write_text(report_file("stall"), "stale report of an earlier run");
    SuiteReport report("stall");
    report.check("a", true);
    EXPECT_EQ(selftest_report(std::move(report)), 0);
    EXPECT_TRUE(read(report_file("stall")).starts_with("{\n  \"suite\": \"stall\",\n  \"passed\": 1,"));
}

// A temporary folder that is a file: nothing can be written, the summary and the code stay.
TEST_F(ReportTest, UnwritableTemporaryFolderKeepsSummaryAndExitCode) {
    const fs::path file = dir_ / "temp-is-a-file";
    kx::testing::write_text(file, "x");
    const kx::testing::ScopedEnv tmpdir("TMPDIR", path_to_utf8(file));
    const kx::testing::ScopedEnv tmp("TMP", path_to_utf8(file));
    const kx::testing::ScopedEnv temp("TEMP", path_to_utf8(file));
    for (const bool ok : {true, false}) {
        SCOPED_TRACE(ok);
        out_.clear();
        SuiteReport report("startup");
        report.check_with("startup trace format", ok, "启动耗时");
        EXPECT_EQ(selftest_report(std::move(report)), ok ? 0 : 1);
        const std::string path = path_to_utf8(file / "quorrel-startup-selftest.json");
        EXPECT_EQ(out_, ok ? "[selftest:startup] 1/1 passed (0 failed) -> " + path + "\n"
                           : "[selftest:startup] 0/1 passed (1 failed) -> " + path +
                                 "\n  FAIL startup trace format: 启动耗时\n");
        EXPECT_EQ(read(file), "x");
    }
}

using TestDataDirTest = SelftestTest;

TEST_F(TestDataDirTest, PointsTheDataFolderAndTheLogInsideAndRestoresTheEarlierFolder) {
    const std::string earlier = path_to_utf8(dir_ / "given data");
    for (const std::optional<std::string>& before :
         {std::optional<std::string>(earlier), std::optional<std::string>()}) {
        SCOPED_TRACE(before.value_or("(unset)"));
        const kx::testing::ScopedEnv given("KX_DATA_DIR", before);
        const fs::path folder = make_test_data_dir("diag");
        EXPECT_EQ(folder.parent_path(), temp_);
        EXPECT_TRUE(kx::testing::full_match(path_to_utf8(folder.filename()), "kx-tessel-st-diag-[0-9a-f]{8}"));
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(core::get_env("KX_DATA_DIR"), path_to_utf8(folder));
        EXPECT_EQ(config::resolve_data_dir(), folder);
        EXPECT_EQ(core::diag_log_path(), folder / "selftest-diag.log");
        core::diag_log("inside");
        EXPECT_TRUE(fs::exists(folder / "selftest-diag.log"));

        remove_test_data_dir(folder);
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_EQ(core::get_env("KX_DATA_DIR"), before);
        EXPECT_EQ(core::diag_log_path(), temp_ / "quorrel-cb-diag.log");
    }
    EXPECT_FALSE(fs::exists(dir_ / "given data"));
}

// Fault: the folder was removed with MinGW's remove_all, which walks into a junction or link
// inside it and deletes the target's files.
TEST_F(TestDataDirTest, ALinkInsideTheFolderIsRemovedAndItsTargetKept) {
    const fs::path outside = dir_ / "outside";
    kx::testing::write_text(outside / "precious.txt", "keep");
    const fs::path folder = make_test_data_dir("links");
    const std::expected<void, std::string> linked = kx::testing::make_dir_link(folder / "link", outside);
    ASSERT_TRUE(linked) << linked.error();
    remove_test_data_dir(folder);
    EXPECT_EQ(read(outside / "precious.txt"), "keep");
#if defined(_WIN32)
    // Wine removes a host symbolic link to a folder neither as a folder (145) nor as a file (5):
    // the link, and so the folder, stay. Windows removes a junction or link as a folder.
    EXPECT_FALSE(fs::exists(folder / "selftest-diag.log"));
#else
    EXPECT_FALSE(fs::exists(folder));
#endif
}

// The name was taken: the old rule would hand out, and then delete, a folder someone else had.
TEST_F(TestDataDirTest, TakenNamesGetANewIdAndOnlyTheFolderMadeIsRemoved) {
    const fs::path theirs = temp_ / "kx-tessel-st-notes-aaaaaaaa";
    kx::testing::write_text(theirs / "mine.txt", "keep");
    kx::testing::write_text(temp_ / "kx-tessel-st-notes-bbbbbbbb", "a file");
    std::vector<std::string> ids = {"aaaaaaaa", "bbbbbbbb", "cccccccc"};
    set_folder_ids_for_testing([&ids] {
        std::string id = ids.front();
        ids.erase(ids.begin());
        return id;
    });

    const fs::path folder = make_test_data_dir("notes");
    EXPECT_EQ(folder, temp_ / "kx-tessel-st-notes-cccccccc");
    EXPECT_TRUE(fs::is_directory(folder));

    remove_test_data_dir(theirs);  // never made here: nothing changes
    EXPECT_EQ(core::get_env("KX_DATA_DIR"), path_to_utf8(folder));
    EXPECT_EQ(read(theirs / "mine.txt"), "keep");

    remove_test_data_dir(folder);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(read(theirs / "mine.txt"), "keep");
    EXPECT_EQ(read(temp_ / "kx-tessel-st-notes-bbbbbbbb"), "a file");
    EXPECT_EQ(core::get_env("KX_DATA_DIR"), path_to_utf8(dir_ / "user data"));
}

// `--selftest-all` stops at the first suite built here that makes a test folder.
std::string first_built_suite_with_folder() {
    constexpr std::string_view kWithFolder[] = {"notes", "clipboard", "screenshot",      "search",
                                                "diag",  "watch",     "config-location", "parity"};
    for (const SuiteSwitch& row : kSuiteSwitches) {
        if (suite_built(row.suite) && std::ranges::find(kWithFolder, row.suite) != std::end(kWithFolder)) {
            return std::string(row.suite);
        }
    }
    return "none";
}

TEST_F(TestDataDirTest, FatalStopsPrintOneLineAndLeaveNoReportAndNoFolder) {
    struct Case {
        std::string_view switch_text;
        bool refuse_restore;  // else the first setting is refused
        std::string fatal_line;
    };
    const Case cases[] = {
        {"--selftest-diag", false, "[selftest:diag] FATAL KX_DATA_DIR could not be set"},
        {"--selftest-diag", true, "[selftest:diag] FATAL KX_DATA_DIR could not be restored"},
        {"--selftest-all", false,
         "[selftest:" + first_built_suite_with_folder() + "] FATAL KX_DATA_DIR could not be set"},
    };
    const std::string user_data = path_to_utf8(dir_ / "user data");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fatal_line);
        set_env_writer_for_testing([&](std::string_view, const std::optional<std::string>& value) {
            const bool restoring = value == user_data;
            if (restoring == c.refuse_restore) {
                return false;
            }
            return core::set_env("KX_DATA_DIR", *value);
        });
        std::string out;
        EXPECT_EQ(run_selftest(c.switch_text, [&out](std::string_view t) { out += t; }), 2);
        const std::vector<std::string> lines = core::split_log_lines(out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.fatal_line);
        EXPECT_EQ(out.find("===", 0), std::string::npos) << out;
        EXPECT_EQ(out.find("quorrel-diag-selftest.json"), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(report_file("diag")));
        EXPECT_TRUE(test_folders_in(temp_).empty());
        EXPECT_EQ(core::diag_log_path(), temp_ / "quorrel-cb-diag.log");
        core::set_env("KX_DATA_DIR", user_data);
    }
}

using RunnerTest = SelftestTest;

TEST_F(RunnerTest, ASuiteNotBuiltSaysSoAndFails) {
    for (const SuiteSwitch& row : kSuiteSwitches) {
        if (suite_built(row.suite)) {
            continue;
        }
        SCOPED_TRACE(row.switch_text);
        std::string out;
        EXPECT_EQ(run_selftest(row.switch_text, [&out](std::string_view t) { out += t; }), 1);
        EXPECT_EQ(out, "[selftest:" + std::string(row.suite) + "] suite not built\n");
    }
}

TEST_F(RunnerTest, BuiltSuitesPassAndLeaveTheProcessAsTheyFoundIt) {
    struct Case {
        std::string_view switch_text;
        std::string_view suite;
        std::string_view counts;
    };
    const Case cases[] = {
        {"--selftest-diag", "diag", "2/2"},
        {"--selftest-stall", "stall", "2/2"},
        {"--selftest-startup", "startup", "1/1"},
        {"--selftest-notes", "notes", "29/29"},
        {"--selftest-clipboard", "clipboard", "13/13"},
        {"--selftest-config-location", "config-location", "3/3"},
#if defined(_WIN32)
        {"--selftest-search", "search", "17/17"},
#endif
        {"--selftest-ntp", "ntp", "2/2"},
        {"--test-holiday", "holiday", "6/6"},
    };
    const bool portable_existed = fs::exists(config::portable_data_dir());
    const fs::path normal_log = temp_ / "quorrel-cb-diag.log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suite);
        std::string out;
        EXPECT_EQ(run_selftest(c.switch_text, [&out](std::string_view t) { out += t; }), 0);
        EXPECT_EQ(out, "[selftest:" + std::string(c.suite) + "] " + std::string(c.counts) + " passed (0 failed) -> " +
                           path_to_utf8(report_file(c.suite)) + "\n");
        EXPECT_TRUE(read(report_file(c.suite)).starts_with("{\n  \"suite\": \"" + std::string(c.suite) + "\","));
        EXPECT_TRUE(test_folders_in(temp_).empty());
        EXPECT_EQ(core::get_env("KX_DATA_DIR"), path_to_utf8(dir_ / "user data"));
        EXPECT_EQ(core::breadcrumb_trail(), "");
    }
    // The diag suite logged into its own folder; the stall and startup suites into the log in use.
    const std::string log = read(normal_log);
    EXPECT_EQ(log.find("selftest event line"), std::string::npos) << log;
    EXPECT_NE(log.find("界面卡顿 700ms | 位置=空闲 | 内存="), std::string::npos) << log;
    EXPECT_NE(log.find("启动耗时 共 "), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(dir_ / "user data"));
    // The data-folder suite only names the folder beside the program.
    EXPECT_EQ(fs::exists(config::portable_data_dir()), portable_existed);
}

// The summary lines of `out`, one per suite; a case that did not pass adds lines of its own.
std::vector<std::string> summary_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> found;
    std::ranges::copy_if(lines, std::back_inserter(found),
                         [](const std::string& line) { return line.starts_with("[selftest:"); });
    return found;
}

TEST_F(RunnerTest, AllSuitesRunInOrderAndEndWithTheCount) {
    std::string out;
    const int code = run_selftest(kAllSuitesSwitch, [&out](std::string_view t) { out += t; });
    const std::vector<std::string> lines = core::split_log_lines(out);
    const std::vector<std::string> summaries = summary_lines(lines);
    ASSERT_EQ(summaries.size(), kSuiteSwitches.size()) << out;
    ASSERT_GE(lines.size(), 2u);
    std::size_t built = 0;
    for (std::size_t i = 0; i < kSuiteSwitches.size(); ++i) {
        const std::string prefix = "[selftest:" + std::string(kSuiteSwitches[i].suite) + "] ";
        SCOPED_TRACE(prefix);
        if (suite_built(kSuiteSwitches[i].suite)) {
            ++built;
            // A case the platform lacks ("0 failed, 1 unavailable") fails nothing.
            EXPECT_TRUE(summaries[i].starts_with(prefix) && summaries[i].find(" passed (0 failed") != std::string::npos)
                << summaries[i];
        } else {
            EXPECT_EQ(summaries[i], prefix + "suite not built");
        }
    }
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines.back(), "=== ALL SELFTEST SUITES COMPLETE: " + std::to_string(built) + "/16 passed ===");
    EXPECT_TRUE(out.ends_with("===\n"));
    EXPECT_EQ(code, built == kSuiteSwitches.size() ? 0 : 1);
}

// Fault: one exception in a suite ended every remaining suite with exit code 2 and no report.
TEST_F(RunnerTest, ASuiteThatThrowsFailsItselfAndTheOthersStillRun) {
    const std::string user_data = path_to_utf8(dir_ / "user data");
    const struct {
        std::string_view suite;
        bool standard;  // else a throw of something that is not an exception
        std::string_view detail;
    } cases[] = {{"hotkey", true, "exception: disk on fire"}, {"notes", false, "exception: unknown error"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suite);
        set_suite_for_testing(c.suite, [&c]() -> int {
            (void)make_test_data_dir("throws");
            if (c.standard) {
                throw std::runtime_error("disk on fire");
            }
            throw 42;
        });
        std::string out;
        const int code = run_selftest(kAllSuitesSwitch, [&out](std::string_view t) { out += t; });
        set_suite_for_testing(c.suite, {});
        EXPECT_EQ(code, 1);
        const std::vector<std::string> lines = core::split_log_lines(out);
        EXPECT_EQ(summary_lines(lines).size(), kSuiteSwitches.size()) << out;
        EXPECT_NE(out.find("  FAIL suite ran to the end: " + std::string(c.detail) + "\n"), std::string::npos) << out;
        EXPECT_TRUE(lines.back().starts_with("=== ALL SELFTEST SUITES COMPLETE: ")) << out;
        EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
        const std::string report = read(report_file(c.suite));
        EXPECT_NE(report.find("\"name\": \"suite ran to the end\""), std::string::npos) << report;
        EXPECT_NE(report.find("\"detail\": \"" + std::string(c.detail) + "\""), std::string::npos) << report;
        // The diag suite after it ran in a folder of its own and passed.
        EXPECT_NE(out.find("[selftest:diag] 2/2 passed (0 failed)"), std::string::npos) << out;
        EXPECT_TRUE(test_folders_in(temp_).empty());
        EXPECT_EQ(core::get_env("KX_DATA_DIR"), user_data);
    }
}

TEST(SuiteTableTest, SixteenDistinctSuitesWithTheirSwitches) {
    for (std::size_t i = 0; i < kSuiteSwitches.size(); ++i) {
        const SuiteSwitch& row = kSuiteSwitches[i];
        SCOPED_TRACE(row.switch_text);
        const bool holiday = row.suite == "holiday";
        EXPECT_EQ(row.switch_text, holiday ? std::string("--test-holiday") : "--selftest-" + std::string(row.suite));
        for (std::size_t j = i + 1; j < kSuiteSwitches.size(); ++j) {
            EXPECT_NE(row.suite, kSuiteSwitches[j].suite);
        }
    }
}

TEST(UiStallTest, ConcurrentRecordersKeepTheLargestStall) {
    reset_ui_stall_stats();
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    std::barrier start(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &start] {
                start.arrive_and_wait();
                // Rising values collide most: every thread keeps raising the maximum.
                for (int i = 0; i < kPerThread; ++i) {
                    record_ui_stall(static_cast<std::uint64_t>(i) * kThreads + static_cast<std::uint64_t>(t));
                }
            });
        }
    }
    const UiStallStats& s = ui_stall_stats();
    EXPECT_EQ(s.stall_count.load(), std::uint64_t{kThreads} * kPerThread);
    EXPECT_EQ(s.longest_stall_ms.load(), std::uint64_t{kPerThread - 1} * kThreads + kThreads - 1);
    EXPECT_EQ(s.notice_count.load(), 0u);
}

TEST(UiStallTest, AShorterStallKeepsTheLongerAndResetZeroesAll) {
    reset_ui_stall_stats();
    record_ui_stall(500);
    record_ui_stall(120);
    UiStallStats& s = ui_stall_stats();
    EXPECT_EQ(s.stall_count.load(), 2u);
    EXPECT_EQ(s.longest_stall_ms.load(), 500u);
    s.notice_count.store(3);
    reset_ui_stall_stats();
    EXPECT_EQ(s.stall_count.load(), 0u);
    EXPECT_EQ(s.longest_stall_ms.load(), 0u);
    EXPECT_EQ(s.notice_count.load(), 0u);
}

TEST(UiStallTest, NoticeText) {
    struct Case {
        std::string_view trail;
        std::uint32_t load;
        double ws;
        std::string_view jitter;
        std::string_view text;
    };
    const Case cases[] = {
        {"", 42, 87.26, "无采样", "界面卡顿 700ms | 位置=空闲 | 内存=42%(本进程 87.3MB) | 无采样"},
        {"A → B", 0, 0.0, "近10s 系统CPU均值 5%",
         "界面卡顿 700ms | 位置=A → B | 内存=0%(本进程 0.0MB) | 近10s 系统CPU均值 5%"},
        {"整理", 100, 1024.0, "", "界面卡顿 700ms | 位置=整理 | 内存=100%(本进程 1024.0MB) | "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_stall_notice(700, c.trail, c.load, c.ws, c.jitter), c.text);
    }
}

TEST(UiStallTest, NoticeGoesToTheLogWithThisProcessReadings) {
    const kx::testing::TempDir dir("stall");
    core::set_diag_log_path(dir / "diag.log");
    const std::uint64_t notices = ui_stall_stats().notice_count.load();
    emit_stall_notice(700);
    const std::vector<std::string> lines = core::recent_log_lines(5);
    core::set_diag_log_path(std::nullopt);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(kx::testing::full_match(
        lines[0], R"(\[[^\]]+\] 界面卡顿 700ms \| 位置=空闲 \| 内存=\d{1,3}%\(本进程 [1-9]\d*\.\dMB\) \| 无采样)"))
        << lines[0];
    EXPECT_EQ(ui_stall_stats().notice_count.load(), notices + 1);
}

}  // namespace
}  // namespace kx::selftest
