/*
 * Runs the WebDAV password through real files and the Windows data protection of the current
 * account. Each test saves a config, reads the bytes back from disk, and compares them or loads
 * them again. Together they cover normal passwords, a damaged sealed value and an older plain one.
 */
#include "kx/core/config/app_config.h"
#include "kx/core/config/password_protection.h"
#include "kx/core/file_io.h"
#include "kx/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using kx::config::AppConfig;
using kx::config::kProtectedPasswordPrefix;

// Returns what is on disk after the write, not the string that was written, so the checks see the
// real file content.
std::string saved(const AppConfig& config, const std::filesystem::path& file) {
    std::string text;
    kx::config::write_config_json(config, text);
    EXPECT_TRUE(kx::core::write_file_atomic(file, text).has_value());
    return kx::core::read_file(file).value_or(std::string());
}

AppConfig loaded(const std::filesystem::path& file) {
    const auto text = kx::core::read_file(file);
    EXPECT_TRUE(text.has_value());
    auto config = kx::config::parse_app_config(text.value_or(std::string()));
    EXPECT_TRUE(config.has_value()) << config.error();
    // The fallback to an empty config lets the test go on after a failed read, which the
    // expectations above have already reported.
    return config.value_or(AppConfig{});
}

std::string stored_password(std::string_view file_text) {
    const std::string_view key = "\"password\": \"";
    // Reads up to the next quote, which works because a sealed value holds no quotes. The key must
    // appear with exactly this spacing.
    const size_t at = file_text.find(key) + key.size();
    return std::string(file_text.substr(at, file_text.find('"', at) - at));
}

// Real DPAPI for the test account.
TEST(WebDavDpapiTest, SavedPasswordLoadsEqualAndNeverAppearsInTheFile) {
    const kx::testing::TempDir dir;
    const std::filesystem::path file = dir.path() / "config.cobalt.json";
    // The quoted password needs JSON escaping if it is ever written plain. The last one begins
    // like a sealed value but is set in memory, so it has to be sealed like any other text and
    // come back whole.
    for (const std::string_view password : {"x9!Q", "hunter2", "pässwörd 中文 \"quoted\"", "dpapi:looks-protected"}) {
        SCOPED_TRACE(password);
        AppConfig config = AppConfig::make_default();
        config.webdav.password = password;
        const std::string bytes = saved(config, file);
        EXPECT_EQ(bytes.find(password), std::string::npos);
        // Also covers the password with quotes, which would be escaped in a plain file and so
        // would not match the search above.
        EXPECT_TRUE(stored_password(bytes).starts_with(kProtectedPasswordPrefix));
        const AppConfig back = loaded(file);
        EXPECT_EQ(back.webdav.password, password);
        EXPECT_FALSE(back.webdav.has_unreadable_password());
        // Saved again unchanged: the same bytes, not a second wrapping.
        EXPECT_EQ(saved(back, file), bytes);
    }
}

TEST(WebDavDpapiTest, CorruptedProtectedValueReadsEmptyAndSurvivesASave) {
    const kx::testing::TempDir dir;
    const std::filesystem::path file = dir.path() / "config.cobalt.json";
    AppConfig config = AppConfig::make_default();
    config.webdav.password = "correct horse battery staple";
    const std::string bytes = saved(config, file);
    const std::string good = stored_password(bytes);

    // Damage the second half of the blob (its ciphertext), keeping valid base64.
    std::string bad = good;
    // Leaves the last four characters alone, because base64 padding can only stand there. For a
    // length of 20 it changes positions 10 to 15.
    for (size_t i = bad.size() / 2; i + 4 < bad.size(); ++i) {
        // Swapping A for B and everything else for A changes every character it touches and stays
        // within the base64 alphabet, so the value still decodes and fails only when it is opened.
        bad[i] = bad[i] == 'A' ? 'B' : 'A';
    }
    std::string damaged_file = bytes;
    // The damaged value has the same length as the good one, and the rest of the file stays as it
    // was.
    damaged_file.replace(damaged_file.find(good), good.size(), bad);
    kx::testing::write_text(file, damaged_file);

    const AppConfig back = loaded(file);
    EXPECT_EQ(back.webdav.password, "");
    EXPECT_TRUE(back.webdav.has_unreadable_password());
    const std::string again = saved(back, file);
    EXPECT_EQ(stored_password(again), bad);
    // Stronger than the check above: a save after a failed open changes nothing anywhere in the
    // file.
    EXPECT_EQ(again, damaged_file);
}

TEST(WebDavDpapiTest, OlderPlainPasswordIsProtectedOnTheNextSave) {
    const kx::testing::TempDir dir;
    const std::filesystem::path file = dir.path() / "config.cobalt.json";
    // The file holds only this one key, and loading fills in the rest with defaults.
    kx::testing::write_text(file, R"({"webdav": {"password": "plain-old"}})");
    const AppConfig old = loaded(file);
    EXPECT_EQ(old.webdav.password, "plain-old");
    const std::string bytes = saved(old, file);
    EXPECT_EQ(bytes.find("plain-old"), std::string::npos);
    // The file now holds the sealed form, so this load has to open it to get the password back.
    EXPECT_EQ(loaded(file).webdav.password, "plain-old");
}

}  // namespace
