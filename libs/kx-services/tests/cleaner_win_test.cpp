// The cleaner's Win32 platform under Wine: drives and long paths.
#include "kx/services/cleaner/measure.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"

#include "kx/core/native/child_process.h"
#include "kx/core/win/handle.h"
#include "kx/services/cleaner/catalog.h"
#include "kx/services/cleaner/chat_migration.h"
#include "kx/services/cleaner/clean.h"
#include "kx/services/cleaner/elevated_clean.h"
#include "kx/services/cleaner/folders.h"
#include "kx/testing/links.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"

#include <windows.h>

namespace kx::cleaner {
namespace {

namespace fs = std::filesystem;

// Reads the drives only; nothing walks them (Z: holds the whole host file system).
TEST(CleanerWin32Test, FixedDrivesBeginWithC) {
    const std::vector<reports::DriveSpaceSnapshot> drives = drive_space_snapshots(system_platform());
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives.front().drive, "C:\\");
    EXPECT_GT(drives.front().total_bytes, 0u);
    for (const reports::DriveSpaceSnapshot& drive : drives) {
        EXPECT_EQ(GetDriveTypeW(std::wstring(drive.drive.begin(), drive.drive.end()).c_str()),
                  static_cast<UINT>(DRIVE_FIXED));
    }
}

TEST(CleanerWin32Test, WalksPathsLongerThanMaxPath) {
    const kx::testing::TempDir tree("kx-long");
    fs::path folder = tree.path();
    std::wstring nested = folder.native();
    while (nested.size() < 300) {
        nested += L"\\" + std::wstring(40, L'n');
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + nested).c_str(), nullptr));
    }
    const std::wstring file = L"\\\\?\\" + nested + L"\\deep.log";
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, "12345678", 8, &written, nullptr);
    CloseHandle(h);
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    folder_size_walk(system_platform(), tree.path(), std::vector<std::string>{"log"}, 0, bytes, files);
    EXPECT_EQ(bytes, 8u);
    EXPECT_EQ(files, 1u);
    EXPECT_TRUE(is_directory(system_platform(), fs::path(nested)));
}

TEST(CleanerWin32Test, IdentityKeyNamesOneFolderWhateverItsSpelling) {
    const kx::testing::TempDir tree("kx-key");
    ASSERT_TRUE(CreateDirectoryW((tree.path() / L"Temp").c_str(), nullptr));
    CleanerPlatform& platform = system_platform();
    const std::string key = platform.identity_key(tree.path() / L"Temp");
    EXPECT_EQ(platform.identity_key(tree.path() / L"TEMP\\"), key);
    EXPECT_EQ(platform.identity_key(fs::path(tree.path().native() + L"\\sub\\..\\Temp")), key);
    EXPECT_EQ(key, path_key(fs::path(key)));
}

TEST(CleanerWin32Test, AFileHeldOpenWithoutDeleteSharingStaysAndIsSkipped) {
    const std::unique_ptr<CleanerPlatform> platform = make_system_platform(SystemChanges::Apply);
    const kx::testing::TempDir tree("kx-held");
    kx::testing::write_text(tree / "held.tmp", "held");
    kx::testing::write_text(tree / "free.tmp", "free");
    const core::win::UniqueKernelHandle held(
        CreateFileW((tree / "held.tmp").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    std::uint64_t freed = 0;
    std::uint64_t cleaned = 0;
    std::uint64_t skipped = 0;
    delete_tree(*platform, tree.path(), std::nullopt, 0, freed, cleaned, skipped);
    EXPECT_EQ(cleaned, 1u);
    EXPECT_EQ(freed, 4u);
    EXPECT_EQ(skipped, 1u);
    EXPECT_NE(GetFileAttributesW((tree / "held.tmp").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((tree / "free.tmp").c_str()), INVALID_FILE_ATTRIBUTES);
}

// Every spelling of the prefix's protected folders is protected by what it resolves to; the
// fault compared the text.
TEST(CleanerWin32Test, ProtectionFollowsTheResolvedFolder) {
    CleanerPlatform& platform = system_platform();
    const std::optional<fs::path> profile = platform.known_folder_path(core::KnownFolder::Profile);
    ASSERT_TRUE(profile);
    const std::wstring home = profile->native();
    std::vector<std::wstring> spellings = {
        home + L"\\.", home + L"\\AppData\\..", home + L"\\AppData\\Local\\..\\..\\", L"\\\\?\\" + home,
        L"C:\\.",      L"C:\\windows\\.",       L"C:\\windows\\system32\\..",         L"D:\\.",
    };
    std::wstring slashed = home;
    std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
    spellings.push_back(slashed);
    wchar_t short_name[MAX_PATH + 1] = {};
    const DWORD n = GetShortPathNameW(L"C:\\Program Files", short_name, MAX_PATH + 1);
    if (n > 0 && n <= MAX_PATH) {
        spellings.emplace_back(short_name, n);
    }
    for (const std::wstring& spelling : spellings) {
        EXPECT_TRUE(is_protected_path(platform, fs::path(spelling))) << path_text(fs::path(spelling));
    }
    EXPECT_FALSE(is_protected_path(platform, fs::path(home + L"\\AppData\\Local\\Temp")));
}

// The fault: the remover resolved "keep\junk\.." to "keep" and emptied it.
TEST(CleanerWin32Test, TheRealRemoverRefusesATargetSpelledWithDotDot) {
    const std::unique_ptr<CleanerPlatform> platform = make_system_platform(SystemChanges::Apply);
    const kx::testing::TempDir tree("kx-dotdot");
    ASSERT_TRUE(CreateDirectoryW((tree / "keep").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((tree / "keep" / "junk").c_str(), nullptr));
    kx::testing::write_text(tree / "keep" / "keep.txt", "keep");
    kx::testing::write_text(tree / "keep" / "junk" / "junk.tmp", "junk");
    const fs::path target(tree.path().native() + L"\\keep\\junk\\..");
    EXPECT_FALSE(platform->removal_scope(target));
    JunkItem item;
    item.id = "win_user_temp";
    item.kind = target_kind::FolderContents{};
    item.targets = {target};
    for (const JunkTargetKind& kind :
         {JunkTargetKind(target_kind::FolderContents{}), JunkTargetKind(target_kind::WholeFolders{}),
          JunkTargetKind(target_kind::TopFiles{})}) {
        item.kind = kind;
        EXPECT_EQ(execute_clean_rule(*platform, item).cleaned_files, 0u);
    }
    std::uint64_t freed = 0;
    std::uint64_t cleaned = 0;
    std::uint64_t skipped = 0;
    delete_tree(*platform, target, std::nullopt, 0, freed, cleaned, skipped);
    EXPECT_EQ(cleaned, 0u);
    EXPECT_NE(GetFileAttributesW((tree / "keep" / "keep.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW((tree / "keep" / "junk" / "junk.tmp").c_str()), INVALID_FILE_ATTRIBUTES);
}

// The fault: the final path of a handle was read into a MAX_PATH buffer, and Wine refuses a
// short one with ERROR_MORE_DATA, so a file past 260 characters stayed and counted as skipped.
TEST(CleanerWin32Test, AFileWithA329CharacterPathIsDeleted) {
    const std::unique_ptr<CleanerPlatform> platform = make_system_platform(SystemChanges::Apply);
    const kx::testing::TempDir tree("kx-long-clean");
    const std::wstring leaf = L"deep.tmp";
    std::wstring nested = tree.path().native();
    while (nested.size() + 41 + 1 + leaf.size() < 329) {
        nested += L"\\" + std::wstring(40, L'n');
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + nested).c_str(), nullptr));
    }
    const size_t last = 329 - nested.size() - 2 - leaf.size();
    ASSERT_GT(last, 0u);
    nested += L"\\" + std::wstring(last, L'm');
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + nested).c_str(), nullptr));
    const std::wstring file = nested + L"\\" + leaf;
    ASSERT_EQ(file.size(), 329u);
    HANDLE h = CreateFileW((L"\\\\?\\" + file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, "12345678", 8, &written, nullptr);
    CloseHandle(h);
    JunkItem item;
    item.id = "win_user_temp";
    item.kind = target_kind::FolderContents{};
    item.targets = {tree.path()};
    item.measure(*platform);
    EXPECT_EQ(item.scanned_bytes, 8u);
    const reports::ItemCleanOutcome outcome = execute_clean_rule(*platform, item);
    EXPECT_EQ(outcome.cleaned_files, 1u);
    EXPECT_EQ(outcome.skipped_files, 0u);
    EXPECT_EQ(outcome.freed_bytes, 8u);
    EXPECT_EQ(GetFileAttributesW((L"\\\\?\\" + file).c_str()), INVALID_FILE_ATTRIBUTES);
}

// The result file's folder is compared by the folder it resolves to, not by its spelling.
TEST(CleanerWin32Test, TheResultFileCheckComparesTheResolvedFolder) {
    CleanerPlatform& platform = system_platform();
    const kx::testing::TempDir tree("kx-result");
    ASSERT_TRUE(CreateDirectoryW((tree / "Temp").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((tree / "other").c_str(), nullptr));
    const fs::path temp = tree / "Temp";
    const std::wstring base = tree.path().native();
    struct Case {
        std::wstring out;
        bool valid = false;
    };
    const std::vector<Case> cases = {
        {base + L"\\Temp\\qv_elev_clean_20261227_010203_004.json", true},
        {base + L"\\TEMP\\qv_elev_clean_1.json", true},
        {base + L"\\other\\..\\Temp\\qv_elev_clean_1.json", true},
        {L"\\\\?\\" + base + L"\\Temp\\qv_elev_clean_1.json", true},
        {base + L"\\other\\qv_elev_clean_1.json", false},
        {base + L"\\Temp\\..\\qv_elev_clean_1.json", false},
        {base + L"\\Temp\\evil.json", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_result_file_path(platform, fs::path(c.out), temp), c.valid) << path_text(fs::path(c.out));
    }
}

// The system tools run by full path under the system folder, without a time limit (the test's
// runner stands in for them).
TEST(CleanerWin32Test, SystemToolsRunFromTheSystemFolder) {
    const std::unique_ptr<CleanerPlatform> platform = make_system_platform(SystemChanges::Apply);
    std::vector<std::string> seen;
    core::native::set_tool_runner_for_testing(
        [&](std::string_view program, std::span<const std::string> args, std::optional<std::uint32_t> timeout_ms) {
            std::string line(program);
            for (const std::string& arg : args) {
                line += " " + arg;
            }
            seen.push_back(line + (timeout_ms ? " (bounded)" : ""));
            return core::native::ToolResult(core::native::ToolRun{.exit_code = 0xC0000005u});
        });
    const std::vector<std::string> args = {"/Online", "/Cleanup-Image", "/StartComponentCleanup"};
    const std::expected<std::uint32_t, std::string> run = platform->run_system_tool("dism.exe", args);
    core::native::set_tool_runner_for_testing({});
    ASSERT_TRUE(run);
    EXPECT_EQ(*run, 0xC0000005u);
    wchar_t system[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryW(system, MAX_PATH + 1);
    ASSERT_GT(n, 0u);
    const std::string expected =
        path_text(fs::path(std::wstring(system, n)) / L"dism.exe") + " /Online /Cleanup-Image /StartComponentCleanup";
    EXPECT_EQ(seen, (std::vector<std::string>{expected}));
}

// What `PrefixWithDriveC` does with changes: fail the test, or hand them to the process's
// platform, which records them in the test run.
enum class Changes { Fail, Record };

// The prefix as it is, but with drive C only: Z: holds the whole host file system and the
// catalogue lists every fixed drive's root.
class PrefixWithDriveC final : public CleanerPlatform {
public:
    explicit PrefixWithDriveC(Changes changes = Changes::Fail) : changes_(changes) {}
    std::optional<std::vector<DirEntry>> list_dir(const fs::path& folder, ListFetch fetch) override {
        return system_.list_dir(folder, fetch);
    }
    std::optional<FileMeta> metadata(const fs::path& path, Follow follow) override {
        return system_.metadata(path, follow);
    }
    std::string identity_key(const fs::path& path) override { return system_.identity_key(path); }
    std::optional<fs::path> link_target(const fs::path& path) override { return system_.link_target(path); }
    std::uint32_t logical_drives() override { return system_.logical_drives() & (1u << 2); }
    DriveType drive_type(std::string_view root) override { return system_.drive_type(root); }
    std::optional<DiskSpace> disk_space(std::string_view root) override { return system_.disk_space(root); }
    std::optional<RecycleBinQuery> query_recycle_bins() override { return system_.query_recycle_bins(); }
    std::optional<fs::path> env_path(std::string_view name) override { return system_.env_path(name); }
    std::optional<fs::path> known_folder_path(core::KnownFolder folder) override {
        return system_.known_folder_path(folder);
    }
    bool elevated() override { return system_.elevated(); }
    fs::path system_drive() override { return system_.system_drive(); }
    // Building changes nothing: the changes fail the test, or are recorded.
    std::optional<RemovalScope> removal_scope(const fs::path& folder) override {
        return changes_ == Changes::Record ? system_.removal_scope(folder) : std::nullopt;
    }
    Removal remove_file(const fs::path& file, const RemovalScope& scope) override {
        if (changes_ == Changes::Record) {
            return system_.remove_file(file, scope);
        }
        ADD_FAILURE() << path_text(file);
        return Removal::Failed;
    }
    bool remove_empty_folder(const fs::path& folder, const RemovalScope& scope) override {
        if (changes_ == Changes::Record) {
            return system_.remove_empty_folder(folder, scope);
        }
        ADD_FAILURE() << path_text(folder);
        return false;
    }
    bool empty_recycle_bins() override {
        ADD_FAILURE();
        return false;
    }
    std::expected<std::uint32_t, std::string> run_system_tool(std::string_view program,
                                                              std::span<const std::string>) override {
        ADD_FAILURE() << program;
        return std::unexpected(std::string("no tools here"));
    }
    std::expected<std::uint64_t, std::string> copy_file(const fs::path& from, const fs::path&) override {
        ADD_FAILURE() << path_text(from);
        return std::unexpected(std::string("no changes here"));
    }
    std::expected<void, std::string> make_directories(const fs::path& folder) override {
        ADD_FAILURE() << path_text(folder);
        return std::unexpected(std::string("no changes here"));
    }
    std::expected<void, std::string> rename_no_replace(const fs::path& from, const fs::path&) override {
        ADD_FAILURE() << path_text(from);
        return std::unexpected(std::string("no changes here"));
    }
    std::expected<void, std::string> make_junction(const fs::path& link, const fs::path&) override {
        ADD_FAILURE() << path_text(link);
        return std::unexpected(std::string("no changes here"));
    }
    bool remove_link(const fs::path& path) override {
        ADD_FAILURE() << path_text(path);
        return false;
    }
    std::vector<fs::path> protected_folders() override { return system_.protected_folders(); }

private:
    Changes changes_;
    CleanerPlatform& system_ = system_platform();
};

// Only reads: the catalogue lists a bounded set of folders and walks none.
TEST(CleanerWin32Test, AReadOnlyBuildOfThePrefixListsEveryItem) {
    PrefixWithDriveC prefix;
    const std::vector<JunkItem> items = build_junk_catalog(prefix, {});
    ASSERT_EQ(items.size(), kCatalogSize);
    // The prefix's Downloads is a link to HOME, so it is no target.
    const auto downloads =
        std::find_if(items.begin(), items.end(), [](const JunkItem& i) { return i.id == "win_downloads_pkg"; });
    ASSERT_NE(downloads, items.end());
    EXPECT_TRUE(downloads->targets.empty());
    EXPECT_TRUE(is_reparse_point(prefix, *prefix.known_folder_path(core::KnownFolder::Downloads)));
    // The prefix has its own Windows folder with a Temp folder.
    const auto system_temp =
        std::find_if(items.begin(), items.end(), [](const JunkItem& i) { return i.id == "win_sys_temp"; });
    ASSERT_EQ(system_temp->targets.size(), 1u);
    EXPECT_TRUE(core::iequals_ascii(path_text(system_temp->targets[0]), "C:\\windows\\Temp"))
        << path_text(system_temp->targets[0]);
}

// TEMP set to the profile plus "\\." made the default selection delete across the profile. The
// process's platform only records here (the test run); what it records stays in temporary folders.
TEST(CleanerWin32Test, ADryRunWithTempSpelledAsTheProfileRecordsNothingElseInIt) {
    PrefixWithDriveC platform(Changes::Record);
    const kx::testing::TempDir probe("kx-dry-probe");
    kx::testing::write_text(probe / "kept.tmp", "kept");
    const std::optional<RemovalScope> probe_scope = platform.removal_scope(probe.path());
    ASSERT_TRUE(probe_scope);
    ASSERT_EQ(platform.remove_file(probe / "kept.tmp", *probe_scope), Removal::Removed);
    ASSERT_NE(GetFileAttributesW((probe / "kept.tmp").c_str()), INVALID_FILE_ATTRIBUTES) << "not a dry run";

    const std::optional<fs::path> profile = platform.known_folder_path(core::KnownFolder::Profile);
    ASSERT_TRUE(profile);
    wchar_t temp[MAX_PATH + 1] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    const std::string real_temp = platform.identity_key(fs::path(temp));
    const std::vector<std::string> temp_folders = {real_temp,
                                                   platform.identity_key(*platform.env_path("LOCALAPPDATA") / L"Temp")};
    const std::string home = platform.identity_key(*profile);
    std::vector<JunkItem> items;
    {
        const kx::testing::ScopedEnv temp_env("TEMP", path_text(*profile) + "\\.");
        const kx::testing::ScopedEnv tmp_env("TMP", path_text(fs::path(temp)));
        items = build_junk_catalog(platform, {});
    }
    for (JunkItem& item : items) {
        item.measure(platform);
    }
    clear_dry_run_record();
    (void)run_clean_sequence(platform, items, {});
    const std::vector<std::string> record = dry_run_record();
    clear_dry_run_record();
    for (const std::string& change : record) {
        const std::string what = change.substr(0, change.find(' ') + 1);
        const std::string key = platform.identity_key(core::path_from_utf8(change.substr(what.size())));
        const bool in_profile = key.starts_with(home + "\\");
        const bool in_temp = std::any_of(temp_folders.begin(), temp_folders.end(),
                                         [&key](const std::string& t) { return key.starts_with(t + "\\"); });
        EXPECT_TRUE(!in_profile || in_temp) << change;
    }
    // The real temporary folder (TMP) was cleaned: the probe's file is in the record.
    const std::string probe_change = "删除文件 " + path_text(probe / "kept.tmp");
    EXPECT_TRUE(std::any_of(
        record.begin(), record.end(),
        [&](const std::string& change) { return core::ascii_lower(change) == core::ascii_lower(probe_change); }))
        << record.size() << " changes";
}

bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Wine cannot read a link's reparse data (4390): there a link is the other kind of reparse point,
// with no target. Windows reads the target in drive form. A plain folder has none.
TEST(CleanerWin32Test, ALinksTargetIsReadInDriveForm) {
    const kx::testing::TempDir tree("kx-chat-link");
    kx::testing::write_text(tree / "moved/WeChat Files/a.db", "12345");
    const fs::path link = tree / "WeChat Files";
    const std::expected<void, std::string> made = kx::testing::make_dir_link(link, tree / "moved/WeChat Files");
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(is_reparse_point(system_platform(), link));
    const std::optional<fs::path> target = system_platform().link_target(link);
    if (under_wine()) {
        EXPECT_FALSE(target) << path_text(*target);
    } else {
        ASSERT_TRUE(target);
        EXPECT_EQ(core::ascii_lower(path_text(*target)), core::ascii_lower(path_text(tree / "moved\\WeChat Files")));
    }
    EXPECT_FALSE(system_platform().link_target(tree / "moved/WeChat Files"));
    EXPECT_FALSE(system_platform().link_target(tree / "missing"));
}

// Under Wine making a junction fails (error 50): the run ends in the rollback, the source as it
// was, no copy, backup or journal left. Windows makes the junction.
TEST(CleanerWin32Test, AMigrationWhoseJunctionFailsRollsBack) {
    const kx::testing::TempDir tree("kx-chat-mig");
    const fs::path source = tree / "Documents/WeChat Files";
    kx::testing::write_text(source / "msg.db", "chat database");
    kx::testing::write_text(source / "wxid/img.jpg", "jpeg");
    fs::create_directories(tree / "Target");
    fs::create_directories(tree / "data");
    const std::unique_ptr<CleanerPlatform> platform = make_system_platform(SystemChanges::Apply);
    ChatDataLocation row;
    row.app_name = "微信";
    row.data_dir = source;
    std::vector<reports::CleanReport> saved;
    const MigrationEnvironment env{.platform = platform.get(),
                                   .running_processes = [] { return ProcessNames{}; },
                                   .progress = {},
                                   .save_report = [&](const reports::CleanReport& r) -> std::expected<fs::path, std::string> {
                                       saved.push_back(r);
                                       return fs::path("r.json");
                                   },
                                   .journal_dir = tree / "data",
                                   .dry_run = false,
                                   .checkpoint = {},
                                   .now = {}};
    const MigrationRun run = migrate_chat_data({.location = row, .target_parent = tree / "Target"}, env);
    EXPECT_EQ(kx::core::read_file(source / "msg.db").value_or(""), "chat database");
    EXPECT_EQ(kx::core::read_file(source / "wxid/img.jpg").value_or(""), "jpeg");
    EXPECT_FALSE(fs::exists(tree / "data" / std::string(kJournalName)));
    std::vector<std::string> left;
    for (const fs::directory_entry& e : fs::directory_iterator(tree / "Documents")) {
        left.push_back(path_text(e.path().filename()));
    }
    EXPECT_EQ(left, std::vector<std::string>{"WeChat Files"});
    if (under_wine()) {
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error(), kJunctionFailedText);
        EXPECT_FALSE(fs::exists(tree / "Target/WeChat Files"));
        EXPECT_FALSE(is_reparse_point(*platform, source));
        EXPECT_TRUE(saved.empty());
    } else {
        ASSERT_TRUE(run) << run.error();
        EXPECT_TRUE(is_reparse_point(*platform, source));
        EXPECT_EQ(saved.size(), 1u);
    }
}

}  // namespace
}  // namespace kx::cleaner
