#pragma once

#include <string>
#include <string_view>

namespace kx::testing {

// `prefix`, then `n`, then `suffix` (GCC 12 at -O3 warns falsely on "literal" + std::to_string).
[[nodiscard]] inline std::string numbered(std::string_view prefix, long long n, std::string_view suffix = {}) {
    std::string text(prefix);
    text += std::to_string(n);
    text += suffix;
    return text;
}

}  // namespace kx::testing
