#pragma once

// The note and todo stores as the controller, the tray menu and the overlay reach them.
#include <functional>
#include <string_view>

#include "kx/core/config/notes.h"
#include "kx/core/note_store.h"
#include "kx/ui/note_dialogs.h"

namespace kx::ui::overlay {
struct OverlayServices;
}

namespace kx::app {

struct Controller;

// Start-up: the configured visible-notes limit and Windows Hello switch, then the limit applied
// to the notes of the data folder (the oldest beyond it are hidden).
void start_note_store(const config::NotesCfg& notes);

// A new note with the configured colour and size; a refusal is shown in a warning box titled
// "无法新建便条". Opens the editor when `edit_on_create` is on. UI thread.
void new_note(Controller& c);

// Shows a note to the user and returns what they decided (the note editor on Windows).
using NoteEditor = std::function<ui::NoteEditOutcome(const notes::NoteItem& note)>;

// Runs `edit` on the note `id` and stores the outcome: Save with `update_note_content` (title,
// text and colour only), Delete with `delete_note`; Cancel changes nothing. A save on a store
// locked meanwhile asks to unlock (`prompt_unlock_notes`); when it stays locked a warning says
// the note was not saved and the editor opens again with the typed text. True when the store
// was changed; false (and no editor) when no note has the id, or when the store is locked and
// the prompt does not unlock it. UI thread.
bool edit_and_store_note(Controller& c, std::string_view id, const NoteEditor& edit);

// `edit_and_store_note`, then a repaint of the overlay when the store was changed.
void edit_note(Controller& c, std::string_view id, const NoteEditor& edit);

// Fills `new_note` and the note hooks of the tray and apply services.
void install_note_services(Controller& c);

// Fills the overlay's note and todo queries (visible notes, positions, moves, todo counts) and the
// pointer input's (lock state, folding a note, adding and toggling a todo).
void install_note_overlay_services(ui::overlay::OverlayServices& services);

}  // namespace kx::app
