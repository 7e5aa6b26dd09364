#pragma once

// The desktop item icon loader's rules: which shell folder a pseudo path takes its image from,
// the order in which image sources are tried, and the set of cache keys with a job pending.
// The shell calls themselves are in icon_loader_win.h.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kx/core/native/icon_pixels.h"

namespace kx::ui::overlay_widgets {

// The shell folders whose image the system items of the desktop take.
enum class SystemFolder : std::uint8_t { Computer, Network, RecycleBin, ControlPanel };

// "qv-sys://this-pc", "qv-sys://network", "qv-sys://recycle-bin", "qv-sys://control-panel" and
// "qv-sys://god-mode" (the Control Panel), in any ASCII case; none for any other path.
[[nodiscard]] std::optional<SystemFolder> pseudo_path_folder(std::string_view path);

// A candidate image is taken only when some pixel has an alpha above 8.
[[nodiscard]] bool icon_pixels_acceptable(const core::native::IconPixels& pixels);

enum class AttributeIconSize : std::uint8_t { Small, Large };

// Where the loader's candidate images come from. Each source gives an image or nothing and
// never reports why.
class IconSources {
public:
    IconSources() = default;
    IconSources(const IconSources&) = delete;
    IconSources& operator=(const IconSources&) = delete;
    virtual ~IconSources() = default;

    // The folder's shell image, 48 x 48.
    virtual std::optional<core::native::IconPixels> folder_image(SystemFolder folder) = 0;
    // The shell image of the item the path names, 48 x 48.
    virtual std::optional<core::native::IconPixels> item_image(std::string_view path) = 0;
    // The icon chosen by file attributes; the path need not exist.
    virtual std::optional<core::native::IconPixels> attribute_icon(std::string_view path,
                                                                   core::native::ItemKind kind,
                                                                   AttributeIconSize size) = 0;
};

// The first acceptable image of: the system folder's image (pseudo paths), the item's own
// image, the small attribute icon, the large attribute icon; none when all four fail.
[[nodiscard]] std::optional<core::native::IconPixels> resolve_item_icon(std::string_view path,
                                                                        core::native::ItemKind kind,
                                                                        IconSources& sources);

// The process-wide set of cache keys with a job queued or running lives beside the icon cache.
using core::native::clear_icon_pending;
using core::native::icon_pending;
using core::native::mark_icon_pending;

// The end of a job: the key leaves the pending set, then an image is stored in the icon cache
// under the path's key (replacing an earlier entry). True when an image was stored, and the
// caller then asks for a repaint.
bool finish_icon_job(const std::string& key,
                     std::string_view path,
                     core::native::ItemKind kind,
                     std::optional<core::native::IconPixels> pixels);

}  // namespace kx::ui::overlay_widgets
