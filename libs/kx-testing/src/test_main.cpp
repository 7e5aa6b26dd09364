#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kx/core/env.h"

int main(int argc, char** argv) {
    // Tests never restart the program, touch the wallpaper or make a real system change.
    kx::core::set_env("KX_DRYRUN", "1");
    kx::core::set_env("KX_NO_RESTART", "1");
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
