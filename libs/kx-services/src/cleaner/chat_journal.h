#pragma once

// The chat migration's journal ("chat_migration.json" in the data folder) and the report both
// a run and its recovery build.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "kx/core/json/codec.h"
#include "kx/services/reports/clean_report.h"

namespace kx::cleaner::detail {

struct MigrationJournal {
    std::string app_name;
    std::string source;
    std::string destination;
    std::string backup;  // empty before the swap phase
    std::uint64_t total_bytes = 0;
    std::uint64_t total_files = 0;
    std::string phase;  // "copy", "swap" or "reclaim"
    std::string started_at;

    static const json::RecordSchema<MigrationJournal>& json_schema();
};

[[nodiscard]] std::expected<void, std::string> write_journal(const std::filesystem::path& folder,
                                                             const MigrationJournal& journal);
// None when there is no journal; an error when it cannot be read.
[[nodiscard]] std::expected<std::optional<MigrationJournal>, std::string> read_journal(
    const std::filesystem::path& folder);
void remove_journal(const std::filesystem::path& folder);

// The report's kind, detail, totals and three steps from the journal and the copied counts.
void fill_migration_report(reports::CleanReport& report,
                           const MigrationJournal& journal,
                           std::uint64_t bytes,
                           std::uint64_t files,
                           bool reclaimed);

}  // namespace kx::cleaner::detail
