#include "main/startup_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <system_error>

#include "kx/core/config/online.h"
#include "kx/core/config/quick_actions.h"
#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"

namespace kx::app {

namespace fs = std::filesystem;

std::vector<std::size_t> notes_to_hide(std::span<const std::int64_t> created_at_ns, std::size_t max_count) {
    if (created_at_ns.size() <= max_count) {
        return {};
    }
    std::vector<std::size_t> order(created_at_ns.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return created_at_ns[a] < created_at_ns[b]; });
    order.resize(created_at_ns.size() - max_count);
    return order;
}

bool index_needs_rescan(const IndexCacheFacts& facts, std::int64_t now_ticks) {
    if (!facts.modified_ticks || !facts.loaded || facts.item_count == 0) {
        return true;
    }
    const std::int64_t modified = *facts.modified_ticks;
    return modified > now_ticks || now_ticks - modified > kIndexMaxAgeTicks;
}

bool content_warmup_wanted(std::size_t cached_entries) {
    return cached_entries < kContentWarmupBelow;
}

bool update_check_due(const config::GeneralCfg& general, std::int64_t now_utc_secs) {
    if (!general.check_update) {
        return false;
    }
    const std::int64_t days = std::max<std::int64_t>(general.update_interval_days, 1);
    return now_utc_secs - general.last_update_check_ts >= days * 86'400;
}

std::optional<std::int64_t> next_power_action_time(const config::ShutdownCfg& shutdown, std::int64_t now) {
    const std::int64_t next = config::next_shutdown_target(shutdown, now);
    if (next == 0) {
        return std::nullopt;
    }
    return next;
}

bool settle_overdue_power_action(config::ShutdownCfg& shutdown, std::int64_t local_now_secs,
                                 const NextPowerActionTime& next_time) {
    if (!shutdown.enabled || local_now_secs < shutdown.target_unix_ts) {
        return false;
    }
    if (shutdown.mode == "at_time" && shutdown.repeat_daily) {
        const std::optional<std::int64_t> next = next_time ? next_time(shutdown, local_now_secs) : std::nullopt;
        shutdown.target_unix_ts = next.value_or(0);
        return true;
    }
    shutdown.enabled = false;
    shutdown.target_unix_ts = 0;
    return true;
}

namespace {

constexpr std::array<std::string_view, 11> kChooserQuietVars = {
    "KX_DATA_DIR",  "KX_DRYRUN",     "KX_SHOT_DIR",   "KX_SHOT_SETTINGS", "KX_SHOT_BOXES", "KX_SHOT_MONITOR",
    "KX_SHOT_DATETIME", "KX_SHOT_ICONS", "KX_SHOT_UNLOCK", "KX_SHOT_SETUP", "KX_SHOT_CFGLOC",
};

bool env_not_blank(const EnvLookup& env, std::string_view name) {
    const std::optional<std::string> value = env(name);
    return value && !core::trim_ascii(*value).empty();
}

}  // namespace

bool chooser_suppressed(const EnvLookup& env) {
    return std::ranges::any_of(kChooserQuietVars, [&](std::string_view name) { return env_not_blank(env, name); });
}

std::string location_json(const config::ConfigChoice& choice) {
    std::string out;
    json::write_json(choice, out, json::JsonStyle::Pretty);
    return out;
}

std::expected<void, std::string> write_location_choice(config::ConfigChoice choice, std::string_view now_text) {
    const fs::path file = config::location_file_path();
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (choice.chosen_at.empty()) {
        choice.chosen_at = std::string(now_text);
    }
    // One-step replace: a failed write keeps the previous choice whole.
    std::expected<void, std::string> written = core::write_file_atomic(file, location_json(choice));
    if (!written) {
        return written;
    }
    config::reset_data_dir_cache();
    return {};
}

ChoiceOutcome run_data_folder_choice(const EnvLookup& env, const DataFolderChooser& chooser,
                                     std::string_view now_text) {
    if (chooser_suppressed(env)) {
        return ChoiceOutcome::Skipped;
    }
    const std::optional<config::ConfigChoice> stored = config::read_location_choice();
    if (stored && !stored->ask_every_start) {
        return ChoiceOutcome::NotAsked;
    }
    if (!chooser) {
        core::diag_log("数据目录选择窗口不可用，沿用当前数据目录");
        return ChoiceOutcome::Cancelled;
    }
    const std::optional<ChooserAnswer> answer = chooser(stored.value_or(config::ConfigChoice::make_default()));
    if (!answer) {
        return ChoiceOutcome::Cancelled;
    }
    if (answer->copy_data) {
        const fs::path old_dir = config::resolve_data_dir();
        const fs::path new_dir = config::data_dir_for_choice(answer->choice);
        (void)config::copy_data_dir(old_dir, new_dir);
    }
    std::expected<void, std::string> written = write_location_choice(answer->choice, now_text);
    if (!written) {
        core::diag_log_warn("location.json 写入失败: " + written.error());
        return ChoiceOutcome::WriteFailed;
    }
    return ChoiceOutcome::Written;
}

namespace {

void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
    put_u16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put_u16(out, static_cast<std::uint16_t>(v >> 16));
}

constexpr std::uint32_t kShutterRate = 22'050;
constexpr std::size_t kWavHeaderBytes = 44;

}  // namespace

std::string shutter_wav_bytes() {
    const auto data_bytes = static_cast<std::uint32_t>(kShutterWavBytes - kWavHeaderBytes);
    std::string out;
    out.reserve(kShutterWavBytes);
    out += "RIFF";
    put_u32(out, static_cast<std::uint32_t>(kShutterWavBytes - 8));
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, 1);  // mono
    put_u32(out, kShutterRate);
    put_u32(out, kShutterRate * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    out += "data";
    put_u32(out, data_bytes);
    // Two clicks of decaying noise, the second softer: the mirror, then the shutter.
    std::uint32_t seed = 0x2545F491u;
    const std::size_t samples = data_bytes / 2;
    const std::size_t second_click = samples * 2 / 5;
    for (std::size_t i = 0; i < samples; ++i) {
        seed = seed * 1'664'525u + 1'013'904'223u;
        const double noise = static_cast<double>(static_cast<std::int32_t>(seed)) / 2'147'483'648.0;
        const double t1 = static_cast<double>(i) / kShutterRate;
        double envelope = std::exp(-t1 * 60.0);
        if (i >= second_click) {
            const double t2 = static_cast<double>(i - second_click) / kShutterRate;
            envelope += 0.7 * std::exp(-t2 * 45.0);
        }
        const double value = std::clamp(noise * envelope * 0.6, -1.0, 1.0);
        put_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(value * 32'767.0)));
    }
    return out;
}

ShutterWrite ensure_shutter_sound(const fs::path& data_dir) {
    const fs::path file = data_dir / "shutter.wav";
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (!ec && fs::exists(status)) {
        return ShutterWrite::Existing;
    }
    fs::create_directories(data_dir, ec);
    if (!core::write_file_atomic(file, shutter_wav_bytes())) {
        return ShutterWrite::Failed;
    }
    return ShutterWrite::Written;
}

bool single_instance_bypassed(const EnvLookup& env) {
    return env("KX_ALLOW_MULTI") == std::optional<std::string>("1") && env_not_blank(env, "KX_DATA_DIR");
}

bool is_second_instance(bool window_found, bool mutex_created, std::uint32_t last_error) {
    constexpr std::uint32_t kAccessDenied = 5;
    constexpr std::uint32_t kAlreadyExists = 183;
    return !mutex_created || window_found || last_error == kAccessDenied || last_error == kAlreadyExists;
}

bool second_instance_box_wanted(std::span<const std::string> args, std::uint64_t uptime_ms) {
    const bool autostart = std::ranges::find(args, std::string_view("--autostart")) != args.end();
    return !autostart && uptime_ms > kQuietUptimeMs;
}

BoxText already_running_box(bool english) {
    if (english) {
        return {"Velloran",
                "Velloran is already running.\n(Find its icon in the system tray at the bottom-right corner.)"};
    }
    return {"Velloran", "Velloran已经在运行了，无法重复启动。\n（请在任务栏右下角托盘图标中找到它）"};
}

BoxText road_error_box(std::string_view error, bool english) {
    if (english) {
        return {"Velloran Error", "Unexpected error: " + std::string(error)};
    }
    return {"Velloran异常", "程序遇到意外错误：" + std::string(error)};
}

std::string road_error_log_line(std::string_view error) {
    return core::fill_template("主循环异常退出: {}", {error});
}

std::span<const ComponentRow> component_table() {
    static constexpr std::array<ComponentRow, 4> kRows = {{
        {"d2d1.dll", "Direct2D 图形渲染组件"},
        {"dwrite.dll", "DirectWrite 字体渲染组件"},
        {"dxgi.dll", "DXGI 显示基础组件"},
        {"pdh.dll", "Windows 性能计数器组件"},
    }};
    return kRows;
}

std::optional<BoxText> missing_components_box(std::span<const ComponentRow> failed) {
    if (failed.empty()) {
        return std::nullopt;
    }
    std::string lines;
    for (const ComponentRow& row : failed) {
        if (!lines.empty()) {
            lines += "\n";
        }
        lines += core::fill_template("• {}（{}）", {row.module, row.description});
    }
    return BoxText{"缺少系统运行组件",
                   core::fill_template("当前系统缺少以下基础运行组件：\n{}\n\n是否立即打开微软官方页面下载补充？", {lines})};
}

BoxText nvidia_driver_box() {
    return {"NVIDIA 显卡驱动提示",
            "检测到当前电脑配有 NVIDIA 显卡，但未找到驱动组件 nvml.dll（资源监控将无法读取 N 卡温度与占用率）。\n\n"
            "是否前往 NVIDIA 官网下载安装官方显卡驱动？（点「否」将继续启动程序）"};
}

BoxText welcome_box(bool english) {
    if (english) {
        return {"Welcome to Velloran",
                "Before using Velloran, please review the Settings options (hotkeys, search scope & index limit, "
                "network proxy, scheduled shutdown, theme, etc.).\n\nClick OK to open Settings automatically (shown "
                "once on first run)."};
    }
    return {"欢迎使用Velloran",
            "使用前请详细看看设置选项（如快捷键、搜索范围与索引上限、网络代理、定时关机、外观主题等），以便按您的习惯使用。"
            "\n\n点击「确定」后将自动打开设置窗口（此提示仅在首次运行时显示一次）。"};
}

BoxText save_refused_box(std::string_view file, bool english) {
    if (english) {
        return {"Velloran",
                core::fill_template("The configuration file could not be read or copied:\n{}\n\nAnother program (a "
                                    "virus scanner, a sync tool) may be holding it. This run uses the default "
                                    "settings, and Velloran will not overwrite the file until it can be read and a "
                                    "copy of it kept.",
                                    {file})};
    }
    return {"Velloran", core::fill_template("无法读取或备份配置文件：\n{}\n\n它可能正被其他程序（如杀毒软件、同步工具）"
                                            "占用。本次运行使用默认设置；在能读取该文件并另存一份之前，"
                                            "Velloran不会覆盖它。",
                                            {file})};
}

}  // namespace kx::app
