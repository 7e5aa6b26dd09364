#pragma once

// The Notes page (6): the notes password (set, change, remove, lock now) and the Windows Hello
// switch, which act on the state's note store at once, then auto-lock, the colour of new notes,
// showing and editing notes and how many the desktop shows, which wait for Save.
#include <array>
#include <span>
#include <string_view>

#include "kx/ui/canvas.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_state.h"

namespace kx::ui::settings {

// The colours new notes may take, in swatch order ("n_col_" and the index).
inline constexpr std::array<std::string_view, 8> kNoteColorPresets = {
    "#FFF3B0", "#FFE0B2", "#FFCDD2", "#E1F5FE", "#C8E6C9", "#D1C4E9", "#F5F5F5", "#D7CCC8",
};

// One column at x 18; reads the store's state at every call.
void page_notes(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width);

// The store the page acts on: the state's, else the process's.
[[nodiscard]] notes::NoteStore& notes_page_store(const SettingsState& state);

// Its exact ids and its colour family.
[[nodiscard]] std::span<const ExactCommand> notes_page_commands();
[[nodiscard]] std::span<const FamilyCommand> notes_page_families();

}  // namespace kx::ui::settings
