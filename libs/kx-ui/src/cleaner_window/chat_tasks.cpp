/*
 * Runs two long jobs, finding chat data folders and moving one of them, on started threads, while
 * the window keeps flags and a status text in CleanerState. The window side checks the flags, sets
 * its own, and gives the thread copies of the shared slots instead of the state. The thread stores
 * its result in a slot and then posts a message, so the result is in place when the message
 * arrives. A move starts only for a selected folder that is not yet migrated and whose program was
 * not seen running. Here the flags are cleared only when a thread fails to start.
 */
#include "kx/ui/cleaner_window/chat_tasks.h"

#include <string>
#include <utility>

#include "kx/core/diagnostics.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/core/threads.h"
#include "kx/services/cleaner/folders.h"
#include "kx/services/reports/report_text.h"

namespace kx::ui::cleaner_window {

void locate_chat_data(const ChatResultSlot& slot, cleaner::TaskPoster& poster, const ChatTaskEnvironment& environment) {
    cleaner::CleanerPlatform& platform =
        environment.platform != nullptr ? *environment.platform : cleaner::cleaner_platform();
    const cleaner::ProcessNames running =
        environment.running_processes ? environment.running_processes() : cleaner::running_process_names(platform);
    std::vector<ChatDataLocation> found = cleaner::locate_chat_data(platform, environment.find_folders, running);
    // The slot is filled before the message goes out; the other way round, the receiver could look
    // and find nothing. The optional holds a list even when no folder was found, so an empty
    // result differs from no result yet.
    fill_slot(*slot, std::optional<std::vector<ChatDataLocation>>(std::move(found)));
    poster.post(kMsgChatLocated);
}

void start_chat_locate(CleanerState& state, const ChatTaskStart& start) {
    if (state.chat_locating || state.migrating) {
        return;
    }
    state.chat_locating = true;
    state.status = std::string(cleaner::kChatLocateStatus);
    // The body owns copies of the slot pointer and of start and captures nothing from state,
    // because it runs beside the window and may outlast this call.
    auto body = [slot = state.chat_result, start] {
        if (start.poster) {
            locate_chat_data(slot, *start.poster, start.environment);
        }
    };
    const bool started = start.start_thread ? start.start_thread(std::move(body))
                                            : core::start_owned_thread("cleaner-chat-locate", std::move(body));
    // Undoes the flag set above; left set, it would turn away each later locate and migration.
    if (!started) {
        state.chat_locating = false;
        state.status = std::string(cleaner::kThreadFailedStatus);
    }
}

namespace {

bool start_thread(const cleaner::ThreadStarter& starter, std::string name, std::function<void()> body) {
    return starter ? starter(std::move(body)) : core::start_owned_thread(std::move(name), std::move(body));
}

// The name of the data folder as the confirmation shows it.
std::string shown_folder_name(const ChatDataLocation& row) {
    // The substitute name also covers a path without a last component. It is for display only and
    // does not reach the migration job.
    const std::string name = cleaner::last_component(row.data_dir);
    // U+FFFD stands for what was not valid text.
    if (name.empty() || name.find("\xEF\xBF\xBD") != std::string::npos) {
        return "ChatData";
    }
    return name;
}

}  // namespace

void run_chat_migration(cleaner::ChatMigrationJob job,
                        const SharedSlot<TaskProgress>& progress,
                        const SharedSlot<std::optional<MigrationResult>>& result,
                        const MigrationTaskStart& start) {
    // Captures start by reference, and write_progress carries a copy of this lambda, so neither
    // may be called after run_chat_migration has returned.
    auto post = [&start](std::uint32_t message) {
        if (start.poster) {
            start.poster->post(message);
        }
    };
    auto write_progress = [progress, post](std::string text) {
        fill_slot(*progress, TaskProgress{.done = 1, .total = 2, .text = std::move(text)});
        post(kMsgProgress);
    };
    const cleaner::MigrationEnvironment environment =
        start.environment ? start.environment(write_progress) : cleaner::program_migration_environment(write_progress);
    cleaner::MigrationRun run = cleaner::migrate_chat_data(job, environment);
    // Success and failure both become a MigrationResult, so the slot is filled and the done
    // message posted on either outcome.
    MigrationResult outcome = run ? MigrationResult(std::move(*run)) : MigrationResult(std::move(run.error()));
    fill_slot(*result, std::optional<MigrationResult>(std::move(outcome)));
    post(kMsgMigrationDone);
}

void confirm_chat_migration(CleanerState& state, CleanerDialogs& dialogs, const MigrationTaskStart& start) {
    if (state.migrating || state.cleaning || state.chat_locating) {
        return;
    }
    if (!state.selected_chat) {
        dialogs.show_info_box("提示", "请先在左侧选中一个需要迁移的聊天软件数据目录。");
        return;
    }
    if (*state.selected_chat >= state.chat_locations.size()) {
        return;
    }
    // A copy, so the row stays valid while the dialogs below are open, even if the list changes
    // meanwhile.
    const ChatDataLocation row = state.chat_locations[*state.selected_chat];
    // Tested before the running flag: a folder already moved gets this answer even while its
    // program runs.
    if (row.junction_target) {
        dialogs.show_info_box("已完成迁移", "该目录已通过安全目录联接迁移至其他分区，无需重复迁移。");
        return;
    }
    // The flag comes from the located row and is not probed again here, so after quitting the
    // program the user has to rescan to refresh it.
    if (row.running) {
        dialogs.show_warning_box(
            "请先退出聊天软件",
            core::fill_template(
                "检测到 {} 正在运行！\n\n为确保聊天数据库与图片/视频/文档 100% 完整无损，请先彻底退出 {}"
                "（包括右下角托盘图标），然后点击「重新扫描」再执行一键迁移。",
                {row.app_name, row.app_name}));
        return;
    }
    const std::optional<std::filesystem::path> picked = dialogs.pick_folder(
        core::fill_template("选择 {} 数据迁移目标文件夹（建议选 D: / E: / F: 等非系统盘）", {row.app_name}));
    if (!picked) {
        return;
    }
    const std::string shown = cleaner::path_text(cleaner::join_path(*picked, shown_folder_name(row)));
    const std::string question = core::fill_template(
        "即将执行【一键安全无缝迁移】：\n\n• 软件：{}\n• 原位置：{}\n• 目标位置：{}\n• 数据量：{}（{} 个文件）\n\n"
        "迁移流程：先完整复制并校验全部文件 → 创建系统目录联接无缝接管 → 验证通过后再释放原盘旧备份。"
        "过程中若发生任何异常会自动回滚，绝不丢失数据。\n\n确认开始迁移吗？",
        {row.app_name, cleaner::path_text(row.data_dir), shown, reports::format_size(row.size_bytes),
         std::to_string(row.file_count)});
    if (!dialogs.show_confirm_box("确认一键安全迁移聊天数据", question)) {
        return;
    }
    state.migrating = true;
    state.status = core::fill_template("正在安全迁移 {} 数据到 {}…", {row.app_name, shown});
    // The job receives the picked parent folder, not the joined path shown in the question, whose
    // last part may be the substitute name.
    auto body = [job = cleaner::ChatMigrationJob{.location = row, .target_parent = *picked},
                 progress = state.task_progress, result = state.migration_result,
                 start]() mutable { run_chat_migration(std::move(job), progress, result, start); };
    if (!start_thread(start.start_thread, "cleaner-chat-migration", std::move(body))) {
        state.migrating = false;
        state.status = std::string(cleaner::kThreadFailedStatus);
    }
}

// Each log line is written whether or not dialogs is given; a null dialogs only drops the warning
// box. The result is true exactly when the recovery holds a finished value.
bool recover_chat_migration_for_window(CleanerDialogs* dialogs, const cleaner::MigrationEnvironment& environment) {
    const cleaner::MigrationRecovery recovery = cleaner::recover_chat_migration(environment);
    for (const std::string& line : recovery.log) {
        core::diag_log("清理模块: " + line);
    }
    if (recovery.box && dialogs != nullptr) {
        dialogs->show_warning_box(recovery.box->first, recovery.box->second);
    }
    return recovery.finished.has_value();
}

}  // namespace kx::ui::cleaner_window
