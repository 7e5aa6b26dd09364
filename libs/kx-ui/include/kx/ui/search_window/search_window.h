#pragma once

// The search window's behaviour apart from input: geometry, showing and hiding, the deactivation
// rule, the hand-over of results, previews and QuickLook notices, the QuickLook side-by-side mode
// and the actions on the selected result. Platform-neutral: everything reaches the window through
// `state.services`.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx/ui/search_window/search_state.h"

namespace kx::search {
struct SearchIndex;
}

namespace kx::ui::search_window {

// Deactivation never hides the window sooner than this after it was shown.
inline constexpr std::chrono::milliseconds kOutsideClickGrace{350};

// (system DPI, 96 when 0) / 96 x clamp(`ui_scale`, 0.8, 2.0).
[[nodiscard]] double search_window_scale(std::uint32_t system_dpi, double ui_scale);

// The creation rectangle on a primary screen of `screen_width` x `screen_height` pixels.
[[nodiscard]] WindowRect search_window_rect(std::int32_t screen_width, std::int32_t screen_height, double scale);

// The query EDIT for a client `client_width` pixels wide at scale `s` (UI scale x window DPI / 96);
// used at creation, on WM_SIZE and when the configuration is applied.
struct SearchEditLayout {
    std::int32_t font_height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const SearchEditLayout&) const = default;
};
[[nodiscard]] SearchEditLayout search_edit_layout(std::int32_t client_width, double s);

// Takes a saved configuration as the window's copy, keeping the window's lock state (the lock
// button sets it in the copy only).
void adopt_search_config(SearchWindowState& state, const config::AppConfig& config);

// Hides a visible window, shows a hidden one.
void toggle_search_window(SearchWindowState& state);

// The ways the window hides besides the toggle; none of them trims memory.
enum class HideReason : std::uint8_t {
    EscOrClose,   // Esc and WM_CLOSE: also leaves side-by-side mode
    CloseButton,  // the "close" button: nothing else
    Opened,       // after `open_selected`: also leaves side-by-side mode
};
void hide_search_window(SearchWindowState& state, HideReason reason);

// What WM_ACTIVATE tells about the other window.
struct ActivationFacts {
    bool deactivated = false;   // WA_INACTIVE: the other window is being activated
    bool other_window = false;  // the message names a window
    bool same_process = false;  // that window belongs to this process
    std::string image_name;     // its process's image file name, ASCII-lower-cased
};

// The deactivation rule: true when the window is to hide now.
[[nodiscard]] bool deactivation_hides(const SearchWindowState& state, const ActivationFacts& facts, SteadyTime now);
// WM_ACTIVATE: hides (clearing the preview and leaving side-by-side mode) when the rule says so.
void on_search_activate(SearchWindowState& state, const ActivationFacts& facts);

// WM_APP+210: takes the batch out of the result slot; a batch of another generation is dropped.
void on_search_results(SearchWindowState& state);
// WM_APP+211: takes the preview out of the preview slot; one of another generation is dropped.
void on_search_preview(SearchWindowState& state);
// WM_APP+212: QuickLook shows a file; side-by-side mode when the window is visible.
void on_quicklook_shown(SearchWindowState& state);

void enter_quicklook_side(SearchWindowState& state);
void leave_quicklook_side(SearchWindowState& state);
// Timer 2: one more placement; the timer ends after six or once the window is hidden.
void on_quicklook_tile_timer(SearchWindowState& state);

// Space: QuickLook, else the built-in pane. False when nothing is selected (the key then gets
// default processing).
bool quick_look_selected(SearchWindowState& state);

// The selected result, or null when `selected` is outside `results`.
[[nodiscard]] const SearchResultItem* selected_result(const SearchWindowState& state);

// A launcher target split at the first blank whose preceding text ends with ".exe" (ASCII case
// ignored) and is a bare program name: the program and its parameters. Otherwise (a path, which
// the walked shortcuts and programs are) the whole target, no parameters.
struct LaunchCommand {
    std::string file;
    std::string parameters;
    bool operator==(const LaunchCommand&) const = default;
};
[[nodiscard]] LaunchCommand split_launch_target(std::string_view target);

// The actions on the selected result; nothing happens when the selection is outside the list.
void open_selected(SearchWindowState& state);
void reveal_selected(SearchWindowState& state);
void copy_selected_path(SearchWindowState& state);
void copy_selected_name(SearchWindowState& state);
// True when the Properties dialog was asked for.
bool show_selected_properties(SearchWindowState& state);

// What `find_quicklook` looks at; paths are Windows paths in UTF-8.
struct QuickLookLookup {
    std::function<bool(const std::string& path)> is_file;
    // An environment variable, none when unset.
    std::function<std::optional<std::string>(std::string_view name)> env;
    // The image of a running "QuickLook.exe".
    std::function<std::optional<std::string>()> running_quicklook;
    std::function<std::uint64_t()> indexed_entry_count;
    // The full paths of the index's files named "quicklook.exe" (ASCII case ignored), in index order.
    std::function<std::vector<std::string>()> indexed_quicklooks;
};

// The path an earlier lookup found; process-wide in the program, its own in a test.
class QuickLookMemory {
public:
    [[nodiscard]] std::optional<std::string> get();
    void set(std::string path);

private:
    std::mutex lock_;
    std::optional<std::string> path_;
};
[[nodiscard]] QuickLookMemory& quicklook_memory();

// The QuickLook executable: the configured folder, a running QuickLook, the usual install
// folders, the remembered path, then the file index, which counts only below the program folders
// (%ProgramFiles%, %ProgramFiles(x86)%, %LOCALAPPDATA%\Programs, %LOCALAPPDATA%\Microsoft\WindowsApps)
// so that a "quicklook.exe" downloaded anywhere else is never started.
[[nodiscard]] std::optional<std::string> find_quicklook(std::string_view quicklook_dir,
                                                        const QuickLookLookup& lookup,
                                                        QuickLookMemory& memory);

// The full paths of the files of `index` named `name` (ASCII case ignored), in node order.
[[nodiscard]] std::vector<std::string> indexed_files_named(const search::SearchIndex& index, std::string_view name);

}  // namespace kx::ui::search_window
