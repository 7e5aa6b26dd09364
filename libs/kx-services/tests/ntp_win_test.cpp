// The SNTP client over real Winsock sockets against fake servers on 127.0.0.1, and the real
// clock setter's refusal in test runs.
#include <winsock2.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/test_run.h"
#include "kx/core/time_format.h"
#include "kx/services/ntp/ntp_sync.h"
#include "kx/services/ntp/sntp.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/sntp_server_win.h"

#include <windows.h>

namespace kx::ntp {
namespace {

using kx::testing::FakeSntpServer;
using kx::testing::SntpReplyPlan;
using Clock = std::chrono::steady_clock;

// Reads the steady clock, so a change of the system time cannot distort the limits checked with
// it. The cast drops fractions of a millisecond.
std::int64_t elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

TEST(NtpWinTest, AFakeServerAheadGivesItsOffsetAndKeepsTheTextAsGiven) {
    FakeSntpServer server(SntpReplyPlan{.ahead_s = 1.5});
    // ASSERT ends the test here, as without a bound port the query below would have nothing to
    // reach.
    ASSERT_NE(server.port(), 0);
    const NtpQueryResult r = ntp_query(server.address(), 1500);
    EXPECT_TRUE(r.ok) << r.detail;
    EXPECT_EQ(r.server, server.address());
    // The server runs 1.5 s ahead, so the offset is positive; 50 ms either way allows for
    // scheduling on loopback.
    EXPECT_LE(std::llabs(r.offset_ms - 1500), 50) << r.offset_ms;
    EXPECT_GE(r.rtt_ms, 0);
    EXPECT_LT(r.rtt_ms, 500);
    EXPECT_EQ(r.stratum, 2);
    // Only the first digit is fixed: with the tolerance above, the offset can lie anywhere from
    // 1450 to 1550.
    EXPECT_TRUE(r.detail.starts_with("偏差 +1")) << r.detail;
    EXPECT_TRUE(r.detail.ends_with(" ms (S2)")) << r.detail;
    EXPECT_EQ(server.requests(), 1);
}

TEST(NtpWinTest, ASilentOrMissingServerTimesOutWithinTwiceTheTimeOut) {
    FakeSntpServer silent(SntpReplyPlan{.answer = false});
    // Two ways to get no answer: a socket that receives and stays quiet, and a port where nobody
    // listens. Both have to end in the same kind of result.
    const std::string nobody = "127.0.0.1:" + std::to_string(FakeSntpServer::free_port());
    for (const std::string& target : {silent.address(), nobody}) {
        SCOPED_TRACE(target);
        const Clock::time_point start = Clock::now();
        const NtpQueryResult r = ntp_query(target, 400);
        const std::int64_t took = elapsed_ms(start);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.detail.starts_with("超时或接收失败: ")) << r.detail;
        // The system's text and its code (10060, or 10054 where an ICMP answer arrives).
        EXPECT_NE(r.detail.find("os error 100"), std::string::npos) << r.detail;
        // -1 marks a round trip that was never measured; 0 would read as a very fast answer.
        EXPECT_EQ(r.rtt_ms, -1);
        EXPECT_EQ(r.offset_ms, 0);
        // Twice the time-out plus 400 ms of slack for a busy machine, 1200 ms in all.
        EXPECT_LT(took, 2 * 400 + 400);
    }
    EXPECT_EQ(silent.requests(), 1);
}

TEST(NtpWinTest, ReplyShapesThatOnlyASocketGives) {
    struct Case {
        const char* name;
        SntpReplyPlan plan;
        std::string detail_start;
        // Whether a round trip is still reported. A reply that arrives and is then rejected has
        // one; a failed receive leaves rtt_ms negative.
        bool measured;
    };
    // 47 bytes is one short of the 48-byte SNTP header, while the 65-byte reply must already fail
    // in the receive. The stray kiss of death pins the order of checks: the nonce comes before the
    // stratum, so a packet that does not answer our request cannot pass as a refusal.
    const std::vector<Case> cases = {
        {"47 bytes", SntpReplyPlan{.length = 47}, "响应报文过短", true},
        {"65 bytes", SntpReplyPlan{.length = 65}, "超时或接收失败: ", false},
        {"no nonce", SntpReplyPlan{.echo_nonce = false}, "Originate nonce 不匹配", true},
        {"kiss of death", SntpReplyPlan{.stratum = 0}, "服务器拒绝 (KoD: ", true},
        {"kiss of death from a stray", SntpReplyPlan{.stratum = 0, .echo_nonce = false}, "Originate nonce 不匹配", true},
        {"leap alarm", SntpReplyPlan{.leap = 3}, "服务器时钟告警 (LI=3)", true},
        {"empty transmit stamp", SntpReplyPlan{.zero_transmit = true}, "响应缺少发送时间戳", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSntpServer server(c.plan);
        const NtpQueryResult r = ntp_query(server.address(), 1000);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.detail.starts_with(c.detail_start)) << r.detail;
        EXPECT_EQ(r.rtt_ms >= 0, c.measured) << r.rtt_ms;
    }
}

TEST(NtpWinTest, AServerListIsAskedAtOnce) {
    FakeSntpServer silent_a(SntpReplyPlan{.answer = false});
    FakeSntpServer silent_b(SntpReplyPlan{.answer = false});
    FakeSntpServer good(SntpReplyPlan{.ahead_s = -2.0});
    // The good server sits in the middle on purpose: it must come back as results[0], which shows
    // that a success is moved ahead of failures instead of keeping the order asked.
    const std::vector<std::string> servers = {silent_a.address(), good.address(), silent_b.address()};
    const Clock::time_point start = Clock::now();
    const std::vector<NtpQueryResult> results = ntp_query_all(servers, 600);
    // One after another the two silent ones alone would take 1200 ms.
    EXPECT_LT(elapsed_ms(start), 1100);
    // ASSERT, because the lines below index the vector.
    ASSERT_EQ(results.size(), 3U);
    EXPECT_EQ(results[0].server, good.address());
    EXPECT_TRUE(results[0].ok);
    // The server is 2 s behind, so the offset is about -2000 and adding 2000 leaves only the
    // error.
    EXPECT_LE(std::llabs(results[0].offset_ms + 2000), 50);
    EXPECT_FALSE(results[1].ok);
    EXPECT_FALSE(results[2].ok);
}

// Each block sets up one reason to refuse and calls only enable_privilege, never a call that
// writes the time. Here testing:: means kx::testing, which lookup finds before the global gtest
// namespace.
TEST(NtpWinTest, TheRealSetterRefusesInTestAndDryRuns) {
    {
        testing::ScopedEnv dry("KX_DRYRUN", std::string("1"));
        const std::expected<void, std::string> refused = system_clock_setter().enable_privilege();
        // error() may only be read when no value is held, so this check has to stop the test
        // first.
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "试运行，未修改系统时间");
    }
    {
        testing::ScopedEnv dry("KX_DRYRUN", std::string(""));
        EXPECT_FALSE(system_clock_setter().enable_privilege());
    }
    {
        // With no value given for the variable, the refusal below can come only from the test-run
        // flag.
        testing::ScopedEnv dry("KX_DRYRUN", std::nullopt);
        core::set_test_run_flag(true);
        EXPECT_FALSE(system_clock_setter().enable_privilege());
        // Cleared before the last check, which needs neither reason present, and so that the flag
        // does not leak into later tests.
        core::set_test_run_flag(false);
        // Neither: the privilege is enabled (every Wine process may set the time); nothing
        // else happens.
        EXPECT_TRUE(system_clock_setter().enable_privilege());
    }
}

// A dry run measures, refuses to set and says so; the clock stays where it was.
TEST(NtpWinTest, ADryRunSyncSaysTheClockWasNotWritten) {
    FakeSntpServer server(SntpReplyPlan{.ahead_s = 5.0});
    FakeSntpServer silent(SntpReplyPlan{.answer = false});
    // Replaces the built-in server list with the silent local one, so the test does not depend on
    // servers outside this machine.
    testing::ScopedEnv builtin("KX_NTP_BUILTIN_SERVERS", silent.address());
    config::NtpCfg ntp;
    ntp.servers = {server.address()};
    const NtpQueryResult r = ntp_sync(ntp, true);
    // The result is a failure because nothing was written, yet it still carries the measured
    // offset.
    EXPECT_FALSE(r.ok);
    EXPECT_LE(std::llabs(r.offset_ms - 5000), 50) << r.offset_ms;
    EXPECT_TRUE(r.detail.starts_with("测得 +")) << r.detail;
    EXPECT_TRUE(r.detail.ends_with(" ms，但写入系统时间失败：试运行，未修改系统时间")) << r.detail;
    // Has to come before the next query, which sends this server another request.
    EXPECT_EQ(server.requests(), 1);
    EXPECT_LE(std::llabs(ntp_query(server.address(), 1500).offset_ms - 5000), 50);
}

}  // namespace
}  // namespace kx::ntp
