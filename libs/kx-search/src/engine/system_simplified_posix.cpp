#include "system_simplified.h"

namespace kx::search::detail {

std::optional<std::string> system_to_simplified(std::string_view) {
    return std::nullopt;
}

}  // namespace kx::search::detail
