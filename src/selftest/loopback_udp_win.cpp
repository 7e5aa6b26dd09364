#include "selftest/loopback_udp.h"

#include <utility>

#include "kx/core/win/error.h"

// winsock2.h brings windows.h after itself, as Winsock needs.
#include <winsock2.h>
#include <ws2tcpip.h>

namespace kx::selftest {

struct LoopbackUdpSocket::Impl {
    bool started = false;  // WSAStartup succeeded
    SOCKET socket = INVALID_SOCKET;
    sockaddr_storage sender{};
    int sender_length = 0;
    ~Impl() {
        if (socket != INVALID_SOCKET) {
            closesocket(socket);
        }
        if (started) {
            WSACleanup();
        }
    }
};

namespace {

std::string wsa_error_text() {
    return core::win::system_error_text(static_cast<DWORD>(WSAGetLastError()));
}

}  // namespace

LoopbackUdpSocket::LoopbackUdpSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoopbackUdpSocket::LoopbackUdpSocket(LoopbackUdpSocket&&) noexcept = default;
LoopbackUdpSocket& LoopbackUdpSocket::operator=(LoopbackUdpSocket&&) noexcept = default;
LoopbackUdpSocket::~LoopbackUdpSocket() = default;

std::expected<LoopbackUdpSocket, std::string> LoopbackUdpSocket::bind_loopback() {
    auto impl = std::make_unique<Impl>();
    WSADATA data{};
    if (const int error = WSAStartup(MAKEWORD(2, 2), &data); error != 0) {
        return std::unexpected(core::win::system_error_text(static_cast<DWORD>(error)));
    }
    impl->started = true;
    impl->socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (impl->socket == INVALID_SOCKET) {
        return std::unexpected(wsa_error_text());
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(impl->socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
        return std::unexpected(wsa_error_text());
    }
    return LoopbackUdpSocket(std::move(impl));
}

std::expected<std::uint16_t, std::string> LoopbackUdpSocket::port() const {
    sockaddr_storage bound{};
    int length = sizeof bound;
    if (getsockname(impl_->socket, reinterpret_cast<sockaddr*>(&bound), &length) == SOCKET_ERROR) {
        return std::unexpected(wsa_error_text());
    }
    if (bound.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    }
    if (bound.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
    }
    return std::unexpected("not an IPv4 or IPv6 address");
}

void LoopbackUdpSocket::set_receive_timeout_ms(std::uint32_t timeout_ms) {
    // A DWORD of milliseconds; 0 would mean no limit.
    const DWORD ms = timeout_ms == 0 ? 1 : timeout_ms;
    (void)setsockopt(impl_->socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

std::expected<std::size_t, std::string> LoopbackUdpSocket::receive(std::span<std::uint8_t> buffer) {
    impl_->sender_length = sizeof impl_->sender;
    // A longer datagram fails with WSAEMSGSIZE.
    const int got = recvfrom(impl_->socket, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0,
                             reinterpret_cast<sockaddr*>(&impl_->sender), &impl_->sender_length);
    if (got == SOCKET_ERROR) {
        impl_->sender_length = 0;
        return std::unexpected(wsa_error_text());
    }
    return static_cast<std::size_t>(got);
}

void LoopbackUdpSocket::send_to_sender(std::span<const std::uint8_t> datagram) {
    if (impl_->sender_length == 0) {
        return;
    }
    (void)sendto(impl_->socket, reinterpret_cast<const char*>(datagram.data()), static_cast<int>(datagram.size()), 0,
                 reinterpret_cast<const sockaddr*>(&impl_->sender), impl_->sender_length);
}

void LoopbackUdpSocket::send_to_loopback_port(std::uint16_t port, std::span<const std::uint8_t> datagram) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)sendto(impl_->socket, reinterpret_cast<const char*>(datagram.data()), static_cast<int>(datagram.size()), 0,
                 reinterpret_cast<const sockaddr*>(&target), sizeof target);
}

}  // namespace kx::selftest
