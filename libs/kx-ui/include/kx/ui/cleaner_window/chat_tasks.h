#pragma once

// The chat tab's long job as the window starts it: the locate of the chat data folders, whose
// worker fills the state's `chat_result` slot and posts `kMsgChatLocated`.
#include <functional>
#include <memory>

#include "kx/services/cleaner/catalog.h"
#include "kx/services/cleaner/chat_data.h"
#include "kx/services/cleaner/chat_migration.h"
#include "kx/services/cleaner/clean_tasks.h"
#include "kx/ui/cleaner_window/cleaner_state.h"

namespace kx::ui::cleaner_window {

// What the chat worker works with; an empty member takes the program's own, except
// `find_folders`, which finds nothing when empty.
struct ChatTaskEnvironment {
    cleaner::CleanerPlatform* platform = nullptr;
    cleaner::FolderFinder find_folders;
    std::function<cleaner::ProcessNames()> running_processes;
};

struct ChatTaskStart {
    std::shared_ptr<cleaner::TaskPoster> poster;
    cleaner::ThreadStarter start_thread;  // empty: `core::start_owned_thread`
    ChatTaskEnvironment environment;
};

using ChatResultSlot = SharedSlot<std::optional<std::vector<ChatDataLocation>>>;

// The worker body: one process snapshot, the located list into `slot` (replacing a list not yet
// taken), then the message; a failed post is ignored.
void locate_chat_data(const ChatResultSlot& slot, cleaner::TaskPoster& poster, const ChatTaskEnvironment& environment);

// Nothing while a locate or a migration runs; else `chat_locating`, the status and the worker.
// A thread that cannot start clears `chat_locating` and says so in the status line.
void start_chat_locate(CleanerState& state, const ChatTaskStart& start);

struct MigrationTaskStart {
    std::shared_ptr<cleaner::TaskPoster> poster;
    cleaner::ThreadStarter start_thread;  // empty: `core::start_owned_thread`
    // The worker's environment for its progress writer; empty: the program's own.
    std::function<cleaner::MigrationEnvironment(std::function<void(std::string)> progress)> environment;
};

// The worker body: progress records into `task_progress` (done 1, total 2) with `kMsgProgress`,
// then the outcome or the failure text into `migration_result` with `kMsgMigrationDone`.
void run_chat_migration(cleaner::ChatMigrationJob job,
                        const SharedSlot<TaskProgress>& progress,
                        const SharedSlot<std::optional<MigrationResult>>& result,
                        const MigrationTaskStart& start);

// The checks and dialogs on the window thread, then the worker: nothing while a migration, a
// clean or a locate runs; a hint without a selection; a box for a migrated or running row;
// the picker, then the yes/no question. A cancel or No leaves everything as it was; a worker
// that cannot start clears `migrating` again.
void confirm_chat_migration(CleanerState& state, CleanerDialogs& dialogs, const MigrationTaskStart& start);

// The recovery of a cut-off migration at the window's opening: each step logged, a box shown.
// True when it finished a migration (its report was saved).
bool recover_chat_migration_for_window(CleanerDialogs* dialogs, const cleaner::MigrationEnvironment& environment);

}  // namespace kx::ui::cleaner_window
