/*
 * Checks that cleaning deletes what a junk item's targets name, leaves protected folders and links
 * alone, and reports figures and statuses that match. The CleanTest cases lay out files on a fake
 * machine kept in a temporary folder, build measured items from them, pass these to
 * execute_clean_rule or run_clean_sequence, and compare the outcome with what is left. The other
 * tests work on temporary folders through a system platform that either applies removals or only
 * records them. Files must exist before an item is built, because its scan figures are taken at
 * that moment.
 */
#include "kx/services/cleaner/clean.h"

#include <gtest/gtest.h>

#include "cleaner_fake_platform.h"
#include "kx/core/file_io.h"
#include "kx/core/native/child_process.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/services/cleaner/folders.h"
#include "kx/services/cleaner/measure.h"
#include "kx/testing/full_match.h"
#include "kx/testing/links.h"
#include "kx/testing/temp_dir.h"

namespace kx::cleaner {
namespace {

namespace fs = std::filesystem;
using reports::ItemCleanOutcome;
using testing::FakeDrive;
using testing::FakePlatform;

constexpr std::uint64_t kGiB = 1ull << 30;

// Paths given to this helper are those of the fake machine, such as "C:\Temp", and not places on
// the disk running the test; FakePlatform::real_path translates between the two.
fs::path machine(std::string_view text) {
    return core::path_from_utf8(text);
}

// GoogleTest builds a new fixture for each test, so refused removals, drives, protected folders
// and recorded tool calls start afresh there. Within one test they persist from one loop pass to
// the next, so a loop must reset what the following pass should not see.
class CleanTest : public ::testing::Test {
protected:
    // Must be declared before machine_: members are initialised in declaration order, and machine_
    // is built from this folder's path.
    kx::testing::TempDir disk_{"kx-clean"};
    FakePlatform machine_{disk_.path()};
    std::vector<std::string> tool_calls_;

    // Dereferences the result of real_path unchecked, so it may be given only paths that the fake
    // machine can map.
    bool exists(std::string_view machine_path) const { return core::path_exists(*machine_.real_path(machine_path)); }

    // Builds a checked item and measures it at once, so the scanned figures describe the files
    // present during this call. The item can then be cleaned several times with the same figures,
    // even after its files have gone; the hibernation test depends on that.
    JunkItem item(std::string_view id,
                  JunkTargetKind kind,
                  std::vector<std::string> targets,
                  bool needs_admin = false) {
        JunkItem i;
        i.id = id;
        // The name differs from the id so that the progress tests can tell which one is shown:
        // "win_hiberfil" appears there as "项目 win_hiberfil".
        i.name = "项目 " + std::string(id);
        i.kind = std::move(kind);
        for (const std::string& target : targets) {
            i.targets.push_back(machine(target));
        }
        i.needs_admin = needs_admin;
        i.checked = true;
        i.measure(machine_);
        return i;
    }

    // Records every tool run and answers with `answer`.
    void tools_answer(std::expected<std::uint32_t, std::string> answer, std::function<void()> effect = {}) {
        // The answer and the effect are captured by value, so callers can pass temporaries. The
        // effect runs inside the tool call, after the line is recorded and before the answer is
        // returned, so its changes to drives or files fall between what a rule reads before the
        // run and what it reads after.
        machine_.tools = [this, answer, effect](const std::string& program, const std::vector<std::string>& args) {
            std::string line = program;
            for (const std::string& arg : args) {
                line += " " + arg;
            }
            tool_calls_.push_back(line);
            if (effect) {
                effect();
            }
            return answer;
        };
    }
};

struct ProtectedCase {
    std::string path;
    bool protected_path = false;
};

// Protection is decided on the whole path and not by prefix: "C:\Windows" is protected while
// "C:\Windows\Temp" and "C:\Windows.old" are not. Without this distinction the temp folders could
// not be cleaned at all.
TEST_F(CleanTest, ProtectedPathsAreDriveRootsAndSystemFoldersAsWholePaths) {
    // Only these two come from the platform's list. "C:\Windows", "D:\Users" and the like are not
    // in it and are still expected to be protected, so the system folder names count at the root
    // of any drive, but not deeper, as "D:\Games\Windows" shows.
    machine_.protected_list = {"E:\\WinDir", "C:\\Users\\u"};
    // The true cases also vary letter case, trailing and doubled backslashes, and a drive without
    // a backslash. The empty path counts as protected, so a target that came out blank is refused.
    const std::vector<ProtectedCase> cases = {
        {"C:", true},
        {"C:\\", true},
        {"c:\\WINDOWS\\", true},
        {"C:\\Windows\\\\", true},
        {"C:\\Windows\\System32", true},
        {"C:\\Program Files (x86)", true},
        {"c:\\programdata", true},
        {"D:\\Windows", true},
        {"D:\\Users", true},
        {"e:\\windir\\", true},
        {"C:\\Users\\U", true},
        {"", true},
        {"C:\\Windows\\Temp", false},
        {"C:\\Windows.old", false},
        {"C:\\Users\\u\\AppData\\Local\\Temp", false},
        {"D:\\Games\\Windows", false},
        {"C:\\Program Files\\App", false},
    };
    for (const ProtectedCase& c : cases) {
        EXPECT_EQ(is_protected_path(machine_, machine(c.path)), c.protected_path) << c.path;
    }
}

// Spellings that name a protected folder by "." and "..", '/', the "\\?\" prefix or a short
// name once resolved; the fault compared the text and passed them all.
TEST_F(CleanTest, EverySpellingOfAProtectedFolderIsProtected) {
    machine_.protected_list = {"C:\\Users\\u", "C:\\Windows", "C:\\Program Files"};
    // The fake resolves short names through this table. "C:\PROGRA~1" is therefore protected as
    // "C:\Program Files", while "C:\PROGRA~1\App" resolves to a folder inside it and is not.
    machine_.short_names = {{"C:\\PROGRA~1", "C:\\Program Files"}, {"C:\\Users\\U~1", "C:\\Users\\u"}};
    // The false cases guard against refusing a path merely because it contains dots:
    // "C:\Windows\System32\..\Temp" passes through a protected folder but ends at
    // "C:\Windows\Temp", which may be cleaned. "C:\Temp\.." ends at the drive root and may not.
    const std::vector<ProtectedCase> cases = {
        {"C:\\Users\\u\\.", true},
        {"C:\\Users\\u\\AppData\\..", true},
        {"C:\\Users\\u\\AppData\\Local\\..\\..\\", true},
        {"C:/users/u", true},
        {"C:/Users/u/", true},
        {"\\\\?\\C:\\users\\u", true},
        {"\\\\?\\C:\\Windows\\", true},
        {"C:\\.", true},
        {"C:\\Temp\\..", true},
        {"C:\\Windows\\.", true},
        {"C:\\Windows\\System32\\..", true},
        {"C:\\Windows\\Temp\\..\\System32", true},
        {"C:\\PROGRA~1", true},
        {"c:\\progra~1\\", true},
        {"C:\\Users\\U~1", true},
        {"D:\\.", true},
        {"D:\\Data\\..", true},
        {"C:\\Users\\u\\AppData\\Local\\Temp\\.", false},
        {"C:\\PROGRA~1\\App", false},
        {"C:\\Windows\\System32\\..\\Temp", false},
    };
    for (const ProtectedCase& c : cases) {
        EXPECT_EQ(is_protected_path(machine_, machine(c.path)), c.protected_path) << c.path;
    }
}

struct ScopeCase {
    std::string name;
    std::string target;
    std::vector<std::string> kept;  // files that must stay
};

// A clean works on the folder its target resolves to: a target that resolves to a protected
// folder, holds one, or is spelled with ".." deletes nothing. The fault emptied
// "C:\x\keep" for the target "C:\x\keep\junk\..".
TEST_F(CleanTest, ATargetResolvingToOrHoldingAProtectedFolderDeletesNothing) {
    // "D:\Data\Profile" is protected but its parent "D:\Data" is not, which gives the case of a
    // target that is itself allowed but would take a protected folder with it.
    machine_.protected_list = {"C:\\Users\\u", "D:\\Data\\Profile"};
    machine_.short_names = {{"C:\\Users\\U~1", "C:\\Users\\u"}};
    // The files are written once for all cases and kinds. That works because nothing in the loop
    // may delete them; one wrong deletion also shows up in the later passes.
    machine_.write_file("C:\\x\\keep\\keep.txt", "keep");
    machine_.write_file("C:\\x\\keep\\junk\\junk.tmp", "junk");
    machine_.write_file("C:\\Users\\u\\notes.txt", "notes");
    machine_.write_file("C:\\Users\\u\\AppData\\a.dat", "a");
    machine_.write_file("D:\\Data\\top.txt", "top");
    machine_.write_file("D:\\Data\\Profile\\p.txt", "p");
    const std::vector<ScopeCase> cases = {
        {"DotDot", "C:\\x\\keep\\junk\\..", {"C:\\x\\keep\\keep.txt", "C:\\x\\keep\\junk\\junk.tmp"}},
        {"ProfileDot", "C:\\Users\\u\\.", {"C:\\Users\\u\\notes.txt", "C:\\Users\\u\\AppData\\a.dat"}},
        {"ShortName", "C:\\Users\\U~1", {"C:\\Users\\u\\notes.txt", "C:\\Users\\u\\AppData\\a.dat"}},
        {"HoldsAProtectedFolder", "D:\\Data", {"D:\\Data\\top.txt", "D:\\Data\\Profile\\p.txt"}},
    };
    for (const ScopeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each kind reaches deletion by its own rule, so the refusal has to hold for the contents,
        // the whole folder and the top files alike.
        for (const JunkTargetKind& kind :
             {JunkTargetKind(target_kind::FolderContents{}), JunkTargetKind(target_kind::WholeFolders{}),
              JunkTargetKind(target_kind::TopFiles{})}) {
            const ItemCleanOutcome outcome = execute_clean_rule(machine_, item("win_user_temp", kind, {c.target}));
            EXPECT_EQ(outcome.cleaned_files, 0u);
            EXPECT_EQ(outcome.freed_bytes, 0u);
        }
        // delete_tree reports through these references. It is called directly here to show that it
        // refuses such a folder itself, and does not depend on execute_clean_rule having filtered
        // the targets first.
        std::uint64_t freed = 0;
        std::uint64_t cleaned = 0;
        std::uint64_t skipped = 0;
        delete_tree(machine_, machine(c.target), std::nullopt, 0, freed, cleaned, skipped);
        EXPECT_EQ(cleaned, 0u);
        for (const std::string& file : c.kept) {
            EXPECT_TRUE(exists(file)) << file;
        }
    }
    // The same folders by their plain names are cleaned.
    const ItemCleanOutcome junk =
        execute_clean_rule(machine_, item("win_user_temp", target_kind::FolderContents{}, {"C:\\x\\keep\\junk"}));
    // Only junk.tmp goes. The same folder reached as "C:\x\keep\junk" is an ordinary target, so
    // the refusals above came from the spelling or the place and not from the files.
    EXPECT_EQ(junk.cleaned_files, 1u);
    EXPECT_FALSE(exists("C:\\x\\keep\\junk\\junk.tmp"));
    EXPECT_TRUE(exists("C:\\x\\keep\\keep.txt"));
}

struct OverlapCase {
    std::string name;
    std::vector<std::string> targets;
    std::vector<std::string> files;
    std::string held;  // a file whose deletion fails, or none
};

// Targets equal to or inside another are cleaned once, as they are measured once. The fault: a
// held file in "Cache\Cache_Data" counted twice as skipped and a cache was freed twice over.
TEST_F(CleanTest, OverlappingTargetsAreCleanedOnce) {
    const std::string profile = "C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\User Data\\Default";
    const std::string recent = "C:\\Users\\u\\AppData\\Roaming\\Microsoft\\Windows\\Recent";
    machine_.short_names = {{"C:\\Users\\ADMINI~1", "C:\\Users\\Administrator"}};
    // The cases cover the inner folder listed before the outer one, the outer before the inner,
    // and one folder named twice through its short and long names. Merging must therefore not
    // depend on the order of the targets or on their text.
    const std::vector<OverlapCase> cases = {
        {"ChromeCache",
         {profile + "\\Cache\\Cache_Data", profile + "\\Cache"},
         {profile + "\\Cache\\Cache_Data\\data_0", profile + "\\Cache\\Cache_Data\\f_000001",
          profile + "\\Cache\\index"},
         profile + "\\Cache\\Cache_Data\\data_0"},
        {"RecentAndItsDestinations",
         {recent, recent + "\\AutomaticDestinations"},
         {recent + "\\a.lnk", recent + "\\AutomaticDestinations\\1.automaticDestinations-ms"},
         recent + "\\AutomaticDestinations\\1.automaticDestinations-ms"},
        {"ShortAndLongTemp",
         {"C:\\Users\\ADMINI~1\\AppData\\Local\\Temp", "C:\\Users\\Administrator\\AppData\\Local\\Temp"},
         {"C:\\Users\\Administrator\\AppData\\Local\\Temp\\a.tmp",
          "C:\\Users\\Administrator\\AppData\\Local\\Temp\\b.tmp"},
         "C:\\Users\\Administrator\\AppData\\Local\\Temp\\b.tmp"},
    };
    for (const OverlapCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool held : {false, true}) {
            for (const std::string& file : c.files) {
                machine_.write_file(file, "12345");
            }
            // Drops the file held in the previous case or pass, which would otherwise still be
            // refused. Entries are in lower case, the form in which the tests hand paths to the
            // fake's refusal set.
            machine_.refused_removals.clear();
            if (held) {
                machine_.refused_removals.insert(core::ascii_lower(c.held));
            }
            for (const JunkTargetKind& kind :
                 {JunkTargetKind(target_kind::FolderContents{}), JunkTargetKind(target_kind::WholeFolders{})}) {
                // Written again for each kind, since the kind before has just deleted these files.
                for (const std::string& file : c.files) {
                    machine_.write_file(file, "12345");
                }
                const JunkItem junk = item("browser_chrome", kind, c.targets);
                // Measuring must merge the targets as cleaning does. ChromeCache has three files
                // of 5 bytes, so 15 are expected; counting the two files in Cache_Data once for
                // each target would give 25.
                EXPECT_EQ(junk.scanned_bytes, 5u * c.files.size());
                const ItemCleanOutcome outcome = execute_clean_rule(machine_, junk);
                EXPECT_EQ(outcome.skipped_files, held ? 1u : 0u);
                EXPECT_EQ(outcome.cleaned_files, c.files.size() - (held ? 1u : 0u));
                // With one file held, ChromeCache frees 15 - 5 = 10 bytes, cleans two files and
                // skips one. A second visit to Cache_Data would meet the held file again and
                // report two skipped.
                EXPECT_EQ(outcome.freed_bytes, junk.scanned_bytes - (held ? 5u : 0u));
            }
        }
    }
}

// In a dry run nothing goes, so a target inside another was counted again: the freed figure
// passed the scanned size.
TEST(DryRunTest, TheFreedFigureOfOverlappingTargetsEqualsTheScannedSize) {
    const kx::testing::TempDir tree("kx-dryrun-overlap");
    kx::testing::write_text(tree / "Cache" / "Cache_Data" / "data_1", std::string(600, 'd'));
    kx::testing::write_text(tree / "Cache" / "index", std::string(40, 'i'));
    // In this process system_platform() records removals and leaves the files in place, so the
    // inner target is still full when the outer one is handled. Deleted files cannot hide double
    // counting here.
    CleanerPlatform& platform = system_platform();
    std::vector<JunkItem> items(1);
    items[0].id = "browser_edge";
    items[0].name = "浏览器缓存";
    items[0].kind = target_kind::FolderContents{};
    items[0].targets = {tree / "Cache" / "Cache_Data", tree / "Cache"};
    items[0].checked = true;
    items[0].measure(platform);
    EXPECT_EQ(items[0].scanned_bytes, 640u);
    // The record is shared by the whole process, so it is emptied before the run to drop lines
    // from other tests, and again after it has been copied.
    clear_dry_run_record();
    const reports::CleanReport report = run_clean_sequence(platform, items, {});
    const std::vector<std::string> record = dry_run_record();
    clear_dry_run_record();
    // Two files, so two removal lines. Handling data_1 once for each target would give three lines
    // and 600 + 600 + 40 = 1240 bytes instead of 640.
    EXPECT_EQ(std::count_if(record.begin(), record.end(),
                            [](const std::string& line) { return line.starts_with("删除文件 "); }),
              2);
    EXPECT_EQ(report.total_freed_bytes, 640u);
    EXPECT_EQ(report.total_cleaned_files, 2u);
    EXPECT_TRUE(core::path_exists(tree / "Cache" / "Cache_Data" / "data_1"));
}

// deletable and refused are numbers of files. The two flags are kept apart because the status
// depends on whether the item needs admin rights and also on whether the process already has them.
struct StatusCase {
    std::string name;
    int deletable = 0;
    int refused = 0;
    bool elevated = false;
    bool needs_admin = false;
    std::string status;
};

// This kind does not wait for elevation: AllGone needs admin rights, runs without them and still
// succeeds. The admin status appears only when files failed, none was deleted, the item needs
// admin rights and the process is not elevated; a single deleted file turns it into the "in use"
// status.
TEST_F(CleanTest, FolderContentsStatusesFollowTheirRules) {
    const std::vector<StatusCase> cases = {
        {"Empty", 0, 0, false, false, "无需清理"},
        {"AllGone", 2, 0, false, true, "已彻底清理"},
        {"SomeInUse", 1, 1, false, true, "已完成（部分被占用已跳过）"},
        {"OnlyFailuresNeedingAdmin", 0, 2, false, true, "需要管理员权限"},
        {"OnlyFailuresElevated", 0, 2, true, true, "已完成（部分被占用已跳过）"},
        {"OnlyFailuresWithoutAdminNeed", 0, 2, false, false, "已完成（部分被占用已跳过）"},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder because refused removals pile up across the loop and are
        // not cleared.
        const std::string folder = "C:\\Status\\" + c.name;
        machine_.make_dir(folder);
        for (int i = 0; i < c.deletable + c.refused; ++i) {
            const std::string file = folder + "\\f" + std::to_string(i) + ".tmp";
            machine_.write_file(file, "abcd");
            // The first files can be deleted and the rest are refused. SomeInUse has f0 deletable
            // and f1 refused: 8 bytes before, 4 freed, one cleaned and one skipped.
            if (i >= c.deletable) {
                machine_.refused_removals.insert(core::ascii_lower(file));
            }
        }
        machine_.is_elevated = c.elevated;
        const JunkItem junk = item("win_sys_temp", target_kind::FolderContents{}, {folder}, c.needs_admin);
        const ItemCleanOutcome outcome = execute_clean_rule(machine_, junk);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.cleaned_files, static_cast<std::uint64_t>(c.deletable));
        EXPECT_EQ(outcome.skipped_files, static_cast<std::uint64_t>(c.refused));
        EXPECT_EQ(outcome.freed_bytes, 4u * static_cast<std::uint64_t>(c.deletable));
        EXPECT_EQ(outcome.before_bytes, 4u * static_cast<std::uint64_t>(c.deletable + c.refused));
        // This kind empties the target but keeps the folder itself, even when everything in it
        // went.
        EXPECT_TRUE(exists(folder));
    }
}

TEST_F(CleanTest, FolderContentsKeepsTargetsLinksAndWhatTheFilterLeaves) {
    machine_.write_file("C:\\T\\a.log", "aa");
    machine_.write_file("C:\\T\\b.txt", "bbb");
    machine_.write_file("C:\\T\\sub\\c.LOG", "c");
    machine_.write_file("C:\\T\\sub\\d.dat", "d");
    // Its extension matches the filter, so a walk that followed the link would delete it and
    // report three files and 7 bytes instead of two files and 3 bytes.
    machine_.write_file("C:\\Outside\\keep.log", "keep");
    machine_.make_link("C:\\T\\link", "C:\\Outside");
    const ItemCleanOutcome filtered = execute_clean_rule(
        machine_,
        item("win_logs", target_kind::FolderContents{.extensions = std::vector<std::string>{"log"}}, {"C:\\T"}));
    // a.log and c.LOG go, 2 + 1 bytes. The extension is compared without regard to case, and the
    // filter applies in subfolders too.
    EXPECT_EQ(filtered.cleaned_files, 2u);
    EXPECT_EQ(filtered.freed_bytes, 3u);
    EXPECT_FALSE(exists("C:\\T\\a.log"));
    EXPECT_FALSE(exists("C:\\T\\sub\\c.LOG"));
    EXPECT_TRUE(exists("C:\\T\\b.txt"));
    EXPECT_TRUE(exists("C:\\T\\sub\\d.dat"));

    const ItemCleanOutcome all =
        execute_clean_rule(machine_, item("win_user_temp", target_kind::FolderContents{}, {"C:\\T"}));
    // The link left behind counts neither as a failure nor as skipped, so the clean is still
    // reported as complete.
    EXPECT_EQ(all.status, "已彻底清理");
    EXPECT_EQ(all.cleaned_files, 2u);
    EXPECT_TRUE(exists("C:\\T"));
    // Subfolders that end up empty are removed along with their files. After the filtered run
    // "sub" had to stay, because d.dat was still in it.
    EXPECT_FALSE(exists("C:\\T\\sub"));
    // The link is neither followed nor removed.
    EXPECT_TRUE(is_reparse_point(machine_, machine("C:\\T\\link")));
    EXPECT_TRUE(exists("C:\\Outside\\keep.log"));
}

TEST_F(CleanTest, AProtectedOrLinkedTargetIsNotEnteredButItsTempFolderIs) {
    machine_.write_file("C:\\Windows\\setup.log", "log");
    machine_.write_file("C:\\Windows\\Temp\\t.tmp", "tmp");
    machine_.write_file("C:\\Real\\r.tmp", "r");
    machine_.make_link("C:\\Linked", "C:\\Real");
    const ItemCleanOutcome windows = execute_clean_rule(
        machine_, item("win_sys_temp", target_kind::FolderContents{}, {"c:\\WINDOWS\\", "C:\\Linked"}));
    // A refused target produces no error and no skipped files; the item reads as one with nothing
    // to clean.
    EXPECT_EQ(windows.status, "无需清理");
    EXPECT_TRUE(exists("C:\\Windows\\setup.log"));
    EXPECT_TRUE(exists("C:\\Real\\r.tmp"));
    // The temp folder lies inside a protected one, and its contents go while setup.log beside it
    // stays.
    const ItemCleanOutcome temp =
        execute_clean_rule(machine_, item("win_sys_temp", target_kind::FolderContents{}, {"C:\\Windows\\Temp"}));
    EXPECT_EQ(temp.status, "已彻底清理");
    EXPECT_FALSE(exists("C:\\Windows\\Temp\\t.tmp"));
    EXPECT_TRUE(exists("C:\\Windows\\setup.log"));
}

// Unlike FolderContents, this kind does not try first: without elevation an item that needs admin
// rights is left untouched, and every scanned file is reported as skipped.
TEST_F(CleanTest, WholeFoldersNeedingAdminWaitForElevation) {
    machine_.write_file("C:\\FOUND.000\\FILE0000.CHK", "chk");
    machine_.write_file("C:\\FOUND.000\\deep\\FILE0001.CHK", "chk");
    const JunkItem junk = item("win_chkdsk_frag", target_kind::WholeFolders{}, {"C:\\FOUND.000"}, true);
    // An assertion that stops the test, since the skipped and cleaned figures below both rest on a
    // scan that found the two files, one of them in a subfolder.
    ASSERT_EQ(junk.scanned_files, 2u);
    const ItemCleanOutcome waiting = execute_clean_rule(machine_, junk);
    EXPECT_EQ(waiting.status, "需要管理员权限（请以管理员身份重启）");
    EXPECT_EQ(waiting.skipped_files, 2u);
    EXPECT_EQ(waiting.freed_bytes, 0u);
    // Two files of 3 bytes. The size before cleaning is reported even though nothing was
    // attempted.
    EXPECT_EQ(waiting.before_bytes, 6u);
    EXPECT_TRUE(exists("C:\\FOUND.000\\deep\\FILE0001.CHK"));

    machine_.is_elevated = true;
    const ItemCleanOutcome cleaned = execute_clean_rule(machine_, junk);
    EXPECT_EQ(cleaned.status, "已清理");
    EXPECT_EQ(cleaned.cleaned_files, 2u);
    // Here the folder itself goes as well, which sets this kind apart from FolderContents.
    EXPECT_FALSE(exists("C:\\FOUND.000"));
}

TEST_F(CleanTest, TopFilesAndFilesReportTheirOwnStatuses) {
    machine_.write_file("C:\\Explorer\\thumbcache_32.db", "12345");
    machine_.write_file("C:\\Explorer\\iconcache_16.db", "12");
    machine_.write_file("C:\\Explorer\\thumbcache_32.tmp", "keep");
    machine_.write_file("C:\\Explorer\\sub\\thumbcache_1.db", "keep");
    machine_.refused_removals.insert("c:\\explorer\\iconcache_16.db");
    // A file must match a prefix and an extension and lie directly in the target.
    // thumbcache_32.tmp fails on the extension and sub\thumbcache_1.db on its depth, so both stay
    // and neither is counted as skipped.
    const target_kind::TopFiles thumbnails{.name_prefixes = {"thumbcache_", "iconcache_"}, .extensions = {"db"}};
    const ItemCleanOutcome top = execute_clean_rule(machine_, item("win_thumb_cache", thumbnails, {"C:\\Explorer"}));
    EXPECT_EQ(top.status, "已完成（占用文件已跳过）");
    EXPECT_EQ(top.cleaned_files, 1u);
    EXPECT_EQ(top.freed_bytes, 5u);
    EXPECT_EQ(top.skipped_files, 1u);
    EXPECT_TRUE(exists("C:\\Explorer\\thumbcache_32.tmp"));
    EXPECT_TRUE(exists("C:\\Explorer\\sub\\thumbcache_1.db"));
    // With no matching file this kind says "已清理" (cleaned), where FolderContents would say "无需清理"
    // (nothing to clean).
    EXPECT_EQ(execute_clean_rule(machine_, item("win_thumb_cache", thumbnails, {"C:\\Empty"})).status, "已清理");

    // The dump lies directly in a protected folder and is still deleted: protection covers the
    // folder as a target, not a single file named inside it.
    machine_.write_file("C:\\Windows\\MEMORY.DMP", "dump");
    machine_.write_file("C:\\Profile\\History", "history");
    machine_.refused_removals.insert("c:\\profile\\history");
    const ItemCleanOutcome files = execute_clean_rule(
        machine_, item("browser_history", target_kind::Files{}, {"C:\\Windows\\MEMORY.DMP", "C:\\Profile\\History"}));
    EXPECT_EQ(files.status, "部分被浏览器占用已跳过");
    EXPECT_EQ(files.freed_bytes, 4u);
    EXPECT_FALSE(exists("C:\\Windows\\MEMORY.DMP"));
    EXPECT_TRUE(exists("C:\\Profile\\History"));
    // The dump went in the run above. A listed file that is already gone is no failure and leaves
    // the status at cleaned.
    EXPECT_EQ(
        execute_clean_rule(machine_, item("win_memory_dump", target_kind::Files{}, {"C:\\Windows\\MEMORY.DMP"})).status,
        "已清理");
}

TEST_F(CleanTest, RecycleBinsByTheirTotalsBeforeAndAfter) {
    const ItemCleanOutcome empty = execute_clean_rule(machine_, item("win_recycle_bin", target_kind::RecycleBin{}, {}));
    EXPECT_EQ(empty.status, "已清空回收站");
    // The figures are unsigned, so a sum of zero checks the four of them at once.
    EXPECT_EQ(empty.before_bytes + empty.freed_bytes + empty.cleaned_files + empty.skipped_files, 0u);

    machine_.recycle_bins = RecycleBinQuery{.bytes = 9000, .items = 5};
    machine_.recycle_bins_after_emptying = RecycleBinQuery{.bytes = 1000, .items = 2};
    machine_.bins_empty_succeeds = false;
    // The figures come from the bin totals before and after: 9000 - 1000 = 8000 bytes freed, 5 - 2
    // = 3 items cleaned, and the 2 still there are skipped. The failure status does not cancel
    // what was really freed.
    const ItemCleanOutcome partly =
        execute_clean_rule(machine_, item("win_recycle_bin", target_kind::RecycleBin{}, {}));
    EXPECT_EQ(partly.status, "回收站清空部分失败");
    EXPECT_EQ(partly.before_bytes, 9000u);
    EXPECT_EQ(partly.freed_bytes, 8000u);
    EXPECT_EQ(partly.cleaned_files, 3u);
    EXPECT_EQ(partly.skipped_files, 2u);
    // Two in all: the first run asked for the bins to be emptied as well, although they held
    // nothing.
    EXPECT_EQ(machine_.bins_emptied, 2);
}

// answer holds either the tool's exit code or, as the error value, the message explaining why it
// could not be started. The two lead to different statuses.
struct ToolCase {
    std::string name;
    std::expected<std::uint32_t, std::string> answer;
    std::string status;
    std::uint64_t freed = 0;
};

TEST_F(CleanTest, TheComponentStoreRunsTheSystemFoldersDism) {
    machine_.drives = {FakeDrive{.letter = 'C', .space = DiskSpace{.free_to_caller = 10 * kGiB, .total = 100 * kGiB}}};
    const JunkItem store = item("win_winsxs", target_kind::ComponentStore{}, {"C:\\Windows\\WinSxS"}, true);
    const ItemCleanOutcome waiting = execute_clean_rule(machine_, store);
    EXPECT_EQ(waiting.status, "需要管理员权限（请在托盘以管理员身份重启）");
    EXPECT_TRUE(tool_calls_.empty());

    machine_.is_elevated = true;
    // The exit code is shown as a signed 32-bit number: 0xC0000005 is 3221225477, and less
    // 4294967296 that is -1073741819.
    const std::vector<ToolCase> cases = {
        {"Success", 0u, "DISM 组件清理成功", kGiB},
        // Drive C grows during a failed run too; that growth is not the store's.
        {"AccessViolation", 0xC0000005u, "DISM 返回码 -1073741819", 0},
        {"NotStarted", std::unexpected(std::string("系统找不到指定的文件。")),
         "调用 DISM 失败：系统找不到指定的文件。", 0},
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.name);
        tool_calls_.clear();
        // The drive grows by 1 GiB in every case, from 10 to 11, 12 and 13. The rule compares
        // readings around its own run, so the growth that adds up over the loop does no harm.
        tools_answer(c.answer, [this] { machine_.drives[0].space->free_to_caller += kGiB; });
        const ItemCleanOutcome outcome = execute_clean_rule(machine_, store);
        EXPECT_EQ(outcome.status, c.status);
        // The tool is called by its full path in the system folder and not by its bare name, so
        // the search path plays no part in which program runs.
        EXPECT_EQ(tool_calls_, (std::vector<std::string>{
                                   "C:\\Windows\\System32\\dism.exe /Online /Cleanup-Image /StartComponentCleanup"}));
        EXPECT_EQ(outcome.freed_bytes, c.freed);
        // The store's size is not taken from a scan; the gain stands for both figures, so a failed
        // run reports zero before as well as zero freed.
        EXPECT_EQ(outcome.before_bytes, c.freed);
    }
    // Without a drive C there is nothing to compare: no gain.
    machine_.drives = {FakeDrive{.letter = 'D'}};
    EXPECT_EQ(execute_clean_rule(machine_, store).freed_bytes, 0u);
}

TEST_F(CleanTest, HibernationNeedsPowercfgAndTheFileGone) {
    machine_.write_file("C:\\hiberfil.sys", std::string(1000, 'h'));
    // Measured once, while the file still has its 1000 bytes. Every run below uses this one item.
    const JunkItem hibernation = item("win_hiberfil", target_kind::HibernationFile{}, {"C:\\hiberfil.sys"}, true);
    const ItemCleanOutcome waiting = execute_clean_rule(machine_, hibernation);
    EXPECT_EQ(waiting.status, "需要管理员权限（请在托盘以管理员身份重启）");
    EXPECT_EQ(waiting.skipped_files, 1u);
    machine_.is_elevated = true;

    tools_answer(0u);
    const ItemCleanOutcome left = execute_clean_rule(machine_, hibernation);
    // Exit code 0 alone is not success: the file is still there, so the status gives the code,
    // nothing counts as freed and the file counts as skipped.
    EXPECT_EQ(left.status, "powercfg 返回码 0");
    EXPECT_EQ(left.freed_bytes, 0u);
    EXPECT_EQ(left.skipped_files, 1u);
    // Has to come before the next runs, because the recorded calls are not cleared in this test
    // and later ones would be added to the list.
    EXPECT_EQ(tool_calls_, (std::vector<std::string>{"C:\\Windows\\System32\\powercfg.exe /h off"}));

    tools_answer(std::unexpected(std::string("拒绝访问。")));
    EXPECT_EQ(execute_clean_rule(machine_, hibernation).status, "调用 powercfg 失败：拒绝访问。");
    // The opposite half of the rule: the file disappears but the exit code is 1, which must not be
    // reported as success either. This step also removes the file that the last run needs gone.
    tools_answer(1u, [this] { fs::remove(*machine_.real_path("C:\\hiberfil.sys")); });
    EXPECT_EQ(execute_clean_rule(machine_, hibernation).status, "powercfg 返回码 1");

    tools_answer(0u);
    const ItemCleanOutcome off = execute_clean_rule(machine_, hibernation);
    EXPECT_EQ(off.status, "已关闭休眠并移除 hiberfil.sys");
    EXPECT_EQ(off.before_bytes, 1000u);
    // The freed figure comes from the item's scan, as the file had already gone before this last
    // run. Measuring it again here would give 0.
    EXPECT_EQ(off.freed_bytes, 1000u);
    EXPECT_EQ(off.cleaned_files, 1u);
    EXPECT_EQ(off.skipped_files, 0u);
}

TEST_F(CleanTest, ASequenceWithoutCheckedItemsStillSamplesTheDrives) {
    machine_.drives = {FakeDrive{.letter = 'C'}, FakeDrive{.letter = 'D'}};
    std::vector<JunkItem> items = {item("win_user_temp", target_kind::FolderContents{}, {"C:\\Temp"})};
    items[0].checked = false;
    std::vector<std::string> progress;
    const reports::CleanReport report =
        run_clean_sequence(machine_, items, [&](unsigned done, unsigned total, const std::string& text) {
            progress.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + text);
        });
    // The closing progress call comes even when nothing is checked, with both counts at zero, so a
    // listener is still told that the run has ended.
    EXPECT_EQ(progress, (std::vector<std::string>{"0/0 清理完成"}));
    EXPECT_TRUE(report.items.empty());
    EXPECT_EQ(report.before_drives.size(), 2u);
    EXPECT_EQ(report.after_drives.size(), 2u);
    EXPECT_EQ(
        report.total_before_bytes + report.total_freed_bytes + report.total_cleaned_files + report.total_skipped_files,
        0u);
    EXPECT_EQ(report.report_kind, reports::ReportKind::Cleanup);
    EXPECT_FALSE(report.migration_detail);
    EXPECT_TRUE(kx::testing::full_match(report.id, R"(\d{8}_\d{6}_\d{3})")) << report.id;
    EXPECT_TRUE(kx::testing::full_match(report.started_at, R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")) << report.started_at;
    EXPECT_TRUE(kx::testing::full_match(report.finished_at, R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"));
    // Comparing text works as comparing times because the fields have a fixed width and run from
    // year to second.
    EXPECT_GE(report.finished_at, report.started_at);
}

// 2 GB of deleted files while drive C gains 14 GB: the gain is the freed total only when the
// hibernation file (or the component store) really went.
TEST_F(CleanTest, DriveCsGainCountsOnlyWhenTheHibernationCleanSucceeded) {
    for (const bool powercfg_starts : {true, false}) {
        SCOPED_TRACE(powercfg_starts);
        machine_.is_elevated = true;
        machine_.drives = {
            FakeDrive{.letter = 'C', .space = DiskSpace{.free_to_caller = 10 * kGiB, .total = 100 * kGiB}}};
        machine_.write_file("C:\\Temp\\big.iso", "iso");
        // Overrides the size the fake reports, so a file of 3 bytes stands for one of 2 GiB
        // without filling the disk.
        machine_.sizes["c:\\temp\\big.iso"] = 2 * kGiB;
        machine_.write_file("C:\\hiberfil.sys", "h");
        std::vector<JunkItem> items = {
            item("win_user_temp", target_kind::FolderContents{}, {"C:\\Temp"}),
            item("win_hiberfil", target_kind::HibernationFile{}, {"C:\\hiberfil.sys"}, true),
        };
        // The same effect runs in both passes, growing the drive and removing the file. Only the
        // tool's answer differs, so that alone decides whether the gain is counted.
        const auto grow_c = [this] {
            machine_.drives[0].space->free_to_caller += 14 * kGiB;
            fs::remove(*machine_.real_path("C:\\hiberfil.sys"));
        };
        if (powercfg_starts) {
            tools_answer(0u, grow_c);
        } else {
            tools_answer(std::unexpected(std::string("拒绝访问。")), grow_c);
        }
        std::vector<std::string> progress;
        const reports::CleanReport report =
            run_clean_sequence(machine_, items, [&](unsigned done, unsigned total, const std::string& text) {
                progress.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + text);
            });
        EXPECT_EQ(progress,
                  (std::vector<std::string>{"0/2 项目 win_user_temp", "1/2 项目 win_hiberfil", "2/2 清理完成"}));
        ASSERT_EQ(report.items.size(), 2u);
        EXPECT_EQ(report.items[0].freed_bytes, 2 * kGiB);
        EXPECT_EQ(report.items[1].status,
                  powercfg_starts ? "已关闭休眠并移除 hiberfil.sys" : "调用 powercfg 失败：拒绝访问。");
        EXPECT_EQ(report.items[1].freed_bytes, powercfg_starts ? 1u : 0u);
        // The total is not always the sum of the items. When powercfg worked, the items add up to
        // 2 GiB and 1 byte, but the 14 GiB gained by the drive is reported; when it failed, the
        // sum of 2 GiB stands.
        EXPECT_EQ(report.total_freed_bytes, powercfg_starts ? 14 * kGiB : 2 * kGiB);
        EXPECT_EQ(report.before_drives[0].free_bytes, 10 * kGiB);
        // The drive figures are plain samples, 10 + 14 = 24 GiB in both passes. The failed run
        // leaves them as measured and changes only the total.
        EXPECT_EQ(report.after_drives[0].free_bytes, 24 * kGiB);
        // The items are measured again: what is left.
        EXPECT_TRUE(items[0].scanned);
        EXPECT_EQ(items[0].scanned_files, 0u);
    }
}

// The real remover, over this test's own folders only.
class RealRemoverTest : public ::testing::Test {
protected:
    // Apply makes removals real, so the tests of this fixture must pass it only paths below the
    // two temporary folders. other_ lies outside the cleaned tree and holds what must survive.
    std::unique_ptr<CleanerPlatform> platform_ = make_system_platform(SystemChanges::Apply);
    kx::testing::TempDir tree_{"kx-remove"};
    kx::testing::TempDir other_{"kx-remove-other"};
};

TEST_F(RealRemoverTest, AReadOnlyFileGoesAndALinkIsNeitherEnteredNorRemoved) {
    kx::testing::write_text(tree_ / "ro.txt", "readonly");
    // Taking away every write bit sets the read-only attribute on Windows, where an ordinary
    // delete of such a file is refused. The remover has to get past that attribute.
    fs::permissions(tree_ / "ro.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    kx::testing::write_text(tree_ / "sub" / "plain.txt", "plain");
    kx::testing::write_text(other_ / "keep.txt", "keep");
    ASSERT_TRUE(kx::testing::make_dir_link(tree_ / "link", other_.path()));
    std::uint64_t freed = 0;
    std::uint64_t cleaned = 0;
    std::uint64_t skipped = 0;
    delete_tree(*platform_, tree_.path(), std::nullopt, 0, freed, cleaned, skipped);
    EXPECT_EQ(cleaned, 2u);
    // "readonly" is 8 bytes and "plain" 5. keep.txt behind the link would have added 4 more and a
    // third file, and the link itself is counted neither as cleaned nor as skipped.
    EXPECT_EQ(freed, 13u);
    EXPECT_EQ(skipped, 0u);
    EXPECT_FALSE(core::path_exists(tree_ / "ro.txt"));
    EXPECT_FALSE(core::path_exists(tree_ / "sub"));
    EXPECT_TRUE(is_reparse_point(*platform_, tree_ / "link"));
    EXPECT_TRUE(core::path_exists(other_ / "keep.txt"));
}

TEST_F(RealRemoverTest, NothingReachedThroughALinkOutOfTheScopeIsDeleted) {
    kx::testing::write_text(other_ / "outside.txt", "outside");
    ASSERT_TRUE(kx::testing::make_dir_link(tree_ / "swapped", other_.path()));
    const std::optional<RemovalScope> scope = platform_->removal_scope(tree_.path());
    ASSERT_TRUE(scope);
    // As if a subfolder had been swapped for a link after it was listed.
    EXPECT_EQ(platform_->remove_file(tree_ / "swapped" / "outside.txt", *scope), Removal::Failed);
    EXPECT_FALSE(platform_->remove_empty_folder(tree_ / "swapped", *scope));
    EXPECT_TRUE(core::path_exists(other_ / "outside.txt"));
    // A file that is not there gives Gone, distinct from Failed, so a caller can tell a file that
    // vanished in the meantime from one it could not delete.
    EXPECT_EQ(platform_->remove_file(tree_ / "gone.txt", *scope), Removal::Gone);
    // A link is no scope, and a folder that still holds something stays.
    EXPECT_FALSE(platform_->removal_scope(tree_ / "swapped"));
    EXPECT_FALSE(platform_->remove_empty_folder(tree_.path(), *scope));
    EXPECT_TRUE(core::path_exists(tree_.path()));
}

TEST(DryRunTest, TheProcessPlatformRecordsInsteadOfChanging) {
    const kx::testing::TempDir tree("kx-dryrun");
    kx::testing::write_text(tree / "junk.tmp", "junk");
    bool tool_started = false;
    // Stands in for the starting of processes. The flag stays false only if the dry run stops
    // before reaching this point, which the missing exit code alone would not prove.
    core::native::set_tool_runner_for_testing(
        [&](std::string_view, std::span<const std::string>, std::optional<std::uint32_t>) {
            tool_started = true;
            return core::native::ToolResult(core::native::ToolRun{});
        });
    clear_dry_run_record();
    CleanerPlatform& platform = system_platform();
    const std::optional<RemovalScope> scope = platform.removal_scope(tree.path());
    ASSERT_TRUE(scope);
    // A dry run answers Removed although the file stays, so that callers count files and bytes as
    // they would in a real run.
    EXPECT_EQ(platform.remove_file(tree / "junk.tmp", *scope), Removal::Removed);
    EXPECT_TRUE(platform.empty_recycle_bins());
    const std::vector<std::string> args = {"/h", "off"};
    const std::expected<std::uint32_t, std::string> tool = platform.run_system_tool("powercfg.exe", args);
    core::native::set_tool_runner_for_testing({});
    // The tool gives no exit code at all, not a made-up 0, so a rule cannot take a run that did
    // not happen for a success.
    EXPECT_FALSE(tool);
    EXPECT_FALSE(tool_started);
    EXPECT_TRUE(core::path_exists(tree / "junk.tmp"));
    const std::vector<std::string> record = dry_run_record();
    // One line for each change asked for, in call order; obtaining the scope changes nothing and
    // adds no line. The test stops here if the count is wrong, because the lines are then read by
    // index.
    ASSERT_EQ(record.size(), 3u);
    EXPECT_EQ(record[0], "删除文件 " + path_text(tree / "junk.tmp"));
    EXPECT_EQ(record[1], "清空回收站");
    EXPECT_TRUE(record[2].starts_with("运行 ")) << record[2];
    EXPECT_TRUE(record[2].find("powercfg.exe") != std::string::npos) << record[2];
    clear_dry_run_record();
}

}  // namespace
}  // namespace kx::cleaner
