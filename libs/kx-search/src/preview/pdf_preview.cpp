/*
 * Picks the pixel size for a rendered PDF page and words the failure message that both platform
 * renderers return.
 */
#include "kx/search/preview.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kx::search {

PdfRenderSize pdf_render_size(double page_width, double page_height) {
    if (!std::isfinite(page_width) || !std::isfinite(page_height) || page_width <= 0 || page_height <= 0) {
        return {};
    }
    if (kPdfRenderWidth * (page_height / page_width) <= kPdfRenderMaxHeight) {
        return {};
    }
    // A 100 by 400 page gets a quarter of the maximum height as its width; the clamp keeps a
    // sliver at one pixel.
    const double width = std::round(kPdfRenderMaxHeight * (page_width / page_height));
    return {.width = static_cast<std::uint32_t>(std::clamp(width, 1.0, static_cast<double>(kPdfRenderWidth))),
            .height = kPdfRenderMaxHeight};
}

PreviewContent pdf_failure_message(std::string_view why) {
    return PreviewMessage{"PDF 渲染失败：" + std::string(why) + "\n按 Enter 用默认程序打开"};
}

}  // namespace kx::search
