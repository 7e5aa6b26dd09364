/*
 * Checks the updater from text to outcome. Small tests feed literal versions, manifests and
 * UpdateInfo values to the parsing, comparison, installer and prompt functions; the last two run
 * check_for_update as a whole, which joins an HTTP request, the manifest parser and the version
 * comparison. FakeSite takes the network's place there: its deps() builds agents whose exchange
 * records the request and returns a prepared answer. Many expected texts hold the running version
 * 2.4.7, so a new application version needs new expectations here.
 */
#include "kx/services/updater/updater.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/app_info.h"

namespace kx::updater {
namespace {

using net::HttpRequest;
using net::HttpResult;

TEST(UpdaterVersionTest, PartsAndComparisonWithTheRunningVersion) {
    // Leading letters v of either case, blanks and a suffix after the digits are dropped. Text
    // with no number at all gives the single part 0 rather than an empty list.
    EXPECT_EQ(parse_version_parts("v2.5.0"), (std::vector<std::uint32_t>{2, 5, 0}));
    EXPECT_EQ(parse_version_parts("2.4.7-beta"), (std::vector<std::uint32_t>{2, 4, 7}));
    EXPECT_EQ(parse_version_parts(" Vv2.4 "), (std::vector<std::uint32_t>{2, 4}));
    EXPECT_EQ(parse_version_parts(""), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(parse_version_parts("abc"), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(parse_version_parts("4294967295.4294967296"), (std::vector<std::uint32_t>{4294967295u, 0}));
    struct Case {
        const char* manifest;
        bool newer;
    };
    const Case cases[] = {
        {"2.4.7", false},  {"v2.4.7.0", false},        {"2.4.8", true}, {"3", true},       {"2.4.10", true},
        {"2.5-rc1", true}, {"2.4.99999999999", false}, {"2.4", false},  {"2.3.99", false}, {"beta", false},
        {"", false},
    };
    // The table above is right only for this version, so the test stops here when the
    // application's version moves.
    ASSERT_EQ(core::kAppVersion, "2.4.7");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        EXPECT_EQ(is_newer_version(c.manifest, core::kAppVersion), c.newer);
    }
}

TEST(UpdaterManifestTest, ScriptWrappersArraysAndErrors) {
    const std::expected<UpdateInfo, std::string> bare = parse_update_manifest(R"({"version":"2.5.0"})");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->version, "2.5.0");
    EXPECT_EQ(bare->url, update_website_url());  // the absent key's default
    // Comparing two expected objects also compares which side they hold, and bare is known to hold
    // a value, so a failed parse cannot pass here. The script text around the braces is cut away.
    EXPECT_EQ(parse_update_manifest(R"(var v = {"version":"2.5.0"};)"), bare);
    EXPECT_EQ(parse_update_manifest(" \n"
                                    R"({"version":"2.5.0"})"
                                    "\t\n"),
              bare);

    // In the array form the place decides the field: version first, then url. Fields past the end
    // of the array keep their defaults.
    const std::expected<UpdateInfo, std::string> array = parse_update_manifest(R"(["2.5.0","https://example.test/"])");
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(*array, (UpdateInfo{.version = "2.5.0", .url = "https://example.test/"}));
    // A key the parser does not know is skipped with its nested value, and the digest is turned to
    // lower case.
    const std::expected<UpdateInfo, std::string> full = parse_update_manifest(
        R"({"version":"2.5.0","url":"http://example.test/","download_url":"https://example.test/v.exe",)"
        R"("notes_zh":"修复","notes_en":"Fixes","extra":[1,{"a":2}],)"
        R"("sha256":"ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789"})");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(*full, (UpdateInfo{.version = "2.5.0",
                                 .url = "http://example.test/",
                                 .download_url = "https://example.test/v.exe",
                                 .notes_zh = "修复",
                                 .notes_en = "Fixes",
                                 .sha256 = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789"}));

    struct Case {
        const char* body;
        const char* error;  // a piece of the message
    };
    // The default address applies only to an absent url key; a url that is present but empty is
    // refused like a file path. A number is not taken as the version's text, and a repeated key is
    // an error, not a silent override.
    const Case cases[] = {
        {R"(} before {"version":"2.5.0")", ""},  // "}" only before the first "{": read whole
        {R"({"url":"https://example.test/"})", "missing field `version`"},
        {R"({"version":"2.5.0","version":"2.6.0"})", "duplicate field `version`"},
        {R"({"version":2.5})", ""},
        {"[]", "missing field `version`"},
        {R"(["2.5.0","https://a.test/","","","",""])", "trailing characters"},  // the array stays five texts
        {R"({"version":"2.5.0","url":"file:///C:/x.exe"})", "`url` is not an http:// or https:// address"},
        {R"({"version":"2.5.0","url":"C:\\Temp\\x.exe"})", "`url` is not an http:// or https:// address"},
        {R"({"version":"2.5.0","url":""})", "`url` is not an http:// or https:// address"},
        {R"({"version":"2.5.0","sha256":"abc"})", "`sha256` is not 64 hex digits"},
        {"", ""},
        {"not json", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const std::expected<UpdateInfo, std::string> parsed = parse_update_manifest(c.body);
        ASSERT_FALSE(parsed);
        EXPECT_FALSE(parsed.error().empty());
        // An empty piece is found at position 0 of every text, so rows with one ask only for a
        // failure with some message.
        EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
    }
}

TEST(UpdaterInstallerTest, OnlyAnHttpsInstallerIsOffered) {
    struct Case {
        const char* url;
        const char* download_url;
        std::optional<std::string> installer;
    };
    // Both addresses are trimmed first. A download_url that is not blank decides alone: in the row
    // with an http download_url the fitting url beside it is not used as a fallback. The .exe
    // ending matches in either case, and the address must be https.
    const Case cases[] = {
        {"https://example.test/Setup.EXE", "", "https://example.test/Setup.EXE"},
        {"  https://example.test/v.exe \t", " ", "https://example.test/v.exe"},
        {"https://example.test/", " https://example.test/dl/v.exe ", "https://example.test/dl/v.exe"},
        {"https://example.test/", "", std::nullopt},
        {"https://example.test/v.exe", "http://example.test/v.exe", std::nullopt},
        {"http://example.test/v.exe", "", std::nullopt},
        {"https://example.test/", "file:///C:/v.exe", std::nullopt},
        {"https://example.test/", "C:\\v.exe", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " | " + c.download_url);
        EXPECT_EQ(update_installer_url({.version = "2.5.0", .url = c.url, .download_url = c.download_url}),
                  c.installer);
    }
}

TEST(UpdaterPromptTest, BodiesInBothLanguages) {
    // The https address ends in .exe, so there is an installer and the prompt offers the automatic
    // update. The blank and the line break around the notes are trimmed before they are placed
    // between empty lines.
    const UpdateInfo installer{.version = "v2.5.0", .url = "https://example.test/v.exe", .notes_zh = " 修复\n"};
    EXPECT_EQ(
        update_prompt_text(installer, false),
        (UpdatePrompt{"发现新版本", "当前版本: v2.4.7\n最新版本: v2.5.0\n\n修复\n\n是否立即自动下载更新并重启软件？"}));
    // Only Chinese notes: the English body shows them.
    EXPECT_EQ(update_prompt_text(installer, true),
              (UpdatePrompt{"Update Available",
                            "Current Version: v2.4.7\nLatest Version: v2.5.0\n\n修复\n\n"
                            "Download, install update automatically, and restart now?"}));
    // No notes, no block; no installer, the website; "vv2.5" shows with one "v".
    const UpdateInfo page{.version = " vv2.5", .url = "https://example.test/", .notes_zh = " ", .notes_en = ""};
    EXPECT_EQ(update_prompt_text(page, false).text, "当前版本: v2.4.7\n最新版本: v2.5\n\n是否前往官网下载最新版本？");
    EXPECT_EQ(update_prompt_text(page, true).text,
              "Current Version: v2.4.7\nLatest Version: v2.5\n\nOpen the website to download the latest version?");
    // Each language prefers its own notes.
    const UpdateInfo both{.version = "2.5", .url = "https://example.test/", .notes_zh = "中文", .notes_en = "English"};
    EXPECT_NE(update_prompt_text(both, false).text.find("\n中文\n"), std::string::npos);
    EXPECT_NE(update_prompt_text(both, true).text.find("\nEnglish\n"), std::string::npos);
    EXPECT_EQ(update_prompt_text(both, true).text.find("中文"), std::string::npos);
}

// Answers every request with one response and records what it was asked.
class FakeSite {
public:
    HttpResult answer = net::HttpResponse{.status = 200, .body = R"({"version":"2.4.7"})"};
    std::vector<HttpRequest> requests;
    struct Agent {
        std::chrono::seconds connect;
        std::chrono::seconds request;
        std::string user_agent;
    };
    std::vector<Agent> agents;

    // The lambda that builds the agent keeps a pointer to this object, so it must stay in place
    // while the returned deps are in use. Tests may replace single members of the returned copy.
    UpdateCheckDeps deps() {
        return {.build_agent =
                    [this](std::chrono::seconds connect, std::chrono::seconds request, std::string user_agent) {
                        agents.push_back({connect, request, user_agent});
                        // The agent owns the exchange and the exchange only refers back to the
                        // site, so the records outlive the agent.
                        return net::HttpAgent(std::make_unique<Exchange>(*this), request, std::nullopt);
                    },
                .now_utc_secs = [] { return std::int64_t{1767225600}; },
                .manifest_url = "https://updates.test/app/version.js"};
    }

private:
    class Exchange final : public net::HttpExchange {
    public:
        explicit Exchange(FakeSite& site) : site_(site) {}
        HttpResult exchange(const HttpRequest& request, net::SteadyTime) override {
            site_.requests.push_back(request);
            return site_.answer;
        }

    private:
        FakeSite& site_;
    };
};

TEST(UpdaterCheckTest, TheRequestAndEachOutcome) {
    FakeSite site;
    // The result has two layers: an error for a failed check, and inside a success an optional
    // that is empty when nothing newer exists.
    const UpdateCheck same = check_for_update(site.deps());
    ASSERT_TRUE(same) << same.error();
    EXPECT_FALSE(same->has_value());
    ASSERT_EQ(site.requests.size(), 1u);
    EXPECT_EQ(site.requests[0].method, "GET");
    // The clock's seconds make the address differ from one check to the next, so a cache keyed by
    // address has no old manifest to give.
    EXPECT_EQ(site.requests[0].url, "https://updates.test/app/version.js?t=1767225600");
    EXPECT_EQ(net::find_header(site.requests[0].headers, "cache-control"), "no-cache");
    EXPECT_EQ(site.requests[0].max_body_bytes, kMaxManifestBytes);
    ASSERT_EQ(site.agents.size(), 1u);
    EXPECT_EQ(site.agents[0].connect, std::chrono::seconds(5));
    EXPECT_EQ(site.agents[0].request, std::chrono::seconds(8));
    EXPECT_EQ(site.agents[0].user_agent, "Velloran/2.4.7");

    site.answer = net::HttpResponse{.status = 200, .body = R"(window.m = {"version":"v2.5.0","notes_en":"x"};)"};
    const UpdateCheck newer = check_for_update(site.deps());
    ASSERT_TRUE(newer && newer->has_value());
    EXPECT_EQ((*newer)->version, "v2.5.0");
    EXPECT_EQ((*newer)->notes_en, "x");

    struct Failure {
        HttpResult answer;
        std::string error;
    };
    // The 404 row carries a readable manifest with a newer version: the status decides, not the
    // body. Transport errors pass on their text, while a manifest error may get a prefix.
    const Failure failures[] = {
        {net::HttpResponse{.status = 404, .reason = "Not Found", .body = R"({"version":"9"})"},
         "HTTP status 404 (Not Found)"},
        {std::unexpected(net::HttpError{.kind = net::HttpErrorKind::Timeout, .text = "the request timed out"}),
         "the request timed out"},
        {std::unexpected(net::HttpError{.kind = net::HttpErrorKind::TooLarge, .text = "body too large"}),
         "body too large"},
        {net::HttpResponse{.status = 200, .body = R"({"url":"https://x.test/"})"}, "missing field `version`"},
        {net::HttpResponse{.status = 200, .body = R"({"version":"3","url":"file:///C:/x.exe"})"},
         "invalid manifest: `url` is not an http:// or https:// address"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.error);
        site.answer = f.answer;
        const UpdateCheck result = check_for_update(site.deps());
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(f.error), std::string::npos) << result.error();
    }
}

TEST(UpdaterCheckTest, AClockBefore1970AsksWithZero) {
    FakeSite site;
    UpdateCheckDeps deps = site.deps();
    deps.now_utc_secs = [] { return std::int64_t{-5}; };
    (void)check_for_update(deps);
    ASSERT_EQ(site.requests.size(), 1u);
    // The clock gives -5, which is raised to 0 before it is written into the address.
    EXPECT_EQ(site.requests[0].url, "https://updates.test/app/version.js?t=0");
}

}  // namespace
}  // namespace kx::updater
