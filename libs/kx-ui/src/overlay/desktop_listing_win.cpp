/*
 * Lists a folder through the Win32 find calls. The first call already delivers an entry, so the
 * loop filters and stores before it asks for the next. Names pass the dot and surrogate checks
 * before the conversion to UTF-8. A listing that breaks off midway is dropped as a whole.
 */
#include "desktop_listing.h"

#include "kx/core/win/handle.h"
#include "kx/core/win/wide.h"

#include <string_view>

#include <windows.h>

namespace kx::ui::overlay::platform {
namespace {

bool is_high_surrogate(wchar_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(wchar_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// False when the name holds a surrogate without its partner.
bool is_valid_utf16(std::wstring_view name) {
    for (size_t i = 0; i < name.size(); ++i) {
        if (is_high_surrogate(name[i])) {
            if (i + 1 == name.size() || !is_low_surrogate(name[i + 1])) {
                return false;
            }
            // Skips the low half just checked; visited by itself it would count as unpaired and
            // reject a good name.
            ++i;
        } else if (is_low_surrogate(name[i])) {
            return false;
        }
    }
    return true;
}

bool is_dot_entry(std::wstring_view name) {
    return name == L"." || name == L"..";
}

}  // namespace

std::optional<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder) {
    const std::wstring pattern = (folder / L"*").wstring();
    WIN32_FIND_DATAW data{};
    core::win::UniqueFindHandle find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                                      nullptr, FIND_FIRST_EX_LARGE_FETCH));
    std::vector<FolderEntry> entries;
    if (!find) {
        // A drive root without entries has nothing to match; anything else could not be listed.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            return entries;
        }
        return std::nullopt;
    }
    do {
        const std::wstring_view name(data.cFileName);
        // `continue` in a do-while jumps to the condition, so a skipped name still advances the
        // search.
        if (is_dot_entry(name) || !is_valid_utf16(name)) {
            continue;
        }
        entries.push_back(FolderEntry{
            .path = folder / std::filesystem::path(std::wstring(name)),
            .name = core::win::from_wide(name),
            .hidden_or_system = (data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0,
        });
    } while (FindNextFileW(find.get(), &data));
    // `FindNextFileW` returns false at the end and on failure alike; only this error code marks a
    // complete list.
    if (GetLastError() != ERROR_NO_MORE_FILES) {
        return std::nullopt;
    }
    return entries;
}

}  // namespace kx::ui::overlay::platform
