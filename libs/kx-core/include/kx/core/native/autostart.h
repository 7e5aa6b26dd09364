#pragma once

// Starting with Windows: the Run value `Quorrel` of the current user, holding the executable's
// full path in double quotes, a blank and `--autostart`.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kx/core/native/system_changes.h"

namespace kx::core::native {

inline constexpr std::string_view kAutostartValueName = "Quorrel";

// "\"<exe>\" --autostart"; none for an empty path (a bare name would be looked up through PATH
// at logon).
[[nodiscard]] std::optional<std::string> autostart_command(const std::filesystem::path& exe);

// Whether the Run value exists; false when the Run key cannot be read.
[[nodiscard]] bool autostart_enabled(SystemChanges& changes);
// On: writes the Run value for `exe`; off: deletes it. Write failures are ignored. False, with
// nothing written and a log line, when on and `exe` is empty.
bool set_autostart(SystemChanges& changes, bool on, const std::filesystem::path& exe);
// The same for the running executable.
bool set_autostart(SystemChanges& changes, bool on);

// The same through `system_changes()`. Any thread.
[[nodiscard]] bool autostart_enabled();
bool set_autostart(bool on);

}  // namespace kx::core::native
