#include "kx/services/clipboard_hook/listener.h"

#include <string>

#include "kx/core/diagnostics.h"
#include "kx/core/native/png_writer.h"
#include "kx/core/scope_exit.h"
#include "kx/core/text.h"
#include "kx/services/clipboard_hook/formats.h"

namespace kx::clipboard_hook {
namespace {

constexpr std::size_t kDwordBytes = 4;

bool allows_history(const std::optional<std::vector<std::uint8_t>>& dword) {
    if (!dword || dword->size() < kDwordBytes) {
        return false;
    }
    const std::vector<std::uint8_t>& b = *dword;
    return (b[0] | b[1] | b[2] | b[3]) != 0;
}

// What one change leaves to record: a text, else a CF_DIB block, else nothing.
struct Found {
    std::string text;
    bool text_too_long = false;
    std::optional<std::vector<std::uint8_t>> dib;
};

// The reader is open.
Found read_content(ClipboardReader& reader) {
    Found found;
    if (excluded_from_history(reader)) {
        return found;
    }
    if (reader.available(ClipFormat::UnicodeText)) {
        // One unit more than the cap tells a text above it without copying the rest.
        if (const std::optional<std::vector<std::uint8_t>> block =
                reader.read(ClipFormat::UnicodeText, kMaxClipboardTextBytes + 2)) {
            if (unicode_block_units(*block) * 2 > kMaxClipboardTextBytes) {
                found.text_too_long = true;
                return found;
            }
            found.text = unicode_block_text(*block);
        }
    }
    if (found.text.empty() && reader.available(ClipFormat::Dib)) {
        found.dib = reader.read(ClipFormat::Dib, kMaxDibBlockBytes);
    }
    return found;
}

void record_dib(std::span<const std::uint8_t> block, clipboard::ClipboardHistory& history) {
    const std::optional<RgbaPicture> picture = dib_to_rgba(block);
    if (!picture) {
        return;
    }
    const std::expected<std::vector<std::uint8_t>, std::string> png =
        core::native::encode_png_rgba(picture->width, picture->height, picture->rgba);
    if (!png) {
        return;
    }
    (void)clipboard::add_clipboard_image(history, *png, static_cast<std::int32_t>(picture->width),
                                         static_cast<std::int32_t>(picture->height));
}

}  // namespace

bool excluded_from_history(ClipboardReader& reader) {
    if (reader.available(ClipFormat::ExcludeFromMonitoring) || reader.available(ClipFormat::ViewerIgnore)) {
        return true;
    }
    return reader.available(ClipFormat::CanIncludeInHistory) &&
           !allows_history(reader.read(ClipFormat::CanIncludeInHistory, kDwordBytes));
}

void record_clipboard_update(ClipboardReader& reader,
                             std::uint32_t ignore_seq,
                             clipboard::ClipboardHistory& history,
                             bool enabled) {
    if (!enabled) {
        return;
    }
    const std::uint32_t seq = reader.sequence_number();
    if (seq != 0 && seq == ignore_seq) {
        return;
    }
    if (!reader.open()) {
        return;
    }
    Found found;
    {
        const auto close = core::scope_exit([&reader] { reader.close(); });
        found = read_content(reader);
    }
    if (found.text_too_long) {
        core::diag_log(core::fill_template("剪贴板文本超过 {} 字节（UTF-16），未记入历史",
                                           {std::to_string(kMaxClipboardTextBytes)}));
        return;
    }
    if (!found.text.empty()) {
        (void)clipboard::add_clipboard_text(history, found.text);
        return;
    }
    if (found.dib) {
        record_dib(*found.dib, history);
    }
}

}  // namespace kx::clipboard_hook
