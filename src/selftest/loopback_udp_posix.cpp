#include "selftest/loopback_udp.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace kx::selftest {

struct LoopbackUdpSocket::Impl {
    int fd = -1;
    sockaddr_storage sender{};
    socklen_t sender_length = 0;
    ~Impl() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

namespace {

std::string errno_text() {
    return std::strerror(errno);
}

}  // namespace

LoopbackUdpSocket::LoopbackUdpSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoopbackUdpSocket::LoopbackUdpSocket(LoopbackUdpSocket&&) noexcept = default;
LoopbackUdpSocket& LoopbackUdpSocket::operator=(LoopbackUdpSocket&&) noexcept = default;
LoopbackUdpSocket::~LoopbackUdpSocket() = default;

std::expected<LoopbackUdpSocket, std::string> LoopbackUdpSocket::bind_loopback() {
    auto impl = std::make_unique<Impl>();
    impl->fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (impl->fd < 0) {
        return std::unexpected(errno_text());
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(impl->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return std::unexpected(errno_text());
    }
    return LoopbackUdpSocket(std::move(impl));
}

std::expected<std::uint16_t, std::string> LoopbackUdpSocket::port() const {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        return std::unexpected(errno_text());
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
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout_ms / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout_ms % 1000) * 1000);
    (void)::setsockopt(impl_->fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

std::expected<std::size_t, std::string> LoopbackUdpSocket::receive(std::span<std::uint8_t> buffer) {
    impl_->sender_length = sizeof impl_->sender;
    // MSG_TRUNC reports a longer datagram's full length, which then counts as an error.
    const ssize_t got = ::recvfrom(impl_->fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&impl_->sender), &impl_->sender_length);
    if (got < 0) {
        impl_->sender_length = 0;
        return std::unexpected(errno_text());
    }
    if (static_cast<std::size_t>(got) > buffer.size()) {
        impl_->sender_length = 0;
        return std::unexpected("datagram longer than the buffer");
    }
    return static_cast<std::size_t>(got);
}

void LoopbackUdpSocket::send_to_sender(std::span<const std::uint8_t> datagram) {
    if (impl_->sender_length == 0) {
        return;
    }
    (void)::sendto(impl_->fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&impl_->sender),
                   impl_->sender_length);
}

void LoopbackUdpSocket::send_to_loopback_port(std::uint16_t port, std::span<const std::uint8_t> datagram) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::sendto(impl_->fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                   sizeof target);
}

}  // namespace kx::selftest
