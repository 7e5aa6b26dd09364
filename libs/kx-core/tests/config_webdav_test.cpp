/*
 * Checks how the WebDAV password is sealed when the config is written and opened when it is read.
 * A fake protector can be installed through a process-wide test hook, which makes sealing
 * countable and lets it fail on demand. The tests follow a password through write, parse and write
 * again: plain values become sealed, unchanged ones keep their stored text, and values that cannot
 * be opened are carried along untouched. The last test installs no fake and runs on the default
 * protector.
 */
#include "kx/core/config/app_config.h"
#include "kx/core/config/password_protection.h"
#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/scope_exit.h"
#include "kx/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

namespace {

using kx::config::AppConfig;
using kx::config::kProtectedPasswordPrefix;
using kx::config::parse_app_config;
using kx::config::SecretProtector;

std::string written_config(const AppConfig& config) {
    std::string out;
    kx::config::write_config_json(config, out);
    return out;
}

// Seals like DPAPI does: a different blob every time, opened only by the account that sealed it.
class FakeProtector final : public SecretProtector {
public:
    explicit FakeProtector(std::string account) : account_(std::move(account)) {}

    // The blob is the account, the call number, a colon and the inverted bytes. For account
    // `ours`, the first call with `pw` gives `ours1:` followed by the bytes 0x8F and 0x88.
    std::expected<std::string, std::string> protect(std::string_view plain) const override {
        // Counted before the failure check, so failed calls are included.
        ++protect_calls;
        if (fail_protect) {
            return std::unexpected(std::string("CryptProtectData failed"));
        }
        // The call number makes two seals of the same password differ. A test can therefore tell a
        // reused blob from a new one by comparing texts.
        std::string blob = account_ + std::to_string(protect_calls.load()) + ":";
        for (const char c : plain) {
            // Inverting the bits keeps the plain text from showing up in the blob, and doing it a
            // second time restores it.
            blob += static_cast<char>(~c);
        }
        return blob;
    }
    std::expected<std::string, std::string> unprotect(std::string_view blob) const override {
        // Both parts of the header are needed: the account decides who may open the blob, and the
        // colon marks where the data begins.
        if (!blob.starts_with(account_) || blob.find(':') == std::string_view::npos) {
            return std::unexpected(std::string("CryptUnprotectData failed"));
        }
        std::string plain;
        // Searches for the first colon, which belongs to the header. An inverted byte may also be
        // a colon (0xC5 becomes 0x3A), but it can only come later, as long as the account name has
        // none.
        for (const char c : blob.substr(blob.find(':') + 1)) {
            plain += static_cast<char>(~c);
        }
        return plain;
    }
    // Mutable because `protect` is const but still has to count its calls.
    mutable std::atomic<int> protect_calls{0};
    bool fail_protect = false;

private:
    std::string account_;
};

// The stored form of `plain` as another account wrote it.
std::string sealed_by_someone_else(std::string_view plain) {
    const FakeProtector theirs("theirs");
    kx::config::set_secret_protector_for_testing(&theirs);
    auto sealed = kx::config::protect_password(plain);
    // The hook holds a pointer to the local `theirs`, so it has to be cleared before this function
    // returns.
    kx::config::set_secret_protector_for_testing(nullptr);
    EXPECT_TRUE(sealed.has_value());
    return sealed.value_or(std::string());
}

// The `password` text of the `webdav` section as written.
std::string written_password(const AppConfig& config) {
    const std::string text = written_config(config);
    const std::string key = "\"password\": \"";
    // Takes the text between the end of the key and the next quote, so `"password": "abc"` gives
    // `abc`. This needs the writer's exact spacing after the colon, and a value without escaped
    // quotes.
    const size_t at = text.find(key) + key.size();
    return text.substr(at, text.find('"', at) - at);
}

// GoogleTest builds a new fixture for each test, so the call count starts at 0 and `fail_protect`
// at false every time. The protector is a member and is unhooked in TearDown, before it is
// destroyed.
class WebDavPasswordTest : public ::testing::Test {
protected:
    void SetUp() override { kx::config::set_secret_protector_for_testing(&protector_); }
    void TearDown() override { kx::config::set_secret_protector_for_testing(nullptr); }

    static AppConfig read(std::string_view password_text) {
        // The text is pasted between the quotes without escaping, so callers may only pass values
        // that are valid inside a JSON string as they stand.
        auto result = parse_app_config(R"({"webdav": {"password": ")" + std::string(password_text) + "\"}}");
        EXPECT_TRUE(result.has_value()) << result.error();
        return result.value_or(AppConfig{});
    }

    FakeProtector protector_{"ours"};
};

TEST_F(WebDavPasswordTest, StoredFormsReadAsThePlainPassword) {
    struct Case {
        std::string_view name;
        std::string text;
        std::string_view password;
        bool unreadable;
    };
    const std::string foreign = sealed_by_someone_else("xyz");
    // A value counts as sealed only if it begins with the prefix. Anything else is an older plain
    // password, including the one with a leading space. Sealing `foreign`, which already has the
    // prefix, adds one layer, and reading removes just that layer and returns `foreign` itself. A
    // bare prefix is unreadable, unlike an empty text, which simply means no password.
    const Case cases[] = {
        {"empty", "", "", false},
        {"older plain value", "hunter2", "hunter2", false},
        {"protected, 1 byte", kx::config::protect_password("p").value(), "p", false},
        {"protected, 2 bytes", kx::config::protect_password("pw").value(), "pw", false},
        {"protected, 3 bytes", kx::config::protect_password("pwd").value(), "pwd", false},
        {"protected, 4 bytes", kx::config::protect_password("pwd!").value(), "pwd!", false},
        {"protected, wrapped once only", kx::config::protect_password(foreign).value(), foreign, false},
        {"another account", foreign, "", true},
        {"damaged base64", std::string(kProtectedPasswordPrefix) + "@@@@", "", true},
        {"bad base64 length", foreign.substr(0, foreign.size() - 1), "", true},
        {"bare prefix", std::string(kProtectedPasswordPrefix), "", true},
        {"prefix only counts at the start", " dpapi:abc", " dpapi:abc", false},
    };
    // Without the prefix the foreign value would be read as a plain password, and the rows built
    // from it would test something else.
    EXPECT_TRUE(foreign.starts_with(kProtectedPasswordPrefix)) << foreign;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AppConfig config = read(c.text);
        EXPECT_EQ(config.webdav.password, c.password);
        // The flag tells a password that could not be opened from one that was never set, since
        // both read as empty.
        EXPECT_EQ(config.webdav.has_unreadable_password(), c.unreadable);
    }
}

TEST_F(WebDavPasswordTest, OlderPlainValueIsProtectedOnTheNextSave) {
    const AppConfig config = read("hunter2");
    const std::string text = written_config(config);
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    // This writes the config a second time, so the sealed value here comes from a different write
    // than `text`.
    const std::string sealed = written_password(config);
    EXPECT_TRUE(sealed.starts_with(kProtectedPasswordPrefix)) << sealed;
    EXPECT_EQ(read(sealed).webdav.password, "hunter2");
}

TEST_F(WebDavPasswordTest, UnreadableValueIsKeptUnchangedAndNeverWrappedAgain) {
    const std::string foreign = sealed_by_someone_else("xyz");
    AppConfig config = read(foreign);
    ASSERT_TRUE(config.webdav.password.empty());
    // The password in memory is empty, yet the stored text is written back. Otherwise saving under
    // the wrong account would destroy a value its owner can still open.
    EXPECT_EQ(written_password(config), foreign);
    EXPECT_EQ(protector_.protect_calls, 0);
    // Through a second load and save as well.
    const auto again = parse_app_config(written_config(config));
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(written_password(*again), foreign);
    EXPECT_EQ(*again, config);

    // A new password replaces it; clearing it on purpose drops it.
    config.webdav.set_password("new");
    EXPECT_NE(written_password(config), foreign);
    EXPECT_EQ(read(written_password(config)).webdav.password, "new");
    // An empty password alone does not erase the stored value, as the start of this test shows.
    // Clearing goes through `set_password`, after which an empty text is written.
    config.webdav.set_password("");
    EXPECT_EQ(written_password(config), "");
}

TEST_F(WebDavPasswordTest, UnchangedPasswordIsWrittenBackWithoutSealingAgain) {
    AppConfig config = AppConfig::make_default();
    config.webdav.password = "s3cret";
    const std::string first = written_config(config);
    const auto back = parse_app_config(first);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->webdav.password, "s3cret");
    // A section filled in by hand equals one read from a sealed value when the passwords match.
    EXPECT_EQ(back->webdav, config.webdav);
    const int calls = protector_.protect_calls;
    // Sealing again would put a new call number into the blob, so equal text already means reuse.
    // The count confirms that `protect` was not even called.
    EXPECT_EQ(written_config(*back), first);
    EXPECT_EQ(protector_.protect_calls, calls);

    // A changed password is sealed anew.
    AppConfig changed = *back;
    // Assigned directly, without `set_password`. The copy came from a loaded config, so the writer
    // has to notice that the old sealed text no longer belongs to this password.
    changed.webdav.password = "other";
    EXPECT_EQ(read(written_password(changed)).webdav.password, "other");
}

TEST_F(WebDavPasswordTest, FailedProtectionNeverStoresOrLogsThePlainText) {
    const kx::testing::TempDir dir;
    kx::core::set_diag_log_path(dir.path() / "diag.log");
    // Resets the log path on every way out of the test, including a failed assertion. Declared
    // after `dir`, it runs first, while the directory still exists.
    const kx::core::ScopeExit restore_log([] { kx::core::set_diag_log_path(std::nullopt); });
    protector_.fail_protect = true;
    AppConfig config = AppConfig::make_default();
    config.webdav.password = "hunter2";
    const std::string text = written_config(config);
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    // A failed seal costs the user the saved password: an empty text is written instead of the
    // plain one.
    EXPECT_EQ(written_password(config), "");
    // A missing log reads as an empty string, which then fails the check for the error message.
    const std::string log = kx::core::read_file(dir.path() / "diag.log").value_or(std::string());
    EXPECT_NE(log.find("CryptProtectData failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
}

// Uses plain TEST instead of the fixture, so no fake is installed. The non-ASCII password checks
// that its bytes survive sealing and opening.
TEST(WebDavSystemProtectorTest, PasswordRoundTripsAndStaysOutOfTheFile) {
    AppConfig config = AppConfig::make_default();
    config.webdav.password = "pässwörd-Σ-42";
    const std::string text = written_config(config);
    EXPECT_EQ(text.find("pässwörd"), std::string::npos);
    EXPECT_TRUE(written_password(config).starts_with(kProtectedPasswordPrefix));
    const auto back = parse_app_config(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->webdav.password, "pässwörd-Σ-42");
    EXPECT_FALSE(back->webdav.has_unreadable_password());
}

}  // namespace
