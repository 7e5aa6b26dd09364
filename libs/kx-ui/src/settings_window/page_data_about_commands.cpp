// The Data & About page's commands: the configuration's history and layout reset, the backups and
// the folders and site they open.
#include <filesystem>
#include <string>
#include <system_error>

#include "kx/core/config/backups.h"
#include "kx/core/config/data_dir.h"
#include "kx/core/config/store.h"
#include "kx/core/desktop_model/desktop_item.h"
#include "kx/core/language.h"
#include "kx/core/native/shell.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/ui/settings_window/page_data_about.h"
#include "kx/ui/settings_window/settings_flows.h"

namespace kx::ui::settings {

namespace {

using language::tr;

// The action wrote the working copy to the file: the program takes it over at once, so that none
// of its own saves writes the old configuration back, and the close takes it over as after a Save.
void hand_over_written(SettingsState& state) {
    // Two separate clones are made, one for the window and one for the program, so later edits to
    // the working copy go into neither. The callback is optional.
    state.saved_config = state.config.clone();
    if (state.on_written) {
        state.on_written(state.config.clone());
    }
}

void open_config_folder(SettingsState&) {
    core::native::open_folder_in_explorer(config::resolve_data_dir());
}

void undo_last_edit(SettingsState& state) {
    // There are three outcomes: an error, a success holding false when there is no earlier
    // version, and true once one was restored. Only the last changed anything, so only it is
    // handed over.
    const std::expected<bool, std::string> restored = config::restore_previous_config(state.config);
    if (!restored) {
        state.status = tr("恢复失败：") + restored.error();
        return;
    }
    if (!*restored) {
        set_status_tr(state, "暂无可恢复的历史版本");
        return;
    }
    set_status_tr(state, "已恢复到上一个配置历史版本");
    hand_over_written(state);
}

void reset_layout(SettingsState& state) {
    if (!confirm(state, tr("重置布局"), tr("确定要将所有格子、页签和分类规则恢复为默认布局吗？（保留历史备份）"))) {
        return;
    }
    // On failure the function returns before the hand-over, because the file does not hold the new
    // layout. The message says that the reset took place but the save did not.
    const std::expected<void, std::string> saved = state.config.reset_layout();
    if (!saved) {
        state.status = tr("已重置为默认布局，但保存失败：") + saved.error();
        return;
    }
    set_status_tr(state, "已重置为默认布局");
    hand_over_written(state);
}

// Changes only the working copy and writes no file, so there is nothing to hand over. A cancelled
// dialog keeps the earlier folder.
void choose_backup_dir(SettingsState& state) {
    const std::optional<std::string> folder = ask_folder(state, tr("选择备份存放目录"));
    if (!folder) {
        return;
    }
    state.config.general.backup_dir = *folder;
    state.status = tr("已指定备份目录：") + *folder;
}

void default_backup_dir(SettingsState& state) {
    // An empty setting is how the default is expressed. `backup_block` tests for it and stops
    // drawing the button for this command.
    state.config.general.backup_dir.clear();
    set_status_tr(state, "已恢复默认备份目录（数据目录\\backups）");
}

void ask_keep_count(SettingsState& state) {
    const std::string title = tr("备份保留数量");
    // A reference into the configuration, so an accepted answer is stored by the prompt itself and
    // only the status is left to set.
    std::int32_t& keep = state.config.general.backup_keep_count;
    if (ask_whole_number(state, title, tr("输入最多保留多少个备份记录（范围 1-100，超出将自动清理最早的备份）："), keep,
                         1, 100)) {
        state.status = title + " " + std::to_string(keep);
    }
}

void backup_now(SettingsState& state) {
    const std::expected<config::BackupResult, std::string> made = config::create_backup(state.config);
    if (!made) {
        state.status = tr("备份失败：") + made.error();
        return;
    }
    // The placeholders are filled in order: the result, the number of files, the folder and the
    // number of backups, as in "备份成功: 12 -> folder (5)".
    state.status = core::fill_template(
        "{}: {} -> {} ({})",
        {tr("备份成功"), std::to_string(made->files), core::path_to_utf8(made->folder), std::to_string(made->backups)});
    // The backup wrote the working copy to the configuration file first.
    hand_over_written(state);
}

void restore_from_backup(SettingsState& state) {
    const std::optional<std::string> folder = ask_folder(state, tr("选择要还原的备份目录（如 backup-...）"));
    if (!folder) {
        return;
    }
    // The dialog's answer is UTF-8 text and is converted to a path here. An error returns before
    // the reload and the hand-over, so the program is not told of a failed restore.
    const std::expected<std::size_t, std::string> restored =
        config::restore_backup(state.config, core::path_from_utf8(*folder));
    if (!restored) {
        state.status = tr("还原失败：") + restored.error();
        return;
    }
    // Load bearing: the live stores read the restored files before anything saves over them.
    (void)config::reload_data_stores();
    state.status = core::fill_template("{}: {}", {tr("已还原设置/数据"), std::to_string(*restored)});
    // Has to stay after the reload, since the callback passes the configuration to the program,
    // which may save in response.
    hand_over_written(state);
}

void open_backup_folder(SettingsState& state) {
    const std::filesystem::path folder = config::backup_root_dir(state.config.general.backup_dir);
    std::error_code ignored;
    // The folder may not exist before the first backup, so it is created for Explorer to have
    // something to open. A failure is ignored and the opening is tried regardless.
    std::filesystem::create_directories(folder, ignored);
    core::native::open_folder_in_explorer(folder);
}

void open_website(SettingsState&) {
    (void)desktop_model::shell_open(project_website_url(), "open", "");
}

// "open_website" comes from the zone that `project_card` adds itself; the other ids are those of
// the page's buttons. Both sides must use the same spelling.
constexpr ExactCommand kCommands[] = {
    {"d_open_dir", open_config_folder},
    {"d_undo", undo_last_edit},
    {"d_reset", reset_layout},
    {"d_bk_dir", choose_backup_dir},
    {"d_bk_dir_reset", default_backup_dir},
    {"d_bk_keep", ask_keep_count},
    {"d_bk_now", backup_now},
    {"d_bk_restore", restore_from_backup},
    {"d_bk_open", open_backup_folder},
    {"open_website", open_website},
};

}  // namespace

std::span<const ExactCommand> data_about_page_commands() {
    return kCommands;
}

// The single source for both the address on the card and the one that is opened, so the two cannot
// differ. The build has to define the macro as text that outlives the returned view, such as a
// string literal.
std::string_view project_website_url() {
    return KX_PROJECT_WEBSITE_URL;
}

}  // namespace kx::ui::settings
