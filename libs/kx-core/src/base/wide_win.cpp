#include "kx/core/win/wide.h"

#include "kx/core/text.h"

namespace kx::core::win {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring to_wide(std::string_view utf8) {
    const std::u16string u16 = utf8_to_utf16(utf8);
    return std::wstring(u16.begin(), u16.end());
}

std::string from_wide(std::wstring_view wide) {
    const std::u16string_view view(reinterpret_cast<const char16_t*>(wide.data()), wide.size());
    return utf16_to_utf8(view);
}

}  // namespace kx::core::win
