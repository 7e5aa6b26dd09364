#pragma once

// The settings pages' actions that need administrator rights when the program is not elevated:
// an elevated copy of the program runs one headless mode and leaves its answer in a result file
// of the temporary folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace kx::ui::settings {

inline constexpr std::uint32_t kElevatedActionTimeoutMs = 15000;

// "qv_{stem}_{this process's id}.json" in the temporary folder.
[[nodiscard]] std::filesystem::path elevated_result_path(std::string_view stem);

// Starts the program elevated (the shell's "runas" seam) with `arguments`, then "--result" and
// `elevated_result_path(stem)`, then "--data" and the data folder, each one argument, and waits
// at most 15,000 ms (a copy still running then reads as exit code 259). A result file left by
// an earlier run is deleted before the start and the file is deleted afterwards.
// Success for exit code 0, or for another code when the file's "ok" is true. The failure text:
// the start's error (a declined prompt is "已取消管理员授权"), else the file's "error" when it
// is a text, else "exit {code}".
[[nodiscard]] std::expected<void, std::string> run_elevated_action(std::span<const std::string> arguments,
                                                                   std::string_view stem);

}  // namespace kx::ui::settings
