#include "menus_win.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kx/core/clipboard_store.h"
#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/native/image_decode_win.h"
#include "kx/core/native/shell_win.h"
#include "kx/core/paths.h"
#include "kx/services/clipboard_hook/clipboard_hook_win.h"
#include "kx/ui/win/dib_surface.h"

namespace kx::ui::overlay::win {

namespace {

std::optional<BgraPicture> decode_stored_picture(std::string_view image_file,
                                                 std::uint32_t max_width,
                                                 std::uint32_t max_height) {
    if (!clipboard::is_bare_image_file_name(image_file)) {
        return std::nullopt;
    }
    const auto bytes = core::read_file(clipboard::clipboard_image_path(image_file));
    if (!bytes) {
        return std::nullopt;
    }
    const auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    std::expected<core::native::BgraImage, std::string> image =
        core::native::decode_image_bgra_fitted(data, max_width, max_height);
    if (!image) {
        return std::nullopt;
    }
    return BgraPicture{.width = image->width, .height = image->height, .pixels = std::move(image->pixels)};
}

// The stored picture's size and write time; empty when it cannot be read.
std::string stored_picture_stamp(std::string_view image_file) {
    if (!clipboard::is_bare_image_file_name(image_file)) {
        return {};
    }
    const std::filesystem::path path = clipboard::clipboard_image_path(image_file);
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        return {};
    }
    const auto written = std::filesystem::last_write_time(path, ec);
    if (ec) {
        return {};
    }
    return std::to_string(size) + ":" + std::to_string(written.time_since_epoch().count());
}

std::optional<BgraPicture> render_text_card(std::span<const std::string> lines, std::size_t char_count, float scale) {
    const auto [width, height] = clipboard_text_card_pixels(lines.size(), scale);
    auto surface = ui::win::DibSurface::create(static_cast<int>(width), static_cast<int>(height));
    if (!surface) {
        return std::nullopt;
    }
    surface->set_dpi(96.0f * scale);
    auto canvas = surface->begin_draw();
    if (!canvas) {
        return std::nullopt;
    }
    paint_clipboard_text_card(*canvas, lines, char_count);
    const auto ended = surface->end_draw();
    if (!ended || *ended != ui::win::FrameResult::Drawn) {
        return std::nullopt;
    }
    auto pixels = surface->unpremultiplied_pixels();
    if (!pixels) {
        return std::nullopt;
    }
    return BgraPicture{.width = static_cast<std::uint32_t>(surface->width()),
                       .height = static_cast<std::uint32_t>(surface->height()),
                       .pixels = std::move(*pixels)};
}

}  // namespace

core::native::ShellMenuResult shell_menu_for_paths(std::span<const std::string> paths,
                                                   ScreenPoint at,
                                                   std::span<const core::native::ShellMenuItem> items) {
    std::vector<std::filesystem::path> native;
    for (const std::string& path : paths) {
        native.push_back(core::path_from_utf8(path));
    }
    return core::native::show_shell_context_menu(native, at.x, at.y, items);
}

void copy_text_quietly(std::string_view text) {
    if (const std::expected<void, std::string> copied = clipboard_hook::copy_text_to_clipboard(text); !copied) {
        core::diag_log_warn("overlay: " + copied.error());
    }
}

void show_item_properties(std::string_view path) {
    (void)core::native::show_properties_dialog(nullptr, core::path_from_utf8(path));
}

ClipboardPreviews window_clipboard_previews() {
    return ClipboardPreviews{.decode_image = cached_picture_decoder(decode_stored_picture, stored_picture_stamp),
                             .render_text_card = render_text_card};
}

}  // namespace kx::ui::overlay::win
