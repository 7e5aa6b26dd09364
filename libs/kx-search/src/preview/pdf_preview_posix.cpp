// The POSIX build has no system PDF renderer: every page is the failure message.
#include "kx/search/preview.h"

namespace kx::search {

PreviewContent render_pdf_page(const std::filesystem::path&, std::uint32_t) {
    return pdf_failure_message("no system PDF renderer on this platform");
}

}  // namespace kx::search
