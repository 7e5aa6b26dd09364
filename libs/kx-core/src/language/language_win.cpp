#include "kx/core/language.h"

#include <windows.h>

namespace kx::language {

std::uint16_t system_ui_language() {
    return GetUserDefaultUILanguage();
}

}  // namespace kx::language
