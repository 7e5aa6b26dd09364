#pragma once

// Time synchronisation over `ntp_query`: the parallel query of a server list, choosing the answer
// that counts, setting the system clock from it, recording every outcome in `NtpCfg`, and the
// headless run of the scheduled task that leaves its result in "ntp-sync-result.json".
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/config/online.h"
#include "kx/core/json/codec.h"
#include "kx/core/time_format.h"
#include "kx/services/ntp/sntp.h"

namespace kx::ntp {

// The time-out of every exchange of a synchronisation or measurement.
inline constexpr std::uint64_t kSyncTimeoutMs = 1500;
// A residual offset after setting the clock beyond this is logged.
inline constexpr std::int64_t kResidualLogMs = 200;
inline constexpr std::string_view kNtpResultFileName = "ntp-sync-result.json";
inline constexpr std::string_view kNoServerAnswered = "所有 NTP 服务器均无响应";
inline constexpr std::string_view kNoPrivilegeError = "缺少修改系统时间权限（需要管理员身份）";

// The servers asked when neither a pinned server nor the user's list gives an answer: the
// `KX_NTP_BUILTIN_SERVERS` variable (comma-separated) when it holds any name, else the list
// this program was built with. An endpoint setting, so that tests point it at loopback.
[[nodiscard]] std::vector<std::string> builtin_ntp_servers();
// The list this program was built with, whatever the variable says.
[[nodiscard]] std::vector<std::string> ntp_servers_as_built();

// The one way the system clock changes. The real one refuses (with an error, never a change)
// in a test run, while `KX_DRYRUN` is set, and in the native build.
class SystemClockSetter {
public:
    virtual ~SystemClockSetter() = default;
    // Enables the system-time privilege of the process. An error stops the change.
    [[nodiscard]] virtual std::expected<void, std::string> enable_privilege() = 0;
    // Sets the clock to `utc` (year to millisecond, day of week, in UTC).
    [[nodiscard]] virtual std::expected<void, std::string> set_system_time(const core::CivilTime& utc) = 0;
};
[[nodiscard]] SystemClockSetter& system_clock_setter();

using NtpQueryFunction = std::function<NtpQueryResult(std::string_view server, std::uint64_t timeout_ms)>;

struct NtpSyncDeps {
    NtpQueryFunction query;                                          // empty: `ntp_query`
    std::function<std::vector<std::string>()> builtin_servers;       // empty: `builtin_ntp_servers`
    SystemClockSetter* clock_setter = nullptr;                       // null: `system_clock_setter()`
    std::function<std::chrono::system_clock::time_point()> utc_now;  // empty: system_clock
    std::function<std::string()> local_time_text;                    // empty: local "%Y-%m-%d %H:%M:%S"
};

// Successes first, fastest first; failures after them. Stable: ties keep their order.
void rank_ntp_results(std::vector<NtpQueryResult>& results);

// Asks every server at once, one thread each (a server listed twice is asked twice), and returns
// the results ranked, ties in the order they completed. Blocks until every query has ended.
[[nodiscard]] std::vector<NtpQueryResult> ntp_query_all(std::span<const std::string> servers,
                                                        std::uint64_t timeout_ms,
                                                        const NtpQueryFunction& query = {});

// Measures against a pinned server alone, else the user's list, else the built-in list, and
// with `apply` sets the clock from an answer and checks it with a second exchange. The result
// is recorded into `ntp` (the caller saves it and holds whatever lock guards it). Blocks for up
// to two parallel queries and one more exchange.
[[nodiscard]] NtpQueryResult ntp_sync(config::NtpCfg& ntp, bool apply, const NtpSyncDeps& deps = {});

// Stores one outcome with the local time as its `time`.
void record_ntp_result(config::NtpCfg& ntp, const NtpQueryResult& result, std::string local_time);

// The server name of each result, in order.
[[nodiscard]] std::vector<std::string> time_source_names(std::span<const NtpQueryResult> results);
// The first result whose server name equals `server` exactly; null when none does.
[[nodiscard]] const NtpQueryResult* find_time_source(std::span<const NtpQueryResult> results, std::string_view server);

// "ntp-sync-result.json". Load bearing: declaration order is the key order of the file.
struct NtpTaskResultFile {
    std::string time;
    bool ok = false;
    std::string server;
    std::string route = "task";
    std::int64_t offset_ms = 0;
    std::int32_t rtt_ms = -1;
    std::string detail;
    std::string best_server;
    std::int32_t best_rtt_ms = -1;
    std::string exe;

    static const json::RecordSchema<NtpTaskResultFile>& json_schema();
};

// The scheduled run: reads the configuration of `data_dir` leniently (defaults when it cannot be
// read or parsed), synchronises with apply on, and writes the result file there, replacing an
// earlier one in one step without following a link. The configuration is not saved. Returns the
// result; the error is the file write's, or the refusal of a data folder that is a link or lies
// below one (then nothing is asked or written).
[[nodiscard]] std::expected<NtpQueryResult, std::string> run_ntp_sync_task(const std::filesystem::path& data_dir,
                                                                           const NtpSyncDeps& deps = {});

// Records the result file's text into `ntp` as a background run's outcome; the record stored, or
// none (nothing changed, a warning logged) when the text does not parse.
std::optional<config::NtpRecord> merge_ntp_sync_result(config::NtpCfg& ntp, std::string_view text);

// Reads and deletes the result file of `data_dir` (also one that does not parse), then merges it.
// The record stored, or none when there was no readable file or it did not parse.
std::optional<config::NtpRecord> pick_up_ntp_sync_result(config::NtpCfg& ntp, const std::filesystem::path& data_dir);

}  // namespace kx::ntp
