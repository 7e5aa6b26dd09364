#pragma once

// The mock SNTP server of the ntp suite: one reply to one request, over a loopback socket.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "selftest/loopback_udp.h"

namespace kx::selftest {

inline constexpr std::size_t kSntpPacketBytes = 48;
inline constexpr double kNtpEpochOffsetSeconds = 2'208'988'800.0;  // 1900-01-01 to 1970-01-01

// The server's reply to `request` at `unix_seconds` (since 1970, with its fraction): 0x1C
// (version 3, mode 4), stratum 2, the request's bytes 40-47 as the originate stamp, the whole
// seconds since 1900 (clamped to 32 bits) as receive and transmit stamps, zero elsewhere.
// Nothing for a request shorter than 48 bytes.
[[nodiscard]] std::optional<std::array<std::uint8_t, kSntpPacketBytes>> build_sntp_reply(
    std::span<const std::uint8_t> request,
    double unix_seconds);

enum class SntpServeOutcome { Answered, NoRequest, ClockBeforeEpoch };

// Receives one datagram (within the socket's receive time-out) and answers it from the system
// clock; a failed receive or a short request gets nothing, a failed send is ignored. Closes the
// socket in every case. Runs on the server's own thread.
SntpServeOutcome serve_one_sntp_request(LoopbackUdpSocket socket);

}  // namespace kx::selftest
