#pragma once

// The messages the settings window posts to the host window (`QuorrelHostWnd`), shared by both
// sides so that their numbers cannot drift apart. lParam is 0 for each.
#include <cstdint>

namespace kx::core {

inline constexpr std::uint32_t kWmApp = 0x8000;
// Shows or hides the boss-key window: wParam 1 for the wps look, 0 for the office look.
inline constexpr std::uint32_t kMsgBossPreview = kWmApp + 0x132;
// Shows the blackout window for a moment (wParam 0).
inline constexpr std::uint32_t kMsgBlackoutPreview = kWmApp + 0x133;
// Opens quick translate: wParam 0 automatic, 1 Chinese to English, 2 English to Chinese.
inline constexpr std::uint32_t kMsgTranslatePreview = kWmApp + 0x135;

}  // namespace kx::core
