#include "kx/core/desktop_model/desktop_item.h"

#include "desktop_platform.h"
#include "kx/core/config/rules.h"
#include "kx/core/language.h"
#include "kx/core/native/shell.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/core/time_format.h"

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>
#include <tuple>
#include <utility>

namespace kx::desktop_model {
namespace {

namespace fs = std::filesystem;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::string_view kDefaultProfile = "C:\\Users\\Default";

struct Alias {
    std::string_view alias;
    std::string_view canonical;
};

constexpr std::array<Alias, 19> kBoxAliases = {{
    {"programs", "programs"},   {"app", "programs"},      {"apps", "programs"},  {"shortcuts", "programs"},
    {"documents", "documents"}, {"doc", "documents"},     {"docs", "documents"}, {"folders", "folders"},
    {"dir", "folders"},         {"dirs", "folders"},      {"images", "images"},  {"pics", "images"},
    {"photos", "images"},       {"archives", "archives"}, {"zips", "archives"},  {"archive", "archives"},
    {"recent", "recent"},       {"other", "other"},       {"misc", "other"},
}};

struct SystemPlaceId {
    std::string_view id;
    ShellPlace place;
};

constexpr std::array<SystemPlaceId, 5> kSystemPlaces = {{
    {kThisPcId, ShellPlace::ComputerFolder},
    {kNetworkId, ShellPlace::NetworkFolder},
    {kRecycleBinId, ShellPlace::RecycleBinFolder},
    {kControlPanelId, ShellPlace::ControlPanelFolder},
    {kGodModeId, ShellPlace::GodMode},
}};

[[nodiscard]] std::optional<std::string> non_blank_env(std::string_view name) {
    std::optional<std::string> value = core::get_env(name);
    if (!value || core::trim_ascii(*value).empty()) {
        return std::nullopt;
    }
    return value;
}

// The last component, also of a path that ends in a separator; none for a root, "." or "..".
[[nodiscard]] std::optional<fs::path> final_component(const fs::path& path) {
    fs::path name = path.filename();
    if (name.empty() && path.has_relative_path()) {
        name = path.parent_path().filename();
    }
    if (name.empty() || name == "." || name == "..") {
        return std::nullopt;
    }
    return name;
}

[[nodiscard]] DesktopItem system_item(std::string path,
                                      std::string_view chinese,
                                      std::string_view english,
                                      bool english_ui,
                                      LocalTime now) {
    DesktopItem item;
    item.path = std::move(path);
    item.name = std::string(english_ui ? english : chinese);
    item.display_name = item.name;
    item.modified = now;
    item.is_dir = true;
    return item;
}

template <class Key>
void sort_by_key(std::vector<DesktopItem>& items, Key key_of) {
    using KeyType = decltype(key_of(items.front()));
    std::vector<std::pair<KeyType, DesktopItem>> keyed;
    keyed.reserve(items.size());
    for (DesktopItem& item : items) {
        KeyType key = key_of(item);
        keyed.emplace_back(std::move(key), std::move(item));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i) {
        items[i] = std::move(keyed[i].second);
    }
}

}  // namespace

std::optional<LocalTime> to_local_time(std::chrono::system_clock::time_point instant) {
    const core::CivilTime civil = core::to_local_civil(instant);
    const std::int64_t days = core::days_from_civil(civil.year, civil.month, civil.day);
    constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
    const std::int64_t day_seconds = civil.hour * 3600 + civil.minute * 60 + civil.second;
    if (days > kMaxSeconds / 86400 || days < -kMaxSeconds / 86400) {
        return std::nullopt;
    }
    const std::int64_t local_seconds = days * 86400 + day_seconds;
    if (local_seconds > kMaxSeconds || local_seconds < -kMaxSeconds) {
        return std::nullopt;
    }
    const nanoseconds fraction = instant - std::chrono::floor<seconds>(instant);
    return LocalTime(std::chrono::duration_cast<nanoseconds>(seconds(local_seconds)) + fraction);
}

LocalTime local_now() {
    return to_local_time(std::chrono::system_clock::now()).value_or(LocalTime{});
}

std::string file_extension(std::string_view file_name) {
    const size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == file_name.size()) {
        return {};
    }
    return core::ascii_lower(file_name.substr(dot));
}

std::optional<DesktopItem> make_desktop_item(const fs::path& path, const EntryMetadata& metadata, LocalTime now) {
    const std::optional<fs::path> component = final_component(path);
    if (!component) {
        return std::nullopt;
    }
    DesktopItem item;
    item.path = core::path_to_utf8(path);
    item.name = core::path_to_utf8(*component);
    item.is_dir = metadata.is_dir;
    item.ext = item.is_dir ? std::string() : file_extension(item.name);
    item.display_name = item.name;
    if (item.ext == ".lnk" || item.ext == ".url") {
        item.display_name.resize(item.name.size() - item.ext.size());
    }
    item.size = item.is_dir ? 0 : metadata.size;
    std::optional<LocalTime> modified;
    if (metadata.last_write) {
        modified = to_local_time(*metadata.last_write);
    }
    item.modified = modified.value_or(now);
    return item;
}

std::optional<DesktopItem> read_desktop_item(const fs::path& path) {
    const std::optional<EntryMetadata> metadata = platform::read_entry_metadata(path);
    if (!metadata) {
        return std::nullopt;
    }
    return make_desktop_item(path, *metadata, local_now());
}

std::string expand_env_references(std::string_view text, const EnvLookup& lookup) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find('%', at);
        if (open == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, open - at));
        const size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) {
            out.append(text.substr(open));
            break;
        }
        const std::string_view name = text.substr(open + 1, close - open - 1);
        std::optional<std::string> value;
        if (!name.empty()) {
            value = lookup(name);
        }
        if (value) {
            out.append(*value);
        } else {
            out.append(text.substr(open, close - open + 1));
        }
        at = close + 1;
    }
    return out;
}

std::optional<std::string> lookup_env_ignoring_case(std::string_view name) {
    if (std::optional<std::string> direct = core::get_env(name)) {
        return direct;
    }
    return platform::find_env_ignoring_case(name);
}

std::optional<fs::path> shell_folder_from_value(std::string_view value) {
    value = value.substr(0, value.find('\0'));
    const std::string expanded = expand_env_references(value, lookup_env_ignoring_case);
    const std::string_view trimmed = core::trim_ascii(expanded);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    fs::path folder = core::path_from_utf8(trimmed);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return std::nullopt;
    }
    return folder;
}

std::optional<fs::path> read_shell_folder(RegistryHive hive, std::string_view value_name) {
    const std::optional<std::string> value = platform::read_shell_folder_value(hive, value_name);
    if (!value) {
        return std::nullopt;
    }
    return shell_folder_from_value(*value);
}

fs::path user_desktop_dir() {
    if (std::optional<fs::path> folder = read_shell_folder(RegistryHive::CurrentUser, "Desktop")) {
        return *folder;
    }
    if (std::optional<std::string> profile = non_blank_env("USERPROFILE")) {
        return core::path_from_utf8(*profile) / "Desktop";
    }
    return core::path_from_utf8("C:\\Users\\Default\\Desktop");
}

fs::path public_desktop_dir() {
    if (std::optional<fs::path> folder = read_shell_folder(RegistryHive::LocalMachine, "Common Desktop")) {
        return *folder;
    }
    if (std::optional<std::string> public_root = non_blank_env("PUBLIC")) {
        return core::path_from_utf8(*public_root) / "Desktop";
    }
    return core::path_from_utf8("C:\\Users\\Public\\Desktop");
}

std::string known_folder_path(core::KnownFolder folder, std::string_view fallback_sub_folder) {
    if (std::expected<fs::path, std::string> known = core::known_folder(folder); known) {
        std::string text = core::path_to_utf8(*known);
        if (!core::trim_ascii(text).empty()) {
            return text;
        }
    }
    const std::string profile = non_blank_env("USERPROFILE").value_or(std::string(kDefaultProfile));
    return core::path_to_utf8(core::path_from_utf8(profile) / core::path_from_utf8(fallback_sub_folder));
}

std::vector<DesktopItem> system_items() {
    const bool english = language::EnglishUi.load();
    const LocalTime now = local_now();
    std::vector<DesktopItem> items;
    items.reserve(8);
    items.push_back(system_item(std::string(kThisPcId), "此电脑", "This PC", english, now));
    items.push_back(system_item(std::string(kNetworkId), "网上邻居", "Network", english, now));
    items.push_back(system_item(std::string(kRecycleBinId), "回收站", "Recycle Bin", english, now));
    items.push_back(system_item(known_folder_path(core::KnownFolder::Documents, "Documents"), "我的文档", "Documents",
                                english, now));
    items.push_back(
        system_item(known_folder_path(core::KnownFolder::Pictures, "Pictures"), "我的图片", "Pictures", english, now));
    items.push_back(system_item(known_folder_path(core::KnownFolder::Downloads, "Downloads"), "我的下载", "Downloads",
                                english, now));
    items.push_back(system_item(std::string(kControlPanelId), "控制面板", "Control Panel", english, now));
    items.push_back(system_item(std::string(kGodModeId), "上帝模式", "God Mode", english, now));
    return items;
}

bool is_system_item_path(std::string_view text) {
    return core::starts_with_ascii_ci(text, kSystemItemScheme);
}

std::optional<ShellPlace> system_item_place(std::string_view id) {
    for (const SystemPlaceId& entry : kSystemPlaces) {
        if (core::iequals_ascii(id, entry.id)) {
            return entry.place;
        }
    }
    return std::nullopt;
}

void open_system_item(std::string_view text) {
    const std::string_view trimmed = core::trim_ascii(text);
    if (trimmed.empty()) {
        return;
    }
    if (const std::optional<ShellPlace> place = system_item_place(trimmed)) {
        platform::open_shell_place(*place);
        return;
    }
    (void)shell_open(trimmed, "open", "");
}

bool shell_open(std::string_view file, std::string_view verb, std::string_view parameters) {
    core::native::ShellLaunch request;
    request.verb = std::string(verb);
    request.file = core::path_from_utf8(file);
    request.parameters = std::string(parameters);
    request.show = core::native::WindowShow::Normal;
    return core::native::shell_launcher().launch(request).has_value();
}

void sort_desktop_items(std::vector<DesktopItem>& items, std::string_view sort_key) {
    if (items.empty()) {
        return;
    }
    const std::string key = core::ascii_lower(sort_key);
    if (key == "size") {
        std::stable_sort(items.begin(), items.end(),
                         [](const DesktopItem& a, const DesktopItem& b) { return a.size > b.size; });
        return;
    }
    if (key == "mtime") {
        std::stable_sort(items.begin(), items.end(),
                         [](const DesktopItem& a, const DesktopItem& b) { return a.modified > b.modified; });
        return;
    }
    if (key == "type") {
        // Folders (false) sort before files (true).
        sort_by_key(items, [](const DesktopItem& item) {
            return std::tuple(!item.is_dir, item.ext, config::unicode_lower(item.display_name));
        });
        return;
    }
    sort_by_key(items, [](const DesktopItem& item) { return config::unicode_lower(item.display_name); });
}

std::optional<std::string> resolve_box_id(std::string_view id, const BoxIdSet& valid) {
    std::string resolved(id);
    for (const Alias& alias : kBoxAliases) {
        if (core::iequals_ascii(id, alias.alias)) {
            resolved = std::string(alias.canonical);
            break;
        }
    }
    if (!valid.contains(resolved)) {
        return std::nullopt;
    }
    return resolved;
}

std::vector<std::reference_wrapper<const config::BoxSpec>> visible_category_boxes(
    std::span<const config::BoxSpec> boxes) {
    std::vector<std::reference_wrapper<const config::BoxSpec>> visible;
    for (const config::BoxSpec& box : boxes) {
        if (!config::is_folder_box(box) && box.visible) {
            visible.emplace_back(box);
        }
    }
    return visible;
}

}  // namespace kx::desktop_model
