#pragma once

// Windows-only: owners for GDI objects and memory device contexts.
#include "kx/core/win/handle.h"

#include <windows.h>

namespace kx::ui::win {

template <typename T>
struct GdiObjectTraits {
    using Handle = T;
    static Handle invalid() { return nullptr; }
    static bool is_valid(Handle h) { return h != nullptr; }
    static void close(Handle h) { DeleteObject(h); }
};
using UniqueFont = kx::core::win::UniqueHandle<GdiObjectTraits<HFONT>>;
using UniqueBitmap = kx::core::win::UniqueHandle<GdiObjectTraits<HBITMAP>>;

// A DC from CreateCompatibleDC (deleted, not released).
struct MemoryDcTraits {
    using Handle = HDC;
    static Handle invalid() { return nullptr; }
    static bool is_valid(Handle h) { return h != nullptr; }
    static void close(Handle h) { DeleteDC(h); }
};
using UniqueMemoryDc = kx::core::win::UniqueHandle<MemoryDcTraits>;

}  // namespace kx::ui::win
