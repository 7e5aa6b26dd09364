#pragma once

// The update download: the installer fetched over HTTPS, checked, verified, saved as
// "Velloran_update_new.exe" in the temporary folder and started as the replacer
// ("--apply-update <pid> <target>"). Platform-neutral; the signature check is the platform's.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kx/services/updater/updater.h"

namespace kx::updater {

inline constexpr std::size_t kMaxDownloadBytes = 100u << 20;
inline constexpr std::size_t kMinInstallerBytes = 1'000'000;
inline constexpr std::string_view kDownloadFileName = "Velloran_update_new.exe";
inline constexpr std::string_view kCanonicalExeName = "Velloran.exe";

// `installer_url` with "_t=<seconds>" appended after "&" when it holds a "?", else after "?".
[[nodiscard]] std::string download_request_url(std::string_view installer_url, std::int64_t now_utc_secs);

// At least `kMinInstallerBytes` beginning with "MZ"; else the refusal in the language asked.
[[nodiscard]] std::expected<void, std::string> check_installer_body(std::string_view body, bool english);

// The file the update replaces: "Velloran.exe" beside `exe` when the name of `exe` begins with
// "velloran" and ends with ".exe" (ASCII case ignored) but is not "velloran.exe", else `exe`.
[[nodiscard]] std::filesystem::path update_target_path(const std::filesystem::path& exe);

// `target` with its extension replaced by "exe.old".
[[nodiscard]] std::filesystem::path update_aside_path(const std::filesystem::path& target);

// A file held open for reading, without write or delete sharing, until this object goes.
class HeldFile {
public:
    virtual ~HeldFile() = default;
};

// What a signature check found.
struct SignatureFacts {
    bool trusted = false;    // signed, and the signature verifies to a trusted root
    std::string error;       // why not, when not trusted
    std::string signer_der;  // the signing certificate; empty when none was found
};

// The platform's half of the verification.
class UpdateFileCheck {
public:
    virtual ~UpdateFileCheck() = default;
    [[nodiscard]] virtual std::expected<std::unique_ptr<HeldFile>, std::string> hold(
        const std::filesystem::path& file) = 0;
    // Of the bytes read through the hold: 64 lower-case hex digits.
    [[nodiscard]] virtual std::expected<std::string, std::string> sha256_hex(HeldFile& file) = 0;
    [[nodiscard]] virtual SignatureFacts signature(HeldFile& file) = 0;
    // The running executable's signature (`signer_der` empty: it is not signed).
    [[nodiscard]] virtual SignatureFacts running_signature() = 0;
};

// The Authenticode check (WinVerifyTrust) in the product; the native build's refuses every file.
[[nodiscard]] std::unique_ptr<UpdateFileCheck> make_update_file_check();

// The decision: the manifest's `wanted_sha256` (when not empty) equals the file's, the signature
// is trusted, and a signed running program has the very same signer. The reason otherwise.
[[nodiscard]] std::expected<void, std::string> judge_update_file(std::string_view file_sha256,
                                                                 std::string_view wanted_sha256,
                                                                 const SignatureFacts& file,
                                                                 const SignatureFacts& running);

// Holds `file` and judges it; the hold on success, "更新文件校验失败：{}" (by `english`) else.
[[nodiscard]] std::expected<std::unique_ptr<HeldFile>, std::string> verify_update_file(
    UpdateFileCheck& check,
    const std::filesystem::path& file,
    std::string_view wanted_sha256,
    bool english);

struct UpdateDownload {
    std::string installer_url;
    std::string sha256;  // the manifest's; empty: none
};

using ProcessStart = std::function<std::expected<void, std::string>(const std::filesystem::path& program,
                                                                    std::span<const std::string> args)>;

struct UpdateDownloadDeps {
    // Empty: `build_http_agent` with the proxy settings of `read_net_settings`.
    UpdateAgentFactory build_agent;
    // Empty: the system clock.
    std::function<std::int64_t()> now_utc_secs;
    std::filesystem::path temp_folder;
    std::filesystem::path exe;         // the running executable
    std::uint32_t pid = 0;             // this process
    UpdateFileCheck* check = nullptr;  // required; not owned
    ProcessStart start;                // required: starts without waiting
    bool english = false;
};

// Blocking. None: the replacer was started (the caller ends the program); else the failure
// text. Nothing is written when the body is refused; a file that fails its verification is
// removed and nothing is started.
[[nodiscard]] std::optional<std::string> download_update(const UpdateDownload& job, const UpdateDownloadDeps& deps);

}  // namespace kx::updater
