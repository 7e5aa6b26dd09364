#include "kx/core/system_report.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "kx/core/app_info.h"
#include "kx/core/diagnostics.h"
#include "kx/core/env.h"
#include "kx/core/language.h"
#include "kx/core/native/child_process.h"
#include "kx/core/native/elevation.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/core/time_format.h"
#include "system_readings.h"

namespace kx::core {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 2> kTaskNames = {"Quorrel-SensorHost", "Quorrel-NtpSync"};
constexpr std::array<std::string_view, 6> kDataFiles = {"config.cobalt.json", "notes.meta.json",  "todos.json",
                                                        "clipboard.json",     "search_index.bin", "content_index.bin"};
constexpr std::array<std::string_view, 5> kNoteFiles = {"notes.json", "notes.dat", "notes.key", "notes.hello",
                                                        "notes.meta.json"};
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr std::string_view kNoJitterSamples = "无采样";

std::mutex& sources_mutex() {
    static std::mutex m;
    return m;
}

ReportSources& sources() {
    static ReportSources s;
    return s;
}

ReportSources current_sources() {
    std::lock_guard lock(sources_mutex());
    return sources();
}

std::string_view pick(bool english, std::string_view zh, std::string_view en) {
    return english ? en : zh;
}

std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

std::string os_block(const SystemReadings& r, bool en) {
    const std::string memory =
        r.memory && r.memory->total_bytes > 0
            ? fill_template("{} / {} GB ({}% {})",
                            {fixed(static_cast<double>(r.memory->total_bytes > r.memory->available_bytes
                                                           ? r.memory->total_bytes - r.memory->available_bytes
                                                           : 0) /
                                       kGiB,
                                   1),
                             fixed(static_cast<double>(r.memory->total_bytes) / kGiB, 1),
                             std::to_string(r.memory->load_percent), pick(en, "已用", "used")})
            : std::string(pick(en, "未知", "Unknown"));
    return fill_template(
        "{}: {} {} (Build {})\n{}: {} | {}: {}\n{}: {}\n{}: {} {}\n{}: {}\n{}: C:\\ {} | {}: {}",
        {pick(en, "系统", "OS"), r.os_product.value_or("Windows"), r.os_display_version.value_or(""),
         r.os_build.value_or(""), pick(en, "系统语言", "OS Locale"), r.locale_name,
         pick(en, "软件语言", "App Language"), pick(en, "zh-CN", "en-US"), pick(en, "处理器", "CPU"), r.cpu_name,
         pick(en, "主板", "Motherboard"), r.board_maker, r.board_product, pick(en, "整机内存", "System RAM"), memory,
         pick(en, "磁盘空间", "Disk Space"), format_disk_text(r.system_disk, en), pick(en, "数据盘", "Data Drive"),
         format_disk_text(r.data_disk, en)});
}

std::optional<std::size_t> count_entries(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return std::nullopt;
    }
    std::size_t n = 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        ++n;
    }
    return n;
}

}  // namespace

void set_report_sources(ReportSources s) {
    std::lock_guard lock(sources_mutex());
    sources() = std::move(s);
}

fs::path report_data_dir() {
    const ReportSources s = current_sources();
    if (s.data_dir) {
        return s.data_dir();
    }
    return env_data_dir().value_or(fs::path());
}

bool report_elevated() {
    const ReportSources s = current_sources();
    return s.elevated ? s.elevated() : native::is_elevated();
}

std::string jitter_summary() {
    const ReportSources s = current_sources();
    return s.jitter_summary ? s.jitter_summary() : std::string(kNoJitterSamples);
}

std::string format_system_report(const SystemReadings& r, bool en) {
    const std::uint32_t dpi = r.dpi == 0 ? 96 : r.dpi;
    const std::string line1 = fill_template(
        "{}: {} v{} ({} | build {})", {pick(en, "应用", "App"), kAppName, kAppVersion, kAppEdition, kAppBuildDate});
    const std::string line4 = fill_template(
        "{}: PID {} | {}: {} | {}: {} MB",
        {pick(en, "进程", "Process"), std::to_string(r.process_id), pick(en, "提权", "Elevated"),
         r.elevated ? pick(en, "是（管理员）", "Yes (Admin)") : pick(en, "否（普通用户）", "No (Standard)"),
         pick(en, "内存", "Memory"), fixed(r.working_set_mb, 1)});
    const std::string line6 =
        fill_template("{}: {}x{} ({} {}, DPI {} / {}%)",
                      {pick(en, "屏幕", "Display"), std::to_string(r.screen_width), std::to_string(r.screen_height),
                       std::to_string(r.monitor_count), pick(en, "台显示器", "monitors"), std::to_string(dpi),
                       fixed(static_cast<double>(dpi) * 100.0 / 96.0, 0)});
    return fill_template(
        "{}\n{}: {}\n{}: {}\n{}\n{}\n{}\n{}: {}\n{}: {}\n{}\n{}\n{}",
        {line1, pick(en, "程序路径", "Executable"), r.exe_path, pick(en, "时间", "Time"), r.local_time, line4,
         os_block(r, en), line6, pick(en, "数据目录", "Data Dir"), r.data_dir_text, pick(en, "便条文件", "Notes Files"),
         r.note_files, r.scheduled_tasks, r.data_files, r.jitter});
}

std::string system_report() {
    const bool en = language::EnglishUi.load();
    const ReportSources s = current_sources();
    const fs::path data_dir = report_data_dir();
    SystemReadings r;
    r.exe_path = path_to_utf8(current_exe_path());
    r.local_time = format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
    detail::read_platform_readings(r, data_dir);
    r.elevated = report_elevated();
    r.data_dir_text = data_dir_text();
    r.note_files = note_files_status(data_dir);
    r.scheduled_tasks = query_scheduled_tasks();
    r.data_files = data_files_block(data_dir, en);
    r.jitter = jitter_summary();
    return format_system_report(r, en);
}

std::string format_disk_text(const std::optional<DiskReading>& disk, bool en) {
    if (!disk || disk->total_bytes == 0) {
        return std::string(pick(en, "未知", "Unknown"));
    }
    return fill_template("{} / {} GB {}",
                         {fixed(static_cast<double>(disk->free_bytes) / kGiB, 1),
                          fixed(static_cast<double>(disk->total_bytes) / kGiB, 1), pick(en, "可用", "free")});
}

std::string disk_space_text(const fs::path& path) {
    SystemReadings r;
    detail::read_platform_readings(r, path);
    return format_disk_text(path.empty() ? std::nullopt : r.data_disk, language::EnglishUi.load());
}

std::string format_data_dir_text(const std::optional<std::string>& kx_data_dir_env,
                                 const std::optional<std::string>& location_mode,
                                 std::string_view data_dir) {
    if (kx_data_dir_env && !trim_ascii(*kx_data_dir_env).empty()) {
        return fill_template("环境变量 KX_DATA_DIR（{}）", {data_dir});
    }
    const std::string_view mode = location_mode ? std::string_view(*location_mode) : std::string_view();
    if (mode == "custom") {
        return fill_template("指定目录（{}）", {data_dir});
    }
    if (mode == "portable") {
        return fill_template("程序运行目录（便携，{}）", {data_dir});
    }
    return fill_template("用户目录（默认，{}）", {data_dir});
}

std::string data_dir_text() {
    const ReportSources s = current_sources();
    const std::optional<std::string> mode = s.location_mode ? s.location_mode() : std::nullopt;
    return format_data_dir_text(get_env("KX_DATA_DIR"), mode, path_to_utf8(report_data_dir()));
}

TaskDetails parse_task_query(std::string_view output) {
    TaskDetails d;
    constexpr std::array<std::string_view, 2> kCommand = {"Task To Run:", "要运行的任务:"};
    constexpr std::array<std::string_view, 2> kStatus = {"Status:", "状态:"};
    for (const std::string& raw : split_log_lines(output)) {
        const std::string_view line = trim_ascii(raw);
        for (std::string_view label : kCommand) {
            if (line.starts_with(label)) {
                d.command = std::string(trim_ascii(line.substr(label.size())));
            }
        }
        for (std::string_view label : kStatus) {
            if (line.starts_with(label)) {
                d.status = std::string(trim_ascii(line.substr(label.size())));
            }
        }
    }
    return d;
}

std::string decode_console_output(std::string_view bytes, std::uint32_t code_page) {
    if (is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    return code_page_to_utf8(bytes, code_page);
}

std::string query_scheduled_tasks() {
    const bool en = language::EnglishUi.load();
    std::string lines;
    for (std::string_view task : kTaskNames) {
        const std::vector<std::string> args = {"/Query", "/TN", std::string(task), "/V", "/FO", "LIST"};
        const std::optional<ToolRun> run = native::run_hidden_process("schtasks.exe", args);
        if (!lines.empty()) {
            lines += '\n';
        }
        if (!run || run->exit_code != 0) {
            lines += fill_template("  - {}: {}", {task, pick(en, "未注册", "Not registered")});
            continue;
        }
        const TaskDetails d = parse_task_query(decode_console_output(run->output));
        lines += fill_template("  - {}: {} [{}={}] {}", {task, pick(en, "已注册", "Registered"),
                                                         pick(en, "状态", "Status"), d.status, d.command});
    }
    return fill_template("{}:\n{}", {pick(en, "计划任务", "Scheduled Tasks"), lines});
}

std::string data_files_block(const fs::path& data_dir, bool en) {
    std::vector<std::string> lines;
    for (std::string_view name : kDataFiles) {
        std::error_code ec;
        const std::uintmax_t size = data_dir.empty() ? 0 : fs::file_size(data_dir / path_from_utf8(name), ec);
        if (data_dir.empty() || ec) {
            lines.push_back(fill_template("  - {}: {}", {name, pick(en, "(不存在)", "(missing)")}));
            continue;
        }
        lines.push_back(fill_template("  - {}: {} KB", {name, std::to_string((size + 1023) / 1024)}));
    }
    const auto count_in = [&](std::string_view sub) {
        return data_dir.empty() ? std::size_t{0} : count_entries(data_dir / path_from_utf8(sub)).value_or(0);
    };
    lines.push_back(fill_template("  - cleaner_reports/: {} {}",
                                  {std::to_string(count_in("cleaner_reports")), pick(en, "项", "items")}));
    lines.push_back(fill_template("  - wallpapers/: {} {}",
                                  {std::to_string(count_in("wallpapers")), pick(en, "个月份目录", "month folders")}));
    std::string joined;
    for (const std::string& line : lines) {
        joined += joined.empty() ? "" : "\n";
        joined += line;
    }
    return fill_template("{}:\n{}", {pick(en, "数据文件清单", "Data Files"), joined});
}

std::string note_files_status(const fs::path& data_dir) {
    std::string out;
    for (std::string_view name : kNoteFiles) {
        if (data_dir.empty()) {
            break;
        }
        std::error_code ec;
        const fs::path file = data_dir / path_from_utf8(name);
        if (!fs::is_regular_file(file, ec)) {
            continue;
        }
        const std::uintmax_t size = fs::file_size(file, ec);
        if (ec) {
            continue;
        }
        if (!out.empty()) {
            out += " · ";
        }
        out += fill_template("{} ({} B)", {name, std::to_string(size)});
    }
    return out.empty() ? std::string("尚无便条文件") : out;
}

std::string note_files_status() {
    return note_files_status(report_data_dir());
}

}  // namespace kx::core
