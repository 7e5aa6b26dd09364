/*
 * Tests an SNTP time service from its packet bytes up to its scheduled run, without changing the
 * system clock. The pure parts (stamps, offsets, reply checks, ranking) are tested with tables of
 * inputs and expected results. Whole queries run against a scripted network whose socket moves a
 * pair of fake clocks, so round trip and offset come out as exact numbers. The synchronisation
 * tests replace the query itself with canned answers by server and record what the clock setter is
 * asked to do; the scheduled-run tests build on that fixture and add the JSON result file in a
 * temporary folder. Each test arranges its answers, errors and files first, then makes the call
 * and checks both the returned result and the state left behind.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/config/online.h"
#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/json/codec.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/core/time_format.h"
#include "kx/services/ntp/ntp_sync.h"
#include "kx/services/ntp/sntp.h"
#include "kx/testing/links.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"

namespace kx::ntp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 2026-01-01 00:00:00 UTC.
constexpr double kBaseUnix = 1'767'225'600.0;

// Builds the 8 big-endian bytes of an NTP stamp: 32 bits of seconds since 1900, then 32 bits of
// fraction in units of 1/2^32 s. 2,208,988,800 is the number of seconds from 1900 to 1970. For
// 2026-01-01 the sum is 3,976,214,400, which still fits in 32 bits.
NtpTimestamp to_ntp_stamp(double unix_seconds) {
    const double ntp = unix_seconds + 2'208'988'800.0;
    const double whole = std::floor(ntp);
    // The detour through 64 bits lets the mask wrap a count past 2^32 into the next era.
    // Converting such a double straight to a 32-bit integer would be undefined.
    const auto seconds = static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole) & 0xFFFFFFFFu);
    // The fraction is cut, not rounded, so it stays below 2^32 and cannot carry into the seconds.
    // A double near 4e9 has steps of about half a microsecond, which bounds how exact these stamps
    // can be.
    const auto fraction = static_cast<std::uint32_t>((ntp - whole) * 4'294'967'296.0);
    return {static_cast<std::uint8_t>(seconds >> 24),  static_cast<std::uint8_t>(seconds >> 16),
            static_cast<std::uint8_t>(seconds >> 8),   static_cast<std::uint8_t>(seconds),
            static_cast<std::uint8_t>(fraction >> 24), static_cast<std::uint8_t>(fraction >> 16),
            static_cast<std::uint8_t>(fraction >> 8),  static_cast<std::uint8_t>(fraction)};
}

// Overwrites bytes in place and does not grow the packet: `at` plus the length of `bytes` must lie
// within it.
void put(Bytes& packet, std::size_t at, std::span<const std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), packet.begin() + static_cast<std::ptrdiff_t>(at));
}

constexpr NtpNonce kNonce = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// A well-formed server reply (version 4, mode 4) echoing `nonce`.
Bytes server_reply(const NtpNonce& nonce, double receive_unix, double transmit_unix, std::uint8_t stratum = 2) {
    // All fields not set below stay zero, including the reference id at byte 12, where the
    // kiss-code cases write their four letters.
    Bytes reply(kNtpPacketBytes, 0);
    // 0x24 is 00 100 100 in binary: no leap warning, version 4, mode 4 (server).
    reply[0] = 0x24;
    reply[1] = stratum;
    // Bytes 24 to 31 are the originate stamp. A server copies the client's transmit stamp there,
    // so this is where the nonce has to reappear.
    put(reply, 24, nonce);
    // A receive time of 0 leaves the field all zero, the form in which a reply says that it has no
    // receive stamp.
    if (receive_unix != 0) {
        put(reply, 32, to_ntp_stamp(receive_unix));
    }
    put(reply, 40, to_ntp_stamp(transmit_unix));
    return reply;
}

// ---- Wire format ----

TEST(NtpWireTest, TimestampsCountFrom1900WithTheirFraction) {
    // The all-zero stamp stands for "no time" and gives 0.0, while a stamp with zero seconds but a
    // fraction of 1 is a real moment in 2036. The two rows keep these apart, since a rule that
    // looks at the seconds alone would confuse them. For 2040, 0x0F000000 is 251,658,240 seconds
    // into era 1.
    struct Case {
        const char* name;
        NtpTimestamp stamp;
        double unix_seconds;
    };
    const Case cases[] = {
        {"all zero", {0, 0, 0, 0, 0, 0, 0, 0}, 0.0},
        {"the unix epoch", {0x83, 0xAA, 0x7E, 0x80, 0, 0, 0, 0}, 0.0},
        {"half a second after it", {0x83, 0xAA, 0x7E, 0x80, 0x80, 0, 0, 0}, 0.5},
        {"2026-01-01", to_ntp_stamp(kBaseUnix), kBaseUnix},
        {"last second of era 0", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 4'294'967'295.0 - 2'208'988'800.0},
        // After 2036-02-07 the seconds wrap: a clear top bit is the next era, not 1900.
        {"first second of era 1", {0, 0, 0, 0, 0, 0, 0, 1}, 4'294'967'296.0 - 2'208'988'800.0 + 1.0 / 4'294'967'296.0},
        {"2040 in era 1", {0x0F, 0x00, 0x00, 0x00, 0, 0, 0, 0}, 4'294'967'296.0 + 251'658'240.0 - 2'208'988'800.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tolerance of one microsecond covers the steps of a double of this size, a few tenths
        // of a microsecond. It also means that the 1/2^32 s in the era 1 row cannot be seen in the
        // result.
        EXPECT_NEAR(ntp_timestamp_to_unix(c.stamp), c.unix_seconds, 1e-6);
    }
}

TEST(NtpWireTest, RequestIsAVersion3ClientPacketCarryingTheNonce) {
    // The nonce travels in the transmit field, bytes 40 to 47, because that is the field a server
    // echoes. The loop and the comparison together cover all 48 bytes, so anything else put into
    // the request fails here.
    const std::array<std::uint8_t, kNtpPacketBytes> request = build_ntp_request(kNonce);
    // 0x1B is 00 011 011 in binary: no leap warning, version 3, mode 3 (client).
    EXPECT_EQ(request[0], 0x1B);
    for (std::size_t i = 1; i < 40; ++i) {
        EXPECT_EQ(request[i], 0) << i;
    }
    EXPECT_TRUE(std::equal(kNonce.begin(), kNonce.end(), request.begin() + 40));
}

// Seconds become whole milliseconds with halves going away from zero: 0.0025 s is 2.5 ms and gives
// 3, where rounding to even would give 2. Converting a double beyond the int64 range is undefined
// in C++, so the limits have to be applied before the conversion. 9.3e15 s is 9.3e18 ms, just
// above the maximum of about 9.22e18. NaN has no nearest limit and gives 0.
TEST(NtpWireTest, OffsetsRoundHalvesAwayFromZeroAndSaturate) {
    struct Case {
        double seconds;
        std::int64_t ms;
    };
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const Case cases[] = {
        {1.5, 1500},
        {0.0004, 0},
        {0.0005, 1},
        {-0.0005, -1},
        {-0.0004, 0},
        {0.0025, 3},
        {-0.0025, -3},
        {1e300, kMax},
        {-1e300, kMin},
        {9.3e15, kMax},
        {std::nan(""), 0},
        {std::numeric_limits<double>::infinity(), kMax},
        {-std::numeric_limits<double>::infinity(), kMin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(seconds_to_offset_ms(c.seconds), c.ms);
    }
}

TEST(NtpWireTest, OffsetUsesTheTransmitStampAloneWhenTheReceiveStampIsEmpty) {
    // Server 1.5 s ahead, 20 ms each way.
    EXPECT_EQ(ntp_offset_ms({.t1 = 100.0, .t2 = 101.52, .t3 = 101.52, .t4 = 100.04}), 1500);
    // A t2 of 0 must not enter the first formula as a time: it would pull the offset down by about
    // 50 s here, and by decades with real stamps.
    EXPECT_EQ(ntp_offset_ms({.t1 = 100.0, .t2 = 0.0, .t3 = 101.52, .t4 = 100.04}), 1500);
    // Asymmetric times: the two formulas differ, so each is seen to be picked.
    EXPECT_EQ(ntp_offset_ms({.t1 = 100.0, .t2 = 100.1, .t3 = 100.3, .t4 = 100.2}), 100);
    // 100.3 - 100.1 = 0.2 s from the transmit stamp alone, against (0.1 + 0.1) / 2 = 0.1 s in the
    // check above with both stamps.
    EXPECT_EQ(ntp_offset_ms({.t1 = 100.0, .t2 = 0.0, .t3 = 100.3, .t4 = 100.2}), 200);
}

// ---- Reply checks ----

TEST(NtpReplyTest, ChecksRunInOrderAndKeepTheRoundTrip) {
    const double t1 = kBaseUnix;
    const double t4 = kBaseUnix + 0.04;
    // 1.52 is the 1.5 s lead plus 20 ms of travel. With t4 40 ms after t1 the offset is (1.52 +
    // 1.48) / 2 = 1.5 s.
    const Bytes good = server_reply(kNonce, t1 + 1.52, t1 + 1.52);
    // Each row changes its own copy of the good reply, so it differs from an accepted one only in
    // the bytes it names and cannot disturb a later row.
    const auto with = [&good](auto change) {
        Bytes b = good;
        change(b);
        return b;
    };
    struct Case {
        const char* name;
        Bytes reply;
        bool ok;
        std::string detail;
        std::int64_t offset_ms;
        std::uint8_t stratum;
    };
    // The first bytes used below split into leap, version and mode bits: 0x23 is version 4 mode 3,
    // 0xE4 is leap 3 (alarm) with mode 4, and 0x64 is leap 1, a leap second announced, which is no
    // reason to refuse. Stratum 15 is the last one accepted and 16 the first refused. In the
    // "behind" row the offset is (-2.98 - 3.02) / 2 = -3 s.
    const std::vector<Case> cases = {
        {"a server 1.5 s ahead", good, true, "偏差 +1500 ms · 延迟 40 ms (S2)", 1500, 2},
        {"47 bytes", Bytes(good.begin(), good.end() - 1), false, "响应报文过短", 0, 0},
        {"nothing", Bytes(), false, "响应报文过短", 0, 0},
        {"mode 3", with([](Bytes& b) { b[0] = 0x23; }), false, "响应模式异常 (mode=3)", 0, 2},
        // The mode check comes first: a kiss code in a client packet is not read.
        {"mode 3 with stratum 0", with([](Bytes& b) { b[0] = 0x1B, b[1] = 0; }), false, "响应模式异常 (mode=3)", 0, 0},
        {"kiss of death", with([](Bytes& b) {
             b[1] = 0, put(b, 12, std::array<std::uint8_t, 4>{'R', 'A', 'T', 'E'});
         }),
         false, "服务器拒绝 (KoD: RATE)", 0, 0},
        {"kiss code not UTF-8", with([](Bytes& b) {
             b[1] = 0, put(b, 12, std::array<std::uint8_t, 4>{'D', 0xFF, 'N', 'Y'});
         }),
         false, "服务器拒绝 (KoD: D\xEF\xBF\xBDNY)", 0, 0},
        {"stratum 16", with([](Bytes& b) { b[1] = 16; }), false, "服务器未同步 (stratum=16)", 0, 16},
        {"stratum 255", with([](Bytes& b) { b[1] = 255; }), false, "服务器未同步 (stratum=255)", 0, 255},
        {"stray nonce", with([](Bytes& b) { b[31] ^= 1; }), false, "Originate nonce 不匹配", 0, 2},
        // Faults: a stray kiss code ended the exchange, an alarm or an empty transmit stamp gave an offset.
        {"kiss code from a stray", with([](Bytes& b) {
             b[1] = 0, b[31] ^= 1, put(b, 12, std::array<std::uint8_t, 4>{'R', 'A', 'T', 'E'});
         }),
         false, "Originate nonce 不匹配", 0, 0},
        {"leap alarm", with([](Bytes& b) { b[0] = 0xE4; }), false, "服务器时钟告警 (LI=3)", 0, 2},
        {"leap alarm before the nonce", with([](Bytes& b) { b[0] = 0xE4, b[31] ^= 1; }), false,
         "服务器时钟告警 (LI=3)", 0, 2},
        {"leap second ahead still counts", with([](Bytes& b) { b[0] = 0x64; }), true,
         "偏差 +1500 ms · 延迟 40 ms (S2)", 1500, 2},
        {"zero transmit stamp", with([](Bytes& b) { std::fill(b.begin() + 40, b.end(), 0); }), false,
         "响应缺少发送时间戳", 0, 2},
        {"both stamps zero", with([](Bytes& b) { std::fill(b.begin() + 32, b.end(), 0); }), false,
         "响应缺少发送时间戳", 0, 2},
        // A reply of full length with extra bytes is read from its first 48.
        {"64 bytes", with([](Bytes& b) { b.resize(64, 0xEE); }), true, "偏差 +1500 ms · 延迟 40 ms (S2)", 1500, 2},
        {"zero receive stamp", with([](Bytes& b) { std::fill(b.begin() + 32, b.begin() + 40, 0); }), true,
         "偏差 +1500 ms · 延迟 40 ms (S2)", 1500, 2},
        {"in step", server_reply(kNonce, t1 + 0.02, t1 + 0.02, 1), true, "偏差 +0 ms · 延迟 40 ms (S1)", 0, 1},
        {"behind", server_reply(kNonce, t1 - 2.98, t1 - 2.98, 15), true, "偏差 -3000 ms · 延迟 40 ms (S15)", -3000, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The round trip is handed in as 40, not worked out from t1 and t4, and must come back
        // unchanged for refused replies too.
        const NtpQueryResult r = evaluate_ntp_reply("ntp.example:1123", c.reply, kNonce, t1, t4, 40);
        EXPECT_EQ(r.server, "ntp.example:1123");
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.detail, c.detail);
        EXPECT_EQ(r.offset_ms, c.offset_ms);
        EXPECT_EQ(r.rtt_ms, 40);
        EXPECT_EQ(r.stratum, c.stratum);
    }
}

// The port is optional and defaults to 123. When given, it must be plain digits up to 65535: a
// sign, a trailing letter or nothing after the colon refuses the whole text instead of falling
// back to the default. Square brackets around an IPv6 host are removed, which is how such an
// address can carry a port.
TEST(NtpReplyTest, HostAndPortSplitAtTheLastColon) {
    struct Case {
        const char* server;
        std::optional<NtpHostPort> target;
    };
    const Case cases[] = {
        {"ntp.example", NtpHostPort{"ntp.example", 123}},
        {"ntp.example:1123", NtpHostPort{"ntp.example", 1123}},
        {"127.0.0.1:65535", NtpHostPort{"127.0.0.1", 65535}},
        {"[::1]:123", NtpHostPort{"::1", 123}},
        {"", std::nullopt},
        {":123", std::nullopt},
        {"ntp.example:", std::nullopt},
        {"ntp.example:65536", std::nullopt},
        {"ntp.example:+12", std::nullopt},
        {"ntp.example:12a", std::nullopt},
        // A bare IPv6 address has colons of its own: it reads as host ":" and port 1.
        {"::1", NtpHostPort{":", 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        const std::optional<NtpHostPort> got = split_ntp_host_port(c.server);
        // Stops the case on a mismatch, because the block below reads `c.target` whenever `got`
        // holds a value.
        ASSERT_EQ(got.has_value(), c.target.has_value());
        if (got) {
            EXPECT_EQ(got->host, c.target->host);
            EXPECT_EQ(got->port, c.target->port);
        }
    }
}

// ---- The exchange over a scripted network ----

// The local clocks of one exchange; the path adds `one_way` on the way out and back.
struct FakeClocks {
    // The wall clock yields the t1 and t4 of an offset, the monotonic one yields the round trip.
    // They are separate so that a test can shift one and see that the other result does not move.
    double wall = kBaseUnix;
    std::chrono::steady_clock::time_point mono{};
    double one_way_s = 0.02;

    void advance(double seconds) {
        wall += seconds;
        mono += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }
};

// A network that answers in memory. What a query asks is recorded in the public vectors, and what
// it gets is set beforehand through `server`, `addresses` and the error fields. A set error makes
// its own step fail. The sockets it hands out write back into it by reference, so it must outlive
// them.
class FakeNetwork final : public NtpNetwork {
public:
    explicit FakeNetwork(FakeClocks& clocks) : clocks_(&clocks) {}

    std::expected<std::vector<NtpAddress>, std::string> resolve(const NtpHostPort& target) override {
        resolved.push_back(target);
        return addresses;
    }
    std::expected<std::unique_ptr<NtpSocket>, std::string> bind_for(const NtpAddress& target) override {
        // Recorded before the error is looked at, so a refused bind still shows which address was
        // tried.
        bound.push_back(target);
        if (bind_error) {
            return std::unexpected(*bind_error);
        }
        return std::make_unique<Socket>(*this);
    }

    // What the server does with a request at its receive time (the local clock then).
    std::function<Bytes(std::span<const std::uint8_t> request, double local_unix)> server = [](auto request,
                                                                                               double now) {
        NtpNonce nonce{};
        std::copy(request.begin() + 40, request.begin() + 48, nonce.begin());
        return server_reply(nonce, now + 1.5, now + 1.5);
    };
    // Two addresses of different families, with sockaddr bytes 1 and 2, so that a test can tell
    // which of them was bound and sent to.
    std::expected<std::vector<NtpAddress>, std::string> addresses =
        std::vector<NtpAddress>{{.ipv6 = false, .sockaddr = {1}}, {.ipv6 = true, .sockaddr = {2}}};
    std::optional<std::string> bind_error;
    std::optional<std::string> send_error;
    std::optional<std::string> receive_error;

    std::vector<NtpHostPort> resolved;
    std::vector<NtpAddress> bound;
    std::vector<NtpAddress> sent_to;
    std::vector<Bytes> requests;
    // Stays empty until a socket is given its timeouts. The fake only notes the value and does not
    // act on it, so a long path delay does not time out here.
    std::optional<std::uint64_t> timeout_ms;

private:
    // One exchange moves the shared clocks twice: `send_to` by the way out, `receive` by the way
    // back. With the default 20 ms, a request sent at T reaches the server at T + 0.02, is stamped
    // T + 1.52, and is read at T + 0.04, which gives an offset of 1500 ms and a round trip of 40
    // ms.
    class Socket final : public NtpSocket {
    public:
        explicit Socket(FakeNetwork& net) : net_(net) {}
        void set_timeouts(std::uint64_t ms) override { net_.timeout_ms = ms; }
        std::expected<void, std::string> send_to(const NtpAddress& target, std::span<const std::uint8_t> d) override {
            net_.sent_to.push_back(target);
            // Copied, because the span is only borrowed for the call. It is stored before the
            // error check, so a failed send still leaves its request on record.
            net_.requests.emplace_back(d.begin(), d.end());
            if (net_.send_error) {
                return std::unexpected(*net_.send_error);
            }
            net_.clocks_->advance(net_.clocks_->one_way_s);
            // The reply is made now, at the server's receive time, and kept until `receive`. Made
            // later, its stamps would include the way back and spoil the offset.
            pending_ = net_.server(d, net_.clocks_->wall);
            return {};
        }
        std::expected<std::size_t, std::string> receive(std::span<std::uint8_t> buffer) override {
            if (net_.receive_error) {
                return std::unexpected(*net_.receive_error);
            }
            net_.clocks_->advance(net_.clocks_->one_way_s);
            // A datagram larger than the buffer is an error here, not a shortened read. The query
            // tests use this with a 65-byte reply.
            if (pending_.size() > buffer.size()) {
                return std::unexpected(std::string("message too long"));
            }
            std::copy(pending_.begin(), pending_.end(), buffer.begin());
            return pending_.size();
        }

    private:
        FakeNetwork& net_;
        Bytes pending_;
    };

    // A pointer, not a reference, so that the class can be assigned: the tests reset the network
    // with `net_ = FakeNetwork(clocks_)`, and a reference member would delete that assignment.
    FakeClocks* clocks_;
};

// Joins the fake clocks and network into the dependencies of `ntp_query`. The members are public
// because the table cases change them through an `NtpQueryTest&`, which a test's derived class
// could not do with protected ones.
class NtpQueryTest : public ::testing::Test {
public:
    NtpQueryResult query(std::string_view server, std::uint64_t timeout_ms = 1500) {
        return ntp_query(server, timeout_ms, deps_);
    }

    // The order of these members matters: `net_` is built from `clocks_`, and `deps_` keeps the
    // address of `net_`. Assigning a new FakeNetwork to `net_` keeps that address valid, since
    // only the contents change.
    FakeClocks clocks_;
    FakeNetwork net_{clocks_};
    NtpQueryDeps deps_{.network = &net_,
                       .random_bytes = [](std::size_t n) { return std::expected<Bytes, std::string>(Bytes(n, 0xA5)); },
                       .unix_now = [this] { return clocks_.wall; },
                       .monotonic_now = [this] { return clocks_.mono; }};
};

TEST_F(NtpQueryTest, AServerAheadByOneAndAHalfSecondsGivesItsOffset) {
    const NtpQueryResult r = query("ntp.example");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.server, "ntp.example");
    EXPECT_EQ(r.offset_ms, 1500);
    EXPECT_EQ(r.rtt_ms, 40);
    EXPECT_EQ(r.stratum, 2);
    EXPECT_EQ(r.detail, "偏差 +1500 ms · 延迟 40 ms (S2)");

    ASSERT_EQ(net_.resolved.size(), 1U);
    EXPECT_EQ(net_.resolved[0].host, "ntp.example");
    EXPECT_EQ(net_.resolved[0].port, 123);
    EXPECT_EQ(net_.timeout_ms, 1500U);
    // The first address only, bound and sent to.
    ASSERT_EQ(net_.bound.size(), 1U);
    EXPECT_FALSE(net_.bound[0].ipv6);
    ASSERT_EQ(net_.sent_to.size(), 1U);
    EXPECT_EQ(net_.sent_to[0].sockaddr, Bytes{1});
    ASSERT_EQ(net_.requests.size(), 1U);
    const Bytes& request = net_.requests[0];
    ASSERT_EQ(request.size(), kNtpPacketBytes);
    EXPECT_EQ(request[0], 0x1B);
    // The fixture's random source gives bytes of 0xA5, so finding eight of them at byte 40 shows
    // that the nonce was taken from that source.
    EXPECT_EQ(Bytes(request.begin() + 40, request.end()), Bytes(8, 0xA5));
}

TEST_F(NtpQueryTest, TheNonceComesFromTheRandomSourceAndMustComeBack) {
    // An empty function makes the query draw from the system's random source. The queries still
    // succeed, because the default fake server echoes whatever nonce it receives.
    deps_.random_bytes = {};
    std::set<std::string> nonces;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(query("ntp.example").ok);
        nonces.insert(std::string(net_.requests.back().begin() + 40, net_.requests.back().end()));
    }
    // Three draws of the system source are not all equal.
    EXPECT_GT(nonces.size(), 1U);

    // This server answers with a fixed nonce whatever was sent. The reply is otherwise good, so
    // the mismatch alone refuses it, and the round trip is still reported because a reply did
    // arrive.
    net_.server = [](auto, double now) { return server_reply(kNonce, now + 1.5, now + 1.5); };
    const NtpQueryResult stray = query("ntp.example");
    EXPECT_FALSE(stray.ok);
    EXPECT_EQ(stray.detail, "Originate nonce 不匹配");
    EXPECT_EQ(stray.rtt_ms, 40);
}

// The round trip separates the failures: -1 as long as no reply was received, a measured value
// once one was. The "shut down" row is an empty datagram, which counts as received and is then too
// short, hence 40. The empty server text fails even though the fake resolver would have given
// addresses for it.
TEST_F(NtpQueryTest, EachFailingStepGivesItsText) {
    struct Case {
        const char* name;
        std::function<void(NtpQueryTest&)> arrange;
        std::string server;
        std::string detail;
        std::int32_t rtt_ms;
    };
    const std::vector<Case> cases = {
        {"empty server", [](NtpQueryTest&) {}, "", "DNS 解析失败", -1},
        {"resolver error", [](NtpQueryTest& t) { t.net_.addresses = std::unexpected(std::string("no such host")); },
         "ntp.example", "DNS 解析失败", -1},
        {"no address", [](NtpQueryTest& t) { t.net_.addresses = std::vector<NtpAddress>{}; }, "ntp.example",
         "DNS 解析失败", -1},
        {"bind", [](NtpQueryTest& t) { t.net_.bind_error = "address in use"; }, "ntp.example",
         "UDP 绑定失败: address in use", -1},
        {"random source",
         [](NtpQueryTest& t) {
             t.deps_.random_bytes = [](std::size_t) {
                 return std::expected<Bytes, std::string>(std::unexpected(std::string("BCryptGenRandom failed")));
             };
         },
         "ntp.example", "随机数生成失败: BCryptGenRandom failed", -1},
        {"send", [](NtpQueryTest& t) { t.net_.send_error = "network unreachable"; }, "ntp.example",
         "发送失败: network unreachable", -1},
        {"receive", [](NtpQueryTest& t) { t.net_.receive_error = "timed out (os error 10060)"; }, "ntp.example",
         "超时或接收失败: timed out (os error 10060)", -1},
        {"longer than 64 bytes", [](NtpQueryTest& t) { t.net_.server = [](auto, double) { return Bytes(65, 0x24); }; },
         "ntp.example", "超时或接收失败: message too long", -1},
        {"shut down", [](NtpQueryTest& t) { t.net_.server = [](auto, double) { return Bytes(); }; }, "ntp.example",
         "响应报文过短", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NtpQueryTest& t = *this;
        // A fresh network and random source for each row, otherwise the error set by one row would
        // still be there in the next. The clocks run on, which does no harm as only differences
        // between readings are checked.
        t.net_ = FakeNetwork(clocks_);
        t.deps_.random_bytes = [](std::size_t n) { return std::expected<Bytes, std::string>(Bytes(n, 0xA5)); };
        c.arrange(t);
        const NtpQueryResult r = query(c.server);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.server, c.server);
        EXPECT_EQ(r.detail, c.detail);
        EXPECT_EQ(r.rtt_ms, c.rtt_ms);
        EXPECT_EQ(r.offset_ms, 0);
        EXPECT_EQ(r.stratum, 0);
    }
    // Nothing was sent for a failure before the send.
    net_ = FakeNetwork(clocks_);
    // A bind failure comes after the address lookup but before any send, so the request list must
    // stay empty.
    net_.bind_error = "x";
    (void)query("ntp.example");
    EXPECT_TRUE(net_.requests.empty());
}

TEST_F(NtpQueryTest, ServerTextIsReportedAsGivenAndItsPortIsUsed) {
    struct Case {
        const char* server;
        const char* host;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"ntp.example", "ntp.example", 123},
        {"ntp.example:1123", "ntp.example", 1123},
        {"[::1]:1123", "::1", 1123},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        // Emptied for each row, so that entry 0 is the lookup made by this query.
        net_.resolved.clear();
        const NtpQueryResult r = query(c.server);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.server, c.server);
        ASSERT_EQ(net_.resolved.size(), 1U);
        EXPECT_EQ(net_.resolved[0].host, c.host);
        EXPECT_EQ(net_.resolved[0].port, c.port);
    }
}

// The round trip is cut to whole milliseconds, not rounded: twice 0.0009765625 s is about 1.95 ms
// and gives 1, and twice 0.000244140625 s is about 0.49 ms and gives 0.
TEST_F(NtpQueryTest, RoundTripIsWholeMillisecondsOfTheMonotonicClock) {
    struct Case {
        double one_way_s;
        std::int32_t rtt_ms;
    };
    // The wall clock moves as well; the round trip follows the monotonic one only.
    // Binary fractions, so that no rounding of the fake's own clock decides a case.
    const Case cases[] = {{0.0, 0}, {0.000244140625, 0}, {0.0009765625, 1}, {0.25, 500}, {1.25, 2500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.one_way_s);
        clocks_.one_way_s = c.one_way_s;
        EXPECT_EQ(query("ntp.example").rtt_ms, c.rtt_ms);
    }
    // Puts the local wall clock 1000 s ahead while the server still answers from the fake's own
    // time plus 1.5 s. The offset becomes 1500 - 1,000,000 = -998,500 ms. The round trip stays at
    // 20 ms, which shows that it does not come from the wall clock.
    deps_.unix_now = [this] { return clocks_.wall + 1000.0; };
    clocks_.one_way_s = 0.01;
    const NtpQueryResult r = query("ntp.example");
    EXPECT_EQ(r.rtt_ms, 20);
    EXPECT_EQ(r.offset_ms, 1500 - 1'000'000);
}

// Called without a dependencies argument, so the defaults apply and not the fakes. The result
// matches the faked case: the lookup text, no round trip and the server text as given.
TEST(NtpRealNetworkTest, AnEmptyServerTextIsNotResolved) {
    const NtpQueryResult r = ntp_query("", 100);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "DNS 解析失败");
    EXPECT_EQ(r.rtt_ms, -1);
    EXPECT_EQ(r.server, "");
}

// ---- Ranking and the parallel query ----

NtpQueryResult answer(std::string server, std::int32_t rtt_ms, std::int64_t offset_ms = 0) {
    return {.server = std::move(server),
            .detail = "ok",
            .offset_ms = offset_ms,
            .rtt_ms = rtt_ms,
            .ok = true,
            .stratum = 2};
}
// A failed result that has no measured round trip, which is written as -1. Ranked by that number
// alone it would come before every success.
NtpQueryResult failed(std::string server, std::string detail = "超时或接收失败: x") {
    return {.server = std::move(server), .detail = std::move(detail), .offset_ms = 0, .rtt_ms = -1, .ok = false};
}

std::vector<std::string> servers_of(const std::vector<NtpQueryResult>& results) {
    std::vector<std::string> names;
    for (const NtpQueryResult& r : results) {
        names.push_back(r.server);
    }
    return names;
}

TEST(NtpRankTest, SuccessesFastestFirstThenFailuresInCompletionOrder) {
    struct Case {
        const char* name;
        std::vector<NtpQueryResult> completed;
        std::vector<std::string> ranked;
    };
    NtpQueryResult slow_failure = failed("f-rtt");
    slow_failure.rtt_ms = 3;  // a failure with a measured round trip is still a failure
    // Ranking behaves as a stable sort on the round trip in which a failure counts as the largest
    // int32. That is why an answer with exactly that round trip ties with a failure and stays
    // behind one that completed earlier, the one row where a success does not come first. Equal
    // round trips keep the order in which they completed, not the order of their names.
    const std::vector<Case> cases = {
        {"the four", {failed("fa"), answer("s30", 30), answer("s12", 12), failed("fb")}, {"s12", "s30", "fa", "fb"}},
        {"failures completed the other way",
         {failed("fb"), answer("s30", 30), failed("fa"), answer("s12", 12)},
         {"s12", "s30", "fb", "fa"}},
        {"equal round trips", {answer("late", 7), answer("early", 7), answer("fast", 1)}, {"fast", "late", "early"}},
        {"failure with a round trip", {slow_failure, answer("s9", 9)}, {"s9", "f-rtt"}},
        {"an answer slower than any key",
         {failed("f"), answer("max", std::numeric_limits<std::int32_t>::max())},
         {"f", "max"}},
        {"none", {}, {}},
    };
    std::vector<Case> all = cases;
    // Enough entries that a sort which is not stable shows it.
    Case many{"many ties", {}, {}};
    std::vector<std::string> failures;
    // Twenty failures and twenty answers of 5 ms, alternating. Common versions of std::sort use
    // insertion sort on short ranges, which keeps ties in order by itself, so the small rows above
    // could pass with an unstable sort.
    for (int i = 0; i < 40; ++i) {
        const std::string name = core::fill_template("n{}", {std::to_string(i)});
        if (i % 2 == 0) {
            many.completed.push_back(failed(name));
            failures.push_back(name);
        } else {
            many.completed.push_back(answer(name, 5));
            many.ranked.push_back(name);
        }
    }
    // The failures are collected apart and added last: n1, n3, up to n39, then n0, n2, up to n38.
    many.ranked.insert(many.ranked.end(), failures.begin(), failures.end());
    all.push_back(many);
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        std::vector<NtpQueryResult> results = c.completed;
        rank_ntp_results(results);
        EXPECT_EQ(servers_of(results), c.ranked);
    }
}

// Proves that the queries overlap by making each one wait for the others. The locals are captured
// by reference and `asked` is read at the end without the lock, so the test depends on
// `ntp_query_all` returning only after its queries have ended. A server listed twice is asked
// twice and ranked twice.
TEST(NtpQueryAllTest, AsksEveryServerAtOnceAndRanksTheAnswers) {
    // Every query waits until all four run: asked one after another, none would end.
    std::mutex mutex;
    std::condition_variable cv;
    int running = 0;
    std::multiset<std::string> asked;
    const NtpQueryFunction query = [&](std::string_view server, std::uint64_t timeout_ms) {
        EXPECT_EQ(timeout_ms, 700U);
        std::unique_lock lock(mutex);
        asked.insert(std::string(server));
        ++running;
        cv.notify_all();
        // Waiting gives up the lock, so the other queries can get in and count themselves.
        // `running` is not lowered again, so the condition holds for late wakers too. The
        // ten-second limit turns a sequential implementation into a failed check instead of a
        // hang.
        const bool all = cv.wait_for(lock, std::chrono::seconds(10), [&] { return running == 4; });
        EXPECT_TRUE(all) << "queries did not run at once";
        if (server == "s30") {
            return answer("s30", 30);
        }
        if (server == "s12") {
            return answer("s12", 12);
        }
        return failed(std::string(server));
    };
    const std::vector<std::string> servers = {"dup", "s30", "s12", "dup"};
    const std::vector<NtpQueryResult> results = ntp_query_all(servers, 700, query);
    EXPECT_EQ(servers_of(results), (std::vector<std::string>{"s12", "s30", "dup", "dup"}));
    EXPECT_EQ(asked, (std::multiset<std::string>{"dup", "dup", "s12", "s30"}));
    EXPECT_TRUE(ntp_query_all({}, 700, query).empty());
}

// fail-1 is listed first but made to end last, so ranking failures by their place in the list
// would give the opposite order. fail-1 waits for fail-2 in a loop without a time limit, so this
// test ends only if the queries run in parallel.
TEST(NtpQueryAllTest, FailuresFollowInTheOrderTheyCompleted) {
    // [fail, 30, 12, fail] where the last failure ends well before the first one.
    std::atomic<bool> second_failure_done{false};
    const NtpQueryFunction query = [&](std::string_view server, std::uint64_t) {
        if (server == "fail-1") {
            while (!second_failure_done.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // The flag is set just before fail-2 returns, not after its result is stored. The
            // extra 100 ms gives that result time to be counted first.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return failed("fail-1");
        }
        if (server == "fail-2") {
            second_failure_done = true;
            return failed("fail-2");
        }
        return answer(std::string(server), server == "s30" ? 30 : 12);
    };
    const std::vector<std::string> servers = {"fail-1", "s30", "s12", "fail-2"};
    EXPECT_EQ(servers_of(ntp_query_all(servers, 1500, query)),
              (std::vector<std::string>{"s12", "s30", "fail-2", "fail-1"}));
}

// ---- Synchronisation ----

// Records what the clock setter was asked; never touches the clock.
class RecordingClockSetter final : public SystemClockSetter {
public:
    std::expected<void, std::string> enable_privilege() override {
        ++privilege_requests;
        if (privilege_error) {
            return std::unexpected(*privilege_error);
        }
        return {};
    }
    std::expected<void, std::string> set_system_time(const core::CivilTime& utc) override {
        targets.push_back(utc);
        if (set_error) {
            return std::unexpected(*set_error);
        }
        return {};
    }

    std::optional<std::string> privilege_error;
    std::optional<std::string> set_error;
    int privilege_requests = 0;
    std::vector<core::CivilTime> targets;
};

// Runs `ntp_sync` with canned answers, a fixed time and a clock setter that only records. `ntp_`
// is the configuration the sync reads and updates in place. `mutex_` guards `asked_` and
// `times_asked_`, because servers of one list are queried on several threads at once.
class NtpSyncTest : public ::testing::Test {
protected:
    // The diagnostic log path is a process-wide setting. It is pointed into the temporary folder,
    // and the destructor body resets it before `dir_` is destroyed, so later tests do not log into
    // a removed folder.
    NtpSyncTest() { core::set_diag_log_path(dir_ / "diag.log"); }
    ~NtpSyncTest() override { core::set_diag_log_path(std::nullopt); }

    NtpQueryResult sync(bool apply) { return ntp_sync(ntp_, apply, deps_); }

    // Every server asked, in the order the queries began.
    std::vector<std::string> take_asked() {
        std::lock_guard lock(mutex_);
        // Hands over the list and leaves it empty, so that the next call shows only the queries
        // made since.
        return std::exchange(asked_, {});
    }

    // Looks at the last 50 log lines only, so a test has to read them soon after the sync it
    // checks.
    std::vector<std::string> log_lines_with(std::string_view text) {
        std::vector<std::string> found;
        for (const std::string& line : core::recent_log_lines(50)) {
            if (line.find(text) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

    testing::TempDir dir_{"ntp-sync"};
    config::NtpCfg ntp_;
    RecordingClockSetter setter_;
    std::mutex mutex_;
    std::vector<std::string> asked_;
    // Answers by server; a server without one fails. A second answer, when given, is the re-query's.
    std::map<std::string, std::vector<NtpQueryResult>> answers_;
    std::map<std::string, int> times_asked_;
    // The query checks the 1500 ms timeout on each call and answers from `answers_`. The local
    // time text is eight hours off the UTC time, so a mix-up of the two shows in the records.
    NtpSyncDeps deps_{
        .query =
            [this](std::string_view server, std::uint64_t timeout_ms) {
                EXPECT_EQ(timeout_ms, 1500U);
                std::lock_guard lock(mutex_);
                const std::string name(server);
                asked_.push_back(name);
                const auto found = answers_.find(name);
                if (found == answers_.end()) {
                    return failed(name);
                }
                // The count is kept per server and survives from one sync to the next. A test that
                // scripts a re-query for a second sync must clear `times_asked_`, or it starts at
                // the later answer.
                const int n = times_asked_[name]++;
                // Past the end the last answer repeats: with two answers the calls give the first,
                // the second, the second again. An entry must hold at least one answer, since
                // `size() - 1` of an empty vector wraps to a huge index.
                return found->second[std::min<std::size_t>(static_cast<std::size_t>(n), found->second.size() - 1)];
            },
        .builtin_servers =
            [] {
                return std::vector<std::string>{"b1", "b2"};
            },
        .clock_setter = &setter_,
        .utc_now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'767'225'600)); },
        .local_time_text = [] { return std::string("2026-01-01 08:00:00"); },
    };
};

// s1 and b1 would both answer, so the failure shows that a pinned server has no fallback. The pin
// is trimmed before use, including the ideographic space U+3000, and the trimmed text is what the
// result and the record name. A failed measurement is recorded too.
TEST_F(NtpSyncTest, APinnedServerIsAskedAloneWhateverItAnswers) {
    ntp_.lan_pinned = " \t192.168.1.9:123\u3000";
    ntp_.servers = {"s1"};
    answers_["s1"] = {answer("s1", 5)};
    answers_["b1"] = {answer("b1", 5)};
    const NtpQueryResult r = sync(false);
    EXPECT_EQ(take_asked(), (std::vector<std::string>{"192.168.1.9:123"}));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.server, "192.168.1.9:123");
    EXPECT_EQ(r.detail, "超时或接收失败: x");
    ASSERT_EQ(ntp_.records.size(), 1U);
    EXPECT_EQ(ntp_.records[0].server, "192.168.1.9:123");
}

// The built-in list is asked only when the configured one gives no answer at all. In the second
// row s1 and s2 fail and then b1 and b2 are asked, while in the first row b1 and b2 are left
// alone.
TEST_F(NtpSyncTest, TheListComesFirstAndTheBuiltInListAfterItFails) {
    struct Case {
        const char* name;
        std::string pinned;
        std::vector<std::string> servers;
        std::map<std::string, std::vector<NtpQueryResult>> answers;
        std::set<std::string> asked;
        std::string used;
    };
    const std::vector<Case> cases = {
        {"the fastest of the list",
         "",
         {"s1", "s2"},
         {{"s1", {answer("s1", 30)}}, {"s2", {answer("s2", 12)}}},
         {"s1", "s2"},
         "s2"},
        {"the list all fails", "", {"s1", "s2"}, {{"b2", {answer("b2", 50)}}}, {"s1", "s2", "b1", "b2"}, "b2"},
        {"no list", "", {}, {{"b1", {answer("b1", 9)}}}, {"b1", "b2"}, "b1"},
        {"a blank pin counts as none", " \t", {"s1"}, {{"s1", {answer("s1", 9)}}}, {"s1"}, "s1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ntp_ = config::NtpCfg{};
        ntp_.lan_pinned = c.pinned;
        ntp_.servers = c.servers;
        answers_ = c.answers;
        const NtpQueryResult r = sync(false);
        const std::vector<std::string> asked = take_asked();
        // Compared as a set, because parallel queries begin in no fixed order. The size check
        // after it catches a server that was asked twice, which the set would hide.
        EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()), c.asked);
        EXPECT_EQ(asked.size(), c.asked.size());
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.server, c.used);
        EXPECT_EQ(ntp_.best_server, c.used);
    }
}

// When no server answers, the sync returns one summary failure without a server name instead of
// one of the single failures. Although applying was asked for, no privilege is requested. The
// earlier best server and its round trip stay, and only the last result text changes.
TEST_F(NtpSyncTest, NoAnswerAnywhereIsOneFailure) {
    ntp_.servers = {"s1"};
    ntp_.best_server = "kept";
    ntp_.best_rtt_ms = 8;
    const NtpQueryResult r = sync(true);
    EXPECT_EQ(r, (NtpQueryResult{.server = "",
                                 .detail = "所有 NTP 服务器均无响应",
                                 .offset_ms = 0,
                                 .rtt_ms = -1,
                                 .ok = false,
                                 .stratum = 0}));
    EXPECT_EQ(setter_.privilege_requests, 0);
    EXPECT_EQ(ntp_.best_server, "kept");
    EXPECT_EQ(ntp_.best_rtt_ms, 8);
    EXPECT_EQ(ntp_.last_result, "所有 NTP 服务器均无响应");
}

TEST_F(NtpSyncTest, AMeasurementIsRecordedAndLeavesTheClockAlone) {
    ntp_.servers = {"s1"};
    answers_["s1"] = {answer("s1", 12, -42)};
    // With `apply` false the measurement comes back exactly as the query gave it, detail text
    // included. The checks below cover what is written to the configuration.
    const NtpQueryResult r = sync(false);
    EXPECT_EQ(r, answer("s1", 12, -42));
    EXPECT_EQ(setter_.privilege_requests, 0);
    EXPECT_TRUE(setter_.targets.empty());
    EXPECT_EQ(ntp_.last_sync, "2026-01-01 08:00:00");
    EXPECT_EQ(ntp_.last_result, "ok");
    EXPECT_EQ(ntp_.last_offset_ms, -42);
    EXPECT_EQ(ntp_.best_server, "s1");
    EXPECT_EQ(ntp_.best_rtt_ms, 12);
    ASSERT_EQ(ntp_.records.size(), 1U);
    EXPECT_EQ(ntp_.records[0], (config::NtpRecord{.time = "2026-01-01 08:00:00",
                                                  .server = "s1",
                                                  .offset_ms = -42,
                                                  .rtt_ms = 12,
                                                  .ok = true,
                                                  .detail = "ok"}));
}

// Applying takes two queries of the same server: the first gives the correction, the second
// measures what is left of it. The returned offset and round trip stay those of the first, and the
// residual appears only in the detail text.
TEST_F(NtpSyncTest, ApplyingSetsTheTargetTimeAndChecksIt) {
    ntp_.servers = {"s1"};
    answers_["s1"] = {answer("s1", 12, 1'850), answer("s1", 11, -3)};
    const NtpQueryResult r = sync(true);
    EXPECT_EQ(take_asked(), (std::vector<std::string>{"s1", "s1"}));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.offset_ms, 1'850);
    EXPECT_EQ(r.rtt_ms, 12);
    EXPECT_EQ(r.detail, "已校准 +1850 ms · 延迟 12 ms · 校准后残差 -3 ms");
    EXPECT_EQ(setter_.privilege_requests, 1);
    // 2026-01-01 00:00:00 UTC (a Thursday) + 1.85 s.
    ASSERT_EQ(setter_.targets.size(), 1U);
    const core::CivilTime& t = setter_.targets[0];
    // The target is the current UTC time plus the offset, in UTC fields and with milliseconds.
    // Weekdays count from Sunday as 0.
    EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.weekday, t.hour, t.minute, t.second, t.millisecond}),
              std::vector<int>({2026, 1, 1, 4, 0, 0, 1, 850}));
    EXPECT_EQ(ntp_.best_server, "s1");
    EXPECT_EQ(ntp_.last_result, r.detail);

    // A failed re-query adds no residual.
    answers_["s1"] = {answer("s1", 12, -900)};
    // Starts the count again, so that this sync gets the -900 answer first and the failure as its
    // re-query. The failure is added below, after the answers were replaced.
    times_asked_.clear();
    answers_["s1"].push_back(failed("s1"));
    const NtpQueryResult second = sync(true);
    EXPECT_EQ(second.detail, "已校准 -900 ms · 延迟 12 ms");
    const core::CivilTime& back = setter_.targets.at(1);
    // A negative offset has to borrow through every field: midnight of 1 January minus 0.9 s is
    // 23:59:59.100 on the last day of the year before, a Wednesday.
    EXPECT_EQ(std::vector<int>({back.year, back.month, back.day, back.weekday, back.hour, back.minute, back.second,
                                back.millisecond}),
              std::vector<int>({2025, 12, 31, 3, 23, 59, 59, 100}));
}

// The measurement is good but the clock cannot be written, so `ok` turns false while offset, round
// trip and stratum keep what was measured. The best server stays as it was, even though s1 did
// answer. Without the privilege the clock setter is not called at all, hence 0 set calls in the
// first two rows.
TEST_F(NtpSyncTest, AClockThatCannotBeSetTurnsTheAnswerIntoAFailure) {
    struct Case {
        const char* name;
        std::optional<std::string> privilege_error;
        std::optional<std::string> set_error;
        std::string detail;
        std::size_t set_calls;
    };
    const std::vector<Case> cases = {
        {"no privilege", std::string(kNoPrivilegeError), std::nullopt,
         "测得 +850 ms，但写入系统时间失败：缺少修改系统时间权限（需要管理员身份）", 0},
        {"the token cannot be opened", "Access is denied. (os error 5)", std::nullopt,
         "测得 +850 ms，但写入系统时间失败：Access is denied. (os error 5)", 0},
        {"the clock refuses", std::nullopt, "A required privilege is not held by the client. (os error 1314)",
         "测得 +850 ms，但写入系统时间失败：A required privilege is not held by the client. (os error 1314)", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ntp_ = config::NtpCfg{};
        ntp_.servers = {"s1"};
        ntp_.best_server = "before";
        ntp_.best_rtt_ms = 77;
        answers_["s1"] = {answer("s1", 12, 850)};
        setter_ = RecordingClockSetter{};
        setter_.privilege_error = c.privilege_error;
        setter_.set_error = c.set_error;
        const NtpQueryResult r = sync(true);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.detail, c.detail);
        EXPECT_EQ(r.offset_ms, 850);
        EXPECT_EQ(r.rtt_ms, 12);
        EXPECT_EQ(r.stratum, 2);
        EXPECT_EQ(setter_.targets.size(), c.set_calls);
        // Measured once, not checked again.
        EXPECT_EQ(take_asked(), (std::vector<std::string>{"s1"}));
        EXPECT_EQ(ntp_.best_server, "before");
        EXPECT_EQ(ntp_.best_rtt_ms, 77);
        ASSERT_EQ(ntp_.records.size(), 1U);
        EXPECT_FALSE(ntp_.records[0].ok);
        EXPECT_EQ(ntp_.records[0].detail, c.detail);
    }
}

// The limit is strict and applies to the size of the residual: 200 and -200 are quiet, 201 and
// -201 are logged. A failed re-query carries no valid offset, so its 5000 is not logged.
TEST_F(NtpSyncTest, OnlyAResidualBeyond200MsIsLogged) {
    struct Case {
        std::int64_t residual_ms;
        bool requery_ok;
        bool logged;
    };
    const Case cases[] = {
        {200, true, false}, {-200, true, false}, {201, true, true},
        {-201, true, true}, {0, true, false},    {5000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.residual_ms);
        std::error_code ec;
        // Each round starts with an empty log, otherwise the line from an earlier round would be
        // counted again in the next.
        std::filesystem::remove(dir_ / "diag.log", ec);
        ntp_ = config::NtpCfg{};
        ntp_.servers = {"s1"};
        times_asked_.clear();
        NtpQueryResult check = answer("s1", 10, c.residual_ms);
        check.ok = c.requery_ok;
        answers_["s1"] = {answer("s1", 12, 4000), check};
        const NtpQueryResult r = sync(true);
        const std::vector<std::string> lines = log_lines_with("NTP 校时后残差");
        ASSERT_EQ(lines.size(), c.logged ? 1U : 0U);
        if (c.logged) {
            // Only the end of the line is compared, as the log puts its own text in front of the
            // message.
            EXPECT_TRUE(lines[0].ends_with("NTP 校时后残差 " + std::to_string(c.residual_ms) + " ms (s1)")) << lines[0];
        }
        // The suffix goes with every answer of the re-query, logged or not.
        EXPECT_EQ(r.detail.find("校准后残差") != std::string::npos, c.requery_ok);
    }
}

// The list is filled with r0 to r29, exactly the limit. Each sync adds one record at the end and
// drops the oldest at the front, so r1 leads after the first and r2 after the second.
TEST_F(NtpSyncTest, TheHistoryKeepsTheNewestThirty) {
    for (int i = 0; i < 30; ++i) {
        ntp_.records.push_back({.time = core::fill_template("r{}", {std::to_string(i)})});
    }
    ntp_.servers = {"s1"};
    answers_["s1"] = {answer("s1", 3)};
    (void)sync(false);
    ASSERT_EQ(ntp_.records.size(), 30U);
    EXPECT_EQ(ntp_.records.front().time, "r1");
    EXPECT_EQ(ntp_.records.back().server, "s1");
    (void)sync(false);
    ASSERT_EQ(ntp_.records.size(), 30U);
    EXPECT_EQ(ntp_.records.front().time, "r2");
}

// ---- The scheduled run ----

class NtpTaskTest : public NtpSyncTest {
protected:
    std::filesystem::path result_path() const { return dir_ / "ntp-sync-result.json"; }
    std::string result_text() const { return core::read_file(result_path()).value_or(""); }
};

TEST_F(NtpTaskTest, WritesTheTenKeysInOrderAndSavesNoConfiguration) {
    const std::string config = R"({"ntp":{"servers":["fake"],"best_server":"old","best_rtt_ms":90}})";
    testing::write_text(dir_ / "config.cobalt.json", config);
    // Longer than the new result, so that writing over it without cutting the old rest off would
    // leave stray text at the end.
    testing::write_text(result_path(), "an earlier result that is longer than the new one will be, by far ...");
    answers_["fake"] = {answer("fake", 14, 5000), answer("fake", 13, 2)};
    ASSERT_TRUE(run_ntp_sync_task(dir_.path(), deps_));

    const std::string text = result_text();
    const std::string exe = core::path_to_utf8(core::current_exe_path());
    NtpTaskResultFile expected{.time = "2026-01-01 08:00:00",
                               .ok = true,
                               .server = "fake",
                               .route = "task",
                               .offset_ms = 5000,
                               .rtt_ms = 14,
                               .detail = "已校准 +5000 ms · 延迟 14 ms · 校准后残差 +2 ms",
                               .best_server = "fake",
                               .best_rtt_ms = 14,
                               .exe = exe};
    std::string expected_text;
    // The expected text comes from the same writer and the same struct, so a renamed or moved
    // field would change both sides alike. The loop over the keys below is what fixes their names
    // and order.
    json::write_json(expected, expected_text, json::JsonStyle::Pretty);
    EXPECT_EQ(text, expected_text);
    std::size_t last = 0;
    for (const char* key : {"\"time\": ", "\"ok\": ", "\"server\": ", "\"route\": \"task\"", "\"offset_ms\": 5000",
                            "\"rtt_ms\": ", "\"detail\": ", "\"best_server\": ", "\"best_rtt_ms\": ", "\"exe\": "}) {
        SCOPED_TRACE(key);
        // The opening quote in each key keeps "server" from being found inside "best_server".
        const std::size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_GT(at, last);
        last = at;
    }
    // A line that begins with four spaces and a quote would mean a deeper indent than the two
    // spaces expected.
    EXPECT_EQ(text.find("\n    \""), std::string::npos) << "two-space indent";
    EXPECT_EQ(setter_.targets.size(), 1U);
    // The run found a new best server, "fake" in place of "old", but reports it only in the result
    // file. The configuration file must stay the same byte for byte.
    EXPECT_EQ(core::read_file(dir_ / "config.cobalt.json").value_or(""), config);
}

// A configuration that cannot be read does not stop the run: it goes on with an empty server list
// and so asks the built-in servers. The last two rows list s1 first and the built-in servers after
// it, because s1 has no scripted answer and fails. "S1" is dropped as a repeat of "s1", so repeats
// are found regardless of case.
TEST_F(NtpTaskTest, ADamagedConfigurationRunsOnDefaults) {
    struct Case {
        const char* name;
        std::optional<std::string> config;
        std::vector<std::string> asked;
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, {"b1", "b2"}},
        {"unparsable", "{", {"b1", "b2"}},
        {"not UTF-8", "{\"ntp\":{\"servers\":[\"s\xFF\"]}}", {"b1", "b2"}},
        {"a wrong type", R"({"ntp":{"servers":"s1"}})", {"b1", "b2"}},
        // Lenient: byte-order marks, comments and trailing commas.
        {"lenient",
         "\xEF\xBB\xBF\xEF\xBB\xBF{\"ntp\": {\"servers\": [\"s1\", ], // mine\n}, /* x */}",
         {"s1", "b1", "b2"}},
        // Normalised: trimmed, blank and repeated entries dropped.
        {"normalised", R"({"ntp":{"servers":[" s1 ", "", "S1"]}})", {"s1", "b1", "b2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        std::filesystem::remove(dir_ / "config.cobalt.json", ec);
        if (c.config) {
            testing::write_text(dir_ / "config.cobalt.json", *c.config);
        }
        // The return value tells whether the result file was written, not whether the time was
        // measured. Here it succeeds although no server answers, and the failure is found in the
        // file.
        ASSERT_TRUE(run_ntp_sync_task(dir_.path(), deps_));
        const std::vector<std::string> asked = take_asked();
        EXPECT_EQ(std::multiset<std::string>(asked.begin(), asked.end()),
                  std::multiset<std::string>(c.asked.begin(), c.asked.end()));
        const std::expected<NtpTaskResultFile, std::string> file = json::parse_json<NtpTaskResultFile>(result_text());
        ASSERT_TRUE(file) << file.error();
        EXPECT_FALSE(file->ok);
        EXPECT_EQ(file->detail, "所有 NTP 服务器均无响应");
        EXPECT_EQ(file->route, "task");
        EXPECT_EQ(file->rtt_ms, -1);
        EXPECT_EQ(file->best_rtt_ms, -1);
    }
}

TEST_F(NtpTaskTest, AWriteFailureIsTheResult) {
    // A folder that is not empty stands where the file should go, so the file cannot take that
    // name. The sync itself would succeed, since b1 answers, yet the caller gets the write error,
    // and the folder must still be there afterwards.
    std::filesystem::create_directories(result_path() / "in-the-way");
    answers_["b1"] = {answer("b1", 4)};
    const std::expected<NtpQueryResult, std::string> written = run_ntp_sync_task(dir_.path(), deps_);
    EXPECT_FALSE(written);
    EXPECT_TRUE(std::filesystem::is_directory(result_path()));
}

// Fault: the run, which has rights the folder's owner lacks, wrote through a link planted at its
// temporary name, at the result's name or at the data folder itself.
TEST_F(NtpTaskTest, NoLinkIsWrittenThrough) {
    namespace fs = std::filesystem;
    answers_["b1"] = {answer("b1", 4)};
    // Where the link is placed: at the result's name with ".tmp" added, at the result's own name,
    // or in place of the whole data folder.
    enum class At { Temporary, Result, Folder };
    struct Case {
        const char* name;
        At at;
        bool folder_link;  // a link to the outside folder, else to the file in it
    };
    const std::vector<Case> cases = {
        {"a file link at the old temporary name", At::Temporary, false},
        {"a folder link at the old temporary name", At::Temporary, true},
        {"a file link at the result's name", At::Result, false},
        {"the data folder a link", At::Folder, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path data = dir_ / ("data" + std::to_string(n));
        // The number rises only here, after both paths have used it, so the two folders of a case
        // share a number and no case meets the leftovers of another.
        const fs::path outside = dir_ / ("outside" + std::to_string(n++));
        const fs::path victim = outside / "victim.txt";
        testing::write_text(victim, "keep");
        const fs::path at = c.at == At::Folder     ? data
                            : c.at == At::Result ? data / "ntp-sync-result.json"
                                                 : data / "ntp-sync-result.json.tmp";
        // For a linked data folder the path must not exist yet, because the link itself is created
        // at that name.
        if (c.at != At::Folder) {
            fs::create_directories(data);
        }
        ASSERT_TRUE(c.folder_link ? testing::make_dir_link(at, outside) : testing::make_file_link(at, victim));
        (void)take_asked();

        const std::expected<NtpQueryResult, std::string> run = run_ntp_sync_task(data, deps_);
        EXPECT_EQ(core::read_file(victim).value_or(""), "keep");
        std::vector<std::string> outside_names;
        for (const fs::directory_entry& entry : fs::directory_iterator(outside)) {
            outside_names.push_back(core::path_to_utf8(entry.path().filename()));
        }
        // Reading the victim shows only that the file was not overwritten. Listing its folder also
        // shows that no new file was created there through a folder link.
        EXPECT_EQ(outside_names, std::vector<std::string>{"victim.txt"});
        // A linked data folder ends the run before any server is asked. The list of queries was
        // emptied just before the run, so an empty list here belongs to this case alone.
        if (c.at == At::Folder) {
            ASSERT_FALSE(run);
            EXPECT_NE(run.error().find("数据文件夹是链接或挂载点"), std::string::npos) << run.error();
            EXPECT_TRUE(take_asked().empty());
            continue;
        }
        ASSERT_TRUE(run) << run.error();
        const fs::path result = data / "ntp-sync-result.json";
        // `symlink_status` does not follow links, so this looks at the entry itself: a link at the
        // result's name must have been replaced by a real file, not written through.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(result)));
        EXPECT_TRUE(json::parse_json<NtpTaskResultFile>(core::read_file(result).value_or("")));
        // No temporary file is left; a link planted at the old name stays as it was.
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(data)) {
            names.push_back(core::path_to_utf8(entry.path().filename()));
        }
        // Directory iteration has no fixed order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected =
            c.at == At::Temporary ? std::vector<std::string>{"ntp-sync-result.json", "ntp-sync-result.json.tmp"}
                                  : std::vector<std::string>{"ntp-sync-result.json"};
        EXPECT_EQ(names, expected);
    }
}

// ---- Taking over a run's result file ----

constexpr std::string_view kResult =
    R"({"time":"2026-01-02 03:04:05","ok":true,"server":"ntp.a","route":"task","offset_ms":-42,"rtt_ms":17,)"
    R"("detail":"done","best_server":"ntp.a","best_rtt_ms":17,"exe":"C:\\v.exe"})";

// Merging does for a result file what a sync does to the configuration: it sets the last-sync
// fields and the best server and appends a record, which is also returned. The list starts full at
// 30, so r0 drops out and r1 becomes the oldest.
TEST(NtpResultFileTest, TheResultIsMergedAndRecordsCappedAtThirty) {
    config::NtpCfg ntp;
    for (int i = 0; i < 30; ++i) {
        std::string time = std::to_string(i);
        time.insert(time.begin(), 'r');  // not "r" + ...: GCC 12 warns falsely at -O3
        ntp.records.push_back({.time = std::move(time)});
    }
    const std::optional<config::NtpRecord> merged = merge_ntp_sync_result(ntp, kResult);
    const config::NtpRecord expected{.time = "2026-01-02 03:04:05", .server = "ntp.a", .offset_ms = -42,
                                     .rtt_ms = 17, .ok = true, .detail = "done"};
    ASSERT_TRUE(merged);
    EXPECT_EQ(*merged, expected);
    EXPECT_EQ(ntp.last_sync, "2026-01-02 03:04:05");
    EXPECT_EQ(ntp.last_result, "done");
    EXPECT_EQ(ntp.last_offset_ms, -42);
    // The best server is the one that answered, as the application's own sync records it.
    EXPECT_EQ(ntp.best_server, "ntp.a");
    EXPECT_EQ(ntp.best_rtt_ms, 17);
    ASSERT_EQ(ntp.records.size(), 30u);
    EXPECT_EQ(ntp.records.front().time, "r1");
    EXPECT_EQ(ntp.records.back(), expected);
}

// The best server changes only when the run succeeded and also names one. The first text names one
// but failed, the second succeeded without a name. Both still add a record, and the keys they
// leave out do not stop them from being read.
TEST(NtpResultFileTest, AFailedOrServerlessResultKeepsTheBestServer) {
    for (const std::string_view text :
         {R"({"time":"t","ok":false,"best_server":"x","best_rtt_ms":1})", R"({"time":"t","ok":true,"best_server":""})"}) {
        SCOPED_TRACE(text);
        config::NtpCfg ntp;
        ntp.best_server = "kept";
        ASSERT_TRUE(merge_ntp_sync_result(ntp, text));
        EXPECT_EQ(ntp.best_server, "kept");
        EXPECT_EQ(ntp.records.size(), 1u);
    }
}

// Covers three states in turn: no file, a damaged file and a good one. Only the good one adds a
// record. A damaged file is deleted as well, or each later pick-up would stumble over it again,
// and deleting a good one keeps the same run from being recorded twice.
TEST(NtpResultFileTest, TheFileIsDeletedEvenWhenItDoesNotParse) {
    testing::TempDir dir("ntp");
    const std::filesystem::path file = dir.path() / "ntp-sync-result.json";
    config::NtpCfg ntp;
    EXPECT_FALSE(pick_up_ntp_sync_result(ntp, dir.path()));

    testing::write_text(file, "{not json");
    EXPECT_FALSE(pick_up_ntp_sync_result(ntp, dir.path()));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(ntp.records.empty());

    testing::write_text(file, kResult);
    const std::optional<config::NtpRecord> merged = pick_up_ntp_sync_result(ntp, dir.path());
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->server, "ntp.a");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(ntp.records.size(), 1u);
}

// The run's file and its take-over share one schema: every field the record needs comes through.
TEST_F(NtpTaskTest, WhatTheRunWritesIsWhatIsTakenOver) {
    answers_["fake"] = {answer("fake", 14, 5000), answer("fake", 13, 2)};
    testing::write_text(dir_ / "config.cobalt.json", R"({"ntp":{"servers":["fake"]}})");
    ASSERT_TRUE(run_ntp_sync_task(dir_.path(), deps_));
    config::NtpCfg ntp;
    const std::optional<config::NtpRecord> merged = pick_up_ntp_sync_result(ntp, dir_.path());
    ASSERT_TRUE(merged);
    EXPECT_EQ(*merged, (config::NtpRecord{.time = "2026-01-01 08:00:00", .server = "fake", .offset_ms = 5000,
                                          .rtt_ms = 14, .ok = true,
                                          .detail = "已校准 +5000 ms · 延迟 14 ms · 校准后残差 +2 ms"}));
    EXPECT_FALSE(std::filesystem::exists(result_path()));
}

// ---- Names of time sources ----

TEST(NtpTimeSourceTest, NamesKeepTheOrderAndTheFirstExactMatchIsFound) {
    // The name "b" appears twice with different round trips: the name list keeps both, and the
    // search must return the one with 1 ms, not 3.
    const std::vector<NtpQueryResult> results = {
        {.server = "b", .rtt_ms = 1, .ok = true}, {.server = "A", .rtt_ms = 2}, {.server = "b", .rtt_ms = 3}};
    EXPECT_EQ(time_source_names(results), (std::vector<std::string>{"b", "A", "b"}));
    EXPECT_TRUE(time_source_names({}).empty());
    // Asserted, not just expected, because the next line reads through the result.
    ASSERT_NE(find_time_source(results, "b"), nullptr);
    EXPECT_EQ(find_time_source(results, "b")->rtt_ms, 1);
    EXPECT_EQ(find_time_source(results, "a"), nullptr);  // exact, case and all
    EXPECT_EQ(find_time_source(results, ""), nullptr);
}

// ---- The built-in list ----

TEST(NtpBuiltinServersTest, SevenPublicServersUnlessTheSettingNamesOthers) {
    {
        // Removes the variable for this block only, so a value set on the machine running the
        // tests cannot change the count. The block ends before the cases below set their own
        // values.
        testing::ScopedEnv unset("KX_NTP_BUILTIN_SERVERS", std::nullopt);
        const std::vector<std::string> builtin = builtin_ntp_servers();
        ASSERT_EQ(builtin.size(), 7U);
        EXPECT_NE(builtin[0].find("pool"), std::string::npos);
        for (const std::string& name : builtin) {
            EXPECT_TRUE(split_ntp_host_port(name).has_value()) << name;
            // A built-in name has no port of its own and so uses the default, 123.
            EXPECT_EQ(name.find(':'), std::string::npos) << name;
        }
    }
    struct Case {
        const char* value;
        std::vector<std::string> servers;
    };
    const Case cases[] = {
        {"127.0.0.1:4123", {"127.0.0.1:4123"}},
        {" 127.0.0.1:1 , ,127.0.0.1:2,", {"127.0.0.1:1", "127.0.0.1:2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        testing::ScopedEnv set("KX_NTP_BUILTIN_SERVERS", std::string(c.value));
        EXPECT_EQ(builtin_ntp_servers(), c.servers);
    }
    // A setting without a name leaves the built-in list.
    testing::ScopedEnv blank("KX_NTP_BUILTIN_SERVERS", std::string(" , "));
    EXPECT_EQ(builtin_ntp_servers().size(), 7U);
}

// `builtin_ntp_servers` follows the environment setting, while `ntp_servers_as_built` must return
// the same list with or without it. The reference list is therefore taken first, with the variable
// removed, and compared once the variable is set.
TEST(NtpBuiltinServersTest, TheListAsBuiltIgnoresTheSetting) {
    std::vector<std::string> unset_list;
    {
        testing::ScopedEnv unset("KX_NTP_BUILTIN_SERVERS", std::nullopt);
        unset_list = builtin_ntp_servers();
    }
    testing::ScopedEnv set("KX_NTP_BUILTIN_SERVERS", std::string("127.0.0.1:4123"));
    EXPECT_EQ(ntp_servers_as_built(), unset_list);
    EXPECT_EQ(ntp_servers_as_built().size(), 7U);
}

}  // namespace
}  // namespace kx::ntp
