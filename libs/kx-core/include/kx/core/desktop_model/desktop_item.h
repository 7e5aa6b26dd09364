#pragma once

// One entry on the Desktop as the boxes see it, the two Desktop folders, the fixed shell places
// of the system box, ordering, opening and box-id aliases.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/config/boxes.h"
#include "kx/core/env.h"

namespace kx::desktop_model {

// Local wall-clock time (no zone), to the nanosecond.
using LocalTime = std::chrono::local_time<std::chrono::nanoseconds>;

// The current local time.
[[nodiscard]] LocalTime local_now();
// An instant as local time; none when it falls outside the range `LocalTime` can hold.
[[nodiscard]] std::optional<LocalTime> to_local_time(std::chrono::system_clock::time_point instant);

struct DesktopItem {
    std::string path;          // UTF-8; a `qv-sys://` id or a known-folder path for a system item
    std::string name;          // file name with extension
    std::string display_name;  // the stem for ".lnk" and ".url", else `name`
    std::string ext;           // ".pdf": ASCII lower case with its dot; empty for folders
    LocalTime modified{};
    std::int64_t size = 0;  // bytes; 0 for folders and system items
    bool is_dir = false;
    bool missing = false;  // a placeholder for a pinned path that cannot be read

    bool operator==(const DesktopItem&) const = default;
};

// What the file system says of an entry (links followed).
struct EntryMetadata {
    bool is_dir = false;  // a directory that is not a symbolic link
    std::int64_t size = 0;
    std::optional<std::chrono::system_clock::time_point> last_write;  // none when out of range
};

// Builds the item from its path and metadata; none when the path has no final component. A
// last-write time that gives no local date takes `now`.
[[nodiscard]] std::optional<DesktopItem> make_desktop_item(const std::filesystem::path& path,
                                                           const EntryMetadata& metadata,
                                                           LocalTime now);
// Reads the entry's metadata and builds its item; none when the metadata cannot be read.
[[nodiscard]] std::optional<DesktopItem> read_desktop_item(const std::filesystem::path& path);

// "." and the extension of a file name in ASCII lower case ("archive.tar.GZ" -> ".gz"); empty
// without one. A leading dot alone (".gitignore") or a trailing one is no extension.
[[nodiscard]] std::string file_extension(std::string_view file_name);

// Replaces each %NAME% by the variable `lookup` finds; "%%", an unknown name and an unclosed
// "%" stay as written.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
[[nodiscard]] std::string expand_env_references(std::string_view text, const EnvLookup& lookup);
// The process environment: the name as given, else the first variable whose name equals it
// ignoring ASCII case.
[[nodiscard]] std::optional<std::string> lookup_env_ignoring_case(std::string_view name);

enum class RegistryHive { CurrentUser, LocalMachine };

// A shell-folder value as read: text up to its first NUL, %NAME% expanded, trimmed. The folder
// when that is an existing directory, else none.
[[nodiscard]] std::optional<std::filesystem::path> shell_folder_from_value(std::string_view value);
// The value `value_name` of "User Shell Folders" under `hive` through `shell_folder_from_value`.
// None when the key or value is missing or does not fit 1024 bytes (always none natively).
[[nodiscard]] std::optional<std::filesystem::path> read_shell_folder(RegistryHive hive, std::string_view value_name);

// The user's Desktop: the shell folder "Desktop", else USERPROFILE\Desktop, else
// C:\Users\Default\Desktop. Never fails.
[[nodiscard]] std::filesystem::path user_desktop_dir();
// The public Desktop: "Common Desktop" of the machine, else PUBLIC\Desktop, else
// C:\Users\Public\Desktop.
[[nodiscard]] std::filesystem::path public_desktop_dir();

// The known folder as UTF-8; when the system gives none (or blank text), USERPROFILE (else
// C:\Users\Default) joined with `fallback_sub_folder`.
[[nodiscard]] std::string known_folder_path(core::KnownFolder folder, std::string_view fallback_sub_folder);

inline constexpr std::string_view kSystemItemScheme = "qv-sys://";
inline constexpr std::string_view kThisPcId = "qv-sys://this-pc";
inline constexpr std::string_view kNetworkId = "qv-sys://network";
inline constexpr std::string_view kRecycleBinId = "qv-sys://recycle-bin";
inline constexpr std::string_view kControlPanelId = "qv-sys://control-panel";
inline constexpr std::string_view kGodModeId = "qv-sys://god-mode";
// The shell parsing name of the all-settings folder.
inline constexpr std::string_view kGodModeParsingName = "shell:::{ED7BA470-8E54-465E-825C-99712043E01C}";

// The eight items of a system box, named in the UI language of this moment, dated now.
[[nodiscard]] std::vector<DesktopItem> system_items();
// True when `text` begins with "qv-sys://" in any ASCII case.
[[nodiscard]] bool is_system_item_path(std::string_view text);

// The shell places behind the `qv-sys://` ids.
enum class ShellPlace { ComputerFolder, NetworkFolder, RecycleBinFolder, ControlPanelFolder, GodMode };
// The place of one of the five `qv-sys://` ids (ASCII case ignored), else none.
[[nodiscard]] std::optional<ShellPlace> system_item_place(std::string_view id);

// Opens a system item or a path: a `qv-sys://` place through its shell ID list, anything else
// with `shell_open` and the verb "open". Blank text does nothing; failures are silent.
void open_system_item(std::string_view text);
// Opens a file, folder or address through the shell seam (an empty verb or parameters passes
// none). True when the shell accepted it.
bool shell_open(std::string_view file, std::string_view verb, std::string_view parameters);

// Orders `items` in place by a box's `sort` ("type", "size", "mtime", anything else by name).
// Stable.
void sort_desktop_items(std::vector<DesktopItem>& items, std::string_view sort_key);

using BoxIdSet = std::set<std::string, std::less<>>;
// The canonical id of an alias ("apps" -> "programs", ASCII case ignored), other text as written;
// that id when `valid` holds it, else none.
[[nodiscard]] std::optional<std::string> resolve_box_id(std::string_view id, const BoxIdSet& valid);

// The boxes whose `kind` is not "dir" (ASCII case ignored) and that are visible, in order. The
// references point into `boxes`.
[[nodiscard]] std::vector<std::reference_wrapper<const config::BoxSpec>> visible_category_boxes(
    std::span<const config::BoxSpec> boxes);

}  // namespace kx::desktop_model
