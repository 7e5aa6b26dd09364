#include "kx/core/language.h"

#include <map>
#include <string>

#include "kx/core/json/codec.h"

namespace kx::language {

std::optional<TranslationTable> parse_translation_table(std::string_view json) {
    auto parsed = kx::json::parse_json<std::map<std::string, std::string>>(json);
    if (!parsed) {
        return std::nullopt;
    }
    return TranslationTable(std::make_move_iterator(parsed->begin()), std::make_move_iterator(parsed->end()));
}

}  // namespace kx::language
