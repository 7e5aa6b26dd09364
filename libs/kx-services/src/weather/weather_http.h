#pragma once

// What the weather module's requests share: the agent, the endpoint settings and one GET.
#include <expected>
#include <string>
#include <string_view>

#include "kx/services/net/http_agent.h"
#include "kx/services/weather/weather.h"

namespace kx::weather::detail {

// `factory`, or the configured agent when it is empty.
[[nodiscard]] net::HttpAgent make_weather_agent(const WeatherAgentFactory& factory, net::AgentTimeouts timeouts);

// `built_in`, or the environment variable `variable` when it is not blank; no trailing "/".
[[nodiscard]] std::string endpoint_setting(std::string_view variable, std::string_view built_in);

// The body of a 2xx answer; else the client's error text or "HTTP <status> <reason>".
[[nodiscard]] std::expected<std::string, std::string> get_body(net::HttpAgent& agent, net::HttpRequest request);

}  // namespace kx::weather::detail
