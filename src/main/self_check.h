#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "kx/core/app_info.h"

namespace kx::app {

using core::kAppEdition;
using core::kAppName;
using core::kAppVersion;
inline constexpr std::string_view kBuildDate = core::kAppBuildDate;
inline constexpr std::string_view kArchitecture = "x86_64";
inline constexpr std::string_view kSelfCheckFileName = "quorrel-cb-selfcheck.json";

// The self-check record, in the key order of its file.
struct SelfCheckRecord {
    std::string app;
    std::string edition;
    std::string version;
    std::string build_date;
    std::string runtime;
    std::string config_path;
    std::string os;
};

[[nodiscard]] SelfCheckRecord make_self_check_record(const std::filesystem::path& config_path);

// The record as pretty JSON (two-space indent, keys in record order).
[[nodiscard]] std::string self_check_json(const SelfCheckRecord& record);

// Receives one printed line, newline included.
using LineSink = std::function<void(std::string_view)>;

// The self-check mode: writes the record to `temp_folder`, then prints the version line, the
// configuration line and, when the file was written, its path. Always returns 0.
int run_self_check(const std::filesystem::path& config_path,
                   const std::filesystem::path& temp_folder,
                   const LineSink& print);

}  // namespace kx::app
