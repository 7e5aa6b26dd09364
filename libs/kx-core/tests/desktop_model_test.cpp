#include "kx/core/desktop_model/classify.h"
#include "kx/core/desktop_model/desktop_item.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/config/app_config.h"
#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/env.h"
#include "kx/core/language.h"
#include "kx/core/native/shell.h"
#include "kx/core/paths.h"
#include "kx/core/time_format.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"

namespace kx::desktop_model {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::minutes;

constexpr std::string_view kDesktop = "C:\\Users\\me\\Desktop";

// 2024-07-15 12:00:00 local.
const LocalTime kNow = LocalTime(std::chrono::seconds(core::days_from_civil(2024, 7, 15) * 86400 + 12 * 3600));

DesktopItem item(std::string_view name,
                 bool is_dir = false,
                 LocalTime modified = kNow - hours(1),
                 std::int64_t size = 1) {
    DesktopItem out;
    out.path = std::string(kDesktop) + "\\" + std::string(name);
    out.name = std::string(name);
    out.display_name = out.name;
    out.ext = is_dir ? std::string() : file_extension(name);
    out.modified = modified;
    out.size = is_dir ? 0 : size;
    out.is_dir = is_dir;
    return out;
}

std::vector<std::string> names_of(const std::vector<DesktopItem>& items) {
    std::vector<std::string> names;
    for (const DesktopItem& i : items) {
        names.push_back(i.name);
    }
    return names;
}

using kx::testing::ScopedEnv;

class RecordingLauncher final : public core::native::ShellLauncher {
public:
    std::expected<std::unique_ptr<core::native::LaunchedProcess>, std::uint32_t> launch(
        const core::native::ShellLaunch& request) override {
        requests.push_back(request);
        if (!accept) {
            return std::unexpected(std::uint32_t{2});
        }
        return std::unique_ptr<core::native::LaunchedProcess>();
    }
    std::vector<core::native::ShellLaunch> requests;
    bool accept = true;
};

class ScopedLauncher {
public:
    explicit ScopedLauncher(core::native::ShellLauncher& launcher)
        : previous_(core::native::set_shell_launcher_for_testing(&launcher)) {}
    ScopedLauncher(const ScopedLauncher&) = delete;
    ScopedLauncher& operator=(const ScopedLauncher&) = delete;
    ~ScopedLauncher() { core::native::set_shell_launcher_for_testing(previous_); }

private:
    core::native::ShellLauncher* previous_;
};

TEST(DesktopItemTest, NamesAndExtensionsFollowTheFileName) {
    struct Case {
        std::string_view path;
        bool is_dir;
        std::string_view name;
        std::string_view display_name;
        std::string_view ext;
    };
    const Case cases[] = {
        {"C:/d/Report.LNK", false, "Report.LNK", "Report", ".lnk"},
        {"C:/d/site.URL", false, "site.URL", "site", ".url"},
        {"C:/d/archive.tar.GZ", false, "archive.tar.GZ", "archive.tar.GZ", ".gz"},
        {"C:/d/a.b", true, "a.b", "a.b", ""},
        {"C:/d/notes", false, "notes", "notes", ""},
        {"C:/d/.gitignore", false, ".gitignore", ".gitignore", ""},
        {"C:/d/trailing.", false, "trailing.", "trailing.", ""},
        {"C:/d/.lnk", false, ".lnk", ".lnk", ""},
        {"C:/d/报告.DOCX", false, "报告.DOCX", "报告.DOCX", ".docx"},
        {"C:/d/sub/", true, "sub", "sub", ""},
    };
    EntryMetadata metadata;
    metadata.size = 42;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        metadata.is_dir = c.is_dir;
        const std::optional<DesktopItem> made = make_desktop_item(core::path_from_utf8(c.path), metadata, kNow);
        ASSERT_TRUE(made.has_value());
        EXPECT_EQ(made->path, c.path);
        EXPECT_EQ(made->name, c.name);
        EXPECT_EQ(made->display_name, c.display_name);
        EXPECT_EQ(made->ext, c.ext);
        EXPECT_EQ(made->size, c.is_dir ? 0 : 42);
        EXPECT_EQ(made->is_dir, c.is_dir);
        EXPECT_FALSE(made->missing);
    }
    for (const std::string_view no_name : {"/", "", "C:/d/..", "."}) {
        SCOPED_TRACE(no_name);
        EXPECT_FALSE(make_desktop_item(core::path_from_utf8(no_name), metadata, kNow).has_value());
    }
}

TEST(DesktopItemTest, ModifiedTimeIsLocalAndFallsBackToNow) {
    EntryMetadata metadata;
    metadata.last_write = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)) +
                          std::chrono::nanoseconds(123'456'789);
    const std::optional<DesktopItem> made = make_desktop_item(core::path_from_utf8("C:/d/a.txt"), metadata, kNow);
    ASSERT_TRUE(made.has_value());
    const core::CivilTime local = core::to_local_civil(*metadata.last_write);
    const auto expected_seconds =
        std::chrono::seconds(core::days_from_civil(local.year, local.month, local.day) * 86400 + local.hour * 3600 +
                             local.minute * 60 + local.second);
    EXPECT_EQ(made->modified.time_since_epoch(), expected_seconds + std::chrono::nanoseconds(123'456'789));

    metadata.last_write.reset();
    EXPECT_EQ(make_desktop_item(core::path_from_utf8("C:/d/a.txt"), metadata, kNow)->modified, kNow);
}

TEST(DesktopItemTest, ReadsFilesAndFoldersFromDisk) {
    const testing::TempDir dir("desktop-item");
    testing::write_text(dir / "Report.LNK", "abc");
    fs::create_directory(dir / "a.b");
    const LocalTime before = local_now();

    const std::optional<DesktopItem> file = read_desktop_item(dir / "Report.LNK");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->display_name, "Report");
    EXPECT_EQ(file->ext, ".lnk");
    EXPECT_EQ(file->size, 3);
    EXPECT_FALSE(file->is_dir);
    EXPECT_LT(std::chrono::abs(file->modified - before), minutes(5));

    const std::optional<DesktopItem> folder = read_desktop_item(dir / "a.b");
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->is_dir);
    EXPECT_EQ(folder->ext, "");
    EXPECT_EQ(folder->size, 0);

    EXPECT_FALSE(read_desktop_item(dir / "gone.txt").has_value());
}

TEST(DesktopFoldersTest, ExpandsPercentReferences) {
    const std::map<std::string, std::string, std::less<>> env = {{"USERPROFILE", "C:\\Users\\me"}, {"A", "1"}};
    const EnvLookup lookup = [&env](std::string_view name) -> std::optional<std::string> {
        if (auto found = env.find(name); found != env.end()) {
            return found->second;
        }
        return std::nullopt;
    };
    struct Case {
        std::string_view text;
        std::string_view expanded;
    };
    const Case cases[] = {
        {"%USERPROFILE%\\Desktop", "C:\\Users\\me\\Desktop"},
        {"%NOSUCHVAR%\\x", "%NOSUCHVAR%\\x"},
        {"a%%b", "a%%b"},
        {"%%A%", "%%A%"},
        {"x%A%%A%y", "x11y"},
        {"tail %A", "tail %A"},
        {"%", "%"},
        {"no refs", "no refs"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(expand_env_references(c.text, lookup), c.expanded);
    }
}

TEST(DesktopFoldersTest, EnvironmentLookupIgnoresAsciiCase) {
    const ScopedEnv var("KX_DM_Mixed_Case", "value");
    EXPECT_EQ(lookup_env_ignoring_case("KX_DM_Mixed_Case"), "value");
    EXPECT_EQ(lookup_env_ignoring_case("kx_dm_mixed_case"), "value");
    EXPECT_EQ(lookup_env_ignoring_case("KX_DM_NOT_SET_ANYWHERE"), std::nullopt);
}

TEST(DesktopFoldersTest, ShellFolderValueMustNameADirectory) {
    const testing::TempDir dir("shell-folder");
    fs::create_directory(dir / "Desktop");
    testing::write_text(dir / "file.txt", "x");
    const ScopedEnv root("KX_DM_ROOT", core::path_to_utf8(dir.path()));
    const fs::path desktop = dir / "Desktop";

    struct Case {
        std::string value;
        std::optional<fs::path> folder;
    };
    const Case cases[] = {
        {"%KX_DM_ROOT%/Desktop", desktop},
        {"%kx_dm_root%/Desktop", desktop},
        {"  %KX_DM_ROOT%/Desktop \t", desktop},
        {std::string("%KX_DM_ROOT%/Desktop\0/ignored", 30), desktop},
        {"%KX_DM_ROOT%/Missing", std::nullopt},
        {"%KX_DM_ROOT%/file.txt", std::nullopt},
        {"%NOSUCHVAR%/x", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(shell_folder_from_value(c.value), c.folder);
    }
}

// Where the system names no Desktop folder (natively never; see the Windows tests for the
// registry), the profile and then the default user's folder are used.
TEST(DesktopFoldersTest, FallBackToTheProfileAndThenTheDefaultUser) {
    const auto expect_folders = [](const fs::path& user_fallback, const fs::path& public_fallback) {
        EXPECT_EQ(user_desktop_dir(), read_shell_folder(RegistryHive::CurrentUser, "Desktop").value_or(user_fallback));
        EXPECT_EQ(public_desktop_dir(),
                  read_shell_folder(RegistryHive::LocalMachine, "Common Desktop").value_or(public_fallback));
    };
    {
        const ScopedEnv profile("USERPROFILE", std::string("C:\\Users\\kx-test-nobody"));
        const ScopedEnv common("PUBLIC", std::string("C:\\Users\\kx-test-public"));
        expect_folders(core::path_from_utf8("C:\\Users\\kx-test-nobody") / "Desktop",
                       core::path_from_utf8("C:\\Users\\kx-test-public") / "Desktop");
        const std::expected<fs::path, std::string> documents = core::known_folder(core::KnownFolder::Documents);
        EXPECT_EQ(known_folder_path(core::KnownFolder::Documents, "Documents"),
                  documents ? core::path_to_utf8(*documents)
                            : core::path_to_utf8(core::path_from_utf8("C:\\Users\\kx-test-nobody") / "Documents"));
    }
    const ScopedEnv profile("USERPROFILE", std::nullopt);
    const ScopedEnv common("PUBLIC", std::string("  "));
    expect_folders(core::path_from_utf8("C:\\Users\\Default\\Desktop"),
                   core::path_from_utf8("C:\\Users\\Public\\Desktop"));
}

TEST(DesktopFoldersTest, KnownFolderFallsBackToTheProfile) {
    const ScopedEnv home("HOME", std::nullopt);  // natively the known folders come from HOME
    const ScopedEnv profile("USERPROFILE", std::string("C:\\Users\\kx-test-nobody"));
    if (const std::expected<fs::path, std::string> known = core::known_folder(core::KnownFolder::Downloads)) {
        EXPECT_EQ(known_folder_path(core::KnownFolder::Downloads, "Downloads"), core::path_to_utf8(*known));
        return;
    }
    EXPECT_EQ(known_folder_path(core::KnownFolder::Downloads, "Downloads"),
              core::path_to_utf8(core::path_from_utf8("C:\\Users\\kx-test-nobody") / "Downloads"));
    const ScopedEnv no_profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(known_folder_path(core::KnownFolder::Pictures, "Pictures"),
              core::path_to_utf8(core::path_from_utf8("C:\\Users\\Default") / "Pictures"));
}

TEST(SystemItemsTest, EightFixedItemsInTheUiLanguage) {
    const bool saved = language::EnglishUi.load();
    const std::string_view ids[] = {kThisPcId, kNetworkId, kRecycleBinId, "", "", "", kControlPanelId, kGodModeId};
    const std::string_view chinese[] = {"此电脑",   "网上邻居", "回收站",   "我的文档",
                                        "我的图片", "我的下载", "控制面板", "上帝模式"};
    const std::string_view english[] = {"This PC",  "Network",   "Recycle Bin",   "Documents",
                                        "Pictures", "Downloads", "Control Panel", "God Mode"};
    for (const bool english_ui : {false, true}) {
        language::EnglishUi = english_ui;
        const LocalTime before = local_now();
        const std::vector<DesktopItem> items = system_items();
        ASSERT_EQ(items.size(), 8u);
        for (size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(items[i].path);
            if (!ids[i].empty()) {
                EXPECT_EQ(items[i].path, ids[i]);
            } else {
                EXPECT_FALSE(is_system_item_path(items[i].path));
                EXPECT_FALSE(items[i].path.empty());
            }
            EXPECT_EQ(items[i].name, english_ui ? english[i] : chinese[i]);
            EXPECT_EQ(items[i].display_name, items[i].name);
            EXPECT_TRUE(items[i].is_dir);
            EXPECT_EQ(items[i].ext, "");
            EXPECT_EQ(items[i].size, 0);
            EXPECT_FALSE(items[i].missing);
            EXPECT_GE(items[i].modified, before);
        }
    }
    language::EnglishUi = saved;
}

TEST(SystemItemsTest, RecognisesTheSchemeAndItsPlaces) {
    struct Case {
        std::string_view text;
        bool system;
        std::optional<ShellPlace> place;
    };
    const Case cases[] = {
        {"QV-SYS://god-mode", true, ShellPlace::GodMode},
        {"qv-sys://This-PC", true, ShellPlace::ComputerFolder},
        {"qv-sys://network", true, ShellPlace::NetworkFolder},
        {"qv-sys://recycle-bin", true, ShellPlace::RecycleBinFolder},
        {"qv-sys://control-panel", true, ShellPlace::ControlPanelFolder},
        {"qv-sys://", true, std::nullopt},
        {"qv-sys://unknown", true, std::nullopt},
        {"qv-sys:/x", false, std::nullopt},
        {"qv-sys:", false, std::nullopt},
        {"C:\\Users\\me", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_system_item_path(c.text), c.system);
        EXPECT_EQ(system_item_place(c.text), c.place);
    }
}

TEST(ShellOpenTest, PathsGoToTheShellWithTheOpenVerb) {
    RecordingLauncher launcher;
    const ScopedLauncher scoped(launcher);

    open_system_item("  C:\\Users\\me\\Desktop\\a.txt \t");
    open_system_item("qv-sys://unknown");
    open_system_item("   ");
    ASSERT_EQ(launcher.requests.size(), 2u);
    EXPECT_EQ(launcher.requests[0].verb, "open");
    EXPECT_EQ(launcher.requests[0].file, core::path_from_utf8("C:\\Users\\me\\Desktop\\a.txt"));
    EXPECT_EQ(launcher.requests[0].parameters, "");
    EXPECT_EQ(launcher.requests[0].id_list, nullptr);
    EXPECT_EQ(launcher.requests[1].file, core::path_from_utf8("qv-sys://unknown"));

    EXPECT_TRUE(shell_open("https://example.invalid/", "", "--x"));
    EXPECT_EQ(launcher.requests.back().verb, "");
    EXPECT_EQ(launcher.requests.back().parameters, "--x");
    EXPECT_EQ(launcher.requests.back().show, core::native::WindowShow::Normal);
    launcher.accept = false;
    EXPECT_FALSE(shell_open("C:\\x.txt", "open", ""));
    open_system_item("C:\\x.txt");  // a refused open stays silent
}

TEST(SortDesktopItemsTest, OrdersByEachKeyAndKeepsTies) {
    const LocalTime t0 = kNow - hours(10);
    std::vector<DesktopItem> base = {
        item("b.txt", false, t0, 10),           item("Folder", true, t0 + hours(1)),
        item("a.txt", false, t0, 10),           item("c.zip", false, t0 + hours(5), 20),
        item("Ärger.md", false, t0, 1),         item("äb.md", false, t0, 1),
        item("A.txt", false, t0 + hours(2), 5),
    };
    struct Case {
        std::string_view key;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {"size", {"c.zip", "b.txt", "a.txt", "A.txt", "Ärger.md", "äb.md", "Folder"}},
        {"SIZE", {"c.zip", "b.txt", "a.txt", "A.txt", "Ärger.md", "äb.md", "Folder"}},
        {"mtime", {"c.zip", "A.txt", "Folder", "b.txt", "a.txt", "Ärger.md", "äb.md"}},
        {"type", {"Folder", "äb.md", "Ärger.md", "a.txt", "A.txt", "b.txt", "c.zip"}},
        {"name", {"a.txt", "A.txt", "b.txt", "c.zip", "Folder", "äb.md", "Ärger.md"}},
        {"anything", {"a.txt", "A.txt", "b.txt", "c.zip", "Folder", "äb.md", "Ärger.md"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        std::vector<DesktopItem> items = base;
        sort_desktop_items(items, c.key);
        EXPECT_EQ(names_of(items), c.order);
    }
    std::vector<DesktopItem> empty;
    sort_desktop_items(empty, "name");
    EXPECT_TRUE(empty.empty());
}

TEST(ResolveBoxIdTest, MapsAliasesAndChecksTheSet) {
    const BoxIdSet valid = {"programs", "documents", "folders", "images", "archives", "recent", "other", "Images2"};
    struct Case {
        std::string_view id;
        std::optional<std::string> resolved;
    };
    const Case cases[] = {
        {"Pics", "images"},        {"photos", "images"},   {"APPS", "programs"},      {"app", "programs"},
        {"Shortcuts", "programs"}, {"doc", "documents"},   {"DOCS", "documents"},     {"dir", "folders"},
        {"dirs", "folders"},       {"zips", "archives"},   {"Archive", "archives"},   {"misc", "other"},
        {"Recent", "recent"},      {"Images2", "Images2"}, {"images2", std::nullopt}, {"system", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(resolve_box_id(c.id, valid), c.resolved);
    }
    EXPECT_EQ(resolve_box_id("Pics", BoxIdSet{"pics"}), std::nullopt) << "an alias never resolves to itself";
}

TEST(ResolveBoxIdTest, VisibleCategoryBoxesSkipFolderAndHiddenBoxes) {
    std::vector<config::BoxSpec> boxes = config::default_boxes();
    boxes[2].visible = false;
    config::BoxSpec pin;
    pin.id = "pin_abc123";
    pin.kind = "Dir";
    boxes.insert(boxes.begin() + 1, pin);
    std::vector<std::string> ids;
    for (const config::BoxSpec& box : visible_category_boxes(boxes)) {
        ids.push_back(box.id);
    }
    EXPECT_EQ(ids,
              (std::vector<std::string>{"system", "programs", "folders", "images", "archives", "recent", "other"}));
}

class ClassifyTest : public ::testing::Test {
protected:
    Classification classify(const std::vector<DesktopItem>& items) {
        return classify_desktop_items(config_, items, listed_, kNow);
    }

    // The boxes that list the item named `name` (by name), in key order.
    static std::vector<std::string> boxes_of(const Classification& result, std::string_view name) {
        std::vector<std::string> boxes;
        for (const auto& [id, items] : result) {
            for (const DesktopItem& i : items) {
                if (i.name == name) {
                    boxes.push_back(id);
                }
            }
        }
        return boxes;
    }

    void set_rule(std::string type, std::string value, std::string target = "images") {
        config::RuleRow row;
        row.type = std::move(type);
        row.value = std::move(value);
        row.target = std::move(target);
        config_.rules.custom = {row};
    }

    config::AppConfig config_;
    std::vector<fs::path> listed_ = {core::path_from_utf8(kDesktop)};
};

TEST_F(ClassifyTest, BuiltInChainWithAndWithoutTheDefaultRules) {
    struct Case {
        std::string_view name;
        bool is_dir;
        std::string_view box;
    };
    const Case cases[] = {
        {"setup.EXE", false, "programs"},   {"Report.LNK", false, "programs"},
        {"x.appref-ms", false, "programs"}, {"Report.pdf", false, "documents"},
        {"data.yml", false, "documents"},   {"photo.JPG", false, "images"},
        {"art.apng", false, "images"},      {"archive.tar.GZ", false, "archives"},
        {"part.001", false, "archives"},    {"a.b", true, "folders"},
        {"x.pdf", true, "folders"},         {"notes", false, "other"},
        {"odd.unknownext", false, "other"},
    };
    for (const bool default_rules : {true, false}) {
        if (!default_rules) {
            config_.rules.custom.clear();
        }
        std::vector<DesktopItem> items;
        for (const Case& c : cases) {
            items.push_back(item(c.name, c.is_dir, kNow - hours(24 * 30)));
        }
        const Classification result = classify(items);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (default_rules ? " with default rules" : " without rules"));
            EXPECT_EQ(boxes_of(result, c.name), std::vector<std::string>{std::string(c.box)});
        }
    }
}

TEST_F(ClassifyTest, UnmatchedBoxIsResolvedAndFallsBackToOther) {
    const std::vector<DesktopItem> items = {item("notes", false, kNow - hours(24 * 30))};
    struct Case {
        std::string_view unmatched;
        std::string_view box;
    };
    for (const Case& c : {Case{"documents", "documents"}, Case{"Pics", "images"}, Case{"missing-box", "other"},
                          Case{"system", "other"}}) {
        SCOPED_TRACE(c.unmatched);
        config_.rules.unmatched_box = std::string(c.unmatched);
        EXPECT_EQ(boxes_of(classify(items), "notes"), std::vector<std::string>{std::string(c.box)});
    }
}

TEST_F(ClassifyTest, WithoutAnOtherBoxTheFirstNonSystemBoxTakesTheItem) {
    config_.boxes.erase(config_.boxes.end() - 1);  // "other"
    config_.rules.unmatched_box = "missing-box";
    const Classification result = classify({item("notes", false, kNow - hours(24 * 30))});
    EXPECT_EQ(boxes_of(result, "notes"), std::vector<std::string>{"programs"});
    EXPECT_FALSE(result.contains("other"));

    config_.boxes = {config::system_box()};
    EXPECT_TRUE(boxes_of(classify({item("notes")}), "notes").empty()) << "no box can take it";
}

TEST_F(ClassifyTest, PinsComeFirstAndIgnoreAsciiCase) {
    config_.pinned = {
        {"c:\\users\\ME\\desktop\\Report.PDF", "Apps"},
        {std::string(kDesktop) + "\\b.pdf", "deleted-box"},
        {std::string(kDesktop) + "\\c.pdf", "system"},
        {std::string(kDesktop) + "\\d.pdf", "pin_abc123"},
    };
    config::BoxSpec pin_box;
    pin_box.id = "pin_abc123";
    pin_box.kind = "dir";
    config_.boxes.push_back(pin_box);
    const Classification result = classify({item("report.pdf"), item("b.pdf"), item("c.pdf"), item("d.pdf")});
    EXPECT_EQ(boxes_of(result, "report.pdf"), (std::vector<std::string>{"programs", "recent"}));
    for (const std::string_view name : {"b.pdf", "c.pdf", "d.pdf"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(boxes_of(result, name), (std::vector<std::string>{"documents", "recent"}));
    }
    EXPECT_FALSE(result.contains("pin_abc123"));
    EXPECT_EQ(config_.pinned.size(), 4u) << "every pinned path is on the Desktop";
}

TEST_F(ClassifyTest, PrunesOnlyPinsUnderListedFolders) {
    const std::string public_desktop = "C:\\Users\\Public\\Desktop";
    const std::map<std::string, std::string> pins = {
        {std::string(kDesktop) + "\\KEEP.txt", "documents"},
        {std::string(kDesktop) + "\\gone.txt", "documents"},
        {public_desktop + "\\gone-too.txt", "documents"},
        {"D:\\elsewhere\\x.txt", "documents"},
    };
    struct Case {
        std::string_view label;
        std::vector<fs::path> listed;
        std::vector<DesktopItem> items;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"user Desktop listed",
         {core::path_from_utf8(kDesktop)},
         {item("keep.txt")},
         {public_desktop + "\\gone-too.txt", std::string(kDesktop) + "\\KEEP.txt", "D:\\elsewhere\\x.txt"}},
        {"both listed, forward slashes and a trailing separator",
         {core::path_from_utf8("c:/users/me/desktop/"), core::path_from_utf8(public_desktop)},
         {item("keep.txt")},
         {std::string(kDesktop) + "\\KEEP.txt", "D:\\elsewhere\\x.txt"}},
        {"both listed and empty",
         {core::path_from_utf8(kDesktop), core::path_from_utf8(public_desktop)},
         {},
         {"D:\\elsewhere\\x.txt"}},
        // A Desktop that could not be read this time must not lose the user's placements.
        {"nothing listed",
         {},
         {},
         {public_desktop + "\\gone-too.txt", std::string(kDesktop) + "\\KEEP.txt", std::string(kDesktop) + "\\gone.txt",
          "D:\\elsewhere\\x.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        config_.pinned = pins;
        listed_ = c.listed;
        (void)classify(c.items);
        std::vector<std::string> kept;
        for (const auto& [path, box] : config_.pinned) {
            kept.push_back(path);
        }
        std::sort(kept.begin(), kept.end());
        std::vector<std::string> expected = c.kept;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(kept, expected);
    }
}

TEST_F(ClassifyTest, EmptyListedDesktopClearsPinned) {
    config_.pinned = {{std::string(kDesktop) + "\\a.txt", "documents"}, {std::string(kDesktop) + "\\b", "folders"}};
    (void)classify({});
    EXPECT_TRUE(config_.pinned.empty());
}

TEST_F(ClassifyTest, CustomRulesMatchTheirSubjects) {
    const LocalTime old = kNow - hours(24 * 30);
    const std::string deep_parens(100'000, '(');
    struct Case {
        std::string_view type;
        std::string_view value;
        DesktopItem subject;
        bool matches;
    };
    const Case cases[] = {
        {"ext", "PDF; docx  .md", item("a.pdf", false, old), true},
        {"ext", "PDF; docx  .md", item("b.DOCX", false, old), true},
        {"ext", "PDF; docx  .md", item("c.md", false, old), true},
        {"EXT", "PDF; docx  .md", item("d.txt", false, old), false},
        {"ext", "pdf", item("x.pdf", true, old), false},
        {"ext", "pdf", item("pdf", false, old), false},
        {"kind", "Folder", item("f", true, old), true},
        {"kind", "dir", item("f", true, old), true},
        {"kind", "folder", item("f.txt", false, old), false},
        {"kind", " FILE ", item("f.txt", false, old), true},
        {"kind", "file", item("f", true, old), false},
        {"kind", "anything", item("f", true, old), false},
        {"path", "ME\\DESKTOP\\rep", item("report.txt", false, old), true},
        {"path", "elsewhere", item("report.txt", false, old), false},
        {"regex", "^rep.*\\d$", item("report1", false, old), true},
        {"regex", "^REP", item("report1", false, old), false},
        {"regex", "(?i)^REP", item("report1", false, old), true},
        {"regex", "^报.$", item("报告", false, old), true},
        {"regex", "([", item("report1", false, old), false},
        {"regex", "a{2,1}", item("aa", false, old), false},
        {"regex", deep_parens, item("((", false, old), false},
        {"regex", "(?i)^报告\\.PDF$", item("报告.pdf", false, old), true},
        // Patterns a backtracking engine takes minutes or more over (the start-up re-scan froze).
        {"regex", "^(a|aa)*$", item(std::string(250, 'a') + "!", false, old), false},
        {"regex", "(a+)+$", item(std::string(5000, 'a') + "!", false, old), false},
        // Names longer than the old engine's 1024-byte limit are searched too.
        {"regex", "^(a|b)*$", item(std::string(100'000, 'a'), false, old), true},
        {"mtime", "0", item("new.txt", false, kNow - hours(23)), true},
        {"mtime", "0", item("future.txt", false, kNow + hours(72)), true},
        {"mtime", "0", item("day.txt", false, kNow - hours(25)), false},
        {"mtime", "+1", item("day.txt", false, kNow - hours(47)), true},
        {"mtime", "-1", item("new.txt", false, kNow - hours(1)), false},
        {"mtime", "1.5", item("new.txt", false, kNow - hours(1)), false},
        {"mtime", "+-1", item("new.txt", false, kNow - hours(1)), false},
        {"mtime", "99999999999999999999", item("new.txt", false, kNow - hours(1)), false},
        {"mtime", "9223372036854775807", item("ancient.txt", false, LocalTime::min()), true},
        {"contains", "报告", item("报告", false, old), true},
        {"contains", "报告", item("年度报告.txt", false, old), false},
        {"contains", "*报告*", item("年度报告.txt", false, old), true},
        {"contains", "zzz; 年度*", item("年度报告.txt", false, old), true},
        {"contains", "a b*", item("a bc", false, old), true},
        {"size", "1", item("a.txt", false, old), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::string(c.value) + " / " + c.subject.name);
        set_rule(std::string(c.type), std::string(c.value));
        const std::vector<std::string> boxes = boxes_of(classify({c.subject}), c.subject.name);
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.front() == "images", c.matches);
    }
}

// Fault: a short pattern such as "(\pL|\pN){400}" took 0.44 s to compile, and every
// classification (each Desktop change) compiled every rule again under the configuration lock.
// A rule over the smaller budget is refused with a message naming it, told once per change.
TEST_F(ClassifyTest, RegexRuleOverTheMemoryBudgetIsRefusedOnceWithAMessage) {
    const testing::TempDir dir("classify-regex");
    core::set_diag_log_path(dir / "diag.log");
    const auto refusals = [&dir] {
        const std::string log = core::read_file(dir / "diag.log").value_or("");
        std::size_t count = 0;
        for (std::size_t at = log.find("分类规则未生效"); at != std::string::npos; at = log.find("分类规则未生效", at + 1)) {
            ++count;
        }
        return count;
    };
    const std::string heavy = R"((\pL|\pN){400})";
    const DesktopItem name = item("report1", false, kNow);
    set_rule("regex", heavy);
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_NE(boxes_of(classify({name}), "report1").front(), "images");
    }
    EXPECT_EQ(refusals(), 1u);
    config::RuleRow row = config_.rules.custom.front();
    const std::optional<std::string> error = desktop_model::rule_error(row);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find(heavy), std::string::npos) << *error;
    EXPECT_NE(error->find("1 MiB"), std::string::npos) << *error;
    EXPECT_EQ(desktop_model::rule_error(config::RuleRow{.type = "regex", .value = "(", .target = "x", .enabled = true}),
              "分类规则未生效: 正则表达式 \"(\" 无效 (invalid regular expression: missing closing ) at \"(\")");

    // A changed rule is compiled again; a pattern within the budget works.
    set_rule("regex", R"((\pL|\pN){4})");
    EXPECT_EQ(boxes_of(classify({name}), "report1").front(), "images");
    EXPECT_FALSE(desktop_model::rule_error(config_.rules.custom.front()).has_value());
    set_rule("regex", heavy);
    (void)classify({name});
    EXPECT_EQ(refusals(), 2u);
    core::set_diag_log_path(std::nullopt);
}

TEST_F(ClassifyTest, RuleRowsAreSkippedOrPassedOn) {
    const auto row = [](std::string type, std::string value, std::string target, bool enabled = true) {
        config::RuleRow r;
        r.type = std::move(type);
        r.value = std::move(value);
        r.target = std::move(target);
        r.enabled = enabled;
        return r;
    };
    struct Case {
        std::string_view label;
        std::vector<config::RuleRow> rows;
        std::string_view box;
    };
    const Case cases[] = {
        {"a target that does not exist passes on", {row("ext", "txt", "nobox"), row("ext", "txt", "Pics")}, "images"},
        {"the system box is no target", {row("ext", "txt", "system"), row("ext", "txt", "archives")}, "archives"},
        {"disabled", {row("ext", "txt", "images", false)}, "documents"},
        {"blank value", {row("contains", "  ", "images")}, "documents"},
        {"first match wins", {row("ext", "txt", "archives"), row("ext", "txt", "images")}, "archives"},
        {"kind before the folders box", {row("kind", "Folder", "archives")}, "documents"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        config_.rules.custom = c.rows;
        EXPECT_EQ(boxes_of(classify({item("a.txt", false, kNow - hours(24 * 30))}), "a.txt"),
                  std::vector<std::string>{std::string(c.box)});
    }
    config_.rules.custom = {row("kind", "Folder", "archives")};
    EXPECT_EQ(boxes_of(classify({item("dir", true, kNow - hours(24 * 30))}), "dir"),
              std::vector<std::string>{"archives"});
}

TEST_F(ClassifyTest, RecentBoxCollectsCopiesByAge) {
    const std::vector<DesktopItem> items = {
        item("new.txt", false, kNow - hours(24)),
        item("edge.txt", false, kNow - hours(24 * 7)),
        item("old.txt", false, kNow - hours(24 * 7) - minutes(1)),
        item("future.txt", false, kNow + hours(24)),
    };
    struct Case {
        std::int32_t days;
        std::vector<std::string> recent;
    };
    const Case cases[] = {
        {7, {"edge.txt", "future.txt", "new.txt"}},
        {0, {}},
        {-3, {}},
        {std::numeric_limits<std::int32_t>::max(), {"edge.txt", "future.txt", "new.txt", "old.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        config_.boxes[6].recent_days = c.days;
        const Classification result = classify(items);
        EXPECT_EQ(names_of(result.at("recent")), c.recent);
        EXPECT_EQ(result.at("documents").size(), 4u) << "every item keeps its primary box";
    }
}

TEST_F(ClassifyTest, CustomBoxCollectsByPatternsAndListsItsOwnItemsOnce) {
    config::BoxSpec custom;
    custom.id = "mine";
    custom.kind = "custom";
    custom.patterns = {".pdf", " *.xlsx ", "报告", "  "};
    config_.boxes.push_back(custom);
    config_.boxes[6].recent_days = 0;
    std::vector<config::RuleRow> rules = {config::RuleRow{"contains", "own*", "mine", true}};
    rules.insert(rules.end(), config_.rules.custom.begin(), config_.rules.custom.end());
    config_.rules.custom = std::move(rules);
    const LocalTime old = kNow - hours(24 * 30);
    const Classification result =
        classify({item("a.PDF", false, old), item("b.xlsx", false, old), item("年度报告.doc", false, old),
                  item("c.txt", false, old), item("own.pdf", false, old), item("pdf", true, old)});
    EXPECT_EQ(names_of(result.at("mine")), (std::vector<std::string>{"a.PDF", "b.xlsx", "own.pdf", "年度报告.doc"}));
    EXPECT_EQ(boxes_of(result, "a.PDF"), (std::vector<std::string>{"documents", "mine"}));
    EXPECT_EQ(boxes_of(result, "c.txt"), std::vector<std::string>{"documents"});
}

TEST_F(ClassifyTest, SystemBoxesAlwaysShowTheEightItems) {
    config::BoxSpec second = config::system_box();
    second.id = "sys2";
    config_.boxes.push_back(second);
    config_.pinned = {{std::string(kDesktop) + "\\a.txt", "system"}};
    set_rule("ext", "txt", "sys2");
    config_.rules.unmatched_box = "system";
    const Classification result = classify({item("a.txt"), item("notes")});
    for (const std::string_view id : {"system", "sys2"}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(result.at(std::string(id)).size(), 8u);
        EXPECT_EQ(result.at(std::string(id)).front().path, kThisPcId);
    }
    EXPECT_EQ(boxes_of(result, "a.txt"), (std::vector<std::string>{"documents", "recent"}));
    EXPECT_EQ(boxes_of(result, "notes"), (std::vector<std::string>{"other", "recent"}));
    EXPECT_EQ(classify({}).at("system").size(), 8u);
}

TEST_F(ClassifyTest, EachBoxIsSortedByItsOwnKey) {
    config_.boxes[2].sort = "size";
    config_.boxes[6].sort = "Type";
    const LocalTime t = kNow - hours(2);
    const Classification result = classify({item("small.txt", false, t, 1), item("big.txt", false, t, 100),
                                            item("mid.pdf", false, t, 50), item("z", true, t)});
    EXPECT_EQ(names_of(result.at("documents")), (std::vector<std::string>{"big.txt", "mid.pdf", "small.txt"}));
    EXPECT_EQ(names_of(result.at("recent")), (std::vector<std::string>{"z", "mid.pdf", "big.txt", "small.txt"}));
    std::vector<std::string> keys;
    for (const auto& [id, items] : result) {
        keys.push_back(id);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"archives", "documents", "folders", "images", "other", "programs",
                                              "recent", "system"}));
}

TEST(ClassifyHelpersTest, PathIsUnderAFolder) {
    struct Case {
        std::string_view path;
        std::string_view folder;
        bool under;
    };
    const Case cases[] = {
        {"C:\\Users\\me\\Desktop\\a.txt", "C:\\Users\\me\\Desktop", true},
        {"c:/users/ME/desktop/sub/a.txt", "C:\\Users\\me\\Desktop\\", true},
        {"C:\\Users\\me\\Desktop2\\a.txt", "C:\\Users\\me\\Desktop", false},
        {"C:\\Users\\me\\Desktop", "C:\\Users\\me\\Desktop", false},
        {"C:\\a.txt", "C:\\", true},
        {"C:\\a.txt", "", false},
        {"C:\\a.txt", "\\", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + std::string(c.folder));
        EXPECT_EQ(path_is_under(c.path, c.folder), c.under);
    }
}

TEST(ClassifyHelpersTest, BuiltInExtensionTables) {
    struct Case {
        std::string_view ext;
        std::string_view box;
    };
    const Case cases[] = {
        {".lnk", "programs"},
        {".reg", "programs"},
        {".appref-ms", "programs"},
        {".doc", "documents"},
        {".vsdx", "documents"},
        {".png", "images"},
        {".apng", "images"},
        {".zip", "archives"},
        {".pak", "archives"},
        {".z", "archives"},
        {".7z", "archives"},
        {".PDF", ""},
        {"pdf", ""},
        {"", ""},
        {".unknown", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        EXPECT_EQ(builtin_box_for_extension(c.ext), c.box);
    }
}

}  // namespace
}  // namespace kx::desktop_model
