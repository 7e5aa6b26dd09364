#include "kx/ui/overlay_widgets/icon_loader.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "kx/core/text.h"

namespace kx::ui::overlay_widgets {

using core::native::IconPixels;
using core::native::ItemKind;

namespace {

struct PseudoFolder {
    std::string_view path;
    SystemFolder folder;
};

constexpr PseudoFolder kPseudoFolders[] = {
    {"qv-sys://this-pc", SystemFolder::Computer},
    {"qv-sys://network", SystemFolder::Network},
    {"qv-sys://recycle-bin", SystemFolder::RecycleBin},
    {"qv-sys://control-panel", SystemFolder::ControlPanel},
    {"qv-sys://god-mode", SystemFolder::ControlPanel},
};

std::optional<IconPixels> accepted(std::optional<IconPixels> candidate) {
    if (candidate && icon_pixels_acceptable(*candidate)) {
        return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::optional<SystemFolder> pseudo_path_folder(std::string_view path) {
    for (const PseudoFolder& pseudo : kPseudoFolders) {
        if (path.size() == pseudo.path.size() && core::ascii_lower(path) == pseudo.path) {
            return pseudo.folder;
        }
    }
    return std::nullopt;
}

bool icon_pixels_acceptable(const IconPixels& pixels) {
    for (std::size_t i = 3; i < pixels.pixels.size(); i += 4) {
        if (pixels.pixels[i] > 8) {
            return true;
        }
    }
    return false;
}

std::optional<IconPixels> resolve_item_icon(std::string_view path, ItemKind kind, IconSources& sources) {
    if (const std::optional<SystemFolder> folder = pseudo_path_folder(path)) {
        if (auto image = accepted(sources.folder_image(*folder))) {
            return image;
        }
    }
    if (auto image = accepted(sources.item_image(path))) {
        return image;
    }
    if (auto icon = accepted(sources.attribute_icon(path, kind, AttributeIconSize::Small))) {
        return icon;
    }
    return accepted(sources.attribute_icon(path, kind, AttributeIconSize::Large));
}

bool finish_icon_job(const std::string& key,
                     std::string_view path,
                     ItemKind kind,
                     std::optional<IconPixels> pixels) {
    // The pending lock is released before the cache lock is taken: never both at once.
    clear_icon_pending(key);
    if (!pixels) {
        return false;
    }
    core::native::store_cached_icon(path, kind, std::make_shared<const IconPixels>(std::move(*pixels)));
    return true;
}

}  // namespace kx::ui::overlay_widgets
