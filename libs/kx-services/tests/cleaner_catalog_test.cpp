/*
 * Builds the list of cleanable items for an imitation Windows machine kept in a temporary folder
 * and checks its groups, texts and target paths. The fixture first sets environment variables,
 * known folders and drives; a test may then add files, which must happen before build_junk_catalog
 * since the build looks at the machine. Folder look-ups go through a replaceable finder that
 * records its calls, and results are turned back into machine paths before they are compared. The
 * last test goes further and measures and cleans the built items, to show which files remain.
 */
#include "kx/services/cleaner/catalog.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "cleaner_fake_platform.h"
#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/language.h"
#include "kx/core/paths.h"
#include "kx/services/cleaner/clean.h"
#include "kx/services/cleaner/folders.h"
#include "kx/testing/golden.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"

namespace kx::cleaner {
namespace {

namespace fs = std::filesystem;
using testing::FakeDrive;
using testing::FakePlatform;

// The build passes the folder as UTF-8 text; the conversion keeps it right on Windows, where a
// plain narrow path is read in the system's code page.
const fs::path kFixtures = core::path_from_utf8(KX_SERVICES_FIXTURES);

// Appends "[a, b]" (GCC 12 at -O3 warns falsely on "literal" + std::string).
void append_list(std::string& text, const std::vector<std::string>& values) {
    text.append("[");
    for (size_t i = 0; i < values.size(); ++i) {
        text.append(i == 0 ? "" : ", ").append(values[i]);
    }
    text.append("]");
}

// Describes an item's kind for the golden file. The names are picked by the variant's index, so
// they must stay in the order of its alternatives, and a new alternative needs a name here.
std::string kind_text(const JunkTargetKind& kind) {
    static constexpr std::array<std::string_view, 7> kNames = {
        "FolderContents", "TopFiles", "Files", "WholeFolders", "RecycleBin", "ComponentStore", "HibernationFile"};
    std::string text(kNames[kind.index()]);
    // An absent extension list prints nothing while an empty one prints "[]", so the golden file
    // tells the two apart.
    if (const auto* contents = std::get_if<target_kind::FolderContents>(&kind); contents && contents->extensions) {
        text.append(" ");
        append_list(text, *contents->extensions);
    }
    if (const auto* top = std::get_if<target_kind::TopFiles>(&kind)) {
        text.append(" prefixes ");
        append_list(text, top->name_prefixes);
        text.append(" extensions ");
        append_list(text, top->extensions);
    }
    return text;
}

// Indexed by the numeric value of the enum, so both tables have to follow the order of
// CleanCategory and CleanRisk.
constexpr std::array<std::string_view, 4> kCategories = {"WindowsSystem", "Browsers", "SocialOffice", "DevGames"};
constexpr std::array<std::string_view, 3> kRisks = {"Safe", "Caution", "High"};

// The build as text: one block per item (fields, name, targets as machine paths).
std::string catalog_text(const std::vector<JunkItem>& items, const FakePlatform& machine) {
    std::ostringstream out;
    for (const JunkItem& item : items) {
        out << item.id << " | " << kCategories[static_cast<size_t>(item.category)] << " | "
            << kRisks[static_cast<size_t>(item.risk)] << " | admin " << (item.needs_admin ? "yes" : "no")
            << " | recommended " << (item.recommended ? "yes" : "no") << " | " << kind_text(item.kind) << "\n";
        // Descriptions and notes aren't written, so a change to them doesn't show in the golden
        // file.
        out << "  " << item.name << " | " << item.tools << "\n";
        for (const fs::path& target : item.targets) {
            // machine_text gives the path as the imitated machine would name it, which keeps the
            // changing temporary folder out of the golden file.
            out << "    " << machine.machine_text(target) << "\n";
        }
    }
    return out.str();
}

class CatalogTest : public ::testing::Test {
protected:
    // Declared before machine_, which is built on its path and must be destroyed first.
    kx::testing::TempDir disk_{"kx-catalog"};
    FakePlatform machine_{disk_.path()};
    std::vector<std::vector<std::string>> index_calls_;
    // Stands in for the search by folder name. It records each group of names before answering, so
    // a test can check how many look-ups were made and in what order.
    FolderFinder index_ = [this](std::span<const std::string> names) {
        index_calls_.emplace_back(names.begin(), names.end());
        // One of this group's answers also lies under Documents, so the same folder can be found
        // by two routes.
        if (std::find(names.begin(), names.end(), "WeChat Files") != names.end()) {
            return std::vector<std::string>{"D:\\WeChat Files", "C:\\Users\\u\\Documents\\WeChat Files"};
        }
        if (names.size() == 1 && names[0] == "Tencent Files") {
            return std::vector<std::string>{"D:\\QQ\\Tencent Files"};
        }
        if (names.size() == 1 && names[0] == "steam") {
            return std::vector<std::string>{"D:\\Games\\steam"};
        }
        return std::vector<std::string>{};
    };

    void SetUp() override {
        // TEMP and TMP name one folder in different letter case, which Windows treats as the same
        // path.
        machine_.env = {{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"},
                        {"APPDATA", "C:\\Users\\u\\AppData\\Roaming"},
                        {"USERPROFILE", "C:\\Users\\u"},
                        {"SystemRoot", "C:\\Windows"},
                        {"ProgramData", "C:\\ProgramData"},
                        {"TEMP", "C:\\Users\\u\\AppData\\Local\\Temp"},
                        {"TMP", "C:\\USERS\\U\\APPDATA\\LOCAL\\TEMP"}};
        machine_.known = {{core::KnownFolder::Documents, "C:\\Users\\u\\Documents"},
                          {core::KnownFolder::Downloads, "C:\\Users\\u\\Downloads"}};
        // Two drives without a stated type and one removable drive, so the build meets both sorts.
        machine_.drives = {FakeDrive{.letter = 'C'}, FakeDrive{.letter = 'D'},
                           FakeDrive{.letter = 'E', .type = DriveType::Removable}};
    }

    // Replays the fixture list on the fake disk. Blank lines and those starting with # are
    // skipped; otherwise the first letter tells a directory (D) or a file (F), and any other
    // letter makes a link.
    void load_machine() {
        const std::expected<std::string, std::string> lines = core::read_file(kFixtures / "cleaner" / "machine.txt");
        // A failed ASSERT only returns from this helper, so the tests call it inside
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(lines) << lines.error();
        std::istringstream in(*lines);
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#') {
                continue;
            }
            // Drops the letter and the space after it.
            const std::string path = line.substr(2);
            if (line[0] == 'D') {
                machine_.make_dir(path);
            } else if (line[0] == 'F') {
                machine_.write_file(path, "x");
            } else {
                // A link line holds two paths, and either may contain spaces, so the cut is made
                // at the first space followed by C:\. The link's own drive isn't matched because
                // the space before it is already gone. Targets therefore have to be on drive C.
                const size_t split = path.find(" C:\\");
                machine_.make_link(path.substr(0, split), path.substr(split + 1));
            }
        }
    }

    // The reference points into `items`, so it is valid only while that vector lives unchanged.
    const JunkItem& item(const std::vector<JunkItem>& items, std::string_view id) {
        const auto found = std::find_if(items.begin(), items.end(), [&](const JunkItem& i) { return i.id == id; });
        EXPECT_NE(found, items.end()) << id;
        return *found;
    }

    // Keeps the order of the targets, so the comparisons also check the order in which the build
    // lists them.
    std::vector<std::string> targets_of(const std::vector<JunkItem>& items, std::string_view id) {
        std::vector<std::string> out;
        for (const fs::path& target : item(items, id).targets) {
            out.push_back(machine_.machine_text(target));
        }
        return out;
    }
};

// Checks the fixed part of the catalogue without an index or any prepared files. The counts by
// category, 23 + 5 + 9 + 4, and by risk, 25 + 11 + 5, both add up to 41, so a new item needs both
// tables and perhaps the admin count changed.
TEST_F(CatalogTest, FortyOneItemsWithTheirGroupsRisksAndTexts) {
    const std::vector<JunkItem> items = build_junk_catalog(machine_, {});
    ASSERT_EQ(items.size(), kCatalogSize);
    EXPECT_EQ(items.front().id, "win_user_temp");
    EXPECT_EQ(items.back().id, "dev_adobe_cache");
    std::map<CleanCategory, int> categories;
    std::map<CleanRisk, int> risks;
    int admin = 0;
    for (const JunkItem& i : items) {
        ++categories[i.category];
        ++risks[i.risk];
        if (i.needs_admin) {
            ++admin;
            // Administrator rights are asked for only among the Windows items, 14 of the 23.
            EXPECT_EQ(i.category, CleanCategory::WindowsSystem) << i.id;
        }
        // Recommended and safe mean the same set, and the ticks start out equal to it. A default
        // clean therefore takes in the 25 safe items and none of the others.
        EXPECT_EQ(i.recommended, i.risk == CleanRisk::Safe) << i.id;
        EXPECT_EQ(i.checked, i.recommended) << i.id;
        // The build only lists items; sizes stay at zero until an item is measured.
        EXPECT_FALSE(i.scanned) << i.id;
        EXPECT_EQ(i.scanned_bytes, 0u);
        EXPECT_EQ(i.scanned_files, 0u);
        EXPECT_FALSE(i.name.empty() || i.description.empty() || i.note.empty() || i.tools.empty()) << i.id;
        // Both sides are true or false: the size note must be empty for each item except
        // win_winsxs, and filled for that one.
        EXPECT_EQ(i.size_note.empty(), i.id != "win_winsxs") << i.id;
        const std::string& note = i.note;
        // The opening words of the note have to fit the risk, so changing an item's risk also
        // means rewording its note.
        switch (i.risk) {
            case CleanRisk::Safe:
                EXPECT_TRUE(note.starts_with("安全清理：")) << i.id;
                break;
            case CleanRisk::Caution:
                EXPECT_TRUE(note.starts_with("注意后果：") || note.starts_with("谨慎清理：")) << i.id;
                break;
            case CleanRisk::High:
                EXPECT_TRUE(note.starts_with("【高危不可逆】") || note.starts_with("【高危影响系统行为】") ||
                            note.starts_with("【高危】"))
                    << i.id;
                break;
        }
    }
    EXPECT_EQ(categories, (std::map<CleanCategory, int>{{CleanCategory::WindowsSystem, 23},
                                                        {CleanCategory::Browsers, 5},
                                                        {CleanCategory::SocialOffice, 9},
                                                        {CleanCategory::DevGames, 4}}));
    EXPECT_EQ(risks, (std::map<CleanRisk, int>{{CleanRisk::Safe, 25}, {CleanRisk::Caution, 11}, {CleanRisk::High, 5}}));
    EXPECT_EQ(admin, 14);
    EXPECT_EQ(item(items, "win_winsxs").size_note, "实际可释放大小取决于历史补丁累积量，清理需管理员权限");
}

TEST_F(CatalogTest, TheBuildOfAFixtureMachineEqualsTheGoldenFile) {
    ASSERT_NO_FATAL_FAILURE(load_machine());
    const std::vector<JunkItem> items = build_junk_catalog(machine_, index_);
    // Compares the items, their order, kinds and target paths in one go, so an intended change to
    // any of these needs a new golden file.
    kx::testing::expect_golden_file(catalog_text(items, machine_), KX_SERVICES_FIXTURES "/cleaner/catalog.txt");
    // One look-up per name group, in this order.
    EXPECT_EQ(index_calls_,
              (std::vector<std::vector<std::string>>{{"WeChat Files", "xwechat_files"}, {"Tencent Files"}, {"steam"}}));
    // A second build of the unchanged machine is equal, field by field.
    EXPECT_EQ(build_junk_catalog(machine_, index_), items);
}

TEST_F(CatalogTest, WithoutTheIndexChatRootsComeOnlyFromDocuments) {
    ASSERT_NO_FATAL_FAILURE(load_machine());
    // An empty finder means there is no index. The build must accept that and still search the
    // known folders.
    const std::vector<JunkItem> items = build_junk_catalog(machine_, {});
    EXPECT_EQ(targets_of(items, "app_wechat_cache"),
              (std::vector<std::string>{"C:\\Users\\u\\AppData\\Roaming\\Tencent\\WeChat\\log",
                                        "C:\\Users\\u\\Documents\\WeChat Files\\wxid_b\\cache",
                                        "C:\\Users\\u\\Documents\\xwechat_files\\wxid_c_1234\\temp"}));
    EXPECT_EQ(targets_of(items, "app_qq_media"),
              (std::vector<std::string>{"C:\\Users\\u\\Documents\\Tencent Files\\67890\\nt_qq\\nt_data\\Video"}));
    EXPECT_EQ(targets_of(items, "game_launcher_cache"),
              (std::vector<std::string>{"C:\\Users\\u\\AppData\\Local\\Steam\\htmlcache",
                                        "C:\\ProgramData\\Battle.net\\Agent\\data\\cache"}));
    // Goes through all items, not just the three above. The prefixes are the beginnings of the
    // folders index_ would have answered with, so a hit would mean the build got them without
    // being given the finder.
    for (const JunkItem& i : items) {
        for (const fs::path& target : i.targets) {
            EXPECT_FALSE(machine_.machine_text(target).starts_with("D:\\W") ||
                         machine_.machine_text(target).starts_with("D:\\Q") ||
                         machine_.machine_text(target).starts_with("D:\\G"))
                << i.id << ": " << machine_.machine_text(target);
        }
    }
}

TEST_F(CatalogTest, AMachineWithoutTheFilesStillListsEveryItem) {
    // Only this folder is made. The finder still names chat and game folders, but none of them
    // exists on the disk.
    machine_.make_dir("C:\\Users\\u\\Downloads");
    const std::vector<JunkItem> items = build_junk_catalog(machine_, index_);
    ASSERT_EQ(items.size(), kCatalogSize);
    // An item with nothing to clean stays in the list with no targets, so the number of items
    // doesn't depend on the machine.
    EXPECT_TRUE(item(items, "win_hiberfil").targets.empty());
    EXPECT_TRUE(item(items, "win_recycle_bin").targets.empty());
    EXPECT_EQ(targets_of(items, "win_downloads_pkg"), (std::vector<std::string>{"C:\\Users\\u\\Downloads"}));
    // The Chinese description shows the Downloads path; the English one does not.
    const JunkItem& downloads = item(items, "win_downloads_pkg");
    EXPECT_EQ(
        downloads.description,
        "扫描系统当前「下载」目录（C:\\Users\\u\\Downloads）中的 .exe/.msi/.iso/.zip/.rar/.7z/.cab 安装包与镜像文件。");
    // The language is read when display_description is called, so an item built under Chinese
    // shows English text without a new build.
    const kx::testing::UiLanguageScope english(true);
    EXPECT_EQ(downloads.display_description(), "Scans installer packages (.exe/.msi/.zip/.7z) in Downloads.");
}

TEST_F(CatalogTest, DisplayTextsFollowTheLanguageById) {
    const std::vector<JunkItem> items = build_junk_catalog(machine_, {});
    const JunkItem& old = item(items, "win_old");
    JunkItem custom = old;
    // The English text is looked up by the whole id. This longer id, and the shorter win_ol below,
    // are unknown, so both fall back to the item's own Chinese text.
    custom.id = "win_old_custom";
    {
        const kx::testing::UiLanguageScope english(true);
        EXPECT_EQ(old.display_name(), "Previous Windows Installation (C:\\Windows.old)");
        EXPECT_EQ(
            old.display_description(),
            "Previous OS backup kept after major Windows upgrades; removing prevents rolling back to the old OS.");
        EXPECT_EQ(custom.display_name(), "旧版 Windows 系统回退备份 (C:\\Windows.old)");
        custom.id = "win_ol";
        EXPECT_EQ(custom.display_description(), old.description);
    }
    // Under Chinese the display functions return the stored texts, whatever the id is.
    const kx::testing::UiLanguageScope chinese(false);
    EXPECT_EQ(old.display_name(), "旧版 Windows 系统回退备份 (C:\\Windows.old)");
    EXPECT_EQ(old.display_description(), old.description);
    EXPECT_EQ(custom.display_name(), old.name);
}

// TEMP set to the profile plus "\\." made the ticked user-temp item delete files across the
// whole profile: such a candidate is dropped when the catalogue is built, the log names it, and
// a clean of the default selection changes nothing outside the real temporary folder.
TEST_F(CatalogTest, ATempVariableSpelledWithDotsIsDroppedAndTheProfileStays) {
    // The log has its own folder, apart from the fake disk, so it can't affect what the clean
    // finds.
    const kx::testing::TempDir logs{"kx-catalog-log"};
    core::set_diag_log_path(logs.path() / "diag.log");
    machine_.env["TEMP"] = "C:\\Users\\u\\.";
    machine_.env["TMP"] = "C:\\Users\\u\\AppData\\..";
    machine_.protected_list = {"C:\\Users\\u", "C:\\Windows"};
    // The one file that may be deleted. The others lie in the profile's root, Documents, Roaming
    // and Local, so a target too high in the tree would remove at least one of them.
    machine_.write_file("C:\\Users\\u\\AppData\\Local\\Temp\\t.tmp", "tmp");
    machine_.write_file("C:\\Users\\u\\notes.txt", "notes");
    machine_.write_file("C:\\Users\\u\\Documents\\essay.docx", "essay");
    machine_.write_file("C:\\Users\\u\\AppData\\Roaming\\app\\settings.json", "{}");
    machine_.write_file("C:\\Users\\u\\AppData\\Local\\app\\state.db", "db");
    std::vector<JunkItem> items = build_junk_catalog(machine_, {});
    core::set_diag_log_path(std::nullopt);
    // With both variables dropped, the folder under LOCALAPPDATA is still found, so the item
    // doesn't lose its proper target.
    EXPECT_EQ(targets_of(items, "win_user_temp"), (std::vector<std::string>{"C:\\Users\\u\\AppData\\Local\\Temp"}));
    std::vector<std::string> logged;
    const std::expected<std::string, std::string> log = core::read_file(logs.path() / "diag.log");
    ASSERT_TRUE(log) << log.error();
    for (const std::string& line : core::split_log_lines(*log)) {
        if (line.find("win_user_temp") != std::string::npos) {
            // Cuts off what the log puts before the message, leaving text that can be compared
            // exactly.
            logged.push_back(line.substr(line.find("清理目标")));
        }
    }
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "清理目标含 \".\" 或 \"..\"，已跳过：win_user_temp C:\\Users\\u\\.",
                          "清理目标含 \".\" 或 \"..\"，已跳过：win_user_temp C:\\Users\\u\\AppData\\.."}));

    // Items are measured before the clean. The ticks are left as built, so this is the default
    // selection.
    for (JunkItem& i : items) {
        i.measure(machine_);
    }
    const reports::CleanReport report = run_clean_sequence(machine_, items, {});
    // One file with the three bytes "tmp" is all that may be counted.
    EXPECT_EQ(report.total_cleaned_files, 1u);
    EXPECT_EQ(report.total_freed_bytes, 3u);
    // real_path leads from the machine's path to the file on the temporary disk, so this checks
    // the disk itself and not just the report.
    EXPECT_FALSE(core::path_exists(*machine_.real_path("C:\\Users\\u\\AppData\\Local\\Temp\\t.tmp")));
    for (const std::string_view kept :
         {"C:\\Users\\u\\notes.txt", "C:\\Users\\u\\Documents\\essay.docx",
          "C:\\Users\\u\\AppData\\Roaming\\app\\settings.json", "C:\\Users\\u\\AppData\\Local\\app\\state.db"}) {
        EXPECT_TRUE(core::path_exists(*machine_.real_path(kept))) << kept;
    }
}

}  // namespace
}  // namespace kx::cleaner
