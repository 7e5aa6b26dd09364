// Velloran.exe's time-sync modes against fake SNTP servers on 127.0.0.1. The test main's
// KX_DRYRUN=1 reaches every copy: the clock is measured, never set.
#include <winsock2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exe_fixture_win.h"
#include "kx/core/config/store.h"
#include "kx/core/file_io.h"
#include "kx/core/json/codec.h"
#include "kx/core/paths.h"
#include "kx/core/win/wide.h"
#include "kx/services/ntp/ntp_sync.h"
#include "kx/services/ntp/sntp.h"
#include "kx/testing/links.h"
#include "kx/testing/sntp_server_win.h"

#include <windows.h>

namespace {

using namespace kx::exe_testing;
using kx::testing::FakeSntpServer;
using kx::testing::SntpReplyPlan;

constexpr std::string_view kRefused = " ms，但写入系统时间失败：试运行，未修改系统时间";

class ExeNtpTest : public VelloranExeTest {
protected:
    // The built-in list at a loopback server nobody answers, so no run reaches a public one.
    std::map<std::wstring, std::wstring> builtin_at(const FakeSntpServer& server) const {
        return {{L"KX_NTP_BUILTIN_SERVERS", kx::core::win::to_wide(server.address())}};
    }

    kx::ntp::NtpTaskResultFile read_result(const fs::path& folder) {
        const std::string text = kx::core::read_file(folder / "ntp-sync-result.json").value_or("");
        std::expected<kx::ntp::NtpTaskResultFile, std::string> file =
            kx::json::parse_json<kx::ntp::NtpTaskResultFile>(text);
        EXPECT_TRUE(file) << text;
        return file.value_or(kx::ntp::NtpTaskResultFile{});
    }

    FakeSntpServer silent_{SntpReplyPlan{.answer = false}};
};

TEST_F(ExeNtpTest, NtpSyncWritesTheResultFileOfItsDataFolderAndLeavesTheClock) {
    FakeSntpServer ahead(SntpReplyPlan{.ahead_s = 5.0});
    const fs::path folder = dir_ / "task data";
    kx::testing::write_text(folder / "config.cobalt.json",
                            R"({"ntp":{"servers":[")" + ahead.address() + R"("],"best_server":"before"}})");
    const RunResult r = run(velloran_exe(), L"--ntp-sync --data \"" + folder.wstring() + L"\"", builtin_at(silent_));
    // The dry run leaves the clock, so the run did not synchronise.
    EXPECT_EQ(r.exit_code, 1u);
    EXPECT_EQ(r.output, "");

    const std::string text = kx::core::read_file(folder / "ntp-sync-result.json").value_or("");
    std::size_t last = 0;
    for (const char* key : {"\"time\": \"", "\"ok\": false", "\"server\": ", "\"route\": \"task\"",
                            "\"offset_ms\": ", "\"rtt_ms\": ", "\"detail\": ", "\"best_server\": \"before\"",
                            "\"best_rtt_ms\": -1", "\"exe\": "}) {
        SCOPED_TRACE(key);
        const std::size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_GE(at, last);
        last = at;
    }
    const kx::ntp::NtpTaskResultFile file = read_result(folder);
    EXPECT_EQ(file.server, ahead.address());
    EXPECT_LE(std::llabs(file.offset_ms - 5000), 50) << file.offset_ms;
    EXPECT_GE(file.rtt_ms, 0);
    EXPECT_EQ(file.detail, "测得 " + kx::ntp::signed_text(file.offset_ms) + std::string(kRefused));
    EXPECT_EQ(file.exe, kx::core::path_to_utf8(velloran_exe()));
    EXPECT_EQ(file.time.size(), 19u) << file.time;
    // The data folder of the environment got nothing; the configuration was not saved.
    EXPECT_FALSE(fs::exists(data_ / "ntp-sync-result.json"));
    EXPECT_EQ(kx::core::read_file(folder / "config.cobalt.json").value_or("").find("records"), std::string::npos);
    // Asked once (no re-query after a refused write), and still 5 s ahead of this clock.
    EXPECT_EQ(ahead.requests(), 1);
    EXPECT_LE(std::llabs(kx::ntp::ntp_query(ahead.address(), 1500).offset_ms - 5000), 50);
    EXPECT_EQ(silent_.requests(), 0);
}

// Fault: a reply with an empty transmit stamp gave an offset of decades and the run ended with 0.
TEST_F(ExeNtpTest, NtpSyncRefusesABadReplyEndsNonZeroAndRecordsTheFailure) {
    struct Case {
        const char* name;
        SntpReplyPlan plan;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"empty transmit stamp", SntpReplyPlan{.zero_transmit = true}, "响应缺少发送时间戳"},
        {"leap alarm", SntpReplyPlan{.leap = 3}, "服务器时钟告警 (LI=3)"},
        {"kiss code from a stray", SntpReplyPlan{.stratum = 0, .echo_nonce = false}, "Originate nonce 不匹配"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSntpServer bad(c.plan);
        // The data folder as the task passes it, and as the environment gives it.
        const bool by_argument = n++ % 2 == 0;
        const fs::path folder = by_argument ? dir_ / ("task data " + std::to_string(n)) : data_;
        kx::testing::write_text(folder / "config.cobalt.json", R"({"ntp":{"lan_pinned":")" + bad.address() + R"("}})");
        const std::wstring args = by_argument ? L"--ntp-sync --data \"" + folder.wstring() + L"\"" : L"--ntp-sync";
        const RunResult r = run(velloran_exe(), args, builtin_at(silent_));
        EXPECT_EQ(r.exit_code, 1u);
        const kx::ntp::NtpTaskResultFile file = read_result(folder);
        EXPECT_FALSE(file.ok);
        EXPECT_EQ(file.detail, c.detail);
        EXPECT_EQ(file.offset_ms, 0);
        EXPECT_EQ(bad.requests(), 1);
    }
}

// Fault: the run, with rights the folder's owner lacks, wrote through a link at its data folder
// or at its temporary name.
TEST_F(ExeNtpTest, NtpSyncWritesNothingThroughALink) {
    FakeSntpServer ahead(SntpReplyPlan{.ahead_s = 5.0});
    const fs::path outside = dir_ / "outside";
    const fs::path linked = dir_ / "linked data";
    const fs::path real = dir_ / "real data";
    fs::create_directories(outside);
    fs::create_directories(real);
    kx::testing::write_text(outside / "victim.txt", "keep");
    const std::string config = R"({"ntp":{"lan_pinned":")" + ahead.address() + R"("}})";
    kx::testing::write_text(outside / "config.cobalt.json", config);
    kx::testing::write_text(real / "config.cobalt.json", config);
    ASSERT_TRUE(kx::testing::make_dir_link(linked, outside));
    ASSERT_TRUE(kx::testing::make_dir_link(real / "ntp-sync-result.json.tmp", outside));

    const auto names_outside = [&] {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(outside)) {
            names.push_back(kx::core::path_to_utf8(entry.path().filename()));
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = names_outside();

    // A data folder that is a link: refused before any query.
    EXPECT_EQ(run(velloran_exe(), L"--ntp-sync --data \"" + linked.wstring() + L"\"", builtin_at(silent_)).exit_code, 2u);
    EXPECT_EQ(ahead.requests(), 0);
    // A link at the temporary name: the file is made beside it, not through it.
    EXPECT_EQ(run(velloran_exe(), L"--ntp-sync --data \"" + real.wstring() + L"\"", builtin_at(silent_)).exit_code, 1u);
    EXPECT_EQ(ahead.requests(), 1);
    EXPECT_EQ(read_result(real).server, ahead.address());

    EXPECT_EQ(names_outside(), before);
    EXPECT_EQ(kx::core::read_file(outside / "victim.txt").value_or(""), "keep");
    EXPECT_EQ(kx::core::read_file(outside / "config.cobalt.json").value_or(""), config);
}

TEST_F(ExeNtpTest, ADamagedConfigurationStillGivesAResultFromTheBuiltInList) {
    FakeSntpServer builtin(SntpReplyPlan{.ahead_s = -1.0});
    kx::testing::write_text(data_ / "config.cobalt.json", "{");
    const RunResult r = run(velloran_exe(), L"--ntp-sync", builtin_at(builtin));
    EXPECT_EQ(r.exit_code, 1u);
    const kx::ntp::NtpTaskResultFile file = read_result(data_);
    EXPECT_EQ(file.server, builtin.address());
    EXPECT_LE(std::llabs(file.offset_ms + 1000), 50) << file.offset_ms;
    EXPECT_TRUE(file.detail.ends_with(kRefused)) << file.detail;
    EXPECT_EQ(builtin.requests(), 1);
    // The damaged file stays as it was: the run reads it and never saves.
    EXPECT_EQ(kx::core::read_file(data_ / "config.cobalt.json").value_or(""), "{");
}

TEST_F(ExeNtpTest, TheNextGuiStartRecordsTheResultAndDeletesTheFile) {
    FakeSntpServer ahead(SntpReplyPlan{.ahead_s = 5.0});
    kx::testing::write_text(data_ / "config.cobalt.json", R"({"ntp":{"servers":[")" + ahead.address() + R"("]}})");
    ASSERT_EQ(run(velloran_exe(), L"--ntp-sync", builtin_at(silent_)).exit_code, 1u);
    const kx::ntp::NtpTaskResultFile file = read_result(data_);
    ASSERT_FALSE(file.detail.empty());

    UniqueKernelHandle process;
    const HWND host = start_resident_copy(*this, process, velloran_exe());
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(close_and_wait(host, process.get()), 0u);
    EXPECT_FALSE(fs::exists(data_ / "ntp-sync-result.json"));
    const std::expected<kx::config::AppConfig, std::string> saved =
        kx::config::parse_config_file_text(kx::core::read_file(data_ / "config.cobalt.json").value_or(""));
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->ntp.records.size(), 1u);
    EXPECT_EQ(saved->ntp.records[0].detail, file.detail);
    EXPECT_EQ(saved->ntp.records[0].offset_ms, file.offset_ms);
    EXPECT_EQ(saved->ntp.records[0].time, file.time);
    EXPECT_EQ(saved->ntp.last_result, file.detail);
}

TEST_F(ExeNtpTest, TestNtpPrintsOneQueryAndItsExitCode) {
    FakeSntpServer ahead(SntpReplyPlan{.ahead_s = 2.0});
    struct Case {
        std::string servers;
        std::wstring args;
        DWORD code;
        std::string start;
    };
    const std::vector<Case> cases = {
        {ahead.address(), L"--test-ntp", 0, "NTP sync ok=true server=" + ahead.address() + " detail=偏差 +"},
        // The test-run flag of a "--test-" switch keeps the clock as it is, even with --apply.
        {ahead.address(), L"--test-ntp --apply", 1, "NTP sync ok=false server=" + ahead.address() + " detail=测得 +"},
        {silent_.address(), L"--test-ntp", 1, "NTP sync ok=false server= detail=所有 NTP 服务器均无响应\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kx::core::win::from_wide(c.args));
        kx::testing::write_text(data_ / "config.cobalt.json", R"({"ntp":{"servers":[")" + c.servers + R"("]}})");
        const RunResult r = run(velloran_exe(), c.args, builtin_at(silent_));
        EXPECT_EQ(r.exit_code, c.code);
        EXPECT_TRUE(r.output.starts_with(c.start)) << r.output;
        EXPECT_TRUE(r.output.ends_with("\n")) << r.output;
        const std::expected<kx::config::AppConfig, std::string> saved =
            kx::config::parse_config_file_text(kx::core::read_file(data_ / "config.cobalt.json").value_or(""));
        ASSERT_TRUE(saved);
        ASSERT_EQ(saved->ntp.records.size(), 1u);
        EXPECT_EQ(saved->ntp.records[0].ok, c.code == 0);
    }
}

// The private prefix has no such task and the configuration names none: the configured values.
TEST_F(ExeNtpTest, NtpStatusPrintsAndWritesTheLineOfATaskNotRegistered) {
    const fs::path out = dir_ / "status.txt";
    kx::testing::write_text(out, "an earlier line, longer than the new one will be, by far, by far ...");
    const RunResult r = run(velloran_exe(), L"--ntp-status --out \"" + out.wstring() + L"\"", {});
    EXPECT_EQ(r.exit_code, 0u);
    const std::string line =
        "elevated=true exe=" + kx::core::path_to_utf8(velloran_exe()) + " task_exists=false hours=0 from_hint=true\n";
    EXPECT_EQ(kx::core::read_file(out).value_or(""), line);
    EXPECT_EQ(r.output, line);
}

// The definition's dry-run log line: KX_DRYRUN=1 reaches the copy, so nothing reaches the
// prefix's scheduler.
std::string registration_line(const fs::path& log, std::string_view logon) {
    const std::string text = kx::core::read_file(log).value_or("");
    const std::string head = "演练: 未注册计划任务 Quorrel-NtpSync (登录类型 " + std::string(logon) + "): <?xml";
    const std::size_t at = text.rfind(head);
    EXPECT_NE(at, std::string::npos) << text;
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
}

// Under Wine every file is the user's own, with the right to change its access list (a list set
// on it is not kept): the program is always writable by others here, so the task is the current
// user's and the result carries the note. The elevated form is tested natively.
TEST_F(ExeNtpTest, NtpTaskInADryRunRecordsTheDefinitionAndWritesTheCompactResult) {
    const fs::path result = dir_ / "result.json";
    const std::wstring r = L" --result \"" + result.wstring() + L"\"";
    const fs::path log = dir_ / "diag.log";
    const std::string with_note =
        R"({"error":null,"note":"The program's folder is writable by standard users; the task runs as you, )"
        R"(without elevation","ok":true})";
    struct Case {
        std::wstring hours;
        std::string interval;
    };
    for (const Case& c : {Case{L"abc", "PT6H"}, Case{L"30", "PT24H"}}) {
        SCOPED_TRACE(c.interval);
        EXPECT_EQ(run(velloran_exe(), L"--ntp-task --hours " + c.hours + r, {}).exit_code, 0u);
        EXPECT_EQ(kx::core::read_file(result).value_or(""), with_note);
        const std::string line = registration_line(log, "3");
        EXPECT_NE(line.find("<Interval>" + c.interval + "</Interval>"), std::string::npos) << line;
        EXPECT_NE(line.find("<LogonType>InteractiveToken</LogonType> <RunLevel>LeastPrivilege</RunLevel>"),
                  std::string::npos)
            << line;
        EXPECT_NE(line.find("<Command>" + kx::core::path_to_utf8(velloran_exe()) + "</Command>"), std::string::npos)
            << line;
        EXPECT_NE(line.find("<Arguments>--ntp-sync --data \"" + kx::core::path_to_utf8(data_) + "\"</Arguments>"),
                  std::string::npos)
            << line;
    }
    EXPECT_NE(kx::core::read_file(log).value_or("").find(
                  "计划任务 Quorrel-NtpSync: The program's folder is writable by standard users"),
              std::string::npos);

    EXPECT_EQ(run(velloran_exe(), L"--ntp-task delete" + r, {}).exit_code, 0u);
    EXPECT_EQ(kx::core::read_file(result).value_or(""), R"({"error":null,"ok":true})");
    EXPECT_NE(kx::core::read_file(log).value_or("").find("演练: 未删除计划任务 Quorrel-NtpSync"), std::string::npos);
    // Nothing reached the prefix's scheduler.
    EXPECT_NE(run(velloran_exe(), L"--ntp-status", {}).output.find("task_exists=false"), std::string::npos);
}

}  // namespace
