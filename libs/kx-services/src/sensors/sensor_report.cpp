#include "kx/services/sensors/sensor_report.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/language.h"
#include "kx/core/native/elevation.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/services/monitor/gpu.h"
#include "kx/services/monitor/metric_text.h"
#include "kx/services/monitor/snapshot.h"

namespace kx::sensors {
namespace {

using language::ui_text;
using monitor::format_fixed;
using monitor::kNoValue;

std::string bool_text(bool value) {
    return value ? "true" : "false";
}

std::string optional_fixed(const std::optional<double>& value, int decimals, std::string_view unit) {
    return value ? format_fixed(*value, decimals) + std::string(unit) : std::string(kNoValue);
}

std::string cpu_line(monitor::MetricSources& m) {
    return core::fill_template("CPU: {}\n", {m.read_cpu_name()});
}

std::string clock_line(monitor::MetricSources& m) {
    const double mhz = monitor::nominal_mhz_or_default(m.read_nominal_mhz());
    return core::fill_template("{}: {} MHz\n", {ui_text("标称频率", "Nominal Clock"), format_fixed(mhz, 0)});
}

core::native::ToolResult query_driver(const SensorReportDeps& deps) {
    const std::filesystem::path sc = deps.sc_exe ? *deps.sc_exe : system_sc_exe();
    const std::vector<std::string> args = {"query", "PawnIO"};
    return core::native::run_tool(core::path_to_utf8(sc), args, kDriverQueryTimeoutMs);
}

std::optional<PawnioReading> probe_pawnio() {
    std::optional<PawnioReader> reader = open_pawnio_reader();
    if (!reader) {
        return std::nullopt;
    }
    const PawnioReading reading = pawnio_read(*reader);
    close_pawnio_reader(*reader);
    return reading;
}

std::string pawnio_line(const SensorReportDeps& deps) {
    const std::string driver = driver_state_text(query_driver(deps));
    const std::string library = library_state_text(deps.find_library ? deps.find_library() : find_pawnio_library());
    const std::string probe = probe_result_text(deps.probe ? deps.probe() : probe_pawnio());
    return core::fill_template("{}: {} | DLL: {} | {}: {}\n", {ui_text("PawnIO 驱动", "PawnIO Driver"), driver, library,
                                                               ui_text("直连探测", "Direct Probe"), probe});
}

std::string thermal_line(monitor::MetricSources& m) {
    const std::string_view label = ui_text("ACPI ThermalZone 温度", "ACPI ThermalZone Temp");
    const std::optional<double> raw = m.read_thermal_zone_raw();
    const std::optional<double> celsius = raw ? monitor::thermal_zone_celsius(*raw) : std::nullopt;
    if (!celsius) {
        return core::fill_template("{}: {}\n", {label, ui_text("不可读", "Unavailable")});
    }
    return core::fill_template("{}: {}°C\n", {label, format_fixed(*celsius, 1)});
}

std::string gpu_line(monitor::MetricSources& m) {
    const std::string_view vram = ui_text("显存", "VRAM");
    monitor::MonitorSnapshot s;
    if (std::unique_ptr<monitor::NvmlGpu> nvml = m.load_nvml_gpu()) {
        monitor::apply_nvml_readings(nvml->display_name(), nvml->read(), s);
        nvml.reset();
        return core::fill_template("NVML GPU: {} | {}: {} | {}: {}% | {}: {}/{} MB\n",
                                   {s.gpu_name, ui_text("温度", "Temp"), monitor::format_temperature(s.gpu_temp, false),
                                    ui_text("负载", "Load"), format_fixed(s.gpu_load, 0), vram,
                                    format_fixed(s.vram_used_mb, 0), format_fixed(s.vram_total_mb, 0)});
    }
    if (const std::optional<std::vector<monitor::DxgiAdapterRow>> rows = m.read_dxgi_adapters();
        rows && monitor::apply_dxgi_adapter(monitor::pick_dxgi_adapter(*rows), s)) {
        return core::fill_template("DXGI GPU: {} | {}: {}/{} MB\n", {s.gpu_name, vram, format_fixed(s.vram_used_mb, 0),
                                                                     format_fixed(s.vram_total_mb, 0)});
    }
    return std::string(ui_text("GPU: 未检测到独立/集成显卡", "GPU: No dedicated/integrated GPU detected")) + "\n";
}

std::string memory_line(monitor::MetricSources& m) {
    const monitor::MemoryStatus status = m.read_memory_status();
    if (!(status.total_mb > 0)) {
        return {};
    }
    return core::fill_template("{}: {} / {} MB\n", {ui_text("内存", "Memory"), format_fixed(status.used_mb, 0),
                                                    format_fixed(status.total_mb, 0)});
}

// Elevated, a link planted at the file or its folder must not redirect an administrator's write.
void write_quietly(const std::filesystem::path& folder, std::string_view name, std::string_view text) {
    if (core::native::is_elevated()) {
        (void)core::write_file_replacing_no_follow(folder, name, text);
        return;
    }
    (void)core::write_file_atomic(folder / core::path_from_utf8(name), text);
}

}  // namespace

std::string driver_state_text(const core::native::ToolResult& query) {
    if (!query) {
        return std::string(ui_text("查询失败", "Query failed"));
    }
    if (query->output.find("RUNNING") != std::string::npos) {
        return std::string(ui_text("运行中 (RUNNING)", "Running (RUNNING)"));
    }
    if (query->output.find("STOPPED") != std::string::npos) {
        return std::string(ui_text("已安装但未运行 (STOPPED)", "Installed but stopped (STOPPED)"));
    }
    if (query->exit_code != 0) {
        return std::string(ui_text("未安装或无法查询", "Not installed or unavailable"));
    }
    return std::string(ui_text("已安装", "Installed"));
}

std::string library_state_text(const std::optional<std::filesystem::path>& library) {
    if (!library) {
        return std::string(ui_text("未找到 PawnIOLib.dll", "PawnIOLib.dll not found"));
    }
    return core::fill_template("{} ({})", {ui_text("已找到", "Found"), core::path_to_utf8(*library)});
}

std::string probe_result_text(const std::optional<PawnioReading>& reading) {
    if (!reading) {
        return std::string(
            ui_text("初始化失败（需管理员权限或驱动未就绪）", "Init failed (requires Admin or driver not ready)"));
    }
    return core::fill_template("{} (temp={}, fan={}, nofan={})",
                               {ui_text("初始化成功", "Init OK"), optional_fixed(reading->temperature, 1, "°C"),
                                optional_fixed(reading->fan, 0, " RPM"), bool_text(reading->nofan)});
}

std::string sensor_host_line(const std::optional<monitor::SensorPacket>& packet) {
    const std::string_view label = ui_text("提权传感器宿主", "Elevated Sensor Host");
    if (!packet) {
        return core::fill_template("{}: {}", {label, ui_text("未连接（若主程序已提权则会使用进程内 PawnIO）",
                                                             "Disconnected (in-process PawnIO used if elevated)")});
    }
    return core::fill_template(
        "{}: {} (hwok={}, {}={}, {}={}, {}={}, note={})",
        {label, ui_text("在线", "Online"), bool_text(packet->hwok), ui_text("温度", "temp"),
         optional_fixed(packet->temp, 1, "°C"), ui_text("功耗", "power"), optional_fixed(packet->power, 1, "W"),
         ui_text("风扇", "fan"), optional_fixed(packet->fan, 0, " RPM"), packet->note});
}

std::string sensor_diagnostics_text(const SensorReportDeps& deps) {
    std::unique_ptr<monitor::MetricSources> own;
    monitor::MetricSources* m = deps.metrics;
    if (m == nullptr) {
        own = monitor::make_system_sources();
        m = own.get();
    }
    std::string text = cpu_line(*m);
    text += clock_line(*m);
    text += pawnio_line(deps);
    text += thermal_line(*m);
    text += gpu_line(*m);
    text += memory_line(*m);
    text += sensor_host_line(m->latest_sensor_packet()) + "\n";
    return text;
}

void write_sensor_diagnostics(const std::filesystem::path& data_dir,
                              const std::filesystem::path& temp_folder,
                              const SensorReportDeps& deps) {
    const std::string text = sensor_diagnostics_text(deps);
    write_quietly(temp_folder, kTempReportName, text);
    write_quietly(data_dir, kDataReportName, text);
}

void write_sensor_diagnostics(const std::filesystem::path& data_dir) {
    write_sensor_diagnostics(data_dir, core::temp_dir());
}

}  // namespace kx::sensors
