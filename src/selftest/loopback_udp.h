#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace kx::selftest {

// A UDP socket bound to 127.0.0.1 on a port the system picks, for the mock servers of the
// suites. Move-only; closed when destroyed. One thread uses it at a time.
class LoopbackUdpSocket {
public:
    // The error is the system's text.
    [[nodiscard]] static std::expected<LoopbackUdpSocket, std::string> bind_loopback();

    LoopbackUdpSocket(LoopbackUdpSocket&&) noexcept;
    LoopbackUdpSocket& operator=(LoopbackUdpSocket&&) noexcept;
    ~LoopbackUdpSocket();

    // The bound port; an error for a failed read-back or a family other than IPv4 or IPv6.
    [[nodiscard]] std::expected<std::uint16_t, std::string> port() const;
    // Errors are ignored.
    void set_receive_timeout_ms(std::uint32_t timeout_ms);
    // One datagram into `buffer` (a longer one or a time-out is an error); its sender becomes the
    // target of `send_to_sender`.
    [[nodiscard]] std::expected<std::size_t, std::string> receive(std::span<std::uint8_t> buffer);
    // Errors are ignored; nothing is sent before a datagram was received.
    void send_to_sender(std::span<const std::uint8_t> datagram);
    // To 127.0.0.1 on `port`; errors are ignored.
    void send_to_loopback_port(std::uint16_t port, std::span<const std::uint8_t> datagram);

    struct Impl;

private:
    explicit LoopbackUdpSocket(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kx::selftest
