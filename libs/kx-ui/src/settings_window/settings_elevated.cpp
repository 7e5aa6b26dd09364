#include "kx/ui/settings_window/settings_elevated.h"

#include <optional>
#include <vector>

#include "kx/core/config/data_dir.h"
#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/file_reader.h"
#include "kx/core/native/elevation.h"
#include "kx/core/paths.h"
#include "kx/ui/settings_window/settings_utilities.h"

namespace kx::ui::settings {

namespace {

namespace fs = std::filesystem;

// A result file holds one small object; anything longer is no answer of the copy.
constexpr std::size_t kMaxResultBytes = 64 * 1024;

std::expected<void, std::string> judge_exit(std::uint32_t code, const fs::path& result_file) {
    if (code == 0) {
        return {};
    }
    const std::expected<std::string, std::string> text = core::read_file_head(result_file, kMaxResultBytes);
    if (text && result_ok(*text).value_or(false)) {
        return {};
    }
    if (text) {
        if (std::optional<std::string> error = result_error(*text)) {
            return std::unexpected(std::move(*error));
        }
    }
    return std::unexpected("exit " + std::to_string(code));
}

}  // namespace

fs::path elevated_result_path(std::string_view stem) {
    const std::string name = "qv_" + std::string(stem) + "_" + std::to_string(core::current_process_id()) + ".json";
    return core::temp_dir() / core::path_from_utf8(name);
}

std::expected<void, std::string> run_elevated_action(std::span<const std::string> arguments, std::string_view stem) {
    const fs::path result_file = elevated_result_path(stem);
    // An earlier run's file would otherwise be read as this run's answer.
    core::remove_quietly(result_file);
    std::vector<std::string> full(arguments.begin(), arguments.end());
    full.emplace_back("--result");
    full.push_back(core::path_to_utf8(result_file));
    // The elevated copy inherits no data folder chosen by the environment or the command line.
    full.emplace_back("--data");
    full.push_back(core::path_to_utf8(config::resolve_data_dir()));
    const std::expected<std::uint32_t, std::string> code =
        core::native::run_elevated_and_wait(full, kElevatedActionTimeoutMs);
    std::expected<void, std::string> outcome =
        code ? judge_exit(*code, result_file) : std::expected<void, std::string>(std::unexpected(code.error()));
    core::remove_quietly(result_file);
    return outcome;
}

}  // namespace kx::ui::settings
