#include "kx/core/config/backups.h"

#include "config_backup_support.h"
#include "kx/core/config/store.h"
#include "kx/core/diagnostics.h"
#include "kx/core/time_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kx::config::AppConfig;
using kx::config::BackupEntry;
using kx::config::BackupResult;
using kx::config::testing::mark_complete;
using kx::config::testing::tree_of;
using kx::core::path_to_utf8;
using kx::testing::write_text;

using Clock = std::chrono::system_clock;

// 2024-03-05 10:20:30 UTC; names are taken in local time.
const Clock::time_point kNoon = Clock::from_time_t(1709634030);

std::string stamp_of(Clock::time_point t) {
    return kx::core::format_local_time(t, "%Y%m%d-%H%M%S");
}

std::vector<std::string> names_of(const std::vector<BackupEntry>& entries) {
    std::vector<std::string> names;
    for (const BackupEntry& entry : entries) {
        names.push_back(entry.name);
    }
    return names;
}

AppConfig read_config(const fs::path& file) {
    std::expected<AppConfig, std::string> parsed = kx::config::parse_app_config(kx::core::read_file(file).value_or(""));
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error());
    return parsed.value_or(AppConfig());
}

// An older backup as `create_backup` would have left it.
void write_old_backup(const fs::path& root, std::string_view name) {
    write_text(root / kx::core::path_from_utf8(name) / "config.cobalt.json", "{}");
    mark_complete(root / kx::core::path_from_utf8(name));
}

class BackupTest : public kx::config::testing::BackupFixture {
protected:
    // Every data file a backup carries, plus images.
    void fill_data_folder() {
        for (const char* name : {"location.json", "notes.json", "notes.dat", "notes.key", "notes.hello",
                                 "notes.meta.json", "todos.json", "clipboard.json"}) {
            write_text(data_ / name, std::string("current ") + name);
        }
        write_text(data_ / "clipboard_images" / "a.png", "image a");
        write_text(data_ / "clipboard_images" / "b.png", "image b");
        write_text(data_ / "clipboard_images" / "nested" / "c.png", "not copied");
    }

    std::expected<BackupResult, std::string> backup_at(Clock::time_point when) {
        return kx::config::create_backup(config_, when);
    }
};

// ---- root and list ----

TEST_F(BackupTest, RootIsTheTrimmedSettingOrTheDataFoldersBackups) {
    EXPECT_EQ(kx::config::backup_root_dir("  \t"), data_ / "backups");
    EXPECT_EQ(kx::config::backup_root_dir(""), data_ / "backups");
    EXPECT_EQ(kx::config::backup_root_dir("  " + path_to_utf8(root_) + " "), root_);
    EXPECT_FALSE(fs::exists(root_));
}

TEST_F(BackupTest, ListShowsBackupFoldersNewestFirstWithTheirFileCounts) {
    write_old_backup(root_, "backup-20240101-120000");
    write_old_backup(root_, "backup-20240101-120000-2");
    write_old_backup(root_, "backup-20240101-120000-10");
    write_old_backup(root_, "backup-20240102-000000");
    write_text(root_ / "backup-20240102-000000" / "notes.json", "{}");
    write_text(root_ / "backup-20240102-000000" / "clipboard_images" / "a.png", "x");
    write_old_backup(root_, "backup-photos");
    write_old_backup(root_, "Backup-20250202-000000");  // capital B
    write_text(root_ / "backup-20250101-000000", "a plain file");

    const std::vector<BackupEntry> listed = kx::config::list_backups(path_to_utf8(root_));
    // Ten backups in one second: "-10" is newer than "-2".
    EXPECT_EQ(names_of(listed),
              (std::vector<std::string>{"backup-photos", "backup-20240102-000000", "backup-20240101-120000-10",
                                        "backup-20240101-120000-2", "backup-20240101-120000"}));
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed[1].file_count, 2u);
    EXPECT_EQ(listed[1].path, root_ / "backup-20240102-000000");
    EXPECT_TRUE(kx::config::list_backups(path_to_utf8(dir_ / "missing")).empty());
}

// ---- create ----

TEST_F(BackupTest, BackupHoldsAPortableConfigurationAndTheDataFiles) {
    fill_data_folder();
    config_.pinned["C:\\Users\\u\\Desktop\\a.txt"] = "documents";
    config_.merged.pins = std::vector<std::string>{"C:\\Pins"};
    config_.merged.x_ratio = 0.4;
    config_.boxes[0].pins = std::vector<std::string>{"D:\\Work"};
    config_.boxes[1].path = "D:\\Old";
    config_.search.quicklook_dir = "C:\\ql";
    config_.wallpaper.current = "2024-01-01";
    config_.ntp.task_exe = "C:\\v.exe";
    config_.datetime.x_ratio = 0.1;
    config_.datetime.y_ratio = 0.2;
    config_.monitor.x_ratio = 0.3;
    config_.monitor.y_ratio = 0.4;
    config_.layout_profiles["screen"].notes["n"] = {0.5, 0.5};
    config_.overlay_enabled = false;

    const std::expected<BackupResult, std::string> result = backup_at(kNoon);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->folder, root_ / ("backup-" + stamp_of(kNoon)));
    EXPECT_EQ(result->files, 1u + 8u + 2u);
    EXPECT_EQ(result->backups, 1u);
    EXPECT_TRUE(fs::exists(config_.save_path));  // the live configuration was saved first

    const AppConfig copy = read_config(result->folder / "config.cobalt.json");
    EXPECT_TRUE(copy.pinned.empty());
    EXPECT_FALSE(copy.merged.pins.has_value());
    for (const kx::config::BoxSpec& box : copy.boxes) {
        EXPECT_FALSE(box.pins.has_value()) << box.id;
        EXPECT_FALSE(box.path.has_value()) << box.id;
    }
    EXPECT_EQ(copy.boxes.size(), config_.boxes.size());
    EXPECT_EQ(copy.general.backup_dir, "");
    EXPECT_EQ(copy.search.quicklook_dir, "");
    EXPECT_EQ(copy.wallpaper.current, "");
    EXPECT_EQ(copy.ntp.task_exe, "");
    EXPECT_EQ(copy.merged.x_ratio, 0.01);
    EXPECT_EQ(copy.merged.y_ratio, 0.015);
    EXPECT_EQ(copy.datetime.x_ratio, 0.78);
    EXPECT_EQ(copy.datetime.y_ratio, 0.015);
    EXPECT_EQ(copy.monitor.x_ratio, 0.8);
    EXPECT_EQ(copy.monitor.y_ratio, 0.58);
    EXPECT_EQ(copy.layout_profiles, config_.layout_profiles);
    EXPECT_FALSE(copy.overlay_enabled);
    EXPECT_FALSE(config_.pinned.empty());  // the live configuration keeps its pins

    std::map<std::string, std::string> expected = tree_of(data_);
    expected.erase("config.cobalt.json");
    expected.erase(path_to_utf8(fs::path("clipboard_images") / "nested"));
    expected.erase(path_to_utf8(fs::path("clipboard_images") / "nested" / "c.png"));
    std::map<std::string, std::string> written = tree_of(result->folder);
    written.erase("config.cobalt.json");
    EXPECT_EQ(written.at("backup-complete.json"), "{\n  \"files\": 11\n}");
    written.erase("backup-complete.json");
    EXPECT_EQ(written, expected);
}

TEST_F(BackupTest, BackupsInOneSecondGetNumberedNames) {
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        const std::expected<BackupResult, std::string> result = backup_at(kNoon);
        ASSERT_TRUE(result.has_value()) << result.error();
        names.push_back(path_to_utf8(result->folder.filename()));
    }
    const std::string base = "backup-" + stamp_of(kNoon);
    EXPECT_EQ(names, (std::vector<std::string>{base, base + "-2", base + "-3"}));
    // A plain file of the name counts as taken, too.
    write_text(root_ / ("backup-" + stamp_of(kNoon + std::chrono::seconds(1))), "file");
    const std::expected<BackupResult, std::string> next = backup_at(kNoon + std::chrono::seconds(1));
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ(path_to_utf8(next->folder.filename()), "backup-" + stamp_of(kNoon + std::chrono::seconds(1)) + "-2");
}

TEST_F(BackupTest, KeepCountIsClampedToOneAndOneHundred) {
    struct Case {
        int keep;
        std::size_t remaining;
    };
    for (const Case c : {Case{0, 1}, Case{-5, 1}, Case{150, 100}, Case{3, 3}}) {
        SCOPED_TRACE(c.keep);
        std::error_code ec;
        fs::remove_all(root_, ec);
        for (int i = 0; i < 104; ++i) {
            write_old_backup(root_, "backup-20200101-" + std::to_string(100000 + i));
        }
        config_.general.backup_keep_count = c.keep;
        const std::expected<BackupResult, std::string> result = backup_at(kNoon);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->backups, c.remaining);
        const std::vector<BackupEntry> listed = kx::config::list_backups(path_to_utf8(root_));
        ASSERT_EQ(listed.size(), c.remaining);
        EXPECT_EQ(listed.front().path, result->folder);  // the newest stays
    }
}

TEST_F(BackupTest, PruningNeverTouchesFoldersItDidNotMake) {
    // Folders of the user's that merely look like backups.
    const std::vector<std::string> theirs = {
        "backup-photos",
        "backup-2019",
        "backup-20190101-000000-01",
        "backup-20190101-000000-1",
        "backup-20190101-0000001",  // one digit too many
        "backup-20190101-000000",   // the right name but no configuration inside
        "backup-20190101-000000-x",
    };
    for (const std::string& name : theirs) {
        write_text(root_ / name / "holiday.jpg", "precious");
    }
    write_text(root_ / "backup-photos" / "config.cobalt.json", "{}");
    write_text(root_ / "backup-2019" / "config.json", "{}");
    const std::map<std::string, std::string> before = tree_of(root_);
    config_.general.backup_keep_count = 1;

    for (int i = 0; i < 3; ++i) {
        const std::expected<BackupResult, std::string> result = backup_at(kNoon + std::chrono::seconds(i));
        ASSERT_TRUE(result.has_value()) << result.error();
    }

    std::map<std::string, std::string> after = tree_of(root_);
    const std::string ours = "backup-" + stamp_of(kNoon + std::chrono::seconds(2));
    std::erase_if(after, [&](const auto& entry) { return entry.first.starts_with(ours); });
    EXPECT_EQ(after, before);
    EXPECT_TRUE(fs::exists(root_ / ours / "config.cobalt.json"));
}

// Fault: the prune counted the backups by name alone, so with a backup named later than now (a
// clock once ahead, a folder from a later time zone) the new one fell beyond the keep count:
// `create_backup` reported success and returned a folder it had just deleted.
TEST_F(BackupTest, NewBackupIsKeptWhateverTheOthersAreNamed) {
    struct Case {
        std::vector<std::string> others;
        int keep;
        std::vector<std::string> kept_others;
    };
    const std::vector<Case> cases = {
        {{"backup-20991231-235959"}, 1, {}},
        {{"backup-20991231-235959", "backup-20991231-235959-2", "backup-20200101-000000"},
         2,
         {"backup-20991231-235959-2"}},
        {{"backup-20200101-000000", "backup-20210101-000000"}, 2, {"backup-20210101-000000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.others.front() + " keep " + std::to_string(c.keep));
        std::error_code ec;
        fs::remove_all(root_, ec);
        for (const std::string& name : c.others) {
            write_old_backup(root_, name);
        }
        config_.general.backup_keep_count = c.keep;
        const std::expected<BackupResult, std::string> result = backup_at(kNoon);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_TRUE(fs::is_regular_file(result->folder / "config.cobalt.json"));
        std::vector<std::string> expected = c.kept_others;
        expected.push_back(path_to_utf8(result->folder.filename()));
        std::ranges::sort(expected);
        std::vector<std::string> listed = names_of(kx::config::list_backups(path_to_utf8(root_)));
        std::ranges::sort(listed);
        EXPECT_EQ(listed, expected);
        EXPECT_EQ(result->backups, expected.size());
    }
}

// Fault: a folder a crash left half-made was listed, counted by the prune (pushing a good backup
// out) and restored as if whole; then every backup without the marker (one made before it existed,
// or copied from another machine) was deleted by the next backup whatever the keep count.
TEST_F(BackupTest, BackupWithoutItsMarkerIsNotRestoredAndKeptAfterCompleteOnes) {
    const struct {
        int keep;
        bool legacy_kept;
    } cases[] = {{2, false}, {3, true}, {100, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keep);
        std::error_code ec;
        fs::remove_all(root_, ec);
        write_old_backup(root_, "backup-20200101-000000");
        const fs::path legacy = root_ / "backup-20200102-000000";
        write_text(legacy / "config.cobalt.json", "{}");
        write_text(legacy / "notes.json", "legacy");
        // The user's own folder of that name is never taken for a backup.
        const fs::path theirs = root_ / "backup-20200103-000000";
        write_text(theirs / "config.cobalt.json", "{}");
        write_text(theirs / "holiday.jpg", "precious");

        const std::vector<BackupEntry> before = kx::config::list_backups(path_to_utf8(root_));
        ASSERT_EQ(before.size(), 3u);
        EXPECT_FALSE(before[1].complete);
        EXPECT_TRUE(before[2].complete);
        EXPECT_EQ(before[2].file_count, 1u);  // the marker is not one of the backup's files

        write_text(data_ / "notes.json", "current");
        const std::map<std::string, std::string> data_before = tree_of(data_);
        const std::expected<std::size_t, std::string> restored = kx::config::restore_backup(config_, legacy);
        ASSERT_FALSE(restored.has_value());
        EXPECT_EQ(restored.error(), kx::config::kBackupIncomplete);
        EXPECT_EQ(tree_of(data_), data_before);

        config_.general.backup_keep_count = c.keep;
        const std::expected<BackupResult, std::string> result = backup_at(kNoon);
        ASSERT_TRUE(result.has_value()) << result.error();
        std::vector<std::string> want = {path_to_utf8(result->folder.filename()), "backup-20200103-000000"};
        if (c.legacy_kept) {
            want.push_back("backup-20200102-000000");
        }
        want.push_back("backup-20200101-000000");
        EXPECT_EQ(names_of(kx::config::list_backups(path_to_utf8(root_))), want);
        EXPECT_EQ(result->backups, want.size());
        EXPECT_EQ(kx::core::read_file(theirs / "holiday.jpg").value_or(""), "precious");
    }
}

// A failed backup used to stay behind and push a good one out at the next prune.
TEST_F(BackupTest, FailedBackupRemovesItsPartialFolder) {
    fill_data_folder();
    write_old_backup(root_, "backup-20200101-000000");
    config_.general.backup_keep_count = 1;
    kx::config::set_backup_file_copier_for_testing([](const fs::path& from, const fs::path& to) {
        if (from.filename() == "notes.key") {
            return std::expected<void, std::string>(std::unexpected("disk full"));
        }
        return kx::core::copy_file_replace(from, to);
    });
    const std::expected<BackupResult, std::string> result = backup_at(kNoon);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "disk full");
    EXPECT_EQ(names_of(kx::config::list_backups(path_to_utf8(root_))),
              std::vector<std::string>{"backup-20200101-000000"});
}

TEST_F(BackupTest, FailedImageCopyIsSkippedAndNotCounted) {
    fill_data_folder();
    kx::config::set_backup_file_copier_for_testing([](const fs::path& from, const fs::path& to) {
        if (from.filename() == "a.png") {
            return std::expected<void, std::string>(std::unexpected("locked"));
        }
        return kx::core::copy_file_replace(from, to);
    });
    const std::expected<BackupResult, std::string> result = backup_at(kNoon);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->files, 1u + 8u + 1u);
    EXPECT_FALSE(fs::exists(result->folder / "clipboard_images" / "a.png"));
    EXPECT_TRUE(fs::exists(result->folder / "clipboard_images" / "b.png"));
}

// ---- restore ----

class RestoreTest : public BackupTest {
protected:
    // A backup holding plain notes, todos and one image, and a configuration of its own.
    fs::path make_plain_backup() {
        const fs::path folder = dir_ / "picked";
        AppConfig theirs = AppConfig::make_default();
        theirs.overlay_enabled = false;
        theirs.general.backup_dir = "E:\\elsewhere";
        theirs.general.backup_keep_count = 3;
        theirs.pinned["x"] = "documents";
        theirs.boxes[0].pins = std::vector<std::string>{"E:\\pin"};
        std::string text;
        kx::config::write_config_json(theirs, text);
        write_text(folder / "config.cobalt.json", "// a comment\n" + text);
        write_text(folder / "notes.json", "backup notes");
        write_text(folder / "todos.json", "backup todos");
        write_text(folder / "location.json", "backup location");
        write_text(folder / "clipboard_images" / "z.png", "backup image");
        mark_complete(folder);
        return folder;
    }

    // Encrypted notes, a Windows Hello key and images that the plain backup does not have.
    void fill_encrypted_data_folder() {
        for (const char* name : {"location.json", "notes.dat", "notes.key", "notes.hello", "notes.meta.json",
                                 "todos.json", "clipboard.json"}) {
            write_text(data_ / name, std::string("current ") + name);
        }
        write_text(data_ / "clipboard_images" / "a.png", "current image");
        write_text(data_ / "clipboard_imgs" / "old.png", "current old image");
        config_.general.backup_keep_count = 7;
        ASSERT_TRUE(kx::config::save_config(config_, kx::config::HistoryCopy::Skip).has_value());
    }

    std::vector<fs::path> pre_restore_folders() const {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(data_, ec)) {
            if (path_to_utf8(entry.path().filename()).starts_with("pre-restore-")) {
                found.push_back(entry.path());
            }
        }
        return found;
    }
};

TEST_F(RestoreTest, PlainNotesBackupReplacesTheEncryptedStoreWhole) {
    fill_encrypted_data_folder();
    const std::string previous_config = kx::core::read_file(config_.save_path).value_or("");
    const AppConfig live = config_.clone();
    const fs::path folder = make_plain_backup();

    const std::expected<std::size_t, std::string> restored = kx::config::restore_backup(config_, folder);
    ASSERT_TRUE(restored.has_value()) << restored.error();
    EXPECT_EQ(*restored, 2u + 1u + 1u);

    std::map<std::string, std::string> now = tree_of(data_);
    std::erase_if(now, [](const auto& entry) {
        return entry.first.starts_with("pre-restore-") || entry.first.starts_with("history") ||
               entry.first == "config.cobalt.json";
    });
    const std::map<std::string, std::string> expected = {
        {"location.json", "current location.json"},  // belongs to this machine
        {"notes.json", "backup notes"},
        {"todos.json", "backup todos"},
        {"clipboard_images", "<dir>"},
        {path_to_utf8(fs::path("clipboard_images") / "z.png"), "backup image"},
        {"clipboard_imgs", "<dir>"},  // the backup brings none: the current ones stay
        {path_to_utf8(fs::path("clipboard_imgs") / "old.png"), "current old image"},
    };
    EXPECT_EQ(now, expected);

    // Nothing of the user's is lost: the replaced files wait in the set-aside folder.
    const std::vector<fs::path> aside = pre_restore_folders();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(kx::core::read_file(aside[0] / "notes.dat").value_or(""), "current notes.dat");
    EXPECT_EQ(kx::core::read_file(aside[0] / "clipboard_images" / "a.png").value_or(""), "current image");

    const std::vector<fs::path> history = kx::config::list_config_history(config_.save_path);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(kx::core::read_file(history[0]).value_or(""), previous_config);

    EXPECT_FALSE(config_.overlay_enabled);
    EXPECT_EQ(config_.general.backup_dir, live.general.backup_dir);
    EXPECT_EQ(config_.general.backup_keep_count, 7);
    EXPECT_EQ(config_.save_path, live.save_path);
    EXPECT_TRUE(config_.reflow_pending);
    EXPECT_TRUE(config_.pinned.empty());
    EXPECT_FALSE(config_.boxes[0].pins.has_value());
    AppConfig on_disk = read_config(config_.save_path);
    on_disk.save_path = config_.save_path;
    on_disk.reflow_pending = true;
    EXPECT_EQ(on_disk, config_);
}

TEST_F(RestoreTest, OlderConfigurationNameIsUsedWhenTheCurrentOneIsMissing) {
    const fs::path folder = dir_ / "old style";
    write_text(folder / "config.json", R"({"overlay_enabled": false, "boxes": [{"id": "system"}]})");
    const std::expected<std::size_t, std::string> restored = kx::config::restore_backup(config_, folder);
    ASSERT_TRUE(restored.has_value()) << restored.error();
    EXPECT_EQ(*restored, 1u);
    EXPECT_FALSE(config_.overlay_enabled);
    // The restored configuration is normalised: the missing built-in boxes are back.
    EXPECT_EQ(config_.boxes.size(), 8u);
}

// Fault: the restore parsed the backup's configuration without the load's clean-up, so a file
// the load accepts (a byte-order mark first) failed with "expected value at line 1 column 1".
TEST_F(RestoreTest, ConfigurationIsReadAsTheLoadReadsIt) {
    const fs::path folder = dir_ / "bom";
    write_text(folder / "config.cobalt.json",
               "\xEF\xBB\xBF{\"overlay_enabled\": false, /* hand-edited */ \"boxes\": [{\"id\": \"system\"},]}");
    mark_complete(folder);
    const std::expected<std::size_t, std::string> restored = kx::config::restore_backup(config_, folder);
    ASSERT_TRUE(restored.has_value()) << restored.error();
    EXPECT_FALSE(config_.overlay_enabled);

    write_text(folder / "config.cobalt.json", "{\"overlay_enabled\": \"\xC3\x28\"}");
    const std::expected<std::size_t, std::string> not_utf8 = kx::config::restore_backup(config_, folder);
    ASSERT_FALSE(not_utf8.has_value());
    EXPECT_NE(not_utf8.error().find("UTF-8"), std::string::npos) << not_utf8.error();
}

// Every restore left one more "pre-restore-" folder, for good.
TEST_F(RestoreTest, SetAsideFoldersBeyondTheKeepCountGoTheNewOneCountedFirst) {
    fill_encrypted_data_folder();
    config_.general.backup_keep_count = 2;
    for (const char* name : {"pre-restore-20991231-235959", "pre-restore-20200101-000000",
                             "pre-restore-20200101-000000-2", "pre-restore-mine"}) {
        write_text(data_ / name / "notes.dat", "older notes");
    }
    const std::expected<std::size_t, std::string> restored = kx::config::restore_backup(config_, make_plain_backup());
    ASSERT_TRUE(restored.has_value()) << restored.error();
    std::vector<std::string> left;
    for (const fs::path& folder : pre_restore_folders()) {
        left.push_back(path_to_utf8(folder.filename()));
    }
    std::erase_if(left, [this](const std::string& name) {
        const bool made_now = kx::core::read_file(data_ / name / "notes.dat").value_or("") == "current notes.dat";
        return made_now && name != "pre-restore-mine";
    });
    std::ranges::sort(left);
    // This restore's own folder was the one left out above; of the others the newest stays, and
    // a folder not named as the restore names them is the user's.
    EXPECT_EQ(left, (std::vector<std::string>{"pre-restore-20991231-235959", "pre-restore-mine"}));
    EXPECT_EQ(pre_restore_folders().size(), 3u);
}

TEST_F(RestoreTest, RestoreThatCannotStartChangesNothing) {
    fill_encrypted_data_folder();
    const fs::path missing = dir_ / "no config";
    write_text(missing / "notes.json", "backup notes");
    write_text(missing / "config.cobalt.json" / "a folder, not a file", "");
    const fs::path broken = dir_ / "broken";
    write_text(broken / "config.cobalt.json", R"({"general": 5})");
    write_text(broken / "notes.json", "backup notes");
    mark_complete(broken);
    struct Case {
        fs::path folder;
        std::string message;
    };
    for (const Case& c : {Case{missing, std::string(kx::config::kBackupConfigMissing)},
                          Case{broken, "invalid type: integer `5`"}, Case{data_, "data folder itself"}}) {
        SCOPED_TRACE(path_to_utf8(c.folder));
        const std::map<std::string, std::string> before = tree_of(data_);
        const AppConfig live = config_.clone();
        const std::expected<std::size_t, std::string> restored = kx::config::restore_backup(config_, c.folder);
        ASSERT_FALSE(restored.has_value());
        EXPECT_NE(restored.error().find(c.message), std::string::npos) << restored.error();
        EXPECT_EQ(tree_of(data_), before);
        EXPECT_EQ(config_, live);
    }
    const std::expected<std::size_t, std::string> restored = kx::config::restore_backup(config_, missing);
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error(), "所选备份目录中未找到 config.cobalt.json 或 config.json");
}

// A restore that failed half-way used to leave some files replaced and others not.
TEST_F(RestoreTest, FailureOnAnyStepLeavesTheDataFolderExactlyAsBefore) {
    fill_encrypted_data_folder();
    const fs::path folder = make_plain_backup();
    write_text(folder / "notes.key", "backup key");
    write_text(folder / "clipboard.json", "backup clipboard");
    struct Case {
        std::string_view what;
        std::string_view failing_file;  // the copy of this file fails
        bool fail_save;
    };
    // The backup's files are copied as notes.json, notes.key, todos.json, clipboard.json.
    for (const Case c :
         {Case{"third file", "todos.json", false}, Case{"first file", "notes.json", false}, Case{"save", "", true}}) {
        SCOPED_TRACE(c.what);
        const std::map<std::string, std::string> before = tree_of(data_);
        const AppConfig live = config_.clone();
        int copies = 0;
        kx::config::set_backup_file_copier_for_testing([&](const fs::path& from, const fs::path& to) {
            ++copies;
            if (path_to_utf8(from.filename()) == c.failing_file) {
                return std::expected<void, std::string>(std::unexpected("copy failed"));
            }
            return kx::core::copy_file_replace(from, to);
        });
        // The save fails when a folder stands where the configuration's temporary file goes.
        AppConfig target = config_.clone();
        if (c.fail_save) {
            target.save_path = dir_ / "blocker" / "config.cobalt.json";
            write_text(dir_ / "blocker", "a file");
        }
        const std::expected<std::size_t, std::string> restored = kx::config::restore_backup(target, folder);
        ASSERT_FALSE(restored.has_value());
        EXPECT_GE(copies, 1);
        EXPECT_EQ(tree_of(data_), before);
        EXPECT_TRUE(pre_restore_folders().empty());
        if (!c.fail_save) {
            EXPECT_EQ(restored.error(), "copy failed");
            EXPECT_EQ(target, live);
        }
        EXPECT_EQ(config_, live);
    }
}

// The crash is a death test's child, which shares this process's folders only where it is a
// fork; under Windows it re-runs the test in a temporary folder of its own.
#if !defined(_WIN32)
// Fault: a restore killed half-way left the data folder with some files of the backup and the
// user's own ones in a "pre-restore-" folder, and nothing told the next start. Each case ends
// the process at one step (as a crash would) and starts again with `load_config`.
TEST_F(RestoreTest, RestoreEndedByACrashIsUndoneOrFinishedAtTheNextStart) {
    using kx::config::RestoreStep;
    struct Case {
        RestoreStep crash_after;
        bool finished;
        std::string_view logged;
    };
    const Case cases[] = {
        {RestoreStep::SetAside, false, "的备份还原被中断：已移回原来的数据文件"},
        {RestoreStep::CopiedIn, true, "的备份还原被中断：文件已全部就位，已完成还原"},
        {RestoreStep::Saved, true, "的备份还原被中断：文件已全部就位，已完成还原"},
    };
    const fs::path folder = make_plain_backup();
    kx::core::set_diag_log_path(dir_ / "diag.log");
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.crash_after));
        std::error_code ec;
        fs::remove_all(data_, ec);
        fill_encrypted_data_folder();
        write_text(dir_ / "diag.log", "");
        std::map<std::string, std::string> before = tree_of(data_);
        before.erase("config.cobalt.json");

        EXPECT_EXIT(
            {
                kx::config::set_restore_step_hook_for_testing([&c](RestoreStep step) {
                    if (step == c.crash_after) {
                        std::_Exit(7);
                    }
                });
                (void)kx::config::restore_backup(config_, folder);
            },
            ::testing::ExitedWithCode(7), "");
        EXPECT_TRUE(fs::exists(data_ / kx::core::path_from_utf8(kx::config::kRestoreIntentFile)));

        const AppConfig started = kx::config::load_config();

        EXPECT_FALSE(fs::exists(data_ / kx::core::path_from_utf8(kx::config::kRestoreIntentFile)));
        const std::string log = kx::core::read_file(dir_ / "diag.log").value_or("");
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        std::map<std::string, std::string> now = tree_of(data_);
        std::erase_if(now, [](const auto& entry) {
            return entry.first == "config.cobalt.json" || entry.first.starts_with("history");
        });
        if (!c.finished) {
            // Every note, todo and clipboard file is back; the configuration is the user's.
            EXPECT_EQ(now, before);
            EXPECT_TRUE(started.overlay_enabled);
            EXPECT_TRUE(pre_restore_folders().empty());
            continue;
        }
        EXPECT_FALSE(started.overlay_enabled);  // the backup's configuration
        EXPECT_EQ(now.at("notes.json"), "backup notes");
        EXPECT_EQ(now.count("notes.dat"), 0u);
        const std::vector<fs::path> aside = pre_restore_folders();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(kx::core::read_file(aside[0] / "notes.dat").value_or(""), "current notes.dat");
        EXPECT_EQ(kx::config::list_config_history(config_.save_path).size(), 1u);
    }
    kx::core::set_diag_log_path(std::nullopt);
}
#endif

// ---- reload hooks ----

TEST(DataReloadHookTest, RegisteredHooksRunInOrderUntilTheirOwnerGoes) {
    std::vector<std::string> calls;
    std::size_t ran = 0;
    // The process-wide stores register their own hooks once used.
    const std::size_t stores = kx::config::reload_data_stores();
    {
        kx::config::DataReloadHook notes([&] { calls.push_back("notes"); });
        kx::config::DataReloadHook todos([&] { calls.push_back("todos"); });
        kx::config::DataReloadHook clipboard([&] { calls.push_back("clipboard"); });
        kx::config::DataReloadHook moved = std::move(clipboard);
        todos.reset();
        ran = kx::config::reload_data_stores();
        EXPECT_EQ(calls, (std::vector<std::string>{"notes", "clipboard"}));
    }
    EXPECT_EQ(ran, stores + 2);
    calls.clear();
    EXPECT_EQ(kx::config::reload_data_stores(), stores);
    EXPECT_TRUE(calls.empty());
}

}  // namespace
