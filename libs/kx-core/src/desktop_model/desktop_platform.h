#pragma once

// The platform half behind the neutral desktop item code.
#include "kx/core/desktop_model/desktop_item.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kx::desktop_model::platform {

// The raw text of a "User Shell Folders" value, up to its first NUL; none when the key or value
// is missing or the value does not fit 1024 bytes.
[[nodiscard]] std::optional<std::string> read_shell_folder_value(RegistryHive hive, std::string_view value_name);

// Metadata of the entry, links followed; none when it cannot be read.
[[nodiscard]] std::optional<EntryMetadata> read_entry_metadata(const std::filesystem::path& path);

// The first variable of the environment block whose name equals `name` ignoring ASCII case.
[[nodiscard]] std::optional<std::string> find_env_ignoring_case(std::string_view name);

// Opens the place through its shell ID list; failures are silent.
void open_shell_place(ShellPlace place);

}  // namespace kx::desktop_model::platform
