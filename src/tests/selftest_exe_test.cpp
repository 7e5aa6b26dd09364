// The self-test CI check: Velloran.exe runs each built suite with a private TEMP, log and an
// empty data folder, and its exit code, console lines, report and left-overs are checked.
// A suite's issue adds its row to `kBuiltSuites`.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "exe_fixture_win.h"
#include "kx/core/file_io.h"
#include "kx/core/json/codec.h"
#include "kx/core/paths.h"
#include "kx/core/win/wide.h"
#include "selftest_support.h"

namespace {

using namespace kx::exe_testing;
using kx::core::path_to_utf8;

struct ReportCase {
    std::string name;
    bool ok = false;
    std::string detail;
    std::optional<bool> unavailable;

    static const kx::json::RecordSchema<ReportCase>& json_schema() {
        using kx::json::field;
        using kx::json::required;
        static const kx::json::RecordSchema<ReportCase> schema(
            "ReportCase",
            {field("name", &ReportCase::name, required), field("ok", &ReportCase::ok, required),
             field("detail", &ReportCase::detail, required), field("unavailable", &ReportCase::unavailable)});
        return schema;
    }
};

struct ReportFile {
    std::string suite;
    std::uint64_t passed = 0;
    std::uint64_t failed = 0;
    std::uint64_t total = 0;
    std::optional<std::uint64_t> unavailable;
    std::vector<ReportCase> cases;

    static const kx::json::RecordSchema<ReportFile>& json_schema() {
        using kx::json::field;
        using kx::json::required;
        static const kx::json::RecordSchema<ReportFile> schema(
            "ReportFile",
            {field("suite", &ReportFile::suite, required), field("passed", &ReportFile::passed, required),
             field("failed", &ReportFile::failed, required), field("total", &ReportFile::total, required),
             field("unavailable", &ReportFile::unavailable), field("cases", &ReportFile::cases, required)});
        return schema;
    }
};

struct BuiltSuite {
    std::wstring_view switch_text;
    std::string_view suite;
    std::vector<std::string_view> cases;  // in the order the suite records them
    // Cases Wine cannot run: these may be reported unavailable, never failed.
    std::vector<std::string_view> unavailable_under_wine;
};

const std::vector<BuiltSuite> kBuiltSuites = {
    {L"--selftest-diag", "diag", {"diag event & error written", "sys_report_text populated"}, {}},
    {L"--selftest-stall", "stall", {"nested breadcrumb A → B", "stall notice & stall counts"}, {}},
    {L"--selftest-startup", "startup", {"startup trace format"}, {}},
    {L"--selftest-search",
     "search",
     {"pinyin full & initials", "traditional -> simplified", "indexed test files", "stem coverage ranking",
      "mixed Han+Pinyin (请s)", "space-split pinyin (bao gao)", "ancestor completion (kj qs)",
      "Chinese ranked above English", "skip_names filters ~$*", "search_content finds txt", "SHU4 save cache",
      "SHU4 load cache", "double ctrl triggers <= 380ms", "Ctrl+C does not trigger", "10 theme presets valid",
      "CompiledTerm pinyin matcher", "default exclude_dirs (%TEMP%) works"},
     {}},
    {L"--selftest-ntp", "ntp", {"local mock SNTP v3 query ok", "7 builtin Chinese NTP servers"}, {}},
    {L"--test-holiday",
     "holiday",
     {"covered 2025-2027", "2026-02-15 Spring Festival rest", "2026-02-14 makeup workday",
      "2027 Qingming 4/5 statutory", "2026-02-17 Lunar 1/1 (丙午马年)", "2026-02-16 New Year's Eve statutory"},
     {}},
};

// Every suite in the order of `--selftest-all`.
constexpr std::string_view kAllSuites[] = {
    "hotkey", "notes", "clipboard",       "screenshot", "search", "ntp",     "holiday", "unlock",
    "diag",   "watch", "config-location", "startup",    "stall",  "monitor", "sensor",  "parity"};

const BuiltSuite* built_suite(std::string_view suite) {
    for (const BuiltSuite& row : kBuiltSuites) {
        if (row.suite == suite) {
            return &row;
        }
    }
    return nullptr;
}

std::wstring switch_of(std::string_view suite) {
    return suite == "holiday" ? std::wstring(L"--test-holiday") : L"--selftest-" + kx::core::win::to_wide(suite);
}

bool allowed_unavailable(const BuiltSuite& row, std::string_view name) {
    return std::ranges::find(row.unavailable_under_wine, name) != row.unavailable_under_wine.end();
}

class SelftestExeTest : public VelloranExeTest {
protected:
    fs::path report_file(std::string_view suite) const {
        return temp_ / kx::core::path_from_utf8("quorrel-" + std::string(suite) + "-selftest.json");
    }

    // The summary line a suite prints for its counts.
    std::string summary(std::string_view suite, const ReportFile& r) const {
        const std::string counts =
            r.unavailable ? std::to_string(r.failed) + " failed, " + std::to_string(*r.unavailable) + " unavailable"
                          : std::to_string(r.failed) + " failed";
        return "[selftest:" + std::string(suite) + "] " + std::to_string(r.passed) + "/" + std::to_string(r.total) +
               " passed (" + counts + ") -> " + path_to_utf8(report_file(suite));
    }

    // The report's counts and cases against the row; the lines after the summary name exactly
    // the unavailable cases.
    void check_report(const BuiltSuite& row, const ReportFile& r, const std::vector<std::string>& extra_lines) {
        EXPECT_EQ(r.suite, row.suite);
        ASSERT_EQ(r.cases.size(), row.cases.size());
        std::uint64_t passed = 0;
        std::uint64_t unavailable = 0;
        std::vector<std::string> expected_lines;
        for (std::size_t i = 0; i < row.cases.size(); ++i) {
            const ReportCase& c = r.cases[i];
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.name, row.cases[i]);
            if (c.ok) {
                ++passed;
                EXPECT_FALSE(c.unavailable.has_value());
                continue;
            }
            ASSERT_TRUE(c.unavailable.value_or(false)) << "failed: " << c.detail;
            EXPECT_TRUE(allowed_unavailable(row, c.name)) << c.detail;
            ++unavailable;
            expected_lines.push_back("  UNAVAILABLE " + c.name + ": " + c.detail);
        }
        EXPECT_EQ(r.passed, passed);
        EXPECT_EQ(r.failed, 0u);
        EXPECT_EQ(r.total, r.cases.size());
        EXPECT_EQ(r.unavailable.value_or(0), unavailable);
        EXPECT_EQ(r.unavailable.has_value(), unavailable > 0);
        EXPECT_EQ(extra_lines, expected_lines);
    }
};

TEST_F(SelftestExeTest, EachBuiltSuitePassesWithItsReportAndLeavesNothingBehind) {
    for (const BuiltSuite& row : kBuiltSuites) {
        SCOPED_TRACE(row.suite);
        // An older report must not pass for this run's.
        kx::testing::write_text(report_file(row.suite), "stale");
        const RunResult result = run(velloran_exe(), row.switch_text);
        EXPECT_EQ(result.exit_code, 0u) << result.output;

        const std::string text = kx::core::read_file(report_file(row.suite)).value_or("");
        const std::expected<ReportFile, std::string> report = kx::json::parse_json<ReportFile>(text);
        ASSERT_TRUE(report.has_value()) << report.error() << "\n" << text;
        std::vector<std::string> lines = lines_of(result.output);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), summary(row.suite, *report));
        EXPECT_TRUE(result.output.ends_with("\n"));
        lines.erase(lines.begin());
        check_report(row, *report, lines);

        EXPECT_TRUE(kx::selftest_testing::test_folders_in(temp_).empty());
        EXPECT_TRUE(fs::is_directory(data_));
        EXPECT_TRUE(fs::is_empty(data_));
    }
}

// The stall and startup suites write to the log in use: here the private `KX_LOG`; the diag
// suite's lines stay in its own test folder.
TEST_F(SelftestExeTest, NoticeAndTraceReachTheLogInUse) {
    for (const std::wstring_view sw : {L"--selftest-diag", L"--selftest-stall", L"--selftest-startup"}) {
        EXPECT_EQ(run(velloran_exe(), sw).exit_code, 0u);
    }
    const std::string log = kx::core::read_file(dir_ / "diag.log").value_or("");
    EXPECT_EQ(log.find("selftest event line"), std::string::npos) << log;
    const std::size_t notice = log.find("界面卡顿 700ms | 位置=空闲 | 内存=");
    ASSERT_NE(notice, std::string::npos) << log;
    const std::string line = log.substr(notice, log.find('\n', notice) - notice);
    EXPECT_NE(line.find("%(本进程 "), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with("MB) | 无采样")) << line;
    EXPECT_NE(log.find("启动耗时 共 "), std::string::npos) << log;
    EXPECT_NE(log.find("阶段A "), std::string::npos) << log;
}

// The details the search, ntp and holiday suites record; the search suite indexes its own
// folder alone (a drive would give far more entries) and the ntp suite ends within seconds.
TEST_F(SelftestExeTest, SearchNtpAndHolidayDetails) {
    const auto details = [this](std::wstring_view switch_text, std::string_view suite) {
        std::vector<std::string> out;
        const RunResult result = run(velloran_exe(), switch_text);
        EXPECT_EQ(result.exit_code, 0u) << result.output;
        const std::string text = kx::core::read_file(report_file(suite)).value_or("");
        const std::expected<ReportFile, std::string> report = kx::json::parse_json<ReportFile>(text);
        EXPECT_TRUE(report.has_value()) << text;
        for (const ReportCase& c : report.value_or(ReportFile{}).cases) {
            out.push_back(c.detail);
        }
        return out;
    };
    const std::vector<std::string> search = details(L"--selftest-search", "search");
    ASSERT_EQ(search.size(), 17u);
    EXPECT_TRUE(search[0].ends_with(" / zmzlfa")) << search[0];
    ASSERT_TRUE(search[2].starts_with("count=")) << search[2];
    const int count = std::stoi(search[2].substr(6));
    EXPECT_GT(count, 4);
    EXPECT_LT(count, 20);
    EXPECT_TRUE(search[3].starts_with("[\"报告.docx\", ")) << search[3];
    unsigned last_cn = 0;
    unsigned first_en = 0;
    ASSERT_EQ(std::sscanf(search[7].c_str(), "last_cn=%u first_en=%u", &last_cn, &first_en), 2) << search[7];
    EXPECT_LT(last_cn, first_en);
    EXPECT_EQ(search[11], "loaded=" + std::to_string(count));
    EXPECT_TRUE(kx::selftest_testing::test_folders_in(temp_).empty());

    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> ntp = details(L"--selftest-ntp", "ntp");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    ASSERT_EQ(ntp.size(), 2u);
    EXPECT_EQ(ntp[1], "count=7");

    const std::vector<std::string> holiday = details(L"--test-holiday", "holiday");
    ASSERT_EQ(holiday.size(), 6u);
    EXPECT_TRUE(holiday[4].starts_with("LunarInfo { text: \"正月初一\"")) << holiday[4];
}

TEST_F(SelftestExeTest, AllSuitesPrintTheirSummariesInOrderAndTheClosingLine) {
    const RunResult result = run(velloran_exe(), L"--selftest-all");
    const std::vector<std::string> lines = lines_of(result.output);
    std::size_t at = 0;
    std::size_t passed = 0;
    for (const std::string_view suite : kAllSuites) {
        SCOPED_TRACE(suite);
        ASSERT_LT(at, lines.size()) << result.output;
        const std::string prefix = "[selftest:" + std::string(suite) + "] ";
        const BuiltSuite* row = built_suite(suite);
        if (row == nullptr) {
            EXPECT_EQ(lines[at++], prefix + "suite not built");
            continue;
        }
        EXPECT_TRUE(lines[at].starts_with(prefix)) << lines[at];
        EXPECT_NE(lines[at].find(" passed (0 failed"), std::string::npos) << lines[at];
        ++at;
        while (at < lines.size() && lines[at].starts_with("  UNAVAILABLE ")) {
            ++at;
        }
        ++passed;
    }
    ASSERT_EQ(lines.size(), at + 2) << result.output;
    EXPECT_EQ(lines[at], "");
    EXPECT_EQ(lines[at + 1], "=== ALL SELFTEST SUITES COMPLETE: " + std::to_string(passed) + "/16 passed ===");
    EXPECT_TRUE(result.output.ends_with("===\n"));
    EXPECT_EQ(result.exit_code, passed == 16 ? 0u : 1u);
    EXPECT_TRUE(kx::selftest_testing::test_folders_in(temp_).empty());
    EXPECT_TRUE(fs::is_empty(data_));
}

// Until its suite lands, a switch says so and fails; it never takes the GUI road.
TEST_F(SelftestExeTest, ASuiteNotBuiltFailsOnTheConsole) {
    for (const std::string_view suite : kAllSuites) {
        if (built_suite(suite) != nullptr) {
            continue;
        }
        SCOPED_TRACE(suite);
        const RunResult result = run(velloran_exe(), switch_of(suite), kMulti);
        EXPECT_EQ(result.exit_code, 1u);
        EXPECT_EQ(result.output, "[selftest:" + std::string(suite) + "] suite not built\n");
    }
    EXPECT_TRUE(fs::is_empty(data_));
}

// Only the first argument selects a suite (another spelling takes the GUI road: exe_test.cpp).
TEST_F(SelftestExeTest, OnlyTheFirstArgumentSelectsASuite) {
    const RunResult second = run(velloran_exe(), L"--selftest-stall --selftest-diag");
    EXPECT_EQ(second.exit_code, 0u);
    EXPECT_TRUE(second.output.starts_with("[selftest:stall] ")) << second.output;
    EXPECT_FALSE(fs::exists(report_file("diag")));
}

}  // namespace
