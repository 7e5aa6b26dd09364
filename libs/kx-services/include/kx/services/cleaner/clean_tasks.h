#pragma once

// The junk tab's two long jobs, the junk scan and the clean: their starters (on the window
// thread, over the window's model), their workers (each on a thread of its own) and what the
// workers write into the window's slots and post to it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kx/core/native/elevation.h"
#include "kx/services/cleaner/elevated_clean.h"
#include "kx/services/cleaner/junk_item.h"
#include "kx/services/cleaner/platform.h"
#include "kx/services/reports/clean_report.h"

namespace kx::cleaner {

// Posted to the window with wParam and lParam 0; the data is in the slots.
inline constexpr std::uint32_t kMsgJunkScanDone = 0x8000 + 601;
inline constexpr std::uint32_t kMsgCleanDone = 0x8000 + 602;
inline constexpr std::uint32_t kMsgTaskProgress = 0x8000 + 603;

// The window's shared slots as a worker writes them: each call takes that slot's lock only
// while it writes.
class TaskSlots {
public:
    virtual ~TaskSlots() = default;
    virtual void set_progress(std::uint64_t done, std::uint64_t total, std::string text) = 0;
    virtual void add_measurement(std::size_t index, std::uint64_t bytes, std::uint64_t files) = 0;
    // Replaces what the slot still holds.
    virtual void set_scan_result(std::vector<JunkItem> items) = 0;
    virtual void set_clean_result(std::vector<JunkItem> items, reports::CleanReport report) = 0;
};

// Posts a message to the window; a failed post (the window has gone) is ignored.
class TaskPoster {
public:
    virtual ~TaskPoster() = default;
    virtual void post(std::uint32_t message) = 0;
};

// Starts `body` on a thread of its own; false when none could be started.
using ThreadStarter = std::function<bool(std::function<void()> body)>;

// What the workers work with; empty members take the program's own.
struct TaskEnvironment {
    CleanerPlatform* platform = nullptr;
    // The scan's fresh catalogue; empty: with the search index's folders.
    std::function<std::vector<JunkItem>()> build_catalog;
    ElevatedCleanRunner elevated;
    // empty: the report store (a failure is ignored).
    std::function<void(const reports::CleanReport&)> save_report;
};

struct TaskStart {
    std::shared_ptr<TaskSlots> slots;
    std::shared_ptr<TaskPoster> poster;
    ThreadStarter start_thread;  // empty: `core::start_owned_thread`
    TaskEnvironment environment;
};

// The user's selection by id, carried into a scan of a rebuilt catalogue.
using SelectionSnapshot = std::vector<std::pair<std::string, bool>>;
[[nodiscard]] SelectionSnapshot selection_snapshot(std::span<const JunkItem> items);

void junk_scan_worker(SelectionSnapshot snapshot,
                      std::shared_ptr<TaskSlots> slots,
                      std::shared_ptr<TaskPoster> poster,
                      const TaskEnvironment& environment);

// "正在清理 ({done}/{total})：{text}" into the progress slot, then the progress message.
void post_clean_progress(TaskSlots& slots, TaskPoster& poster, unsigned done, unsigned total, std::string_view text);

// Cleans the checked items of `items`: those needing administrator rights first in an elevated
// copy when `use_elevated_run`, the rest here (all of them when no copy started); saves the one
// report and hands list and report to the window. An item handed to a copy that gave no report
// has its own outcome in it: nothing freed, its scanned files skipped, `kNoElevatedResultStatus`.
void clean_worker(std::vector<JunkItem> items,
                  std::shared_ptr<TaskSlots> slots,
                  std::shared_ptr<TaskPoster> poster,
                  bool use_elevated_run,
                  const TaskEnvironment& environment);

inline constexpr std::string_view kScanStatus = "正在扫描系统与常用软件缓存（逐项实时更新预计释放大小）…";
inline constexpr std::string_view kElevatedCleanStatus = "正在拉起独立管理员清理进程（主程序无需重启）…";
inline constexpr std::string_view kCleanStatus = "正在安全执行清理，请稍候…";
inline constexpr std::string_view kThreadFailedStatus = "无法启动后台任务线程，请稍后重试。";
// The outcome status of an item handed to an elevated copy that gave no report.
inline constexpr std::string_view kNoElevatedResultStatus = "管理员清理进程未返回结果";
inline constexpr std::string_view kNothingCheckedTitle = "提示";
inline constexpr std::string_view kNothingCheckedText = "请先勾选至少一项需要清理的项目。";

struct CleanConfirmation {
    std::string title;
    std::string text;
};
// The yes/no question before a clean of the checked items; none when nothing is checked.
[[nodiscard]] std::optional<CleanConfirmation> clean_confirmation(std::span<const JunkItem> items);

// Whether the clean goes to an elevated copy first: this process is not elevated and a checked
// item needs administrator rights.
[[nodiscard]] bool wants_elevated_run(std::span<const JunkItem> items, bool elevated);

// Process-wide: a clean or a chat migration of the cleaner window runs (the window thread writes
// it; the tray's Exit asks first while it is set).
void set_cleaner_busy(bool busy);
[[nodiscard]] bool cleaner_busy();

// Runs `body` through the start's starter; false when no thread started.
[[nodiscard]] bool start_task_thread(const TaskStart& start, std::function<void()> body);

// Zeroes the scan fields of every item.
void reset_scan_fields(std::vector<JunkItem>& items);

// The starters over the window's model (`items`, `status`, `junk_scanning`, `cleaning`,
// `elevated_waiting`, `migrating`, `progress_done`, `progress_total`). Each does nothing while a scan, a clean or a
// chat migration runs; a thread that cannot start clears its busy flag again and says so in
// the status line.
template <class State>
void start_junk_scan(State& state, const TaskStart& start) {
    if (state.junk_scanning || state.cleaning || state.migrating) {
        return;
    }
    state.junk_scanning = true;
    state.progress_done = 0;
    reset_scan_fields(state.items);
    state.progress_total = state.items.size();
    state.status = std::string(kScanStatus);
    SelectionSnapshot snapshot = selection_snapshot(state.items);
    const bool started = start_task_thread(start, [snapshot = std::move(snapshot), start]() mutable {
        junk_scan_worker(std::move(snapshot), start.slots, start.poster, start.environment);
    });
    if (!started) {
        state.junk_scanning = false;
        state.status = std::string(kThreadFailedStatus);
    }
}

// `Dialogs` has `show_info_box` (title, text) and `show_confirm_box` (title, text) → yes.
template <class State, class Dialogs>
void start_clean(State& state, Dialogs& dialogs, const TaskStart& start) {
    if (state.junk_scanning || state.cleaning || state.migrating) {
        return;
    }
    const std::optional<CleanConfirmation> question = clean_confirmation(state.items);
    if (!question) {
        dialogs.show_info_box(kNothingCheckedTitle, kNothingCheckedText);
        return;
    }
    if (!dialogs.show_confirm_box(question->title, question->text)) {
        return;
    }
    state.cleaning = true;
    const bool use_elevated_run = wants_elevated_run(state.items, core::native::is_elevated());
    state.elevated_waiting = use_elevated_run;
    state.status = std::string(use_elevated_run ? kElevatedCleanStatus : kCleanStatus);
    const bool started = start_task_thread(start, [items = state.items, start, use_elevated_run]() mutable {
        clean_worker(std::move(items), start.slots, start.poster, use_elevated_run, start.environment);
    });
    if (!started) {
        state.cleaning = false;
        state.elevated_waiting = false;
        state.status = std::string(kThreadFailedStatus);
    }
}

}  // namespace kx::cleaner
