// The agent under Wine against the loopback servers of tests/net_servers.py (started by the
// kx_net_servers fixture; KX_NET_SERVERS names their ports file): direct, through HTTP and SOCKS
// proxies, with redirects, time-outs, certificates, the system proxy and the proxy test's texts.
#include <winsock2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/json/reader.h"
#include "kx/core/language.h"
#include "kx/core/paths.h"
#include "kx/core/win/handle.h"
#include "kx/core/win/wide.h"
#include "kx/services/net/bridge_request.h"
#include "kx/services/net/http_agent.h"
#include "kx/services/net/proxy.h"
#include "kx/services/net/proxy_test.h"
#include "kx/services/net/socks_bridge_win.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/net_servers.h"

#include <windows.h>

namespace {

using namespace kx::net;
using kx::config::ProxyCfg;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The ports file: names to numbers or texts.
using Servers = kx::testing::NetServers;

const Servers& servers() {
    static const Servers s = kx::testing::read_net_servers();
    return s;
}

long count_of(const std::map<std::string, long>& counters, const std::string& name) {
    const auto it = counters.find(name);
    return it == counters.end() ? 0 : it->second;
}

std::string body_bytes(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<char>((i * 31 + 7) % 251);
    }
    return out;
}

// Percent-encodes everything but unreserved characters.
std::string encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

class NetWinTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(servers().error.empty()) << servers().error; }

    static int port(const char* name) { return servers().port(name); }
    static std::string origin(std::string_view path) {
        return "http://localhost:" + std::to_string(port("origin")) + std::string(path);
    }
    static std::string tls_origin(std::string_view path) {
        return "https://localhost:" + std::to_string(port("origin_tls")) + std::string(path);
    }
    static std::string loopback(const char* name) { return "127.0.0.1:" + std::to_string(port(name)); }
    static ProxyCfg custom(std::string url) { return ProxyCfg{.mode = "custom", .url = std::move(url)}; }
    static ProxyCfg direct() { return ProxyCfg{.mode = "off", .url = ""}; }
    static std::string proxy_user_info() {
        return encode(servers().text("proxy_user")) + ":" + encode(servers().text("proxy_password")) + "@";
    }
    static std::string socks_user_info(std::string_view password) {
        return encode(servers().text("socks_user")) + ":" + encode(password) + "@";
    }

    static HttpResult get(const ProxyCfg& cfg,
                          const std::string& url,
                          seconds request_timeout = seconds(20),
                          seconds connect_timeout = seconds(5)) {
        HttpAgent agent = build_http_agent(cfg, connect_timeout, request_timeout);
        return agent.send({.url = url});
    }

    // The servers' counters.
    static std::map<std::string, long> stats() {
        std::map<std::string, long> out;
        const HttpResult r = get(direct(), origin("/stats"));
        if (!r) {
            ADD_FAILURE() << r.error().text;
            return out;
        }
        kx::json::JsonReader reader(r->body);
        bool first = true;
        std::string key;
        reader.begin_object("stats");
        while (reader.next_member(first, key)) {
            kx::json::JsonNumber n;
            reader.read_number(n, "count");
            out[key] = static_cast<long>(n.u);
        }
        return out;
    }
};

TEST_F(NetWinTest, OneMegabyteArrivesIntactDirectAndThroughTheHttpProxy) {
    const std::string expected = body_bytes(1 << 20);
    struct Case {
        const char* what;
        ProxyCfg cfg;
        std::string url;
        const char* counter;  // the proxy counter the request moves, or none
    };
    const Case cases[] = {
        {"direct", direct(), origin("/bytes/1048576"), nullptr},
        {"direct TLS", direct(), tls_origin("/bytes/1048576"), nullptr},
        {"HTTP proxy", custom(loopback("http_proxy")), origin("/bytes/1048576"), "proxy_forwards"},
        {"HTTP proxy TLS", custom("http://" + loopback("http_proxy")), tls_origin("/bytes/1048576"), "proxy_tunnels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::map<std::string, long> before = stats();
        const HttpResult r = get(c.cfg, c.url);
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body.size(), expected.size());
        EXPECT_TRUE(r->body == expected);
        const std::map<std::string, long> after = stats();
        EXPECT_EQ(count_of(after, "proxy_requests") - count_of(before, "proxy_requests"), c.counter != nullptr ? 1 : 0);
        if (c.counter != nullptr) {
            EXPECT_EQ(count_of(after, c.counter) - count_of(before, c.counter), 1);
        }
    }
}

TEST_F(NetWinTest, BodyLimitFailsTheRequest) {
    HttpAgent agent = build_http_agent(direct(), seconds(5), seconds(20));
    const HttpResult r = agent.send({.url = origin("/bytes/100000"), .max_body_bytes = 99'999});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpErrorKind::TooLarge);
    const HttpResult fits = agent.send({.url = origin("/bytes/100000"), .max_body_bytes = 100'000});
    ASSERT_TRUE(fits) << fits.error().text;
    EXPECT_EQ(fits->body.size(), 100'000u);
}

TEST_F(NetWinTest, FiveRedirectsAreFollowedAndASixthFails) {
    const HttpResult five = get(direct(), origin("/redirect/5"));
    ASSERT_TRUE(five) << five.error().text;
    EXPECT_EQ(five->status, 200);
    EXPECT_EQ(five->body, "arrived");
    EXPECT_EQ(five->url, origin("/redirect/0"));

    const HttpResult six = get(direct(), origin("/redirect/6"));
    ASSERT_FALSE(six);
    EXPECT_EQ(six.error().kind, HttpErrorKind::Redirect);

    const HttpResult downgrade = get(direct(), tls_origin("/redirect-to/" + encode(origin("/bytes/1"))));
    ASSERT_FALSE(downgrade);
    EXPECT_EQ(downgrade.error().kind, HttpErrorKind::Redirect);
}

TEST_F(NetWinTest, StallsAndSilenceFailAsTimeOutsWithinTheDeadline) {
    struct Case {
        const char* what;
        ProxyCfg cfg;
        std::string url;
    };
    const Case cases[] = {
        {"stalling body", direct(), origin("/stall")},
        {"trickling body", direct(), origin("/trickle")},
        {"late response head", direct(), origin("/slow-head")},
        {"silent socket", direct(), "http://localhost:" + std::to_string(port("silent")) + "/"},
        {"silent HTTP proxy", custom(loopback("silent")), origin("/bytes/1")},
        {"stalling body via SOCKS5", custom("socks5://" + loopback("socks")), origin("/stall")},
        // Each header line came in time for the read time-out: a 2 s request once took 40 s.
        {"trickling response head", direct(), origin("/trickle-head")},
        {"trickling response head via SOCKS5", custom("socks5://" + loopback("socks")), origin("/trickle-head")},
        {"trickling response head via HTTP proxy", custom(loopback("http_proxy")), origin("/trickle-head")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto started = std::chrono::steady_clock::now();
        const HttpResult r = get(c.cfg, c.url, seconds(2));
        const auto spent = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, HttpErrorKind::Timeout) << r.error().text;
        EXPECT_GE(spent, milliseconds(1900));
        EXPECT_LT(spent, milliseconds(3000));
    }
}

TEST_F(NetWinTest, CertificatesAreChecked) {
    const HttpResult trusted = get(direct(), tls_origin("/version.js"));
    ASSERT_TRUE(trusted) << trusted.error().text;
    EXPECT_EQ(trusted->status, 200);

    struct Case {
        const char* what;
        std::string url;
    };
    const Case refused[] = {
        {"untrusted issuer", "https://localhost:" + std::to_string(port("untrusted_tls")) + "/version.js"},
        {"name not in the certificate", "https://127.0.0.1:" + std::to_string(port("origin_tls")) + "/version.js"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        const HttpResult r = get(direct(), c.url);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, HttpErrorKind::Tls) << r.error().text;
    }
}

TEST_F(NetWinTest, EnvironmentProxiesAreIgnored) {
    const std::string proxy = "http://" + loopback("http_proxy");
    const kx::testing::ScopedEnv http_proxy("http_proxy", proxy);
    const kx::testing::ScopedEnv https_proxy("HTTPS_PROXY", proxy);
    const kx::testing::ScopedEnv all_proxy("ALL_PROXY", proxy);
    const long before = count_of(stats(), "proxy_requests");
    for (const std::string& url : {origin("/echo"), tls_origin("/echo")}) {
        SCOPED_TRACE(url);
        const HttpResult r = get(direct(), url);
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(r->body.find("X-Via-Test-Proxy"), std::string::npos);
    }
    EXPECT_EQ(count_of(stats(), "proxy_requests"), before);
}

TEST_F(NetWinTest, AuthenticatedHttpProxyGetsTheCredentialsAndTheOriginNever) {
    const std::string proxy = "http://" + proxy_user_info() + loopback("http_proxy_auth");
    for (const std::string& url : {origin("/echo"), tls_origin("/echo")}) {
        SCOPED_TRACE(url);
        const HttpResult r = get(custom(proxy), url);
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(r->status, 200);
        EXPECT_NE(r->body.find("\"method\": \"GET\""), std::string::npos) << r->body;
        EXPECT_EQ(r->body.find("Proxy-Authorization"), std::string::npos) << r->body;
    }
    // A wrong password gets the proxy's 407.
    const HttpResult wrong = get(custom("http://u:wrong@" + loopback("http_proxy_auth")), origin("/echo"));
    ASSERT_TRUE(wrong) << wrong.error().text;
    EXPECT_EQ(wrong->status, 407);
}

TEST_F(NetWinTest, SocksProxiesReachTheOriginOverHttpAndHttps) {
    struct Case {
        const char* what;
        std::string proxy;
        const char* counter;
    };
    const Case cases[] = {
        {"SOCKS5", "socks5://" + loopback("socks"), "socks5_requests"},
        {"SOCKS (5)", "socks://" + loopback("socks"), "socks5_requests"},
        {"SOCKS5 with a password",
         "socks5://" + socks_user_info(servers().text("socks_password")) + loopback("socks_auth"), "socks5_requests"},
        {"SOCKS4a", "socks4a://" + loopback("socks"), "socks4a_requests"},
        {"SOCKS4", "socks4://" + loopback("socks"), "socks4_requests"},
    };
    for (const Case& c : cases) {
        for (const std::string& url : {origin("/echo"), tls_origin("/echo")}) {
            SCOPED_TRACE(std::string(c.what) + " " + url);
            const std::map<std::string, long> before = stats();
            const HttpResult r = get(custom(c.proxy), url);
            ASSERT_TRUE(r) << r.error().text;
            EXPECT_EQ(r->status, 200);
            // The bridge's credentials stay between the agent and the bridge.
            EXPECT_EQ(r->body.find("Proxy-Authorization"), std::string::npos) << r->body;
            if (!url.starts_with("https")) {
                EXPECT_NE(r->body.find("\"target\": \"/echo\""), std::string::npos) << r->body;
            }
            const std::map<std::string, long> after = stats();
            EXPECT_EQ(count_of(after, c.counter) - count_of(before, c.counter), 1);
        }
    }
}

TEST_F(NetWinTest, SocksFailuresAreClearErrors) {
    const std::string closed = "localhost:" + std::to_string(port("closed"));
    struct Case {
        const char* what;
        std::string proxy;
        std::string url;
        HttpErrorKind kind;
        std::string text_part;
    };
    const Case cases[] = {
        {"wrong password", "socks5://" + socks_user_info("wrong") + loopback("socks_auth"), origin("/echo"),
         HttpErrorKind::Proxy, "SOCKS5 proxy: the user name or password was rejected"},
        {"wrong password, TLS", "socks5://" + socks_user_info("wrong") + loopback("socks_auth"), tls_origin("/echo"),
         HttpErrorKind::Proxy, "SOCKS5 proxy: the user name or password was rejected"},
        {"no password", "socks5://" + loopback("socks_auth"), origin("/echo"), HttpErrorKind::Proxy,
         "asks for a user name and password"},
        {"SOCKS5 refusal", "socks5://" + loopback("socks"), "http://" + closed + "/", HttpErrorKind::Proxy,
         "refused the connection to " + closed + ": connection refused"},
        {"SOCKS4a refusal, TLS", "socks4a://" + loopback("socks"), "https://" + closed + "/", HttpErrorKind::Proxy,
         "SOCKS4a proxy: refused the connection to " + closed + ": request rejected"},
        {"no SOCKS proxy there", "socks5://127.0.0.1:" + std::to_string(port("closed")), origin("/echo"),
         HttpErrorKind::Proxy, "could not connect to the SOCKS5 proxy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HttpResult r = get(custom(c.proxy), c.url);
        ASSERT_FALSE(r) << r->status;
        EXPECT_EQ(r.error().kind, c.kind) << r.error().text;
        EXPECT_NE(r.error().text.find(c.text_part), std::string::npos) << r.error().text;
        EXPECT_EQ(r.error().text.find("wrong"), std::string::npos) << r.error().text;
    }
}

TEST_F(NetWinTest, SocksHandshakeObeysTheConnectTimeOut) {
    const auto started = std::chrono::steady_clock::now();
    const HttpResult r = get(custom("socks5://" + loopback("silent")), origin("/echo"), seconds(10), seconds(1));
    const auto spent = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpErrorKind::Timeout) << r.error().text;
    EXPECT_NE(r.error().text.find("SOCKS5 handshake"), std::string::npos) << r.error().text;
    EXPECT_GE(spent, milliseconds(900));
    EXPECT_LT(spent, milliseconds(3000));
}

// A plain TCP client of the bridge: what a process without the token can do.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) : socket_(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        connected_ = connect(socket_, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0;
        const DWORD timeout_ms = 5000;
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof(timeout_ms));
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient() { closesocket(socket_); }

    [[nodiscard]] bool connected() const { return connected_; }
    void send_text(std::string_view text) { send(socket_, text.data(), static_cast<int>(text.size()), 0); }
    // Everything until the peer closes or 5 s pass without data.
    std::string read_all() {
        std::string out;
        char buffer[4096];
        for (;;) {
            const int got = recv(socket_, buffer, sizeof(buffer), 0);
            if (got <= 0) {
                return out;
            }
            out.append(buffer, static_cast<std::size_t>(got));
        }
    }

private:
    SOCKET socket_;
    bool connected_ = false;
};

TEST_F(NetWinTest, BridgeTunnelsOnlyForTheAgentsToken) {
    const ProxyUrl socks = *parse_proxy_url("socks5://" + loopback("socks"));
    std::expected<std::unique_ptr<win::SocksBridge>, std::string> bridge = win::SocksBridge::start(socks, seconds(5));
    ASSERT_TRUE(bridge) << bridge.error();
    const std::string target = "localhost:" + std::to_string(port("origin"));
    const std::string connect = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    const long before = count_of(stats(), "socks_connections");
    struct Case {
        const char* what;
        std::string credentials;  // the Proxy-Authorization header line, or none
    };
    const Case strangers[] = {
        {"no credentials", ""},
        {"a guessed token", "Proxy-Authorization: " + basic_proxy_authorization((*bridge)->user(), "guess") + "\r\n"},
        {"another user", "Proxy-Authorization: " + basic_proxy_authorization("other", (*bridge)->token()) + "\r\n"},
    };
    for (const Case& c : strangers) {
        SCOPED_TRACE(c.what);
        RawClient client((*bridge)->port());
        ASSERT_TRUE(client.connected());
        client.send_text(connect + c.credentials + "\r\n");
        const std::string reply = client.read_all();
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 407 ")) << reply;
        EXPECT_NE(reply.find("Proxy-Authenticate: Basic"), std::string::npos) << reply;
    }
    EXPECT_EQ(count_of(stats(), "socks_connections"), before);

    RawClient agent_like((*bridge)->port());
    ASSERT_TRUE(agent_like.connected());
    agent_like.send_text(connect +
                         "Proxy-Authorization: " + basic_proxy_authorization((*bridge)->user(), (*bridge)->token()) +
                         "\r\n\r\n" + "GET /echo HTTP/1.1\r\nHost: " + target + "\r\nConnection: close\r\n\r\n");
    const std::string reply = agent_like.read_all();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200 OK")) << reply;
    EXPECT_NE(reply.find("\"target\": \"/echo\""), std::string::npos) << reply;
    EXPECT_EQ(count_of(stats(), "socks_connections"), before + 1);
}

// Sets the current user's Internet Settings proxy with reg.exe for one test and puts the earlier
// values back.
class ScopedSystemProxy {
public:
    ScopedSystemProxy(DWORD enable, std::string_view server) {
        saved_enable_ = query_dword(L"ProxyEnable");
        saved_server_ = query_text(L"ProxyServer");
        reg({L"add", kKey, L"/v", L"ProxyEnable", L"/t", L"REG_DWORD", L"/d", std::to_wstring(enable), L"/f"});
        reg({L"add", kKey, L"/v", L"ProxyServer", L"/t", L"REG_SZ", L"/d", kx::core::win::to_wide(server), L"/f"});
    }
    ScopedSystemProxy(const ScopedSystemProxy&) = delete;
    ScopedSystemProxy& operator=(const ScopedSystemProxy&) = delete;
    ~ScopedSystemProxy() {
        if (saved_enable_) {
            reg({L"add", kKey, L"/v", L"ProxyEnable", L"/t", L"REG_DWORD", L"/d", std::to_wstring(*saved_enable_),
                 L"/f"});
        } else {
            reg({L"delete", kKey, L"/v", L"ProxyEnable", L"/f"});
        }
        if (saved_server_) {
            reg({L"add", kKey, L"/v", L"ProxyServer", L"/t", L"REG_SZ", L"/d", *saved_server_, L"/f"});
        } else {
            reg({L"delete", kKey, L"/v", L"ProxyServer", L"/f"});
        }
    }

private:
    static constexpr const wchar_t* kKey = L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    static constexpr const wchar_t* kSubKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

    static std::optional<DWORD> query_dword(const wchar_t* name) {
        DWORD value = 0;
        DWORD size = sizeof(value);
        if (RegGetValueW(HKEY_CURRENT_USER, kSubKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return value;
    }
    static std::optional<std::wstring> query_text(const wchar_t* name) {
        wchar_t buffer[1024] = {};
        DWORD size = sizeof(buffer);
        if (RegGetValueW(HKEY_CURRENT_USER, kSubKey, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return std::wstring(buffer);
    }
    static void reg(std::initializer_list<std::wstring> args) {
        std::wstring command = L"reg.exe";
        for (const std::wstring& a : args) {
            command += L" \"" + a + L"\"";
        }
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                                   &si, &pi))
            << GetLastError();
        const kx::core::win::UniqueKernelHandle process(pi.hProcess);
        const kx::core::win::UniqueKernelHandle thread(pi.hThread);
        ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30'000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        EXPECT_EQ(code, 0u) << kx::core::win::from_wide(command);
    }

    std::optional<DWORD> saved_enable_;
    std::optional<std::wstring> saved_server_;
};

TEST_F(NetWinTest, SystemProxyComesFromTheRegistry) {
    {
        const ScopedSystemProxy registry(1, "http=127.0.0.1:1;https=" + loopback("http_proxy") + ";socks=127.0.0.1:2");
        EXPECT_EQ(read_system_proxy(), "http://" + loopback("http_proxy"));
        const long before = count_of(stats(), "proxy_requests");
        const HttpResult r = get({.mode = "system", .url = ""}, origin("/echo"));
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_NE(r->body.find("X-Via-Test-Proxy"), std::string::npos) << r->body;
        EXPECT_EQ(count_of(stats(), "proxy_requests"), before + 1);
    }
    {
        const ScopedSystemProxy off(0, loopback("http_proxy"));
        EXPECT_EQ(read_system_proxy(), std::nullopt);
    }
}

class ProxyTestTextTest : public NetWinTest {
protected:
    void SetUp() override {
        NetWinTest::SetUp();
        saved_ = kx::language::EnglishUi.load();
        kx::language::EnglishUi = true;
    }
    void TearDown() override { kx::language::EnglishUi = saved_; }

    static std::string manifest() { return tls_origin("/version.js"); }

    // "✓ Connected (HTTP 200, N ms · <route>)" with N a number.
    static void expect_connected(const std::expected<std::string, std::string>& r, std::string_view route) {
        ASSERT_TRUE(r) << r.error();
        const std::string_view text = *r;
        const std::string_view head = "✓ Connected (HTTP 200, ";
        const std::string tail = " ms · " + std::string(route) + ")";
        ASSERT_TRUE(text.starts_with(head) && text.ends_with(tail)) << text;
        const std::string_view ms = text.substr(head.size(), text.size() - head.size() - tail.size());
        EXPECT_FALSE(ms.empty());
        EXPECT_TRUE(std::ranges::all_of(ms, [](char c) { return c >= '0' && c <= '9'; })) << text;
    }

    bool saved_ = false;
};

TEST_F(ProxyTestTextTest, ConnectedTextsNameTheRoute) {
    expect_connected(test_proxy_connection(direct(), manifest()), "Direct");
    {
        const ScopedSystemProxy none(0, "");
        expect_connected(test_proxy_connection({.mode = "system", .url = ""}, manifest()),
                         "No system proxy active, direct");
    }
    const std::string authenticated = "http://" + proxy_user_info() + loopback("http_proxy_auth");
    const std::string shown = "http://" + encode(servers().text("proxy_user")) + ":***@" + loopback("http_proxy_auth");
    const std::expected<std::string, std::string> via = test_proxy_connection(custom(authenticated), manifest());
    expect_connected(via, "via " + shown);
    EXPECT_EQ(via.value_or("").find(encode(servers().text("proxy_password"))), std::string::npos);
    expect_connected(test_proxy_connection(custom("socks5://" + loopback("socks")), manifest()),
                     "via socks5://" + loopback("socks"));
}

TEST_F(ProxyTestTextTest, FailuresAreWorded) {
    // Over HTTPS Wine's WinHTTP does not report a CONNECT's 407 (it fails the TLS handshake);
    // over plain HTTP the proxy's answer arrives as it is.
    const std::expected<std::string, std::string> refused =
        test_proxy_connection(custom("http://" + loopback("proxy_407")), manifest());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Connection failed: ")) << refused.error();
    EXPECT_EQ(test_proxy_connection(custom("http://u:p@" + loopback("proxy_407")), origin("/version.js")),
              std::unexpected(std::string("Connection failed: HTTP status 407 (Proxy Authentication Required)")));

    EXPECT_EQ(test_proxy_connection(custom(""), manifest()),
              std::unexpected(std::string(
                  "Please enter a proxy URL first (e.g. http://127.0.0.1:7890 or socks5://127.0.0.1:10808)")));
    const std::expected<std::string, std::string> invalid =
        test_proxy_connection(custom("socks5h://" + loopback("socks")), manifest());
    ASSERT_FALSE(invalid);
    EXPECT_TRUE(invalid.error().starts_with("Invalid proxy URL: ")) << invalid.error();
}

}  // namespace
