#pragma once

// The neutral half of the message boxes, pickers and small dialogs: the picker's buffer split,
// the dialogs' geometry and the data-folder chooser's decisions. The dialogs themselves are in
// kx/ui/win/dialogs.h.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/config/data_dir.h"
#include "kx/core/native/screen.h"

namespace kx::ui {

// File-name buffer of the multi-select file picker, in UTF-16 units.
inline constexpr std::size_t kPickFilesBufferUnits = 32768;

// Splits the multi-select picker's buffer at its 0 units, stopping at the first empty part (or
// the buffer's end). One part is the full path of the one chosen file; several are a folder and
// the names in it, returned joined with '\', in order. An empty buffer gives no paths.
[[nodiscard]] std::vector<std::u16string> paths_from_multiselect(std::u16string_view buffer);

// Pixels per logical unit of the small dialogs: clamp(ui_scale, 0.8, 2.0) x system DPI / 96, a
// DPI of 0 counting as 96.
[[nodiscard]] double dialog_scale(double ui_scale, std::uint32_t system_dpi);
// round(scale x units), halves away from zero.
[[nodiscard]] int scaled_length(double scale, int units);

// A window's screen position and outer size, or a control's position in its dialog's client
// area and its size; pixels.
struct ControlBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const ControlBox&, const ControlBox&) = default;
};

// The text prompt: a message line, the edit box, OK and Cancel.
struct PromptLayout {
    ControlBox window;
    int font_height = 0;
    ControlBox message;
    ControlBox input;
    ControlBox ok;
    ControlBox cancel;
};

// `primary` is the primary screen as reported; it is taken as at least 800 x 600.
[[nodiscard]] PromptLayout prompt_layout(double ui_scale, std::uint32_t system_dpi, core::native::ScreenSize primary);

// The data-folder chooser: three radio buttons, the path edit box with its Browse button, two
// check boxes, OK and Cancel.
struct DataFolderLayout {
    ControlBox window;
    int font_height = 0;
    ControlBox portable;
    ControlBox user;
    ControlBox custom;
    ControlBox path;
    ControlBox browse;
    ControlBox copy_data;
    ControlBox ask_every_start;
    ControlBox ok;
    ControlBox cancel;
};

[[nodiscard]] DataFolderLayout data_folder_layout(double ui_scale,
                                                  std::uint32_t system_dpi,
                                                  core::native::ScreenSize primary);

// Which radio button of the chooser a choice's `mode` ticks.
enum class FolderMode : std::uint8_t { Portable, User, Custom };

// Exactly "custom" and "portable"; any other text is the user folder.
[[nodiscard]] FolderMode folder_mode_of(std::string_view mode);
// "portable", "user" or "custom".
[[nodiscard]] std::string_view folder_mode_text(FolderMode mode);

// What an accepted chooser gives back.
struct DataFolderAnswer {
    config::ConfigChoice choice;
    // Whether the current configuration and notes are to be copied to the new folder.
    bool copy_data = true;
    friend bool operator==(const DataFolderAnswer&, const DataFolderAnswer&) = default;
};

// The chooser's answer when OK is pressed with these fields: `path` is the edit box's text
// trimmed, `mode` and `chosen_at` stay as `edited` has them.
[[nodiscard]] DataFolderAnswer data_folder_answer(config::ConfigChoice edited,
                                                  std::string_view path_text,
                                                  bool ask_every_start,
                                                  bool copy_data);

}  // namespace kx::ui
