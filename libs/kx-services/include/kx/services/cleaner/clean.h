#pragma once

// Cleaning: one junk item at a time into an `ItemCleanOutcome`, and the clean sequence that
// cleans every checked item of a list into a `CleanReport`. Deletions are permanent and go
// through the platform's remover only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx/services/cleaner/junk_item.h"
#include "kx/services/cleaner/platform.h"
#include "kx/services/reports/clean_report.h"

namespace kx::cleaner {

// Drive roots and bare drives, the Windows, System32, ProgramData, Program Files (both), Users
// folders by their usual names on any drive, and the platform's own resolved system folders
// and the user's profile. Tested on the spelling and on the platform's identity of the path
// (final path, short names expanded, "." and ".." resolved, case folded), so every spelling of
// a protected folder is protected. Only the whole path counts (its Temp folder is not).
[[nodiscard]] bool is_protected_path(CleanerPlatform& platform, const std::filesystem::path& path);

// Deletes the files below `folder` (with `extensions`: only those), and without a list the
// folders it empties; never enters a reparse point, a protected folder or a folder deeper than
// `kMaxWalkDepth`, and deletes nothing outside `folder`. Deletes nothing when `folder` resolves
// to a protected folder or one holding a protected folder. Adds to the three counters.
void delete_tree(CleanerPlatform& platform,
                 const std::filesystem::path& folder,
                 const std::optional<std::vector<std::string>>& extensions,
                 unsigned depth,
                 std::uint64_t& freed,
                 std::uint64_t& cleaned,
                 std::uint64_t& skipped);

// Cleans one item by the rule of its kind; every failure ends in the outcome's numbers and
// status. May block for long (big trees, DISM and powercfg, which run without a time limit).
[[nodiscard]] reports::ItemCleanOutcome execute_clean_rule(CleanerPlatform& platform, const JunkItem& item);

// Makes drive C's gain between the report's first and last drive samples its freed total when
// that is larger and a component-store or hibernation clean of the report succeeded.
void apply_drive_c_gain(reports::CleanReport& report);

using CleanProgress = std::function<void(unsigned done, unsigned total, const std::string& text)>;

// Cleans the checked items in list order, measures each again afterwards and returns the
// report of the run (saving it is the caller's). The freed total becomes the gain of drive C
// when that is larger and a component-store or hibernation clean succeeded.
[[nodiscard]] reports::CleanReport run_clean_sequence(CleanerPlatform& platform,
                                                      std::vector<JunkItem>& items,
                                                      const CleanProgress& on_progress);
[[nodiscard]] reports::CleanReport run_clean_sequence(std::vector<JunkItem>& items, const CleanProgress& on_progress);

}  // namespace kx::cleaner
