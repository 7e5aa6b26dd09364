/*
 * Gives the weather requests a common way to get an agent, a base address and a body, with
 * transport faults and non-2xx answers both returned as error text.
 */
#include "weather_http.h"

#include <optional>
#include <utility>

#include "kx/core/env.h"
#include "kx/core/text.h"

namespace kx::weather::detail {

net::HttpAgent make_weather_agent(const WeatherAgentFactory& factory, net::AgentTimeouts timeouts) {
    // An injected factory gets the same connect and request timeouts as the configured agent.
    return factory ? factory(timeouts.connect, timeouts.request)
                   : net::build_configured_http_agent(timeouts.connect, timeouts.request);
}

std::string endpoint_setting(std::string_view variable, std::string_view built_in) {
    std::string url(built_in);
    if (std::optional<std::string> env = core::get_env(variable)) {
        // A variable that is set but blank counts as unset, so it cannot wipe out the built-in
        // address.
        if (!core::trim_ascii(*env).empty()) {
            url = std::string(core::trim_ascii(*env));
        }
    }
    // Callers append paths that begin with "/".
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

std::expected<std::string, std::string> get_body(net::HttpAgent& agent, net::HttpRequest request) {
    net::HttpResult result = agent.send(request);
    if (!result) {
        return std::unexpected(result.error().text);
    }
    if (result->status < 200 || result->status > 299) {
        std::string text = "HTTP " + std::to_string(result->status);
        if (!result->reason.empty()) {
            text += " " + result->reason;
        }
        return std::unexpected(std::move(text));
    }
    return std::move(result->body);
}

}  // namespace kx::weather::detail
