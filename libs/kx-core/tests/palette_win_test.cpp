#include "kx/core/palette.h"

#include <string>

#include <gtest/gtest.h>

#include "kx/core/win/error.h"

#include <windows.h>

namespace kx::palette {
namespace {

constexpr wchar_t kPersonalize[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kValue[] = L"AppsUseLightTheme";
constexpr wchar_t kTestRoot[] = L"Software\\VelloranPaletteTest";

// Points this process's HKEY_CURRENT_USER at a scratch key, so the test writes the app-mode
// value there and never into the user's own settings. Everything is removed afterwards.
class SystemAppModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, kTestRoot);
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CURRENT_USER, kTestRoot, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_, nullptr),
            ERROR_SUCCESS);
        const LSTATUS status = RegOverridePredefKey(HKEY_CURRENT_USER, root_);
        ASSERT_EQ(status, ERROR_SUCCESS) << core::win::win32_error_text("RegOverridePredefKey", status);
        overridden_ = true;
    }

    void TearDown() override {
        if (overridden_) {
            RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        }
        if (root_ != nullptr) {
            RegCloseKey(root_);
        }
        RegDeleteTreeW(HKEY_CURRENT_USER, kTestRoot);
    }

    static void set_value(DWORD type, const void* data, DWORD size) {
        const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, kValue, type, data, size);
        ASSERT_EQ(status, ERROR_SUCCESS) << core::win::win32_error_text("RegSetKeyValueW", status);
    }

    static void set_dword(DWORD value) { set_value(REG_DWORD, &value, sizeof(value)); }

    // True when the value written through HKEY_CURRENT_USER landed under the scratch key.
    [[nodiscard]] bool scratch_holds_value() const {
        DWORD size = 0;
        return RegGetValueW(root_, kPersonalize, kValue, RRF_RT_ANY, nullptr, nullptr, &size) == ERROR_SUCCESS;
    }

private:
    HKEY root_ = nullptr;
    bool overridden_ = false;
};

TEST_F(SystemAppModeTest, DarkOnlyForADwordZero) {
    EXPECT_EQ(system_app_mode(), AppMode::Light) << "no key";
    EXPECT_EQ(resolve_theme_palette("system"), *find_theme("light"));

    set_dword(0);
    ASSERT_TRUE(scratch_holds_value()) << "the override did not redirect HKEY_CURRENT_USER";
    EXPECT_EQ(system_app_mode(), AppMode::Dark);
    EXPECT_EQ(resolve_theme_palette("system"), *find_theme("dark"));
    EXPECT_EQ(resolve_theme_palette(" dark"), *find_theme("dark"));
    EXPECT_EQ(resolve_theme_palette("warm_latte"), *find_theme("warm_latte"));

    set_dword(1);
    EXPECT_EQ(system_app_mode(), AppMode::Light);

    // "0" as a string: four bytes with its terminator, so the query succeeds with the wrong type.
    const wchar_t zero[] = L"0";
    set_value(REG_SZ, zero, sizeof(zero));
    EXPECT_EQ(system_app_mode(), AppMode::Light);
    const wchar_t long_zero[] = L"0000";
    set_value(REG_SZ, long_zero, sizeof(long_zero));
    EXPECT_EQ(system_app_mode(), AppMode::Light);

    ASSERT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, kValue), ERROR_SUCCESS);
    EXPECT_EQ(system_app_mode(), AppMode::Light) << "key without the value";
}

}  // namespace
}  // namespace kx::palette
