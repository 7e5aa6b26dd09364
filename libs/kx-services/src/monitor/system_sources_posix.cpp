// The host build's stand-in for this machine's readers: the product runs on Windows only, so here
// every source reports itself unavailable and the sampler publishes only its defaults.
#include <memory>
#include <thread>

#include "kx/services/monitor/metric_sources.h"
#include "kx/services/monitor/sensor_packet.h"

namespace kx::monitor {
namespace {

class UnavailableSources final : public MetricSources {
public:
    std::string read_cpu_name() override { return "CPU"; }
    std::uint32_t logical_cpu_count() override { return std::thread::hardware_concurrency(); }
    std::optional<double> read_nominal_mhz() override { return std::nullopt; }
    std::unique_ptr<Counter> open_counter(std::string_view) override { return nullptr; }
    SystemTimes read_system_times() override { return {}; }
    std::optional<double> read_thermal_zone_raw() override { return std::nullopt; }
    MemoryStatus read_memory_status() override { return {}; }
    std::vector<DriveRow> read_drive_rows() override { return {}; }
    std::optional<std::string> system_drive_variable() override { return std::nullopt; }
    std::uint64_t uptime_ms() override { return 0; }
    std::optional<PowerStatus> read_power_status() override { return std::nullopt; }
    std::optional<SystemCounts> read_system_counts() override { return std::nullopt; }
    void start_sensor_client() override { (void)monitor::start_sensor_client(*slot_); }
    std::optional<SensorPacket> latest_sensor_packet() override {
        return monitor::latest_sensor_packet(*slot_, SensorClock::now());
    }
    std::unique_ptr<SensorReader> open_sensor_reader() override { return nullptr; }
    std::unique_ptr<NvmlGpu> load_nvml_gpu() override { return nullptr; }
    std::optional<std::vector<DxgiAdapterRow>> read_dxgi_adapters() override { return std::nullopt; }
    std::vector<InterfaceRow> read_interface_rows() override { return {}; }

private:
    // Owned with the process's statics: the sampler thread may outlive them.
    std::shared_ptr<SensorSlot> slot_ = sensor_slot();
};

}  // namespace

std::unique_ptr<MetricSources> make_system_sources() {
    return std::make_unique<UnavailableSources>();
}

}  // namespace kx::monitor
