#pragma once

// Decides which box shows each Desktop item: pins, the custom rules, the built-in extension
// tables and the unmatched box; custom and recent boxes also collect copies.

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/desktop_model/desktop_item.h"

namespace kx::desktop_model {

// Box id -> its items in display order; one entry for every box whose kind is not "dir".
using Classification = std::map<std::string, std::vector<DesktopItem>>;

// `items` are the entries read from the Desktop folders in `listed_folders`, the folders that
// were listed successfully in this scan. Stale pins are removed from `config.pinned`, but only
// those whose path lies under one of `listed_folders`: a folder that could not be read keeps its
// pins. The caller holds the configuration locked and saves it if the removal is to be kept.
[[nodiscard]] Classification classify_desktop_items(config::AppConfig& config,
                                                    std::span<const DesktopItem> items,
                                                    std::span<const std::filesystem::path> listed_folders,
                                                    LocalTime now);
[[nodiscard]] Classification classify_desktop_items(config::AppConfig& config,
                                                    std::span<const DesktopItem> items,
                                                    std::span<const std::filesystem::path> listed_folders);

// Custom rules are compiled once per change of their texts and shared by every classification
// after it. A "regex" rule whose pattern does not compile, or needs more than
// `regex::kUserRuleMemoryBytes`, matches nothing; `rule_error` says why (logged once per change).
// Why the rule `row` can never match, for the user to read beside it; none when it can.
[[nodiscard]] std::optional<std::string> rule_error(const config::RuleRow& row);

// True when `path` lies inside `folder` (ASCII case ignored, "\" and "/" alike).
[[nodiscard]] bool path_is_under(std::string_view path, std::string_view folder);

// The box of the built-in extension tables ("programs", "documents", "images", "archives")
// for an `ext` such as ".pdf", or empty.
[[nodiscard]] std::string_view builtin_box_for_extension(std::string_view ext);

}  // namespace kx::desktop_model
