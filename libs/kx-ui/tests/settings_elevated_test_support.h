#pragma once

// Test support for the settings pages' elevated runs: a shell launcher standing in for the
// elevated copy (it records each request, may refuse the start, writes the copy's result file
// and exits with a chosen code), installed with the temporary and data folders of a test and
// the program reported as not elevated.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kx/core/file_io.h"
#include "kx/core/native/elevation.h"
#include "kx/core/native/shell.h"
#include "kx/core/paths.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"

#include <gtest/gtest.h>

namespace kx::ui::settings::testing {

class ElevatedCopyLauncher final : public core::native::ShellLauncher {
public:
    struct Process final : core::native::LaunchedProcess {
        explicit Process(ElevatedCopyLauncher& owner) : owner_(owner) {}
        void wait(std::uint32_t timeout_ms) override { owner_.waited_ms.push_back(timeout_ms); }
        std::optional<std::uint32_t> exit_code() override { return owner_.exit_code; }
        ElevatedCopyLauncher& owner_;
    };

    std::expected<std::unique_ptr<core::native::LaunchedProcess>, std::uint32_t> launch(
        const core::native::ShellLaunch& request) override {
        requests.push_back(request);
        result_file_at_start.push_back(!result_file.empty() && core::path_exists(result_file));
        if (start_error) {
            return std::unexpected(*start_error);
        }
        if (writes && !result_file.empty()) {
            EXPECT_TRUE(core::write_file_atomic(result_file, *writes));
        }
        if (!give_process) {
            return std::unique_ptr<core::native::LaunchedProcess>();
        }
        return std::make_unique<Process>(*this);
    }

    // What the copy does.
    std::optional<std::uint32_t> start_error;  // e.g. 1223, the declined prompt
    bool give_process = true;
    std::optional<std::uint32_t> exit_code = 0;
    std::optional<std::string> writes;  // written to `result_file` at the start
    std::filesystem::path result_file;
    // What it was asked.
    std::vector<core::native::ShellLaunch> requests;
    std::vector<bool> result_file_at_start;
    std::vector<std::uint32_t> waited_ms;
};

// The launcher installed, a temporary folder and a data folder of the test's own (both with a
// blank in their names), and `is_elevated` false; all restored when it goes away.
class ElevatedRunSandbox {
public:
    ElevatedRunSandbox()
        : tmpdir_("TMPDIR", core::path_to_utf8(temp_)),
          tmp_("TMP", core::path_to_utf8(temp_)),
          temp_env_("TEMP", core::path_to_utf8(temp_)),
          data_env_("KX_DATA_DIR", core::path_to_utf8(data_)) {
        std::error_code ec;
        std::filesystem::create_directories(temp_, ec);
        std::filesystem::create_directories(data_, ec);
        previous_ = core::native::set_shell_launcher_for_testing(&launcher);
        core::native::set_elevated_for_testing(false);
    }
    ElevatedRunSandbox(const ElevatedRunSandbox&) = delete;
    ElevatedRunSandbox& operator=(const ElevatedRunSandbox&) = delete;
    ~ElevatedRunSandbox() {
        core::native::set_elevated_for_testing(std::nullopt);
        (void)core::native::set_shell_launcher_for_testing(previous_);
    }

    [[nodiscard]] const std::filesystem::path& temp_folder() const { return temp_; }
    [[nodiscard]] const std::filesystem::path& data_folder() const { return data_; }

    ElevatedCopyLauncher launcher;

private:
    kx::testing::TempDir root_{"kx-elevated"};
    std::filesystem::path temp_ = root_.path() / "temp folder";
    std::filesystem::path data_ = root_.path() / "data folder";
    kx::testing::ScopedEnv tmpdir_;
    kx::testing::ScopedEnv tmp_;
    kx::testing::ScopedEnv temp_env_;
    kx::testing::ScopedEnv data_env_;
    core::native::ShellLauncher* previous_ = nullptr;
};

}  // namespace kx::ui::settings::testing
