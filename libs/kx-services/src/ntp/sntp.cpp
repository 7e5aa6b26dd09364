#include "kx/services/ntp/sntp.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "kx/core/crypto.h"
#include "kx/core/text.h"

namespace kx::ntp {
namespace {

// Seconds from 1900-01-01 to 1970-01-01.
constexpr double kNtpToUnixSeconds = 2'208'988'800.0;
constexpr double kEraSeconds = 4'294'967'296.0;
constexpr std::uint8_t kModeServer = 4;
constexpr std::uint8_t kStratumUnsynchronised = 16;
constexpr std::uint8_t kLeapAlarm = 3;

std::uint32_t read_be32(std::span<const std::uint8_t> bytes) {
    return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

NtpTimestamp stamp_at(std::span<const std::uint8_t> reply, std::size_t at) {
    NtpTimestamp stamp{};
    std::copy_n(reply.begin() + static_cast<std::ptrdiff_t>(at), stamp.size(), stamp.begin());
    return stamp;
}

NtpQueryResult failure(std::string_view server, std::string detail, std::int32_t rtt_ms, std::uint8_t stratum = 0) {
    return NtpQueryResult{.server = std::string(server),
                          .detail = std::move(detail),
                          .offset_ms = 0,
                          .rtt_ms = rtt_ms,
                          .ok = false,
                          .stratum = stratum};
}

std::int32_t elapsed_ms(std::chrono::steady_clock::duration elapsed) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<std::int32_t>::max()));
}

bool parse_port(std::string_view text, std::uint16_t& port) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string signed_text(std::int64_t value) {
    std::string text(value >= 0 ? "+" : "");
    text += std::to_string(value);
    return text;
}

double ntp_timestamp_to_unix(const NtpTimestamp& stamp) {
    if (std::all_of(stamp.begin(), stamp.end(), [](std::uint8_t b) { return b == 0; })) {
        return 0;
    }
    const std::span<const std::uint8_t> bytes(stamp);
    double seconds = static_cast<double>(read_be32(bytes.first(4)));
    // Era 1 began when the 32-bit seconds wrapped in 2036; the top bit is set for 1968 to 2036.
    if ((stamp[0] & 0x80) == 0) {
        seconds += kEraSeconds;
    }
    const double fraction = static_cast<double>(read_be32(bytes.subspan(4, 4))) / kEraSeconds;
    return seconds - kNtpToUnixSeconds + fraction;
}

std::array<std::uint8_t, kNtpPacketBytes> build_ntp_request(const NtpNonce& nonce) {
    std::array<std::uint8_t, kNtpPacketBytes> request{};
    request[0] = 0x1B;
    std::copy(nonce.begin(), nonce.end(), request.begin() + 40);
    return request;
}

std::int64_t seconds_to_offset_ms(double seconds) {
    const double ms = std::round(seconds * 1000.0);
    if (std::isnan(ms)) {
        return 0;
    }
    // 2^63 is the first double above the i64 range; -2^63 is its lowest value.
    constexpr double kTwoTo63 = 9'223'372'036'854'775'808.0;
    if (ms >= kTwoTo63) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (ms < -kTwoTo63) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(ms);
}

std::int64_t ntp_offset_ms(const NtpTimes& t) {
    if (t.t2 > 0) {
        return seconds_to_offset_ms(((t.t2 - t.t1) + (t.t3 - t.t4)) * 0.5);
    }
    return seconds_to_offset_ms(t.t3 - (t.t1 + t.t4) * 0.5);
}

NtpQueryResult evaluate_ntp_reply(std::string_view server,
                                  std::span<const std::uint8_t> reply,
                                  const NtpNonce& nonce,
                                  double t1,
                                  double t4,
                                  std::int32_t rtt_ms) {
    if (reply.size() < kNtpPacketBytes) {
        return failure(server, "响应报文过短", rtt_ms);
    }
    const std::uint8_t mode = reply[0] & 7;
    const std::uint8_t stratum = reply[1];
    if (mode != kModeServer) {
        return failure(server, core::fill_template("响应模式异常 (mode={})", {std::to_string(mode)}), rtt_ms, stratum);
    }
    const bool echoes_nonce = std::equal(nonce.begin(), nonce.end(), reply.begin() + 24);
    if (stratum == 0) {
        // A stray datagram must not end the exchange with a kiss code: it counts only as our answer.
        if (!echoes_nonce) {
            return failure(server, "Originate nonce 不匹配", rtt_ms);
        }
        const std::string_view code(reinterpret_cast<const char*>(reply.data() + 12), 4);
        return failure(server, core::fill_template("服务器拒绝 (KoD: {})", {core::sanitize_utf8(code)}), rtt_ms);
    }
    if (stratum >= kStratumUnsynchronised) {
        return failure(server, core::fill_template("服务器未同步 (stratum={})", {std::to_string(stratum)}), rtt_ms,
                       stratum);
    }
    if ((reply[0] >> 6) == kLeapAlarm) {
        return failure(server, "服务器时钟告警 (LI=3)", rtt_ms, stratum);
    }
    if (!echoes_nonce) {
        return failure(server, "Originate nonce 不匹配", rtt_ms, stratum);
    }
    const NtpTimestamp transmit = stamp_at(reply, 40);
    // An empty transmit stamp would read as 1900 and give an offset of decades.
    if (std::all_of(transmit.begin(), transmit.end(), [](std::uint8_t b) { return b == 0; })) {
        return failure(server, "响应缺少发送时间戳", rtt_ms, stratum);
    }
    const NtpTimes times{
        .t1 = t1, .t2 = ntp_timestamp_to_unix(stamp_at(reply, 32)), .t3 = ntp_timestamp_to_unix(transmit), .t4 = t4};
    const std::int64_t offset = ntp_offset_ms(times);
    return NtpQueryResult{
        .server = std::string(server),
        .detail = core::fill_template("偏差 {} ms · 延迟 {} ms (S{})",
                                      {signed_text(offset), std::to_string(rtt_ms), std::to_string(stratum)}),
        .offset_ms = offset,
        .rtt_ms = rtt_ms,
        .ok = true,
        .stratum = stratum};
}

std::optional<NtpHostPort> split_ntp_host_port(std::string_view server) {
    NtpHostPort target;
    const std::size_t colon = server.rfind(':');
    std::string_view host = server;
    if (colon != std::string_view::npos) {
        host = server.substr(0, colon);
        if (!parse_port(server.substr(colon + 1), target.port)) {
            return std::nullopt;
        }
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        }
    }
    if (host.empty()) {
        return std::nullopt;
    }
    target.host = std::string(host);
    return target;
}

NtpQueryResult ntp_query(std::string_view server, std::uint64_t timeout_ms) {
    return ntp_query(server, timeout_ms, NtpQueryDeps{});
}

NtpQueryResult ntp_query(std::string_view server, std::uint64_t timeout_ms, const NtpQueryDeps& deps) {
    NtpNetwork& network = deps.network != nullptr ? *deps.network : system_ntp_network();
    const auto unix_now = [&deps] { return deps.unix_now ? deps.unix_now() : unix_time_now(); };
    const auto monotonic_now = [&deps] {
        return deps.monotonic_now ? deps.monotonic_now() : std::chrono::steady_clock::now();
    };

    const std::optional<NtpHostPort> target = split_ntp_host_port(server);
    std::expected<std::vector<NtpAddress>, std::string> addresses =
        target ? network.resolve(*target) : std::unexpected(std::string());
    if (!addresses || addresses->empty()) {
        return failure(server, "DNS 解析失败", -1);
    }
    const NtpAddress& address = addresses->front();
    std::expected<std::unique_ptr<NtpSocket>, std::string> socket = network.bind_for(address);
    if (!socket) {
        return failure(server, core::fill_template("UDP 绑定失败: {}", {socket.error()}), -1);
    }
    (*socket)->set_timeouts(timeout_ms);

    std::expected<std::vector<std::uint8_t>, std::string> random =
        deps.random_bytes ? deps.random_bytes(NtpNonce{}.size()) : crypto::random_bytes(NtpNonce{}.size());
    if (!random || random->size() != NtpNonce{}.size()) {
        // Without a nonce a forged reply could not be told apart: nothing is sent.
        return failure(server, core::fill_template("随机数生成失败: {}", {random ? "" : random.error()}), -1);
    }
    NtpNonce nonce{};
    std::copy(random->begin(), random->end(), nonce.begin());
    const std::array<std::uint8_t, kNtpPacketBytes> request = build_ntp_request(nonce);

    const double t1 = unix_now();
    const std::chrono::steady_clock::time_point started = monotonic_now();
    if (std::expected<void, std::string> sent = (*socket)->send_to(address, request); !sent) {
        return failure(server, core::fill_template("发送失败: {}", {sent.error()}), -1);
    }
    std::array<std::uint8_t, kNtpReceiveBytes> buffer{};
    const std::expected<std::size_t, std::string> received = (*socket)->receive(buffer);
    if (!received) {
        return failure(server, core::fill_template("超时或接收失败: {}", {received.error()}), -1);
    }
    const std::int32_t rtt_ms = elapsed_ms(monotonic_now() - started);
    const double t4 = unix_now();
    const std::size_t length = std::min(*received, buffer.size());
    return evaluate_ntp_reply(server, std::span<const std::uint8_t>(buffer.data(), length), nonce, t1, t4, rtt_ms);
}

}  // namespace kx::ntp
