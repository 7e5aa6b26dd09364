#pragma once

// Opening the settings window from the controller and taking over what it saved. Platform-
// neutral: the window itself runs through `ControllerServices::run_settings_window`.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "controller/controller.h"
#include "kx/core/config/app_config.h"
#include "kx/ui/settings_window/settings_state.h"

namespace kx::app {

// The window's Save: writes `copy` with a history copy, makes it the shared configuration (a
// failed write does not stop that), queues `ApplyConfigAndRefresh` and wakes the host. Returns
// the write's error. The configuration lock and the queue's are taken one after the other.
std::expected<void, std::string> save_from_settings(Controller& c, config::AppConfig copy);

// A configuration a page action of the window has written itself: it becomes the shared
// configuration (so no later save of the controller writes the old one back), `ApplyConfigAndRefresh`
// is queued and the host woken. Writes nothing.
void adopt_written_from_settings(Controller& c, config::AppConfig copy);

// Opens the settings window at the page `page` names (page 0 for none or an unknown name) and
// returns when it has closed; while one is open it is brought forward instead, at the named
// page when one is given. UI thread.
void open_settings(Controller& c, std::optional<std::string> page);

// One opening at `page` to its end, with both closing paths: after a Save the last saved copy is
// written (no second history copy), taken over and applied, the desktop rescanned; otherwise
// `UiScale`, `EnglishUi`, the search engine's settings and the hotkeys come back from the
// shared configuration. A quit message the window's loop took is posted again last.
ui::settings::SettingsRunResult open_settings_at(Controller& c,
                                                 std::size_t page,
                                                 const ui::settings::SettingsRunOptions& options);

// The configuration file the load could not read, once it can be read
// (`config::take_readable_held_config`): it becomes the shared configuration, is saved and
// applied as a reload would (configuration, desktop rescan, overlay), and a log line says so.
// False while there is nothing to adopt. UI thread.
bool adopt_held_config(Controller& c);

// The screenshot run of the settings pages: `KX_SHOT_SETTINGS` (a page name, or "all") and
// `KX_SHOT_DIR` (the folder), both set and not blank.
struct SettingsShotRequest {
    std::string pages;
    std::filesystem::path dir;
};
using EnvRead = std::function<std::optional<std::string>(std::string_view name)>;
[[nodiscard]] std::optional<SettingsShotRequest> settings_shot_request(const EnvRead& env);

// "settings-NN.png", NN the page index in two digits.
[[nodiscard]] std::string settings_shot_file_name(std::size_t page);

// Opens each asked page in turn, writes its picture and closes it without saving. The run's exit
// code: 0, or 1 when a window could not be made or a picture not written.
[[nodiscard]] int run_settings_shots(Controller& c, const SettingsShotRequest& request);

}  // namespace kx::app
