// The chat migration tab: the locate's starter and worker against the window's state, and the
// tab's painter on the recording canvas (list card, badges, clipped zones, the info card and
// its buttons).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cleaner_fake_platform.h"
#include "cleaner_test_support.h"
#include "kx/core/paths.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/cleaner_window/chat_tasks.h"
#include "kx/ui/cleaner_window/cleaner_frame.h"
#include "kx/ui/cleaner_window/cleaner_paint.h"
#include "kx/ui/cleaner_window/cleaner_widgets.h"
#include "kx/ui/recording_canvas.h"

namespace kx::ui::cleaner_window {
namespace {

using testing::kPalette;

struct RecordingPoster final : cleaner::TaskPoster {
    std::vector<std::uint32_t> posted;
    void post(std::uint32_t message) override { posted.push_back(message); }
};

// ---- The locate task -----------------------------------------------------------------------

class ChatLocateTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = make_cleaner_state({}, kPalette, {});
        machine_.env = {{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"},
                        {"APPDATA", "C:\\Users\\u\\AppData\\Roaming"},
                        {"USERPROFILE", "C:\\Users\\u"}};
        machine_.known = {{core::KnownFolder::Documents, "C:\\Users\\u\\Documents"}};
    }

    ChatTaskStart start(bool thread_starts = true) {
        return {.poster = poster_,
                .start_thread =
                    [this, thread_starts](std::function<void()> body) {
                        ++threads_;
                        if (thread_starts) {
                            body_ = std::move(body);
                        }
                        return thread_starts;
                    },
                .environment = {.platform = &machine_, .find_folders = {}, .running_processes = [] {
                                    return cleaner::ProcessNames{"wechat.exe"};
                                }}};
    }

    kx::testing::TempDir disk_{"kx-chat-task"};
    cleaner::testing::FakePlatform machine_{disk_.path()};
    std::shared_ptr<RecordingPoster> poster_ = std::make_shared<RecordingPoster>();
    std::unique_ptr<CleanerState> state_;
    std::function<void()> body_;
    int threads_ = 0;
};

TEST_F(ChatLocateTaskTest, ALocateDuringALocateOrAMigrationChangesNothing) {
    for (const bool migrating : {false, true}) {
        SCOPED_TRACE(migrating ? "migrating" : "locating");
        state_->chat_locating = !migrating;
        state_->migrating = migrating;
        state_->status = "before";
        start_chat_locate(*state_, start());
        EXPECT_EQ(state_->status, "before");
        EXPECT_EQ(state_->chat_locating, !migrating);
        EXPECT_EQ(threads_, 0);
    }
}

TEST_F(ChatLocateTaskTest, AnEmptyMachineStillPostsAndTheStatusCountsTheRows) {
    start_chat_locate(*state_, start());
    EXPECT_TRUE(state_->chat_locating);
    EXPECT_EQ(state_->status, cleaner::kChatLocateStatus);
    ASSERT_TRUE(body_);
    body_();
    EXPECT_EQ(poster_->posted, std::vector<std::uint32_t>{kMsgChatLocated});
    ASSERT_TRUE(handle_cleaner_message(*state_, kMsgChatLocated));
    EXPECT_FALSE(state_->chat_locating);
    EXPECT_TRUE(state_->chat_locations.empty());
    EXPECT_FALSE(state_->selected_chat);

    // Two folders: the first row is selected, the running snapshot is the environment's.
    machine_.write_file("C:\\Users\\u\\Documents\\WeChat Files\\a", "1");
    machine_.write_file("C:\\Users\\u\\AppData\\Roaming\\Slack\\b", "22");
    start_chat_locate(*state_, start());
    body_();
    ASSERT_TRUE(handle_cleaner_message(*state_, kMsgChatLocated));
    ASSERT_EQ(state_->chat_locations.size(), 2u);
    EXPECT_TRUE(state_->chat_locations[0].running);
    EXPECT_FALSE(state_->chat_locations[1].running);
    EXPECT_EQ(state_->selected_chat, 0u);
    EXPECT_TRUE(state_->status.starts_with("已识别 2 个聊天软件数据目录（")) << state_->status;
}

TEST_F(ChatLocateTaskTest, AThreadThatCannotStartClearsTheFlag) {
    start_chat_locate(*state_, start(false));
    EXPECT_EQ(threads_, 1);
    EXPECT_FALSE(state_->chat_locating);
    EXPECT_EQ(state_->status, cleaner::kThreadFailedStatus);
    // Not stuck: the next locate starts.
    start_chat_locate(*state_, start());
    EXPECT_TRUE(state_->chat_locating);
}

// ---- The migration's dialogs ---------------------------------------------------------------

struct ScriptedDialogs final : CleanerDialogs {
    std::vector<std::string> calls;
    std::optional<std::filesystem::path> picked;
    bool yes = false;
    void show_info_box(std::string_view title, std::string_view) override {
        calls.push_back("info " + std::string(title));
    }
    void show_warning_box(std::string_view title, std::string_view text) override {
        calls.push_back("warning " + std::string(title) + " | " + std::string(text));
    }
    bool show_confirm_box(std::string_view title, std::string_view text) override {
        calls.push_back("confirm " + std::string(title) + " | " + std::string(text));
        return yes;
    }
    std::optional<std::filesystem::path> pick_folder(std::string_view title) override {
        calls.push_back("pick " + std::string(title));
        return picked;
    }
};

class ChatMigrationDialogTest : public ChatLocateTaskTest {
protected:
    void SetUp() override {
        ChatLocateTaskTest::SetUp();
        ChatDataLocation row;
        row.app_name = "微信";
        row.data_dir = core::path_from_utf8("C:\\Users\\u\\Documents\\WeChat Files");
        row.size_bytes = 2048;
        row.file_count = 3;
        state_->chat_locations = {row};
        state_->selected_chat = 0;
        state_->services.dialogs = dialogs_;
    }
    MigrationTaskStart migration(bool thread_starts = true) {
        return {.poster = poster_,
                .start_thread =
                    [this, thread_starts](std::function<void()> body) {
                        ++threads_;
                        body_ = std::move(body);
                        return thread_starts;
                    },
                .environment =
                    [this](std::function<void(std::string)> progress) {
                        return cleaner::MigrationEnvironment{
                            .platform = &machine_,
                            .running_processes = [] { return cleaner::ProcessNames{}; },
                            .progress = std::move(progress),
                            .save_report = {},
                            .journal_dir = disk_.path(),
                            .dry_run = true,
                            .checkpoint = {},
                            .now = {}};
                    }};
    }
    std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
};

TEST_F(ChatMigrationDialogTest, BoxesForNoSelectionAMigratedRowAndARunningApp) {
    state_->selected_chat.reset();
    confirm_chat_migration(*state_, *dialogs_, migration());
    state_->selected_chat = 0;
    state_->chat_locations[0].junction_target = core::path_from_utf8("D:\\x");
    confirm_chat_migration(*state_, *dialogs_, migration());
    state_->chat_locations[0].junction_target.reset();
    state_->chat_locations[0].running = true;
    confirm_chat_migration(*state_, *dialogs_, migration());
    ASSERT_EQ(dialogs_->calls.size(), 3u);
    EXPECT_EQ(dialogs_->calls[0], "info 提示");
    EXPECT_EQ(dialogs_->calls[1], "info 已完成迁移");
    EXPECT_TRUE(dialogs_->calls[2].starts_with("warning 请先退出聊天软件 | 检测到 微信 正在运行！"))
        << dialogs_->calls[2];
    // Busy: nothing at all.
    state_->chat_locations[0].running = false;
    for (bool* busy : {&state_->migrating, &state_->cleaning, &state_->chat_locating}) {
        *busy = true;
        confirm_chat_migration(*state_, *dialogs_, migration());
        *busy = false;
    }
    EXPECT_EQ(dialogs_->calls.size(), 3u);
    EXPECT_EQ(threads_, 0);
}

TEST_F(ChatMigrationDialogTest, ACancelledPickerOrANoLeavesMigratingUnset) {
    confirm_chat_migration(*state_, *dialogs_, migration());
    dialogs_->picked = core::path_from_utf8("D:\\Target");
    confirm_chat_migration(*state_, *dialogs_, migration());
    EXPECT_FALSE(state_->migrating);
    EXPECT_EQ(threads_, 0);
    ASSERT_EQ(dialogs_->calls.size(), 3u);
    EXPECT_EQ(dialogs_->calls[0], "pick 选择 微信 数据迁移目标文件夹（建议选 D: / E: / F: 等非系统盘）");
    EXPECT_NE(dialogs_->calls[2].find("• 目标位置：D:\\Target\\WeChat Files\n• 数据量：2.0 KB（3 个文件）"),
              std::string::npos)
        << dialogs_->calls[2];
}

TEST_F(ChatMigrationDialogTest, AYesStartsTheWorkerWhoseOutcomeEndsTheMigration) {
    dialogs_->picked = core::path_from_utf8("D:\\Target");
    dialogs_->yes = true;
    confirm_chat_migration(*state_, *dialogs_, migration());
    EXPECT_TRUE(state_->migrating);
    EXPECT_EQ(state_->status, "正在安全迁移 微信 数据到 D:\\Target\\WeChat Files…");
    ASSERT_TRUE(body_);
    body_();
    EXPECT_EQ(poster_->posted, std::vector<std::uint32_t>{kMsgMigrationDone});
    ASSERT_TRUE(handle_cleaner_message(*state_, kMsgMigrationDone));
    EXPECT_FALSE(state_->migrating);
    // The row's folder is not on this machine: the run stops at its checks, changing nothing.
    EXPECT_TRUE(state_->status.starts_with("迁移中止：源目录不存在：")) << state_->status;
    EXPECT_TRUE(dialogs_->calls.back().starts_with("warning 迁移未执行或已安全回滚")) << dialogs_->calls.back();

    // A worker that cannot start clears the flag.
    confirm_chat_migration(*state_, *dialogs_, migration(false));
    EXPECT_FALSE(state_->migrating);
    EXPECT_EQ(state_->status, cleaner::kThreadFailedStatus);
}

// A backup that could not be deleted wholly is named in the status line after the success.
TEST_F(ChatMigrationDialogTest, TheStatusNamesABackupRemainder) {
    cleaner::MigrationOutcome done{.app_name = "微信",
                                   .source = core::path_from_utf8("C:\\W"),
                                   .dest = core::path_from_utf8("D:\\W"),
                                   .report = {},
                                   .migrated_bytes = 2048,
                                   .migrated_files = 3,
                                   .backup_left = core::path_from_utf8("C:\\W.mig_backup_1")};
    state_->migrating = true;
    fill_slot(*state_->migration_result, std::optional<MigrationResult>(std::move(done)));
    ASSERT_TRUE(handle_cleaner_message(*state_, kMsgMigrationDone));
    EXPECT_FALSE(state_->migrating);
    EXPECT_EQ(
        state_->status,
        "迁移成功并已生成迁移报表！微信（2.0 KB）已无缝迁移至 D:\\W；旧备份未能完全释放，残留于：C:\\W.mig_backup_1");
}

// ---- The tab's painter -----------------------------------------------------------------------

struct FakeTarget final : CleanerRenderTarget {
    RecordingCanvas canvas;
    Canvas* begin_frame(Color) override { return &canvas; }
    void end_frame() override {}
};

bool near(float a, float b) {
    return std::fabs(a - b) < 0.01f;
}
bool same_rect(RectF a, RectF b) {
    return near(a.x, b.x) && near(a.y, b.y) && near(a.w, b.w) && near(a.h, b.h);
}

ChatDataLocation location(std::string name, std::string dir) {
    ChatDataLocation row;
    row.app_name = std::move(name);
    row.description = "说明";
    row.data_dir = core::path_from_utf8(dir);
    row.size_bytes = 2048;
    row.file_count = 3;
    return row;
}

class ChatTabPaintTest : public ::testing::Test {
protected:
    // W 1044 gives CL = round(1000 × 0.62) = 620; H 460 gives CH = 300.
    void SetUp() override {
        state_ = make_cleaner_state({}, kPalette, {});
        state_->tab = static_cast<std::uint8_t>(CleanerTab::Chat);
        state_->width = 1044;
        state_->height = 460;
    }
    void paint() {
        target_.canvas.clear();
        paint_cleaner(*state_, &target_);
    }
    const DrawCall* text(std::string_view t) const {
        for (const DrawCall& c : target_.canvas.calls()) {
            if (c.op == DrawOp::Text && c.text == t) {
                return &c;
            }
        }
        return nullptr;
    }
    const CleanerHitZone* zone(std::string_view id) const {
        for (const CleanerHitZone& z : state_->hit_zones) {
            if (z.id == id) {
                return &z;
            }
        }
        return nullptr;
    }
    // The last fill of exactly this rectangle: a badge's or a button's face.
    const DrawCall* fill_at(RectF rect) const {
        const DrawCall* found = nullptr;
        for (const DrawCall& c : target_.canvas.calls()) {
            if (c.op == DrawOp::FillRoundRect && same_rect(c.rect, rect)) {
                found = &c;
            }
        }
        return found;
    }
    // The face of the button whose zone is `id`.
    std::optional<Color> button_fill(std::string_view id) const {
        const CleanerHitZone* z = zone(id);
        const DrawCall* face = z != nullptr ? fill_at({z->x, z->y, z->w, z->h}) : nullptr;
        return face != nullptr ? std::optional<Color>(face->colour) : std::nullopt;
    }

    FakeTarget target_;
    std::unique_ptr<CleanerState> state_;
};

TEST_F(ChatTabPaintTest, BadgesByPrecedenceInBothLanguages) {
    ChatDataLocation migrated = location("微信", "C:\\Users\\u\\Documents\\WeChat Files");
    migrated.junction_target = core::path_from_utf8("D:\\Chat\\WeChat Files");
    migrated.running = true;
    ChatDataLocation running = location("QQ", "C:\\Users\\u\\Documents\\Tencent Files");
    running.running = true;
    state_->chat_locations = {migrated, running, location("Slack", "C:\\Slack")};
    struct Case {
        bool english;
        std::vector<std::string_view> badges;
    };
    for (const Case& c : {Case{false, {"已无缝迁移", "运行中 · 需先退出", "就绪 · 可一键迁移"}},
                          Case{true, {"Migrated", "Running · Quit first", "Ready · Migrate"}}}) {
        SCOPED_TRACE(c.english ? "English" : "Chinese");
        kx::testing::UiLanguageScope language(c.english);
        paint();
        const std::vector<Color> colours = {kGreen, kRed, kBlue};
        for (std::size_t i = 0; i < 3; ++i) {
            const DrawCall* badge = text(c.badges[i]);
            ASSERT_NE(badge, nullptr) << c.badges[i];
            EXPECT_EQ(badge->colour, colours[i]);
            EXPECT_TRUE(same_rect(badge->rect, {220, 106 + 74.0f * static_cast<float>(i) + 8, 122, 20}));
            const DrawCall* face = fill_at(badge->rect);
            ASSERT_NE(face, nullptr);
            EXPECT_EQ(face->colour, with_alpha(colours[i], 0x24));
        }
    }
}

TEST_F(ChatTabPaintTest, AMigratedRowShowsBothFoldersAndASlateButton) {
    ChatDataLocation migrated = location("微信", "C:\\Users\\u\\Documents\\WeChat Files");
    migrated.junction_target = core::path_from_utf8("D:\\Chat\\WeChat Files");
    state_->chat_locations = {migrated, location("QQ", "C:\\Q")};
    state_->selected_chat = 0;
    paint();
    const DrawCall* path = text("C:\\Users\\u\\Documents\\WeChat Files  ➜  D:\\Chat\\WeChat Files");
    ASSERT_NE(path, nullptr);
    EXPECT_TRUE(same_rect(path->rect, {36, 138, 620 - 28 - 144, 18}));
    EXPECT_NE(text("C:\\Q"), nullptr);
    EXPECT_NE(text("选择目标分区并一键安全迁移…"), nullptr);
    EXPECT_EQ(button_fill("chat_migrate_now"), kSlate);
    EXPECT_NE(zone("chat_open_dir"), nullptr);
    // The facts box of the selection.
    EXPECT_NE(text("当前选中：微信"), nullptr);
    EXPECT_NE(text("数据大小：2.0 KB (3 个文件)"), nullptr);
    EXPECT_NE(text("当前位置：C:\\Users\\u\\Documents\\WeChat Files"), nullptr);

    // A ready row's button is green; while migrating any row's button is slate and says so.
    state_->selected_chat = 1;
    paint();
    EXPECT_EQ(button_fill("chat_migrate_now"), kGreen);
    state_->migrating = true;
    paint();
    EXPECT_NE(text("正在安全迁移中…"), nullptr);
    EXPECT_EQ(button_fill("chat_migrate_now"), kSlate);
    const CleanerHitZone* button = zone("chat_migrate_now");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(same_rect({button->x, button->y, button->w, button->h}, {620 + 44, 316, 1044 - 620 - 44 - 32, 34}));
}

TEST_F(ChatTabPaintTest, ThreeRowsInA300UnitCardDrawNoScrollbar) {
    state_->chat_locations = {location("a", "A:\\a"), location("b", "B:\\b"), location("c", "C:\\c")};
    state_->scroll[2] = 50;
    paint();
    EXPECT_EQ(state_->scroll[2], 0);
    EXPECT_EQ(state_->max_scroll, 0);
    EXPECT_TRUE(same_rect(state_->scrollbar_track, {}));
    for (std::string_view id : {"chat_row_0", "chat_row_1", "chat_row_2"}) {
        EXPECT_NE(zone(id), nullptr) << id;
    }
}

TEST_F(ChatTabPaintTest, RowsHalfOutOfViewHaveTheirZonesCut) {
    for (int i = 0; i < 6; ++i) {
        state_->chat_locations.push_back(location("app" + std::to_string(i), "C:\\x" + std::to_string(i)));
    }
    // The largest offset is 6 × 74 − 300 + 12 = 156. At 40, row 0 (top 66) is cut at 100, row 4
    // (top 362) at CH + 96 = 396, and row 5 (top 436) lies below the card.
    state_->scroll[2] = 40;
    paint();
    EXPECT_NEAR(state_->max_scroll, 156, 0.01);
    EXPECT_FALSE(same_rect(state_->scrollbar_track, {}));
    const CleanerHitZone* top = zone("chat_row_0");
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(same_rect({top->x, top->y, top->w, top->h}, {24, 100, 592, 34}));
    const CleanerHitZone* bottom = zone("chat_row_4");
    ASSERT_NE(bottom, nullptr);
    EXPECT_TRUE(same_rect({bottom->x, bottom->y, bottom->w, bottom->h}, {24, 362, 592, 34}));
    EXPECT_EQ(zone("chat_row_5"), nullptr);
    // The rows are clipped to the card's inside.
    bool clipped = false;
    for (const DrawCall& c : target_.canvas.calls()) {
        clipped = clipped || (c.op == DrawOp::PushClip && same_rect(c.rect, {17, 99, 618, 298}));
    }
    EXPECT_TRUE(clipped);
    // An offset past the end is lowered to the largest.
    state_->scroll[2] = 900;
    paint();
    EXPECT_EQ(state_->scroll[2], 156);
}

TEST_F(ChatTabPaintTest, EmptyListTextsAndASelectionPastTheEnd) {
    state_->chat_locating = true;
    paint();
    EXPECT_NE(text("正在全盘定位聊天软件数据目录并计算空间占用，请稍候…"), nullptr);
    EXPECT_NE(text("扫描中…"), nullptr);
    state_->chat_locating = false;
    state_->selected_chat = 0;
    paint();
    EXPECT_NE(text("暂未检测到常见聊天软件数据目录（可点击右上角「重新扫描」）。"), nullptr);
    EXPECT_NE(text("重新扫描"), nullptr);
    EXPECT_NE(text("一键安全迁移保障机制"), nullptr);
    EXPECT_EQ(zone("chat_migrate_now"), nullptr);
    EXPECT_EQ(zone("chat_open_dir"), nullptr);
    EXPECT_NE(zone("chat_rescan"), nullptr);
}

}  // namespace
}  // namespace kx::ui::cleaner_window
