#pragma once

// Windows-only: message boxes and the folder and file pickers, the text prompt and the
// data-folder chooser. Message boxes and pickers are owned by `find_dialog_owner` (or the given
// owner), and a topmost owner is made non-topmost while the dialog is open and topmost again
// after it, then brought to the foreground.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/config/data_dir.h"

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

inline constexpr wchar_t kPromptDialogClass[] = L"QuorrelPromptDlg";
inline constexpr int kPromptInputId = 101;

enum class PromptStyle : std::uint8_t { PlainText, Password };

// Asks for one line of text in a topmost window centred on the primary screen, sized by
// `UiScale` and the system DPI. Enter or OK gives the edit box's text (empty included); Escape,
// Cancel or the close box give none. Runs its own message loop on the calling thread, which
// must be allowed to run one (the UI thread); a quit message ends it with none and is posted
// again for the caller's loop.
[[nodiscard]] std::optional<std::string> prompt_dialog(std::string_view title,
                                                       std::string_view message,
                                                       std::string_view default_text,
                                                       PromptStyle style);

inline constexpr wchar_t kDataFolderDialogClass[] = L"QuorrelCfgLocDlg";
inline constexpr int kPortableRadioId = 401;
inline constexpr int kUserRadioId = 402;
inline constexpr int kCustomRadioId = 403;
inline constexpr int kFolderPathEditId = 404;
inline constexpr int kBrowseButtonId = 405;
inline constexpr int kCopyDataBoxId = 406;
inline constexpr int kAskEveryStartBoxId = 407;

// Asks where the configuration and data are kept, starting from `current`. OK is accepted only
// when the chosen folder passes `probe_writable`; otherwise a warning names the problem and the
// dialog stays open. None when the user cancels or closes it (or a quit message arrives, which
// is posted again). Runs its own message loop on the calling thread.
[[nodiscard]] std::optional<DataFolderAnswer> data_folder_dialog(const config::ConfigChoice& current);

}  // namespace kx::ui::win
