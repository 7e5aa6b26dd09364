// The weather operations of the online port over seams: what the worker is given, what reaches
// the weather slot and the host window, the timer's refresh and the cache's time to live.
#include "controller/weather_services.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/apply_config.h"
#include "controller/host_dispatch.h"
#include "kx/core/file_io.h"
#include "kx/core/diagnostics.h"
#include "kx/testing/temp_dir.h"
#include "null_host_platform.h"

namespace kx::app {
namespace {

using weather::WeatherSnapshot;

class WeatherServicesTest : public ::testing::Test {
protected:
    // Builds a controller with weather settings and puts the port over recording seams. No thread
    // and no network is involved: a started worker is a stored body, and a fetch returns `answer_`
    // as it stands at that moment.
    WeatherServicesTest() {
        core::set_diag_log_path(dir_ / "diag.log");
        core::forget_logged_once_for_testing();
        c_ = make_controller(std::make_unique<NullHostPlatform>(), nullptr, nullptr);
        c_->config->config.save_path = dir_ / "config.cobalt.json";
        // The address of a plain int serves as the window handle; it is compared and never used as
        // a window.
        c_->hwnd = &host_;
        c_->config->config.weather.city_code = "geo:22.5,114";
        c_->config->config.weather.city = "Test City";
        // Stands for the panel: what arrives here is what would be shown.
        c_->services.set_weather_snapshot = [this](WeatherSnapshotPtr s) { shown_.push_back(std::move(s)); };
        c_->ports.online = make_weather_online_services(
            *c_, {.fetch =
                      [this](std::string code, std::string city, bool force) {
                          // The force flag becomes a suffix, so one text shows the place asked for
                          // and whether the cache was to be passed over.
                          fetched_.push_back(code + "|" + city + (force ? "|force" : ""));
                          return answer_;
                      },
                  .start_thread =
                      [this](std::function<void()> body) {
                          bodies_.push_back(std::move(body));
                          return start_works_;
                      },
                  .post_ready = [this](WindowHandle host) { posts_.push_back(host); },
                  .set_ttl = [this](std::chrono::steady_clock::duration ttl) { ttls_.push_back(ttl); }});
    }
    // Resets the log path while the temporary folder is still there, since members are destroyed
    // after this body.
    ~WeatherServicesTest() override { core::set_diag_log_path(std::nullopt); }

    // The workers started so far, run here in turn.
    void run_workers() {
        // Takes the bodies out before running them, so a body may start another worker without
        // changing the list being walked.
        for (std::function<void()>& body : std::exchange(bodies_, {})) {
            body();
        }
    }

    kx::testing::TempDir dir_{"weather-port"};
    int host_ = 0;
    std::unique_ptr<Controller> c_;
    WeatherSnapshot answer_{.city = "Test City", .updated = "12:00", .current = weather::CurrentWeather{"23", "晴"},
                            .days = {}, .city_code = "geo:22.5,114", .error = "", .fetched_at = {}, .ok = true};
    // False makes the start report failure, although the body is still stored.
    bool start_works_ = true;
    std::vector<std::string> fetched_;
    std::vector<std::function<void()>> bodies_;
    std::vector<WindowHandle> posts_;
    std::vector<std::chrono::steady_clock::duration> ttls_;
    std::vector<WeatherSnapshotPtr> shown_;
};

TEST_F(WeatherServicesTest, AnOkSnapshotReachesTheSlotThenTheHostAndThePanel) {
    c_->ports.online->refresh_weather(true);
    // The settings are read when asked, not when the worker runs.
    c_->config->config.weather.city = "Changed";
    // Asking starts one worker and fetches nothing by itself; the fetch belongs to the worker's
    // body.
    ASSERT_EQ(bodies_.size(), 1u);
    EXPECT_TRUE(fetched_.empty());
    run_workers();
    EXPECT_EQ(fetched_, std::vector<std::string>{"geo:22.5,114|Test City|force"});
    // One message, addressed to the controller's host window.
    EXPECT_EQ(posts_, std::vector<WindowHandle>{&host_});

    // Called by hand in place of the host's message handling: it takes the snapshot out of the
    // slot and passes it to the panel.
    on_weather_ready(*c_);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(*shown_[0], answer_);
    // The slot was emptied: a second message shows nothing more.
    on_weather_ready(*c_);
    EXPECT_EQ(shown_.size(), 1u);
}

TEST_F(WeatherServicesTest, ASnapshotThatIsNotOkIsDroppedUnposted) {
    answer_.ok = false;
    answer_.current.reset();
    answer_.error = "Open-Meteo failed: timeout";
    c_->ports.online->refresh_weather(false);
    run_workers();
    // The fetch did take place, so it is its result that is dropped.
    EXPECT_EQ(fetched_.size(), 1u);
    EXPECT_TRUE(posts_.empty());
    // Calling the handler without a message shows that the slot itself is empty, beyond the
    // message not being sent.
    on_weather_ready(*c_);
    EXPECT_TRUE(shown_.empty());
}

TEST_F(WeatherServicesTest, WithWeatherOffNothingIsFetched) {
    // The switch is checked before a worker is started, so no body is stored, neither for a forced
    // refresh nor for the timer.
    c_->config->config.weather.enabled = false;
    c_->ports.online->refresh_weather(true);
    on_timer(*c_, kTimerWeather);
    EXPECT_TRUE(bodies_.empty());
    EXPECT_TRUE(fetched_.empty());
}

TEST_F(WeatherServicesTest, TheWeatherTimerRefreshesUnforcedAndNothingIsMissing) {
    on_timer(*c_, kTimerWeather);
    run_workers();
    // No force suffix: the timer leaves it to the cache whether fresh data is needed.
    EXPECT_EQ(fetched_, std::vector<std::string>{"geo:22.5,114|Test City"});
    // A worker that cannot start is logged, not fatal.
    start_works_ = false;
    c_->ports.online->refresh_weather(false);
    const std::string log = core::read_file(dir_ / "diag.log").value_or("");
    // The text "not available" must be missing from the log, while the failed start must have left
    // a line about the weather there.
    EXPECT_EQ(log.find("not available"), std::string::npos) << log;
    EXPECT_NE(log.find("天气"), std::string::npos) << log;
}

TEST_F(WeatherServicesTest, TheTimeToLiveIsPassedOnBounded) {
    using std::chrono::seconds;
    // 0.01 hours are 36 seconds, which apply_config raises to the 180 seconds expected first
    // below.
    c_->config->config.weather.refresh_hours = 0.01;
    apply_config(*c_);
    c_->ports.online->set_weather_cache_ttl(7200);
    // Far beyond what an integer count of seconds can hold, so it has to be cut to 1,000,000,000
    // before the conversion.
    c_->ports.online->set_weather_cache_ttl(1e300);
    // The port's own lower bound is 0, as this value shows.
    c_->ports.online->set_weather_cache_ttl(-5);
    // Four calls in all: one from apply_config and three made directly, so building the port sets
    // no time to live by itself.
    ASSERT_EQ(ttls_.size(), 4u);
    EXPECT_EQ(ttls_[0], seconds(180));
    EXPECT_EQ(ttls_[1], seconds(7200));
    EXPECT_EQ(ttls_[2], seconds(1'000'000'000));
    EXPECT_EQ(ttls_[3], seconds(0));
}

TEST_F(WeatherServicesTest, ThePortIsBuiltForTheWeatherOnly) {
    EXPECT_TRUE(provides(c_->ports.online, "refresh_weather"));
    EXPECT_TRUE(provides(c_->ports.online, "set_weather_cache_ttl"));
    EXPECT_FALSE(provides(c_->ports.online, "start_daily_wallpaper"));
    // The online port is named although part of it is built: the line lists the operations still
    // absent, here the daily wallpaper, and leaves out the two that the weather part provides.
    const std::string line = not_built_ports_line(c_->ports);
    EXPECT_NE(line.find("OnlineServices"), std::string::npos) << line;
    EXPECT_NE(line.find("start_daily_wallpaper"), std::string::npos) << line;
    EXPECT_EQ(line.find("refresh_weather"), std::string::npos) << line;
    EXPECT_EQ(line.find("set_weather_cache_ttl"), std::string::npos) << line;
}

}  // namespace
}  // namespace kx::app
