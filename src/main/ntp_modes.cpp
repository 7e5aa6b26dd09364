#include "main/ntp_modes.h"

#include "kx/core/config/data_dir.h"
#include "kx/core/config/store.h"
#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/json/writer.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "main/command_line.h"

namespace kx::app {

int run_ntp_sync_mode(const ntp::NtpSyncDeps& deps) {
    const std::expected<ntp::NtpQueryResult, std::string> run = ntp::run_ntp_sync_task(config::resolve_data_dir(), deps);
    if (!run) {
        return 2;
    }
    return run->ok ? 0 : 1;
}

int run_test_ntp(std::span<const std::string> args, const LineSink& print, const ntp::NtpSyncDeps& deps) {
    const bool apply = has_flag(args, "--apply");
    config::AppConfig cfg = config::load_config();
    const ntp::NtpQueryResult result = ntp::ntp_sync(cfg.ntp, apply, deps);
    (void)config::save_config(cfg, config::HistoryCopy::Skip);
    print(core::fill_template("NTP sync ok={} server={} detail={}\n",
                              {result.ok ? "true" : "false", result.server, result.detail}));
    return result.ok ? 0 : 1;
}

namespace {

constexpr std::int32_t kDefaultTaskHours = 6;

bool asks_delete(std::span<const std::string> args) {
    return args.size() > 2 && args[2] == "delete";
}

// The result file, when `--result` names one; the outcome's exit code.
int finish_task_mode(std::span<const std::string> args, const std::expected<tasks::TaskRegistration, std::string>& outcome) {
    if (const std::optional<std::string> path = cli_arg_value(args, "--result")) {
        (void)core::write_file_atomic(core::path_from_utf8(*path), task_result_json(outcome));
    }
    return outcome ? 0 : 1;
}

std::expected<tasks::TaskRegistration, std::string> deleted(std::string_view name, const tasks::TaskDeps& deps) {
    if (std::expected<void, std::string> done = tasks::delete_scheduled_task(name, deps); !done) {
        return std::unexpected(done.error());
    }
    return tasks::TaskRegistration{};
}

}  // namespace

std::string task_result_json(const std::expected<tasks::TaskRegistration, std::string>& outcome) {
    std::string text;
    json::JsonWriter w(text, json::JsonStyle::Compact);
    w.begin_object();
    w.key("error");
    if (outcome) {
        w.null_value();
    } else {
        w.string_value(outcome.error());
    }
    if (outcome && outcome->note) {
        w.key("note");
        w.string_value(*outcome->note);
    }
    w.key("ok");
    w.bool_value(outcome.has_value());
    w.end_object();
    return text;
}

int run_ntp_task_mode(std::span<const std::string> args, const tasks::TaskDeps& deps) {
    if (asks_delete(args)) {
        return finish_task_mode(args, deleted(tasks::kNtpSyncTask, deps));
    }
    const std::int32_t hours = parse_i32_arg(cli_arg_value(args, "--hours")).value_or(kDefaultTaskHours);
    return finish_task_mode(args, tasks::register_ntp_task(hours, config::resolve_data_dir(), deps));
}

int run_sensor_task_mode(std::span<const std::string> args, const tasks::TaskDeps& deps) {
    if (asks_delete(args)) {
        return finish_task_mode(args, deleted(tasks::kSensorHostTask, deps));
    }
    return finish_task_mode(args, tasks::register_sensor_host_task(config::resolve_data_dir(), deps));
}

int run_ntp_status(std::span<const std::string> args, const LineSink& print, bool elevated, const tasks::TaskDeps& deps) {
    const config::AppConfig cfg = config::load_config();
    const tasks::ScheduledTaskInfo status =
        tasks::ntp_task_status(cfg.ntp.task_registered, cfg.ntp.task_hours, cfg.ntp.task_exe, deps);
    const std::string hours = std::to_string(status.interval_hours);
    const std::string line = core::fill_template(
        "elevated={} exe={} task_exists={} hours={} from_hint={}\n",
        {elevated ? "true" : "false", core::path_to_utf8(deps.exe ? *deps.exe : core::current_exe_path()),
         status.registered ? "true" : "false", hours, status.from_fallback ? "true" : "false"});
    print(line);
    if (const std::optional<std::string> path = cli_arg_value(args, "--out")) {
        (void)core::write_file_atomic(core::path_from_utf8(*path), line);
    }
    return 0;
}

}  // namespace kx::app
