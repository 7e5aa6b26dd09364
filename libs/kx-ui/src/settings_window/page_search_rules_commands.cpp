// The Search page's right column's commands: the two switches, the QuickLook folder, the skipped
// extensions (typed, scrolled, removed, the presets) and the noise names.
#include <array>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "kx/core/language.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/ui/settings_window/page_search_rules.h"
#include "kx/ui/settings_window/settings_flows.h"
#include "kx/ui/settings_window/settings_utilities.h"
#include "page_search_rules_internal.h"

namespace kx::ui::settings {

namespace {

using language::tr;

void flip_outside(SettingsState& state) {
    bool& value = state.config.search.close_on_outside_click;
    value = !value;
}

void flip_quicklook(SettingsState& state) {
    bool& value = state.config.search.use_quicklook;
    value = !value;
}

bool is_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

void choose_quicklook_dir(SettingsState& state) {
    const std::optional<std::string> folder = ask_folder(state, tr("选择 QuickLook 所在目录（含 QuickLook.exe）"));
    if (!folder) {
        return;
    }
    const std::filesystem::path exe = core::path_from_utf8(*folder) / "QuickLook.exe";
    if (!is_file(exe)) {
        state.status = tr("所选目录未找到 QuickLook.exe：") + *folder;
        return;
    }
    config::SearchCfg& search = state.config.search;
    search.quicklook_dir = *folder;
    search.use_quicklook = true;
    state.status = tr("已指定 QuickLook：") + core::path_to_utf8(exe);
}

void clear_quicklook_dir(SettingsState& state) {
    state.config.search.quicklook_dir.clear();
    set_status_tr(state, "已清除手动指定的 QuickLook 目录，改用自动搜索检测");
}

void add_extensions(SettingsState& state) {
    // These two texts stay Chinese in both languages.
    const std::optional<std::string> answer = ask_text(
        state, "添加跳过文件后缀", "输入扩展名（自动补全前导点，多条用空格或逗号分隔，如 .tmp, .psd, log）：", "");
    if (!answer) {
        return;
    }
    std::vector<std::string>& extensions = state.config.search.skip_exts;
    std::size_t added = 0;
    for (std::string& extension : typed_extensions(*answer)) {
        if (!position_ignore_case(extensions, extension)) {
            extensions.push_back(std::move(extension));
            ++added;
        }
    }
    state.status = core::fill_template("+{} ({}: {})",
                                       {std::to_string(added), tr("已跳过后缀"), std::to_string(extensions.size())});
}

void scroll_tags_up(SettingsState& state) {
    if (state.ext_scroll > 0) {
        --state.ext_scroll;
    }
}

void scroll_tags_down(SettingsState& state) {
    if (state.ext_scroll < std::numeric_limits<std::uint64_t>::max()) {
        ++state.ext_scroll;
    }
}

std::uint64_t extension_count(const SettingsState& state) {
    return state.config.search.skip_exts.size();
}

void remove_extension(SettingsState& state, std::uint64_t index) {
    std::vector<std::string>& extensions = state.config.search.skip_exts;
    const std::string removed = extensions[static_cast<std::size_t>(index)];
    (void)erase_at_index(extensions, index);
    state.status = tr("已移除跳过后缀：") + removed;
}

std::uint64_t preset_count(const SettingsState&) {
    return search_rules::skip_presets().size();
}

void toggle_preset(SettingsState& state, std::uint64_t index) {
    const std::span<const std::string> preset =
        search_rules::skip_presets()[static_cast<std::size_t>(index)].extensions;
    std::vector<std::string>& extensions = state.config.search.skip_exts;
    if (all_listed_ignore_case(preset, extensions)) {
        remove_listed_texts(extensions, preset);
        return;
    }
    for (const std::string& extension : preset) {
        if (!position_ignore_case(extensions, extension)) {
            extensions.push_back(extension);
        }
    }
}

std::uint64_t noise_count(const SettingsState&) {
    return search_rules::kNoiseNames.size();
}

void toggle_noise_name(SettingsState& state, std::uint64_t index) {
    const std::string_view name = search_rules::kNoiseNames[static_cast<std::size_t>(index)];
    std::vector<std::string>& names = state.config.search.skip_names;
    if (const std::optional<std::size_t> at = position_ignore_case(names, name)) {
        (void)erase_at_index(names, *at);
        return;
    }
    names.emplace_back(name);
}

constexpr ExactCommand kCommands[] = {
    {"sr_outside", flip_outside},        {"sr_quicklook", flip_quicklook},
    {"sr_ql_dir", choose_quicklook_dir}, {"sr_ql_dir_clear", clear_quicklook_dir},
    {"sr_add_ext", add_extensions},      {"sr_ext_up", scroll_tags_up},
    {"sr_ext_dn", scroll_tags_down},
};

constexpr FamilyCommand kFamilies[] = {
    {"sr_del_ext_", extension_count, remove_extension},
    {"sr_extp_", preset_count, toggle_preset},
    {"sr_namep_", noise_count, toggle_noise_name},
};

}  // namespace

namespace search_rules {

std::span<const SkipPreset> skip_presets() {
    static const std::array<std::string, 4> temp = {".tmp", ".bak", ".old", ".swp"};
    static const std::array<std::string, 4> binaries = {".dll", ".sys", ".pdb", ".cat"};
    static const std::array<std::string, 3> logs = {".log", ".dmp", ".etl"};
    static const std::array<std::string, 3> caches = {".cache", ".db-wal", ".db-shm"};
    static const std::array<std::string, 3> installers = {".msi", ".cab", ".msp"};
    static const std::array<SkipPreset, 5> presets = {{
        {"临时/备份", temp},
        {"系统组件", binaries},
        {"日志/调试", logs},
        {"缓存/索引", caches},
        {"安装包", installers},
    }};
    return presets;
}

}  // namespace search_rules

std::vector<std::string> typed_extensions(std::string_view answer) {
    std::vector<std::string> out;
    for (const std::string& piece : split_token_list(answer)) {
        std::string extension = core::ascii_lower(piece);
        if (!extension.starts_with('.')) {
            extension.insert(extension.begin(), '.');
        }
        out.push_back(std::move(extension));
    }
    return out;
}

std::span<const ExactCommand> search_rules_page_commands() {
    return kCommands;
}

std::span<const FamilyCommand> search_rules_page_families() {
    return kFamilies;
}

}  // namespace kx::ui::settings
