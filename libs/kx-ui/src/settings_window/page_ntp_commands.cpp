// The NTP Sync page's commands: the switches, the interval, custom servers, pinning a LAN server,
// the speed test, sync now and the background task (directly when elevated, otherwise through an
// elevated copy of the program).
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kx/core/config/data_dir.h"
#include "kx/core/env.h"
#include "kx/core/language.h"
#include "kx/core/native/elevation.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/services/ntp/ntp_sync.h"
#include "kx/services/tasks/tasks.h"
#include "kx/ui/settings_window/page_ntp.h"
#include "kx/ui/settings_window/settings_elevated.h"
#include "kx/ui/settings_window/settings_flows.h"
#include "kx/ui/settings_window/settings_utilities.h"

namespace kx::ui::settings {

namespace {

using language::tr;

// Turns clicks on the page into changes of the working config, calls to service hooks and a status
// text. The two command tables map zone ids to handlers, so their ids have to match those the
// painter registers. The speed test fills the result rows and the LAN list, which the painter
// shows and pin_lan indexes. The sync and task handlers branch on elevation: an elevated process
// calls the hook itself, otherwise an elevated copy is run and its outcome read back.
constexpr std::array<std::int32_t, 5> kIntervals = {1, 3, 6, 12, 24};

// The member is a template argument, so each switch becomes a plain function without captures that
// fits the command table.
template <bool config::NtpCfg::*Field>
void flip(SettingsState& state) {
    bool& value = state.config.ntp.*Field;
    value = !value;
}

void cycle_interval(SettingsState& state) {
    std::int32_t& hours = state.config.ntp.interval_hours;
    // Only the wanted interval changes; a registered task keeps its own until register_task runs.
    hours = next_ntp_interval(hours);
}

void add_custom(SettingsState& state) {
    const std::optional<std::string> answer = ask_text(state, tr("添加自定义 NTP 服务器"), tr("输入域名或 IP："), "");
    if (!answer) {
        return;
    }
    // `server` is a view into *answer, so it must be copied into the list while `answer` is alive.
    // A blank answer or a full list leaves everything as it was.
    const std::string_view server = core::trim_white_space(*answer);
    std::vector<std::string>& servers = state.config.ntp.servers;
    if (server.empty() || servers.size() >= kMaxCustomTimeServers) {
        return;
    }
    servers.emplace_back(server);
}

// Replaces the row of `result`'s server, or appends one.
void put_speed_row(std::vector<NtpSpeedRow>& rows, const ntp::NtpQueryResult& result) {
    for (NtpSpeedRow& row : rows) {
        if (row.server == result.server) {
            row.result = ntp_result_text(result);
            return;
        }
    }
    rows.push_back({result.server, ntp_result_text(result)});
}

void speed_test(SettingsState& state) {
    if (!hook_present(state, state.services.query_time_servers)) {
        return;
    }
    std::vector<std::string> servers;
    for (TimeServerLine& line : time_server_lines(ntp::builtin_ntp_servers(), state.config.ntp.servers)) {
        // The merged list is a temporary of this loop, so its strings can be moved out.
        servers.push_back(std::move(line.server));
    }
    // This replaces all earlier rows, so the results of LAN servers have to be put back below.
    state.ntp_speed_rows = make_ntp_speed_rows(state.services.query_time_servers(servers, ntp::kSyncTimeoutMs));
    // Without the discovery the LAN list of an earlier test stays.
    if (state.config.ntp.lan_detect && state.services.discover_lan_time_servers) {
        const std::vector<ntp::NtpQueryResult> found = state.services.discover_lan_time_servers();
        state.ntp_lan_found = ntp::time_source_names(found);
        for (const std::string& name : state.ntp_lan_found) {
            // Every name was derived from `found`, which is what lets the lookup be dereferenced
            // unchecked. A LAN server that is also in the main list has its row overwritten, not
            // doubled.
            put_speed_row(state.ntp_speed_rows, *ntp::find_time_source(found, name));
        }
        state.config.ntp.lan_servers = state.ntp_lan_found;
    }
    set_status_tr(state, "NTP 服务器测速与层级检测完成");
}

// Runs `--ntp-sync` elevated on the data folder and reports the record of its result file.
void sync_through_elevated_copy(SettingsState& state) {
    // Expects the caller to have checked the sync_time hook, since the fallback below calls it
    // directly.
    config::NtpCfg& ntp = state.config.ntp;
    const std::filesystem::path data_dir = config::resolve_data_dir();
    // A file an earlier run left is recorded first, so it is never taken for this run's.
    (void)ntp::pick_up_ntp_sync_result(ntp, data_dir);
    // Quoted in every case, so a folder name with spaces reaches the copy as one argument.
    const std::string parameters =
        "--ntp-sync --data " +
        core::native::quote_windows_argument(core::path_to_utf8(data_dir), core::native::ArgumentQuotes::Always);
    const core::native::ElevatedWait run = core::native::run_elevated_text_and_wait(
        core::native::shell_launcher(), core::current_exe_path(), parameters, kElevatedActionTimeoutMs);
    if (!run.started) {
        // No copy ran: measure here, leaving the clock alone.
        const ntp::NtpQueryResult measured = state.services.sync_time(ntp, false);
        // run.result is taken to hold an error whenever `started` is false; that reason goes in
        // brackets before the measurement.
        state.status = language::english_status_text("(" + run.result.error() + ") " + measured.detail);
        return;
    }
    // The record decides, whatever the exit code: if the copy left a result file, the status comes
    // from it even when the wait reported an error.
    if (const std::optional<config::NtpRecord> record = ntp::pick_up_ntp_sync_result(ntp, data_dir)) {
        state.status = language::english_status_text(elevated_sync_message(&*record));
        return;
    }
    // Without a record the status gives the exit code, for example "exit 1", or the error if there
    // is no code.
    const std::string error = run.result ? "exit " + std::to_string(*run.result) : run.result.error();
    state.status = tr("对时失败：") + error;
}

void sync_now(SettingsState& state) {
    if (!hook_present(state, state.services.sync_time)) {
        return;
    }
    // Setting the Windows clock needs a privilege that an unelevated process normally lacks.
    if (!core::native::is_elevated()) {
        sync_through_elevated_copy(state);
        return;
    }
    // Here the hook may set the clock; the fallback in sync_through_elevated_copy passes false and
    // only measures.
    const ntp::NtpQueryResult result = state.services.sync_time(state.config.ntp, true);
    state.status = language::english_status_text(result.detail);
}

void register_task(SettingsState& state) {
    if (!hook_present(state, state.services.register_ntp_task)) {
        return;
    }
    config::NtpCfg& ntp = state.config.ntp;
    // Read once, so the task, the command line and task_hours all get the same number.
    const std::int32_t hours = ntp.interval_hours;
    const std::string hours_text = std::to_string(hours);
    const std::expected<void, std::string> done =
        core::native::is_elevated()
            ? state.services.register_ntp_task(hours)
            : run_elevated_action(std::vector<std::string>{"--ntp-task", "register", "--hours", hours_text}, "ntask");
    if (!done) {
        state.status = tr("注册失败：") + done.error();
        return;
    }
    // Written only after success, so a refused or failed registration leaves the stored task state
    // alone.
    ntp.task_registered = true;
    ntp.task_hours = hours;
    set_status_tr(state, "已注册后台自动对时任务（开机静默生效）");
}

void delete_task(SettingsState& state) {
    const bool elevated = core::native::is_elevated();
    // The hook is called only on the elevated path, so only there does it have to be present.
    if (elevated && !hook_present(state, state.services.delete_scheduled_task)) {
        return;
    }
    const std::expected<void, std::string> done =
        elevated ? state.services.delete_scheduled_task(tasks::kNtpSyncTask)
                 : run_elevated_action(std::vector<std::string>{"--ntp-task", "delete"}, "ntask_del");
    if (!done) {
        state.status = tr("删除失败：") + done.error();
        return;
    }
    state.config.ntp.task_registered = false;
    set_status_tr(state, "已停止并删除后台对时计划任务");
}

std::uint64_t lan_found_count(const SettingsState& state) {
    return state.ntp_lan_found.size();
}

void pin_lan(SettingsState& state, std::uint64_t index) {
    // The index is not checked here and must be below lan_found_count.
    const std::string& name = state.ntp_lan_found[static_cast<std::size_t>(index)];
    std::string& pinned = state.config.ntp.lan_pinned;
    // Works as a toggle: choosing the pinned server again clears the name and choosing another
    // replaces it, so at most one is pinned.
    pinned = pinned == name ? std::string() : name;
}

constexpr ExactCommand kCommands[] = {
    {"ntp_enabled", flip<&config::NtpCfg::enabled>},
    {"ntp_auto", flip<&config::NtpCfg::auto_sync>},
    {"ntp_lan_det", flip<&config::NtpCfg::lan_detect>},
    {"ntp_interval", cycle_interval},
    {"ntp_add_custom", add_custom},
    {"ntp_speed", speed_test},
    {"ntp_sync_now", sync_now},
    {"ntp_reg_task", register_task},
    {"ntp_del_task", delete_task},
};

// An id is the prefix plus a decimal index: "ntp_pin_lan_2" pins the third server found.
constexpr FamilyCommand kFamilies[] = {
    {"ntp_pin_lan_", lan_found_count, pin_lan},
};

// The stratum's label through `tr`.
std::string stratum_label(std::uint8_t stratum) {
    if (stratum == 1) {
        return tr("一级主时钟");
    }
    if (stratum == 2) {
        return tr("二级");
    }
    if (stratum == 3) {
        return tr("三级");
    }
    if (stratum >= 4 && stratum <= 15) {
        return tr("多级");
    }
    // Reached for 0 and for 16 and above; NTP itself uses 16 for an unsynchronised server.
    return tr("未同步");
}

}  // namespace

// Round trip and stratum are read only when the query succeeded. The stratum is an 8-bit number
// that to_string takes as an int, so 2 prints as "S2" and not as a character.
std::string ntp_result_text(const ntp::NtpQueryResult& result) {
    if (!result.ok) {
        return tr("超时");
    }
    return std::to_string(result.rtt_ms) + " ms · S" + std::to_string(result.stratum) + " (" +
           stratum_label(result.stratum) + ")";
}

// Gives one row per result in the order received; equal names are not merged.
std::vector<NtpSpeedRow> make_ntp_speed_rows(std::span<const ntp::NtpQueryResult> results) {
    std::vector<NtpSpeedRow> rows;
    rows.reserve(results.size());
    for (const ntp::NtpQueryResult& result : results) {
        rows.push_back({result.server, ntp_result_text(result)});
    }
    return rows;
}

// Steps through kIntervals and wraps: 6 at index 2 gives 12, and 24 at index 4 gives index 5 % 5 =
// 0, which is 1. A value not in the list, such as 5, gives 12 and so joins the cycle.
std::int32_t next_ntp_interval(std::int32_t hours) {
    for (std::size_t i = 0; i < kIntervals.size(); ++i) {
        if (kIntervals[i] == hours) {
            return kIntervals[(i + 1) % kIntervals.size()];
        }
    }
    return 12;
}

// The span points at a constant with static storage, so it stays valid for the whole run.
std::span<const ExactCommand> ntp_page_commands() {
    return kCommands;
}

std::span<const FamilyCommand> ntp_page_families() {
    return kFamilies;
}

}  // namespace kx::ui::settings
