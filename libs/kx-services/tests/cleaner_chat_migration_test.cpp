// The chat migration over a fake machine whose junctions are host links: the success path, the
// refusals that leave the disk as it was, a fault at every change, and a process that ends at
// each checkpoint, each followed by the recovery.
#include "kx/services/cleaner/chat_migration.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cleaner_fake_platform.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/testing/temp_dir.h"

namespace kx::cleaner {
namespace {

namespace fs = std::filesystem;
using testing::FakeDrive;
using testing::FakePlatform;

// The ull suffix makes products such as 100 * kGiB be computed in 64 bits; in 32 bits they would
// overflow.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr std::string_view kSource = "C:\\Users\\u\\Documents\\WeChat Files";

// Fails the k-th change (1-based) of the kinds a migration makes; 0 fails none.
class FaultyPlatform final : public FakePlatform {
public:
    using FakePlatform::FakePlatform;
    int fail_at = 0;
    // Counts attempts, the failed one included. With fail_at at 0 it tells how many changes a
    // whole run makes, which sets the range of the fault loop below.
    int changes = 0;

    // In each override the fault comes before the base call, so a failed change leaves the disk
    // untouched and is not half done.
    std::expected<std::uint64_t, std::string> copy_file(const fs::path& from, const fs::path& to) override {
        if (fails()) {
            return std::unexpected(std::string("injected copy fault"));
        }
        return FakePlatform::copy_file(from, to);
    }
    std::expected<void, std::string> rename_no_replace(const fs::path& from, const fs::path& to) override {
        if (fails()) {
            return std::unexpected(std::string("injected rename fault"));
        }
        return FakePlatform::rename_no_replace(from, to);
    }
    std::expected<void, std::string> make_junction(const fs::path& link, const fs::path& target) override {
        if (fails()) {
            return std::unexpected(std::string("injected junction fault"));
        }
        return FakePlatform::make_junction(link, target);
    }
    Removal remove_file(const fs::path& file, const RemovalScope& scope) override {
        return fails() ? Removal::Failed : FakePlatform::remove_file(file, scope);
    }
    bool remove_empty_folder(const fs::path& folder, const RemovalScope& scope) override {
        // fails() stands first so that the call is counted once and a fault stops the base call
        // from running.
        return !fails() && FakePlatform::remove_empty_folder(folder, scope);
    }
    bool remove_link(const fs::path& path) override { return !fails() && FakePlatform::remove_link(path); }

private:
    // Equality makes exactly one change fail. Later changes work again, so a rollback after the
    // fault can do its work. The count is at least 1 when compared, so a fail_at of 0 never
    // matches.
    bool fails() { return ++changes == fail_at; }
};

// Public: the cases of a table arrange the machine through it.
class ChatMigrationTest : public ::testing::Test {
public:
    // Runs before each test and again from reset(). It assigns the drives anew, which undoes any
    // free space a table case has set.
    void SetUp() override {
        machine_.drives = {
            FakeDrive{.letter = 'C', .space = DiskSpace{.free_to_caller = 100 * kGiB, .total = 200 * kGiB}},
            FakeDrive{.letter = 'D', .space = DiskSpace{.free_to_caller = 100 * kGiB, .total = 200 * kGiB}}};
        for (const auto& [name, bytes] : files_) {
            machine_.write_file(std::string(kSource) + "\\" + name, bytes);
        }
        machine_.make_dir("D:\\Move");
    }

    // The target parent is the folder that receives the copy, not the copy itself: D:\Move leads
    // to D:\Move\WeChat Files. The row is filled by hand, so no locate has to run first.
    ChatMigrationJob job(std::string_view target_parent = "D:\\Move") const {
        ChatDataLocation row;
        row.app_name = "微信";
        row.data_dir = core::path_from_utf8(kSource);
        row.process_names = {"wechat.exe", "weixin.exe"};
        return {.location = row, .target_parent = core::path_from_utf8(target_parent)};
    }
    // The callbacks capture the fixture and read or write its fields when called, so a test can
    // change running_ at any time. The result is a value, so a test may set dry_run or a
    // checkpoint on its own copy. The journal lives in data_, outside the fake disk, and so never
    // shows up in disk_listing().
    MigrationEnvironment env() {
        return {.platform = &machine_,
                .running_processes = [this] { return running_; },
                .progress = [this](std::string text) { progress_.push_back(std::move(text)); },
                .save_report = [this](const reports::CleanReport& r) -> std::expected<fs::path, std::string> {
                    saved_.push_back(r);
                    return fs::path("report.json");
                },
                .journal_dir = data_.path(),
                .dry_run = false,
                .checkpoint = {},
                .now = {}};
    }
    // A fresh machine for the next case of a table.
    void reset() {
        std::error_code ec;
        // Only the contents of the two roots are removed. The roots stay, since machine_ and the
        // journal folder keep using the same paths.
        for (const fs::path& root : {disk_.path(), data_.path()}) {
            for (const fs::directory_entry& e : fs::directory_iterator(root, ec)) {
                fs::remove_all(e.path(), ec);
            }
        }
        machine_.sizes.clear();
        machine_.short_names.clear();
        machine_.fail_at = 0;
        machine_.changes = 0;
        running_.clear();
        progress_.clear();
        saved_.clear();
        SetUp();
    }
    // Dereferences without a check, so the path must be one the fake machine can map.
    fs::path real(std::string_view machine_path) const { return *machine_.real_path(machine_path); }
    // The files below a machine folder (links followed at its top), relative name → bytes.
    std::map<std::string, std::string> files_at(std::string_view machine_path) const {
        std::map<std::string, std::string> found;
        std::error_code ec;
        const fs::path root = real(machine_path);
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->is_regular_file(ec)) {
                // An unreadable file is recorded as "?", which matches none of the fixture's
                // contents, so it shows up as a difference instead of being left out. Keys use
                // forward slashes. A missing folder ends the walk at once and gives an empty map.
                found[fs::relative(it->path(), root, ec).generic_string()] = core::read_file(it->path()).value_or("?");
            }
        }
        return found;
    }
    // Every entry of the disk, links as links, for "nothing changed".
    std::vector<std::string> disk_listing() const {
        std::vector<std::string> listing;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(disk_.path(), ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // The suffix tells a link from a folder of the same path. Only paths are listed, not
            // contents, and they are sorted because the order of a directory walk is unspecified.
            listing.push_back(it->path().generic_string() + (it->is_symlink(ec) ? " link" : ""));
        }
        std::sort(listing.begin(), listing.end());
        return listing;
    }
    bool journal_there() const { return core::path_exists(data_ / std::string(kJournalName)); }
    bool is_link(std::string_view machine_path) const {
        std::error_code ec;
        return fs::is_symlink(real(machine_path), ec);
    }
    // Gives bare folder names found beside the source; callers put the Documents path in front to
    // reach the files.
    std::vector<std::string> backups() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(real("C:\\Users\\u\\Documents"), ec)) {
            if (e.path().filename().string().find(".mig_backup_") != std::string::npos) {
                names.push_back(e.path().filename().string());
            }
        }
        return names;
    }

    kx::testing::TempDir disk_{"kx-chat-mig"};
    kx::testing::TempDir data_{"kx-chat-mig-data"};
    FaultyPlatform machine_{disk_.path()};
    // Five files of 19, 8, 9, 7 and 1 bytes, 44 in all. The tests below spell out these numbers,
    // so a change here has to be carried into them.
    const std::map<std::string, std::string> files_ = {
        {"msg.db", "chat database bytes"}, {"wxid\\img1.jpg", "jpeg one"},        {"wxid\\img2.jpg", "jpeg two!"},
        {"wxid\\video\\v.mp4", "a video"}, {"wxid\\video\\deep\\notes.txt", "x"},
    };
    // The names are written with backslashes to be joined to a machine path; here they become the
    // forward-slash keys that files_at() gives.
    std::map<std::string, std::string> expected_files() const {
        std::map<std::string, std::string> out;
        for (const auto& [name, bytes] : files_) {
            std::string key = name;
            std::replace(key.begin(), key.end(), '\\', '/');
            out[key] = bytes;
        }
        return out;
    }
    ProcessNames running_;
    std::vector<std::string> progress_;
    std::vector<reports::CleanReport> saved_;
};

// Reading the same files through the source and at the destination shows that the link leads to
// the copy. The backup and the journal must both be gone by the end of a successful run.
TEST_F(ChatMigrationTest, TheSourceBecomesALinkToTheVerifiedCopy) {
    const MigrationRun run = migrate_chat_data(job(), env());
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(is_link(kSource));
    EXPECT_EQ(files_at(kSource), expected_files());
    EXPECT_EQ(files_at("D:\\Move\\WeChat Files"), expected_files());
    EXPECT_TRUE(backups().empty());
    EXPECT_FALSE(journal_there());
    EXPECT_EQ(run->migrated_files, 5u);
    EXPECT_EQ(run->migrated_bytes, 19u + 8 + 9 + 7 + 1);
    EXPECT_FALSE(run->backup_left);
    ASSERT_EQ(saved_.size(), 1u);
    const reports::CleanReport& report = saved_.front();
    EXPECT_EQ(report.report_kind, reports::ReportKind::ChatMigration);
    ASSERT_TRUE(report.migration_detail);
    EXPECT_TRUE(report.migration_detail->verified);
    EXPECT_EQ(report.migration_detail->junction_type, "系统目录联接 (mklink /J)");
    ASSERT_EQ(report.items.size(), 3u);
    EXPECT_EQ(report.items[0].id, "mig_copy");
    EXPECT_EQ(report.items[0].status, "100% 一致");
    EXPECT_EQ(report.items[0].name, "1. 全量复制与校验：D:\\Move\\WeChat Files");
    EXPECT_EQ(report.items[1].id, "mig_junction");
    EXPECT_EQ(report.items[1].status, "mklink /J 已生效");
    EXPECT_EQ(report.items[2].status, "原分区空间已释放");
    ASSERT_GE(progress_.size(), 4u);
    // The first text already has the totals, so the source is measured before the copy starts.
    EXPECT_EQ(progress_.front(), "步骤 1/3：正在安全复制 微信（44 B，5 个文件）…");
    EXPECT_EQ(progress_[1], "步骤 1/3：正在复制 (5/5) · 44 B / 44 B");
    EXPECT_EQ(progress_.back(), "步骤 3/3：联接校验通过，正在释放原分区旧备份空间…");
    // A second run finds the link and refuses.
    EXPECT_EQ(migrate_chat_data(job("D:\\Other"), env()).error(), "该目录已完成目录联接迁移，无需重复迁移。");
}

TEST_F(ChatMigrationTest, RefusalsLeaveTheDiskAsItWas) {
    struct Case {
        const char* name;
        std::function<void(ChatMigrationTest&)> arrange;
        std::string target;
        // Only the beginning is compared, because some messages go on with a path or further
        // details.
        std::string text;  // the failure begins with it
    };
    const std::vector<Case> cases = {
        {"running", [](ChatMigrationTest& t) { t.running_ = {"weixin.exe"}; }, "D:\\Move", "检测到 微信 正在运行！"},
        {"parent in another case", {}, "c:\\USERS\\u\\documents", "目标目录不能与原目录相同或位于原目录内部"},
        {"inside the source", {}, std::string(kSource) + "\\wxid", "目标目录不能与原目录相同或位于原目录内部"},
        // The final paths: the source's own folder by another spelling.
        {"parent spelled with dot-dot",
         {},
         "C:\\Users\\u\\Documents\\Other\\..",
         "目标目录不能与原目录相同或位于原目录内部"},
        {"parent by its short name",
         [](ChatMigrationTest& t) {
             t.machine_.short_names = {{"C:\\Users\\UUUUUU~1", "C:\\Users\\u"}};
         },
         "C:\\Users\\UUUUUU~1\\Documents", "目标目录不能与原目录相同或位于原目录内部"},
        {"existing destination", [](ChatMigrationTest& t) { t.machine_.make_dir("D:\\Move\\WeChat Files"); },
         "D:\\Move", "目标路径已存在同名文件夹：D:\\Move\\WeChat Files"},
        {"too little space",
         [](ChatMigrationTest& t) {
             // Pretends that msg.db has 10 GiB without writing them; the key is the path in lower
             // case. With the other four files that is 10 GiB and 25 bytes, so the need is that
             // plus a tenth plus 50 MiB, about 11.05 GiB. The 11 GiB set as free on D: fall about
             // 50 MiB short.
             t.machine_.sizes[core::ascii_lower(std::string(kSource) + "\\msg.db")] = 10 * kGiB;
             t.machine_.drives[1].space = DiskSpace{.free_to_caller = 11 * kGiB, .total = 20 * kGiB};
         },
         "D:\\Move", "目标分区剩余空间不足（当前可用 11.00 GB，安全迁移至少需要 11.05 GB）。"},
        {"25 levels deep",
         [](ChatMigrationTest& t) {
             // The walk that measures the source does not reach far.bin and expects 5 files, while
             // the copy holds 6. This refusal comes only after copying, so the unchanged listing
             // also shows that the copy was removed again.
             std::string deep(kSource);
             for (int i = 0; i < 25; ++i) {
                 deep += "\\d";
             }
             t.machine_.write_file(deep + "\\far.bin", "far");
         },
         "D:\\Move", "文件数校验不一致（期望 5，实际 6）"},
        {"nested link",
         [](ChatMigrationTest& t) {
             // The link's target exists, so the refusal is for the link itself and not for a
             // broken one.
             t.machine_.make_dir("D:\\Elsewhere");
             t.machine_.make_link(std::string(kSource) + "\\wxid\\linked", "D:\\Elsewhere");
         },
         "D:\\Move", "源目录内含目录联接或符号链接，无法安全迁移："},
        {"source missing", [](ChatMigrationTest& t) { fs::remove_all(t.real(kSource)); }, "D:\\Move", "源目录不存在："},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        running_.clear();
        // Cases that need no preparation hold an empty function, and calling one would throw.
        if (c.arrange) {
            c.arrange(*this);
        }
        // Taken after the arranging, so whatever the case itself put on the disk belongs to the
        // expected state.
        const std::vector<std::string> before = disk_listing();
        const MigrationRun run = migrate_chat_data(job(c.target), env());
        // Has to stop the test here, as error() may only be read when the run failed.
        ASSERT_FALSE(run);
        EXPECT_TRUE(run.error().starts_with(c.text)) << run.error();
        EXPECT_EQ(disk_listing(), before);
        EXPECT_FALSE(journal_there());
        EXPECT_TRUE(saved_.empty());
    }
}

TEST_F(ChatMigrationTest, SpaceCheckBoundaryByteCountAndNetworkTargets) {
    // Exactly the need (the walked 10 GiB and 25 bytes, a tenth more and 50 MiB) passes the
    // space check; the walked bytes then differ from the bytes copied, which stops the run like
    // a count mismatch.
    machine_.sizes[core::ascii_lower(std::string(kSource) + "\\msg.db")] = 10 * kGiB;
    // Free space equal to the need must pass. The count mismatch text expected below, rather than
    // the one about space, proves that it did: 10 GiB were walked but only the 19 real bytes of
    // msg.db were copied.
    machine_.drives[1].space = DiskSpace{.free_to_caller = migration_space_needed(10 * kGiB + 25), .total = 20 * kGiB};
    // The need for 10 GiB is 10 GiB, a tenth of it (1 GiB) and 50 MiB, which is 50 * 1024 * 1024 =
    // 52,428,800 bytes.
    EXPECT_EQ(migration_space_needed(10 * kGiB), 11 * kGiB + 52'428'800);
    const std::vector<std::string> before = disk_listing();
    MigrationRun run = migrate_chat_data(job(), env());
    ASSERT_FALSE(run);
    EXPECT_TRUE(run.error().starts_with("数据量校验不一致")) << run.error();
    EXPECT_EQ(disk_listing(), before);
    EXPECT_FALSE(journal_there());
    // A share's free space cannot be told: no space check (the copy then fails here).
    EXPECT_EQ(drive_free_bytes(machine_, core::path_from_utf8("\\\\server\\share")), 0u);
    run = migrate_chat_data(job("\\\\server\\share"), env());
    ASSERT_FALSE(run);
    EXPECT_TRUE(run.error().starts_with("复制文件时出错")) << run.error();
    EXPECT_EQ(disk_listing(), before);
}

// A dry run ends as a failure carrying a fixed text, so a caller has to compare that text to tell
// it from a real error.
TEST_F(ChatMigrationTest, ADryRunStopsBeforeAnyChange) {
    MigrationEnvironment e = env();
    e.dry_run = true;
    const std::vector<std::string> before = disk_listing();
    EXPECT_EQ(migrate_chat_data(job(), e).error(), kDryRunText);
    EXPECT_EQ(disk_listing(), before);
    EXPECT_FALSE(journal_there());
}

// Every change of a run fails in turn; the data stays readable at the source, and after the
// recovery nothing of the run is left but a finished migration.
TEST_F(ChatMigrationTest, AFaultAtEveryChangeKeepsTheDataAtTheSource) {
    (void)migrate_chat_data(job(), env());
    // The run before this had no fault, so its count is the number of changes to go through.
    const int total = machine_.changes;
    // Guards the loop against passing without testing much: five copies, the rename, the junction
    // and the removal of the backup's files and folders must all have been counted.
    ASSERT_GT(total, 10);
    // The two rounds past the last change meet no fault and put an ordinary run through the same
    // checks.
    for (int k = 1; k <= total + 2; ++k) {
        SCOPED_TRACE("fault at change " + std::to_string(k));
        reset();
        machine_.fail_at = k;
        const MigrationRun run = migrate_chat_data(job(), env());
        // Checked before the recovery too: right after the fault the files must be readable at the
        // source, as the old folder or through the link.
        EXPECT_EQ(files_at(kSource), expected_files());
        // The recovery makes changes of its own through the same counter, so the fault is switched
        // off first.
        machine_.fail_at = 0;
        const MigrationRecovery recovery = recover_chat_migration(env());
        EXPECT_FALSE(recovery.box);
        EXPECT_EQ(files_at(kSource), expected_files());
        EXPECT_FALSE(journal_there());
        // The link decides which end state is right. With it, the run or the recovery must report
        // success. Without it, neither the copy nor a backup may be left. Backups are not checked
        // in the first branch, as a refused removal can leave a remainder in a run that still
        // succeeds.
        if (is_link(kSource)) {
            EXPECT_TRUE(run || recovery.finished) << run.error();
        } else {
            EXPECT_FALSE(run);
            EXPECT_FALSE(fs::exists(real("D:\\Move\\WeChat Files")));
            EXPECT_TRUE(backups().empty());
        }
    }
}

// A junction that cannot be made (here a folder took its place) rolls back: what stands at the
// source goes, the backup comes back and the copy is removed.
TEST_F(ChatMigrationTest, AJunctionThatCannotBeMadeRollsBack) {
    MigrationEnvironment e = env();
    int renames = 0;
    // At this checkpoint the source has been renamed away and the junction is not yet made, so its
    // name is free for an empty folder to block it. Being empty, that folder can be removed again,
    // which is what lets the backup return.
    e.checkpoint = [&](MigrationCheckpoint at) {
        if (at == MigrationCheckpoint::Renamed) {
            machine_.make_dir(kSource);
            ++renames;
        }
    };
    const MigrationRun run = migrate_chat_data(job(), e);
    ASSERT_FALSE(run);
    // Makes sure the checkpoint was reached once, so the failure comes from the blocked junction
    // and not from an earlier step.
    ASSERT_EQ(renames, 1);
    EXPECT_EQ(run.error(), kJunctionFailedText);
    EXPECT_EQ(files_at(kSource), expected_files());
    EXPECT_FALSE(journal_there());
    EXPECT_FALSE(fs::exists(real("D:\\Move\\WeChat Files")));
}

// Once the junction failed, a way back that fails too was not looked at: the copy was removed and
// the text claimed the data was back. Now the copy and the journal stay and the text names both.
TEST_F(ChatMigrationTest, AFailedWayBackKeepsTheCopyAndNamesBothFolders) {
    MigrationEnvironment e = env();
    e.checkpoint = [this](MigrationCheckpoint at) {
        if (at == MigrationCheckpoint::Renamed) {
            // New data where the junction should go: no junction, no removal, no way back.
            machine_.write_file(std::string(kSource) + "\\new.db", "new data");
        }
    };
    const MigrationRun run = migrate_chat_data(job(), e);
    ASSERT_FALSE(run);
    // Three places now hold data: new.db at the source, the whole backup beside it and the whole
    // copy on D:. None may be given up, and the journal stays with them.
    ASSERT_EQ(backups().size(), 1u);
    EXPECT_NE(run.error().find(backups().front()), std::string::npos) << run.error();
    EXPECT_NE(run.error().find("D:\\Move\\WeChat Files"), std::string::npos) << run.error();
    EXPECT_EQ(files_at("D:\\Move\\WeChat Files"), expected_files());
    EXPECT_EQ(files_at("C:\\Users\\u\\Documents\\" + backups().front()), expected_files());
    EXPECT_TRUE(journal_there());
}

// A backup that could not be deleted wholly was reported as released.
TEST_F(ChatMigrationTest, ABackupRemainderIsNamedInTheReport) {
    MigrationEnvironment e = env();
    e.checkpoint = [this](MigrationCheckpoint at) {
        if (at == MigrationCheckpoint::Renamed) {
            // The backup's name can only be looked up from this checkpoint on, since the rename
            // creates it.
            const std::string backup = "C:\\Users\\u\\Documents\\" + backups().front();
            machine_.refused_removals.insert(machine_.identity_key(core::path_from_utf8(backup + "\\msg.db")));
        }
    };
    const MigrationRun run = migrate_chat_data(job(), e);
    // A remainder does not make the run fail: the copy is verified and the link stands. It is told
    // through backup_left and the third item of the report.
    ASSERT_TRUE(run) << run.error();
    ASSERT_TRUE(run->backup_left);
    ASSERT_EQ(backups().size(), 1u);
    EXPECT_EQ(machine_.machine_text(*run->backup_left), "C:\\Users\\u\\Documents\\" + backups().front());
    ASSERT_EQ(saved_.size(), 1u);
    EXPECT_EQ(saved_.front().items.at(2).status,
              "旧备份未能完全释放，残留于：C:\\Users\\u\\Documents\\" + backups().front());
    EXPECT_TRUE(is_link(kSource));
    EXPECT_FALSE(journal_there());
}

TEST_F(ChatMigrationTest, NewDataAtTheSourceBesideTheBackupMovesNothingAndNamesBoth) {
    MigrationEnvironment e = env();
    e.checkpoint = [](MigrationCheckpoint at) {
        if (at == MigrationCheckpoint::Renamed) {
            // _exit ends the process without running destructors. A normal exit path could let the
            // temporary folders delete the disk that the parent still has to examine.
            _exit(7);
        }
    };
    // The run takes place in a child process. Its changes on the disk remain, but the parent's
    // fields, such as progress_ and saved_, see nothing of it.
    EXPECT_EXIT((void)migrate_chat_data(job(), e), ::testing::ExitedWithCode(7), "");
    ASSERT_EQ(backups().size(), 1u);
    // The child left the source name empty and the data in the backup. New data at the source
    // means that the backup cannot be moved back without touching it, so the recovery has to ask
    // the user through a box.
    machine_.write_file(std::string(kSource) + "\\new.db", "new data");
    const MigrationRecovery recovery = recover_chat_migration(env());
    ASSERT_TRUE(recovery.box);
    EXPECT_EQ(recovery.box->first, "聊天数据迁移未完成");
    EXPECT_NE(recovery.box->second.find(std::string(kSource)), std::string::npos);
    EXPECT_NE(recovery.box->second.find(backups().front()), std::string::npos);
    EXPECT_EQ(files_at(kSource), (std::map<std::string, std::string>{{"new.db", "new data"}}));
    EXPECT_EQ(backups().size(), 1u);
}

// The process ends at each checkpoint: the bytes are at the source or in the journal's backup,
// and after the recovery at the source, as before or migrated, never half.
TEST_F(ChatMigrationTest, AProcessEndedAtEachCheckpointIsRecovered) {
    struct Case {
        MigrationCheckpoint at;
        const char* name;
        bool finished;
    };
    // The junction is the turning point. A process that ended before it is rolled back, so no copy
    // and no link remain; one that ended after it is carried through to a finished migration.
    for (const Case& c : {Case{MigrationCheckpoint::BeforeCopy, "before the copy", false},
                          Case{MigrationCheckpoint::AfterThirdFile, "after the third file", false},
                          Case{MigrationCheckpoint::Verified, "after verifying", false},
                          Case{MigrationCheckpoint::SwapWritten, "after writing swap", false},
                          Case{MigrationCheckpoint::Renamed, "after the rename", false},
                          Case{MigrationCheckpoint::JunctionMade, "after the junction", true},
                          Case{MigrationCheckpoint::MidReclaim, "mid-reclaim", true}}) {
        SCOPED_TRACE(c.name);
        reset();
        MigrationEnvironment e = env();
        const MigrationCheckpoint at = c.at;
        e.checkpoint = [at](MigrationCheckpoint reached) {
            if (reached == at) {
                _exit(7);
            }
        };
        EXPECT_EXIT((void)migrate_chat_data(job(), e), ::testing::ExitedWithCode(7), "");
        // Holds for the earliest checkpoint too, so the journal is written before the first file
        // is copied.
        ASSERT_TRUE(journal_there());
        const std::vector<std::string> kept = backups();
        // After the rename and before the junction nothing is at the source, and files_at() gives
        // an empty map. One backup must then hold every file. No whole backup is asked for
        // mid-reclaim, when part of it is already deleted.
        if (files_at(kSource) != expected_files()) {
            ASSERT_EQ(kept.size(), 1u);
            if (at != MigrationCheckpoint::MidReclaim) {
                EXPECT_EQ(files_at("C:\\Users\\u\\Documents\\" + kept.front()), expected_files());
            }
        }
        // A new environment without the checkpoint, as the one above would end this process as
        // well.
        const MigrationRecovery recovery = recover_chat_migration(env());
        EXPECT_FALSE(recovery.log.empty());
        EXPECT_FALSE(recovery.box);
        EXPECT_EQ(files_at(kSource), expected_files());
        EXPECT_FALSE(journal_there());
        EXPECT_TRUE(backups().empty());
        EXPECT_EQ(is_link(kSource), c.finished);
        EXPECT_EQ(recovery.finished.has_value(), c.finished);
        if (!c.finished) {
            EXPECT_FALSE(fs::exists(real("D:\\Move\\WeChat Files")));
        }
        // Nothing is left to recover.
        EXPECT_TRUE(recover_chat_migration(env()).log.empty());
    }
}

}  // namespace
}  // namespace kx::cleaner
