#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/core/win/error.h"
#include "kx/core/win/handle.h"
#include "kx/core/win/wide.h"
#include "kx/testing/temp_dir.h"

#include <windows.h>

namespace kx::core {
namespace {

TEST(WinFileIoTest, ReplaceWhileTargetHeldOpenLeavesOldFileWhole) {
    kx::testing::TempDir dir("held");
    const std::filesystem::path target = dir / "config.json";
    ASSERT_TRUE(write_file_atomic(target, "old content").has_value());
    {
        // Held open by someone who shares reading and writing but not deletion.
        win::UniqueKernelHandle holder(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder.valid()) << win::last_error_text("CreateFileW");
        const auto result = write_file_atomic(target, "new content");
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().find("MoveFileExW"), std::string::npos) << result.error();
    }
    EXPECT_EQ(read_file(target).value_or(""), "old content");
    std::error_code ec;
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path(), ec)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "temporary file left behind";
    ASSERT_TRUE(write_file_atomic(target, "new content").has_value());
    EXPECT_EQ(read_file(target).value_or(""), "new content");
}

TEST(WinWideTest, ConvertsAtTheBoundary) {
    EXPECT_EQ(win::to_wide("中文 a"), L"中文 a");
    EXPECT_EQ(win::from_wide(L"路径\\x"), "路径\\x");
    const std::wstring lone(1, static_cast<wchar_t>(0xD800));
    EXPECT_EQ(win::from_wide(lone), "\xEF\xBF\xBD");
}

TEST(WinErrorTest, NamesTheCallAndCode) {
    const std::string text = win::win32_error_text("CreateFileW", ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(text.rfind("CreateFileW failed: error 2", 0), 0u) << text;
    EXPECT_EQ(win::hresult_text("CoCreateInstance", E_NOINTERFACE).rfind("CoCreateInstance failed: 0x80004002", 0), 0u);
}

TEST(WinHandleTest, ResetKeepsLastError) {
    win::UniqueKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event.valid());
    SetLastError(ERROR_ACCESS_DENIED);
    event.reset();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(event.valid());
    win::UniqueKernelHandle invalid(INVALID_HANDLE_VALUE);
    EXPECT_FALSE(invalid.valid());
}

TEST(WinEnvTest, KnownFoldersAndExePath) {
    const auto roaming = known_folder(KnownFolder::RoamingAppData);
    ASSERT_TRUE(roaming.has_value()) << roaming.error();
    EXPECT_TRUE(roaming->is_absolute());
    EXPECT_EQ(ascii_lower(path_to_utf8(current_exe_path().extension())), ".exe");
}

}  // namespace
}  // namespace kx::core
