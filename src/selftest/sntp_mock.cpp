#include "selftest/sntp_mock.h"

#include <algorithm>
#include <chrono>

namespace kx::selftest {
namespace {

void put_u32_be(std::array<std::uint8_t, kSntpPacketBytes>& packet, std::size_t at, std::uint32_t value) {
    packet[at] = static_cast<std::uint8_t>(value >> 24);
    packet[at + 1] = static_cast<std::uint8_t>(value >> 16);
    packet[at + 2] = static_cast<std::uint8_t>(value >> 8);
    packet[at + 3] = static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<std::array<std::uint8_t, kSntpPacketBytes>> build_sntp_reply(std::span<const std::uint8_t> request,
                                                                           double unix_seconds) {
    if (request.size() < kSntpPacketBytes) {
        return std::nullopt;
    }
    std::array<std::uint8_t, kSntpPacketBytes> reply{};
    reply[0] = 0x1C;
    reply[1] = 2;
    std::copy(request.begin() + 40, request.begin() + 48, reply.begin() + 24);
    const double since_1900 = std::clamp(unix_seconds + kNtpEpochOffsetSeconds, 0.0, 4'294'967'295.0);
    const auto seconds = static_cast<std::uint32_t>(since_1900);
    put_u32_be(reply, 32, seconds);
    put_u32_be(reply, 40, seconds);
    return reply;
}

SntpServeOutcome serve_one_sntp_request(LoopbackUdpSocket socket) {
    // `socket` is this function's own: it closes on every return.
    std::array<std::uint8_t, 64> buffer{};
    const std::expected<std::size_t, std::string> got = socket.receive(buffer);
    if (!got || *got < kSntpPacketBytes) {
        return SntpServeOutcome::NoRequest;
    }
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) {
        return SntpServeOutcome::ClockBeforeEpoch;
    }
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    const double unix_seconds =
        static_cast<double>(nanos / 1'000'000'000) + static_cast<double>(nanos % 1'000'000'000) / 1e9;
    const auto reply = build_sntp_reply(std::span(buffer).first(*got), unix_seconds);
    socket.send_to_sender(*reply);
    return SntpServeOutcome::Answered;
}

}  // namespace kx::selftest
