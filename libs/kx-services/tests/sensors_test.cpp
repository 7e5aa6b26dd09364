// The PawnIO reader against an emulated machine (opening, chip probe, decoding, fan cache,
// package power) and the sensor report over fake sources.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/file_io.h"
#include "kx/core/native/child_process.h"
#include "kx/core/native/elevation.h"
#include "kx/services/monitor/metric_text.h"
#include "kx/services/monitor/sensor_packet.h"
#include "kx/services/sensors/pawnio.h"
#include "kx/services/sensors/sensor_report.h"
#include "kx/testing/links.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "monitor_fakes.h"
#include "pawnio_emulator.h"

namespace kx::sensors {
namespace {

using namespace std::chrono_literals;
using testing::ChipFamily;
using testing::EmulatedChip;
using testing::EmulatedMachine;

// The machine is shared with the reader, which owns its api: a thin forwarder keeps the test's
// machine reachable after the reader took ownership.
class Forwarder final : public PawnioApi {
public:
    explicit Forwarder(EmulatedMachine& m) : m_(m) {}
    ~Forwarder() override { ++m_.library_frees; }
    std::int32_t open(PawnioHandle& h) override { return m_.open(h); }
    std::int32_t load(PawnioHandle h, std::span<const std::uint8_t> b) override { return m_.load(h, b); }
    std::int32_t execute(PawnioHandle h,
                         const char* n,
                         std::span<const std::uint64_t> in,
                         std::span<std::uint64_t> out,
                         std::size_t& r) override {
        return m_.execute(h, n, in, out, r);
    }
    void close(PawnioHandle h) override { m_.close(h); }

private:
    EmulatedMachine& m_;
};

bool library_freed(const EmulatedMachine& m) {
    return m.library_frees == 1;
}

std::optional<PawnioReader> open_on(EmulatedMachine& m, CpuVendor vendor) {
    return open_pawnio_reader_with(std::make_unique<Forwarder>(m), vendor, testing::stand_in_modules());
}

const PawnioClock::time_point kT0{std::chrono::hours(100)};

TEST(PawnioDecodeTest, AmdTemperatureHonoursTheOffsetBitAndTheRange) {
    struct Case {
        std::uint64_t raw;
        std::optional<double> celsius;
    } cases[] = {
        {400ull << 21, 50.0},
        {(400ull << 21) | 0x80000, 1.0},
        {(399ull << 21) | 0x80000, std::nullopt},
        {1001ull << 21, std::nullopt},                      // 125.125 °C
        {0xFFFF'FFFF'0000'0000ull | (400ull << 21), 50.0},  // only the low 32 bits count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(amd_temperature(c.raw), c.celsius);
    }
}

TEST(PawnioDecodeTest, IntelValuesAndUnits) {
    EXPECT_EQ(intel_temperature(0x8000'0000ull | (53ull << 16), 100), std::optional<double>(47));
    EXPECT_EQ(intel_temperature(53ull << 16, 100), std::nullopt);                      // reading not valid
    EXPECT_EQ(intel_temperature(0x8000'0000ull | (100ull << 16), 100), std::nullopt);  // 0 °C
    EXPECT_EQ(tjmax_from_msr(0), 100);
    EXPECT_EQ(tjmax_from_msr(std::nullopt), 100);
    EXPECT_EQ(tjmax_from_msr(85ull << 16), 85);
    EXPECT_EQ(tjmax_from_msr(126ull << 16), 100);
    EXPECT_DOUBLE_EQ(energy_unit_from_msr(14ull << 8), 1.0 / 16384);
    EXPECT_DOUBLE_EQ(energy_unit_from_msr(0xA0E03), 1.0 / 16384);  // other fields ignored
    EXPECT_DOUBLE_EQ(*intel_voltage(9830ull << 32), 9830.0 / 8192);
    EXPECT_EQ(intel_voltage(1000ull << 32), std::nullopt);
    EXPECT_EQ(cpu_vendor_from_text("AuthenticAMD"), CpuVendor::Amd);
    EXPECT_EQ(cpu_vendor_from_text("GenuineIntel"), CpuVendor::Intel);
    EXPECT_EQ(cpu_vendor_from_text("HygonGenuine"), CpuVendor::Other);
}

TEST(PawnioDecodeTest, IteCountsBecomeWholeRpm) {
    EXPECT_EQ(ite_fan_rpm(0x0438), std::optional<double>(625));
    EXPECT_EQ(ite_fan_rpm(0), std::nullopt);
    EXPECT_EQ(ite_fan_rpm(0xFFFF), std::nullopt);
    EXPECT_EQ(ite_fan_rpm(44), std::nullopt);  // 15,341 RPM
    EXPECT_EQ(ite_fan_rpm(1000), std::optional<double>(675));
    EXPECT_EQ(ite_fan_rpm(1001), std::optional<double>(674));      // 674.3
    EXPECT_EQ(ite_fan_rpm(1080 * 4), std::optional<double>(156));  // 156.25
}

TEST(PawnioCallTest, ANameWithANulIsRefusedAndOutputIsCutToWhatWasAsked) {
    EmulatedMachine m;
    testing::set_up_reference_machine(m);
    PawnioHandle cpu = *pawnio_load_module(m, testing::stand_in_bytes(testing::kStandInAmd));
    const std::uint64_t in[] = {0x1A2};
    EXPECT_EQ(pawnio_call(m, cpu, std::string_view("ioctl_read_msr\0x", 16), in, 1), std::nullopt);
    EXPECT_EQ(pawnio_call(m, cpu, "ioctl_read_msr", in, 1), (std::vector<std::uint64_t>{100ull << 16}));
    EXPECT_EQ(pawnio_call(m, cpu, "ioctl_read_msr", in, 0), std::vector<std::uint64_t>{});
    EXPECT_EQ(pawnio_call(m, cpu, "ioctl_read_nothing", in, 1), std::nullopt);
    // An empty module never reaches the library; a refused one is closed again.
    const int handles = m.open_handles;
    EXPECT_EQ(pawnio_load_module(m, {}), std::nullopt);
    EXPECT_EQ(pawnio_load_module(m, testing::stand_in_bytes("not a module")), std::nullopt);
    EXPECT_EQ(m.open_handles, handles);
}

TEST(PawnioReaderTest, AmdWithAnIteChipReadsTemperatureAndFanThenPower) {
    EmulatedMachine m;
    testing::set_up_reference_machine(m);
    std::optional<PawnioReader> r = open_on(m, CpuVendor::Amd);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->chip, SuperIoKind::Ite);
    EXPECT_EQ(r->address_port, 0x295u);
    EXPECT_EQ(r->data_port, 0x296u);
    EXPECT_DOUBLE_EQ(r->energy_unit, 1.0 / 16384);

    const PawnioReading first = pawnio_read(*r, kT0);
    EXPECT_EQ(first.temperature, std::optional<double>(50));
    EXPECT_EQ(first.fan, std::optional<double>(625));
    EXPECT_EQ(first.power, std::nullopt);  // the first sample has no predecessor
    EXPECT_EQ(first.voltage, std::nullopt);
    EXPECT_FALSE(first.nofan);
    EXPECT_TRUE(first.ok);

    m.msrs[0xC001029B] = 1000 + 16384 * 35;
    EXPECT_EQ(pawnio_read(*r, kT0 + 1s).power, std::optional<double>(35));

    close_pawnio_reader(*r);
    EXPECT_EQ(m.open_handles, 0);
    EXPECT_TRUE(library_freed(m));
}

TEST(PawnioReaderTest, PackagePowerCountsAcrossTheWrapAndNeedsAGap) {
    struct Case {
        const char* name;
        std::chrono::milliseconds gap;
        std::optional<double> watts;
    } cases[] = {{"one second", 1000ms, 20.0}, {"a tenth of a second", 100ms, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatedMachine m;
        testing::set_up_reference_machine(m);
        std::optional<PawnioReader> r = open_on(m, CpuVendor::Amd);
        ASSERT_TRUE(r);
        m.msrs[0xC001029B] = 0x1'0000'0000ull - 65536;
        EXPECT_EQ(pawnio_read(*r, kT0).power, std::nullopt);
        m.msrs[0xC001029B] = 0xABCD'0000'0000ull | 262144;  // high bits ignored
        EXPECT_EQ(pawnio_read(*r, kT0 + c.gap).power, c.watts);
        // The second sample replaced the first either way.
        EXPECT_EQ(r->energy_raw, 262144u);
        EXPECT_EQ(r->energy_at, kT0 + c.gap);
        close_pawnio_reader(*r);
    }
}

TEST(PawnioReaderTest, IntelUsesTjMaxTriesTheCoreStatusAndReadsVoltage) {
    EmulatedMachine m;
    testing::set_up_reference_machine(m);
    m.msrs[0x1A2] = 0;            // no target: 100
    m.msrs[0x1B1] = 53ull << 16;  // bit 31 clear
    m.msrs[0x19C] = 0x8000'0000ull | (53ull << 16);
    m.chip.reset();
    std::optional<PawnioReader> r = open_on(m, CpuVendor::Intel);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tjmax, 100);
    EXPECT_EQ(r->chip, SuperIoKind::None);
    EXPECT_TRUE(r->superio_module.has_value());  // stays loaded without a chip
    const PawnioReading reading = pawnio_read(*r, kT0);
    EXPECT_EQ(reading.temperature, std::optional<double>(47));
    EXPECT_DOUBLE_EQ(reading.voltage.value_or(0), 9830.0 / 8192);
    EXPECT_EQ(reading.fan, std::nullopt);
    EXPECT_TRUE(reading.nofan);
    EXPECT_TRUE(reading.ok);

    m.msrs[0x1A2] = 90ull << 16;
    std::optional<PawnioReader> hotter = open_on(m, CpuVendor::Intel);
    ASSERT_TRUE(hotter);
    EXPECT_EQ(pawnio_read(*hotter, kT0).temperature, std::optional<double>(37));
    close_pawnio_reader(*hotter);
    close_pawnio_reader(*r);
    EXPECT_EQ(m.open_handles, 0);
}

TEST(PawnioReaderTest, TheFanIsScannedAtMostEveryThreeSecondsAndKeepsItsLastGoodValue) {
    EmulatedMachine m;
    testing::set_up_reference_machine(m);
    std::optional<PawnioReader> r = open_on(m, CpuVendor::Other);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cpu_module, std::nullopt);
    PawnioReading reading = pawnio_read(*r, kT0);
    EXPECT_EQ(reading.fan, std::optional<double>(625));
    EXPECT_EQ(reading.temperature, std::nullopt);
    EXPECT_TRUE(reading.ok);  // follows the fan

    m.chip->registers[0x0D] = 0x1C;  // 0x041C: 642 RPM
    const std::size_t calls = m.superio_log.size();
    EXPECT_EQ(pawnio_read(*r, kT0 + 2900ms).fan, std::optional<double>(625));
    EXPECT_EQ(m.superio_log.size(), calls);  // cached, no port call
    EXPECT_EQ(pawnio_read(*r, kT0 + 3s).fan, std::optional<double>(642));

    m.chip->registers[0x0D] = 0;  // the fan stopped
    m.chip->registers[0x18] = 0;
    reading = pawnio_read(*r, kT0 + 6s);
    EXPECT_EQ(reading.fan, std::optional<double>(642));
    EXPECT_TRUE(reading.ok);
    close_pawnio_reader(*r);
}

TEST(PawnioReaderTest, ANuvotonChipIsFoundAndReadFromBankFour) {
    EmulatedMachine m;
    testing::set_up_reference_machine(m);
    EmulatedChip chip{.family = ChipFamily::Nuvoton, .config_port = 0x4E, .id = 0xD42A, .base = 0x0A00};
    chip.registers[0xC2] = 0x05;  // the first fan reads 0 (skipped), the second 0x0514 = 1300
    chip.registers[0xC3] = 0x14;
    m.chip = chip;
    std::optional<PawnioReader> r = open_on(m, CpuVendor::Amd);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->chip, SuperIoKind::Nuvoton);
    EXPECT_EQ(r->address_port, 0x0A05u);
    const PawnioReading reading = pawnio_read(*r, kT0);
    EXPECT_EQ(reading.fan, std::optional<double>(1300));
    EXPECT_FALSE(reading.nofan);
    close_pawnio_reader(*r);
}

TEST(PawnioReaderTest, TheProbeWritesThePortsInItsOrder) {
    // No chip answers at 0x2E; an ITE chip waits at 0x4E.
    EmulatedMachine m;
    testing::set_up_reference_machine(m);
    m.chip->config_port = 0x4E;
    m.chip->id = 0x8728;
    std::optional<PawnioReader> r = open_on(m, CpuVendor::Other);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->chip, SuperIoKind::Ite);
    const std::vector<std::string> expected = {
        "select 00",  "outb 2e 87", "outb 2e 87",     "find_bars",  "outb 2e 87", "outb 2e 01",     "outb 2e 55",
        "outb 2e 55", "find_bars",  "select 01",      "outb 4e 87", "outb 4e 87", "find_bars",      "inb-reg 20",
        "inb-reg 21", "outb 4e aa", "outb 4e 87",     "outb 4e 01", "outb 4e 55", "outb 4e aa",     "find_bars",
        "inb-reg 20", "inb-reg 21", "outb-reg 07 04", "inb-reg 60", "inb-reg 61", "outb-reg 02 02",
    };
    EXPECT_EQ(m.superio_log, expected);
    close_pawnio_reader(*r);
}

TEST(PawnioReaderTest, WhatIsMissingDecidesWhetherThereIsAReader) {
    struct Case {
        const char* name;
        CpuVendor vendor;
        bool chip;
        bool superio_loads;
        std::uint16_t chip_id;
        bool reader;
        SuperIoKind kind;
    } cases[] = {
        {"other vendor, no chip", CpuVendor::Other, false, true, 0x8686, false, SuperIoKind::None},
        {"other vendor, unknown chip id", CpuVendor::Other, true, true, 0x1234, false, SuperIoKind::None},
        {"amd, unknown chip id", CpuVendor::Amd, true, true, 0x1234, true, SuperIoKind::None},
        {"amd, no super i/o module", CpuVendor::Amd, true, false, 0x8686, true, SuperIoKind::None},
        {"other vendor, no super i/o module", CpuVendor::Other, true, false, 0x8686, false, SuperIoKind::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatedMachine m;
        testing::set_up_reference_machine(m);
        if (!c.chip) {
            m.chip.reset();
        } else {
            m.chip->id = c.chip_id;
        }
        PawnioModules modules = testing::stand_in_modules();
        if (!c.superio_loads) {
            modules.superio = {};
        }
        std::optional<PawnioReader> r = open_pawnio_reader_with(std::make_unique<Forwarder>(m), c.vendor, modules);
        ASSERT_EQ(r.has_value(), c.reader);
        if (!r) {
            EXPECT_EQ(m.open_handles, 0);
            EXPECT_TRUE(library_freed(m));
            continue;
        }
        EXPECT_EQ(r->chip, c.kind);
        const PawnioReading reading = pawnio_read(*r, kT0);
        EXPECT_TRUE(reading.nofan);
        EXPECT_EQ(reading.fan, std::nullopt);
        close_pawnio_reader(*r);
        EXPECT_EQ(m.open_handles, 0);
    }
}

// --- the report ---------------------------------------------------------------------------------

using monitor::testing::FakeMachine;
using monitor::testing::FakeSources;

// Replaces `run_tool` for one scope and records what it was asked.
class ToolRunnerScope {
public:
    explicit ToolRunnerScope(core::native::ToolResult answer) {
        core::native::set_tool_runner_for_testing([this, answer](std::string_view program,
                                                                 std::span<const std::string> args,
                                                                 std::optional<std::uint32_t> timeout_ms) {
            program_ = std::string(program);
            args_.assign(args.begin(), args.end());
            timeout_ms_ = timeout_ms;
            return answer;
        });
    }
    ToolRunnerScope(const ToolRunnerScope&) = delete;
    ToolRunnerScope& operator=(const ToolRunnerScope&) = delete;
    ~ToolRunnerScope() { core::native::set_tool_runner_for_testing({}); }

    std::string program_;
    std::vector<std::string> args_;
    std::optional<std::uint32_t> timeout_ms_;
};

core::native::ToolResult sc_answer(std::uint32_t exit_code, std::string output) {
    return core::native::ToolRun{.exit_code = exit_code, .output = std::move(output)};
}

class FixedNvml final : public monitor::NvmlGpu {
public:
    const std::string& display_name() const override { return name_; }
    monitor::NvmlReadings read() override {
        return {.temperature_c = 61,
                .gpu_percent = 37,
                .memory_percent = 12,
                .memory_total = 8ull << 30,
                .memory_used = 3ull << 30};
    }

private:
    std::string name_ = "RTX 4070";
};

FakeMachine sample_machine() {
    FakeMachine m;
    m.cpu_name = "Fake CPU 9000";
    m.nominal_mhz = 3600;
    m.thermal_raw = 318.15;  // Kelvin
    m.memory = {.used_mb = 6143.6, .avail_mb = 10240, .total_mb = 16383.6};
    m.dxgi = std::vector<monitor::DxgiAdapterRow>{{.description = "Intel(R) UHD Graphics",
                                                   .vendor_id = 0x8086,
                                                   .dedicated_video_memory = 128ull << 20,
                                                   .used_mb = 40}};
    return m;
}

SensorReportDeps deps_over(FakeSources& sources) {
    return {.metrics = &sources,
            .sc_exe = std::filesystem::path("sc-fake.exe"),
            .find_library = [] { return std::optional<std::filesystem::path>(); },
            .probe = [] { return std::optional<PawnioReading>(); }};
}

TEST(SensorReportTest, TheSevenLinesInChinese) {
    const ToolRunnerScope sc(sc_answer(0, "SERVICE_NAME: PawnIO\r\n        STATE              : 4  RUNNING\r\n"));
    FakeMachine machine = sample_machine();
    machine.nvml = [] { return std::make_unique<FixedNvml>(); };
    machine.packet =
        monitor::SensorPacket{.temp = 55.26, .power = 31.04, .hwok = true, .note = "PawnIO 内核传感器在线"};
    FakeSources sources(machine);
    SensorReportDeps deps = deps_over(sources);
    deps.find_library = [] { return std::optional<std::filesystem::path>("C:/PawnIO/PawnIOLib.dll"); };
    deps.probe = [] {
        return std::optional<PawnioReading>(PawnioReading{.temperature = 48.04, .fan = 1210.4, .ok = true});
    };
    EXPECT_EQ(sensor_diagnostics_text(deps),
              "CPU: Fake CPU 9000\n"
              "标称频率: 3600 MHz\n"
              "PawnIO 驱动: 运行中 (RUNNING) | DLL: 已找到 (C:/PawnIO/PawnIOLib.dll) | 直连探测: 初始化成功 "
              "(temp=48.0°C, fan=1210 RPM, nofan=false)\n"
              "ACPI ThermalZone 温度: 45.0°C\n"
              "NVML GPU: RTX 4070 | 温度: 61°C | 负载: 37% | 显存: 3072/8192 MB\n"
              "内存: 6144 / 16384 MB\n"
              "提权传感器宿主: 在线 (hwok=true, 温度=55.3°C, 功耗=31.0W, 风扇=—, note=PawnIO 内核传感器在线)\n");
    EXPECT_EQ(sc.program_, "sc-fake.exe");
    EXPECT_EQ(sc.args_, (std::vector<std::string>{"query", "PawnIO"}));
    EXPECT_EQ(sc.timeout_ms_, std::optional<std::uint32_t>(10'000));
}

TEST(SensorReportTest, AMachineWithoutPawnioInEnglish) {
    const kx::testing::UiLanguageScope english(true);
    const ToolRunnerScope sc(sc_answer(1060, "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n"));
    FakeMachine machine = sample_machine();
    machine.memory = {};  // a total of 0 drops the memory line
    machine.thermal_raw.reset();
    machine.nominal_mhz = 50;
    FakeSources sources(machine);
    EXPECT_EQ(sensor_diagnostics_text(deps_over(sources)),
              "CPU: Fake CPU 9000\n"
              "Nominal Clock: 2500 MHz\n"
              "PawnIO Driver: Not installed or unavailable | DLL: PawnIOLib.dll not found | Direct Probe: Init failed "
              "(requires Admin or driver not ready)\n"
              "ACPI ThermalZone Temp: Unavailable\n"
              "DXGI GPU: UHD Graphics | VRAM: 40/128 MB\n"
              "Elevated Sensor Host: Disconnected (in-process PawnIO used if elevated)\n");
}

TEST(SensorReportTest, DriverStates) {
    using Failure = core::native::ToolFailure;
    struct Case {
        const char* name;
        core::native::ToolResult query;
        const char* text;
    } cases[] = {
        {"both words", sc_answer(0, "STATE : 1 STOPPED\r\nSTATE : 4 RUNNING\r\n"), "运行中 (RUNNING)"},
        {"stopped", sc_answer(0, "STATE : 1 STOPPED\r\n"), "已安装但未运行 (STOPPED)"},
        {"stopped, failing exit", sc_answer(5, "STOPPED"), "已安装但未运行 (STOPPED)"},
        {"unknown service", sc_answer(1060, "FAILED 1060"), "未安装或无法查询"},
        {"neither word", sc_answer(0, "STATE : 2 START_PENDING\r\n\xff\xfe"), "已安装"},
        {"hung", std::unexpected(Failure{.reason = Failure::Reason::TimedOut}), "查询失败"},
        {"not started", std::unexpected(Failure{.reason = Failure::Reason::NotStarted, .text = "2"}), "查询失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(driver_state_text(c.query), c.text);
    }
}

TEST(SensorReportTest, AHungDriverQueryGivesQueryFailedInLineThree) {
    using Failure = core::native::ToolFailure;
    const ToolRunnerScope sc(std::unexpected(Failure{.reason = Failure::Reason::TimedOut}));
    FakeMachine machine = sample_machine();
    FakeSources sources(machine);
    const std::string text = sensor_diagnostics_text(deps_over(sources));
    EXPECT_NE(text.find("PawnIO 驱动: 查询失败 | DLL: 未找到 PawnIOLib.dll | "), std::string::npos) << text;
}

TEST(SensorReportTest, ProbeResults) {
    struct Case {
        std::optional<PawnioReading> reading;
        const char* text;
    } cases[] = {
        {std::nullopt, "初始化失败（需管理员权限或驱动未就绪）"},
        {PawnioReading{.temperature = 51.26, .nofan = false, .ok = true},
         "初始化成功 (temp=51.3°C, fan=—, nofan=false)"},
        {PawnioReading{.nofan = true}, "初始化成功 (temp=—, fan=—, nofan=true)"},
        {PawnioReading{.fan = 899.6, .ok = true}, "初始化成功 (temp=—, fan=900 RPM, nofan=false)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(probe_result_text(c.reading), c.text);
    }
}

TEST(SensorReportTest, TheHostLineFollowsThePacketsAge) {
    // The process's own slot, as the program's sources read it.
    monitor::reset_sensor_slot_for_testing();
    const std::unique_ptr<monitor::MetricSources> sources = monitor::make_system_sources();
    const monitor::SensorPacket packet{.temp = 60, .power = 12.5, .fan = 800, .hwok = true, .note = "ok"};
    monitor::store_sensor_packet(packet, monitor::SensorClock::now() - 4s);
    EXPECT_EQ(sensor_host_line(sources->latest_sensor_packet()),
              "提权传感器宿主: 未连接（若主程序已提权则会使用进程内 PawnIO）");
    monitor::store_sensor_packet(packet, monitor::SensorClock::now() - 1s);
    EXPECT_EQ(sensor_host_line(sources->latest_sensor_packet()),
              "提权传感器宿主: 在线 (hwok=true, 温度=60.0°C, 功耗=12.5W, 风扇=800 RPM, note=ok)");
    monitor::reset_sensor_slot_for_testing();
}

// Elevated, a link at the temporary report or a linked data folder must not redirect the write.
TEST(SensorReportTest, BothFilesAreWrittenAndElevatedNoLinkIsFollowed) {
    const ToolRunnerScope sc(sc_answer(1060, ""));
    FakeMachine machine = sample_machine();
    FakeSources sources(machine);
    const SensorReportDeps deps = deps_over(sources);
    const std::string expected = sensor_diagnostics_text(deps);
    for (const bool elevated : {true, false}) {
        SCOPED_TRACE(elevated ? "elevated" : "not elevated");
        core::native::set_elevated_for_testing(elevated);
        const kx::testing::TempDir dir("sensors");
        const std::filesystem::path temp = dir / "tmp";
        const std::filesystem::path data = dir / "data";
        const std::filesystem::path linked_data = dir / "linked-data";
        std::filesystem::create_directories(temp);
        std::filesystem::create_directories(data);
        ASSERT_TRUE(kx::testing::make_dir_link(linked_data, data));
        const std::filesystem::path victim = dir / "victim.txt";
        kx::testing::write_text(victim, "keep me");
        ASSERT_TRUE(kx::testing::make_file_link(temp / "quorrel-sensors.txt", victim));

        write_sensor_diagnostics(data, temp, deps);
        EXPECT_EQ(core::read_file(temp / "quorrel-sensors.txt").value_or(""), expected);
        EXPECT_EQ(core::read_file(data / "sensors.txt").value_or(""), expected);
        EXPECT_FALSE(std::filesystem::is_symlink(temp / "quorrel-sensors.txt"));
        EXPECT_EQ(core::read_file(victim).value_or(""), "keep me");

        // A linked data folder: refused elevated, written otherwise; a missing temporary folder
        // does not stop it.
        std::filesystem::remove(data / "sensors.txt");
        write_sensor_diagnostics(linked_data, dir / "missing", deps);
        EXPECT_EQ(std::filesystem::exists(data / "sensors.txt"), !elevated);
    }
    core::native::set_elevated_for_testing(std::nullopt);
}

}  // namespace
}  // namespace kx::sensors
