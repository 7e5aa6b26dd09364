// This machine's readers for the sampler: the performance data helper (loaded at run time from
// the system folder), system times, memory, drives, power and performance information.
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

#include "kx/core/env.h"
#include "kx/core/native/machine_win.h"
#include "kx/core/win/system_library.h"
#include "kx/core/win/wide.h"
#include "kx/services/monitor/metric_sources.h"
#include "kx/services/monitor/sensor_packet.h"
#include "kx/services/sensors/pawnio.h"
#include "readers_win.h"

#include <windows.h>

#include <pdh.h>
#include <psapi.h>

namespace kx::monitor {
namespace {

namespace cw = core::win;

struct PdhApi {
    cw::UniqueModule module;
    decltype(&PdhOpenQueryW) open_query = nullptr;
    decltype(&PdhAddEnglishCounterW) add_english_counter = nullptr;
    decltype(&PdhCollectQueryData) collect = nullptr;
    decltype(&PdhGetFormattedCounterValue) formatted_value = nullptr;
    decltype(&PdhCloseQuery) close_query = nullptr;

    [[nodiscard]] bool complete() const {
        return open_query && add_english_counter && collect && formatted_value && close_query;
    }
};

// Loaded once per process; null when pdh.dll or one of its functions is missing. Shared: each
// counter keeps the module loaded, so a sampler thread that outlives the statics still has it.
std::shared_ptr<const PdhApi> pdh_api() {
    static const std::shared_ptr<const PdhApi> api = []() -> std::shared_ptr<const PdhApi> {
        auto loaded = std::make_shared<PdhApi>();
        loaded->module = cw::load_system_library(L"pdh.dll");
        if (!loaded->module) {
            return nullptr;
        }
        const HMODULE m = loaded->module.get();
        loaded->open_query = cw::module_function<decltype(&PdhOpenQueryW)>(m, "PdhOpenQueryW");
        loaded->add_english_counter =
            cw::module_function<decltype(&PdhAddEnglishCounterW)>(m, "PdhAddEnglishCounterW");
        loaded->collect = cw::module_function<decltype(&PdhCollectQueryData)>(m, "PdhCollectQueryData");
        loaded->formatted_value =
            cw::module_function<decltype(&PdhGetFormattedCounterValue)>(m, "PdhGetFormattedCounterValue");
        loaded->close_query = cw::module_function<decltype(&PdhCloseQuery)>(m, "PdhCloseQuery");
        return loaded->complete() ? loaded : nullptr;
    }();
    return api;
}

class PdhCounter final : public Counter {
public:
    PdhCounter(std::shared_ptr<const PdhApi> api, PDH_HQUERY query, PDH_HCOUNTER counter)
        : api_(std::move(api)), query_(query), counter_(counter) {}
    PdhCounter(const PdhCounter&) = delete;
    PdhCounter& operator=(const PdhCounter&) = delete;
    ~PdhCounter() override { (void)api_->close_query(query_); }

    std::optional<double> read() override {
        if (api_->collect(query_) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        PDH_FMT_COUNTERVALUE value{};
        DWORD type = 0;
        if (api_->formatted_value(counter_, PDH_FMT_DOUBLE, &type, &value) != ERROR_SUCCESS ||
            !std::isfinite(value.doubleValue)) {
            return std::nullopt;
        }
        return value.doubleValue;
    }

private:
    std::shared_ptr<const PdhApi> api_;
    PDH_HQUERY query_ = nullptr;
    PDH_HCOUNTER counter_ = nullptr;
};

// The in-process reader over an open PawnIO state, closed with it.
class PawnioSensorReader final : public SensorReader {
public:
    explicit PawnioSensorReader(sensors::PawnioReader reader) : reader_(std::move(reader)) {}
    PawnioSensorReader(const PawnioSensorReader&) = delete;
    PawnioSensorReader& operator=(const PawnioSensorReader&) = delete;
    ~PawnioSensorReader() override { sensors::close_pawnio_reader(reader_); }

    InProcessSensors read() override {
        const sensors::PawnioReading r = sensors::pawnio_read(reader_);
        return {.temp = r.temperature,
                .power = r.power,
                .volt = r.voltage,
                .fan = r.fan,
                .no_fan = r.nofan,
                .hw_ok = r.ok};
    }

private:
    sensors::PawnioReader reader_;
};

std::uint64_t filetime_ticks(const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

class WindowsSources final : public MetricSources {
public:
    std::string read_cpu_name() override { return core::native::read_processor_name().value_or("CPU"); }

    std::uint32_t logical_cpu_count() override {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        return info.dwNumberOfProcessors;
    }

    std::optional<double> read_nominal_mhz() override {
        const std::optional<std::uint32_t> mhz = core::native::read_processor_mhz();
        return mhz ? std::optional<double>(*mhz) : std::nullopt;
    }

    std::unique_ptr<Counter> open_counter(std::string_view english_path) override {
        std::shared_ptr<const PdhApi> api = pdh_api();
        if (api == nullptr) {
            return nullptr;
        }
        PDH_HQUERY query = nullptr;
        if (api->open_query(nullptr, 0, &query) != ERROR_SUCCESS) {
            return nullptr;
        }
        PDH_HCOUNTER counter = nullptr;
        const std::wstring path = cw::to_wide(english_path);
        if (api->add_english_counter(query, path.c_str(), 0, &counter) != ERROR_SUCCESS) {
            (void)api->close_query(query);
            return nullptr;
        }
        // The first real reading needs a base.
        (void)api->collect(query);
        return std::make_unique<PdhCounter>(std::move(api), query, counter);
    }

    SystemTimes read_system_times() override {
        FILETIME idle{}, kernel{}, user{};
        if (!GetSystemTimes(&idle, &kernel, &user)) {
            return {};
        }
        return {.idle = filetime_ticks(idle), .kernel = filetime_ticks(kernel), .user = filetime_ticks(user)};
    }

    std::optional<double> read_thermal_zone_raw() override {
        const std::unique_ptr<Counter> zone = open_counter(kCounterThermalZone);
        return zone ? zone->read() : std::nullopt;
    }

    MemoryStatus read_memory_status() override {
        const std::optional<core::native::MemoryBytes> m = core::native::read_memory_bytes();
        if (!m) {
            return {};
        }
        return memory_status_from_bytes(m->total_phys, m->avail_phys, m->commit_limit, m->avail_commit);
    }

    std::vector<DriveRow> read_drive_rows() override {
        std::array<wchar_t, 512> buf{};
        const DWORD n = GetLogicalDriveStringsW(static_cast<DWORD>(buf.size()), buf.data());
        std::vector<DriveRow> rows;
        if (n == 0 || n > buf.size()) {
            return rows;
        }
        for (const wchar_t* root = buf.data(); *root != L'\0'; root += wcslen(root) + 1) {
            DriveRow row{.root = cw::from_wide(root)};
            row.fixed = GetDriveTypeW(root) == DRIVE_FIXED;
            ULARGE_INTEGER total{}, free_total{};
            if (row.fixed && GetDiskFreeSpaceExW(root, nullptr, &total, &free_total)) {
                row.space_known = true;
                row.total_bytes = total.QuadPart;
                row.free_bytes = free_total.QuadPart;
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    std::optional<std::string> system_drive_variable() override { return core::get_env("SystemDrive"); }

    std::uint64_t uptime_ms() override { return GetTickCount64(); }

    std::optional<PowerStatus> read_power_status() override {
        SYSTEM_POWER_STATUS s{};
        if (!GetSystemPowerStatus(&s)) {
            return std::nullopt;
        }
        return PowerStatus{.ac_line_status = s.ACLineStatus,
                           .battery_flag = s.BatteryFlag,
                           .battery_life_percent = s.BatteryLifePercent,
                           .battery_life_time = s.BatteryLifeTime};
    }

    std::optional<SystemCounts> read_system_counts() override {
        PERFORMANCE_INFORMATION info{};
        static_assert(sizeof info == 104);
        if (!GetPerformanceInfo(&info, sizeof info)) {
            return std::nullopt;
        }
        return SystemCounts{.processes = info.ProcessCount, .threads = info.ThreadCount, .handles = info.HandleCount};
    }

    void start_sensor_client() override { (void)monitor::start_sensor_client(*sensor_slot_); }

    std::optional<SensorPacket> latest_sensor_packet() override {
        return monitor::latest_sensor_packet(*sensor_slot_, SensorClock::now());
    }

    std::unique_ptr<SensorReader> open_sensor_reader() override {
        std::optional<sensors::PawnioReader> reader = sensors::open_pawnio_reader();
        return reader ? std::make_unique<PawnioSensorReader>(std::move(*reader)) : nullptr;
    }

    std::unique_ptr<NvmlGpu> load_nvml_gpu() override { return detail::load_nvml_gpu_win(); }
    std::optional<std::vector<DxgiAdapterRow>> read_dxgi_adapters() override { return dxgi_.read(); }
    std::vector<InterfaceRow> read_interface_rows() override { return detail::read_interface_rows_win(); }

private:
    detail::DxgiAdapterReader dxgi_;
    // Owned with the process's statics: the sampler thread may outlive them.
    std::shared_ptr<SensorSlot> sensor_slot_ = sensor_slot();
};

}  // namespace

std::unique_ptr<MetricSources> make_system_sources() {
    return std::make_unique<WindowsSources>();
}

}  // namespace kx::monitor
