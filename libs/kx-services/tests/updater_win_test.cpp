// The update check under Wine, through WinHTTP, against the loopback update site of
// tests/update_fakes.py (started with the network tests' servers; KX_NET_SERVERS names their
// ports file): the request the site sees, an error status, a silent site and an untrusted
// certificate; and the download with the real Authenticode check of the copies that
// tests/sign_fixture.sh made of this very program (signed, tampered, unsigned, signed by a key no
// store trusts), the replacer's start recorded.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/crypto.h"
#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/json/reader.h"
#include "kx/core/paths.h"
#include "kx/services/net/http_agent.h"
#include "kx/services/updater/download.h"
#include "kx/services/updater/updater.h"
#include "kx/testing/net_servers.h"
#include "kx/testing/temp_dir.h"

#include <windows.h>

namespace kx::updater {
namespace {

using std::chrono::seconds;

// One request as the site recorded it. A member stays empty when the record has no such key.
struct Seen {
    std::string method;
    std::string target;
    std::string user_agent;
    std::string cache_control;
};

bool is_digits(std::string_view text) {
    // The empty text needs its own check, since a search for a non-digit finds nothing in it
    // either.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

class UpdaterWinTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. The call of requests() at the end is
    // made for its side effect: it clears what earlier tests left at the site, so that later
    // counts start from zero.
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
            // ASSERT macros return without a value and cannot stand in a function that has a
            // result, so the failure is recorded here and an empty list goes back.
            ADD_FAILURE() << "no record: " << (r ? std::to_string(r->status) : r.error().text);
            return seen;
        }
        json::JsonReader reader(r->body);
        // The reader uses this flag to tell the first element from later ones, so each nesting
        // level has its own; member_first starts anew for each object.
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
                    // A value must be read or skipped before the next member can be asked for.
                    reader.skip_value();
                }
            }
            seen.push_back(std::move(s));
        }
        // No step in the loops looks for errors; the reader is asked once, when they have ended.
        EXPECT_TRUE(reader.ok()) << reader.error();
        return seen;
    }

    kx::testing::NetServers servers_;
};

TEST_F(UpdaterWinTest, TheSiteSeesTheManifestRequestWithBothHeadersOverTls) {
    // Just the address is given, so the agent and the clock are the defaults of the updater, not
    // fakes.
    const UpdateCheck newer = check_for_update({.manifest_url = url("update_site", "/version.js")});
    ASSERT_TRUE(newer) << newer.error();
    ASSERT_TRUE(newer->has_value());
    EXPECT_EQ((*newer)->version, "2.5.0");
    EXPECT_EQ(update_installer_url(**newer), "https://localhost/Velloran-2.5.0.exe");

    // Read before the second check below, which would otherwise add a request to the record and
    // break the count of one.
    const std::vector<Seen> seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    const std::string prefix = "/version.js?t=";
    // The next line cuts the prefix off with substr, which throws when the target is shorter than
    // the prefix.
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
    // An empty piece matches every message: for the silent site and the untrusted certificate any
    // error text will do. The last row is answered properly, but its manifest names an address
    // that is neither http nor https.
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

// The signed copies lie beside the servers' ports file.
std::filesystem::path update_files() {
    // Without the variable this becomes a relative path. SetUp of the download tests looks for the
    // signed copy there and prints the path when it is missing.
    const std::optional<std::string> ports = core::get_env("KX_NET_SERVERS");
    return core::path_from_utf8(ports.value_or("")).parent_path() / "update-files";
}

std::string sha256_of_file(const std::filesystem::path& path) {
    const std::string bytes = core::read_file(path).value_or("");
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return crypto::to_hex(crypto::sha256(data).value());
}

class UpdateDownloadWinTest : public UpdaterWinTest {
protected:
    struct Start {
        std::filesystem::path program;
        std::vector<std::string> args;
        bool staged_held = false;  // the file could not be opened for writing at the start
    };

    void SetUp() override {
        UpdaterWinTest::SetUp();
        ASSERT_TRUE(core::path_exists(update_files() / "tests-signed.exe")) << update_files();
        // Any text will do for the running program; the refusal test reads it back to see that the
        // file was left alone.
        kx::testing::write_text(exe_, "running");
    }

    // Runs download_update against the site with the real signature check. nullopt means that the
    // replacer was started; a text says why it was not.
    std::optional<std::string> download(const std::string& file, const std::string& sha) {
        const UpdateDownloadDeps deps{
            .build_agent =
                [](seconds connect, seconds request, std::string user_agent) {
                    return net::build_http_agent(config::ProxyCfg{.mode = "off", .url = ""}, connect, request,
                                                 std::move(user_agent));
                },
            .now_utc_secs = {},
            .temp_folder = temp_.path(),
            .exe = exe_,
            .pid = 77,
            .check = check_.get(),
            .start = [this](const std::filesystem::path& program,
                            std::span<const std::string> args) -> std::expected<void, std::string> {
                // Tried while the updater is still inside its start step. The open shares reading
                // and writing, so it fails when another handle denies writers. A missing file
                // would count as held too; the digest of the staged file, checked afterwards,
                // rules that out.
                const HANDLE h = CreateFileW(program.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                const bool held = h == INVALID_HANDLE_VALUE;
                if (!held) {
                    CloseHandle(h);
                }
                starts_.push_back({program, {args.begin(), args.end()}, held});
                return {};
            },
        };
        return download_update({.installer_url = url("update_site", ("/files/" + file).c_str()), .sha256 = sha}, deps);
    }

    std::filesystem::path staged() const { return temp_ / "Velloran_update_new.exe"; }

    // Declared before exe_, whose initial value is built from it.
    kx::testing::TempDir temp_{"update-download-win"};
    std::filesystem::path exe_ = temp_ / "app/Velloran.exe";
    std::unique_ptr<UpdateFileCheck> check_ = make_update_file_check();
    std::vector<Start> starts_;
};

TEST_F(UpdateDownloadWinTest, ASignedFileWithItsDigestIsWrittenHeldAndStarted) {
    const std::string sha = sha256_of_file(update_files() / "tests-signed.exe");
    EXPECT_EQ(download("tests-signed.exe", sha), std::nullopt);
    ASSERT_EQ(starts_.size(), 1u);
    EXPECT_EQ(starts_[0].program, staged());
    EXPECT_EQ(starts_[0].args, (std::vector<std::string>{"--apply-update", "77", core::path_to_utf8(exe_)}));
    EXPECT_TRUE(starts_[0].staged_held) << "the file could be written while the replacer started";
    EXPECT_EQ(sha256_of_file(staged()), sha);
    // Released after the start.
    const HANDLE h = CreateFileW(staged().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // With no digest in the manifest the signature check decides alone, and the staged file of the
    // first run may be replaced.
    EXPECT_EQ(download("tests-signed.exe", ""), std::nullopt) << "a manifest without a digest";
}

TEST_F(UpdateDownloadWinTest, ATamperedUnsignedOrUntrustedFileStartsNothing) {
    const std::string signed_sha = sha256_of_file(update_files() / "tests-signed.exe");
    struct Case {
        const char* file;
        std::string sha;
        const char* reason;  // a piece of the failure
    };
    // The tampered copy fails both checks, and its first row shows that the digest is compared
    // first; without a digest the signature stops it. In the last row the signature is good but
    // the digest belongs to other content, so neither check makes up for the other.
    const Case cases[] = {
        {"tests-tampered.exe", signed_sha, "is not the manifest's"},
        {"tests-tampered.exe", "", "the signature is not trusted"},
        {"tests-unsigned.exe", "", "the signature is not trusted"},
        {"tests-stranger.exe", "", "the signature is not trusted"},
        {"tests-signed.exe", std::string(64, '0'), "is not the manifest's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.sha);
        const std::optional<std::string> error = download(c.file, c.sha);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->starts_with("更新文件校验失败：")) << *error;
        EXPECT_NE(error->find(c.reason), std::string::npos) << *error;
        // A refused file must not stay under the name the replacer is started from.
        EXPECT_FALSE(core::path_exists(staged()));
    }
    EXPECT_TRUE(starts_.empty());
    EXPECT_EQ(core::read_file(exe_).value_or(""), "running");
}

}  // namespace
}  // namespace kx::updater
