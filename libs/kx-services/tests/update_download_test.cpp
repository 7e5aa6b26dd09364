/*
 * Drives the update download from the address to the start of the replacer, with the network, the
 * signature check and the process start all replaced by recording fakes. The fixture's fields are
 * both the input and the record: a test sets the answer, the check's verdict or the start failure,
 * calls run(), and then inspects requests, starts and the files in a temporary folder. A run asks
 * the site, judges the body, stages it under a fixed name, verifies it while it is held and starts
 * it with the process id and the path to replace. The remaining tests take the naming and judging
 * rules on their own, without a download.
 */
#include "kx/services/updater/download.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/crypto.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/testing/temp_dir.h"

namespace kx::updater {
namespace {

namespace fs = std::filesystem;
using net::HttpRequest;
using net::HttpResult;

// size is the length of the whole body, because start overwrites the first bytes instead of being
// added: 999'999 gives "MZ" and 999,997 filler bytes.
std::string installer_body(std::size_t size, std::string_view start = "MZ") {
    std::string body(size, 'x');
    body.replace(0, start.size(), start);
    return body;
}

std::string sha256_of(std::string_view bytes) {
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return crypto::to_hex(crypto::sha256(data).value());
}

// Reads the held file's bytes like the platform's check, with a signature verdict set by the test.
class FakeCheck final : public UpdateFileCheck {
public:
    // By default the file is trusted and the running program has no signer, a pair that passes the
    // check, so a test sets only the fact it wants to fail.
    SignatureFacts file{.trusted = true, .signer_der = "signer-a"};
    SignatureFacts running;
    int holds_alive = 0;

    // Takes the bytes once, at the time of the hold, so the digest is that of the held content. A
    // file that cannot be read passes its error on, and no hold is counted.
    std::expected<std::unique_ptr<HeldFile>, std::string> hold(const fs::path& path) override {
        std::expected<std::string, std::string> bytes = core::read_file(path);
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        return std::make_unique<Held>(*this, std::move(*bytes));
    }
    std::expected<std::string, std::string> sha256_hex(HeldFile& held) override {
        // The cast relies on hold() being the one source of HeldFile objects for this check.
        return sha256_of(static_cast<Held&>(held).bytes);
    }
    SignatureFacts signature(HeldFile&) override { return file; }
    SignatureFacts running_signature() override { return running; }

private:
    // Counts itself in on construction and out on destruction, which makes the lifetime of the
    // hold visible to the tests. It refers back to its check, which must therefore outlive it.
    struct Held final : HeldFile {
        Held(FakeCheck& c, std::string b) : check(c), bytes(std::move(b)) { ++check.holds_alive; }
        ~Held() override { --check.holds_alive; }
        FakeCheck& check;
        std::string bytes;
    };
};

struct Started {
    fs::path program;
    std::vector<std::string> args;
    int holds_alive = 0;  // of the check, at the moment of the start
};

// One site answer, a temporary folder, the fake check and a recording start.
class UpdateDownloadTest : public ::testing::Test {
protected:
    // The default answer has the smallest accepted size and the right start, so run() succeeds
    // unless a test changes something.
    HttpResult answer = net::HttpResponse{.status = 200, .body = installer_body(kMinInstallerBytes)};
    std::vector<HttpRequest> requests;
    std::vector<std::chrono::seconds> timeouts;
    std::vector<std::string> user_agents;
    std::vector<Started> starts;
    std::optional<std::string> start_failure;
    FakeCheck check;
    testing::TempDir dir{"update-download"};
    // The program lies in a folder of its own below the temporary one, apart from the staged file,
    // so a test can tell a replaced program from a downloaded one.
    fs::path exe = dir / "app" / "Velloran.exe";

    void SetUp() override { testing::write_text(exe, "running"); }

    // Called anew for every run, so it takes up exe as it stands then; a test that renames the
    // program must set exe before run().
    UpdateDownloadDeps deps() {
        return {
            .build_agent =
                [this](std::chrono::seconds connect, std::chrono::seconds request, std::string user_agent) {
                    // Every agent adds two entries, connect and then request, so indexes 0 and 1
                    // belong to the first agent.
                    timeouts.push_back(connect);
                    timeouts.push_back(request);
                    user_agents.push_back(user_agent);
                    return net::HttpAgent(std::make_unique<Exchange>(*this), request, std::nullopt);
                },
            .now_utc_secs = [] { return std::int64_t{1767225600}; },
            .temp_folder = dir.path(),
            .exe = exe,
            .pid = 4321,
            .check = &check,
            .start = [this](const fs::path& program,
                            std::span<const std::string> args) -> std::expected<void, std::string> {
                // Recorded before the failure is returned, so a refused start is listed too. The
                // hold count is copied here because it has changed again by the time run()
                // returns.
                starts.push_back({program, {args.begin(), args.end()}, check.holds_alive});
                if (start_failure) {
                    return std::unexpected(*start_failure);
                }
                return {};
            },
        };
    }

    // std::nullopt means that the replacer was started; otherwise the value is the text of the
    // error. An empty sha stands for a manifest without a digest.
    std::optional<std::string> run(std::string url = "https://h/a", std::string sha = "") {
        return download_update({.installer_url = std::move(url), .sha256 = std::move(sha)}, deps());
    }

    fs::path staged() const { return dir / "Velloran_update_new.exe"; }

private:
    class Exchange final : public net::HttpExchange {
    public:
        explicit Exchange(UpdateDownloadTest& t) : t_(t) {}
        // Returns a copy of the fixture's current answer, so one test can go through several
        // answers by assigning to it between runs.
        HttpResult exchange(const HttpRequest& request, net::SteadyTime) override {
            t_.requests.push_back(request);
            return t_.answer;
        }

    private:
        UpdateDownloadTest& t_;
    };
};

TEST_F(UpdateDownloadTest, TheRequestCarriesTheCacheBusterHeadersAndTheLimit) {
    struct Case {
        const char* installer;
        const char* requested;
    };
    // The time is appended with "&" where the address already has a query and with "?" where it
    // has none.
    const Case cases[] = {
        {"https://h/a?x=1", "https://h/a?x=1&_t=1767225600"},
        {"https://h/a", "https://h/a?_t=1767225600"},
        {"HTTPS://h/a", "https://h/a?_t=1767225600"},  // the agent writes the scheme in lower case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installer);
        // Only the requests are cleared between the rows; the time-outs and User-Agents pile up,
        // which is why the checks after the loop look at the first entries.
        requests.clear();
        EXPECT_EQ(run(c.installer), std::nullopt);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].url, c.requested);
        EXPECT_EQ(net::find_header(requests[0].headers, "Cache-Control"), "no-cache");
        // 100 x 1024 x 1024 bytes.
        EXPECT_EQ(requests[0].max_body_bytes, 104'857'600u);
    }
    EXPECT_EQ(timeouts.front(), std::chrono::seconds(10));
    EXPECT_EQ(timeouts[1], std::chrono::seconds(90));
    EXPECT_EQ(user_agents.front(), "Velloran/2.4.7");
    // A clock before 1970 gives a negative count, which is raised to 0 so that the address stays
    // well formed.
    EXPECT_EQ(download_request_url("https://h/a", -3), "https://h/a?_t=0");
}

TEST_F(UpdateDownloadTest, AnAddressWithoutHttpsFailsBeforeAnyRequest) {
    // The last address differs only by its leading blank: the input is not trimmed, so it does not
    // count as https.
    for (const char* url : {"http://h/a.exe", "file:///C:/a.exe", "", "ftp://h/a.exe", " https://h/a.exe"}) {
        SCOPED_TRACE(url);
        EXPECT_NE(run(url), std::nullopt);
    }
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(timeouts.empty()) << "an agent was built";
    EXPECT_TRUE(starts.empty());
    EXPECT_FALSE(core::path_exists(staged()));
}

TEST_F(UpdateDownloadTest, BodiesTooShortNotAnExecutableOrOverTheLimitWriteNothing) {
    const std::string refusal = "下载的文件不是有效的 Windows 可执行程序";
    struct Case {
        const char* name;
        HttpResult answer;
        std::string error;
    };
    // Each row breaks one condition and keeps the others: the "ZM" body is long enough, and the
    // 404 carries a body that would pass on its own, so only the status can refuse it. An error of
    // the request itself comes through word for word.
    const Case cases[] = {
        {"999,999 bytes", net::HttpResponse{.status = 200, .body = installer_body(999'999)}, refusal},
        {"no MZ", net::HttpResponse{.status = 200, .body = installer_body(kMinInstallerBytes, "ZM")}, refusal},
        {"empty", net::HttpResponse{.status = 200}, refusal},
        {"over the limit",
         std::unexpected(net::HttpError{.kind = net::HttpErrorKind::TooLarge,
                                        .text = "the response body is larger than 104857600 bytes"}),
         "the response body is larger than 104857600 bytes"},
        {"status", net::HttpResponse{.status = 404, .reason = "Not Found", .body = installer_body(kMinInstallerBytes)},
         "HTTP status 404 (Not Found)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer = c.answer;
        EXPECT_EQ(run(), c.error);
        EXPECT_FALSE(core::path_exists(staged()));
    }
    EXPECT_TRUE(starts.empty());

    answer = net::HttpResponse{.status = 200, .body = installer_body(999'999)};
    // The lambda is called on the spot to change one field of the usual deps. The body is the one
    // from the first row, so the refusal is the same and only its language differs.
    EXPECT_EQ(download_update({.installer_url = "https://h/a"},
                              [this] {
                                  UpdateDownloadDeps d = deps();
                                  d.english = true;
                                  return d;
                              }()),
              "Downloaded file is not a valid Windows executable");
}

TEST_F(UpdateDownloadTest, AnAcceptedBodyIsWrittenAndStartedAsTheReplacerWhileHeld) {
    const std::string body = installer_body(kMinInstallerBytes);
    answer = net::HttpResponse{.status = 200, .body = body};
    // Passes the true digest of the body, so the digest comparison runs and succeeds here instead
    // of being skipped.
    EXPECT_EQ(run("https://h/a", sha256_of(body)), std::nullopt);
    EXPECT_EQ(core::read_file(staged()).value_or(""), body);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].program, staged());
    // The replacer is the downloaded file itself; its arguments name the process id of the running
    // program and, as UTF-8, the path it is to replace.
    EXPECT_EQ(starts[0].args, (std::vector<std::string>{"--apply-update", "4321", core::path_to_utf8(exe)}));
    // The hold has to span both the verification and the start: if it ended in between, the file
    // that starts might no longer be the one that was checked.
    EXPECT_EQ(starts[0].holds_alive, 1) << "the file was not held while the replacer started";
    EXPECT_EQ(check.holds_alive, 0);
    // The program already has its canonical name, so the download leaves it where it is and the
    // exchange is left to the replacer.
    EXPECT_EQ(core::read_file(exe).value_or(""), "running");  // installed in place: nothing moved
}

TEST_F(UpdateDownloadTest, AFileThatFailsItsVerificationIsRemovedAndNothingStarts) {
    const std::string body = installer_body(kMinInstallerBytes);
    answer = net::HttpResponse{.status = 200, .body = body};
    // Same length and same start, with one different byte at the end, so the size and "MZ" checks
    // pass and only the digest can refuse.
    std::string changed = body;
    changed.back() = 'y';
    struct Case {
        const char* name;
        std::string sha;
        SignatureFacts file;
        SignatureFacts running;
        const char* reason;
    };
    // The unsigned row names no digest, so its refusal comes from the signature. The last row has
    // the right digest and two trusted signatures, which leaves the differing signers as the only
    // reason.
    const Case cases[] = {
        {"one byte off", sha256_of(changed), {.trusted = true, .signer_der = "a"}, {}, "is not the manifest's"},
        {"unsigned", "", {.trusted = false, .error = "not signed (0x800B0100)"}, {}, "not signed (0x800B0100)"},
        {"other signer",
         sha256_of(body),
         {.trusted = true, .signer_der = "b"},
         {.trusted = true, .signer_der = "a"},
         "the signer is not the running program's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check.file = c.file;
        check.running = c.running;
        const std::optional<std::string> error = run("https://h/a", c.sha);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->starts_with("更新文件校验失败：")) << *error;
        // Looks for the reason anywhere in the text, because it follows the fixed prefix checked
        // above.
        EXPECT_NE(error->find(c.reason), std::string::npos) << *error;
        EXPECT_FALSE(core::path_exists(staged()));
    }
    EXPECT_TRUE(starts.empty());
    // The hold is released when the check refuses the file, too.
    EXPECT_EQ(check.holds_alive, 0);
}

TEST(UpdateTargetTest, TheCanonicalNameOnlyReplacesAVersionedCopy) {
    const fs::path dir = core::path_from_utf8("/d/app");
    struct Case {
        const char* name;
        const char* target;
    };
    // Names are compared without regard to case. A name that starts with "Velloran" and ends in
    // ".exe" is mapped to the canonical one, but "VELLORAN.EXE" already is that name and keeps its
    // spelling. Without the extension, or with other letters in front, a name stays as it is.
    const Case cases[] = {
        {"Velloran.exe", "Velloran.exe"},     {"VELLORAN.EXE", "VELLORAN.EXE"},     {"tool.exe", "tool.exe"},
        {"Velloran-2.5.exe", "Velloran.exe"}, {"velloran (1).EXE", "Velloran.exe"}, {"Velloran-2.5", "Velloran-2.5"},
        {"MyVelloran.exe", "MyVelloran.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(update_target_path(dir / c.name), dir / c.target);
    }
    EXPECT_EQ(update_target_path(core::path_from_utf8("Velloran-2.5.exe")), core::path_from_utf8("Velloran-2.5.exe"))
        << "a bare name has no folder to put the canonical name in";
    // The suffix is added after the whole name and does not take the place of ".exe".
    EXPECT_EQ(update_aside_path(dir / "Velloran.exe"), dir / "Velloran.exe.old");
}

TEST_F(UpdateDownloadTest, AVersionedCopyInstallsTheCanonicalNameAndAFailedStartPutsItBack) {
    const fs::path app = dir / "app";
    exe = app / "Velloran-2.5.exe";
    testing::write_text(exe, "versioned");
    // A leftover from an earlier update must not block the move: the versioned copy is to take its
    // place.
    testing::write_text(app / "Velloran.exe.old", "stale");
    EXPECT_EQ(run(), std::nullopt);
    ASSERT_EQ(starts.size(), 1u);
    // The replacer is given the canonical path, although no file of that name exists in the folder
    // yet.
    EXPECT_EQ(starts[0].args.back(), core::path_to_utf8(app / "Velloran.exe"));
    EXPECT_FALSE(core::path_exists(exe));
    // The versioned copy was moved aside under the canonical name plus ".old", not under its own
    // name.
    EXPECT_EQ(core::read_file(app / "Velloran.exe.old").value_or(""), "versioned");

    // Brings the folder back to its state before the first run, so that the second run starts with
    // the versioned copy in place and nothing aside.
    core::remove_quietly(app / "Velloran.exe.old");
    testing::write_text(exe, "versioned");
    start_failure = "the replacer did not start";
    EXPECT_EQ(run(), "the replacer did not start");
    // The move aside comes before the start, so a failed start has to undo it; otherwise the user
    // would be left without a program under the old name.
    EXPECT_EQ(core::read_file(exe).value_or(""), "versioned");
    EXPECT_FALSE(core::path_exists(app / "Velloran.exe.old"));
}

TEST(UpdateJudgeTest, DigestSignatureAndSigner) {
    const SignatureFacts signed_a{.trusted = true, .signer_der = "a"};
    const SignatureFacts signed_b{.trusted = true, .signer_der = "b"};
    const SignatureFacts unsigned_file{.trusted = false, .error = "not signed"};
    const std::string sha(64, 'a');
    struct Case {
        const char* name;
        std::string wanted;
        SignatureFacts file;
        SignatureFacts running;
        bool accepted;
    };
    // An empty wanted digest skips the digest comparison, and an empty signer of the running
    // program skips the signer comparison. The digest matches without regard to case. An equal
    // signer does not make up for an untrusted file. The last row shows that the running program's
    // signer binds even when its own signature is not trusted: "b" against "a" is refused.
    const Case cases[] = {
        {"no digest wanted, unsigned program", "", signed_b, {}, true},
        {"digest in capitals", std::string(64, 'A'), signed_a, signed_a, true},
        {"digest differs", std::string(64, 'b'), signed_a, {}, false},
        {"untrusted", sha, unsigned_file, {}, false},
        {"untrusted with the same signer", sha, {.trusted = false, .signer_der = "a"}, signed_a, false},
        {"other signer", sha, signed_b, signed_a, false},
        {"signed program, untrusted but signed", sha, signed_b, {.trusted = false, .signer_der = "a"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only acceptance is compared here; the wording of the reasons is covered by the download
        // test above.
        EXPECT_EQ(judge_update_file(sha, c.wanted, c.file, c.running).has_value(), c.accepted);
    }
}

}  // namespace
}  // namespace kx::updater
