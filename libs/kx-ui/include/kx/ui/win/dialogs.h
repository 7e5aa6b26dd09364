#pragma once

// Windows-only: message boxes and the folder and file pickers. Each is owned by
// `find_dialog_owner` (or the given owner), and a topmost owner is made non-topmost while the
// dialog is open and topmost again after it, then brought to the foreground.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "kx/ui/dialogs.h"

#include <windows.h>

namespace kx::ui::win {

// Block until closed; the texts are already in the UI language.
void show_info_box(std::string_view title, std::string_view text);
void show_warning_box(std::string_view title, std::string_view text);
// True only when the user chose Yes.
[[nodiscard]] bool show_confirm_box(std::string_view title, std::string_view text);

// This thread's active window, else the foreground window when it is this process's, else none.
[[nodiscard]] HWND find_dialog_owner();

struct TopmostState {
    HWND window = nullptr;
    bool was_topmost = false;
};
// Makes a topmost window non-topmost (no move, size or activation); changes nothing otherwise.
[[nodiscard]] TopmostState clear_topmost(HWND window);
// Makes the window topmost again when it was, then brings it to the foreground.
void restore_topmost(HWND window, bool was_topmost);

// The chosen folder's file-system path; none on cancel or any failure. Callable from any thread:
// on a multi-threaded-apartment thread the dialog runs on a helper thread while this thread
// keeps dispatching its messages every 15 ms, with the owner disabled meanwhile.
[[nodiscard]] std::optional<std::filesystem::path> pick_folder(HWND owner, std::string_view title);

// The chosen files' full paths in the dialog's order; empty on cancel or failure.
[[nodiscard]] std::vector<std::filesystem::path> pick_files(std::string_view title);

}  // namespace kx::ui::win
