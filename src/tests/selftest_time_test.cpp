// The ntp suite's mock server (its reply and its one exchange over loopback) and the debug
// texts of the suites' details, in both builds.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx/services/ntp/sntp.h"
#include "selftest/debug_text.h"
#include "selftest/loopback_udp.h"
#include "selftest/sntp_mock.h"

namespace kx::selftest {
namespace {

std::vector<std::uint8_t> request_with_stamp(std::size_t size) {
    std::vector<std::uint8_t> request(size, 0xAA);
    for (std::size_t i = 40; i < 48 && i < size; ++i) {
        request[i] = static_cast<std::uint8_t>(i - 39);  // 01 to 08
    }
    return request;
}

TEST(SntpMockTest, ReplyEchoesTheStampAndCarriesWholeSeconds) {
    const std::vector<std::uint8_t> request = request_with_stamp(48);
    const auto reply = build_sntp_reply(request, 1'800'000'000.6);
    ASSERT_TRUE(reply.has_value());
    std::array<std::uint8_t, 48> expected{};
    expected[0] = 0x1C;
    expected[1] = 2;
    for (std::size_t i = 0; i < 8; ++i) {
        expected[24 + i] = static_cast<std::uint8_t>(i + 1);
    }
    // 4,008,988,800 = 0xEEF45080, big-endian.
    for (const std::size_t at : {32u, 40u}) {
        expected[at] = 0xEE;
        expected[at + 1] = 0xF4;
        expected[at + 2] = 0x50;
        expected[at + 3] = 0x80;
    }
    EXPECT_EQ(*reply, expected);
}

TEST(SntpMockTest, ShortRequestGetsNoReplyAndTheClockIsClamped) {
    EXPECT_FALSE(build_sntp_reply(request_with_stamp(47), 1'800'000'000.0).has_value());
    EXPECT_FALSE(build_sntp_reply({}, 1'800'000'000.0).has_value());
    // A longer request is answered from its first 48 bytes.
    EXPECT_TRUE(build_sntp_reply(request_with_stamp(64), 1'800'000'000.0).has_value());
    const struct {
        double unix_seconds;
        std::array<std::uint8_t, 4> seconds;
    } cases[] = {
        {-3'000'000'000.0, {0, 0, 0, 0}},
        {5'000'000'000.0, {0xFF, 0xFF, 0xFF, 0xFF}},
        {0.999, {0x83, 0xAA, 0x7E, 0x80}},  // 2,208,988,800
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unix_seconds);
        const auto reply = build_sntp_reply(request_with_stamp(48), c.unix_seconds);
        ASSERT_TRUE(reply.has_value());
        EXPECT_TRUE(std::equal(c.seconds.begin(), c.seconds.end(), reply->begin() + 32));
        EXPECT_TRUE(std::equal(c.seconds.begin(), c.seconds.end(), reply->begin() + 40));
    }
}

// The client against the server on its own thread, as the suite runs them.
TEST(SntpMockTest, TheClientAcceptsTheServersOneAnswer) {
    std::expected<LoopbackUdpSocket, std::string> socket = LoopbackUdpSocket::bind_loopback();
    ASSERT_TRUE(socket.has_value()) << socket.error();
    const std::expected<std::uint16_t, std::string> port = socket->port();
    ASSERT_TRUE(port.has_value()) << port.error();
    EXPECT_NE(*port, 0);
    socket->set_receive_timeout_ms(3000);
    SntpServeOutcome outcome = SntpServeOutcome::NoRequest;
    std::thread server(
        [&outcome, owned = std::move(*socket)]() mutable { outcome = serve_one_sntp_request(std::move(owned)); });
    const ntp::NtpQueryResult result = ntp::ntp_query("127.0.0.1:" + std::to_string(*port), 1500);
    server.join();
    EXPECT_EQ(outcome, SntpServeOutcome::Answered);
    EXPECT_TRUE(result.ok) << result.detail;
    EXPECT_EQ(result.stratum, 2);
    EXPECT_LT(std::abs(result.offset_ms), 2000);
    // The server answers once: a second query finds nobody.
    const ntp::NtpQueryResult again = ntp::ntp_query("127.0.0.1:" + std::to_string(*port), 200);
    EXPECT_FALSE(again.ok);
}

// A 47-byte request is not answered; without any request the server ends at its time-out.
TEST(SntpMockTest, NoAnswerForAShortRequestOrNone) {
    for (const bool send_short : {true, false}) {
        SCOPED_TRACE(send_short);
        std::expected<LoopbackUdpSocket, std::string> server = LoopbackUdpSocket::bind_loopback();
        ASSERT_TRUE(server.has_value()) << server.error();
        const std::uint16_t port = server->port().value_or(0);
        server->set_receive_timeout_ms(send_short ? 3000 : 50);
        std::expected<LoopbackUdpSocket, std::string> client = LoopbackUdpSocket::bind_loopback();
        ASSERT_TRUE(client.has_value()) << client.error();
        client->set_receive_timeout_ms(300);
        SntpServeOutcome outcome = SntpServeOutcome::Answered;
        std::thread thread(
            [&outcome, owned = std::move(*server)]() mutable { outcome = serve_one_sntp_request(std::move(owned)); });
        if (send_short) {
            client->send_to_loopback_port(port, request_with_stamp(47));
        }
        thread.join();
        EXPECT_EQ(outcome, SntpServeOutcome::NoRequest);
        std::array<std::uint8_t, 64> buffer{};
        EXPECT_FALSE(client->receive(buffer).has_value());
    }
}

TEST(DebugTextTest, QuotesWithEscapesAndListsInOrder) {
    const struct {
        std::string text;
        std::string quoted;
    } cases[] = {
        {"报告.docx", "\"报告.docx\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"l1\nl2\t\r", "\"l1\\nl2\\t\\r\""},
        {std::string("x\0y\x01", 4), "\"x\\0y\\u{1}\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(debug_quoted(c.text), c.quoted);
    }
    EXPECT_EQ(debug_list(std::vector<std::string>{}), "[]");
    EXPECT_EQ(debug_list(std::vector<std::string>{"报告.docx", "b"}), "[\"报告.docx\", \"b\"]");
}

}  // namespace
}  // namespace kx::selftest
