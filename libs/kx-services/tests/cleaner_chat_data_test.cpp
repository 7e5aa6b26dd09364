// The chat data folders: the process listing's parser and its one tasklist run, the application
// table, and the locate over a fake machine (fixed candidates, the index's finds, the excluded
// system folders, migrated folders behind links).
#include "kx/services/cleaner/chat_data.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cleaner_fake_platform.h"
#include "kx/core/native/child_process.h"
#include "kx/core/paths.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"

namespace kx::cleaner {
namespace {

namespace fs = std::filesystem;
using testing::FakePlatform;

// The parser gets raw text here and no tool is run. Names come back in a set whose iteration order
// is not relied on, so both sides are sorted before they are compared.
TEST(ChatProcessListTest, FirstFieldsAreTrimmedAndLowerCased) {
    struct Case {
        const char* name;
        std::string output;
        std::vector<std::string> expected;
    };
    // Text after the first comma never counts, so the bad bytes in Slack's third field do no harm.
    // A line holding the lone byte C3 still gives a name, with U+FFFD (EF BF BD) in place of the
    // byte. A field that is nothing but quotes ends up empty and is dropped, as blank lines are.
    // The last line needs no line end: Discord.exe is still read.
    const std::vector<Case> cases = {
        {"quoted mixed case", "\"WeChat.exe\",\"1234\",\"Console\",\"1\",\"120,000 K\"\r\n", {"wechat.exe"}},
        {"blank lines and bare LF", "\r\n\n  \"QQ.exe\",\"7\"\n\r\n\"Discord.exe\",\"8\"", {"discord.exe", "qq.exe"}},
        {"invalid UTF-8 elsewhere on the line",
         "\"Slack.exe\",\"9\",\"\xff\xfe\"\r\n\xc3\r\n",
         {"slack.exe", "\xef\xbf\xbd"}},
        // Blanks outside the quotes go; those inside them stay.
        {"blanks around quotes", "  \" Teams.exe \" ,\"1\"\r\n", {" teams.exe "}},
        {"only quotes", "\"\"\"\",\"1\"\r\n", {}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessNames names = parse_process_list(c.output);
        std::vector<std::string> sorted(names.begin(), names.end());
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::string> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted, expected);
    }
}

class ChatToolRunTest : public ::testing::Test {
protected:
    // The runner is process-wide and the lambdas set below hold references into a single test.
    // Putting back an empty one keeps a later test from calling into locals that are gone.
    void TearDown() override { core::native::set_tool_runner_for_testing({}); }

    // Has to stand before machine_, which is built from its path; members are constructed in
    // declaration order and destroyed in reverse.
    kx::testing::TempDir disk_{"kx-chat-tool"};
    FakePlatform machine_{disk_.path()};
};

TEST_F(ChatToolRunTest, TasklistRunsOnceByItsSystemPathWithATimeLimit) {
    // Windows sits on D: so that the expected path can only come from the known folder, not from a
    // fixed C:\Windows.
    machine_.known = {{core::KnownFolder::Windows, "D:\\Win"}};
    std::vector<std::string> calls;
    // Folds program, arguments and time limit into one string per call. One comparison with a
    // single-element vector then checks the path, the argument order, the limit and that the tool
    // ran exactly once.
    core::native::set_tool_runner_for_testing([&](std::string_view program, std::span<const std::string> args,
                                                  std::optional<std::uint32_t> timeout) {
        std::string call(program);
        for (const std::string& a : args) {
            call += " " + a;
        }
        call += timeout ? " within " + std::to_string(*timeout) : " unbounded";
        calls.push_back(call);
        return core::native::ToolResult(core::native::ToolRun{.exit_code = 1, .output = "\"WeChat.exe\",\"1\"\r\n"});
    });
    const ProcessNames names = running_process_names(machine_);
    EXPECT_EQ(calls, std::vector<std::string>{"D:\\Win\\System32\\tasklist.exe /NH /FO CSV within 10000"});
    // The exit code is not looked at.
    EXPECT_TRUE(names.contains("wechat.exe"));

    // Without a known Windows folder the path falls back to C:\Windows.
    machine_.known.clear();
    EXPECT_EQ(path_text(system_tool_path(machine_, "tasklist.exe")), "C:\\Windows\\System32\\tasklist.exe");
}

// Both ways to fail give an empty set rather than an error, so a caller sees the same result as
// when no process was listed.
TEST_F(ChatToolRunTest, AFailedRunCountsNothingAsRunning) {
    for (const auto reason :
         {core::native::ToolFailure::Reason::NotStarted, core::native::ToolFailure::Reason::TimedOut}) {
        // The reason is captured by value because the runner stays installed after this pass of
        // the loop, until the next one or TearDown replaces it.
        core::native::set_tool_runner_for_testing([reason](std::string_view, std::span<const std::string>,
                                                           std::optional<std::uint32_t>) {
            return core::native::ToolResult(std::unexpected(core::native::ToolFailure{.reason = reason, .text = "x"}));
        });
        EXPECT_TRUE(running_process_names(machine_).empty());
    }
}

TEST(ChatAppTableTest, TenAppsWithTheirCandidatesAndNamesInBothLanguages) {
    // Each base is a different drive, so an expected path shows at once which base it was built
    // from: L:\Packages from the local folder, R:\Tencent from the roaming one.
    const BaseFolders bases{.local_app_data = core::path_from_utf8("L:\\"),
                            .roaming_app_data = core::path_from_utf8("R:\\"),
                            .user_profile = core::path_from_utf8("P:\\"),
                            .documents = core::path_from_utf8("D:\\Docs")};
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Chinese");
        // The table has to be built while this scope lives, since its names and descriptions
        // follow the interface language. The scope ends with each pass.
        kx::testing::UiLanguageScope language(english);
        const std::vector<ChatAppSpec> table = chat_app_table(bases);
        // An assertion that stops the test, because the lines below index up to table[9] and would
        // read past a shorter table.
        ASSERT_EQ(table.size(), kChatAppCount);
        EXPECT_EQ(table[0].app_name, english ? "WeChat" : "微信");
        EXPECT_EQ(table[2].app_name, "QQ");
        EXPECT_EQ(table[2].description, english ? "QQ received files & media (Tencent Files)"
                                                : "QQ 接收文件与群聊图片/视频目录 (Tencent Files)");
        EXPECT_EQ(table[3].app_name, english ? "Feishu / Lark" : "飞书");
        EXPECT_EQ(table[5].app_name, "Telegram Desktop");
        EXPECT_EQ(table[9].app_name, "Microsoft Teams");
    }
    // What follows does not depend on the language, so one table is enough. The candidates are
    // compared in order: the Documents folder comes before the roaming one.
    const std::vector<ChatAppSpec> table = chat_app_table(bases);
    std::vector<std::string> candidates;
    for (const fs::path& p : table[1].candidate_dirs) {
        candidates.push_back(path_text(p));
    }
    EXPECT_EQ(candidates, (std::vector<std::string>{"D:\\Docs\\WXWork", "R:\\Tencent\\WXWork\\Data"}));
    EXPECT_EQ(path_text(table[7].candidate_dirs.at(0)),
              "L:\\Packages\\5319275A.WhatsAppDesktop_cv1g1gvanyjgm\\LocalState");
    EXPECT_EQ(table[0].drive_search_names, (std::vector<std::string>{"wechat files", "xwechat_files"}));
    // An application may have no search names at all; the locate then never asks the index for it.
    EXPECT_TRUE(table[6].drive_search_names.empty());
    EXPECT_EQ(table[9].process_names, (std::vector<std::string_view>{"ms-teams.exe", "teams.exe"}));
}

class ChatLocateTest : public ::testing::Test {
protected:
    // Documents comes from the known folders, the other three bases from environment variables. No
    // folder is created here, so a test starts with no application's data on the disk.
    void SetUp() override {
        machine_.env = {{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"},
                        {"APPDATA", "C:\\Users\\u\\AppData\\Roaming"},
                        {"USERPROFILE", "C:\\Users\\u"}};
        machine_.known = {{core::KnownFolder::Documents, "C:\\Users\\u\\Documents"}};
    }

    std::vector<ChatDataLocation> locate(const ProcessNames& running = {}) {
        return locate_chat_data(machine_, finder_, running);
    }
    // Each row as "app | data_dir | target | bytes/files | running".
    std::vector<std::string> rows(const std::vector<ChatDataLocation>& found) const {
        std::vector<std::string> out;
        for (const ChatDataLocation& r : found) {
            // The target is printed as it was stored, without mapping it back to the machine, so a
            // relative link shows up as written. For example, "5/1" is five bytes in one file.
            out.push_back(r.app_name + " | " + machine_.machine_text(r.data_dir) + " | " +
                          (r.junction_target ? path_text(*r.junction_target) : "-") + " | " +
                          std::to_string(r.size_bytes) + "/" + std::to_string(r.file_count) +
                          (r.running ? " | running" : ""));
        }
        return out;
    }

    kx::testing::TempDir disk_{"kx-chat-locate"};
    FakePlatform machine_{disk_.path()};
    std::vector<std::vector<std::string>> finds_asked_;
    std::vector<std::string> wechat_finds_;
    // Records each request and answers only the one whose list starts with "wechat files". It
    // reads wechat_finds_ when called, so a test may fill that after the fixture is built. front()
    // needs a non-empty list, which holds because applications without search names do not ask.
    FolderFinder finder_ = [this](std::span<const std::string> names) {
        finds_asked_.emplace_back(names.begin(), names.end());
        return names.front() == "wechat files" ? wechat_finds_ : std::vector<std::string>{};
    };
};

TEST_F(ChatLocateTest, NoApplicationAndNoIndexGiveAnEmptyList) {
    EXPECT_TRUE(locate().empty());
    // A finder with no function behind it stands for a missing index and must not be called. The
    // six requests counted below therefore all come from the first locate.
    EXPECT_TRUE(locate_chat_data(machine_, FolderFinder{}, {}).empty());
    // Only the six applications with search names ask the index.
    EXPECT_EQ(finds_asked_.size(), 6u);
}

TEST_F(ChatLocateTest, AFolderFoundTwiceIsTheFixedOneAndSystemFoldersAreDropped) {
    machine_.write_file("C:\\Users\\u\\Documents\\WeChat Files\\wxid\\msg.db", "12345");
    machine_.write_file("D:\\WeChat Files\\a.jpg", "123");
    machine_.make_dir("C:\\Program Files (x86)\\Tencent\\WeChat Files");
    machine_.make_dir("C:\\Windows\\Temp\\WeChat Files");
    machine_.make_dir("D:\\Backup\\Windows");
    machine_.write_file("C:\\Users\\u\\AppData\\Roaming\\discord\\Cache\\f", "1");
    // The first find is the fixed folder in another case and must merge into its row. The next two
    // lie in system folders. D:\Backup\Windows stays, because a folder merely named Windows on
    // another path is no system folder. The last does not exist and gets no row.
    wechat_finds_ = {"C:\\USERS\\U\\documents\\wechat files",
                     "C:\\Program Files (x86)\\Tencent\\WeChat Files",
                     "C:\\Windows\\Temp\\WeChat Files",
                     "D:\\Backup\\Windows",
                     "D:\\WeChat Files",
                     "D:\\Missing\\WeChat Files"};
    // One running process marks every row of its application: weixin.exe marks all three folders,
    // including the two that only the index knew.
    EXPECT_EQ(rows(locate({"discord.exe", "weixin.exe"})),
              (std::vector<std::string>{
                  "微信 | C:\\Users\\u\\Documents\\WeChat Files | - | 5/1 | running",
                  "微信 | D:\\Backup\\Windows | - | 0/0 | running",
                  "微信 | D:\\WeChat Files | - | 3/1 | running",
                  "Discord | C:\\Users\\u\\AppData\\Roaming\\discord | - | 1/1 | running",
              }));
}

// Natively links are symbolic links read by readlink (Wine cannot read a link's target: there the
// Win32 test checks that none is read).
#if !defined(_WIN32)
TEST_F(ChatLocateTest, AMigratedFolderHasItsTargetAndTheTargetsSize) {
    // Three bytes here and five in a subfolder make the expected 8/2, so the measuring has to go
    // below the first level.
    machine_.write_file("D:\\Chat\\WeChat Files\\a", "123");
    machine_.write_file("D:\\Chat\\WeChat Files\\sub\\b", "45678");
    machine_.make_link("C:\\Users\\u\\Documents\\WeChat Files", "D:\\Chat\\WeChat Files");
    // The index also holds the target under its own name: a further row, without a target.
    wechat_finds_ = {"D:\\Chat\\WeChat Files"};
    // Both rows show 8/2 for the same bytes: the link and its target are different paths and are
    // not merged.
    EXPECT_EQ(rows(locate()), (std::vector<std::string>{
                                  "微信 | C:\\Users\\u\\Documents\\WeChat Files | D:\\Chat\\WeChat Files | 8/2",
                                  "微信 | D:\\Chat\\WeChat Files | - | 8/2",
                              }));
}

// A relative link's target read from the process's current folder measured the wrong place.
TEST_F(ChatLocateTest, ARelativeLinkMeasuresTheFolderBesideTheLink) {
    machine_.write_file("C:\\Users\\u\\Documents\\QQ Moved\\f1", "1234");
    machine_.write_file("C:\\Users\\u\\Documents\\QQ Moved\\f2", "12");
    const std::optional<fs::path> link = machine_.real_path("C:\\Users\\u\\Documents\\Tencent Files");
    ASSERT_TRUE(link);
    std::error_code ec;
    // Made directly on the host so that the link stores the bare text "QQ Moved". That resolves
    // beside the link, where the two files hold 4 + 2 = 6 bytes.
    fs::create_directory_symlink("QQ Moved", *link, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(rows(locate({"qqnt.exe"})),
              (std::vector<std::string>{"QQ | C:\\Users\\u\\Documents\\Tencent Files | QQ Moved | 6/2 | running"}));
}

#endif

TEST_F(ChatLocateTest, ALinkWhoseTargetIsGoneIsSkippedAndAFileMeasuresNothing) {
    // The target exists while the link is made and is removed afterwards, which leaves a dangling
    // link.
    machine_.make_dir("D:\\Gone");
    machine_.make_link("C:\\Users\\u\\Documents\\WeChat Files", "D:\\Gone");
    ASSERT_TRUE(fs::remove(*machine_.real_path("D:\\Gone")));
    // A plain file at a candidate path still gets a row, but its 12 bytes are not counted.
    machine_.write_file("C:\\Users\\u\\AppData\\Roaming\\Slack", "not a folder");
    EXPECT_EQ(rows(locate()), (std::vector<std::string>{"Slack | C:\\Users\\u\\AppData\\Roaming\\Slack | - | 0/0"}));
}

}  // namespace
}  // namespace kx::cleaner
