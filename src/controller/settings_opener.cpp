#include "controller/settings_opener.h"

#include <utility>
#include <vector>

#include "controller/apply_config.h"
#include "controller/hooks.h"
#include "kx/core/config/store.h"
#include "kx/core/diagnostics.h"
#include "kx/core/language.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/ui/settings_window/settings_frame.h"

namespace kx::app {

using detail::ask;
using detail::call;
using detail::with_config;

namespace {

void take_over_saved(Controller& c, config::AppConfig saved) {
    // The window's Save kept the history copy already: a second one here would make the next
    // "undo last change" restore this very configuration.
    if (auto written = config::save_config(saved, config::HistoryCopy::Skip); !written) {
        core::diag_log_warn("设置窗口关闭: 保存配置失败: " + written.error());
    }
    with_config(c, [&saved](config::AppConfig& cfg) { cfg = std::move(saved); });
    apply_config(c);
    call(c.services.rescan_desktop);
    detail::compose_when_shown(c);
    core::diag_log("设置窗口关闭: 已应用保存的配置");
}

// Undoes what the window changed at once without a Save: the scale preview, a language pick, a
// search rebuild's settings, and the hotkeys a recording may have left unregistered.
void restore_unsaved(Controller& c) {
    const config::AppConfig copy = with_config(c, [](const config::AppConfig& cfg) { return cfg.clone(); });
    call(c.services.shell.set_ui_scale, ui_scale_for(copy.appearance.font_scale));
    language::EnglishUi.store(language::is_english_ui(copy.general.language));
    call(c.services.set_search_settings, copy.search);
    register_hotkeys(c, copy);
}

bool blank(const std::optional<std::string>& value) {
    return !value || core::trim_white_space(*value).empty();
}

}  // namespace

std::expected<void, std::string> save_from_settings(Controller& c, config::AppConfig copy) {
    std::expected<void, std::string> written = config::save_config(copy, config::HistoryCopy::Keep);
    if (!written) {
        core::diag_log_warn("设置保存: 写入配置失败: " + written.error());
    }
    adopt_written_from_settings(c, std::move(copy));
    return written;
}

void adopt_written_from_settings(Controller& c, config::AppConfig copy) {
    with_config(c, [&copy](config::AppConfig& cfg) { cfg = std::move(copy); });
    if (c.commands) {
        c.commands->push(cmd::ApplyConfigAndRefresh{});
        (void)ask(c.services.wake_host);
    }
}

bool adopt_held_config(Controller& c) {
    std::optional<config::AppConfig> adopted = config::take_readable_held_config();
    if (!adopted) {
        return false;
    }
    core::diag_log("配置文件已能读取，已采用并重新应用: " + core::path_to_utf8(adopted->save_path));
    with_config(c, [&adopted](config::AppConfig& cfg) {
        cfg = std::move(*adopted);
        if (auto written = config::save_config(cfg, config::HistoryCopy::Skip); !written) {
            core::diag_log_warn("采用配置文件: 保存失败: " + written.error());
        }
    });
    apply_config(c);
    call(c.services.rescan_desktop);
    detail::compose_when_shown(c);
    return true;
}

ui::settings::SettingsRunResult open_settings_at(Controller& c,
                                                 std::size_t page,
                                                 const ui::settings::SettingsRunOptions& options) {
    config::AppConfig working = with_config(c, [](const config::AppConfig& cfg) { return cfg.clone(); });
    std::unique_ptr<ui::settings::SettingsState> state = ui::settings::make_settings_state(
        std::move(working), page, [&c](config::AppConfig copy) { return save_from_settings(c, std::move(copy)); },
        ui::settings::copy_settings_services(c.services.settings));
    state->on_written = [&c](config::AppConfig copy) { adopt_written_from_settings(c, std::move(copy)); };
    if (!c.services.run_settings_window) {
        detail::log_missing(c.services.run_settings_window.name());
        return {};
    }
    ui::settings::SettingsRunResult result = c.services.run_settings_window(std::move(state), options);
    if (result.saved) {
        take_over_saved(c, std::move(*result.saved));
        result.saved.reset();
    } else {
        restore_unsaved(c);
    }
    call(c.services.trim_working_set);
    if (result.quit_code) {
        // The window's loop took the program's quit message (tray Exit): it belongs to the main loop.
        c.platform->post_quit();
    }
    return result;
}

void open_settings(Controller& c, std::optional<std::string> page) {
    std::optional<std::size_t> index;
    if (page) {
        index = ui::settings::resolve_settings_page(*page);
    }
    // A second window would work on its own copy, and its Save would overwrite the first one's.
    if (ask(c.services.raise_settings_window, index).value_or(false)) {
        return;
    }
    (void)open_settings_at(c, index.value_or(0), {});
}

std::optional<SettingsShotRequest> settings_shot_request(const EnvRead& env) {
    std::optional<std::string> pages = env("KX_SHOT_SETTINGS");
    std::optional<std::string> dir = env("KX_SHOT_DIR");
    if (blank(pages) || blank(dir)) {
        return std::nullopt;
    }
    return SettingsShotRequest{std::string(core::trim_white_space(*pages)),
                               core::path_from_utf8(core::trim_white_space(*dir))};
}

std::string settings_shot_file_name(std::size_t page) {
    std::string name = page < 10 ? "settings-0" : "settings-";
    name += std::to_string(page);
    name += ".png";
    return name;
}

int run_settings_shots(Controller& c, const SettingsShotRequest& request) {
    std::vector<std::size_t> pages;
    if (request.pages == "all") {
        for (std::size_t i = 0; i < ui::settings::kSettingsPageCount; ++i) {
            pages.push_back(i);
        }
    } else {
        pages.push_back(ui::settings::resolve_settings_page(request.pages));
    }
    std::error_code ec;
    std::filesystem::create_directories(request.dir, ec);
    int code = 0;
    for (const std::size_t page : pages) {
        const std::filesystem::path file = request.dir / settings_shot_file_name(page);
        const ui::settings::SettingsRunResult run = open_settings_at(c, page, {.shot_file = file});
        if (!run.created || !run.shot || !*run.shot) {
            const std::string why = !run.created ? "窗口未能创建" : (run.shot && !*run.shot ? run.shot->error() : "未写出");
            core::diag_log_warn("设置截图: " + core::path_to_utf8(file) + ": " + why);
            code = 1;
        }
        if (run.quit_code) {
            break;
        }
    }
    return code;
}

}  // namespace kx::app
