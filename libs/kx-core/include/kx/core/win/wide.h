#pragma once

// Windows-only: the UTF-8 <-> UTF-16 pair at the Win32 boundary (wchar_t is 16 bits there).
#include <string>
#include <string_view>

namespace kx::core::win {

[[nodiscard]] std::wstring to_wide(std::string_view utf8);
[[nodiscard]] std::string from_wide(std::wstring_view wide);

}  // namespace kx::core::win
