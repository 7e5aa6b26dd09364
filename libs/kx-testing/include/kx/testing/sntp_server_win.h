#pragma once

// Windows-only test support: a fake SNTP server on 127.0.0.1 with an ephemeral port, answering
// each request on a thread of its own as its plan says. The test binary links ws2_32.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

namespace kx::testing {

struct SntpReplyPlan {
    double ahead_s = 0;  // the server's clock minus this machine's
    bool answer = true;  // false: requests are read and never answered
    std::uint8_t mode = 4;
    std::uint8_t stratum = 2;
    std::size_t length = 48;  // bytes sent; beyond 48 they are zeros
    bool echo_nonce = true;
    std::uint8_t leap = 0;       // the leap indicator, 3 for an alarm
    bool zero_transmit = false;  // true: the transmit stamp is left empty
};

class FakeSntpServer {
public:
    explicit FakeSntpServer(SntpReplyPlan plan = {}) : plan_(plan) {
        WSADATA data{};
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        socket_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof local;
        if (socket_ == INVALID_SOCKET || bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            return;
        }
        port_ = ntohs(local.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    FakeSntpServer(const FakeSntpServer&) = delete;
    FakeSntpServer& operator=(const FakeSntpServer&) = delete;
    ~FakeSntpServer() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (socket_ != INVALID_SOCKET) {
            closesocket(socket_);
        }
        if (started_) {
            WSACleanup();
        }
    }

    // 0 when the socket could not be made.
    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    [[nodiscard]] int requests() const { return requests_.load(); }

    // A loopback port with nobody behind it (taken and given back at once).
    [[nodiscard]] static std::uint16_t free_port() {
        FakeSntpServer probe(SntpReplyPlan{.answer = false});
        return probe.port();
    }

private:
    // Seconds since 1900 with a 32-bit fraction, from this machine's clock plus the plan's lead.
    std::array<std::uint8_t, 8> server_stamp() const {
        FILETIME now{};
        GetSystemTimePreciseAsFileTime(&now);
        const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        const double unix_s = static_cast<double>(ticks - 116'444'736'000'000'000ULL) / 1e7 + plan_.ahead_s;
        const double ntp_s = unix_s + 2'208'988'800.0;
        const auto seconds = static_cast<std::uint32_t>(static_cast<std::uint64_t>(ntp_s));
        const auto fraction = static_cast<std::uint32_t>(
            (ntp_s - static_cast<double>(static_cast<std::uint64_t>(ntp_s))) * 4'294'967'296.0);
        std::array<std::uint8_t, 8> stamp{};
        for (int i = 0; i < 4; ++i) {
            stamp[i] = static_cast<std::uint8_t>(seconds >> (24 - 8 * i));
            stamp[4 + i] = static_cast<std::uint8_t>(fraction >> (24 - 8 * i));
        }
        return stamp;
    }

    void serve() {
        while (!stop_) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(socket_, &readable);
            timeval wait{0, 20'000};
            if (select(0, &readable, nullptr, nullptr, &wait) <= 0) {
                continue;
            }
            std::array<char, 512> request{};
            sockaddr_in from{};
            int from_length = sizeof from;
            const int got = recvfrom(socket_, request.data(), static_cast<int>(request.size()), 0,
                                     reinterpret_cast<sockaddr*>(&from), &from_length);
            if (got < 48) {
                continue;
            }
            ++requests_;
            if (!plan_.answer) {
                continue;
            }
            std::vector<char> reply(std::max<std::size_t>(plan_.length, 48), 0);
            reply[0] = static_cast<char>((plan_.leap << 6) | 0x20 | plan_.mode);
            reply[1] = static_cast<char>(plan_.stratum);
            if (plan_.echo_nonce) {
                std::copy(request.begin() + 40, request.begin() + 48, reply.begin() + 24);
            }
            const std::array<std::uint8_t, 8> stamp = server_stamp();
            std::copy(stamp.begin(), stamp.end(), reply.begin() + 32);
            if (!plan_.zero_transmit) {
                std::copy(stamp.begin(), stamp.end(), reply.begin() + 40);
            }
            reply.resize(plan_.length);
            (void)sendto(socket_, reply.data(), static_cast<int>(reply.size()), 0, reinterpret_cast<sockaddr*>(&from),
                         from_length);
        }
    }

    SntpReplyPlan plan_;
    bool started_ = false;
    SOCKET socket_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace kx::testing
