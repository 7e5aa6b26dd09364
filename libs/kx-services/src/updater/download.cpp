/*
 * Downloads an update's installer, checks it and starts it to replace the running program.
 * download_update drives the steps in order: fetch the body into memory, test its size and first
 * bytes, write it to the temporary folder, verify the written file, then start it.
 * verify_update_file gathers the facts through the platform's UpdateFileCheck and leaves the
 * verdict to judge_update_file, which touches no file. A failed step ends the job with an error
 * text; an empty optional means the replacer has started.
 */
#include "kx/services/updater/download.h"

#include <chrono>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "kx/core/app_info.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/services/net/proxy.h"

namespace kx::updater {
namespace {

namespace fs = std::filesystem;

std::string_view pick(bool english, std::string_view zh, std::string_view en) {
    return english ? en : zh;
}

// A clock set before 1970 gives a negative count, which becomes 0 so that the number put in the
// URL has no sign.
std::int64_t system_utc_secs() {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return secs < 0 ? 0 : secs;
}

net::HttpAgent default_agent(std::chrono::seconds connect, std::chrono::seconds request, std::string user_agent) {
    return net::build_http_agent(net::read_net_settings(), connect, request, std::move(user_agent));
}

// The file name as UTF-8; none when it is not valid text.
std::optional<std::string> name_text(const fs::path& path) {
    try {
        std::string name = core::path_to_utf8(path.filename());
        if (!core::is_valid_utf8(name)) {
            return std::nullopt;
        }
        return name;
    } catch (...) {
        return std::nullopt;
    }
}

// Returns the whole body in memory, or an error text for a transport failure or a status outside
// 200 to 299.
std::expected<std::string, std::string> fetch(const UpdateDownload& job, const UpdateDownloadDeps& deps) {
    // An unset factory falls back to default_agent. The conditional yields a temporary, which the
    // reference keeps alive until the function returns.
    const UpdateAgentFactory& build = deps.build_agent ? deps.build_agent : UpdateAgentFactory(default_agent);
    net::HttpAgent agent = build(net::kUpdateDownloadTimeouts.connect, net::kUpdateDownloadTimeouts.request,
                                 std::string(core::kAppName) + "/" + std::string(core::kAppVersion));
    const std::int64_t now = deps.now_utc_secs ? std::max<std::int64_t>(deps.now_utc_secs(), 0) : system_utc_secs();
    net::HttpRequest request{.url = download_request_url(job.installer_url, now), .max_body_bytes = kMaxDownloadBytes};
    request.headers.push_back({"Cache-Control", "no-cache"});
    net::HttpResult result = agent.send(request);
    if (!result) {
        return std::unexpected(result.error().text);
    }
    if (result->status < 200 || result->status > 299) {
        // The reason phrase may be empty, so the parentheses are added just when there is one:
        // "HTTP status 404 (Not Found)" or plain "HTTP status 404".
        std::string text = "HTTP status " + std::to_string(result->status);
        if (!result->reason.empty()) {
            text += " (" + result->reason + ")";
        }
        return std::unexpected(text);
    }
    return std::move(result->body);
}

// Moves the running file out of the way of `target`; whether it was moved.
bool move_running_file_aside(const fs::path& exe, const fs::path& target) {
    const fs::path old = update_aside_path(target);
    core::remove_quietly(old);
    std::error_code ec;
    fs::rename(exe, old, ec);
    return !ec;
}

}  // namespace

// Adds the time as a query value, so that a cache between here and the server sees a new address.
// At second 5, "a.exe" becomes "a.exe?_t=5" and "a.exe?x=1" becomes "a.exe?x=1&_t=5".
std::string download_request_url(std::string_view installer_url, std::int64_t now_utc_secs) {
    std::string url(installer_url);
    url += installer_url.find('?') != std::string_view::npos ? "&_t=" : "?_t=";
    url += std::to_string(std::max<std::int64_t>(now_utc_secs, 0));
    return url;
}

// A cheap first test before anything reaches the disk: an error page sent with status 200 lacks
// the "MZ" that opens a Windows executable. It proves nothing about origin, which is left to
// verify_update_file.
std::expected<void, std::string> check_installer_body(std::string_view body, bool english) {
    if (body.size() < kMinInstallerBytes || !body.starts_with("MZ")) {
        return std::unexpected(std::string(pick(english, "下载的文件不是有效的 Windows 可执行程序",
                                                "Downloaded file is not a valid Windows executable")));
    }
    return {};
}

// Chooses the path the new program will have. A file whose name starts with the app name and ends
// in ".exe" moves to the canonical name in the same folder; one the user named otherwise, or whose
// name is not valid text, keeps its path.
fs::path update_target_path(const fs::path& exe) {
    const std::optional<std::string> name = name_text(exe);
    if (!name) {
        return exe;
    }
    const std::string lower = core::ascii_lower(*name);
    // Compared without ASCII case, so a file that differs from the canonical name just in case
    // keeps its own path and download_update has nothing to move.
    if (lower == core::ascii_lower(kCanonicalExeName)) {
        return exe;
    }
    if (lower.starts_with(core::ascii_lower(core::kAppName)) && lower.ends_with(".exe") && exe.has_parent_path()) {
        return exe.parent_path() / core::path_from_utf8(kCanonicalExeName);
    }
    return exe;
}

fs::path update_aside_path(const fs::path& target) {
    fs::path old = target;
    // The new extension replaces ".exe" and the dot is supplied: "Foo.exe" becomes "Foo.exe.old".
    old.replace_extension("exe.old");
    return old;
}

std::expected<void, std::string> judge_update_file(std::string_view file_sha256,
                                                   std::string_view wanted_sha256,
                                                   const SignatureFacts& file,
                                                   const SignatureFacts& running) {
    // An empty wanted hash means the manifest gave none, and the signature alone decides. Both
    // sides are lowered because hex digits may come in either case.
    if (!wanted_sha256.empty() && core::ascii_lower(wanted_sha256) != core::ascii_lower(file_sha256)) {
        return std::unexpected("sha256 " + std::string(file_sha256) + " is not the manifest's " +
                               std::string(wanted_sha256));
    }
    if (!file.trusted) {
        return std::unexpected("the signature is not trusted: " + (file.error.empty() ? "unknown" : file.error));
    }
    // A trusted signature says who signed, not that it is the same signer, so the certificates are
    // compared byte by byte whenever the running program has one.
    if (!running.signer_der.empty() && file.signer_der != running.signer_der) {
        return std::unexpected("the signer is not the running program's");
    }
    return {};
}

// Hash and signature are taken from the one held file, so both describe the same bytes. The caller
// must keep the returned object for as long as the verdict has to stay true of the file; dropping
// it ends the hold.
std::expected<std::unique_ptr<HeldFile>, std::string> verify_update_file(UpdateFileCheck& check,
                                                                         const fs::path& file,
                                                                         std::string_view wanted_sha256,
                                                                         bool english) {
    const auto failed = [english](std::string_view reason) {
        return std::unexpected(core::fill_template(
            pick(english, "更新文件校验失败：{}", "Update file verification failed: {}"), {reason}));
    };
    std::expected<std::unique_ptr<HeldFile>, std::string> held = check.hold(file);
    if (!held) {
        return failed(held.error());
    }
    const std::expected<std::string, std::string> digest = check.sha256_hex(**held);
    if (!digest) {
        return failed(digest.error());
    }
    const SignatureFacts signature = check.signature(**held);
    const SignatureFacts running = check.running_signature();
    if (std::expected<void, std::string> verdict = judge_update_file(*digest, wanted_sha256, signature, running);
        !verdict) {
        return failed(verdict.error());
    }
    return held;
}

// Returns nothing on success and an error text otherwise. deps.check and deps.start must be set,
// since neither has a fallback here, unlike the agent factory and the clock.
std::optional<std::string> download_update(const UpdateDownload& job, const UpdateDownloadDeps& deps) {
    // Only what the HTTP client fetches with a checked certificate is run.
    if (!core::starts_with_ascii_ci(job.installer_url, "https://")) {
        return std::string(
            pick(deps.english, "安装程序地址不是 https:// 地址", "The installer address is not https://"));
    }
    std::expected<std::string, std::string> body = fetch(job, deps);
    if (!body) {
        return body.error();
    }
    if (std::expected<void, std::string> fit = check_installer_body(*body, deps.english); !fit) {
        return fit.error();
    }
    const fs::path staged = deps.temp_folder / core::path_from_utf8(kDownloadFileName);
    if (std::expected<void, std::string> written = core::write_file_flushed(staged, *body); !written) {
        // A failed write may leave part of the file behind.
        core::remove_quietly(staged);
        return written.error();
    }
    // The installer is on disk now and verification may read it back whole, so the memory is given
    // up first to avoid two copies at once.
    body->clear();
    body->shrink_to_fit();
    // Held from the check until the replacer has started: nobody may write or swap it meanwhile.
    std::expected<std::unique_ptr<HeldFile>, std::string> held =
        verify_update_file(*deps.check, staged, job.sha256, deps.english);
    if (!held) {
        core::remove_quietly(staged);
        return held.error();
    }
    const fs::path target = update_target_path(deps.exe);
    // When the target is the running file itself, nothing is moved here.
    const bool moved = target != deps.exe && move_running_file_aside(deps.exe, target);
    // The replacer is the downloaded program itself: it gets this process's id and the path to
    // install to.
    const std::vector<std::string> args{"--apply-update", std::to_string(deps.pid), core::path_to_utf8(target)};
    std::expected<void, std::string> started = deps.start(staged, args);
    // The hold ends only after the start attempt. Releasing it earlier would let the file change
    // between the check and the launch.
    held->reset();
    if (!started) {
        if (moved) {
            // Without a replacer nothing would put a program back under the running file's name.
            std::error_code ec;
            fs::rename(update_aside_path(target), deps.exe, ec);
        }
        return started.error();
    }
    return std::nullopt;
}

}  // namespace kx::updater
