// The self-test CI check: Velloran.exe runs each built suite with a private TEMP, log and an
// empty data folder, and its exit code, console lines, report and left-overs are checked.
// A suite's issue adds its row to `kBuiltSuites`.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exe_fixture_win.h"
#include "kx/core/file_io.h"
#include "kx/core/json/codec.h"
#include "kx/core/paths.h"
#include "kx/core/screenshot/files.h"
#include "kx/core/win/wide.h"
#include "kx/testing/start_gate.h"
#include "selftest_support.h"

namespace {

using namespace kx::exe_testing;
using kx::core::path_to_utf8;

struct ReportCase {
    std::string name;
    bool ok = false;
    std::string detail;
    std::optional<bool> unavailable;

    static const kx::json::RecordSchema<ReportCase>& json_schema() {
        using kx::json::field;
        using kx::json::required;
        static const kx::json::RecordSchema<ReportCase> schema(
            "ReportCase",
            {field("name", &ReportCase::name, required), field("ok", &ReportCase::ok, required),
             field("detail", &ReportCase::detail, required), field("unavailable", &ReportCase::unavailable)});
        return schema;
    }
};

struct ReportFile {
    std::string suite;
    std::uint64_t passed = 0;
    std::uint64_t failed = 0;
    std::uint64_t total = 0;
    std::optional<std::uint64_t> unavailable;
    std::vector<ReportCase> cases;

    static const kx::json::RecordSchema<ReportFile>& json_schema() {
        using kx::json::field;
        using kx::json::required;
        static const kx::json::RecordSchema<ReportFile> schema(
            "ReportFile",
            {field("suite", &ReportFile::suite, required), field("passed", &ReportFile::passed, required),
             field("failed", &ReportFile::failed, required), field("total", &ReportFile::total, required),
             field("unavailable", &ReportFile::unavailable), field("cases", &ReportFile::cases, required)});
        return schema;
    }
};

struct BuiltSuite {
    std::wstring_view switch_text;
    std::string_view suite;
    std::vector<std::string_view> cases;  // in the order the suite records them
    // Cases Wine cannot run: these may be reported unavailable, never failed.
    std::vector<std::string_view> unavailable_under_wine;
};

const std::vector<BuiltSuite> kBuiltSuites = {
    {L"--selftest-diag", "diag", {"diag event & error written", "sys_report_text populated"}, {}},
    {L"--selftest-stall", "stall", {"nested breadcrumb A → B", "stall notice & stall counts"}, {}},
    {L"--selftest-startup", "startup", {"startup trace format"}, {}},
    {L"--selftest-hotkey",
     "hotkey",
     {"parse standard",
      "parse fullwidth+spaces",
      "parse named Space",
      "parse PageUp",
      "parse Alt+F4",
      "parse Ctrl+Alt+-",
      "reject empty",
      "reject trailing plus",
      "reject no modifier",
      "reject bad key",
      "reject F99",
      "canonical modifier order",
      "same order insensitive",
      "same invalid false",
      "try_claim unregisters cleanly",
      "try_claim vk=0 false",
      "5 default hotkeys valid",
      "5 default hotkeys distinct",
      "risk guard Alt+F4",
      "risk guard Win+L",
      "Win+J captured & swallowed",
      "Win+L passes through"},
     {}},
    {L"--selftest-screenshot",
     "screenshot",
     {"defaults Alt+Z / png / 92", "Alt+Z parses", "make_name full", "make_name date/time", "make_name blank fallback",
      "make_name unknown kept", "make_name invalid chars replaced", "is_jpeg & ext", "unique_path _2",
      "PNG magic 89 50 4E 47", "JPG magic FF D8 (clamped q)", "virtual_bounds positive", "OCR language settings URI",
      "OCR CJK smart join", "WinRT OCR engine check", "v14->v28 migrations"},
     {"WinRT OCR engine check"}},
    {L"--selftest-config-location",
     "config-location",
     {"probe_writable ok", "copy_data carries todos.json", "resolve_choice_dir modes"},
     {}},
    {L"--selftest-unlock",
     "unlock",
     {"SingleFlight 5 concurrent -> 1 exec", "SingleFlight reopens after completion", "describe_window(0)",
      "force_test nonexistent"},
     {}},
    {L"--selftest-watch",
     "watch",
     {"active_count == 1", "ReadDirectoryChangesW detected file write", "stop_all clears watchers"},
     {}},
    {L"--selftest-sensor", "sensor", {"SensorHost -> SensorClient pipe round-trip"}, {}},
    {L"--selftest-monitor", "monitor", {"cpu_ok & mem_ok & net_ok", "sensor light report"}, {}},
    {L"--selftest-notes",
     "notes",
     {"create 3 notes",
      "invalid color normalized",
      "max_count=3 blocks 4th",
      "notes.json exists",
      "set_password ok",
      "notes.json deleted",
      "dat+key+meta+hello exist",
      "notes.dat DSN1 magic",
      "notes.dat contains no plaintext",
      "notes.meta.json has color no body",
      "locked state",
      "locked titles cleared",
      "locked_width is narrowest (224)",
      "remove refused while locked",
      "set_hidden allowed while locked",
      "set_pinned allowed while locked",
      "wrong password fails",
      "right password unlocks",
      "body restored after unlock",
      "locked hidden/pinned survived unlock",
      "unlock_with_windows (DPAPI)",
      "sync package encrypted & clean",
      "change_password",
      "old password invalid",
      "new password valid",
      "remove_password restores notes.json",
      "DPAPI protect/unprotect string",
      "todo add & blank reject",
      "todo toggle & clear_done"},
     {}},
    {L"--selftest-clipboard",
     "clipboard",
     {"defaults", "clamp_max", "cap 10 keeps newest", "dedup promotes to slot 1", "activate_reverse promotes",
      "record_image", "png persisted on disk", "image dedup promotes without dup file",
      "reload preserves mixed text+image", "clear removes png", "legacy string array load",
      "build_dib_bytes 4x3 == 88B", "v16->v17 migration"},
     {}},
    {L"--selftest-parity",
     "parity",
     {"clipboard submenu count label", "clipboard submenu 2 slots", "clipboard image BitmapPreview",
      "clipboard text colored card preview", "default font_scale & icon_scale", "effective icon px scaled",
      "WPS & cloud drives excluded by default", "OverlayWindow CS_DBLCLKS enabled", "SearchWindow CS_DBLCLKS enabled"},
     {}},
    {L"--selftest-search",
     "search",
     {"pinyin full & initials", "traditional -> simplified", "indexed test files", "stem coverage ranking",
      "mixed Han+Pinyin (请s)", "space-split pinyin (bao gao)", "ancestor completion (kj qs)",
      "Chinese ranked above English", "skip_names filters ~$*", "search_content finds txt", "SHU4 save cache",
      "SHU4 load cache", "double ctrl triggers <= 380ms", "Ctrl+C does not trigger", "10 theme presets valid",
      "CompiledTerm pinyin matcher", "default exclude_dirs (%TEMP%) works"},
     {}},
    {L"--selftest-ntp", "ntp", {"local mock SNTP v3 query ok", "7 builtin Chinese NTP servers"}, {}},
    {L"--test-holiday",
     "holiday",
     {"covered 2025-2027", "2026-02-15 Spring Festival rest", "2026-02-14 makeup workday",
      "2027 Qingming 4/5 statutory", "2026-02-17 Lunar 1/1 (丙午马年)", "2026-02-16 New Year's Eve statutory"},
     {}},
};

// Every suite in the order of `--selftest-all`.
constexpr std::string_view kAllSuites[] = {
    "hotkey", "notes", "clipboard",       "screenshot", "search", "ntp",     "holiday", "unlock",
    "diag",   "watch", "config-location", "startup",    "stall",  "monitor", "sensor",  "parity"};

const BuiltSuite* built_suite(std::string_view suite) {
    for (const BuiltSuite& row : kBuiltSuites) {
        if (row.suite == suite) {
            return &row;
        }
    }
    return nullptr;
}

std::wstring switch_of(std::string_view suite) {
    return suite == "holiday" ? std::wstring(L"--test-holiday") : L"--selftest-" + kx::core::win::to_wide(suite);
}

bool allowed_unavailable(const BuiltSuite& row, std::string_view name) {
    return std::ranges::find(row.unavailable_under_wine, name) != row.unavailable_under_wine.end();
}

class SelftestExeTest : public VelloranExeTest {
protected:
    fs::path report_file(std::string_view suite) const {
        return temp_ / kx::core::path_from_utf8("quorrel-" + std::string(suite) + "-selftest.json");
    }

    // The summary line a suite prints for its counts.
    std::string summary(std::string_view suite, const ReportFile& r) const {
        const std::string counts =
            r.unavailable ? std::to_string(r.failed) + " failed, " + std::to_string(*r.unavailable) + " unavailable"
                          : std::to_string(r.failed) + " failed";
        return "[selftest:" + std::string(suite) + "] " + std::to_string(r.passed) + "/" + std::to_string(r.total) +
               " passed (" + counts + ") -> " + path_to_utf8(report_file(suite));
    }

    // The report's counts and cases against the row; the lines after the summary name exactly
    // the unavailable cases.
    void check_report(const BuiltSuite& row, const ReportFile& r, const std::vector<std::string>& extra_lines) {
        EXPECT_EQ(r.suite, row.suite);
        ASSERT_EQ(r.cases.size(), row.cases.size());
        std::uint64_t passed = 0;
        std::uint64_t unavailable = 0;
        std::vector<std::string> expected_lines;
        for (std::size_t i = 0; i < row.cases.size(); ++i) {
            const ReportCase& c = r.cases[i];
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.name, row.cases[i]);
            if (c.ok) {
                ++passed;
                EXPECT_FALSE(c.unavailable.has_value());
                continue;
            }
            ASSERT_TRUE(c.unavailable.value_or(false)) << "failed: " << c.detail;
            EXPECT_TRUE(allowed_unavailable(row, c.name)) << c.detail;
            ++unavailable;
            // A detail's own line breaks reach the console as they are.
            for (std::string& line : lines_of("  UNAVAILABLE " + c.name + ": " + c.detail)) {
                expected_lines.push_back(std::move(line));
            }
        }
        EXPECT_EQ(r.passed, passed);
        EXPECT_EQ(r.failed, 0u);
        EXPECT_EQ(r.total, r.cases.size());
        EXPECT_EQ(r.unavailable.value_or(0), unavailable);
        EXPECT_EQ(r.unavailable.has_value(), unavailable > 0);
        EXPECT_EQ(extra_lines, expected_lines);
    }
};

TEST_F(SelftestExeTest, EachBuiltSuitePassesWithItsReportAndLeavesNothingBehind) {
    for (const BuiltSuite& row : kBuiltSuites) {
        SCOPED_TRACE(row.suite);
        // An older report must not pass for this run's.
        kx::testing::write_text(report_file(row.suite), "stale");
        const RunResult result = run(velloran_exe(), row.switch_text);
        EXPECT_EQ(result.exit_code, 0u) << result.output;

        const std::string text = kx::core::read_file(report_file(row.suite)).value_or("");
        const std::expected<ReportFile, std::string> report = kx::json::parse_json<ReportFile>(text);
        ASSERT_TRUE(report.has_value()) << report.error() << "\n" << text;
        std::vector<std::string> lines = lines_of(result.output);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), summary(row.suite, *report));
        EXPECT_TRUE(result.output.ends_with("\n"));
        lines.erase(lines.begin());
        check_report(row, *report, lines);

        EXPECT_TRUE(kx::selftest_testing::test_folders_in(temp_).empty());
        EXPECT_TRUE(fs::is_directory(data_));
        EXPECT_TRUE(fs::is_empty(data_));
    }
}

// The stall and startup suites write to the log in use: here the private `KX_LOG`; the diag
// suite's lines stay in its own test folder.
TEST_F(SelftestExeTest, NoticeAndTraceReachTheLogInUse) {
    for (const std::wstring_view sw : {L"--selftest-diag", L"--selftest-stall", L"--selftest-startup"}) {
        EXPECT_EQ(run(velloran_exe(), sw).exit_code, 0u);
    }
    const std::string log = kx::core::read_file(dir_ / "diag.log").value_or("");
    EXPECT_EQ(log.find("selftest event line"), std::string::npos) << log;
    const std::size_t notice = log.find("界面卡顿 700ms | 位置=空闲 | 内存=");
    ASSERT_NE(notice, std::string::npos) << log;
    const std::string line = log.substr(notice, log.find('\n', notice) - notice);
    EXPECT_NE(line.find("%(本进程 "), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with("MB) | 无采样")) << line;
    EXPECT_NE(log.find("启动耗时 共 "), std::string::npos) << log;
    EXPECT_NE(log.find("阶段A "), std::string::npos) << log;
}

// The details the search, ntp and holiday suites record; the search suite indexes its own
// folder alone (a drive would give far more entries) and the ntp suite ends within seconds.
TEST_F(SelftestExeTest, SearchNtpAndHolidayDetails) {
    const auto details = [this](std::wstring_view switch_text, std::string_view suite) {
        std::vector<std::string> out;
        const RunResult result = run(velloran_exe(), switch_text);
        EXPECT_EQ(result.exit_code, 0u) << result.output;
        const std::string text = kx::core::read_file(report_file(suite)).value_or("");
        const std::expected<ReportFile, std::string> report = kx::json::parse_json<ReportFile>(text);
        EXPECT_TRUE(report.has_value()) << text;
        for (const ReportCase& c : report.value_or(ReportFile{}).cases) {
            out.push_back(c.detail);
        }
        return out;
    };
    const std::vector<std::string> search = details(L"--selftest-search", "search");
    ASSERT_EQ(search.size(), 17u);
    EXPECT_TRUE(search[0].ends_with(" / zmzlfa")) << search[0];
    ASSERT_TRUE(search[2].starts_with("count=")) << search[2];
    const int count = std::stoi(search[2].substr(6));
    EXPECT_GT(count, 4);
    EXPECT_LT(count, 20);
    EXPECT_TRUE(search[3].starts_with("[\"报告.docx\", ")) << search[3];
    unsigned last_cn = 0;
    unsigned first_en = 0;
    ASSERT_EQ(std::sscanf(search[7].c_str(), "last_cn=%u first_en=%u", &last_cn, &first_en), 2) << search[7];
    EXPECT_LT(last_cn, first_en);
    EXPECT_EQ(search[11], "loaded=" + std::to_string(count));
    EXPECT_TRUE(kx::selftest_testing::test_folders_in(temp_).empty());

    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> ntp = details(L"--selftest-ntp", "ntp");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    ASSERT_EQ(ntp.size(), 2u);
    EXPECT_EQ(ntp[1], "count=7");

    const std::vector<std::string> holiday = details(L"--test-holiday", "holiday");
    ASSERT_EQ(holiday.size(), 6u);
    EXPECT_TRUE(holiday[4].starts_with("LunarInfo { text: \"正月初一\"")) << holiday[4];
}

TEST_F(SelftestExeTest, AllSuitesPrintTheirSummariesInOrderAndTheClosingLine) {
    for (const BuiltSuite& row : kBuiltSuites) {
        kx::testing::write_text(report_file(row.suite), "stale");
    }
    const RunResult result = run(velloran_exe(), L"--selftest-all");
    const std::vector<std::string> lines = lines_of(result.output);
    std::size_t at = 0;
    std::size_t passed = 0;
    for (const std::string_view suite : kAllSuites) {
        SCOPED_TRACE(suite);
        ASSERT_LT(at, lines.size()) << result.output;
        const std::string prefix = "[selftest:" + std::string(suite) + "] ";
        const BuiltSuite* row = built_suite(suite);
        if (row == nullptr) {
            EXPECT_EQ(lines[at++], prefix + "suite not built");
            continue;
        }
        EXPECT_TRUE(lines[at].starts_with(prefix)) << lines[at];
        EXPECT_NE(lines[at].find(" passed (0 failed"), std::string::npos) << lines[at];
        const std::string summary_line = lines[at++];
        // The lines of its unavailable cases, details included.
        std::vector<std::string> extra_lines;
        while (at < lines.size() && !lines[at].empty() && !lines[at].starts_with("[selftest:")) {
            extra_lines.push_back(lines[at++]);
        }
        // Each suite's own report: its cases as the table has them, only the allowed ones unavailable.
        const std::string text = kx::core::read_file(report_file(suite)).value_or("");
        const std::expected<ReportFile, std::string> report = kx::json::parse_json<ReportFile>(text);
        ASSERT_TRUE(report.has_value()) << report.error() << "\n" << text;
        EXPECT_EQ(summary_line, summary(suite, *report));
        check_report(*row, *report, extra_lines);
        ++passed;
    }
    ASSERT_EQ(lines.size(), at + 2) << result.output;
    EXPECT_EQ(lines[at], "");
    EXPECT_EQ(lines[at + 1], "=== ALL SELFTEST SUITES COMPLETE: " + std::to_string(passed) + "/16 passed ===");
    EXPECT_TRUE(result.output.ends_with("===\n"));
    EXPECT_EQ(result.exit_code, passed == 16 ? 0u : 1u);
    EXPECT_TRUE(kx::selftest_testing::test_folders_in(temp_).empty());
    EXPECT_TRUE(fs::is_empty(data_));
}

// Until its suite lands, a switch says so and fails; it never takes the GUI road.
TEST_F(SelftestExeTest, ASuiteNotBuiltFailsOnTheConsole) {
    for (const std::string_view suite : kAllSuites) {
        if (built_suite(suite) != nullptr) {
            continue;
        }
        SCOPED_TRACE(suite);
        const RunResult result = run(velloran_exe(), switch_of(suite), kMulti);
        EXPECT_EQ(result.exit_code, 1u);
        EXPECT_EQ(result.output, "[selftest:" + std::string(suite) + "] suite not built\n");
    }
    EXPECT_TRUE(fs::is_empty(data_));
}

// The leader's work waits for its four followers, so no run depends on how fast threads start.
TEST_F(SelftestExeTest, TheUnlockSuitePassesTenTimesInARow) {
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const RunResult result = run(velloran_exe(), L"--selftest-unlock");
        EXPECT_EQ(result.exit_code, 0u) << result.output;
        EXPECT_EQ(result.output,
                  "[selftest:unlock] 4/4 passed (0 failed) -> " + path_to_utf8(report_file("unlock")) + "\n");
    }
}

// The detail of the one case of `suite` named `name`.
std::string case_detail(const ReportFile& report, std::string_view name) {
    const auto found = std::ranges::find(report.cases, std::string(name), &ReportCase::name);
    return found == report.cases.end() ? "(no case)" : found->detail;
}

// The sensor host and client of this run met on their own pipe; the sampler read this machine.
TEST_F(SelftestExeTest, TheSensorAndMonitorSuitesReportWhatTheyRead) {
    EXPECT_EQ(run(velloran_exe(), L"--selftest-sensor").exit_code, 0u);
    EXPECT_EQ(run(velloran_exe(), L"--selftest-monitor").exit_code, 0u);
    const auto read_report = [this](std::string_view suite) {
        return kx::json::parse_json<ReportFile>(kx::core::read_file(report_file(suite)).value_or(""));
    };
    const std::expected<ReportFile, std::string> sensor = read_report("sensor");
    ASSERT_TRUE(sensor.has_value()) << sensor.error();
    const std::string packet = case_detail(*sensor, "SensorHost -> SensorClient pipe round-trip");
    EXPECT_TRUE(packet.starts_with("Some(SensorPacket { v: 1, name: ")) << packet;
    EXPECT_TRUE(packet.ends_with("\" })")) << packet;
    const std::expected<ReportFile, std::string> monitor = read_report("monitor");
    ASSERT_TRUE(monitor.has_value()) << monitor.error();
    const std::string readings = case_detail(*monitor, "cpu_ok & mem_ok & net_ok");
    EXPECT_TRUE(readings.starts_with("cpu=")) << readings;
    EXPECT_NE(readings.find("% mem="), std::string::npos) << readings;
    EXPECT_TRUE(readings.ends_with("MB")) << readings;
}

// Every path below `folder` (none when it does not exist).
std::set<fs::path> tree_of(const fs::path& folder) {
    std::set<fs::path> paths;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        paths.insert(it->path());
    }
    return paths;
}

// The data-folder suite names the folder beside the program and the screenshot suite the
// screenshot folder; neither may create or fill them.
TEST_F(SelftestExeTest, TheFileSuitesLeaveTheProgramFolderAndPicturesAsTheyWere) {
    const fs::path portable = velloran_exe().parent_path() / "data";
    ASSERT_FALSE(fs::exists(portable));
    const fs::path pictures = kx::core::screenshot::default_screenshot_dir();
    const bool pictures_existed = fs::exists(pictures);
    const std::set<fs::path> pictures_before = tree_of(pictures);
    for (const std::wstring_view sw : {L"--selftest-hotkey", L"--selftest-screenshot", L"--selftest-config-location"}) {
        SCOPED_TRACE(kx::core::win::from_wide(sw));
        const RunResult result = run(velloran_exe(), sw);
        EXPECT_EQ(result.exit_code, 0u) << result.output;
    }
    EXPECT_FALSE(fs::exists(portable));
    EXPECT_EQ(fs::exists(pictures), pictures_existed);
    EXPECT_EQ(tree_of(pictures), pictures_before);
    EXPECT_TRUE(kx::selftest_testing::test_folders_in(temp_).empty());
    EXPECT_TRUE(fs::is_empty(data_));
}

TEST_F(SelftestExeTest, TheScreenshotSuiteReportsTheVirtualScreen) {
    EXPECT_EQ(run(velloran_exe(), L"--selftest-screenshot").exit_code, 0u);
    const std::string text = kx::core::read_file(report_file("screenshot")).value_or("");
    const std::expected<ReportFile, std::string> report = kx::json::parse_json<ReportFile>(text);
    ASSERT_TRUE(report.has_value()) << report.error();
    const auto found = std::ranges::find(report->cases, std::string("virtual_bounds positive"), &ReportCase::name);
    ASSERT_NE(found, report->cases.end());
    // 1280x800 under the harness's display.
    EXPECT_EQ(found->detail, std::to_string(GetSystemMetrics(SM_CXVIRTUALSCREEN)) + "x" +
                                 std::to_string(GetSystemMetrics(SM_CYVIRTUALSCREEN)));
}

// A window of this process, in front, that holds Alt+F4 and Win+L as hotkeys (so the suite's
// owner probe meets its guard rather than a free combination) and counts every key, hotkey and
// close message it gets.
class FrontWindow {
public:
    FrontWindow() {
        thread_ = std::thread([this] { run(); });
        ready_.arrive_and_wait();
    }
    FrontWindow(const FrontWindow&) = delete;
    FrontWindow& operator=(const FrontWindow&) = delete;
    ~FrontWindow() {
        if (window_.load() != nullptr) {
            PostMessageW(window_.load(), kQuit, 0, 0);
        }
        thread_.join();
    }
    [[nodiscard]] HWND window() const { return window_.load(); }
    [[nodiscard]] bool hotkeys_held() const { return hotkeys_held_.load(); }
    [[nodiscard]] int messages_seen() const { return seen_.load(); }
    // Keys or hotkeys still waiting in the window thread's queue count as seen too.
    [[nodiscard]] bool look_at_queue() {
        looked_ = false;
        PostMessageW(window_.load(), kLook, 0, 0);
        return wait_until([this] { return looked_.load(); });
    }

private:
    static constexpr UINT kQuit = WM_APP + 7;
    static constexpr UINT kLook = WM_APP + 8;

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
        auto* self = reinterpret_cast<FrontWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self == nullptr) {
            return DefWindowProcW(window, message, wparam, lparam);
        }
        switch (message) {
            case WM_KEYDOWN:
            case WM_KEYUP:
            case WM_SYSKEYDOWN:
            case WM_SYSKEYUP:
            case WM_HOTKEY:
            case WM_CLOSE:
                ++self->seen_;
                return 0;
            case kQuit:
                PostQuitMessage(0);
                return 0;
            case kLook:
                if (HIWORD(GetQueueStatus(QS_KEY | QS_HOTKEY)) != 0) {
                    ++self->seen_;
                }
                self->looked_ = true;
                return 0;
            default:
                return DefWindowProcW(window, message, wparam, lparam);
        }
    }

    void run() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &FrontWindow::procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KxSelftestFrontWindow";
        RegisterClassW(&wc);
        HWND window = CreateWindowExW(0, wc.lpszClassName, L"front", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 320, 200,
                                      nullptr, nullptr, wc.hInstance, nullptr);
        if (window == nullptr) {
            ready_.arrive_and_wait();
            return;
        }
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        hotkeys_held_ = RegisterHotKey(window, 1, MOD_ALT, VK_F4) && RegisterHotKey(window, 2, MOD_WIN, 'L');
        SetForegroundWindow(window);
        window_ = window;
        ready_.arrive_and_wait();
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        UnregisterHotKey(window, 1);
        UnregisterHotKey(window, 2);
        DestroyWindow(window);
        UnregisterClassW(wc.lpszClassName, wc.hInstance);
    }

    std::atomic<HWND> window_{nullptr};
    std::atomic<bool> hotkeys_held_{false};
    std::atomic<int> seen_{0};
    kx::testing::StartGate ready_{2};
    std::atomic<bool> looked_{false};
    std::thread thread_;
};

// No key the probe could press (Alt+F4 above all) reaches the window in front.
TEST_F(SelftestExeTest, TheHotkeySuiteLeavesTheWindowInFrontOpenAndUntouched) {
    FrontWindow front;
    ASSERT_NE(front.window(), nullptr);
    ASSERT_TRUE(front.hotkeys_held());
    ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == front.window(); }));

    const RunResult result = run(velloran_exe(), L"--selftest-hotkey");
    EXPECT_EQ(result.exit_code, 0u) << result.output;
    EXPECT_TRUE(result.output.starts_with("[selftest:hotkey] 22/22 passed (0 failed) -> ")) << result.output;
    const std::string report = kx::core::read_file(report_file("hotkey")).value_or("");
    EXPECT_NE(report.find("\"detail\": \"Alt+F4 会关闭当前前台窗口，不自动模拟按键探测。"), std::string::npos)
        << report;
    EXPECT_NE(report.find("\"detail\": \"Win+L 会直接锁屏，不自动模拟按键探测。"), std::string::npos) << report;

    ASSERT_TRUE(front.look_at_queue());
    EXPECT_TRUE(IsWindow(front.window()));
    EXPECT_TRUE(IsWindowVisible(front.window()));
    EXPECT_EQ(GetForegroundWindow(), front.window());
    EXPECT_EQ(front.messages_seen(), 0);
}

// The measured details, the user's own files (the suites work in folders of their own) and no
// password in any report or log.
TEST_F(SelftestExeTest, NotesClipboardAndParityKeepTheUsersFilesAndShowTheirMeasures) {
    const std::map<std::string, std::string> own = {
        {"notes.json", R"([{"id":"user-note","title":"mine","text":"keep me"}])"},
        {"todos.json", R"([{"id":"aaaaaaaa","text":"user todo","done":false}])"},
        {"clipboard.json", R"(["user clip"])"},
    };
    for (const auto& [name, bytes] : own) {
        kx::testing::write_text(data_ / name, bytes);
    }
    const struct {
        std::string_view suite;
        std::string_view name;
        std::string_view detail;
    } details[] = {
        {"notes", "set_password ok", "Ok(())"},
        {"notes", "locked_width is narrowest (224)", "224"},
        {"parity", "clipboard image BitmapPreview", "bmps=2 dim=true"},
        {"parity", "clipboard text colored card preview", "bmps=2"},
        {"parity", "default font_scale & icon_scale", "1.3/1.35"},
        {"parity", "effective icon px scaled", "eff=32.4"},
    };
    std::string seen;
    for (const std::string_view suite : {"notes", "clipboard", "parity"}) {
        const RunResult result = run(velloran_exe(), switch_of(suite));
        EXPECT_EQ(result.exit_code, 0u) << result.output;
        seen += result.output;
        const std::string text = kx::core::read_file(report_file(suite)).value_or("");
        seen += text;
        const std::expected<ReportFile, std::string> report = kx::json::parse_json<ReportFile>(text);
        ASSERT_TRUE(report.has_value()) << report.error();
        for (const auto& d : details) {
            if (d.suite != suite) {
                continue;
            }
            const auto found = std::ranges::find(report->cases, d.name, &ReportCase::name);
            ASSERT_NE(found, report->cases.end()) << d.name;
            EXPECT_EQ(found->detail, d.detail) << d.name;
        }
    }
    for (const auto& [name, bytes] : own) {
        EXPECT_EQ(kx::core::read_file(data_ / name).value_or("<missing>"), bytes) << name;
    }
    std::error_code ec;
    EXPECT_EQ(std::distance(fs::directory_iterator(data_, ec), fs::directory_iterator()), 3) << "nothing added";
    EXPECT_TRUE(kx::selftest_testing::test_folders_in(temp_).empty());
    seen += kx::core::read_file(dir_ / "diag.log").value_or("");
    for (fs::recursive_directory_iterator it(temp_, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file()) {
            seen += kx::core::read_file(it->path()).value_or("");
        }
    }
    for (const std::string_view secret : {"OurLadle$7391", "OldGate?41"}) {
        EXPECT_EQ(seen.find(secret), std::string::npos) << secret;
    }
}

// Only the first argument selects a suite (another spelling takes the GUI road: exe_test.cpp).
TEST_F(SelftestExeTest, OnlyTheFirstArgumentSelectsASuite) {
    const RunResult second = run(velloran_exe(), L"--selftest-stall --selftest-diag");
    EXPECT_EQ(second.exit_code, 0u);
    EXPECT_TRUE(second.output.starts_with("[selftest:stall] ")) << second.output;
    EXPECT_FALSE(fs::exists(report_file("diag")));
}

}  // namespace
