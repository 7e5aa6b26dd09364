#include "kx/ui/d2d.h"

namespace kx::ui {

// The host build has no text layout engine: it measures with the layout-failure estimate, so
// layouts built on `measure_text` still run natively.
TextSize measure_text(std::string_view text, float size, FontWeight /*weight*/, float /*max_width*/) {
    if (text.empty()) {
        return empty_text_size(size);
    }
    return estimate_text_size(text, size);
}

}  // namespace kx::ui
