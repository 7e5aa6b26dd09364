#pragma once

// The cleaner window's model: everything it shows, the slots its workers hand results over
// through, and the seams (dialogs, task actions, shell) its handlers reach the world by.
// Platform-neutral; the window itself is kx/ui/cleaner_window/cleaner_window_win.h.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "kx/core/palette.h"
#include "kx/services/cleaner/clean_tasks.h"
#include "kx/services/cleaner/junk_item.h"
#include "kx/services/reports/clean_report.h"
#include "kx/services/reports/report_store.h"
#include "kx/services/space_scanner/space_tree.h"
#include "kx/services/space_scanner/space_view.h"
#include "kx/ui/canvas.h"
#include "kx/ui/cleaner_window/chat_data.h"

namespace kx::ui::cleaner_window {

// The cleaner messages (WM_APP + 601 ... 606); posted with wParam and lParam 0, the payload is
// in the matching slot. The junk tab's three are the ones its tasks post.
inline constexpr std::uint32_t kMsgJunkScanDone = cleaner::kMsgJunkScanDone;
inline constexpr std::uint32_t kMsgCleanDone = cleaner::kMsgCleanDone;
inline constexpr std::uint32_t kMsgProgress = cleaner::kMsgTaskProgress;
inline constexpr std::uint32_t kMsgSpaceScanDone = 0x8000 + 604;
inline constexpr std::uint32_t kMsgChatLocated = 0x8000 + 605;
inline constexpr std::uint32_t kMsgMigrationDone = 0x8000 + 606;

enum class CleanerTab : std::uint8_t { Junk = 0, Space = 1, Chat = 2, Reports = 3 };

// A clickable region registered by the last paint; logical units.
struct CleanerHitZone {
    std::string id;
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
};

struct TaskProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string text;
};

// A value shared between the window and the workers that fill it; a worker keeps its own
// reference, so it may outlive the window.
template <class T>
struct Slot {
    std::mutex mutex;
    T value{};
};
template <class T>
using SharedSlot = std::shared_ptr<Slot<T>>;

template <class T>
[[nodiscard]] SharedSlot<T> make_slot(T value = T{}) {
    auto slot = std::make_shared<Slot<T>>();
    slot->value = std::move(value);
    return slot;
}
// Moves the value out under the lock and leaves the slot empty.
template <class T>
[[nodiscard]] T take_slot(Slot<T>& slot) {
    T out;
    {
        std::scoped_lock lock(slot.mutex);
        std::swap(out, slot.value);
    }
    return out;
}
template <class T>
[[nodiscard]] T read_slot(Slot<T>& slot) {
    std::scoped_lock lock(slot.mutex);
    return slot.value;
}
template <class T>
void fill_slot(Slot<T>& slot, T value) {
    std::scoped_lock lock(slot.mutex);
    slot.value = std::move(value);
}

// (item index, scanned bytes, scanned files)
using Measurement = std::tuple<std::size_t, std::uint64_t, std::uint64_t>;
using CleanResult = std::pair<std::vector<cleaner::JunkItem>, reports::CleanReport>;
using SpaceResult = std::pair<std::string, space::SpaceTree>;
// A finished migration, or the text of why it stopped.
using MigrationResult = std::variant<MigrationOutcome, std::string>;

struct CleanerState;
class CleanerRenderTarget;

// The message boxes and the folder picker the handlers and commands show.
class CleanerDialogs {
public:
    virtual ~CleanerDialogs() = default;
    virtual void show_info_box(std::string_view title, std::string_view text) = 0;
    virtual void show_warning_box(std::string_view title, std::string_view text) = 0;
    [[nodiscard]] virtual bool show_confirm_box(std::string_view title, std::string_view text) = 0;
    [[nodiscard]] virtual std::optional<std::filesystem::path> pick_folder(std::string_view title) = 0;
};

// The cleaner's tasks and the search index scan, as the window's handlers and commands start them.
class CleanerActions {
public:
    virtual ~CleanerActions() = default;
    virtual void start_junk_scan(CleanerState& state) = 0;
    // Asks about and starts a clean of the checked items.
    virtual void start_clean(CleanerState& state) = 0;
    // Shows the cached tree of `drive_key` ("C:\" or "ALL") or walks it; `force` walks anyway.
    virtual void start_space_scan(CleanerState& state, std::string drive_key, bool force) = 0;
    // Rebuilds `space_view` from the cached tree of `selected_drive` for `folder` (none: the top).
    virtual void refresh_space_view(CleanerState& state, std::optional<std::string> folder) = 0;
    virtual void remove_subtree(space::SpaceTree& tree, std::string_view path) = 0;
    virtual void start_chat_locate(CleanerState& state) = 0;
    // Asks about and starts the migration of the selected chat-data folder.
    virtual void confirm_chat_migration(CleanerState& state) = 0;
    // Writes the shown report to the desktop as ".pdf" or ".xlsx".
    virtual void export_shown_report(CleanerState& state, std::string_view extension) = 0;
    // Starts a rebuild of the file-search index unless one was started in this run.
    virtual void start_index_scan() = 0;
};

// The shell's context menu of one item and the file-system question asked after it.
class CleanerShell {
public:
    virtual ~CleanerShell() = default;
    // Returns once the menu has closed and the picked verb has started; errors are dropped.
    virtual void show_context_menu(const std::filesystem::path& path, int screen_x, int screen_y) = 0;
    // Lets a deleting or moving verb take effect.
    virtual void settle() = 0;
    [[nodiscard]] virtual bool exists(const std::filesystem::path& path) = 0;
};

struct CleanerServices {
    std::shared_ptr<CleanerDialogs> dialogs;
    std::shared_ptr<CleanerActions> actions;
    std::shared_ptr<CleanerShell> shell;
    // The painter and the command vocabulary; empty ones draw and do nothing. The painter gets
    // the window's render target, null while the window has none.
    std::function<void(CleanerState&, CleanerRenderTarget*)> paint;
    std::function<void(CleanerState&, std::string)> command;
    std::function<void(CleanerState&, std::string)> double_click;
    // Puts text on the clipboard; true once it is there. Empty: nothing is copied.
    std::function<bool(std::string_view)> copy_text;
};

// The window's whole model; lives on the window thread only.
struct CleanerState {
    // Owned data, in release order.
    std::vector<reports::DriveSpaceSnapshot> drives;
    std::vector<cleaner::JunkItem> items;
    std::string status = "正在扫描系统与常用软件可清理空间…";
    SharedSlot<TaskProgress> task_progress = make_slot<TaskProgress>();
    SharedSlot<std::vector<Measurement>> measured = make_slot<std::vector<Measurement>>();
    SharedSlot<std::optional<std::vector<cleaner::JunkItem>>> scan_result =
        make_slot<std::optional<std::vector<cleaner::JunkItem>>>();
    SharedSlot<std::optional<CleanResult>> clean_result = make_slot<std::optional<CleanResult>>();
    SharedSlot<std::optional<SpaceResult>> space_result = make_slot<std::optional<SpaceResult>>();
    SharedSlot<std::string> space_progress = make_slot<std::string>();
    SharedSlot<std::optional<std::vector<ChatDataLocation>>> chat_result =
        make_slot<std::optional<std::vector<ChatDataLocation>>>();
    SharedSlot<std::optional<MigrationResult>> migration_result = make_slot<std::optional<MigrationResult>>();
    std::string selected_drive = "C:\\";
    std::optional<std::string> space_folder;
    std::map<std::string, space::SpaceTree> space_cache;
    std::shared_ptr<std::atomic<bool>> space_cancel = std::make_shared<std::atomic<bool>>(false);
    std::string space_status;
    space::SpaceView space_view;
    std::vector<ChatDataLocation> chat_locations;
    std::vector<reports::ReportHistoryEntry> reports;
    std::string report_id;
    std::optional<reports::CleanReport> report;
    std::vector<CleanerHitZone> hit_zones;
    std::string hover_id;

    // The window (a Win32 handle; null until created) and the opener's colours.
    void* hwnd = nullptr;
    palette::ThemePalette palette;
    float width = 0;
    float height = 0;

    std::uint8_t tab = 0;
    std::uint8_t category_filter = 0;
    bool space_files_mode = false;
    std::optional<std::size_t> selected_item = 0;
    std::optional<std::size_t> selected_space_row;
    std::optional<std::size_t> selected_chat;
    std::uint64_t progress_done = 0;
    std::uint64_t progress_total = 0;

    std::array<float, 4> scroll{};
    float history_scroll = 0;
    float max_scroll = 0;
    RectF history_rect;
    RectF scrollbar_track;
    RectF scrollbar_thumb;
    bool dragging_thumb = false;
    float drag_offset = 0;

    bool junk_scanning = false;
    bool cleaning = false;
    // The clean waits for its elevated copy (no progress of its own yet).
    bool elevated_waiting = false;
    bool migrating = false;
    bool space_scanning = false;
    bool chat_locating = false;
    bool quit = false;

    CleanerServices services;

    // The current tab's offset, kept within [0, `max_scroll`].
    void scroll_by(float delta);
    void scroll_to(float offset);
};

// Screen size, system dpi and `UiScale` → the window's outer rectangle (pixels).
struct CleanerPlacement {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    double factor = 1;  // the start-up factor the size was computed with
};
[[nodiscard]] CleanerPlacement cleaner_placement(std::int32_t screen_w,
                                                 std::int32_t screen_h,
                                                 std::uint32_t system_dpi,
                                                 double ui_scale);
// Pixels per logical unit of a window at `dpi`: clamp(`ui_scale`, 0.8, 2.0) × dpi / 96.
[[nodiscard]] double cleaner_window_scale(double ui_scale, std::uint32_t dpi);

// The opening's data: the catalogue, the report history with its newest report, the drives and
// the drive the space tab starts on. `width` and `height` are the window's size over `factor`.
struct CleanerOpeningData {
    std::vector<cleaner::JunkItem> items;
    std::vector<reports::ReportHistoryEntry> reports;
    std::optional<reports::CleanReport> newest_report;  // none when there is none or it cannot be read
    std::vector<reports::DriveSpaceSnapshot> drives;
};
[[nodiscard]] std::unique_ptr<CleanerState> make_cleaner_state(CleanerOpeningData data,
                                                               const palette::ThemePalette& palette,
                                                               CleanerServices services);
// "C:\" when listed (ASCII case ignored), else the first drive's root, else "C:\".
[[nodiscard]] std::string initial_selected_drive(const std::vector<reports::DriveSpaceSnapshot>& drives);

// The window's title in the current UI language.
[[nodiscard]] std::string_view cleaner_title();

// The path of the selected space row (a top file in files mode, else a folder row); none when
// nothing is selected or the index is out of range.
[[nodiscard]] std::optional<std::string> selected_space_path(const CleanerState& state);

}  // namespace kx::ui::cleaner_window
