// The update check under Wine, through WinHTTP, against the loopback update site of
// tests/update_fakes.py (started with the network tests' servers; KX_NET_SERVERS names their
// ports file): the request the site sees, an error status, a silent site and an untrusted
// certificate.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/json/reader.h"
#include "kx/core/paths.h"
#include "kx/services/net/http_agent.h"
#include "kx/services/updater/updater.h"
#include "kx/testing/net_servers.h"

namespace kx::updater {
namespace {

using std::chrono::seconds;

struct Seen {
    std::string method;
    std::string target;
    std::string user_agent;
    std::string cache_control;
};

bool is_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

class UpdaterWinTest : public ::testing::Test {
protected:
    void SetUp() override {
        servers_ = kx::testing::read_net_servers();
        ASSERT_TRUE(servers_.error.empty()) << servers_.error;
        (void)requests();
    }

    std::string url(const char* name, const char* path) {
        return "https://localhost:" + std::to_string(servers_.port(name)) + path;
    }

    // What the site got since the last call (the call clears its record).
    std::vector<Seen> requests() {
        net::HttpAgent agent =
            net::build_http_agent(config::ProxyCfg{.mode = "off", .url = ""}, seconds(5), seconds(20));
        const net::HttpResult r = agent.send({.url = url("update_site", "/requests")});
        std::vector<Seen> seen;
        if (!r || r->status != 200) {
            ADD_FAILURE() << "no record: " << (r ? std::to_string(r->status) : r.error().text);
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
                std::string* field = key == "method"          ? &s.method
                                     : key == "target"        ? &s.target
                                     : key == "user_agent"    ? &s.user_agent
                                     : key == "cache_control" ? &s.cache_control
                                                              : nullptr;
                if (field != nullptr) {
                    reader.read_string(*field, "text");
                } else {
                    reader.skip_value();
                }
            }
            seen.push_back(std::move(s));
        }
        EXPECT_TRUE(reader.ok()) << reader.error();
        return seen;
    }

    kx::testing::NetServers servers_;
};

TEST_F(UpdaterWinTest, TheSiteSeesTheManifestRequestWithBothHeadersOverTls) {
    const UpdateCheck newer = check_for_update({.manifest_url = url("update_site", "/version.js")});
    ASSERT_TRUE(newer) << newer.error();
    ASSERT_TRUE(newer->has_value());
    EXPECT_EQ((*newer)->version, "2.5.0");
    EXPECT_EQ(update_installer_url(**newer), "https://localhost/Velloran-2.5.0.exe");

    const std::vector<Seen> seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    const std::string prefix = "/version.js?t=";
    ASSERT_TRUE(seen[0].target.starts_with(prefix)) << seen[0].target;
    EXPECT_TRUE(is_digits(std::string_view(seen[0].target).substr(prefix.size()))) << seen[0].target;
    EXPECT_EQ(seen[0].user_agent, "Velloran/2.4.7");
    EXPECT_EQ(seen[0].cache_control, "no-cache");

    const UpdateCheck current = check_for_update({.manifest_url = url("update_site", "/current/version.js")});
    ASSERT_TRUE(current) << current.error();
    EXPECT_FALSE(current->has_value());
}

TEST_F(UpdaterWinTest, AnErrorStatusASilentSiteAndAnUntrustedCertificateAreErrors) {
    struct Case {
        std::string manifest;
        std::string error;  // a piece of the message
    };
    const Case cases[] = {
        {url("update_site", "/missing/version.js"), "HTTP status 404"},
        {url("update_silent", "/version.js"), ""},
        {url("untrusted_tls", "/version.js"), ""},
        {url("update_site", "/file/version.js"), "`url` is not an http:// or https:// address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        const auto start = std::chrono::steady_clock::now();
        const UpdateCheck result = check_for_update({.manifest_url = c.manifest});
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(result);
        EXPECT_FALSE(result.error().empty());
        EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
        // The whole request is bounded by 8 s (the silent site would wait 60 s).
        EXPECT_LT(elapsed, seconds(10));
    }
}

}  // namespace
}  // namespace kx::updater
