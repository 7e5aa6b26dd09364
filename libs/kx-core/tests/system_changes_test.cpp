#include "kx/core/native/system_changes.h"

#include <string>

#include <gtest/gtest.h>

#include "kx/core/diagnostics.h"
#include "kx/core/env.h"
#include "kx/core/file_io.h"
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
