// The entry's time-sync modes over a stubbed query and clock setter.
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/config/store.h"
#include "kx/core/file_io.h"
#include "kx/core/json/codec.h"
#include "kx/core/paths.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"
#include "controller/stale_tasks.h"
#include "kx/core/native/system_changes.h"
#include "main/command_line.h"
#include "main/ntp_modes.h"

namespace kx::app {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

class CountingClockSetter final : public ntp::SystemClockSetter {
public:
    std::expected<void, std::string> enable_privilege() override { return {}; }
    std::expected<void, std::string> set_system_time(const core::CivilTime&) override {
        ++sets;
        return {};
    }
    int sets = 0;
};

class NtpModesTest : public ::testing::Test {
protected:
    NtpModesTest() { testing::write_text(dir_ / "config.cobalt.json", R"({"ntp":{"servers":["s1"]}})"); }

    // The server "s1" answers 25 ms ahead when `reachable_`; nothing else answers.
    ntp::NtpSyncDeps deps() {
        return {.query =
                    [this](std::string_view server, std::uint64_t) {
                        asked_.emplace_back(server);
                        if (server == "s1" && reachable_) {
                            return ntp::NtpQueryResult{.server = "s1",
                                                       .detail = "偏差 +25 ms · 延迟 4 ms (S2)",
                                                       .offset_ms = 25,
                                                       .rtt_ms = 4,
                                                       .ok = true,
                                                       .stratum = 2};
                        }
                        return ntp::NtpQueryResult{.server = std::string(server), .detail = "超时或接收失败: x"};
                    },
                .builtin_servers = [] { return std::vector<std::string>{"b1"}; },
                .clock_setter = &setter_};
    }

    config::NtpCfg saved_ntp() const {
        const std::expected<config::AppConfig, std::string> cfg =
            config::parse_config_file_text(core::read_file(dir_ / "config.cobalt.json").value_or(""));
        EXPECT_TRUE(cfg);
        return cfg ? cfg->ntp : config::NtpCfg{};
    }

    testing::TempDir dir_{"ntp-modes"};
    testing::ScopedEnv data_dir_{"KX_DATA_DIR", core::path_to_utf8(dir_.path())};
    CountingClockSetter setter_;
    std::vector<std::string> asked_;
    bool reachable_ = true;
};

TEST_F(NtpModesTest, TestNtpPrintsTheResultSavesItAndSetsTheClockOnlyWhenAsked) {
    struct Case {
        Args args;
        bool reachable;
        int code;
        std::string line;
        int sets;
    };
    const std::vector<Case> cases = {
        {{"p", "--test-ntp"}, true, 0, "NTP sync ok=true server=s1 detail=偏差 +25 ms · 延迟 4 ms (S2)\n", 0},
        {{"p", "--test-ntp", "--apply"},
         true,
         0,
         "NTP sync ok=true server=s1 detail=已校准 +25 ms · 延迟 4 ms · 校准后残差 +25 ms\n",
         1},
        {{"p", "--test-ntp", "--apply"}, false, 1, "NTP sync ok=false server= detail=所有 NTP 服务器均无响应\n", 0},
    };
    std::size_t records = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        reachable_ = c.reachable;
        setter_.sets = 0;
        std::string printed;
        EXPECT_EQ(run_test_ntp(
                      c.args, [&](std::string_view line) { printed += line; }, deps()),
                  c.code);
        EXPECT_EQ(printed, c.line);
        EXPECT_EQ(setter_.sets, c.sets);
        const config::NtpCfg ntp = saved_ntp();
        ASSERT_EQ(ntp.records.size(), ++records);
        EXPECT_EQ(ntp.records.back().ok, c.code == 0);
        EXPECT_EQ(ntp.best_server, "s1");
    }
    // No history copy of the configuration.
    EXPECT_FALSE(fs::exists(dir_ / "history"));
}

TEST_F(NtpModesTest, NtpSyncWritesTheResultFileOfTheDataFolderAndEndsWithZero) {
    EXPECT_EQ(run_ntp_sync_mode(deps()), 0);
    const std::expected<ntp::NtpTaskResultFile, std::string> file =
        json::parse_json<ntp::NtpTaskResultFile>(core::read_file(dir_ / "ntp-sync-result.json").value_or(""));
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(file->ok);
    EXPECT_EQ(file->server, "s1");
    EXPECT_EQ(file->offset_ms, 25);
    EXPECT_EQ(setter_.sets, 1);
    // The run saves no configuration.
    EXPECT_TRUE(saved_ntp().records.empty());

    // A file that cannot be written ends the run with 2.
    fs::remove(dir_ / "ntp-sync-result.json");
    fs::create_directories(dir_ / "ntp-sync-result.json" / "x");
    EXPECT_EQ(run_ntp_sync_mode(deps()), 2);
}

// Fault: a failed synchronisation ended the scheduled run with 0.
TEST_F(NtpModesTest, NtpSyncEndsWithOneWhenTheSynchronisationFailed) {
    reachable_ = false;
    EXPECT_EQ(run_ntp_sync_mode(deps()), 1);
    const std::expected<ntp::NtpTaskResultFile, std::string> file =
        json::parse_json<ntp::NtpTaskResultFile>(core::read_file(dir_ / "ntp-sync-result.json").value_or(""));
    ASSERT_TRUE(file) << file.error();
    EXPECT_FALSE(file->ok);
    EXPECT_EQ(setter_.sets, 0);
}

// ---- The task modes ----

// The scheduler as the modes read it: definitions by name, unreachable for any other.
class FakeTaskReader final : public tasks::TaskReader {
public:
    std::optional<std::string> task_xml(std::string_view name) override {
        const auto it = xml.find(name);
        return it == xml.end() ? std::nullopt : std::optional(it->second);
    }
    bool task_cache_has(std::string_view) override { return false; }
    std::map<std::string, std::string, std::less<>> xml;
};

class TaskModesTest : public ::testing::Test {
protected:
    tasks::TaskDeps deps(bool writable = false) {
        return {.changes = &changes_,
                .reader = &reader_,
                .user_name = [] { return std::optional<std::string>("ann"); },
                .exe = fs::path("C:/V/Velloran.exe"),
                .access_list = [writable](const fs::path&) {
                    return std::optional(tasks::AccessList{
                        .present = true,
                        .entries = {{writable ? "S-1-5-32-545" : "S-1-5-18", 0x1F01FF, true, false}}});
                }};
    }
    fs::path result() const { return dir_ / "result.json"; }

    testing::TempDir dir_{"task-modes"};
    testing::ScopedEnv data_dir_{"KX_DATA_DIR", core::path_to_utf8(dir_.path())};
    core::native::RecordingSystemChanges changes_;
    FakeTaskReader reader_;
};

TEST_F(TaskModesTest, RegisterOrDeleteThenWriteTheCompactResult) {
    const std::string r = core::path_to_utf8(result());
    const std::string note(tasks::writable_folder_note());
    struct Case {
        Args args;
        std::optional<std::string> failure;
        bool writable;
        std::string call;
        std::string interval;  // of the registered definition, when one was registered
        std::string file;
        int code;
    };
    const std::vector<Case> cases = {
        {{"p", "--ntp-task", "--hours", "abc", "--result", r}, std::nullopt, false, "register Quorrel-NtpSync logon=5",
         "PT6H", R"({"error":null,"ok":true})", 0},
        {{"p", "--ntp-task", "--result", r}, std::nullopt, false, "register Quorrel-NtpSync logon=5", "PT6H",
         R"({"error":null,"ok":true})", 0},
        {{"p", "--ntp-task", "--hours", "12", "--result", r}, std::nullopt, false, "register Quorrel-NtpSync logon=5",
         "PT12H", R"({"error":null,"ok":true})", 0},
        {{"p", "--ntp-task", "--hours", "40", "--result", r}, std::nullopt, false, "register Quorrel-NtpSync logon=5",
         "PT24H", R"({"error":null,"ok":true})", 0},
        // Only "delete" exactly deletes.
        {{"p", "--ntp-task", "DELETE", "--result", r}, std::nullopt, false, "register Quorrel-NtpSync logon=5", "PT6H",
         R"({"error":null,"ok":true})", 0},
        {{"p", "--ntp-task", "delete", "--result", r}, std::nullopt, false, "delete-task Quorrel-NtpSync", "",
         R"({"error":null,"ok":true})", 0},
        {{"p", "--ntp-task", "delete", "--result", r}, "拒绝访问 \"x\"", false, "delete-task Quorrel-NtpSync", "",
         R"({"error":"拒绝访问 \"x\"","ok":false})", 1},
        {{"p", "--ntp-task", "--result", r}, "0x80070005", false, "register Quorrel-NtpSync logon=5", "",
         R"({"error":"0x80070005","ok":false})", 1},
        {{"p", "--ntp-task", "--result", r}, std::nullopt, true, "register Quorrel-NtpSync logon=3", "PT6H",
         R"({"error":null,"note":")" + note + R"(","ok":true})", 0},
        {{"p", "--sensor-task", "--result", r}, std::nullopt, false, "register Quorrel-SensorHost logon=3", "",
         R"({"error":null,"ok":true})", 0},
        {{"p", "--sensor-task", "delete", "--result", r}, std::nullopt, false, "delete-task Quorrel-SensorHost", "",
         R"({"error":null,"ok":true})", 0},
        {{"p", "--sensor-task", "delete", "--result", r}, "gone", false, "delete-task Quorrel-SensorHost", "",
         R"({"error":"gone","ok":false})", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2] + " -> " + c.file);
        changes_ = {};
        changes_.task_failure = c.failure;
        testing::write_text(result(), "an earlier result, longer than any new one");
        const int code = c.args[1] == "--ntp-task" ? run_ntp_task_mode(c.args, deps(c.writable))
                                                   : run_sensor_task_mode(c.args, deps(c.writable));
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(changes_.calls, std::vector<std::string>{c.call});
        EXPECT_EQ(core::read_file(result()).value_or(""), c.file);
        const std::optional<std::string> xml =
            changes_.task_xml(c.args[1] == "--ntp-task" ? tasks::kNtpSyncTask : tasks::kSensorHostTask);
        if (!c.interval.empty()) {
            ASSERT_TRUE(xml);
            EXPECT_NE(xml->find("<Interval>" + c.interval + "</Interval>"), std::string::npos) << *xml;
            EXPECT_NE(xml->find("--ntp-sync --data \"" + core::path_to_utf8(dir_.path()) + "\""), std::string::npos)
                << *xml;
        }
    }
    // Without --result nothing is written.
    changes_ = {};
    fs::remove(result());
    EXPECT_EQ(run_ntp_task_mode(Args{"p", "--ntp-task"}, deps()), 0);
    EXPECT_FALSE(fs::exists(result()));
}

// Fault: the folder stood between quotation marks as it was, so "D:\" read back as `D:"`.
TEST(TaskArgumentsTest, TheDataFolderReadsBackAsOneArgument) {
    for (const std::string folder : {"D:\\", "D:\\kx", "C:\\a b\\", "D:\\kx & <co>\\\\", "D:\\\"x"}) {
        SCOPED_TRACE(folder);
        for (const bool sensor : {false, true}) {
            const std::string xml = sensor ? tasks::sensor_host_task_xml("u", "C:\\V.exe", folder, tasks::TaskForm::Elevated)
                                           : tasks::ntp_task_xml(6, "C:\\V.exe", folder, "u", tasks::TaskForm::Elevated);
            const std::size_t begin = xml.find("<Arguments>") + 11;
            const std::size_t end = xml.find("</Arguments>");
            ASSERT_LT(begin, end);
            const std::string arguments = decode_xml_entities(xml.substr(begin, end - begin));
            const std::string line = "C:\\V.exe " + arguments;
            const std::vector<std::string> read = split_command_line(std::u16string(line.begin(), line.end()), "x");
            EXPECT_EQ(read, (std::vector<std::string>{"C:\\V.exe", sensor ? "--sensor-host" : "--ntp-sync", "--data",
                                                      folder}));
        }
    }
}

TEST_F(TaskModesTest, TheStatusLineComesFromTheTaskOrTheConfiguration) {
    const fs::path out = dir_ / "status.txt";
    const std::string o = core::path_to_utf8(out);
    struct Case {
        const char* name;
        std::string config;
        std::optional<std::string> task;
        bool elevated;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"nothing anywhere", "{}", std::nullopt, true,
         "elevated=true exe=C:/V/Velloran.exe task_exists=false hours=0 from_hint=true\n"},
        {"configured only", R"({"ntp":{"task_registered":true,"task_hours":4,"task_exe":"C:\\Old.exe"}})",
         std::nullopt, false, "elevated=false exe=C:/V/Velloran.exe task_exists=true hours=4 from_hint=true\n"},
        {"read back", R"({"ntp":{"task_registered":false,"task_hours":4}})",
         tasks::ntp_task_xml(6, "C:\\V.exe", "D:\\kx", "u", tasks::TaskForm::Elevated), true,
         "elevated=true exe=C:/V/Velloran.exe task_exists=true hours=6 from_hint=false\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_text(dir_ / "config.cobalt.json", c.config);
        reader_.xml.clear();
        if (c.task) {
            reader_.xml[std::string(tasks::kNtpSyncTask)] = *c.task;
        }
        std::string printed;
        EXPECT_EQ(run_ntp_status(Args{"p", "--ntp-status", "--out", o}, [&](std::string_view l) { printed += l; },
                                 c.elevated, deps()),
                  0);
        EXPECT_EQ(printed, c.line);
        EXPECT_EQ(core::read_file(out).value_or(""), c.line);
    }
}

}  // namespace
}  // namespace kx::app
