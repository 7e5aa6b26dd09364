/*
 * Turns worker messages and window input into changes of CleanerState. The completion handlers
 * take a result from its slot if there is one and clear their busy flag either way; clean and
 * migration reports then go through one helper that opens the reports tab. Mouse input is resolved
 * against the hit zones and scrollbar rectangles kept in the state, and commands are passed on by
 * zone id. The busy flags also decide whether the window may close. Services are optional, so each
 * use is preceded by a check.
 */
#include "kx/ui/cleaner_window/cleaner_frame.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <string>

#include "kx/core/language.h"
#include "kx/core/paths.h"
#include "kx/services/cleaner/clean_tasks.h"
#include "kx/services/cleaner/measure.h"
#include "kx/services/reports/report_text.h"
#include "kx/ui/cleaner_window/cleaner_widgets.h"

namespace kx::ui::cleaner_window {

namespace {

std::string_view en_zh(std::string_view en, std::string_view zh) {
    return language::EnglishUi.load() ? en : zh;
}

// All four edges count as inside, so two rectangles that touch both contain a point on their
// shared edge.
bool inside(RectF r, PointF p) {
    return r.x <= p.x && p.x <= r.x + r.w && r.y <= p.y && p.y <= r.y + r.h;
}

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) {
        out += part;
    }
    return out;
}

// Only work that changes files holds the window open; a junk scan, a space scan or a chat search
// does not.
bool busy_closing(const CleanerState& state) {
    return state.cleaning || state.migrating;
}

// Offset of the thumb whose top lies at `thumb_top` (the rectangles of the last paint).
float offset_for_thumb_top(const CleanerState& state, float thumb_top) {
    const RectF& track = state.scrollbar_track;
    // The thumb's top can travel the track height less the thumb height. The floor of 1 avoids a
    // division by zero when the thumb fills the track. With a track at y 100, 400 high, and a
    // thumb of 100, a top at 250 is 150 of 300, so half of max_scroll.
    const float free = std::max(track.h - state.scrollbar_thumb.h, 1.0f);
    return std::clamp((thumb_top - track.y) / free, 0.0f, 1.0f) * state.max_scroll;
}

// The reports tab shows a new report from the top, with the history listed again.
void show_new_report(CleanerState& state, reports::CleanReport report) {
    // The id is copied first because the next line moves the report away.
    state.report_id = report.id;
    state.report = std::move(report);
    state.reports = reports::list_clean_reports();
    state.scroll[static_cast<std::size_t>(CleanerTab::Reports)] = 0;
    state.tab = static_cast<std::uint8_t>(CleanerTab::Reports);
}

}  // namespace

// The total takes in every item, while the selected bytes, the count and the high-risk flag look
// at ticked items only. An unticked high-risk item therefore leaves high false.
JunkTotals junk_totals(const std::vector<cleaner::JunkItem>& items) {
    JunkTotals sums;
    for (const cleaner::JunkItem& item : items) {
        sums.total = cleaner::saturating_add(sums.total, item.scanned_bytes);
        if (item.checked) {
            sums.selected = cleaner::saturating_add(sums.selected, item.scanned_bytes);
            ++sums.count;
            sums.high = sums.high || item.risk == cleaner::CleanRisk::High;
        }
    }
    return sums;
}

void on_junk_scan_done(CleanerState& state) {
    // An empty slot keeps the old items and status, but the scanning flag is still cleared below
    // so that the tab does not stay busy.
    if (std::optional<std::vector<cleaner::JunkItem>> items = take_slot(*state.scan_result)) {
        state.items = std::move(*items);
        state.drives = cleaner::drive_space_snapshots();
        const std::size_t n = state.items.size();
        state.progress_done = n;
        // The total is kept at 1 or more because it is used as a divisor; an empty list gives 0 of
        // 1.
        state.progress_total = std::max<std::uint64_t>(n, 1);
        // The first row is selected only when nothing was selected before, so a rescan keeps the
        // user's row number.
        if (n > 0 && !state.selected_item) {
            state.selected_item = 0;
        }
        const JunkTotals sums = junk_totals(state.items);
        state.status = cat({en_zh("Scan complete: found", "扫描完成：共发现"), " ", reports::format_size(sums.total),
                            " (", en_zh("selected", "已勾选预计释放"), " ", reports::format_size(sums.selected), ")"});
    }
    state.junk_scanning = false;
}

void on_clean_done(CleanerState& state) {
    if (std::optional<CleanResult> result = take_slot(*state.clean_result)) {
        // These names refer into result, so the moves below empty the taken result instead of
        // copying it.
        auto& [items, report] = *result;
        state.items = std::move(items);
        state.drives = report.after_drives;
        state.status = cat({en_zh("Cleanup complete! Freed", "清理完成！实际释放"), " ",
                            reports::format_size(report.total_freed_bytes), " (",
                            std::to_string(report.total_cleaned_files), " ", en_zh("files", "个文件"), ", ",
                            std::to_string(report.total_skipped_files), " ", en_zh("skipped", "跳过"), ")"});
        // The outcomes must be counted before show_new_report, which takes the report by move.
        const auto unanswered = std::count_if(report.items.begin(), report.items.end(), [](const auto& outcome) {
            return outcome.status == cleaner::kNoElevatedResultStatus;
        });
        if (unanswered > 0) {
            state.status += cat({en_zh("; not cleaned, the administrator clean returned no result: ",
                                       "；管理员清理进程未返回结果，未清理："),
                                 std::to_string(unanswered), en_zh(" item(s)", " 项")});
        }
        show_new_report(state, std::move(report));
    }
    state.cleaning = false;
    state.elevated_waiting = false;
}

void on_progress(CleanerState& state) {
    const std::vector<Measurement> measured = take_slot(*state.measured);
    for (const auto& [index, bytes, files] : measured) {
        // A measurement whose index lies past the present list is dropped; the others fill in
        // their rows while the scan is still running.
        if (index < state.items.size()) {
            cleaner::JunkItem& item = state.items[index];
            item.scanned_bytes = bytes;
            item.scanned_files = files;
            item.scanned = true;
        }
    }
    const TaskProgress progress = read_slot(*state.task_progress);
    // A clean's own progress comes only once its elevated copy has ended.
    if (state.cleaning && !progress.text.empty()) {
        state.elevated_waiting = false;
    }
    state.progress_done = progress.done;
    state.progress_total = std::max<std::uint64_t>(progress.total, 1);
    // An empty text means there is nothing new to say, so the last status stays on screen. The
    // space status below follows the same rule.
    if (!progress.text.empty()) {
        state.status = progress.text;
    }
    std::string space = read_slot(*state.space_progress);
    if (!space.empty()) {
        state.space_status = std::move(space);
    }
}

void on_space_scan_done(CleanerState& state) {
    if (std::optional<SpaceResult> result = take_slot(*state.space_result)) {
        // The comparison has to come before the drive name is moved into the cache as its key.
        const bool shown = result->first == state.selected_drive;
        state.space_cache.insert_or_assign(std::move(result->first), std::move(result->second));
        // A result for another drive is only cached. The view is rebuilt just for the drive on
        // screen, and in the folder the user is in.
        if (shown && state.services.actions) {
            state.services.actions->refresh_space_view(state, state.space_folder);
        }
    }
    state.drives = cleaner::drive_space_snapshots();
    state.space_scanning = false;
}

void on_chat_located(CleanerState& state) {
    if (std::optional<std::vector<ChatDataLocation>> found = take_slot(*state.chat_result)) {
        state.chat_locations = std::move(*found);
        if (!state.chat_locations.empty() && !state.selected_chat) {
            state.selected_chat = 0;
        }
        state.status =
            cat({en_zh("Detected", "已识别"), " ", std::to_string(state.chat_locations.size()), " ",
                 en_zh("chat app data folder(s) ready for safe migration",
                       "个聊天软件数据目录（支持微信/企业微信/QQ/飞书/钉钉/Telegram/Discord/WhatsApp/Slack/Teams）")});
    }
    state.chat_locating = false;
}

void on_migration_done(CleanerState& state) {
    // Cleared before anything else, so that the early returns and the modal error box below all
    // find the migration ended.
    state.migrating = false;
    std::optional<MigrationResult> result = take_slot(*state.migration_result);
    if (!result) {
        return;
    }
    if (std::string* error = std::get_if<std::string>(&*result)) {
        // The status first: the box runs a modal loop in which more messages arrive.
        state.status = "迁移中止：" + *error;
        if (state.services.dialogs) {
            state.services.dialogs->show_warning_box("迁移未执行或已安全回滚", *error);
        }
        return;
    }
    MigrationOutcome& done = std::get<MigrationOutcome>(*result);
    // The drives and the status text are read from the outcome before its report is moved into the
    // state at the end.
    state.drives = done.report.after_drives;
    state.status = cat({"迁移成功并已生成迁移报表！", done.app_name, "（", reports::format_size(done.migrated_bytes),
                        "）已无缝迁移至 ", core::path_to_utf8(done.dest)});
    // A backup that could not be removed does not make the migration a failure; its path is added
    // to the success text so that the user can find it.
    if (done.backup_left) {
        state.status += cat({"；旧备份未能完全释放，残留于：", core::path_to_utf8(*done.backup_left)});
    }
    show_new_report(state, std::move(done.report));
    // The move has changed where files lie, so both the index and the list of chat folders are
    // built again.
    if (state.services.actions) {
        state.services.actions->start_index_scan();
        state.services.actions->start_chat_locate(state);
    }
}

// False tells the caller that the message is not one of the cleaner's and still needs handling.
bool handle_cleaner_message(CleanerState& state, std::uint32_t message) {
    switch (message) {
        case kMsgJunkScanDone: on_junk_scan_done(state); return true;
        case kMsgCleanDone: on_clean_done(state); return true;
        case kMsgProgress: on_progress(state); return true;
        case kMsgSpaceScanDone: on_space_scan_done(state); return true;
        case kMsgChatLocated: on_chat_located(state); return true;
        case kMsgMigrationDone: on_migration_done(state); return true;
        default: return false;
    }
}

void cleaner_close_request(CleanerState& state) {
    // The elevated copy may never end: the window may close and leave it to finish.
    if (state.cleaning && state.elevated_waiting && !state.migrating) {
        // Without a dialog service nobody can confirm, so the request is dropped and the window
        // stays open.
        if (state.services.dialogs && state.services.dialogs->show_confirm_box(kCloseWhileElevatedTitle,
                                                                               kCloseWhileElevatedText)) {
            state.quit = true;
        }
        return;
    }
    if (busy_closing(state)) {
        if (state.services.dialogs) {
            state.services.dialogs->show_info_box("任务进行中",
                                                  "正在执行清理或数据迁移，请等待当前任务安全完成再关闭窗口。");
        }
        return;
    }
    state.quit = true;
}

// Default means the key was not used here. Escape falls in that group while a clean or migration
// runs, even during the elevated wait in which cleaner_close_request would offer a confirmation.
KeyOutcome cleaner_key_down(CleanerState& state, std::uint32_t virtual_key) {
    switch (virtual_key) {
        case kVkEscape:
            if (busy_closing(state)) {
                return KeyOutcome::Default;
            }
            state.quit = true;
            return KeyOutcome::Closed;
        case kVkPageUp: state.scroll_by(-280); break;
        case kVkPageDown: state.scroll_by(280); break;
        case kVkEnd: state.scroll_to(state.max_scroll); break;
        case kVkHome: state.scroll_to(0); break;
        case kVkUp: state.scroll_by(-56); break;
        case kVkDown: state.scroll_by(56); break;
        default: return KeyOutcome::Default;
    }
    return KeyOutcome::Scrolled;
}

// Returns true when the scroll position was set or the hovered zone changed, and false when the
// pointer moved within the same zone. During a thumb drag the hover id is left alone.
bool cleaner_mouse_move(CleanerState& state, PointF point) {
    if (state.dragging_thumb) {
        state.scroll_to(offset_for_thumb_top(state, point.y - state.drag_offset));
        return true;
    }
    const CleanerHitZone* zone = find_hit_zone(state.hit_zones, point);
    std::string id = zone != nullptr ? zone->id : std::string();
    if (id == state.hover_id) {
        return false;
    }
    state.hover_id = std::move(id);
    return true;
}

bool cleaner_left_press(CleanerState& state, PointF point) {
    if (!(state.max_scroll > 0) || !inside(state.scrollbar_track, point)) {
        return false;
    }
    const RectF thumb = state.scrollbar_thumb;
    // A press on the thumb keeps the grabbed spot under the pointer. A press elsewhere on the
    // track first centres the thumb there and then drags it by its middle: with a thumb 40 high, a
    // press at y 200 asks for a top at 180.
    if (inside(thumb, point)) {
        state.drag_offset = point.y - thumb.y;
    } else {
        state.scroll_to(offset_for_thumb_top(state, point.y - thumb.h / 2));
        state.drag_offset = thumb.h / 2;
    }
    state.dragging_thumb = true;
    return true;
}

ReleaseOutcome cleaner_left_release(CleanerState& state, PointF point) {
    // The release that ends a drag is used up here, so a button that happens to lie under the
    // pointer is not triggered.
    if (state.dragging_thumb) {
        state.dragging_thumb = false;
        return ReleaseOutcome::DragEnded;
    }
    const CleanerHitZone* zone = find_hit_zone(state.hit_zones, point);
    if (zone == nullptr) {
        return ReleaseOutcome::Nothing;
    }
    // The zone belongs to the state's hit zones, and the command receives that same state to
    // change, so the id is copied before the call.
    std::string id = zone->id;
    if (state.services.command) {
        state.services.command(state, std::move(id));
    }
    return ReleaseOutcome::Command;
}

bool cleaner_double_click(CleanerState& state, PointF point) {
    const CleanerHitZone* zone = find_hit_zone(state.hit_zones, point);
    if (zone == nullptr) {
        return false;
    }
    std::string id = zone->id;
    if (state.services.double_click) {
        state.services.double_click(state, std::move(id));
    }
    return true;
}

// Reads a whole decimal index with at most one leading plus, which from_chars would not accept
// itself. "12" and "+12" give 12, while an empty text, "+", "-1", "12a" and a value too large for
// 64 bits give no index.
std::optional<std::size_t> parse_zone_index(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(value);
}

bool cleaner_right_click(CleanerState& state, PointF point, int screen_x, int screen_y) {
    if (state.tab != static_cast<std::uint8_t>(CleanerTab::Space)) {
        return false;
    }
    const CleanerHitZone* zone = find_space_row_zone(state.hit_zones, point);
    if (zone == nullptr) {
        return false;
    }
    // The row number follows the first 8 characters of the id. substr throws on a shorter id, so
    // find_space_row_zone must return only zones with a prefix of that length.
    const std::optional<std::size_t> row = parse_zone_index(std::string_view(zone->id).substr(8));
    if (!row) {
        return false;
    }
    // The row is selected before its path is asked for, and it stays selected even when there is
    // no path or no shell to show a menu.
    state.selected_space_row = *row;
    const std::optional<std::string> path = selected_space_path(state);
    if (!path || !state.services.shell) {
        return true;
    }
    CleanerShell& shell = *state.services.shell;
    const std::filesystem::path item = core::path_from_utf8(*path);
    shell.show_context_menu(item, screen_x, screen_y);
    shell.settle();
    // No result of the menu is read here. Whether the item still exists after settle() decides if
    // it was removed, whichever menu entry did it.
    if (!shell.exists(item)) {
        forget_removed_space_item(state, "已移除并即时刷新：", *path);
    }
    return true;
}

void forget_removed_space_item(CleanerState& state, std::string_view status_prefix, const std::string& path) {
    state.status = cat({status_prefix, path});
    if (state.services.actions) {
        CleanerActions& actions = *state.services.actions;
        // The cached scan is pruned before the view is refreshed, so the removed path is gone from
        // the data when the view is rebuilt. A drive without a cached scan skips the pruning.
        if (auto cached = state.space_cache.find(state.selected_drive); cached != state.space_cache.end()) {
            actions.remove_subtree(cached->second, path);
        }
        actions.refresh_space_view(state, state.space_folder);
    }
    state.drives = cleaner::drive_space_snapshots();
    if (state.services.actions) {
        state.services.actions->start_index_scan();
    }
}

void cleaner_wheel(CleanerState& state, float notches, PointF point) {
    if (state.tab == static_cast<std::uint8_t>(CleanerTab::Reports) && inside(state.history_rect, point)) {
        // Positive notches scroll towards the top and stop at 0: from an offset of 100, one notch
        // gives 40 and two give 0. Over the history list the main view does not move.
        state.history_scroll = std::max(0.0f, state.history_scroll - 60 * notches);
        return;
    }
    state.scroll_by(-72 * notches);
}

bool cleaner_resize(CleanerState& state, std::uint32_t width_px, std::uint32_t height_px, double scale) {
    // A size of zero, as a minimised window reports, is ignored so that the last usable layout is
    // kept.
    if (width_px == 0 || height_px == 0) {
        return false;
    }
    // Layout works in unscaled units: 1500 pixels at a scale of 1.5 become a width of 1000. The
    // scale must not be zero.
    state.width = static_cast<float>(width_px / scale);
    state.height = static_cast<float>(height_px / scale);
    return true;
}

}  // namespace kx::ui::cleaner_window
