#pragma once

// Windows-only: shell images to pixels, and the two single-threaded-apartment icon threads.
#include <filesystem>
#include <optional>

#include "kx/core/native/icon_pixels.h"

#include <windows.h>

namespace kx::core::native {

// The queue served by the threads "IconShellSta0" and "IconShellSta1" (single-threaded COM
// apartments), both started on first use. Lives for the whole process; any thread may send.
[[nodiscard]] JobQueue& icon_pool();

// The bitmap's pixels as 32-bit top-down BGRA with the alpha fix-up; none for an empty bitmap or
// when the pixels cannot be read. The bitmap stays the caller's.
[[nodiscard]] std::optional<IconPixels> bitmap_to_bgra(HBITMAP bitmap);

enum class IconLookup {
    Real,     // the item's own icon; the path must exist
    Generic,  // chosen by the kind and the name alone
};

enum class IconExtent {
    Large,  // SHGFI_LARGEICON
    Small,  // SHGFI_SMALLICON
};

// The shell's icon for the path, drawn into pixels; none when the shell gives no icon.
[[nodiscard]] std::optional<IconPixels> extract_file_icon(const std::filesystem::path& path,
                                                          ItemKind kind,
                                                          IconLookup lookup,
                                                          IconExtent extent = IconExtent::Large);

}  // namespace kx::core::native
