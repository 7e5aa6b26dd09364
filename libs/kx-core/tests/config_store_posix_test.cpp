#include "kx/core/config/data_dir.h"
#include "kx/core/config/store.h"

#include "kx/core/diagnostics.h"
#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kx::config::AppConfig;
using kx::config::HistoryCopy;

std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(kx::core::path_to_utf8(entry.path().filename()));
    }
    std::ranges::sort(names);
    return names;
}

class ConfigStorePosixTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = kx::core::get_env("KX_DATA_DIR");
        kx::core::set_env("KX_DATA_DIR", kx::core::path_to_utf8(data_));
        kx::core::set_diag_log_path(dir_ / "diag.log");
        fs::create_directories(data_);
        kx::config::set_save_refusal_notice([this](const fs::path& file) { told_.push_back(file); });
    }

    void TearDown() override {
        kx::config::set_save_refusal_notice({});
        kx::core::set_diag_log_path(std::nullopt);
        if (saved_) {
            kx::core::set_env("KX_DATA_DIR", *saved_);
        }
    }

    std::string log() const { return kx::core::read_file(dir_ / "diag.log").value_or(""); }

    kx::testing::TempDir dir_{"kx-cfgstore-posix"};
    fs::path data_ = dir_ / "data";
    fs::path primary_ = data_ / "config.cobalt.json";
    std::optional<std::string> saved_;
    std::vector<fs::path> told_;
};

// Fault: a configuration that could not be read started the run on defaults whose first save
// (the welcome guide, the overlay's re-layout, the shutdown) replaced it, and no copy was left.
// Tests run as root, so a symbolic link that points at itself stands in for an unreadable file:
// reading fails, but a rename would replace it.
TEST_F(ConfigStorePosixTest, FileThatCannotBeReadIsNeverReplacedUntilItCanBe) {
    fs::create_symlink("config.cobalt.json", primary_);

    const AppConfig config = kx::config::load_config();
    EXPECT_EQ(config.save_path, primary_);
    // An existing file is no new user: no first-run arrangement, no welcome.
    EXPECT_FALSE(config.first_run);
    EXPECT_TRUE(config.general.first_run_guide_shown);
    EXPECT_TRUE(kx::config::config_file_held());
    // The start-up road's first save and the shutdown save.
    for (int save = 0; save < 2; ++save) {
        SCOPED_TRACE(save);
        const std::expected<void, std::string> saved = kx::config::save_config(config, HistoryCopy::Skip);
        ASSERT_FALSE(saved.has_value());
        EXPECT_TRUE(kx::config::is_refused_save(saved.error())) << saved.error();
    }
    EXPECT_EQ(fs::read_symlink(primary_), fs::path("config.cobalt.json"));
    EXPECT_EQ(names_in(data_), std::vector<std::string>{"config.cobalt.json"});
    const std::string logged = log();
    EXPECT_EQ(count_of(logged, "!! 配置文件无法读取: "), 1u) << logged;
    EXPECT_EQ(count_of(logged, "!! 配置文件无法备份，本次不覆盖: " + kx::core::path_to_utf8(primary_)), 1u) << logged;
    EXPECT_EQ(told_, std::vector<fs::path>{primary_});

    // Readable again but damaged: nothing to adopt; the next save sets the file aside and then
    // replaces it.
    fs::remove(primary_);
    kx::testing::write_text(primary_, "the user's own");
    EXPECT_FALSE(kx::config::take_readable_held_config().has_value());
    ASSERT_TRUE(kx::config::save_config(config, HistoryCopy::Skip).has_value());
    const std::vector<std::string> names = names_in(data_);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].starts_with("config.cobalt.corrupt-")) << names[0];
    EXPECT_EQ(kx::core::read_file(data_ / names[0]).value_or(""), "the user's own");
    EXPECT_NE(kx::core::read_file(primary_).value_or("").find("\"first_run_guide_shown\": true"), std::string::npos);
    EXPECT_FALSE(kx::config::config_file_held());
    // Saves after that are ordinary ones.
    ASSERT_TRUE(kx::config::save_config(config, HistoryCopy::Skip).has_value());
    EXPECT_EQ(names_in(data_).size(), 2u);
    EXPECT_EQ(told_.size(), 1u);
}

// Fault: a configuration held during the load was set aside as "corrupt" by the first save after
// it became readable, and the run's defaults written over it. Now saves wait until the run has
// taken it over, and the file is never called damaged.
TEST_F(ConfigStorePosixTest, HeldFileThatBecomesReadableIsAdoptedNotSetAside) {
    fs::create_symlink("config.cobalt.json", primary_);
    const AppConfig defaults = kx::config::load_config();
    EXPECT_FALSE(kx::config::take_readable_held_config().has_value());

    fs::remove(primary_);
    const std::string users = R"({"overlay_enabled": false, "general": {"language": "en-US"}, "boxes": [{"id": "documents"}]})";
    kx::testing::write_text(primary_, users);
    // A save before the adoption (a timer's, the shutdown's) leaves the file alone.
    for (int save = 0; save < 2; ++save) {
        const std::expected<void, std::string> saved = kx::config::save_config(defaults, HistoryCopy::Skip);
        ASSERT_FALSE(saved.has_value());
        EXPECT_TRUE(kx::config::is_refused_save(saved.error())) << saved.error();
    }
    EXPECT_EQ(kx::core::read_file(primary_).value_or(""), users);

    std::optional<AppConfig> adopted = kx::config::take_readable_held_config();
    ASSERT_TRUE(adopted.has_value());
    EXPECT_FALSE(adopted->overlay_enabled);
    EXPECT_EQ(adopted->general.language, "en-US");
    EXPECT_EQ(adopted->save_path, primary_);
    EXPECT_FALSE(kx::config::config_file_held());
    EXPECT_FALSE(kx::config::take_readable_held_config().has_value());  // taken once

    ASSERT_TRUE(kx::config::save_config(*adopted, HistoryCopy::Skip).has_value());
    EXPECT_EQ(names_in(data_), std::vector<std::string>{"config.cobalt.json"});
    const std::string file = kx::core::read_file(primary_).value_or("");
    EXPECT_NE(file.find("\"overlay_enabled\": false"), std::string::npos) << file;
    EXPECT_NE(file.find("\"en-US\""), std::string::npos) << file;
    const std::string logged = log();
    EXPECT_EQ(count_of(logged, "配置文件已能读取，采用前不覆盖: "), 1u) << logged;
    EXPECT_EQ(logged.find("另存为"), std::string::npos) << logged;
}

// A guarded file that has gone meanwhile holds nothing to lose: the save goes ahead.
TEST_F(ConfigStorePosixTest, GuardedFileThatIsGoneNoLongerBlocksSaves) {
    fs::create_symlink("config.cobalt.json", primary_);
    const AppConfig config = kx::config::load_config();
    fs::remove(primary_);
    ASSERT_TRUE(kx::config::save_config(config, HistoryCopy::Skip).has_value());
    EXPECT_EQ(names_in(data_), std::vector<std::string>{"config.cobalt.json"});
}

}  // namespace
