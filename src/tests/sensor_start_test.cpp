#include "controller/sensor_start.h"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/controller.h"
#include "controller/ports/ports.h"
#include "kx/core/diagnostics.h"
#include "kx/core/language.h"
#include "kx/testing/temp_dir.h"
#include "null_host_platform.h"

namespace kx::app {
namespace {

using Log = std::vector<std::string>;

struct Scene {
    bool elevated = false;
    bool reading = false;
    bool task = false;
    std::expected<int, std::string> schtasks = 0;
    std::expected<void, std::string> runas = {};
};

// The controller over the start part, every seam scripted and recorded; threads run inline.
class SensorStartTest : public ::testing::Test {
protected:
    SensorStartTest() {
        core::set_diag_log_path(dir_ / "diag.log");
        language::EnglishUi = false;
        c_->config->config.save_path = dir_ / "config.cobalt.json";
        c_->config->config.general.show_tray_icon = true;
        c_->services.show_tray_balloon = [this](std::string title, std::string text) {
            shown_.push_back("balloon " + title + " | " + text);
        };
        c_->services.show_warning_box = [this](std::string title, std::string text) {
            shown_.push_back("warning " + title + " | " + text);
        };
    }
    ~SensorStartTest() override {
        language::EnglishUi = false;
        core::set_diag_log_path(std::nullopt);
    }

    std::shared_ptr<SensorHost> part(const Scene& scene, bool thread_starts = true) {
        SensorStartSeams seams{
            .is_elevated = [scene] { return scene.elevated; },
            .reading_present = [scene] { return scene.reading; },
            .task_exists = [scene] { return scene.task; },
            .run_schtasks =
                [this, scene](std::span<const std::string> arguments) {
                    calls_.push_back("schtasks " + joined(arguments));
                    return scene.schtasks;
                },
            .run_as_admin =
                [this, scene](std::span<const std::string> arguments) {
                    calls_.push_back("runas " + joined(arguments));
                    return scene.runas;
                },
            .start_thread =
                [thread_starts](std::function<void()> body) {
                    if (thread_starts) {
                        body();
                    }
                    return thread_starts;
                },
            .process_id = 4242,
        };
        return make_sensor_start_sensor_host(*c_, std::move(seams), make_not_built_sensor_host());
    }
    static std::string joined(std::span<const std::string> arguments) {
        std::string text;
        for (const std::string& argument : arguments) {
            text += (text.empty() ? "" : " ") + argument;
        }
        return text;
    }

    kx::testing::TempDir dir_{"sensor-start"};
    std::unique_ptr<Controller> c_ = make_controller(std::make_unique<NullHostPlatform>(), nullptr, nullptr, {});
    Log shown_;
    Log calls_;
};

constexpr std::string_view kRunTask = "schtasks /Run /TN Quorrel-SensorHost";
constexpr std::string_view kRunAs = "runas --sensor-host --parent-pid 4242 --register-task";

TEST_F(SensorStartTest, TheRequestTriesTheRunningHostThenTheTaskThenTheElevationPrompt) {
    const struct {
        const char* name;
        Scene scene;
        Log calls;
        Log shown;
    } cases[] = {
        {"elevated", {.elevated = true}, {}, {"balloon 资源监控传感器 | 高权限传感器模块已在运行中，无需重启。"}},
        {"reading", {.reading = true}, {}, {"balloon 资源监控传感器 | 高权限传感器模块已在运行中，无需重启。"}},
        {"task ran",
         {.task = true},
         {std::string(kRunTask)},
         {"balloon 资源监控传感器 | 已静默拉起高权限传感器模块（免重启主程序）。"}},
        {"task exit 1",
         {.task = true, .schtasks = 1},
         {std::string(kRunTask), std::string(kRunAs)},
         {"balloon 资源监控传感器 | 高权限传感器模块已独立启动，主程序无需重启。"}},
        {"task did not run",
         {.task = true, .schtasks = std::unexpected(std::string("no schtasks"))},
         {std::string(kRunTask), std::string(kRunAs)},
         {"balloon 资源监控传感器 | 高权限传感器模块已独立启动，主程序无需重启。"}},
        {"declined",
         {.runas = std::unexpected(std::string("已取消管理员授权"))},
         {std::string(kRunAs)},
         {"warning 启动高权限传感器失败 | 已取消管理员授权"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        shown_.clear();
        calls_.clear();
        part(row.scene)->start_sensor_host_elevated();
        EXPECT_EQ(calls_, row.calls);
        EXPECT_EQ(shown_, row.shown);
    }
}

TEST_F(SensorStartTest, WithoutTheTrayIconOnlyTheFailureIsShownAndEnglishHasItsOwnTexts) {
    c_->config->config.general.show_tray_icon = false;
    part({})->start_sensor_host_elevated();
    part({.runas = std::unexpected(std::string("x"))})->start_sensor_host_elevated();
    EXPECT_EQ(shown_, (Log{"warning 启动高权限传感器失败 | x"}));

    shown_.clear();
    c_->config->config.general.show_tray_icon = true;
    language::EnglishUi = true;
    part({.task = true})->start_sensor_host_elevated();
    part({.runas = std::unexpected(std::string("x"))})->start_sensor_host_elevated();
    EXPECT_EQ(shown_, (Log{"balloon Monitor Sensor | Elevated sensor host started silently without restarting.",
                           "warning Failed to Start Elevated Sensor | x"}));
}

TEST_F(SensorStartTest, TheAutostartAsksForElevationOnlyOnceAndShowsNothing) {
    const std::shared_ptr<SensorHost> by_task = part({.task = true});
    by_task->start_sensor_host_autostart();
    EXPECT_EQ(calls_, (Log{std::string(kRunTask)}));

    calls_.clear();
    const std::shared_ptr<SensorHost> prompted = part({.task = true, .schtasks = 2,
                                                       .runas = std::unexpected(std::string("已取消管理员授权"))});
    prompted->start_sensor_host_autostart();
    prompted->start_sensor_host_autostart();
    // The task is tried every time; the prompt only the first time, declined or not.
    EXPECT_EQ(calls_, (Log{std::string(kRunTask), std::string(kRunAs), std::string(kRunTask)}));
    EXPECT_TRUE(shown_.empty());

    calls_.clear();
    part({}, /*thread_starts=*/false)->start_sensor_host_autostart();
    EXPECT_TRUE(calls_.empty());
}

TEST_F(SensorStartTest, ThePartCompletesTheSensorHostPort) {
    const std::shared_ptr<SensorHost> sensors = part({});
    for (const std::string_view operation : {"start_sensor_host_elevated", "start_sensor_host_autostart"}) {
        EXPECT_TRUE(provides(sensors, operation)) << operation;
    }
    EXPECT_FALSE(provides(sensors, "sensor_diagnostics_text"));
    EXPECT_EQ(elevated_sensor_host_arguments(7), (std::vector<std::string>{"--sensor-host", "--parent-pid", "7",
                                                                           "--register-task"}));
}

}  // namespace
}  // namespace kx::app
