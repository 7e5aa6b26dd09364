#pragma once

// The chat tab's records: a found chat-application data folder and a finished migration (the
// cleaner's own, under the window's names).
#include "kx/services/cleaner/chat_data.h"

namespace kx::ui::cleaner_window {

using ChatDataLocation = cleaner::ChatDataLocation;
using MigrationOutcome = cleaner::MigrationOutcome;

}  // namespace kx::ui::cleaner_window
