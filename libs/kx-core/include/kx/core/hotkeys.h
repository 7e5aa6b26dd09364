#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx::hotkeys {

// RegisterHotKey modifier flags.
inline constexpr std::uint32_t kModAlt = 1;
inline constexpr std::uint32_t kModControl = 2;
inline constexpr std::uint32_t kModShift = 4;
inline constexpr std::uint32_t kModWin = 8;

enum class HotkeyKind : std::uint8_t {
    Valid = 0,
    Empty = 1,
    UnknownModifier = 2,
    MissingKey = 3,  // missing or unknown key
    NoModifier = 4,
};

struct HotkeyCheck {
    std::string message;  // empty when valid; the error text shown to the user otherwise
    std::uint32_t modifiers = 0;
    std::uint32_t vk = 0;  // 0 when no key was found; set for `NoModifier`
    HotkeyKind kind = HotkeyKind::Valid;

    [[nodiscard]] bool valid() const { return kind == HotkeyKind::Valid; }
};

// Parses a hotkey text such as "Ctrl+Alt+D" (full-width "＋" and blanks accepted, any case).
// A global hotkey needs at least one modifier.
[[nodiscard]] HotkeyCheck parse_hotkey(std::string_view text);
// As `parse_hotkey`, but a lone F1 to F24 without modifiers is valid too.
[[nodiscard]] HotkeyCheck parse_hotkey_allow_fkey(std::string_view text);

// The virtual-key code of one key name (ASCII case ignored), or nullopt.
[[nodiscard]] std::optional<std::uint32_t> parse_key_name(std::string_view name);

// The display name of one key; a key without a name is "VK_" and its hex code (never parses back).
[[nodiscard]] std::string format_key_name(std::uint32_t vk);
// "Ctrl+Alt+Shift+Win+<key>" with only the modifiers present.
[[nodiscard]] std::string format_hotkey(std::uint32_t modifiers, std::uint32_t vk);

// True only when both texts are valid for `parse_hotkey` and name the same combination.
[[nodiscard]] bool hotkeys_equal(std::string_view a, std::string_view b);

}  // namespace kx::hotkeys
