#pragma once

// The update check: the manifest "version.js" asked of the update site, read as `UpdateInfo`,
// and compared with the running version; the prompt's texts and the installer's address.
// Platform-neutral.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/json/codec.h"
#include "kx/services/net/http_agent.h"

namespace kx::updater {

// The manifest record. `url` is an http:// or https:// address (absent: the website); `sha256`
// is empty or 64 lower-case hex digits.
struct UpdateInfo {
    std::string version;
    std::string url;
    std::string download_url;
    std::string notes_zh;
    std::string notes_en;
    std::string sha256;  // object form only; the array form is the five texts above

    bool operator==(const UpdateInfo&) const = default;
    static const json::RecordSchema<UpdateInfo>& json_schema();
};

struct UpdatePrompt {
    std::string title;
    std::string text;
    bool operator==(const UpdatePrompt&) const = default;
};

// The largest manifest body read.
inline constexpr std::size_t kMaxManifestBytes = 1u << 20;

// The manifest's address and the website (build settings; the environment variables
// KX_UPDATE_MANIFEST_URL and KX_UPDATE_WEBSITE_URL replace them at run time).
[[nodiscard]] std::string update_manifest_url();
[[nodiscard]] std::string update_website_url();

// Trimmed, leading "v"/"V" removed, split at "."; each part's leading digits as a 32-bit number
// (none, or a value above 4294967295: 0). "" gives one part 0.
[[nodiscard]] std::vector<std::uint32_t> parse_version_parts(std::string_view text);
// `candidate` is greater than `running`, a missing part counting as 0.
[[nodiscard]] bool is_newer_version(std::string_view candidate, std::string_view running);

// The manifest in `body`: from the first "{" to the last "}" when that lies after it, else the
// whole text, read as `UpdateInfo`. The reader's error or ours ("url" not http(s), bad sha256).
[[nodiscard]] std::expected<UpdateInfo, std::string> parse_update_manifest(std::string_view body);

// The installer to download: `download_url`, else an `url` naming an ".exe", trimmed; only an
// https:// address, none otherwise (the caller then offers the page).
[[nodiscard]] std::optional<std::string> update_installer_url(const UpdateInfo& info);

// The yes/no question's title and body in the language asked.
[[nodiscard]] UpdatePrompt update_prompt_text(const UpdateInfo& info, bool english);

// No update: none. Newer: the manifest.
using UpdateCheck = std::expected<std::optional<UpdateInfo>, std::string>;

using UpdateAgentFactory =
    std::function<net::HttpAgent(std::chrono::seconds connect, std::chrono::seconds request, std::string user_agent)>;

struct UpdateCheckDeps {
    // Empty: `build_http_agent` with the proxy settings of `read_net_settings`.
    UpdateAgentFactory build_agent;
    // Empty: the system clock.
    std::function<std::int64_t()> now_utc_secs;
    // Empty: `update_manifest_url()`.
    std::string manifest_url;
};

// Blocking: GET the manifest with "?t=<Unix seconds>" and compare it with `core::kAppVersion`.
[[nodiscard]] UpdateCheck check_for_update(const UpdateCheckDeps& deps = {});

}  // namespace kx::updater
