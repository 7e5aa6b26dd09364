#include "kx/services/ntp/ntp_sync.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "kx/core/config/normalize.h"
#include "kx/core/config/store.h"
#include "kx/core/diagnostics.h"
#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"

namespace kx::ntp {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kBuiltinServersVariable = "KX_NTP_BUILTIN_SERVERS";
constexpr std::string_view kConfigFileName = "config.cobalt.json";

std::vector<std::string> split_server_list(std::string_view text) {
    std::vector<std::string> servers;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view name = core::trim_ascii(text.substr(0, comma));
        if (!name.empty()) {
            servers.emplace_back(name);
        }
        if (comma == std::string_view::npos) {
            return servers;
        }
        text.remove_prefix(comma + 1);
    }
}

NtpQueryResult query_with(const NtpSyncDeps& deps, std::string_view server) {
    return deps.query ? deps.query(server, kSyncTimeoutMs) : ntp_query(server, kSyncTimeoutMs);
}

// The first answer that counts of a ranked list, if any.
std::optional<NtpQueryResult> first_ok(const std::vector<NtpQueryResult>& ranked) {
    const auto found = std::find_if(ranked.begin(), ranked.end(), [](const NtpQueryResult& r) { return r.ok; });
    if (found == ranked.end()) {
        return std::nullopt;
    }
    return *found;
}

NtpQueryResult choose_result(const config::NtpCfg& ntp, const NtpSyncDeps& deps) {
    const std::string_view pinned = core::trim_white_space(ntp.lan_pinned);
    if (!pinned.empty()) {
        return query_with(deps, pinned);
    }
    if (!ntp.servers.empty()) {
        if (std::optional<NtpQueryResult> answer = first_ok(ntp_query_all(ntp.servers, kSyncTimeoutMs, deps.query))) {
            return std::move(*answer);
        }
    }
    const std::vector<std::string> builtin = deps.builtin_servers ? deps.builtin_servers() : builtin_ntp_servers();
    if (std::optional<NtpQueryResult> answer = first_ok(ntp_query_all(builtin, kSyncTimeoutMs, deps.query))) {
        return std::move(*answer);
    }
    return NtpQueryResult{.server = "",
                          .detail = std::string(kNoServerAnswered),
                          .offset_ms = 0,
                          .rtt_ms = -1,
                          .ok = false,
                          .stratum = 0};
}

std::expected<void, std::string> set_clock(const NtpQueryResult& measured, const NtpSyncDeps& deps) {
    SystemClockSetter& setter = deps.clock_setter != nullptr ? *deps.clock_setter : system_clock_setter();
    const std::chrono::system_clock::time_point now = deps.utc_now ? deps.utc_now() : std::chrono::system_clock::now();
    const auto target = now + std::chrono::milliseconds(measured.offset_ms);
    if (std::expected<void, std::string> privilege = setter.enable_privilege(); !privilege) {
        return privilege;
    }
    return setter.set_system_time(core::to_utc_civil(target));
}

// Sets the clock from `result` and checks it with a second exchange; `result` becomes the
// outcome of the whole step.
void apply_result(NtpQueryResult& result, const NtpSyncDeps& deps) {
    if (std::expected<void, std::string> set = set_clock(result, deps); !set) {
        result.ok = false;
        result.detail =
            core::fill_template("测得 {} ms，但写入系统时间失败：{}", {signed_text(result.offset_ms), set.error()});
        return;
    }
    const NtpQueryResult check = query_with(deps, result.server);
    if (check.ok && (check.offset_ms > kResidualLogMs || check.offset_ms < -kResidualLogMs)) {
        core::diag_log(
            core::fill_template("NTP 校时后残差 {} ms ({})", {std::to_string(check.offset_ms), check.server}));
    }
    const std::string residual =
        check.ok ? core::fill_template(" · 校准后残差 {} ms", {signed_text(check.offset_ms)}) : std::string();
    result.detail = core::fill_template("已校准 {} ms · 延迟 {} ms{}",
                                        {signed_text(result.offset_ms), std::to_string(result.rtt_ms), residual});
}

std::string local_now_text(const NtpSyncDeps& deps) {
    return deps.local_time_text ? deps.local_time_text()
                                : core::format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
}

// The configuration of the scheduled run: a missing, unreadable or damaged file gives defaults.
config::AppConfig read_task_config(const fs::path& data_dir) {
    const std::expected<std::string, std::string> bytes =
        core::read_file(data_dir / core::path_from_utf8(kConfigFileName));
    if (!bytes) {
        return config::AppConfig{};
    }
    std::expected<config::AppConfig, std::string> parsed = config::parse_config_file_text(*bytes);
    if (!parsed) {
        return config::AppConfig{};
    }
    config::normalize_config(*parsed);
    return std::move(*parsed);
}

// Collects the results of the query threads in the order they finish.
struct Collector {
    std::mutex mutex;
    std::vector<NtpQueryResult> results;
};

}  // namespace

std::vector<std::string> builtin_ntp_servers() {
    if (const std::optional<std::string> set = core::get_env(kBuiltinServersVariable)) {
        std::vector<std::string> servers = split_server_list(*set);
        if (!servers.empty()) {
            return servers;
        }
    }
    return ntp_servers_as_built();
}

std::vector<std::string> ntp_servers_as_built() {
    return split_server_list(KX_NTP_BUILTIN_SERVERS);
}

void rank_ntp_results(std::vector<NtpQueryResult>& results) {
    const auto key = [](const NtpQueryResult& r) { return r.ok ? r.rtt_ms : std::numeric_limits<std::int32_t>::max(); };
    std::stable_sort(results.begin(), results.end(),
                     [&key](const NtpQueryResult& a, const NtpQueryResult& b) { return key(a) < key(b); });
}

std::vector<NtpQueryResult> ntp_query_all(std::span<const std::string> servers,
                                          std::uint64_t timeout_ms,
                                          const NtpQueryFunction& query) {
    const NtpQueryFunction ask =
        query ? query : [](std::string_view server, std::uint64_t ms) { return ntp_query(server, ms); };
    Collector collector;
    const auto run_one = [&collector, &ask, timeout_ms](const std::string& server) {
        NtpQueryResult result = ask(server, timeout_ms);
        std::lock_guard lock(collector.mutex);
        collector.results.push_back(std::move(result));
    };
    std::vector<std::thread> workers;
    workers.reserve(servers.size());
    for (const std::string& server : servers) {
        try {
            workers.emplace_back(run_one, std::cref(server));
        } catch (const std::system_error&) {
            // No thread to be had: this one is asked here instead.
            run_one(server);
        }
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    rank_ntp_results(collector.results);
    return std::move(collector.results);
}

void record_ntp_result(config::NtpCfg& ntp, const NtpQueryResult& result, std::string local_time) {
    config::record_ntp_result(ntp,
                              config::NtpRecord{.time = std::move(local_time),
                                                .server = result.server,
                                                .offset_ms = result.offset_ms,
                                                .rtt_ms = result.rtt_ms,
                                                .ok = result.ok,
                                                .detail = result.detail},
                              config::NtpResultSource::Application);
}

NtpQueryResult ntp_sync(config::NtpCfg& ntp, bool apply, const NtpSyncDeps& deps) {
    NtpQueryResult result = choose_result(ntp, deps);
    if (result.ok && apply) {
        apply_result(result, deps);
    }
    record_ntp_result(ntp, result, local_now_text(deps));
    return result;
}

const json::RecordSchema<NtpTaskResultFile>& NtpTaskResultFile::json_schema() {
    using R = NtpTaskResultFile;
    using json::field;
    static const json::RecordSchema<R> schema("NtpTaskResultFile", {
                                                                       field("time", &R::time),
                                                                       field("ok", &R::ok),
                                                                       field("server", &R::server),
                                                                       field("route", &R::route),
                                                                       field("offset_ms", &R::offset_ms),
                                                                       field("rtt_ms", &R::rtt_ms),
                                                                       field("detail", &R::detail),
                                                                       field("best_server", &R::best_server),
                                                                       field("best_rtt_ms", &R::best_rtt_ms),
                                                                       field("exe", &R::exe),
                                                                   });
    return schema;
}

std::vector<std::string> time_source_names(std::span<const NtpQueryResult> results) {
    std::vector<std::string> names;
    names.reserve(results.size());
    for (const NtpQueryResult& result : results) {
        names.push_back(result.server);
    }
    return names;
}

const NtpQueryResult* find_time_source(std::span<const NtpQueryResult> results, std::string_view server) {
    const auto found =
        std::find_if(results.begin(), results.end(), [server](const NtpQueryResult& r) { return r.server == server; });
    return found == results.end() ? nullptr : &*found;
}

std::expected<NtpQueryResult, std::string> run_ntp_sync_task(const fs::path& data_dir, const NtpSyncDeps& deps) {
    // The run has rights the folder's owner lacks: a folder that is a link is not used at all.
    if (std::expected<void, std::string> folder = core::check_folder_not_linked(data_dir); !folder) {
        return std::unexpected(folder.error());
    }
    config::AppConfig config = read_task_config(data_dir);
    NtpQueryResult result = ntp_sync(config.ntp, true, deps);
    const NtpTaskResultFile file{.time = local_now_text(deps),
                                 .ok = result.ok,
                                 .server = result.server,
                                 .route = "task",
                                 .offset_ms = result.offset_ms,
                                 .rtt_ms = result.rtt_ms,
                                 .detail = result.detail,
                                 .best_server = config.ntp.best_server,
                                 .best_rtt_ms = config.ntp.best_rtt_ms,
                                 .exe = core::path_to_utf8(core::current_exe_path())};
    std::string text;
    json::write_json(file, text, json::JsonStyle::Pretty);
    if (std::expected<void, std::string> written = core::write_file_replacing_no_follow(data_dir, kNtpResultFileName, text);
        !written) {
        return std::unexpected(written.error());
    }
    return result;
}

std::optional<config::NtpRecord> merge_ntp_sync_result(config::NtpCfg& ntp, std::string_view text) {
    std::expected<NtpTaskResultFile, std::string> parsed = json::parse_json<NtpTaskResultFile>(text);
    if (!parsed) {
        core::diag_log_warn(std::string(kNtpResultFileName) + " 无法解析: " + parsed.error());
        return std::nullopt;
    }
    NtpTaskResultFile& r = *parsed;
    config::NtpRecord record{.time = std::move(r.time),
                             .server = std::move(r.server),
                             .offset_ms = r.offset_ms,
                             .rtt_ms = r.rtt_ms,
                             .ok = r.ok,
                             .detail = std::move(r.detail)};
    config::record_ntp_result(ntp, record, config::NtpResultSource::BackgroundRun);
    return record;
}

std::optional<config::NtpRecord> pick_up_ntp_sync_result(config::NtpCfg& ntp, const fs::path& data_dir) {
    const fs::path file = data_dir / core::path_from_utf8(kNtpResultFileName);
    std::expected<std::string, std::string> text = core::read_file(file);
    if (!text) {
        return std::nullopt;
    }
    std::error_code ec;
    fs::remove(file, ec);
    return merge_ntp_sync_result(ntp, *text);
}

}  // namespace kx::ntp
