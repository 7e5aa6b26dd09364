// The daily wallpaper operations of the online port over seams: the random command reaches the
// change worker with the picked day's file in the port's folder, the workers run on the threads
// the seams start (a thread that cannot start is logged), and the part owns its operations only.
#include "controller/wallpaper_services.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "controller/controller.h"
#include "controller/ui_command.h"
#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/testing/temp_dir.h"
#include "null_host_platform.h"
#include "port_fakes.h"

namespace kx::app {
namespace {

class WallpaperServicesTest : public ::testing::Test {
protected:
    // The diagnostics log goes to the temporary folder so that a test can read it back. The
    // controller is configured before the port is built on it, and the port gets the recording
    // seams plus a fake online service whose log shows whether a call went there instead.
    WallpaperServicesTest() {
        core::set_diag_log_path(dir_ / "diag.log");
        core::forget_logged_once_for_testing();
        c_ = make_controller(std::make_unique<NullHostPlatform>(), nullptr, nullptr);
        c_->config->config.save_path = dir_ / "config.cobalt.json";
        c_->config->config.wallpaper.days = {{"2026-12-20", "2026-12/2026-12-20.jpg"},
                                             {"2026-12-19", "2026-12/2026-12-19.jpg"}};
        c_->config->config.wallpaper.current = "2026-12-20";
        c_->config->config.wallpaper.dir = "pictures";
        c_->overlay_hwnd = &overlay_;
        c_->ports.online = make_wallpaper_online_services(*c_, seams(), std::make_shared<FakeOnlineServices>(log_));
    }
    // The body runs before the members are destroyed, so the log path is reset while the temporary
    // folder still exists.
    ~WallpaperServicesTest() override { core::set_diag_log_path(std::nullopt); }

    WallpaperSeams seams() {
        WallpaperSeams s;
        s.pick_random = [this](const config::WallpaperCfg& section) {
            seen_.push_back("pick " + section.current);
            // Index 1 is the day 2026-12-19, which differs from the current 2026-12-20, so a
            // change of day can be seen.
            return std::optional<std::size_t>(1);
        };
        s.dir = [this](std::string_view setting) {
            seen_.push_back("dir " + std::string(setting));
            // A fixed folder unlike the setting "pictures": a path under /chosen proves that this
            // seam's answer was used.
            return std::filesystem::path("/chosen");
        };
        s.brightness = [](double x, double, double, double) { return x; };
        s.workers.apply = [this](const std::filesystem::path& file) -> std::expected<void, std::string> {
            seen_.push_back("apply " + file.generic_string());
            return {};
        };
        s.workers.save = [this](const config::AppConfig& cfg) { seen_.push_back("save " + cfg.wallpaper.current); };
        s.workers.sleep = [this](std::chrono::milliseconds pause) {
            seen_.push_back("sleep " + std::to_string(pause.count()));
        };
        s.post_to_overlay = [this](WindowHandle overlay) {
            seen_.push_back(overlay == &overlay_ ? "post overlay" : "post elsewhere");
        };
        s.start_thread = [this](std::string_view name, std::function<void()> body) {
            seen_.push_back("thread " + std::string(name));
            // The body is kept instead of run, which lets a test look at what happened before the
            // worker and then run it by hand.
            bodies_.push_back(std::move(body));
            return start_works_;
        };
        return s;
    }

    void run_threads() {
        // The list is emptied before the loop, so a body that starts another worker appends to the
        // fresh `bodies_` and does not disturb the iteration.
        for (std::function<void()>& body : std::exchange(bodies_, {})) {
            body();
        }
    }

    kx::testing::TempDir dir_{"wallpaper-port"};
    int overlay_ = 0;
    PortLog log_;
    std::vector<std::string> seen_;
    std::vector<std::function<void()>> bodies_;
    bool start_works_ = true;
    // Declared last and therefore destroyed first, while the records its seams point to are still
    // alive.
    std::unique_ptr<Controller> c_;
};

TEST_F(WallpaperServicesTest, TheRandomCommandChangesToThePickedDayOnAWorker) {
    UiCommand random = cmd::Wallpaper{0};
    run_ui_command(*c_, random);
    // The pick and the folder lookup happen within the command itself; the apply is left to the
    // worker, so it is not in this list yet.
    EXPECT_EQ(seen_, (std::vector<std::string>{"pick 2026-12-20", "dir pictures", "thread wallpaper-change"}));
    seen_.clear();
    run_threads();
    // The file is the folder seam's /chosen joined with the picked day's file. The new date is
    // saved before the pause of 450 ms, and the repaint is posted after it.
    EXPECT_EQ(seen_, (std::vector<std::string>{"apply /chosen/2026-12/2026-12-19.jpg", "save 2026-12-19", "sleep 450",
                                               "post overlay"}));
    EXPECT_EQ(c_->config->config.wallpaper.current, "2026-12-19");
    // The fake service behind the port logged nothing, so the wallpaper calls were answered by the
    // wallpaper part.
    EXPECT_TRUE(log_.empty());
    // The brightness seam returns its first argument, so 0.25 coming back shows that the port
    // forwards to it.
    EXPECT_DOUBLE_EQ(c_->ports.online->wallpaper_brightness(0.25, 0, 1, 1), 0.25);
}

// A worker thread that cannot start ends nothing: it is logged and its work skipped.
TEST_F(WallpaperServicesTest, AWorkerThatCannotStartIsLoggedAndSkipped) {
    start_works_ = false;
    c_->ports.online->start_daily_wallpaper();
    c_->ports.online->start_wallpaper_change("/x/a.jpg", "2026-12-19");
    // Both starts were tried under their own thread names, and a failed first one did not keep the
    // second from being tried.
    EXPECT_EQ(seen_, (std::vector<std::string>{"thread wallpaper-daily", "thread wallpaper-change"}));
    // A log that cannot be read becomes an empty text, so the searches below fail with a message
    // and the test does not end on a missing value.
    const std::string log = core::read_file(dir_ / "diag.log").value_or("");
    EXPECT_NE(log.find("无法启动线程 wallpaper-daily"), std::string::npos) << log;
    EXPECT_NE(log.find("无法启动线程 wallpaper-change"), std::string::npos) << log;
    EXPECT_EQ(c_->config->config.wallpaper.current, "2026-12-20");
}

TEST_F(WallpaperServicesTest, ThePartOwnsTheWallpaperOperationsOnly) {
    // Built with the program's own seams and not the recording ones, since the end of this test
    // checks what those seams answer.
    const std::shared_ptr<OnlineServices> part = make_wallpaper_online_services(*c_, program_wallpaper_seams({}));
    for (const char* operation : {"start_daily_wallpaper", "start_wallpaper_change", "pick_random_wallpaper",
                                  "wallpaper_dir", "wallpaper_brightness"}) {
        EXPECT_TRUE(provides(part, operation)) << operation;
    }
    for (const char* operation : {"spawn_update_download", "refresh_weather"}) {
        EXPECT_FALSE(provides(part, operation)) << operation;
    }
    // The remaining ports are filled in around this part. The line must then name an online
    // operation the part lacks, and must not contain "wallpaper" anywhere.
    const ControllerPorts ports = with_not_built_ports({.online = part});
    const std::string line = not_built_ports_line(ports);
    EXPECT_NE(line.find("spawn_update_download"), std::string::npos) << line;
    EXPECT_EQ(line.find("wallpaper"), std::string::npos) << line;

    // The program's seams: the folder setting unquoted, the only day picked.
    EXPECT_EQ(part->wallpaper_dir(" \"/w/pics\" "), std::filesystem::path("/w/pics"));
    config::WallpaperCfg one;
    // The single day is also the current one, and it is picked all the same: index 0. An empty
    // list has nothing to pick and gives nullopt.
    one.days = {{.date = "2026-12-19"}};
    one.current = "2026-12-19";
    EXPECT_EQ(part->pick_random_wallpaper(one), 0u);
    EXPECT_EQ(part->pick_random_wallpaper(config::WallpaperCfg{}), std::nullopt);
}

}  // namespace
}  // namespace kx::app
