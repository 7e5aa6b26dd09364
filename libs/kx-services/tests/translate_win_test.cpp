// The quick-translate client under Wine, through WinHTTP, against the loopback fakes of
// tests/translate_fakes.py (started with the network tests' servers; KX_NET_SERVERS names their
// ports file): the paths and User-Agents the services see, a failing and a silent primary.
#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/json/reader.h"
#include "kx/core/paths.h"
#include "kx/services/net/http_agent.h"
#include "kx/services/translate/translate.h"
#include "kx/testing/net_servers.h"

namespace kx::translate {
namespace {

using std::chrono::seconds;

// The defaulted comparison lets a test compare a whole list of requests, so an extra, a lacking or
// a reordered request fails as well as a wrong field.
struct Seen {
    std::string target;
    std::string user_agent;
    bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Seen;
// a failed comparison then prints readable text instead of raw bytes.
void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{" << s.target << " | " << s.user_agent << "}";
}

class TranslateWinTest : public ::testing::Test {
protected:
    void SetUp() override {
        servers_ = kx::testing::read_net_servers();
        // A fatal failure in SetUp leaves the function before the records are cleared and makes
        // GoogleTest skip the test body, so no test runs without its servers.
        ASSERT_TRUE(servers_.error.empty()) << servers_.error;
        // Nothing left from an earlier test.
        for (const char* name :
             {"translate_primary", "translate_primary_500", "translate_silent", "translate_fallback"}) {
            (void)requests(name);
        }
    }

    std::string url(const char* name) { return "https://localhost:" + std::to_string(servers_.port(name)); }

    // What the fake got since the last call (the call clears its record).
    std::vector<Seen> requests(const char* name) {
        // The proxy mode is "off" so that the loopback request goes straight to the fake whatever
        // proxy the machine has set.
        net::HttpAgent agent =
            net::build_http_agent(config::ProxyCfg{.mode = "off", .url = ""}, seconds(5), seconds(20));
        const net::HttpResult r = agent.send({.url = url(name) + "/requests"});
        std::vector<Seen> seen;
        // r is tested before its status is read, since an error result holds no response.
        // ADD_FAILURE is used because the fatal macros need a function returning void; the empty
        // list is then returned.
        if (!r || r->status != 200) {
            ADD_FAILURE() << name << ": no record: " << (r ? std::to_string(r->status) : r.error().text);
            return seen;
        }
        json::JsonReader reader(r->body);
        bool first = true;
        reader.begin_array("requests");
        while (reader.next_element(first)) {
            Seen s;
            bool member_first = true;
            std::string key;
            reader.begin_object("request");
            while (reader.next_member(member_first, key)) {
                if (key == "target" || key == "user_agent") {
                    reader.read_string(key == "target" ? s.target : s.user_agent, "text");
                } else {
                    // The value of a member the test does not use must still be consumed before
                    // the next key can be read.
                    reader.skip_value();
                }
            }
            seen.push_back(std::move(s));
        }
        // Parse errors are checked once, after the loops, so a broken record fails the test even
        // if some entries were read.
        EXPECT_TRUE(reader.ok()) << reader.error();
        return seen;
    }

    TranslateDeps deps(const char* primary) {
        // The empty factory leaves the client to build its own agents, so the real User-Agents and
        // time-outs are under test; only the addresses are replaced.
        return {.build_agent = {}, .primary_url = url(primary), .fallback_url = url("translate_fallback")};
    }

    kx::testing::NetServers servers_;
};

TEST_F(TranslateWinTest, ThePrimaryGetsThePathAndUserAgentOverTls) {
    EXPECT_EQ(translate_outcome("你好", "auto", deps("translate_primary")),
              (TranslateOutcome{TranslateResult{"Hello", "zh-CN", "en", "Google"}}));
    // This call also clears the primary's record, so it can be read only once per translation.
    EXPECT_EQ(requests("translate_primary"),
              (std::vector<Seen>{{"/translate_a/single?client=gtx&sl=zh-CN&tl=en&dt=t&q=%E4%BD%A0%E5%A5%BD",
                                  std::string(kPrimaryUserAgent)}}));
    EXPECT_TRUE(requests("translate_fallback").empty());
}

TEST_F(TranslateWinTest, APrimaryErrorStatusSendsTheTextToTheFallback) {
    EXPECT_EQ(translate_outcome("你好", "auto", deps("translate_primary_500")),
              (TranslateOutcome{TranslateResult{"Hello", "zh-CN", "en", "MyMemory"}}));
    // One request shows that an error status leads straight to the fallback, without a second try.
    EXPECT_EQ(requests("translate_primary_500").size(), 1u);
    EXPECT_EQ(requests("translate_fallback"),
              (std::vector<Seen>{{"/get?q=%E4%BD%A0%E5%A5%BD&langpair=zh-CN%7Cen", std::string(kFallbackUserAgent)}}));
}

TEST_F(TranslateWinTest, ASilentPrimaryEndsAtItsDeadlineAndTheFallbackAnswers) {
    // A steady clock, so that a change of the system time cannot distort the measured wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(translate_outcome("Hello", "auto", deps("translate_silent")),
              (TranslateOutcome{TranslateResult{"你好", "en", "zh-CN", "MyMemory"}}));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The primary's whole-request time-out is 6 s; the fake would stay silent for 60 s.
    EXPECT_GE(elapsed, std::chrono::milliseconds(5500));
    EXPECT_LT(elapsed, seconds(40));
    EXPECT_EQ(requests("translate_silent").size(), 1u);
    EXPECT_EQ(requests("translate_fallback").size(), 1u);
}

}  // namespace
}  // namespace kx::translate
