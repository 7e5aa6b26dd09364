#pragma once

#include <string_view>

#include "kx/search/query.h"

namespace kx::search::detail {

// `CompiledTerm::matches` with a quick refusal of Han terms against names without Han.
[[nodiscard]] bool term_matches(const CompiledTerm& term, std::string_view name, bool name_has_han, bool pinyin);

}  // namespace kx::search::detail
