#pragma once

// Windows-only: non-blocking Winsock streams that wait on their own event, a stop event and an
// optional deadline, for the SOCKS bridge.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/services/net/http.h"
#include "kx/services/net/http_agent.h"
#include "kx/services/net/socks.h"

namespace kx::net::win {

// Winsock 2.2 for the whole process, started once.
[[nodiscard]] std::expected<void, std::string> ensure_winsock();

class SocketStream final : public ByteStream {
public:
    // Owns `s`; `stop` (not owned) ends every wait when it is set.
    SocketStream(SOCKET s, HANDLE stop);
    SocketStream(SocketStream&& other) noexcept;
    SocketStream& operator=(SocketStream&&) = delete;
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;
    ~SocketStream() override;

    // A TCP connection to `host`:`port` (each address in turn) made before `deadline`.
    [[nodiscard]] static std::expected<SocketStream, HttpError> connect(std::string_view host,
                                                                        std::uint16_t port,
                                                                        SteadyTime deadline,
                                                                        HANDLE stop);

    // Later waits fail once `deadline` has passed; none waits without limit.
    void set_deadline(std::optional<SteadyTime> deadline) { deadline_ = deadline; }
    [[nodiscard]] bool timed_out() const { return timed_out_; }
    [[nodiscard]] bool valid() const { return socket_ != INVALID_SOCKET; }

    [[nodiscard]] std::expected<void, std::string> write_all(std::string_view bytes) override;
    [[nodiscard]] std::expected<void, std::string> read_exact(std::span<char> buffer) override;
    // Waits for data: the count read, 0 once the peer has closed.
    [[nodiscard]] std::expected<std::size_t, std::string> read_some(std::span<char> buffer);
    // Does not wait: the count read, 0 once the peer has closed, none when nothing is there.
    [[nodiscard]] std::expected<std::optional<std::size_t>, std::string> try_read(std::span<char> buffer);
    void shutdown_send();

    [[nodiscard]] SOCKET native() const { return socket_; }
    [[nodiscard]] HANDLE event() const { return event_; }
    // Clears the event after a wake-up.
    void reset_event();

private:
    // Waits for this socket's event; the error names a time-out or the stop.
    [[nodiscard]] std::expected<void, std::string> wait();

    SOCKET socket_ = INVALID_SOCKET;
    HANDLE event_ = nullptr;
    HANDLE stop_ = nullptr;
    std::optional<SteadyTime> deadline_;
    bool timed_out_ = false;
};

// The host's addresses, IPv4 first. Gives up at `deadline` or when `stop` (may be null) is set;
// the lookup it leaves behind ends on its own thread, so no caller ever waits for it.
[[nodiscard]] std::expected<std::vector<IpAddress>, std::string> resolve_host(std::string_view host,
                                                                              SteadyTime deadline,
                                                                              HANDLE stop);

// Relays bytes both ways until both sides have closed, one fails or `stop` is set.
void relay(SocketStream& a, SocketStream& b, HANDLE stop);

}  // namespace kx::net::win
