#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kx/core/env.h"
#include "kx/core/paths.h"
#include "kx/testing/temp_dir.h"

int main(int argc, char** argv) {
    // Tests never restart the program, touch the wallpaper or make a real system change.
    kx::core::set_env("KX_DRYRUN", "1");
    kx::core::set_env("KX_NO_RESTART", "1");
    // Whatever resolves the data folder (a fresh configuration does) stays inside the run's own.
    const kx::testing::TempDir data_dir("kx-data");
    kx::core::set_env("KX_DATA_DIR", kx::core::path_to_utf8(data_dir.path()));
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
