#include "kx/core/language.h"

namespace kx::language {

std::uint16_t system_ui_language() {
    // MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US): the host build only runs the tests.
    return 0x0409;
}

}  // namespace kx::language
