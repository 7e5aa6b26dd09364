#include "kx/core/config/data_dir.h"
#include "kx/core/config/store.h"

#include "kx/core/diagnostics.h"
#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/win/handle.h"
#include "kx/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

namespace {

namespace fs = std::filesystem;
using kx::config::AppConfig;
using kx::config::HistoryCopy;

constexpr std::string_view kKeptConfig = R"({"overlay_enabled": false, "boxes": [{"id": "documents"}]})";

kx::core::win::UniqueKernelHandle open_shared(const fs::path& path, DWORD share) {
    return kx::core::win::UniqueKernelHandle(
        CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::string read_text(const fs::path& path) {
    return kx::core::read_file(path).value_or("<unreadable>");
}

class ConfigStoreWinTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_data_dir_ = kx::core::get_env("KX_DATA_DIR");
        kx::core::set_env("KX_DATA_DIR", kx::core::path_to_utf8(data_));
        kx::core::set_diag_log_path(dir_ / "diag.log");
        kx::testing::write_text(primary_, kKeptConfig);
    }

    void TearDown() override {
        if (saved_data_dir_) {
            kx::core::set_env("KX_DATA_DIR", *saved_data_dir_);
        }
        kx::core::set_diag_log_path(std::nullopt);
    }

    kx::testing::TempDir dir_{"kx-cfgstore-win"};
    fs::path data_ = dir_ / "data";
    fs::path primary_ = data_ / "config.cobalt.json";
    std::optional<std::string> saved_data_dir_;
};

TEST_F(ConfigStoreWinTest, SaveFailsWhileTargetIsOpenWithoutShareDelete) {
    const kx::core::win::UniqueKernelHandle holder = open_shared(primary_, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(holder);
    AppConfig config = AppConfig::make_default();
    config.save_path = primary_;
    EXPECT_FALSE(kx::config::save_config(config, HistoryCopy::Skip).has_value());
    EXPECT_EQ(read_text(primary_), kKeptConfig);
}

TEST_F(ConfigStoreWinTest, LoadWhileFileIsLockedForAMomentKeepsTheConfiguration) {
    kx::core::win::UniqueKernelHandle holder = open_shared(primary_, 0);
    ASSERT_TRUE(holder);
    std::thread release([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.reset();
    });
    const AppConfig config = kx::config::load_config();
    release.join();
    EXPECT_FALSE(config.overlay_enabled);
    EXPECT_FALSE(config.reflow_pending);
    EXPECT_NE(read_text(primary_).find("\"overlay_enabled\": false"), std::string::npos);
}

// Fault: a file held open by another program during the load (a virus scan, a sync client) was
// replaced by defaults at the first save after it was let go (first with no copy, then set aside
// as "corrupt"). Wine also refuses to replace a file while any handle holds it open, so the
// refusal of the saves made while it is held is shown natively; here the road goes on after it
// is let go: the file is taken into the run, never set aside.
TEST_F(ConfigStoreWinTest, FileHeldUnreadableIsAdoptedOnceItCanBeRead) {
    std::vector<fs::path> told;
    kx::config::set_save_refusal_notice([&told](const fs::path& file) { told.push_back(file); });
    kx::core::win::UniqueKernelHandle holder = open_shared(primary_, FILE_SHARE_DELETE);
    ASSERT_TRUE(holder);
    const AppConfig config = kx::config::load_config();
    EXPECT_TRUE(config.overlay_enabled);
    EXPECT_EQ(config.save_path, primary_);
    const std::expected<void, std::string> held_save = kx::config::save_config(config, HistoryCopy::Skip);
    ASSERT_FALSE(held_save.has_value());
    EXPECT_TRUE(kx::config::is_refused_save(held_save.error())) << held_save.error();
    holder.reset();
    EXPECT_EQ(read_text(primary_), kKeptConfig);
    EXPECT_EQ(told, std::vector<fs::path>{primary_});

    EXPECT_FALSE(kx::config::save_config(config, HistoryCopy::Skip).has_value());
    EXPECT_EQ(read_text(primary_), kKeptConfig);
    const std::optional<AppConfig> adopted = kx::config::take_readable_held_config();
    ASSERT_TRUE(adopted.has_value());
    EXPECT_FALSE(adopted->overlay_enabled);
    ASSERT_TRUE(kx::config::save_config(*adopted, HistoryCopy::Skip).has_value());
    kx::config::set_save_refusal_notice({});
    for (const fs::directory_entry& entry : fs::directory_iterator(data_)) {
        EXPECT_FALSE(kx::core::path_to_utf8(entry.path().filename()).starts_with("config.cobalt.corrupt-"))
            << entry.path();
    }
    EXPECT_NE(read_text(primary_).find("\"overlay_enabled\": false"), std::string::npos);
    const std::string log = read_text(dir_ / "diag.log");
    EXPECT_NE(log.find("!! 配置文件无法读取: "), std::string::npos) << log;
}

}  // namespace
