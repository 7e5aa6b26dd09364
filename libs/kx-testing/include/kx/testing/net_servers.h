#pragma once
// The loopback test servers of the kx_net_servers ctest fixture: their ports file, named by
// KX_NET_SERVERS, maps each server to its port (or a text value such as a path).
#include <map>
#include <string>

namespace kx::testing {

struct NetServers {
    std::map<std::string, std::string> values;
    std::string error;  // empty when the file was read

    [[nodiscard]] int port(const std::string& name) const;
    [[nodiscard]] std::string text(const std::string& name) const;
};

// Reads the ports file; `error` says why when the variable is unset or the file unreadable.
[[nodiscard]] NetServers read_net_servers();

}  // namespace kx::testing
