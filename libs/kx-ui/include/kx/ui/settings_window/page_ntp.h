#pragma once

// The NTP Sync page (11): the switches, the interval and the background task with its status and
// the newest records on the left; the speed test, sync now, custom servers and the LAN servers
// found on the right. The speed test, the sync and the task act at once, on the UI thread.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/services/ntp/sntp.h"
#include "kx/ui/canvas.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_state.h"

namespace kx::ui::settings {

void page_ntp(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width);

// Its exact ids, and its family ("ntp_pin_lan_", bound by the LAN servers found).
[[nodiscard]] std::span<const ExactCommand> ntp_page_commands();
[[nodiscard]] std::span<const FamilyCommand> ntp_page_families();

inline constexpr std::size_t kMaxCustomTimeServers = 8;
inline constexpr std::size_t kShownLanRows = 4;
inline constexpr std::size_t kShownNtpRecords = 6;

// "{rtt} ms · S{stratum} ({label})" for an answer, the label by stratum through `tr`; "超时"
// for a failure.
[[nodiscard]] std::string ntp_result_text(const ntp::NtpQueryResult& result);
// One row (server, `ntp_result_text`) per result, in their order.
[[nodiscard]] std::vector<NtpSpeedRow> make_ntp_speed_rows(std::span<const ntp::NtpQueryResult> results);

// The interval after `hours` in 1, 3, 6, 12, 24 (24 wraps to 1); any other value gives 12.
[[nodiscard]] std::int32_t next_ntp_interval(std::int32_t hours);

// One server of the page's list: the built-in ones in their order, then each custom server that
// equals none before it (ASCII case ignored).
struct TimeServerLine {
    std::string server;
    bool custom = false;
};
[[nodiscard]] std::vector<TimeServerLine> time_server_lines(std::span<const std::string> builtin,
                                                            std::span<const std::string> custom);

}  // namespace kx::ui::settings
