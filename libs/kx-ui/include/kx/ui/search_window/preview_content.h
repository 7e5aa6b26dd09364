#pragma once

// What the search window's preview pane shows: the engine's `PreviewContent` (kx/search/preview.h)
// under the window's names, and the slot a preview worker hands it over through. Platform-neutral.
#include <cstdint>
#include <mutex>

#include "kx/search/preview.h"

namespace kx::ui::search_window {

// WM_APP + 211: a preview waits in the preview slot.
inline constexpr unsigned kMsgPreviewReady = 0x8000u + 211u;

using search::ArchiveEntry;
using search::DocBlock;
using search::DocHeading;
using search::DocParagraph;
using search::DocTable;
using search::PreviewArchiveListing;
using search::PreviewContent;
using search::PreviewDocument;
using search::PreviewEmpty;
using search::PreviewImage;
using search::PreviewMediaFile;
using search::PreviewMessage;
using search::PreviewPdfPage;
using search::PreviewText;
using search::preview_is_empty;

// Shared by the window and every preview worker; `content` empty means nothing waits.
struct PreviewSlot {
    std::mutex lock;
    std::uint64_t generation = 0;
    PreviewContent content = PreviewEmpty{};
};

}  // namespace kx::ui::search_window
