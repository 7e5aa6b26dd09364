#pragma once

#include <string_view>

namespace kx::core {

// The build's identity as the reports show it.
inline constexpr std::string_view kAppName = "Velloran";
inline constexpr std::string_view kAppVersion = "2.4.7";
inline constexpr std::string_view kAppEdition = "Tessel / Win32 + Direct2D";
inline constexpr std::string_view kAppBuildDate = "2026-12-17";

}  // namespace kx::core
