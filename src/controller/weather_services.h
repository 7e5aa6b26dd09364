#pragma once

// The weather operations of the `OnlineServices` port: the fetch worker and the cache's time to
// live. The rest of the port is not built yet.
#include <functional>
#include <memory>
#include <string>

#include "controller/controller.h"
#include "controller/ports/online_services.h"
#include "kx/services/weather/weather_snapshot.h"

namespace kx::app {

struct WeatherWorkerSeams {
    // `weather::fetch_weather` in the program.
    std::function<weather::WeatherSnapshot(std::string code, std::string city, bool force)> fetch;
    // Starts the body on a thread of its own; false when none started.
    std::function<bool(std::function<void()> body)> start_thread;
    // Posts the weather-ready message (no payload) to the host window.
    std::function<void(WindowHandle host)> post_ready;
    // `weather::weather_cache().set_ttl` in the program.
    std::function<void(std::chrono::steady_clock::duration ttl)> set_ttl;
};

// The program's seams: `fetch_weather`, `start_owned_thread`, the process-wide cache; the post
// is the caller's (it is the platform's).
[[nodiscard]] WeatherWorkerSeams program_weather_seams(std::function<void(WindowHandle host)> post_ready);

// `refresh_weather` reads the weather section under the configuration lock and, when it is
// enabled, fetches on a worker that hands only an ok snapshot to `weather_slot` and then posts.
// The weather operations of the online port; the others go on to `rest` (null: not built).
[[nodiscard]] std::shared_ptr<OnlineServices> make_weather_online_services(Controller& c, WeatherWorkerSeams seams,
                                                                           std::shared_ptr<OnlineServices> rest = {});

}  // namespace kx::app
