#include "kx/ui/cleaner_window/chat_tasks.h"

#include <string>
#include <utility>

#include "kx/core/threads.h"

namespace kx::ui::cleaner_window {

void locate_chat_data(const ChatResultSlot& slot, cleaner::TaskPoster& poster, const ChatTaskEnvironment& environment) {
    cleaner::CleanerPlatform& platform =
        environment.platform != nullptr ? *environment.platform : cleaner::cleaner_platform();
    const cleaner::ProcessNames running =
        environment.running_processes ? environment.running_processes() : cleaner::running_process_names(platform);
    std::vector<ChatDataLocation> found = cleaner::locate_chat_data(platform, environment.find_folders, running);
    fill_slot(*slot, std::optional<std::vector<ChatDataLocation>>(std::move(found)));
    poster.post(kMsgChatLocated);
}

void start_chat_locate(CleanerState& state, const ChatTaskStart& start) {
    if (state.chat_locating || state.migrating) {
        return;
    }
    state.chat_locating = true;
    state.status = std::string(cleaner::kChatLocateStatus);
    auto body = [slot = state.chat_result, start] {
        if (start.poster) {
            locate_chat_data(slot, *start.poster, start.environment);
        }
    };
    const bool started = start.start_thread ? start.start_thread(std::move(body))
                                            : core::start_owned_thread("cleaner-chat-locate", std::move(body));
    if (!started) {
        state.chat_locating = false;
        state.status = std::string(cleaner::kThreadFailedStatus);
    }
}

}  // namespace kx::ui::cleaner_window
