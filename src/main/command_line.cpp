#include "main/command_line.h"

#include <array>

#include "kx/core/text.h"

namespace kx::app {
namespace {

constexpr bool is_blank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// Reads one argument after the program name starting at `i` (not a blank); returns it and
// leaves `i` after it.
std::u16string read_argument(std::u16string_view line, std::size_t& i) {
    std::u16string arg;
    bool quoted = false;
    while (i < line.size()) {
        const char16_t c = line[i];
        if (is_blank(c) && !quoted) {
            break;
        }
        if (c == u'\\') {
            std::size_t end = i;
            while (end < line.size() && line[end] == u'\\') {
                ++end;
            }
            const std::size_t run = end - i;
            if (end < line.size() && line[end] == u'"') {
                arg.append(run / 2, u'\\');
                if (run % 2 == 1) {
                    arg.push_back(u'"');
                } else {
                    quoted = !quoted;
                }
                i = end + 1;
            } else {
                arg.append(run, u'\\');
                i = end;
            }
            continue;
        }
        if (c == u'"') {
            if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                arg.push_back(u'"');
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        arg.push_back(c);
        ++i;
    }
    return arg;
}

bool is_decimal(std::string_view digits) {
    if (digits.empty()) {
        return false;
    }
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// The magnitude of a digit string, or nullopt above `limit`.
std::optional<std::uint64_t> magnitude(std::string_view digits, std::uint64_t limit) {
    if (!is_decimal(digits)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > limit) {
            return std::nullopt;
        }
    }
    return value;
}

}  // namespace

std::vector<std::string> split_command_line(std::u16string_view line, std::string_view exe_path) {
    if (line.empty()) {
        return {std::string(exe_path)};
    }
    std::vector<std::string> args;
    // The program name: quotes only toggle, backslashes are literal.
    std::u16string program;
    std::size_t i = 0;
    bool quoted = false;
    for (; i < line.size() && (quoted || !is_blank(line[i])); ++i) {
        if (line[i] == u'"') {
            quoted = !quoted;
        } else {
            program.push_back(line[i]);
        }
    }
    args.push_back(core::utf16_to_utf8(program));
    for (;;) {
        while (i < line.size() && is_blank(line[i])) {
            ++i;
        }
        if (i == line.size()) {
            break;
        }
        args.push_back(core::utf16_to_utf8(read_argument(line, i)));
    }
    return args;
}

std::optional<std::string> cli_arg_value(std::span<const std::string> args, std::string_view name) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (core::iequals_ascii(args[i], name)) {
            return args[i + 1];
        }
    }
    return std::nullopt;
}

std::vector<std::string> positional_args(std::span<const std::string> args, std::size_t skip) {
    std::vector<std::string> out;
    for (std::size_t i = skip; i < args.size(); ++i) {
        if (args[i].size() < 2 || !args[i].starts_with("--")) {
            out.push_back(args[i]);
        }
    }
    return out;
}

std::vector<std::string> split_ids(std::string_view text) {
    std::vector<std::string> pieces;
    for (;;) {
        const std::size_t comma = text.find(',');
        pieces.emplace_back(text.substr(0, comma));
        if (comma == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(comma + 1);
    }
}

std::optional<std::int32_t> parse_i32_arg(const std::optional<std::string>& text) {
    if (!text || text->empty()) {
        return std::nullopt;
    }
    std::string_view digits = *text;
    const bool negative = digits.front() == '-';
    if (negative || digits.front() == '+') {
        digits.remove_prefix(1);
    }
    const std::uint64_t limit = negative ? 2'147'483'648ULL : 2'147'483'647ULL;
    const std::optional<std::uint64_t> value = magnitude(digits, limit);
    if (!value) {
        return std::nullopt;
    }
    const auto signed_value = static_cast<std::int64_t>(*value);
    return static_cast<std::int32_t>(negative ? -signed_value : signed_value);
}

std::optional<std::uint32_t> parse_u32_arg(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    std::string_view digits = *text;
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    const std::optional<std::uint64_t> value = magnitude(digits, 4'294'967'295ULL);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*value);
}

bool has_flag(std::span<const std::string> args, std::string_view flag) {
    for (const std::string& arg : args) {
        if (arg == flag) {
            return true;
        }
    }
    return false;
}

bool test_run_wanted(std::span<const std::string> args, const EnvLookup& env) {
    static constexpr std::array<std::string_view, 3> kTestVariables = {"KX_DRYRUN", "KX_SHOT_DIR", "KX_SHOT_SETTINGS"};
    for (const std::string_view name : kTestVariables) {
        if (const std::optional<std::string> value = env(name); value && core::is_valid_utf8(*value)) {
            return true;
        }
    }
    if (args.size() < 2) {
        return false;
    }
    // The one test switch that really changes the wallpaper.
    const std::string& switch_arg = args[1];
    if (core::iequals_ascii(switch_arg, "--test-wallpaper")) {
        return false;
    }
    return switch_arg.starts_with("--selftest") || switch_arg.starts_with("--test-") ||
           switch_arg.starts_with("--probe");
}

}  // namespace kx::app
