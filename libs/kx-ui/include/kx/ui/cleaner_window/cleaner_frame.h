#pragma once

// The cleaner window's handlers, as neutral functions over its state: the six cleaner messages,
// closing, keys, the pointer (hover, the scrollbar, clicks, the right-click menu) and the wheel.
// The Win32 procedure translates messages into these and repaints when they say so.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kx/ui/canvas.h"
#include "kx/ui/cleaner_window/cleaner_state.h"

namespace kx::ui::cleaner_window {

// Each moves its slot's value out and updates the state; an empty slot only clears its busy flag.
void on_junk_scan_done(CleanerState& state);
void on_clean_done(CleanerState& state);
void on_progress(CleanerState& state);
void on_space_scan_done(CleanerState& state);
void on_chat_located(CleanerState& state);
void on_migration_done(CleanerState& state);
// The scanned bytes of all items and of the checked ones (both saturating), how many are
// checked and whether one of them is High risk.
struct JunkTotals {
    std::uint64_t total = 0;
    std::uint64_t selected = 0;
    std::size_t count = 0;
    bool high = false;
};
[[nodiscard]] JunkTotals junk_totals(const std::vector<cleaner::JunkItem>& items);

// One of the six cleaner messages; false for any other.
bool handle_cleaner_message(CleanerState& state, std::uint32_t message);

// WM_CLOSE: refused with a box while a clean or a migration runs, else the loop ends. While the
// clean waits for its elevated copy, the loop ends when the user says yes to the question.
void cleaner_close_request(CleanerState& state);
// The question before the window closes while the clean waits for its elevated copy.
inline constexpr std::string_view kCloseWhileElevatedTitle = "管理员清理进程仍在运行";
inline constexpr std::string_view kCloseWhileElevatedText =
    "独立的管理员清理进程尚未结束。关闭窗口后清理会在后台继续完成，结果仍会保存为清理报表。\n是否现在关闭窗口？";

// The virtual keys the window reacts to.
inline constexpr std::uint32_t kVkEscape = 0x1B;
inline constexpr std::uint32_t kVkPageUp = 0x21;
inline constexpr std::uint32_t kVkPageDown = 0x22;
inline constexpr std::uint32_t kVkEnd = 0x23;
inline constexpr std::uint32_t kVkHome = 0x24;
inline constexpr std::uint32_t kVkUp = 0x26;
inline constexpr std::uint32_t kVkDown = 0x28;

enum class KeyOutcome : std::uint8_t {
    Default,  // the default procedure takes it
    Closed,   // `quit` is set
    Scrolled, // repaint
};
[[nodiscard]] KeyOutcome cleaner_key_down(CleanerState& state, std::uint32_t virtual_key);

// Hover or a thumb drag; true when the window needs a repaint.
[[nodiscard]] bool cleaner_mouse_move(CleanerState& state, PointF point);
// A press on the scrollbar starts a thumb drag (true: capture the mouse and repaint).
[[nodiscard]] bool cleaner_left_press(CleanerState& state, PointF point);

enum class ReleaseOutcome : std::uint8_t {
    Nothing,
    DragEnded,  // release the capture and repaint
    Command,    // a zone's command ran; repaint
};
[[nodiscard]] ReleaseOutcome cleaner_left_release(CleanerState& state, PointF point);
// True when a zone's double-click command ran.
[[nodiscard]] bool cleaner_double_click(CleanerState& state, PointF point);

// Right click on a space row: selects it and shows the shell's menu of its item at the screen
// point; an item gone afterwards leaves the view. True when the window needs a repaint.
[[nodiscard]] bool cleaner_right_click(CleanerState& state, PointF point, int screen_x, int screen_y);

// An item of the space tab has left the disk: the status line is `status_prefix` and the path,
// the selected drive's cached tree and the view drop it, the drives are measured again and a
// rebuild of the search index is asked for.
void forget_removed_space_item(CleanerState& state, std::string_view status_prefix, const std::string& path);

// Wheel `notches` (delta / 120, fractions kept) at the client point in logical units.
void cleaner_wheel(CleanerState& state, float notches, PointF point);

// WM_SIZE in pixels at `scale` pixels per unit; false (nothing changes) when minimised.
[[nodiscard]] bool cleaner_resize(CleanerState& state, std::uint32_t width_px, std::uint32_t height_px, double scale);

// "+"-prefixed or plain unsigned decimal index; none for anything else or out of range.
[[nodiscard]] std::optional<std::size_t> parse_zone_index(std::string_view text);

}  // namespace kx::ui::cleaner_window
