#include "kx/services/net/proxy.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "internet_settings.h"
#include "kx/core/diagnostics.h"
#include "kx/core/text.h"

namespace kx::net {
namespace {

struct SchemeInfo {
    std::string_view name;
    ProxyScheme scheme;
    std::uint16_t default_port;
};

constexpr std::array<SchemeInfo, 5> kSchemes = {{
    {"http", ProxyScheme::Http, 80},
    {"socks4", ProxyScheme::Socks4, 1080},
    {"socks4a", ProxyScheme::Socks4a, 1080},
    {"socks5", ProxyScheme::Socks5, 1080},
    {"socks", ProxyScheme::Socks5, 1080},
}};

// Schemes `normalise_proxy_url` leaves alone, usable or not.
constexpr std::array<std::string_view, 7> kKnownPrefixes = {"http://",    "https://",  "socks://",  "socks4://",
                                                            "socks4a://", "socks5://", "socks5h://"};

std::string in_quotes(std::string_view text) {
    std::string out = "\"";
    out += text;
    out += '"';
    return out;
}

std::expected<std::string, std::string> percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int hi = i + 2 < text.size() ? core::hex_digit_value(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? core::hex_digit_value(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
            return std::unexpected("invalid percent-encoding in the credentials");
        }
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

bool is_ipv6_char(char c) {
    return core::hex_digit_value(c) >= 0 || c == ':' || c == '.';
}

// The errors below never quote the text: a URL typed without its "@" has the password there.
std::expected<std::uint16_t, std::string> parse_port(std::string_view text) {
    if (text.empty() || text.size() > 5) {
        return std::unexpected("invalid port");
    }
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::unexpected("invalid port");
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) {
        return std::unexpected("invalid port (1 to 65535)");
    }
    return static_cast<std::uint16_t>(value);
}

// host [":" port], an IPv6 host in brackets.
std::expected<void, std::string> parse_host_port(std::string_view text, ProxyUrl& out) {
    std::string_view host = text;
    std::string_view port;
    bool has_port = false;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            return std::unexpected("invalid host");
        }
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) {
            return std::unexpected("invalid host");
        }
        has_port = !rest.empty();
        port = has_port ? rest.substr(1) : std::string_view{};
        if (host.empty() || !std::ranges::all_of(host, is_ipv6_char)) {
            return std::unexpected("invalid host");
        }
    } else {
        const std::size_t colon = text.find(':');
        if (colon != std::string_view::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            has_port = true;
        }
        if (host.empty()) {
            return std::unexpected("missing host");
        }
        if (!std::ranges::all_of(host, is_host_char)) {
            return std::unexpected("invalid host");
        }
    }
    out.host = std::string(host);
    if (has_port) {
        const std::expected<std::uint16_t, std::string> number = parse_port(port);
        if (!number) {
            return std::unexpected(number.error());
        }
        out.port = *number;
    }
    return {};
}

std::expected<void, std::string> parse_credentials(const config::ProxyUrlParts& parts, ProxyUrl& out) {
    std::expected<std::string, std::string> user = percent_decode(*parts.user);
    if (!user) {
        return std::unexpected(user.error());
    }
    // A NUL would end the SOCKS4 user id early, and SOCKS4a would read the rest as the host.
    if (user->find('\0') != std::string::npos) {
        return std::unexpected("a proxy user name cannot hold NUL (%00)");
    }
    out.user = std::move(*user);
    if (parts.password) {
        std::expected<std::string, std::string> password = percent_decode(*parts.password);
        if (!password) {
            return std::unexpected(password.error());
        }
        if (password->find('\0') != std::string::npos) {
            return std::unexpected("a proxy password cannot hold NUL (%00)");
        }
        out.password = std::move(*password);
    }
    return {};
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A scheme is named in an error only when it looks like one; the credentials never reach here.
bool is_scheme_name(std::string_view text) {
    return !text.empty() && text.size() <= 16 && is_alpha(text[0]) && std::ranges::all_of(text, [](char c) {
        return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

}  // namespace

std::expected<ProxyUrl, std::string> parse_proxy_url(std::string_view url) {
    const config::ProxyUrlParts parts = config::split_proxy_url(core::trim_ascii(url));
    std::string scheme = "http";
    if (parts.has_scheme_separator) {
        scheme = core::ascii_lower(parts.scheme);
    }
    const auto known = std::ranges::find(kSchemes, scheme, &SchemeInfo::name);
    if (scheme.empty()) {
        return std::unexpected("missing proxy scheme");
    }
    if (known == kSchemes.end()) {
        return std::unexpected(is_scheme_name(scheme) ? "unsupported proxy scheme " + in_quotes(scheme)
                                                      : std::string("unsupported proxy scheme"));
    }
    std::string_view rest = parts.host_part;
    while (rest.ends_with('/')) {
        rest.remove_suffix(1);
    }
    if (rest.find_first_of("/?#") != std::string_view::npos) {
        return std::unexpected("a proxy URL has no path, query or fragment");
    }
    ProxyUrl out;
    out.scheme = known->scheme;
    out.port = known->default_port;
    if (parts.user) {
        if (std::expected<void, std::string> ok = parse_credentials(parts, out); !ok) {
            return std::unexpected(ok.error());
        }
    }
    if (std::expected<void, std::string> ok = parse_host_port(rest, out); !ok) {
        return std::unexpected(ok.error());
    }
    return out;
}

std::optional<std::string> normalise_proxy_url(std::string_view text) {
    const std::string_view trimmed = core::trim_ascii(text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    for (const std::string_view prefix : kKnownPrefixes) {
        if (core::starts_with_ascii_ci(trimmed, prefix)) {
            return std::string(trimmed);
        }
    }
    return "http://" + std::string(trimmed);
}

std::optional<std::string> resolve_proxy(const config::ProxyCfg& cfg) {
    if (cfg.mode == "system") {
        return read_system_proxy();
    }
    if (cfg.mode == "custom") {
        return normalise_proxy_url(cfg.url);
    }
    return std::nullopt;
}

std::optional<std::string> system_proxy_from(const std::optional<InternetSettings>& values) {
    if (!values || !values->proxy_enable || *values->proxy_enable == 0 || !values->proxy_server) {
        return std::nullopt;
    }
    std::string_view server = *values->proxy_server;
    server = core::trim_ascii(server.substr(0, server.find('\0')));
    if (server.empty()) {
        return std::nullopt;
    }
    if (server.find('=') == std::string_view::npos) {
        return normalise_proxy_url(server);
    }
    std::optional<std::string> http;
    std::optional<std::string> https;
    std::optional<std::string> socks;
    while (!server.empty()) {
        const std::size_t semi = server.find(';');
        const std::string_view part = server.substr(0, semi);
        server = semi == std::string_view::npos ? std::string_view{} : server.substr(semi + 1);
        const std::size_t eq = part.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        const std::string protocol = core::ascii_lower(core::trim_ascii(part.substr(0, eq)));
        const std::string_view address = core::trim_ascii(part.substr(eq + 1));
        if (address.empty()) {
            continue;
        }
        if (protocol == "http") {
            http = std::string(address);
        } else if (protocol == "https") {
            https = std::string(address);
        } else if (protocol == "socks" || protocol == "socks5") {
            socks = std::string(address);
        }
    }
    if (https) {
        return normalise_proxy_url(*https);
    }
    if (http) {
        return normalise_proxy_url(*http);
    }
    if (socks) {
        return core::starts_with_ascii_ci(*socks, "socks") ? *socks : "socks5://" + *socks;
    }
    return std::nullopt;
}

namespace {

std::mutex g_reader_mutex;
InternetSettingsReader g_reader;

std::shared_mutex g_settings_mutex;
config::ProxyCfg& settings_copy() {
    static config::ProxyCfg settings;  // mode "system", no URL
    return settings;
}

void log_settings_change(const config::ProxyCfg& cfg) {
    if (cfg.mode == "system") {
        core::diag_log("网络代理: 跟随系统代理设置");
        return;
    }
    if (cfg.mode != "custom") {
        core::diag_log(core::fill_template("网络代理: 不使用代理（模式 {}），直接连接", {cfg.mode}));
        return;
    }
    const std::optional<std::string> url = normalise_proxy_url(cfg.url);
    if (!url) {
        core::diag_log_warn("网络代理: 自定义模式未填写代理地址，直接连接");
        return;
    }
    const std::string shown = config::redact_proxy_url(*url);
    const std::expected<ProxyUrl, std::string> parsed = parse_proxy_url(*url);
    if (!parsed) {
        core::diag_log_warn(
            core::fill_template("网络代理: 自定义代理地址无效（{}），直接连接: {}", {parsed.error(), shown}));
        return;
    }
    core::diag_log(core::fill_template("网络代理: 自定义代理 {}", {shown}));
}

}  // namespace

std::optional<std::string> read_system_proxy() {
    InternetSettingsReader reader;
    {
        std::lock_guard lock(g_reader_mutex);
        reader = g_reader;
    }
    return system_proxy_from(reader ? reader() : read_internet_settings());
}

void set_internet_settings_reader_for_testing(InternetSettingsReader reader) {
    std::lock_guard lock(g_reader_mutex);
    g_reader = std::move(reader);
}

void apply_proxy_settings(const config::ProxyCfg& cfg) {
    bool changed = false;
    {
        std::unique_lock lock(g_settings_mutex);
        config::ProxyCfg& current = settings_copy();
        changed = !(current == cfg);
        current = cfg;
    }
    if (changed) {
        log_settings_change(cfg);
    }
}

config::ProxyCfg read_net_settings() {
    std::shared_lock lock(g_settings_mutex);
    return settings_copy();
}

}  // namespace kx::net
