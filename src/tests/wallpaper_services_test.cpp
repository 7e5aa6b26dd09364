// The wallpaper's choosing operations of the online port: the random command reaches the picked
// day's file in the folder the port names, the other operations go on to the rest of the port,
// and the program's seams are the wallpaper module's.
#include "controller/wallpaper_services.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/controller.h"
#include "controller/ui_command.h"
#include "kx/core/diagnostics.h"
#include "kx/testing/temp_dir.h"
#include "null_host_platform.h"
#include "port_fakes.h"

namespace kx::app {
namespace {

class WallpaperServicesTest : public ::testing::Test {
protected:
    WallpaperServicesTest() {
        core::set_diag_log_path(dir_ / "diag.log");
        c_ = make_controller(std::make_unique<NullHostPlatform>(), nullptr, nullptr);
        c_->config->config.save_path = dir_ / "config.cobalt.json";
        c_->config->config.wallpaper.days = {{"2026-12-20", "2026-12/2026-12-20.jpg"},
                                             {"2026-12-19", "2026-12/2026-12-19.jpg"}};
        c_->config->config.wallpaper.current = "2026-12-20";
        c_->config->config.wallpaper.dir = "pictures";
        rest_ = std::make_shared<FakeOnlineServices>(log_);
        c_->ports.online = make_wallpaper_online_services(
            {.pick_random =
                 [this](const config::WallpaperCfg& section) {
                     seen_.push_back("pick " + section.current);
                     return std::optional<std::size_t>(1);
                 },
             .dir =
                 [this](std::string_view setting) {
                     seen_.push_back("dir " + std::string(setting));
                     return dir_ / "chosen";
                 },
             .brightness = [](double x, double, double, double) { return x; }},
            rest_);
    }
    ~WallpaperServicesTest() override { core::set_diag_log_path(std::nullopt); }

    kx::testing::TempDir dir_{"wallpaper-port"};
    PortLog log_;
    std::vector<std::string> seen_;
    std::shared_ptr<FakeOnlineServices> rest_;
    std::unique_ptr<Controller> c_;
};

TEST_F(WallpaperServicesTest, TheRandomCommandChangesToThePickedDayInThePortsFolder) {
    UiCommand random = cmd::Wallpaper{0};
    run_ui_command(*c_, random);
    EXPECT_EQ(seen_, (std::vector<std::string>{"pick 2026-12-20", "dir pictures"}));
    // The change itself belongs to the rest of the port.
    EXPECT_EQ(log_, (PortLog{"wallpaper_change 2026-12-19.jpg 2026-12-19"}));
    EXPECT_DOUBLE_EQ(c_->ports.online->wallpaper_brightness(0.25, 0, 1, 1), 0.25);
}

TEST_F(WallpaperServicesTest, ThePartOwnsTheThreeOperationsOnly) {
    const std::shared_ptr<OnlineServices> part = make_wallpaper_online_services(program_wallpaper_seams());
    for (const char* operation : {"pick_random_wallpaper", "wallpaper_dir", "wallpaper_brightness"}) {
        EXPECT_TRUE(provides(part, operation)) << operation;
    }
    for (const char* operation : {"start_daily_wallpaper", "start_wallpaper_change", "refresh_weather"}) {
        EXPECT_FALSE(provides(part, operation)) << operation;
    }
    const ControllerPorts ports = with_not_built_ports({.online = part});
    const std::string line = not_built_ports_line(ports);
    EXPECT_NE(line.find("start_daily_wallpaper"), std::string::npos) << line;
    EXPECT_EQ(line.find("wallpaper_dir"), std::string::npos) << line;
    EXPECT_EQ(line.find("wallpaper_brightness"), std::string::npos) << line;

    // The program's seams: the folder setting unquoted, the only day picked.
    EXPECT_EQ(part->wallpaper_dir(" \"/w/pics\" "), std::filesystem::path("/w/pics"));
    config::WallpaperCfg one;
    one.days = {{.date = "2026-12-19"}};
    one.current = "2026-12-19";
    EXPECT_EQ(part->pick_random_wallpaper(one), 0u);
    EXPECT_EQ(part->pick_random_wallpaper(config::WallpaperCfg{}), std::nullopt);
}

}  // namespace
}  // namespace kx::app
