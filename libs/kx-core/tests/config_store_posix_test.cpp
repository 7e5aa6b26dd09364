#include "kx/core/config/data_dir.h"
#include "kx/core/config/store.h"

#include "kx/core/diagnostics.h"
#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Fault: a configuration that could not be read (nor therefore set aside) was replaced by
// defaults at load. Tests run as root, so a symbolic link that points at itself stands in for
// an unreadable file: reading fails, but a rename would replace it.
TEST(ConfigStorePosixTest, LoadNeverOverwritesAFileItCannotReadOrSetAside) {
    const kx::testing::TempDir dir("kx-cfgstore-posix");
    const fs::path data = dir.path() / "data";
    const fs::path primary = data / "config.cobalt.json";
    fs::create_directories(data);
    fs::create_symlink("config.cobalt.json", primary);
    const std::optional<std::string> saved = kx::core::get_env("KX_DATA_DIR");
    kx::core::set_env("KX_DATA_DIR", kx::core::path_to_utf8(data));
    kx::core::set_diag_log_path(dir.path() / "diag.log");

    const kx::config::AppConfig config = kx::config::load_config();

    kx::core::set_diag_log_path(std::nullopt);
    if (saved) {
        kx::core::set_env("KX_DATA_DIR", *saved);
    }
    EXPECT_EQ(config.save_path, primary);
    EXPECT_TRUE(fs::is_symlink(primary));
    std::error_code ec;
    EXPECT_EQ(std::distance(fs::directory_iterator(data, ec), fs::directory_iterator()), 1);
    const std::string log = kx::core::read_file(dir.path() / "diag.log").value_or("");
    EXPECT_NE(log.find("!! 配置文件无法读取: "), std::string::npos) << log;
    EXPECT_NE(log.find("!! 配置文件无法备份，本次不覆盖: "), std::string::npos) << log;
}

}  // namespace
