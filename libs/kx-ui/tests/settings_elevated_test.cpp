// The elevated runs of the settings pages against a launcher standing in for the elevated copy:
// the arguments it gets, how its exit code and result file are judged, the file's clean-up.
#include "kx/ui/settings_window/settings_elevated.h"

#include <optional>
#include <string>
#include <vector>

#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/native/elevation.h"
#include "kx/core/native/shell.h"
#include "kx/core/paths.h"
#include "settings_elevated_test_support.h"

#include <gtest/gtest.h>

namespace kx::ui::settings {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kRegister = {"--sensor-task", "register"};

class SettingsElevatedTest : public ::testing::Test {
protected:
    void SetUp() override { sandbox_.launcher.result_file = elevated_result_path("stask"); }

    testing::ElevatedRunSandbox sandbox_;
    testing::ElevatedCopyLauncher& launcher_ = sandbox_.launcher;
};

TEST_F(SettingsElevatedTest, ResultFileIsNamedByStemAndProcessInTheTemporaryFolder) {
    const fs::path path = elevated_result_path("ntask_del");
    EXPECT_EQ(path.parent_path(), sandbox_.temp_folder());
    EXPECT_EQ(core::path_to_utf8(path.filename()),
              "qv_ntask_del_" + std::to_string(core::current_process_id()) + ".json");
}

// Each argument is one element: paths with blanks stay whole, the data folder of the
// environment goes along (the elevated copy does not inherit it).
TEST_F(SettingsElevatedTest, StartsTheCopyElevatedWithResultAndDataArguments) {
    ASSERT_TRUE(run_elevated_action(kRegister, "stask"));
    ASSERT_EQ(launcher_.requests.size(), 1u);
    const core::native::ShellLaunch& request = launcher_.requests[0];
    EXPECT_EQ(request.verb, "runas");
    EXPECT_EQ(request.file, core::current_exe_path());
    EXPECT_TRUE(request.want_process);
    EXPECT_EQ(request.show, core::native::WindowShow::Hidden);
    const std::vector<std::string> expected = {
        "--sensor-task",
        "register",
        "--result",
        core::path_to_utf8(sandbox_.temp_folder() / "qv_stask_") + std::to_string(core::current_process_id()) + ".json",
        "--data",
        core::path_to_utf8(sandbox_.data_folder())};
    EXPECT_EQ(request.parameters, core::native::join_windows_arguments(expected));
    EXPECT_EQ(launcher_.waited_ms, std::vector<std::uint32_t>{kElevatedActionTimeoutMs});
}

TEST_F(SettingsElevatedTest, JudgesTheExitCodeThenTheResultFile) {
    struct Case {
        const char* name;
        std::uint32_t exit_code;
        std::optional<std::string> file;
        std::optional<std::string> failure;  // none: success
    };
    const Case cases[] = {
        {"exit 0 without a file", 0, std::nullopt, std::nullopt},
        {"exit 0 wins over the file", 0, R"({"ok":false,"error":"x"})", std::nullopt},
        {"exit 1, the file's error", 1, R"({"ok":false,"error":"x"})", "x"},
        {"exit 1, the file says ok", 1, R"({"error":null,"ok":true})", std::nullopt},
        {"exit 1 without a file", 1, std::nullopt, "exit 1"},
        {"timed out", core::native::kStillActive, std::nullopt, "exit 259"},
        {"error not a text", 2, R"({"ok":false,"error":5})", "exit 2"},
        {"no JSON", 3, "not json", "exit 3"},
        {"ok not a boolean", 4, R"({"ok":"true"})", "exit 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        launcher_.exit_code = c.exit_code;
        launcher_.writes = c.file;
        const std::expected<void, std::string> outcome = run_elevated_action(kRegister, "stask");
        if (c.failure) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error(), *c.failure);
        } else {
            EXPECT_TRUE(outcome) << outcome.error();
        }
        EXPECT_FALSE(core::path_exists(launcher_.result_file));
    }
}

TEST_F(SettingsElevatedTest, AStartErrorIsTheFailureText) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> start_error;
        bool give_process;
        std::string failure;
    };
    const Case cases[] = {
        {"declined prompt", 1223u, true, "已取消管理员授权"},
        {"other error", 2u, true, "以管理员身份启动失败 (错误码 2)"},
        {"no process", std::nullopt, false, "以管理员身份启动失败 (未得到进程句柄)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        launcher_.start_error = c.start_error;
        launcher_.give_process = c.give_process;
        launcher_.writes = R"({"ok":true})";
        const std::expected<void, std::string> outcome = run_elevated_action(kRegister, "stask");
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.failure);
        EXPECT_FALSE(core::path_exists(launcher_.result_file));
    }
}

TEST_F(SettingsElevatedTest, AnUnreadableExitCodeFails) {
    launcher_.exit_code = std::nullopt;
    const std::expected<void, std::string> outcome = run_elevated_action(kRegister, "stask");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "无法读取管理员进程的退出码");
}

// An earlier run's {"ok":true} left behind made a copy that wrote nothing count as a success.
TEST_F(SettingsElevatedTest, AResultFileOfAnEarlierRunIsDeletedBeforeTheStart) {
    ASSERT_TRUE(core::write_file_atomic(launcher_.result_file, R"({"ok":true})"));
    launcher_.exit_code = 1;
    const std::expected<void, std::string> outcome = run_elevated_action(kRegister, "stask");
    EXPECT_EQ(launcher_.result_file_at_start, std::vector<bool>{false});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "exit 1");
}

}  // namespace
}  // namespace kx::ui::settings
