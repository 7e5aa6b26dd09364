// The suites about time: the SNTP client against a mock server on the loopback interface, and
// the holiday table with the lunar calendar on fixed dates.
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "kx/services/holiday/holiday.h"
#include "kx/services/lunar/lunar.h"
#include "kx/services/ntp/ntp_sync.h"
#include "kx/services/ntp/sntp.h"
#include "selftest/debug_text.h"
#include "selftest/report.h"
#include "selftest/runner.h"
#include "selftest/sntp_mock.h"
#include "selftest/suites.h"

namespace kx::selftest {
namespace {

constexpr std::uint32_t kMockReceiveTimeoutMs = 3000;
constexpr std::uint64_t kClientTimeoutMs = 1500;

// Binds the mock server's socket and reads back its port; either failing is a fatal stop.
std::pair<LoopbackUdpSocket, std::uint16_t> bind_mock_server() {
    std::expected<LoopbackUdpSocket, std::string> socket = LoopbackUdpSocket::bind_loopback();
    if (!socket) {
        fatal_stop("mock SNTP bind: " + socket.error());
    }
    const std::expected<std::uint16_t, std::string> port = socket->port();
    if (!port) {
        fatal_stop("mock SNTP port: " + port.error());
    }
    return {std::move(*socket), *port};
}

std::string lunar_info_debug(const lunar::LunarInfo& info) {
    return "LunarInfo { text: " + debug_quoted(info.lunar_date_text) +
           ", month_text: " + debug_quoted(info.month_name) + ", day_text: " + debug_quoted(info.day_name) +
           ", gan_zhi: " + debug_quoted(info.ganzhi_year) + ", animal: " + debug_quoted(info.zodiac) +
           ", jie_qi: " + debug_quoted(info.solar_term) + ", festival: " + debug_quoted(info.festival) +
           ", is_leap: " + (info.is_leap_month ? "true" : "false") + ", year: " + std::to_string(info.lunar_year) +
           ", month: " + std::to_string(info.lunar_month) + ", day: " + std::to_string(info.lunar_day) + " }";
}

// Periods in each of the three years and none starting or ending outside them.
bool periods_cover_2025_to_2027(const std::vector<holiday::HolidayPeriod>& periods) {
    std::set<int> years;
    for (const holiday::HolidayPeriod& period : periods) {
        const int start = lunar::ymd(period.start).year;
        const int end = lunar::ymd(period.end).year;
        if (start < 2025 || end > 2027) {
            return false;
        }
        years.insert(start);
    }
    return years == std::set<int>{2025, 2026, 2027};
}

bool has_holiday_kind(lunar::Date date, holiday::HolidayKind kind) {
    const std::optional<holiday::HolidayDay> day = holiday::holiday_day(date);
    return day.has_value() && day->kind == kind;
}

}  // namespace

int selftest_ntp() {
    SuiteReport report("ntp");
    auto [socket, port] = bind_mock_server();
    socket.set_receive_timeout_ms(kMockReceiveTimeoutMs);
    SntpServeOutcome outcome = SntpServeOutcome::NoRequest;
    std::jthread server;
    try {
        server = std::jthread(
            [&outcome, owned = std::move(socket)]() mutable { outcome = serve_one_sntp_request(std::move(owned)); });
    } catch (const std::system_error& e) {
        fatal_stop(std::string("mock SNTP thread: ") + e.what());
    }
    const ntp::NtpQueryResult result = ntp::ntp_query("127.0.0.1:" + std::to_string(port), kClientTimeoutMs);
    server.join();
    if (outcome == SntpServeOutcome::ClockBeforeEpoch) {
        fatal_stop("the system clock is before 1970");
    }
    report.check_with("local mock SNTP v3 query ok",
                      result.ok && result.stratum == 2 && std::llabs(result.offset_ms) < 2000, result.detail);
    const std::size_t servers = ntp::ntp_servers_as_built().size();
    report.check_with("7 builtin Chinese NTP servers", servers == 7, "count=" + std::to_string(servers));
    return selftest_report(std::move(report));
}

int selftest_holiday() {
    SuiteReport report("holiday");
    report.check("covered 2025-2027", periods_cover_2025_to_2027(holiday::holiday_periods()));
    report.check("2026-02-15 Spring Festival rest",
                 has_holiday_kind(lunar::date_from_ymd(2026, 2, 15), holiday::HolidayKind::Rest));
    report.check("2026-02-14 makeup workday",
                 has_holiday_kind(lunar::date_from_ymd(2026, 2, 14), holiday::HolidayKind::MakeUpWorkday));
    const lunar::Date qingming = lunar::date_from_ymd(2027, 4, 5);
    report.check("2027 Qingming 4/5 statutory",
                 lunar::solar_term_of_day(qingming) == "清明" && holiday::is_statutory_holiday(qingming));
    const lunar::LunarInfo new_year = lunar::lunar_info(lunar::date_from_ymd(2026, 2, 17));
    report.check_with("2026-02-17 Lunar 1/1 (丙午马年)",
                      new_year.lunar_month == 1 && new_year.lunar_day == 1 && new_year.ganzhi_year == "丙午" &&
                          new_year.zodiac == "马",
                      lunar_info_debug(new_year));
    report.check("2026-02-16 New Year's Eve statutory",
                 holiday::is_statutory_holiday(lunar::date_from_ymd(2026, 2, 16)));
    return selftest_report(std::move(report));
}

}  // namespace kx::selftest
