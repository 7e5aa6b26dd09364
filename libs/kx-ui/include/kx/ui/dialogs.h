#pragma once

// The neutral half of the message boxes and pickers; the dialogs themselves are in
// kx/ui/win/dialogs.h.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kx::ui {

// File-name buffer of the multi-select file picker, in UTF-16 units.
inline constexpr std::size_t kPickFilesBufferUnits = 32768;

// Splits the multi-select picker's buffer at its 0 units, stopping at the first empty part (or
// the buffer's end). One part is the full path of the one chosen file; several are a folder and
// the names in it, returned joined with '\', in order. An empty buffer gives no paths.
[[nodiscard]] std::vector<std::u16string> paths_from_multiselect(std::u16string_view buffer);

}  // namespace kx::ui
