/*
 * Finds out whether a newer version is published and words the question put to the user.
 * check_for_update fetches the manifest, parse_update_manifest turns it into an UpdateInfo, and
 * is_newer_version compares that with the running version. The manifest may be a JSON object or an
 * array of texts; both forms end in the same checks. update_installer_url decides whether an
 * update can be installed automatically, and update_prompt_text asks it too, so the question
 * matches what can be done.
 */
#include "kx/services/updater/updater.h"

#include <utility>

#include "kx/core/app_info.h"
#include "kx/core/env.h"
#include "kx/core/text.h"
#include "kx/services/net/proxy.h"

namespace kx::updater {
namespace {

// The environment wins over the built-in address. A variable that is unset, empty or made of
// blanks counts as not given, so it cannot blank out the address.
std::string endpoint(std::string_view variable, std::string_view built_in) {
    if (std::optional<std::string> env = core::get_env(variable)) {
        if (std::string_view trimmed = core::trim_ascii(*env); !trimmed.empty()) {
            return std::string(trimmed);
        }
    }
    return std::string(built_in);
}

// The plain field plus a default for a manifest without the key: the website's address. A `url`
// that is present but empty gets no such default and fails in checked().
json::Field<UpdateInfo> url_field() {
    json::Field<UpdateInfo> f = json::field("url", &UpdateInfo::url);
    // Read at each parse: the website is a setting the environment may replace.
    f.set_absent = [](UpdateInfo& info) { info.url = update_website_url(); };
    return f;
}

// The array form of the manifest: the five texts in key order.
struct ManifestTexts {
    // The array has no place for `sha256`, so it stays empty here and the later hash comparison is
    // skipped for this form.
    UpdateInfo info;
    static const json::RecordSchema<ManifestTexts>& json_schema();
};

// The member is a template argument rather than a captured value, so each instance is a plain
// function that fits the bare function pointer text_field takes.
template <std::string UpdateInfo::*Member>
bool read_text(json::JsonReader& reader, ManifestTexts& m) {
    return json::JsonType<std::string>::read(reader, m.info.*Member);
}

json::Field<ManifestTexts> text_field(std::string_view key, bool (*read)(json::JsonReader&, ManifestTexts&)) {
    json::Field<ManifestTexts> f;
    f.key = key;
    f.read = read;
    // This form is only ever parsed here; the writer just fills the slot that a field has.
    f.write = [](json::JsonWriter& w, const ManifestTexts&) { w.null_value(); };
    return f;
}

const json::RecordSchema<ManifestTexts>& ManifestTexts::json_schema() {
    // Built once, on first use, and then shared; the returned reference stays valid for the rest
    // of the run.
    static const json::RecordSchema<ManifestTexts> schema("UpdateInfo", [] {
        std::vector<json::Field<ManifestTexts>> fields{
            text_field("version", read_text<&UpdateInfo::version>),
            text_field("url", read_text<&UpdateInfo::url>),
            text_field("download_url", read_text<&UpdateInfo::download_url>),
            text_field("notes_zh", read_text<&UpdateInfo::notes_zh>),
            text_field("notes_en", read_text<&UpdateInfo::notes_en>),
        };
        // The indexes follow the list above: 0 is `version`, 1 is `url`. Reordering the list would
        // change both these rules and the meaning of each array position.
        fields[0].required = true;
        fields[1].set_absent = [](ManifestTexts& m) { m.info.url = update_website_url(); };
        return fields;
    }());
    return schema;
}

bool is_web_address(std::string_view url) {
    return core::starts_with_ascii_ci(url, "http://") || core::starts_with_ascii_ci(url, "https://");
}

// Expects exactly 64 hex digits, two for each of the 32 bytes of a SHA-256. Blanks around the
// digits are not trimmed and make the text invalid.
bool is_sha256_text(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (char c : text) {
        if (core::hex_digit_value(c) < 0) {
            return false;
        }
    }
    return true;
}

// The manifest's own rules on top of the reader's.
std::expected<UpdateInfo, std::string> checked(UpdateInfo info) {
    if (!is_web_address(core::trim_ascii(info.url))) {
        return std::unexpected("invalid manifest: `url` is not an http:// or https:// address");
    }
    // An absent hash is allowed, but a malformed one rejects the whole manifest instead of being
    // treated as absent.
    if (!info.sha256.empty()) {
        if (!is_sha256_text(info.sha256)) {
            return std::unexpected("invalid manifest: `sha256` is not 64 hex digits");
        }
        info.sha256 = core::ascii_lower(info.sha256);
    }
    return info;
}

// Drops whatever surrounds the outermost braces, such as a byte order mark: `x {"a":1} y` gives
// `{"a":1}`. Text without a brace pair comes back whole, which is how an array of plain texts gets
// to the '[' test in parse_update_manifest.
std::string_view json_cut(std::string_view text) {
    const std::size_t open = text.find('{');
    const std::size_t close = text.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return text;
    }
    return text.substr(open, close - open + 1);
}

// Strips blanks and every leading v, so " v1.2" gives "1.2". The prompt relies on this, since it
// writes a "v" of its own.
std::string_view version_text(std::string_view version) {
    std::string_view v = core::trim_white_space(version);
    while (!v.empty() && (v.front() == 'v' || v.front() == 'V')) {
        v.remove_prefix(1);
    }
    return v;
}

// Reads the digits at the front and ignores the rest: "3-beta" gives 3, "beta" gives 0.
std::uint32_t leading_number(std::string_view part) {
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (char c : part) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so `value` is at most 32 bits wide before the next
        // multiplication and the 64-bit arithmetic cannot overflow. A number that is too large
        // counts as 0: "4294967296" gives 0.
        if (value > 0xFFFFFFFFull) {
            return 0;
        }
        ++digits;
    }
    return digits == 0 ? 0 : static_cast<std::uint32_t>(value);
}

std::int64_t system_utc_secs() {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return secs < 0 ? 0 : secs;
}

net::HttpAgent default_agent(std::chrono::seconds connect, std::chrono::seconds request, std::string user_agent) {
    return net::build_http_agent(net::read_net_settings(), connect, request, std::move(user_agent));
}

std::string status_error(const net::HttpResponse& response) {
    std::string out = "HTTP status " + std::to_string(response.status);
    if (!response.reason.empty()) {
        out += " (" + response.reason + ")";
    }
    return out;
}

}  // namespace

const json::RecordSchema<UpdateInfo>& UpdateInfo::json_schema() {
    static const json::RecordSchema<UpdateInfo> schema("UpdateInfo",
                                                       {
                                                           json::field("version", &UpdateInfo::version, json::required),
                                                           url_field(),
                                                           json::field("download_url", &UpdateInfo::download_url),
                                                           json::field("notes_zh", &UpdateInfo::notes_zh),
                                                           json::field("notes_en", &UpdateInfo::notes_en),
                                                           json::field("sha256", &UpdateInfo::sha256),
                                                       });
    return schema;
}

std::string update_manifest_url() {
    return endpoint("KX_UPDATE_MANIFEST_URL", KX_UPDATE_MANIFEST_URL);
}

std::string update_website_url() {
    return endpoint("KX_UPDATE_WEBSITE_URL", KX_UPDATE_WEBSITE_URL);
}

// Yields at least one part, even for empty text, which gives a single 0. "v1.10.2-rc" gives 1, 10,
// 2.
std::vector<std::uint32_t> parse_version_parts(std::string_view text) {
    std::string_view rest = version_text(text);
    std::vector<std::uint32_t> parts;
    for (;;) {
        const std::size_t dot = rest.find('.');
        // Without a dot, `dot` is npos and substr takes all that remains, which is the last part.
        parts.push_back(leading_number(rest.substr(0, dot)));
        if (dot == std::string_view::npos) {
            return parts;
        }
        rest.remove_prefix(dot + 1);
    }
}

// Compares numbers rather than text, so "1.10" is newer than "1.9". Missing parts count as 0, so
// "1.2" and "1.2.0" are equal and neither is newer.
bool is_newer_version(std::string_view candidate, std::string_view running) {
    const std::vector<std::uint32_t> a = parse_version_parts(candidate);
    const std::vector<std::uint32_t> b = parse_version_parts(running);
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::uint32_t x = i < a.size() ? a[i] : 0;
        const std::uint32_t y = i < b.size() ? b[i] : 0;
        if (x != y) {
            return x > y;
        }
    }
    return false;
}

std::expected<UpdateInfo, std::string> parse_update_manifest(std::string_view body) {
    const std::string_view text = json_cut(body);
    // An array is read by position and an object by key, so the form has to be known before a
    // schema is chosen.
    if (core::trim_white_space(text).starts_with('[')) {
        std::expected<ManifestTexts, std::string> texts = json::parse_json<ManifestTexts>(text);
        if (!texts) {
            return std::unexpected(texts.error());
        }
        return checked(std::move(texts->info));
    }
    std::expected<UpdateInfo, std::string> info = json::parse_json<UpdateInfo>(text);
    if (!info) {
        return std::unexpected(info.error());
    }
    return checked(std::move(*info));
}

// Gives the address to install from, or nothing when the user has to be sent to the website.
// `download_url` comes first; `url` stands in just when that is blank and itself ends in ".exe". A
// `download_url` that is not https is not replaced by `url`.
std::optional<std::string> update_installer_url(const UpdateInfo& info) {
    std::string_view chosen = core::trim_white_space(info.download_url);
    if (chosen.empty()) {
        const std::string_view url = core::trim_white_space(info.url);
        if (!core::ends_with_ascii_ci(url, ".exe")) {
            return std::nullopt;
        }
        chosen = url;
    }
    // Only what the HTTP client fetches with a checked certificate is run.
    if (!core::starts_with_ascii_ci(chosen, "https://")) {
        return std::nullopt;
    }
    return std::string(chosen);
}

UpdatePrompt update_prompt_text(const UpdateInfo& info, bool english) {
    const auto pick = [english](std::string_view zh, std::string_view en) { return english ? en : zh; };
    UpdatePrompt prompt;
    prompt.title = std::string(pick("发现新版本", "Update Available"));
    prompt.text =
        core::fill_template("{}: v{}\n{}: v{}\n", {pick("当前版本", "Current Version"), core::kAppVersion,
                                                   pick("最新版本", "Latest Version"), version_text(info.version)});
    // Notes in the user's language are preferred; the other language is shown when those are
    // empty.
    const std::string& first = english ? info.notes_en : info.notes_zh;
    const std::string& second = english ? info.notes_zh : info.notes_en;
    const std::string_view notes = core::trim_white_space(first.empty() ? second : first);
    if (!notes.empty()) {
        prompt.text += core::fill_template("\n{}\n", {notes});
    }
    // An installer address means the update can install itself. Without one, the text offers the
    // website instead.
    const std::string_view question =
        update_installer_url(info)
            ? pick("是否立即自动下载更新并重启软件？", "Download, install update automatically, and restart now?")
            : pick("是否前往官网下载最新版本？", "Open the website to download the latest version?");
    prompt.text += core::fill_template("\n{}", {question});
    return prompt;
}

// Has three outcomes: an error text when the check failed, an empty optional when the running
// version is current, and the manifest when a newer one exists. Callers must tell the first two
// apart.
UpdateCheck check_for_update(const UpdateCheckDeps& deps) {
    const UpdateAgentFactory& build = deps.build_agent ? deps.build_agent : UpdateAgentFactory(default_agent);
    net::HttpAgent agent = build(net::kUpdateCheckTimeouts.connect, net::kUpdateCheckTimeouts.request,
                                 std::string(core::kAppName) + "/" + std::string(core::kAppVersion));
    const std::int64_t now = deps.now_utc_secs ? std::max<std::int64_t>(deps.now_utc_secs(), 0) : system_utc_secs();
    const std::string base = deps.manifest_url.empty() ? update_manifest_url() : deps.manifest_url;
    // The changing time value and the no-cache header both ask for a fresh manifest, and the size
    // limit bounds what a wrong address can send.
    net::HttpRequest request{.url = base + "?t=" + std::to_string(now), .max_body_bytes = kMaxManifestBytes};
    request.headers.push_back({"Cache-Control", "no-cache"});
    net::HttpResult result = agent.send(request);
    if (!result) {
        return std::unexpected(result.error().text);
    }
    if (result->status < 200 || result->status > 299) {
        return std::unexpected(status_error(*result));
    }
    std::expected<UpdateInfo, std::string> info = parse_update_manifest(result->body);
    if (!info) {
        return std::unexpected(info.error());
    }
    if (!is_newer_version(info->version, core::kAppVersion)) {
        return std::optional<UpdateInfo>();
    }
    return std::optional<UpdateInfo>(std::move(*info));
}

}  // namespace kx::updater
