#pragma once

// Shared between the Search page's right column and its commands.
#include <array>
#include <span>
#include <string>
#include <string_view>

namespace kx::ui::settings::search_rules {

// A skip-type preset: its name (Chinese, shown through `tr`) and its extensions in order.
struct SkipPreset {
    std::string_view name;
    std::span<const std::string> extensions;
};

[[nodiscard]] std::span<const SkipPreset> skip_presets();

// The noise file names, each its own checkbox's label.
inline constexpr std::array<std::string_view, 4> kNoiseNames = {"~$*", "Thumbs.db", "desktop.ini", ".DS_Store"};

}  // namespace kx::ui::settings::search_rules
