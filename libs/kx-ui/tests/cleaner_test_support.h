#pragma once

// What the cleaner window's native tests share.
#include "kx/core/palette.h"

namespace kx::ui::cleaner_window::testing {

// The light theme's colours, each role distinct, so a test tells them apart.
inline constexpr palette::ThemePalette kPalette{.dark = false,
                                                .accent = 0xFFF6823B,
                                                .accent_strong = 0xFFEB6325,
                                                .text = 0xFF30241B,
                                                .text_secondary = 0xFF4A3A2F,
                                                .text_muted = 0xFF88766B,
                                                .panel = 0xFFFFFFFF,
                                                .background = 0xFFFCF8F6,
                                                .border = 0xFFEFE8E3};

}  // namespace kx::ui::cleaner_window::testing
