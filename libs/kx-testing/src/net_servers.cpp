#include "kx/testing/net_servers.h"

#include <expected>
#include <optional>

#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/json/reader.h"
#include "kx/core/paths.h"

namespace kx::testing {

int NetServers::port(const std::string& name) const {
    const auto it = values.find(name);
    return it == values.end() ? 0 : std::stoi(it->second);
}

std::string NetServers::text(const std::string& name) const {
    const auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
}

NetServers read_net_servers() {
    NetServers s;
    const std::optional<std::string> path = core::get_env("KX_NET_SERVERS");
    if (!path) {
        s.error = "KX_NET_SERVERS is not set: run these tests through ctest, whose fixture starts the servers";
        return s;
    }
    const std::expected<std::string, std::string> json = core::read_file(core::path_from_utf8(*path));
    if (!json) {
        s.error = "no ports file: " + json.error();
        return s;
    }
    json::JsonReader reader(*json);
    bool first = true;
    std::string key;
    if (!reader.begin_object("ports")) {
        s.error = reader.error();
        return s;
    }
    while (reader.next_member(first, key)) {
        if (reader.peek() == json::JsonKind::Number) {
            json::JsonNumber n;
            reader.read_number(n, "port");
            s.values[key] = std::to_string(n.u);
        } else {
            std::string value;
            reader.read_string(value, "text");
            s.values[key] = value;
        }
    }
    if (!reader.ok()) {
        s.error = reader.error();
    }
    return s;
}

}  // namespace kx::testing
