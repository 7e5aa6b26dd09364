#include "kx/ui/overlay_widgets/icon_loader_win.h"

#include <atomic>
#include <utility>

#include "kx/core/native/icons_win.h"
#include "kx/core/paths.h"
#include "kx/core/scope_exit.h"
#include "kx/core/win/wide.h"

#include <knownfolders.h>
#include <objbase.h>
#include <shobjidl.h>
#include <wrl/client.h>

namespace kx::ui::overlay_widgets::win {

using core::native::IconPixels;
using core::native::ItemKind;
using Microsoft::WRL::ComPtr;

namespace {

constexpr SIZE kShellImageSize{48, 48};

const KNOWNFOLDERID& known_folder_id(SystemFolder folder) {
    switch (folder) {
        case SystemFolder::Computer:
            return FOLDERID_ComputerFolder;
        case SystemFolder::Network:
            return FOLDERID_NetworkFolder;
        case SystemFolder::RecycleBin:
            return FOLDERID_RecycleBinFolder;
        case SystemFolder::ControlPanel:
            return FOLDERID_ControlPanelFolder;
    }
    return FOLDERID_ComputerFolder;
}

std::optional<IconPixels> factory_image(IShellItemImageFactory* factory) {
    HBITMAP bitmap = nullptr;
    const auto flags = static_cast<SIIGBF>(SIIGBF_BIGGERSIZEOK | SIIGBF_ICONONLY);
    if (FAILED(factory->GetImage(kShellImageSize, flags, &bitmap)) || bitmap == nullptr) {
        return std::nullopt;
    }
    std::optional<IconPixels> pixels = core::native::bitmap_to_bgra(bitmap);
    DeleteObject(bitmap);
    return pixels;
}

class ShellIconSources final : public IconSources {
public:
    std::optional<IconPixels> folder_image(SystemFolder folder) override {
        ComPtr<IShellItemImageFactory> factory;
        if (FAILED(SHCreateItemInKnownFolder(known_folder_id(folder), 0, nullptr, IID_PPV_ARGS(&factory))) ||
            !factory) {
            return std::nullopt;
        }
        return factory_image(factory.Get());
    }

    std::optional<IconPixels> item_image(std::string_view path) override {
        const std::wstring wide = core::win::to_wide(path);
        ComPtr<IShellItemImageFactory> factory;
        if (FAILED(SHCreateItemFromParsingName(wide.c_str(), nullptr, IID_PPV_ARGS(&factory))) || !factory) {
            return std::nullopt;
        }
        return factory_image(factory.Get());
    }

    std::optional<IconPixels> attribute_icon(std::string_view path, ItemKind kind, AttributeIconSize size) override {
        return core::native::extract_file_icon(
            core::path_from_utf8(path), kind, core::native::IconLookup::Generic,
            size == AttributeIconSize::Small ? core::native::IconExtent::Small : core::native::IconExtent::Large);
    }
};

std::atomic<IconSources*> g_test_sources{nullptr};

}  // namespace

IconSources& shell_icon_sources() {
    static ShellIconSources sources;  // stateless
    return sources;
}

void set_icon_sources_for_testing(IconSources* sources) {
    g_test_sources.store(sources);
}

void load_shell_icon(IconJob job) {
    IconSources* sources = g_test_sources.load();
    if (sources == nullptr) {
        sources = &shell_icon_sources();
    }
    // A job that throws still leaves the pending set, so the next rescan tries the key again.
    auto unmark = core::scope_exit([&job] { clear_icon_pending(job.key); });
    const ItemKind kind = job.is_dir ? ItemKind::Folder : ItemKind::File;
    std::optional<IconPixels> pixels = resolve_item_icon(job.path, kind, *sources);
    unmark.release();
    if (finish_icon_job(job.key, job.path, kind, std::move(pixels))) {
        (void)PostMessageW(job.hwnd, overlay::kMsgCompose, 0, 0);
    }
}

bool queue_icon_job(IconJob job) {
    if (!mark_icon_pending(job.key)) {
        return false;
    }
    const std::string key = job.key;
    if (!core::native::icon_pool().send([job = std::move(job)]() mutable { load_shell_icon(std::move(job)); })) {
        clear_icon_pending(key);
        return false;
    }
    return true;
}

}  // namespace kx::ui::overlay_widgets::win
