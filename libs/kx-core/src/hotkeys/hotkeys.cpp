#include "kx/core/hotkeys.h"

#include <cstddef>
#include <vector>

#include "kx/core/text.h"

namespace kx::hotkeys {
namespace {

constexpr std::string_view kFullWidthPlus = "＋";
constexpr std::string_view kIdeographicSpace = "\u3000";

struct NamedKey {
    std::string_view name;
    std::uint32_t vk;
};

// Names other than letters, digits and function keys, lower case (the Chinese ones as written).
constexpr NamedKey kKeyNames[] = {
    {"tab", 9},       {"esc", 27},    {"escape", 27}, {"ins", 45},          {"insert", 45},     {"del", 46},
    {"delete", 46},   {"end", 35},    {"home", 36},   {"pgup", 33},         {"pageup", 33},     {"pgdn", 34},
    {"pagedown", 34}, {"space", 32},  {"空格", 32},   {"enter", 13},        {"return", 13},     {"回车", 13},
    {"left", 37},     {"up", 38},     {"right", 39},  {"down", 40},         {"backspace", 8},   {"semicolon", 186},
    {"plus", 187},    {"comma", 188}, {"-", 189},     {"minus", 189},       {"oemminus", 189},  {"减号", 189},
    {"period", 190},  {"slash", 191}, {"grave", 192}, {"leftbracket", 219}, {"backslash", 220}, {"rightbracket", 221},
    {"quote", 222},
};

constexpr NamedKey kDisplayNames[] = {
    {"Backspace", 8},   {"Tab", 9},       {"Enter", 13},        {"Esc", 27},        {"Space", 32},
    {"PageUp", 33},     {"PageDown", 34}, {"End", 35},          {"Home", 36},       {"Left", 37},
    {"Up", 38},         {"Right", 39},    {"Down", 40},         {"Insert", 45},     {"Delete", 46},
    {"Semicolon", 186}, {"Plus", 187},    {"Comma", 188},       {"-", 189},         {"Period", 190},
    {"Slash", 191},     {"Grave", 192},   {"LeftBracket", 219}, {"Backslash", 220}, {"RightBracket", 221},
    {"Quote", 222},
};

constexpr std::uint32_t kVkF1 = 112;
constexpr std::uint32_t kVkF24 = 135;

// White space at both ends: ASCII blanks and the ideographic space.
std::string_view trim_blanks(std::string_view text) {
    for (;;) {
        const std::string_view before = text;
        text = core::trim_ascii(text);
        while (text.starts_with(kIdeographicSpace)) {
            text.remove_prefix(kIdeographicSpace.size());
        }
        while (text.ends_with(kIdeographicSpace)) {
            text.remove_suffix(kIdeographicSpace.size());
        }
        if (text.size() == before.size()) {
            return text;
        }
    }
}

std::string normalize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with(kFullWidthPlus)) {
            out += '+';
            i += kFullWidthPlus.size();
        } else if (rest.starts_with(kIdeographicSpace)) {
            i += kIdeographicSpace.size();
        } else if (text[i] == ' ') {
            ++i;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::vector<std::string_view> split_at_plus(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = text.find('+', start);
        if (plus == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
}

// The modifier flag a word stands for, 0 when it is no modifier word.
std::uint32_t modifier_of(std::string_view part) {
    const std::string word = core::ascii_lower(part);
    if (word == "ctrl" || word == "ctl" || word == "control") {
        return kModControl;
    }
    if (word == "alt") {
        return kModAlt;
    }
    if (word == "shift") {
        return kModShift;
    }
    if (word == "win" || word == "windows" || word == "meta") {
        return kModWin;
    }
    return 0;
}

std::optional<std::uint32_t> function_key(std::string_view lowered) {
    if (lowered.size() < 2 || lowered.size() > 4 || lowered[0] != 'f') {
        return std::nullopt;
    }
    std::uint32_t number = 0;
    for (const char c : lowered.substr(1)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (number < 1 || number > 24) {
        return std::nullopt;
    }
    return kVkF1 + number - 1;
}

HotkeyCheck failure(HotkeyKind kind, std::string message) {
    return HotkeyCheck{.message = std::move(message), .modifiers = 0, .vk = 0, .kind = kind};
}

HotkeyCheck missing_key(std::string_view trimmed) {
    return failure(HotkeyKind::MissingKey, core::fill_template("快捷键「{}」缺少主键", {trimmed}));
}

}  // namespace

HotkeyCheck parse_hotkey(std::string_view text) {
    const std::string_view trimmed = trim_blanks(text);
    const std::string normalized = normalize(trimmed);
    if (normalized.empty()) {
        return failure(HotkeyKind::Empty, "未设置快捷键");
    }
    const std::vector<std::string_view> parts = split_at_plus(normalized);
    std::uint32_t modifiers = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i].empty()) {
            return missing_key(trimmed);
        }
        const std::uint32_t flag = modifier_of(parts[i]);
        if (flag == 0) {
            return failure(HotkeyKind::UnknownModifier, core::fill_template("无法识别的修饰键「{}」", {parts[i]}));
        }
        modifiers |= flag;
    }
    const std::string_view key = parts.back();
    if (key.empty() || modifier_of(key) != 0) {
        return missing_key(trimmed);
    }
    const std::optional<std::uint32_t> vk = parse_key_name(key);
    if (!vk) {
        return failure(HotkeyKind::MissingKey, core::fill_template("无法识别的按键「{}」", {key}));
    }
    if (modifiers == 0) {
        return HotkeyCheck{.message = "全局快捷键至少需要一个修饰键（Ctrl / Alt / Shift / Win）",
                           .modifiers = 0,
                           .vk = *vk,
                           .kind = HotkeyKind::NoModifier};
    }
    return HotkeyCheck{.message = {}, .modifiers = modifiers, .vk = *vk, .kind = HotkeyKind::Valid};
}

HotkeyCheck parse_hotkey_allow_fkey(std::string_view text) {
    HotkeyCheck check = parse_hotkey(text);
    if (check.kind == HotkeyKind::NoModifier && check.vk >= kVkF1 && check.vk <= kVkF24) {
        check.kind = HotkeyKind::Valid;
        check.message.clear();
    }
    return check;
}

std::optional<std::uint32_t> parse_key_name(std::string_view name) {
    const std::string lowered = core::ascii_lower(name);
    if (lowered.size() == 1) {
        const char c = lowered[0];
        if (c >= 'a' && c <= 'z') {
            return static_cast<std::uint32_t>(core::ascii_upper(c));
        }
        if (c >= '0' && c <= '9') {
            return static_cast<std::uint32_t>(c);
        }
    }
    if (const std::optional<std::uint32_t> fkey = function_key(lowered)) {
        return fkey;
    }
    for (const NamedKey& key : kKeyNames) {
        if (key.name == lowered) {
            return key.vk;
        }
    }
    return std::nullopt;
}

std::string format_key_name(std::uint32_t vk) {
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) {
        return std::string(1, static_cast<char>(vk));
    }
    if (vk >= kVkF1 && vk <= kVkF24) {
        // Appending, not `"F" + ...`: GCC 12 at -O3 warns falsely (-Wrestrict) on that form.
        std::string name = "F";
        name += std::to_string(vk - kVkF1 + 1);
        return name;
    }
    for (const NamedKey& key : kDisplayNames) {
        if (key.vk == vk) {
            return std::string(key.name);
        }
    }
    constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string hex;
    for (std::uint32_t rest = vk; rest != 0 || hex.size() < 2; rest >>= 4) {
        hex += kHex[rest & 0xF];
    }
    std::string name = "VK_";
    name.append(hex.rbegin(), hex.rend());
    return name;
}

std::string format_hotkey(std::uint32_t modifiers, std::uint32_t vk) {
    std::string out;
    if (modifiers & kModControl) {
        out += "Ctrl+";
    }
    if (modifiers & kModAlt) {
        out += "Alt+";
    }
    if (modifiers & kModShift) {
        out += "Shift+";
    }
    if (modifiers & kModWin) {
        out += "Win+";
    }
    return out + format_key_name(vk);
}

bool hotkeys_equal(std::string_view a, std::string_view b) {
    const HotkeyCheck first = parse_hotkey(a);
    const HotkeyCheck second = parse_hotkey(b);
    return first.valid() && second.valid() && first.modifiers == second.modifiers && first.vk == second.vk;
}

}  // namespace kx::hotkeys
