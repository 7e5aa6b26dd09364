#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kx::selftest {

// `text` in double quotes with the debug escapes: \" \\ \n \r \t \0 and \u{..} for the other
// control characters; everything else, Chinese included, stays as it is.
[[nodiscard]] std::string debug_quoted(std::string_view text);

// "[" then each text `debug_quoted`, separated by ", ", then "]".
[[nodiscard]] std::string debug_list(std::span<const std::string> texts);

}  // namespace kx::selftest
