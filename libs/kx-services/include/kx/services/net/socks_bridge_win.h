#pragma once

// Windows-only: the loopback bridge that lets WinHTTP use a SOCKS proxy. WinHTTP takes it as an
// HTTP proxy; a CONNECT becomes a SOCKS tunnel (TLS stays WinHTTP's), a plain-HTTP request is
// tunnelled and sent on in origin form. It serves only its own agent: a request without the
// agent's random token as proxy credentials gets a 407 and no tunnel.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "kx/services/net/http.h"
#include "kx/services/net/proxy.h"

namespace kx::net::win {

class SocksBridge {
public:
    // Listens on 127.0.0.1 with an ephemeral port. `connect_timeout` bounds reaching the SOCKS
    // proxy and its handshake.
    [[nodiscard]] static std::expected<std::unique_ptr<SocksBridge>, std::string> start(
        const ProxyUrl& socks,
        std::chrono::milliseconds connect_timeout);
    SocksBridge(const SocksBridge&) = delete;
    SocksBridge& operator=(const SocksBridge&) = delete;
    // Ends every connection and waits for the bridge's threads.
    ~SocksBridge();

    [[nodiscard]] std::uint16_t port() const;
    // The proxy credentials the agent answers the 407 with.
    [[nodiscard]] const std::string& user() const;
    [[nodiscard]] const std::string& token() const;

    // The latest SOCKS failure of an authorised request since the last `clear_failure`: the
    // bridge answers such a request with 502, and the agent reports this instead.
    void clear_failure();
    // Closes every connection served now (a request given up at its deadline); new ones are
    // served as before.
    void cut_connections();
    [[nodiscard]] std::optional<HttpError> take_failure();

    struct State;

private:
    explicit SocksBridge(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kx::net::win
