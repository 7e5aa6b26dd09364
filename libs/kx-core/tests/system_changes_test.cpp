#include "kx/core/native/system_changes.h"

#include <string>

#include <gtest/gtest.h>

#include "kx/core/diagnostics.h"
#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/language.h"
#include "kx/core/native/autostart.h"
#include "kx/core/paths.h"
#include "kx/testing/temp_dir.h"

namespace kx::core::native {
namespace {

TEST(AutostartTest, TheRunValueQuotesTheExecutableAndAddsTheSwitch) {
    EXPECT_EQ(autostart_command(path_from_utf8("C:\\Program Files\\Velloran\\Velloran.exe")),
              "\"C:\\Program Files\\Velloran\\Velloran.exe\" --autostart");
    EXPECT_EQ(autostart_command({}), std::nullopt);
}

// With the executable's path unknown the Run value once held a bare "Velloran.exe", which the
// logon resolved through PATH: nothing is written now, and the log says so.
TEST(AutostartTest, AnUnknownExecutablePathWritesNothing) {
    const kx::testing::TempDir dir("autostart");
    set_diag_log_path(dir / "diag.log");
    RecordingSystemChanges changes;
    EXPECT_FALSE(set_autostart(changes, true, {}));
    EXPECT_TRUE(set_autostart(changes, false, {}));
    set_diag_log_path(std::nullopt);
    EXPECT_EQ(changes.calls, (std::vector<std::string>{"delete Quorrel"}));
    EXPECT_NE(read_file(dir / "diag.log").value_or("").find("未写入 Run 值"), std::string::npos);
}

TEST(AutostartTest, OnWritesTheValueOffDeletesItAndTwiceOffLeavesNothing) {
    RecordingSystemChanges changes;
    EXPECT_FALSE(autostart_enabled(changes));
    set_autostart(changes, true);
    EXPECT_TRUE(autostart_enabled(changes));
    EXPECT_EQ(changes.run_value("Quorrel"), *autostart_command(current_exe_path()));
    set_autostart(changes, false);
    set_autostart(changes, false);
    EXPECT_FALSE(autostart_enabled(changes));
    EXPECT_EQ(changes.calls, (std::vector<std::string>{"set Quorrel=" + *autostart_command(current_exe_path()),
                                                       "delete Quorrel", "delete Quorrel"}));
}

TEST(SystemChangesTest, ADryRunRecordsAndLogsInsteadOfChanging) {
    // The test main sets KX_DRYRUN, as every test run does.
    ASSERT_EQ(get_env("KX_DRYRUN"), std::optional<std::string>("1"));
    const kx::testing::TempDir dir("system-changes");
    set_diag_log_path(dir / "diag.log");
    set_autostart(true);
    EXPECT_TRUE(autostart_enabled());
    set_autostart(false);
    EXPECT_FALSE(autostart_enabled());
    set_diag_log_path(std::nullopt);
    const std::string log = read_file(dir / "diag.log").value_or("");
    EXPECT_NE(log.find("演练: 未写入 Run 值 Quorrel = " + *autostart_command(current_exe_path())), std::string::npos);
    EXPECT_NE(log.find("演练: 未删除 Run 值 Quorrel"), std::string::npos);
}

TEST(SystemChangesTest, ADryRunLogsThePowerActionItDidNotCarryOut) {
    const kx::testing::TempDir dir("system-changes-power");
    set_diag_log_path(dir / "diag.log");
    const std::optional<std::string> failure = system_changes().power_action("hibernate");
    set_diag_log_path(std::nullopt);
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_NE(read_file(dir / "diag.log").value_or("").find("演练: 未执行电源操作 hibernate"), std::string::npos);
}

TEST(SystemChangesTest, TheRecorderKeepsThePowerActionAndGivesItsAnswer) {
    RecordingSystemChanges changes;
    EXPECT_EQ(changes.power_action("shutdown"), std::nullopt);
    changes.power_failure = "进入睡眠失败";
    EXPECT_EQ(changes.power_action("sleep"), "进入睡眠失败");
    EXPECT_EQ(changes.calls, (std::vector<std::string>{"power shutdown", "power sleep"}));
}

TEST(SystemChangesTest, TaskRegistrationsAreRecordedAndADryRunLogsTheDefinitionOnOneLine) {
    RecordingSystemChanges changes;
    ASSERT_TRUE(changes.register_task_xml("T", "<Task>\n  <A>1</A>\n</Task>\n", TaskLogon::ServiceAccount));
    EXPECT_EQ(changes.task_xml("T"), "<Task>\n  <A>1</A>\n</Task>\n");
    ASSERT_TRUE(changes.delete_task("T"));
    EXPECT_EQ(changes.task_xml("T"), std::nullopt);
    EXPECT_TRUE(changes.delete_task("never there"));
    changes.task_failure = "0x80070005 denied";
    EXPECT_EQ(changes.register_task_xml("U", "<Task/>", TaskLogon::InteractiveToken).error(), "0x80070005 denied");
    EXPECT_EQ(changes.delete_task("U").error(), "0x80070005 denied");
    EXPECT_EQ(changes.task_xml("U"), std::nullopt);
    EXPECT_EQ(changes.calls, (std::vector<std::string>{"register T logon=5", "delete-task T", "delete-task never there",
                                                       "register U logon=3", "delete-task U"}));

    const kx::testing::TempDir dir("system-changes-task");
    set_diag_log_path(dir / "diag.log");
    EXPECT_TRUE(system_changes().register_task_xml("T", "<Task>\r\n  <Interval>PT6H</Interval>\r\n</Task>",
                                                   TaskLogon::ServiceAccount));
    EXPECT_TRUE(system_changes().delete_task("T"));
    set_diag_log_path(std::nullopt);
    const std::string log = read_file(dir / "diag.log").value_or("");
    EXPECT_NE(log.find("演练: 未注册计划任务 T (登录类型 5): <Task> <Interval>PT6H</Interval> </Task>\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("演练: 未删除计划任务 T"), std::string::npos) << log;
}

TEST(PowerCommandTest, OnlyTheThreeNamedActionsAreOtherThanAShutdown) {
    struct Case {
        std::string_view kind;
        PowerCommand command;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"restart", PowerCommand::Restart, {"/r", "/t", "0"}},
        {"sleep", PowerCommand::Sleep, {"/s", "/t", "0"}},
        {"hibernate", PowerCommand::Hibernate, {"/s", "/t", "0"}},
        {"shutdown", PowerCommand::Shutdown, {"/s", "/t", "0"}},
        {"Restart", PowerCommand::Shutdown, {"/s", "/t", "0"}},
        {"", PowerCommand::Shutdown, {"/s", "/t", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(power_command(c.kind), c.command);
        EXPECT_EQ(shutdown_tool_args(power_command(c.kind)), c.args);
    }
}

TEST(PowerCommandTest, FailuresOfTheToolAndOfSuspendingSayWhatFailed) {
    const ToolResult ended_zero = ToolRun{.exit_code = 0, .output = ""};
    const ToolResult ended_one = ToolRun{.exit_code = 1, .output = "denied"};
    const ToolResult not_started =
        std::unexpected(ToolFailure{.reason = ToolFailure::Reason::NotStarted, .text = "file not found"});
    struct Case {
        PowerCommand command;
        const ToolResult* run;
        std::optional<std::string> zh;
        std::optional<std::string> en;
    };
    const Case cases[] = {
        {PowerCommand::Shutdown, &ended_zero, std::nullopt, std::nullopt},
        {PowerCommand::Restart, &ended_zero, std::nullopt, std::nullopt},
        {PowerCommand::Shutdown, &ended_one, "关机指令执行失败", "Shutdown command failed"},
        {PowerCommand::Restart, &ended_one, "重启指令执行失败", "Restart command failed"},
        {PowerCommand::Shutdown, &not_started, "shutdown.exe /s failed: file not found",
         "shutdown.exe /s failed: file not found"},
        {PowerCommand::Restart, &not_started, "shutdown.exe /r failed: file not found",
         "shutdown.exe /r failed: file not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.command));
        language::EnglishUi.store(false);
        EXPECT_EQ(shutdown_tool_failure(c.command, *c.run), c.zh);
        language::EnglishUi.store(true);
        EXPECT_EQ(shutdown_tool_failure(c.command, *c.run), c.en);
    }
    language::EnglishUi.store(false);
    EXPECT_EQ(suspend_refused_text(PowerCommand::Sleep), "进入睡眠失败");
    EXPECT_EQ(suspend_refused_text(PowerCommand::Hibernate), "进入休眠失败（请确认系统已启用休眠功能）");
    language::EnglishUi.store(true);
    EXPECT_EQ(suspend_refused_text(PowerCommand::Sleep), "Failed to enter Sleep");
    EXPECT_EQ(suspend_refused_text(PowerCommand::Hibernate),
              "Failed to Hibernate (please ensure hibernation is enabled in Windows)");
    language::EnglishUi.store(false);
}

TEST(SystemChangesTest, TestsReplaceTheProcessChanges) {
    RecordingSystemChanges recorder;
    set_system_changes_for_testing(&recorder);
    set_autostart(true);
    set_system_changes_for_testing(nullptr);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_TRUE(recorder.calls[0].starts_with("set Quorrel="));
}

}  // namespace
}  // namespace kx::core::native
