#pragma once

// The chat tab's long job as the window starts it: the locate of the chat data folders, whose
// worker fills the state's `chat_result` slot and posts `kMsgChatLocated`.
#include <functional>
#include <memory>

#include "kx/services/cleaner/catalog.h"
#include "kx/services/cleaner/chat_data.h"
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

}  // namespace kx::ui::cleaner_window
