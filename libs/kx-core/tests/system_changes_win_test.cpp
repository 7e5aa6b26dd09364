// The registry writer of the Run value, against the test run's private Wine prefix.
#include "kx/core/native/system_changes.h"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/native/autostart.h"
#include "kx/core/native/child_process.h"
#include "kx/core/native/task_scheduler.h"
#include "kx/core/env.h"
#include "kx/core/paths.h"

#include <windows.h>

namespace kx::core::native {
namespace {

// What the system's own reg.exe says about the value: its output, or none when it is absent.
std::optional<std::string> reg_query_run_value() {
    const std::vector<std::string> args = {"query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v",
                                           "Quorrel"};
    const std::optional<ToolRun> run = run_hidden_process("reg.exe", args);
    if (!run || run->exit_code != 0) {
        return std::nullopt;
    }
    return run->output;
}

TEST(RegistryAutostartTest, TheRunValueIsWrittenAsRegSzAndDeletedWithoutTrace) {
    const std::unique_ptr<SystemChanges> registry = make_platform_system_changes();
    set_autostart(*registry, false);
    ASSERT_FALSE(autostart_enabled(*registry));

    set_autostart(*registry, true);
    EXPECT_TRUE(autostart_enabled(*registry));
    const std::optional<std::string> shown = reg_query_run_value();
    ASSERT_TRUE(shown.has_value());
    EXPECT_NE(shown->find("REG_SZ"), std::string::npos) << *shown;
    // Appended, not `"\"" + ...`: GCC 12 at -O3 warns falsely (-Wrestrict) on that form.
    std::string data = "\"";
    data += path_to_utf8(current_exe_path());
    data += "\" --autostart";
    EXPECT_NE(shown->find(data), std::string::npos) << *shown;

    set_autostart(*registry, false);
    EXPECT_FALSE(autostart_enabled(*registry));
    EXPECT_EQ(reg_query_run_value(), std::nullopt);
    set_autostart(*registry, false);  // a missing value: nothing happens
    EXPECT_FALSE(autostart_enabled(*registry));
    EXPECT_EQ(reg_query_run_value(), std::nullopt);
}

// The runner is replaced before the call, so no shutdown tool ever starts (Wine's would end the
// session). The tool is named by its full path in the system folder, never by bare name.
TEST(PlatformPowerActionTest, ShutdownAndRestartRunTheSystemFoldersToolAndReportItsFailures) {
    struct Started {
        std::string program;
        std::vector<std::string> args;
    };
    std::vector<Started> started;
    ToolResult answer = ToolRun{.exit_code = 0, .output = ""};
    set_tool_runner_for_testing(
        [&](std::string_view program, std::span<const std::string> args, std::optional<std::uint32_t>) -> ToolResult {
            started.push_back({std::string(program), std::vector<std::string>(args.begin(), args.end())});
            return answer;
        });
    const std::unique_ptr<SystemChanges> platform = make_platform_system_changes();
    EXPECT_EQ(platform->power_action("shutdown"), std::nullopt);
    answer = ToolRun{.exit_code = 1190, .output = ""};
    EXPECT_EQ(platform->power_action("restart"), "重启指令执行失败");
    answer = std::unexpected(ToolFailure{.reason = ToolFailure::Reason::NotStarted, .text = "denied"});
    EXPECT_EQ(platform->power_action("anything"), "shutdown.exe /s failed: denied");
    set_tool_runner_for_testing({});

    wchar_t folder[MAX_PATH + 1] = {};
    ASSERT_GT(GetSystemDirectoryW(folder, MAX_PATH + 1), 0U);
    const std::string tool = path_to_utf8(std::filesystem::path(folder) / L"shutdown.exe");
    ASSERT_EQ(started.size(), 3U);
    for (const Started& s : started) {
        EXPECT_EQ(s.program, tool);
    }
    EXPECT_EQ(started[0].args, (std::vector<std::string>{"/s", "/t", "0"}));
    EXPECT_EQ(started[1].args, (std::vector<std::string>{"/r", "/t", "0"}));
    EXPECT_EQ(started[2].args, (std::vector<std::string>{"/s", "/t", "0"}));
}

bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The one real registration of the tests: a test-named task in the run's private Wine prefix,
// which never runs tasks. Wine reads a definition back without its triggers, principal or command.
TEST(PlatformTaskSchedulerTest, ATestTaskIsRegisteredReadBackAndDeleted) {
    if (!under_wine()) {
        GTEST_SKIP() << "registers a real task: only in a private Wine prefix";
    }
    const std::string name = "Velloran-Test-Smoke-" + std::to_string(GetCurrentProcessId());
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
        "<Task version=\"1.4\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
        "  <Settings>\n    <Enabled>false</Enabled>\n  </Settings>\n"
        "  <Actions Context=\"Author\">\n    <Exec>\n      <Command>C:\\windows\\system32\\cmd.exe</Command>\n"
        "    </Exec>\n  </Actions>\n</Task>\n";
    const std::unique_ptr<SystemChanges> platform = make_platform_system_changes();
    const auto absent = [&] {
        const std::expected<std::optional<std::string>, std::string> now = scheduler_task_xml(name);
        return now.has_value() && !now->has_value();
    };
    ASSERT_TRUE(absent());

    const std::expected<void, std::string> registered =
        platform->register_task_xml(name, xml, TaskLogon::InteractiveToken);
    ASSERT_TRUE(registered) << registered.error();
    const std::expected<std::optional<std::string>, std::string> read = scheduler_task_xml(name);
    ASSERT_TRUE(read) << read.error();
    ASSERT_TRUE(read->has_value());
    EXPECT_NE((*read)->find("<Task"), std::string::npos) << **read;

    EXPECT_TRUE(platform->delete_task(name));
    EXPECT_TRUE(absent());
    // Deleting what is not there succeeds too.
    EXPECT_TRUE(platform->delete_task(name));
    EXPECT_FALSE(task_cache_has(name));
}

}  // namespace
}  // namespace kx::core::native
