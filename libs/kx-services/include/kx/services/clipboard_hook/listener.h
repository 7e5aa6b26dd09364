#pragma once

// What the clipboard listener does with one clipboard change, over a reader of the clipboard so
// that the decisions run in both builds. Platform-neutral; clipboard_hook_win.h reads the real one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "kx/core/clipboard_store.h"

namespace kx::clipboard_hook {

enum class ClipFormat {
    UnicodeText,
    Dib,
    // Set by programs (password managers among them) whose clipboard content must not be kept.
    ExcludeFromMonitoring,  // "ExcludeClipboardContentFromMonitorProcessing", any content
    CanIncludeInHistory,    // "CanIncludeInClipboardHistory", a DWORD; 0 forbids keeping
    ViewerIgnore,           // "Clipboard Viewer Ignore", any content
};

class ClipboardReader {
public:
    virtual ~ClipboardReader() = default;
    [[nodiscard]] virtual std::uint32_t sequence_number() = 0;
    // Opens the clipboard for the calls below, until `close`: its content cannot change meanwhile.
    // False when another program holds it.
    [[nodiscard]] virtual bool open() = 0;
    virtual void close() = 0;
    [[nodiscard]] virtual bool available(ClipFormat format) = 0;
    // A copy of at most `max_bytes` of the format's block; nothing when there is none.
    [[nodiscard]] virtual std::optional<std::vector<std::uint8_t>> read(ClipFormat format, std::size_t max_bytes) = 0;
};

// The content carries a format that asks clipboard tools not to keep it. A "CanIncludeInHistory"
// that cannot be read as a non-zero DWORD counts as forbidding. The reader is open.
[[nodiscard]] bool excluded_from_history(ClipboardReader& reader);

// One clipboard change. Nothing when `enabled` is off, when the sequence number is `ignore_seq`
// (not 0: the program's own restore), when the clipboard cannot be opened or when the content is
// excluded; the checks and the reads are made in one opening, so they see one content. A text
// above `kMaxClipboardTextBytes` is skipped with a log line that names only the cap (at most the
// cap and one unit are copied). Otherwise a non-empty text is added to the history; failing that, a readable CF_DIB is
// added as a PNG image (converted after the clipboard is closed again). Nothing is ever logged of the content.
void record_clipboard_update(ClipboardReader& reader,
                             std::uint32_t ignore_seq,
                             clipboard::ClipboardHistory& history,
                             bool enabled);

}  // namespace kx::clipboard_hook
