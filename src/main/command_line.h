#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx::app {

// Splits a full command-line text by the Windows rules into UTF-8 elements, element 0 being
// the program. An empty text gives `exe_path` alone. Text that is not valid UTF-16 is kept
// with U+FFFD in place of the broken units.
[[nodiscard]] std::vector<std::string> split_command_line(std::u16string_view command_line, std::string_view exe_path);

// The element after the first one (the last excluded) equal to `name`, ASCII case ignored.
[[nodiscard]] std::optional<std::string> cli_arg_value(std::span<const std::string> args, std::string_view name);

// The elements after the first `skip` that are not "--" switches (shorter than 2 characters or
// not beginning with "--").
[[nodiscard]] std::vector<std::string> positional_args(std::span<const std::string> args, std::size_t skip);

// `text` cut at every ",", pieces kept as they stand; "" gives one empty piece.
[[nodiscard]] std::vector<std::string> split_ids(std::string_view text);

// Whole-text decimal numbers with an optional sign ("-" only for the signed form); no blanks,
// no overflow. Anything else, and an absent text, gives nullopt.
[[nodiscard]] std::optional<std::int32_t> parse_i32_arg(const std::optional<std::string>& text);
[[nodiscard]] std::optional<std::uint32_t> parse_u32_arg(const std::optional<std::string>& text);

// True when an element equals `flag` exactly.
[[nodiscard]] bool has_flag(std::span<const std::string> args, std::string_view flag);

// Reads an environment variable; nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// Whether this run is a test run: `KX_DRYRUN`, `KX_SHOT_DIR` or `KX_SHOT_SETTINGS` set, or a
// switch beginning with "--selftest", "--test-" or "--probe" other than "--test-wallpaper".
[[nodiscard]] bool test_run_wanted(std::span<const std::string> args, const EnvLookup& env);

}  // namespace kx::app
