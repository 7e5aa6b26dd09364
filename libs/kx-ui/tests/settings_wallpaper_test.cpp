// The Wallpaper page: its layout, the switches and cycles, the folder choice, and the download and
// apply actions over scripted hooks, the real wallpaper service behind them where it matters (its
// one-run guard, its missing-file failure, its recording desktop seam).
#include <chrono>
#include <deque>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/diagnostics.h"
#include "kx/core/native/shell.h"
#include "kx/core/native/system_changes.h"
#include "kx/core/paths.h"
#include "kx/services/net/http_agent.h"
#include "kx/services/wallpaper/wallpaper_apply.h"
#include "kx/services/wallpaper/wallpaper_sync.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/settings_window/page_wallpaper.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_frame.h"
#include "kx/ui/ui_scale.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

namespace kx::ui::settings {
namespace {

namespace fs = std::filesystem;
using config::WallpaperDay;
using testing::text_call;

// Drives the page without a window. A fixture builds a settings state whose outside effects are
// hooks, then each test paints it onto a recording canvas or sends it a command by button id, and
// checks draw calls, hit zones, the working config and the status text. Painting comes before a
// zone lookup, because the paint fills the state's zone list. Commands need no earlier paint. The
// tests replace the scripted hooks in mid-test or reopen the state with other services, and
// reopening starts again from a default config.
constexpr float kU = 980;
constexpr float kV = 680;
constexpr float kTop = 86;
// Two equal columns share the width left after an 18 margin on both sides and a 22 gap: (980 - 58)
// / 2 = 461.
const float kColumn = (kU - 58) / 2;
// 18 + 461 + 22 = 501, so the right column ends at 962, which leaves the same 18 margin on the
// right.
const float kRightX = 18 + kColumn + 22;
// Heading and two checkbox rows: the resolution button; 36 below it the cycle line.
constexpr float kResolutionY = kTop + 26 + 2 * 28;
// With the page top at 86 the resolution button lands at 168 and this line at 204. The status line
// and the day lines are measured from here.
constexpr float kCycleLineY = kResolutionY + 36;

// Stands in for the shell so that opening a folder starts no process. The request is stored and
// success is reported with a null process, which means a caller that reads the returned pointer
// must allow for null.
class RecordingLauncher final : public core::native::ShellLauncher {
public:
    std::expected<std::unique_ptr<core::native::LaunchedProcess>, std::uint32_t> launch(
        const core::native::ShellLaunch& request) override {
        requests.push_back(request);
        return std::unique_ptr<core::native::LaunchedProcess>();
    }
    std::vector<core::native::ShellLaunch> requests;
};

struct SyncCall {
    std::int32_t days = 0;
    bool quick = true;
};

// Holds the answers the hooks give and a record of what they were asked. The hooks capture this
// object's address, so it must stay where it is and outlive the state that holds them.
struct Script {
    // Picker answers, used in order, one for each press of the browse button; nullopt plays a
    // cancelled dialog.
    std::deque<std::optional<std::string>> folders;
    std::vector<std::string> folder_titles;
    std::vector<SyncCall> syncs;
    // What the scripted sync does to the section it is given; its counts.
    std::function<wallpaper::SyncCounts(config::WallpaperCfg&)> sync = [](config::WallpaperCfg&) {
        return wallpaper::SyncCounts{};
    };
    std::vector<fs::path> applied;
    std::function<std::expected<void, std::string>(const fs::path&)> apply = [](const fs::path&) {
        return std::expected<void, std::string>();
    };

    // The lambdas look up `sync`, `apply` and `folders` when they are called, not when they are
    // made. A test can therefore assign a new script after the state is open and the next command
    // uses it.
    SettingsServices services() {
        SettingsServices s;
        s.pick_folder = [this](WindowHandle, std::string_view title) {
            folder_titles.emplace_back(title);
            return testing::next_answer(folders);
        };
        s.sync_daily_wallpapers = [this](config::WallpaperCfg& section, std::int32_t days, bool quick) {
            // The call is recorded before the scripted function runs, so the arguments are there
            // to check whatever that function does to the section.
            syncs.push_back({days, quick});
            return sync(section);
        };
        s.apply_wallpaper = [this](const fs::path& file) {
            applied.push_back(file);
            return apply(file);
        };
        return s;
    }
};

// Builds days newest first, counting down from 2026-12-28. The height grows by one per entry so
// that each line has its own text: entry 2 is 2026-12-26, 1920×1082, 标题2. Counts up to 19 keep the
// day at two digits.
std::vector<WallpaperDay> numbered_days(int count) {
    std::vector<WallpaperDay> days;
    for (int i = 0; i < count; ++i) {
        days.push_back({.date = "2026-12-" + std::to_string(28 - i),
                        .file = "2026-12/2026-12-" + std::to_string(28 - i) + ".jpg",
                        .w = 1920,
                        .h = 1080 + i,
                        .title = "标题" + std::to_string(i)});
    }
    return days;
}

// Member order matters here. The temporary data folder exists before the environment variable
// names it, and both are ready before the constructor body opens the state. The script and the
// launcher are declared before the state, so the state and its hooks are destroyed first.
class SettingsWallpaperTest : public ::testing::Test {
protected:
    SettingsWallpaperTest() {
        core::set_diag_log_path(log_dir_ / "diag.log");
        // The layout numbers in these tests are unscaled, so a scale left by another test would
        // shift the expected rectangles.
        UiScale.store(1.0);
        previous_launcher_ = core::native::set_shell_launcher_for_testing(&launcher_);
        open();
    }
    ~SettingsWallpaperTest() override {
        // Runs before the members are destroyed, so the global launcher pointer never refers to
        // the dead `launcher_`. In the same way the log path is dropped before its folder goes.
        core::native::set_shell_launcher_for_testing(previous_launcher_);
        UiScale.store(1.0);
        core::set_diag_log_path(std::nullopt);
    }

    // Replaces the whole state, so edits to the old config, its status and pointers from `zone`
    // are gone afterwards. No argument means the scripted hooks; a given value is used as it is,
    // even if none of its hooks is set.
    void open(std::optional<SettingsServices> services = std::nullopt) {
        config::AppConfig config = config::AppConfig::make_default();
        config.general.language = "zh-CN";
        state_ = make_settings_state(std::move(config), 3, {}, services ? std::move(*services) : script_.services());
    }
    // Also refreshes `zones` and `content_min` on the state. Pointers from `text_call` or
    // `full_width_texts` point into the returned canvas, so keep it in a variable when they are
    // used beyond one expression.
    RecordingCanvas paint() {
        RecordingCanvas canvas;
        (void)paint_settings(canvas, *state_, kU, kV);
        return canvas;
    }
    // Looks in the zones of the last paint and gives null when the id has no button there. The
    // pointer refers to the state's own list, so take it again after another paint.
    const HitZone* zone(std::string_view id) const {
        for (const HitZone& z : state_->zones) {
            if (button_id(z) == id) {
                return &z;
            }
        }
        return nullptr;
    }
    static void expect_rect(RectF got, RectF want) {
        EXPECT_FLOAT_EQ(got.x, want.x);
        EXPECT_FLOAT_EQ(got.y, want.y);
        EXPECT_FLOAT_EQ(got.w, want.w);
        EXPECT_FLOAT_EQ(got.h, want.h);
    }
    // The text calls whose box starts at `y` within the page's full width.
    static std::vector<const DrawCall*> full_width_texts(const RecordingCanvas& canvas) {
        std::vector<const DrawCall*> found;
        for (const DrawCall& call : canvas.calls()) {
            // Exact float comparison works because the expected width comes from the same small
            // whole numbers: 2 * 461 = 922. Column headings are 461 wide and so are left out.
            if (call.op == DrawOp::Text && call.rect.x == 18 && call.rect.w == 2 * kColumn) {
                found.push_back(&call);
            }
        }
        return found;
    }

    kx::testing::TempDir log_dir_{"settings-wallpaper-log"};
    kx::testing::TempDir data_{"settings-wallpaper"};
    kx::testing::ScopedEnv data_env_{"KX_DATA_DIR", core::path_to_utf8(data_.path())};
    kx::testing::UiLanguageScope chinese_{false};
    RecordingLauncher launcher_;
    core::native::ShellLauncher* previous_launcher_ = nullptr;
    Script script_;
    std::unique_ptr<SettingsState> state_;
};

// ---- the painter ----

TEST_F(SettingsWallpaperTest, BothColumnsLayTheirControlsOutFromThePageTop) {
    // The default config supplies the values in the labels below: auto, 30 days, 12 months and an
    // empty folder.
    const RecordingCanvas canvas = paint();
    const DrawCall* left = text_call(canvas, "必应每日壁纸");
    const DrawCall* right = text_call(canvas, "目录与操作");
    ASSERT_TRUE(left && right);
    expect_rect(left->rect, {18, kTop, kColumn, 22});
    expect_rect(right->rect, {kRightX, kTop, kColumn, 22});
    const struct {
        const char* id;
        RectF rect;
    } buttons[] = {
        {"w_enabled", {18, kTop + 26, kColumn, 24}},
        {"w_pinned", {18, kTop + 54, kColumn, 24}},
        {"w_res_cycle", {18, kResolutionY, 190, 28}},
        {"w_hist_cycle", {18, kCycleLineY, 180, 28}},
        {"w_keep_cycle", {208, kCycleLineY, 140, 28}},
        {"w_browse_dir", {kRightX, kTop + 46, kColumn - 68, 28}},
        {"w_default_dir", {kRightX + kColumn - 62, kTop + 46, 62, 28}},
        {"w_download", {kRightX, kTop + 80, 92, 28}},
        {"w_apply_today", {kRightX + 100, kTop + 80, 92, 28}},
        {"w_open_dir", {kRightX + 200, kTop + 80, 92, 28}},
    };
    // The expected gaps follow from the numbers. The folder button is 461 - 68 = 393 wide and ends
    // at 894, 6 before the default button at 900. The action buttons start at 501, 601 and 701,
    // each 92 wide with 8 between them.
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.id);
        const HitZone* z = zone(b.id);
        ASSERT_NE(z, nullptr);
        expect_rect(z->rect, b.rect);
    }
    for (const char* text : {"启用每日壁纸", "固定当前这张（暂停自动切换）", "下载分辨率：auto ▾", "后台补 30 天历史 ▾",
                             "保留 12 个月 ▾", "壁纸目录", "默认", "立即下载", "换成今天", "打开目录"}) {
        EXPECT_NE(text_call(canvas, text), nullptr) << text;
    }
    // Download is the one primary button: its fill is the accent.
    const Color accent = settings_colors(state_->palette).accent;
    // Restricted to the action row at y 166, so accent fills elsewhere on the page do not count.
    // The list must hold one x, 501, which proves both that download is accented and that its two
    // neighbours are not.
    std::vector<float> accent_fills;
    for (const DrawCall& call : canvas.calls()) {
        if (call.op == DrawOp::FillRoundRect && call.colour == accent && call.rect.y == kTop + 80) {
            accent_fills.push_back(call.rect.x);
        }
    }
    EXPECT_EQ(accent_fills, std::vector<float>{kRightX});

    // An empty folder shows the default folder's full path; a chosen one shows itself.
    const std::string default_dir = core::path_to_utf8(data_.path() / "wallpapers");
    EXPECT_NE(text_call(canvas, "默认：" + default_dir), nullptr) << default_dir;
    // Set directly on the working config; the next paint must pick it up without a command in
    // between.
    state_->config.wallpaper.dir = "E:\\Pictures\\Daily";
    const RecordingCanvas chosen = paint();
    EXPECT_NE(text_call(chosen, "E:\\Pictures\\Daily"), nullptr);
    EXPECT_EQ(text_call(chosen, "默认：" + default_dir), nullptr);
}

TEST_F(SettingsWallpaperTest, TheStatusLineSitsFortyTwoBelowTheCycleLineAndCountsEveryDay) {
    // Nine entries are more than the page lists, which lets one paint check that the count covers
    // all of them while the list is cut.
    state_->config.wallpaper.days = numbered_days(9);
    state_->config.wallpaper.last_result = "2026-12-28 08:00:00 成功 3 张，失败 0 张";
    // Counts the zones of a second state that differs in having no days and no hooks. It works on
    // a clone, so the state under test keeps its nine entries for the paint below.
    const std::size_t zones_without_days = [&] {
        config::AppConfig bare = state_->config.clone();
        bare.wallpaper.days.clear();
        auto other = make_settings_state(std::move(bare), 3, {}, {});
        RecordingCanvas canvas;
        (void)paint_settings(canvas, *other, kU, kV);
        return other->zones.size();
    }();
    const RecordingCanvas canvas = paint();
    const std::vector<const DrawCall*> lines = full_width_texts(canvas);
    // One status line plus the listed days. This must hold before the indexing below, hence the
    // assert.
    ASSERT_EQ(lines.size(), 1u + kListedWallpaperDays);
    const DrawCall& status = *lines[0];
    EXPECT_EQ(status.text, "已下载 9 · 最近结果：2026-12-28 08:00:00 成功 3 张，失败 0 张");
    // The right column ends at its buttons' 38, above the left column's line plus 42.
    expect_rect(status.rect, {18, kCycleLineY + 42, 2 * kColumn, 22});
    EXPECT_FLOAT_EQ(status.style.size, 11.5f);
    EXPECT_EQ(status.style.weight, FontWeight::Semibold);
    EXPECT_EQ(status.colour, settings_colors(state_->palette).text_muted);
    // The first day line sits 26 below the status line, at 246 + 26 = 272, and the rest follow at
    // steps of 22. Entry 2 is therefore at 316 and must read 2026-12-26 · 1920×1082 · 标题2.
    for (std::size_t i = 0; i < kListedWallpaperDays; ++i) {
        SCOPED_TRACE(i);
        const DrawCall& line = *lines[1 + i];
        EXPECT_EQ(line.text, numbered_days(9)[i].date + " · 1920×" + std::to_string(1080 + i) + " · 标题" +
                                 std::to_string(i));
        expect_rect(line.rect, {18, kCycleLineY + 42 + 26 + 22 * static_cast<float>(i), 2 * kColumn, 20});
        EXPECT_FLOAT_EQ(line.style.size, 11);
        EXPECT_EQ(line.colour, settings_colors(state_->palette).text_secondary);
    }
    // Index 8, the ninth day, is counted in the status line but must not be drawn.
    EXPECT_EQ(text_call(canvas, "2026-12-20 · 1920×1088 · 标题8"), nullptr);
    // The lines are not clickable, and the window makes room for the last one.
    EXPECT_EQ(state_->zones.size(), zones_without_days);
    // Day lines are 20 high, so the minimum content height has to reach at least the bottom edge
    // of the last one.
    EXPECT_GE(state_->content_min, lines.back()->rect.y + 20);

    // No days: the count is 0 and no line follows.
    state_->config.wallpaper.days.clear();
    state_->config.wallpaper.last_result.clear();
    const RecordingCanvas empty = paint();
    ASSERT_EQ(full_width_texts(empty).size(), 1u);
    EXPECT_EQ(full_width_texts(empty)[0]->text, "已下载 0 · 最近结果：");
}

// ---- the switches, cycles and folder ----

TEST_F(SettingsWallpaperTest, TheCyclesShowTheStoredValueAndMoveToTheNext) {
    // The match is exact and case matters: "1080P" and "4K" count as unknown, and an unknown or
    // empty value moves to auto.
    const struct {
        const char* stored;
        const char* next;
    } resolutions[] = {{"auto", "1080p"}, {"1080p", "4k"}, {"4k", "auto"},
                       {"1080P", "auto"}, {"", "auto"},    {"4K", "auto"}};
    for (const auto& c : resolutions) {
        SCOPED_TRACE(c.stored);
        state_->config.wallpaper.resolution = c.stored;
        // The label shows the stored text even when it is not one of the choices, so this paint
        // has to come before the command changes it.
        EXPECT_NE(text_call(paint(), std::string("下载分辨率：") + c.stored + " ▾"), nullptr);
        settings_on_command(*state_, "w_res_cycle");
        EXPECT_EQ(state_->config.wallpaper.resolution, c.next);
    }
    // A number outside the cycle is treated as the default, 30 days or 12 months, and moves to the
    // one after it. It does not go to the next larger value: 0 days becomes 60, not 7, and 0
    // months becomes 24, not 6.
    const struct {
        std::int32_t stored;
        std::int32_t next;
    } history[] = {{7, 14}, {14, 30}, {30, 60}, {60, 7}, {45, 60}, {0, 60}, {-7, 60}},
      keep[] = {{6, 12}, {12, 24}, {24, 36}, {36, 6}, {0, 24}, {13, 24}};
    for (const auto& c : history) {
        SCOPED_TRACE(c.stored);
        state_->config.wallpaper.history_days = c.stored;
        EXPECT_NE(text_call(paint(), "后台补 " + std::to_string(c.stored) + " 天历史 ▾"), nullptr);
        settings_on_command(*state_, "w_hist_cycle");
        EXPECT_EQ(state_->config.wallpaper.history_days, c.next);
    }
    for (const auto& c : keep) {
        SCOPED_TRACE(c.stored);
        state_->config.wallpaper.keep_months = c.stored;
        EXPECT_NE(text_call(paint(), "保留 " + std::to_string(c.stored) + " 个月 ▾"), nullptr);
        settings_on_command(*state_, "w_keep_cycle");
        EXPECT_EQ(state_->config.wallpaper.keep_months, c.next);
    }
}

TEST_F(SettingsWallpaperTest, TheSwitchesAndTheFolderChoiceEditOnlyTheWorkingCopy) {
    // Comparing whole configs later shows that a command touched no other setting, which a check
    // of single fields would miss.
    const config::AppConfig before = state_->config.clone();
    settings_on_command(*state_, "w_enabled");
    EXPECT_FALSE(state_->config.wallpaper.enabled);
    settings_on_command(*state_, "w_pinned");
    EXPECT_TRUE(state_->config.wallpaper.pinned);
    // A second press of each switch must bring back the starting config exactly, so the switches
    // have no lasting side effect.
    settings_on_command(*state_, "w_enabled");
    settings_on_command(*state_, "w_pinned");
    EXPECT_EQ(state_->config, before);

    // A cancelled picker changes nothing and says nothing.
    script_.folders = {std::nullopt, std::string("D:\\Walls")};
    settings_on_command(*state_, "w_browse_dir");
    EXPECT_EQ(state_->config, before);
    EXPECT_TRUE(state_->status.empty());
    settings_on_command(*state_, "w_browse_dir");
    EXPECT_EQ(state_->config.wallpaper.dir, "D:\\Walls");
    EXPECT_EQ(script_.folder_titles, (std::vector<std::string>{"选择壁纸目录", "选择壁纸目录"}));
    EXPECT_TRUE(state_->status.empty());
    // Choosing the default clears the stored folder instead of writing the default path into it;
    // otherwise the config would differ from `before`.
    settings_on_command(*state_, "w_default_dir");
    EXPECT_EQ(state_->config, before);
    EXPECT_TRUE(script_.syncs.empty());
    EXPECT_TRUE(script_.applied.empty());
}

TEST_F(SettingsWallpaperTest, OpenFolderMakesTheFolderAndOpensItInExplorer) {
    // Two missing levels, so the command has to create the parent as well. The space in the name
    // is what makes the quoting below matter.
    const fs::path missing = data_ / "new walls" / "daily";
    // Stored folder text may carry outer blanks and quotes, as a pasted path does. Both must be
    // stripped before the folder is made.
    state_->config.wallpaper.dir = "  \"" + core::path_to_utf8(missing) + "\" ";
    settings_on_command(*state_, "w_open_dir");
    EXPECT_TRUE(fs::is_directory(missing));
    // A folder that cannot be made is opened all the same: its parent is a file.
    const fs::path blocked = data_ / "a file" / "walls";
    {
        // The unnamed stream closes at the end of the statement, so a regular file is in place
        // before the command tries to create a folder beneath it.
        std::ofstream(data_ / "a file") << "x";
    }
    state_->config.wallpaper.dir = core::path_to_utf8(blocked);
    settings_on_command(*state_, "w_open_dir");
    EXPECT_FALSE(fs::exists(blocked));
    ASSERT_EQ(launcher_.requests.size(), 2u);
    // The launch parameter is the cleaned path inside one new pair of quotes, so a path with
    // spaces reaches Explorer as one argument.
    const std::string quoted[] = {std::string(1, '"').append(core::path_to_utf8(missing)).append(1, '"'),
                                  std::string(1, '"').append(core::path_to_utf8(blocked)).append(1, '"')};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(launcher_.requests[i].verb, "open");
        EXPECT_EQ(launcher_.requests[i].file, core::native::explorer_exe_path());
        EXPECT_EQ(launcher_.requests[i].parameters, quoted[i]);
    }
    // Opening a folder leaves the status empty, even in the case where the folder could not be
    // created.
    EXPECT_TRUE(state_->status.empty());
}

// ---- the actions ----

TEST_F(SettingsWallpaperTest, DownloadSyncsThreeDaysIntoTheWorkingCopyAndReportsTheCounts) {
    // The hook receives the working section by reference. What it writes there is what the page
    // paints next, with no copying step in the command.
    script_.sync = [](config::WallpaperCfg& section) {
        section.days = numbered_days(3);
        section.last_result = "2026-12-28 08:00:00 成功 3 张，失败 0 张";
        return wallpaper::SyncCounts{3, 0};
    };
    settings_on_command(*state_, "w_download");
    ASSERT_EQ(script_.syncs.size(), 1u);
    // The button asks for three days with `quick` off. These are fixed by the command and do not
    // follow the backfill setting, which is 30 here.
    EXPECT_EQ(script_.syncs[0].days, 3);
    EXPECT_FALSE(script_.syncs[0].quick);
    EXPECT_EQ(state_->status, "壁纸下载完成: 3 ok, 0 fail");
    EXPECT_EQ(state_->config.wallpaper.days, numbered_days(3));
    EXPECT_NE(text_call(paint(), "已下载 3 · 最近结果：2026-12-28 08:00:00 成功 3 张，失败 0 张"), nullptr);

    // Takes effect without reopening, since the hook reads the script at call time. Failed days
    // still count as a finished download, not as an error status.
    script_.sync = [](config::WallpaperCfg&) { return wallpaper::SyncCounts{1, 2}; };
    settings_on_command(*state_, "w_download");
    EXPECT_EQ(state_->status, "壁纸下载完成: 1 ok, 2 fail");

    // Without the hook nothing runs and the status says so.
    open(SettingsServices{});
    settings_on_command(*state_, "w_download");
    EXPECT_EQ(state_->status, "该功能尚未接入");
    // Empty because `open` began from a default config; the three days from the first download
    // went with the old state.
    EXPECT_TRUE(state_->config.wallpaper.days.empty());
}

// Every request fails at once.
class FailingExchange final : public net::HttpExchange {
public:
    net::HttpResult exchange(const net::HttpRequest&, net::SteadyTime) override {
        return std::unexpected(net::HttpError{net::HttpErrorKind::Connect, "refused"});
    }
};

TEST_F(SettingsWallpaperTest, ADownloadDuringARunningSyncReportsNoDays) {
    // The program's hook: the service itself, whose guard turns a second run away.
    SettingsServices services;
    services.sync_daily_wallpapers = [](config::WallpaperCfg& section, std::int32_t days, bool quick) {
        return wallpaper::sync_daily_wallpapers(section, days, quick);
    };
    open(std::move(services));
    // A separate section for the outer run, so that a change to the page's own section could only
    // have come from the button press.
    config::WallpaperCfg background;
    background.dir = core::path_to_utf8(data_ / "background");
    const wallpaper::WallpaperSyncDeps deps{
        .build_agent =
            [](std::chrono::seconds, std::chrono::seconds request) {
                return net::HttpAgent(std::make_unique<FailingExchange>(), request, std::nullopt);
            },
        .archive_url = "https://archive.test",
        .image_url = "https://img.test",
        .today = {},
        .now_text = {},
        // Between the background run's two days the page's button is pressed.
        .sleep = [this](std::chrono::milliseconds) { settings_on_command(*state_, "w_download"); },
        .primary_screen = {},
    };
    // Both background days fail, giving {0, 2}. The nested press must not disturb that count or
    // end the outer run early.
    EXPECT_EQ(wallpaper::sync_daily_wallpapers(background, 2, true, deps), (wallpaper::SyncCounts{0, 2}));
    // Zero and zero is the mark of a refused run: a run that really started would have counted the
    // three days the button asks for as ok or failed.
    EXPECT_EQ(state_->status, "壁纸下载完成: 0 ok, 0 fail");
    EXPECT_TRUE(state_->config.wallpaper.days.empty());
    // The refused run leaves the section as it was, so an earlier result would not be overwritten
    // by an empty one.
    EXPECT_TRUE(state_->config.wallpaper.last_result.empty());
}

TEST_F(SettingsWallpaperTest, SetTodaysJoinsTheFolderWithTheNewestFileAndRecordsItsDate) {
    state_->config.wallpaper.dir = " \"D:\\W\" ";
    state_->config.wallpaper.current = "2026-12-18";
    // The first entry is the one that gets applied. `current` starts at the older date so that the
    // change to the new one is visible.
    state_->config.wallpaper.days = {{"2026-12-19", "2026-12/2026-12-19.jpg", 1920, 1080, "新"},
                                     {"2026-12-18", "2026-12/2026-12-18.jpg", 1920, 1080, "旧"}};
    settings_on_command(*state_, "w_apply_today");
    ASSERT_EQ(script_.applied.size(), 1u);
    // The stored file is relative with forward slashes; comparing as paths instead of strings
    // keeps the separator style out of the result.
    EXPECT_EQ(script_.applied[0], fs::path("D:\\W") / "2026-12" / "2026-12-19.jpg");
    EXPECT_EQ(state_->config.wallpaper.current, "2026-12-19");
    EXPECT_EQ(state_->status, "已切换为最新壁纸");

    // An absolute file is used as it is; a blank folder is the default one.
#ifdef _WIN32
    const std::string absolute = "C:\\Pictures\\day.jpg";
#else
    // A drive path is not absolute outside Windows, so each platform needs its own example to
    // reach the absolute case.
    const std::string absolute = "/pictures/day.jpg";
#endif
    state_->config.wallpaper.days[0].file = absolute;
    settings_on_command(*state_, "w_apply_today");
    // Not an empty string: blanks around an empty pair of quotes. It counts as blank only after
    // trimming and unquoting, and then the folder under the data directory is used.
    state_->config.wallpaper.dir = " \"\" ";
    state_->config.wallpaper.days[0].file = "2026-12/2026-12-19.jpg";
    settings_on_command(*state_, "w_apply_today");
    ASSERT_EQ(script_.applied.size(), 3u);
    EXPECT_EQ(script_.applied[1], core::path_from_utf8(absolute));
    EXPECT_EQ(script_.applied[2], data_.path() / "wallpapers" / "2026-12" / "2026-12-19.jpg");

    // No days: nothing is applied and nothing said.
    state_->config.wallpaper.days.clear();
    // The last success left its text in the status, so it has to be cleared for the final check to
    // mean anything.
    state_->status.clear();
    settings_on_command(*state_, "w_apply_today");
    EXPECT_EQ(script_.applied.size(), 3u);
    EXPECT_TRUE(state_->status.empty());
}

TEST_F(SettingsWallpaperTest, SetTodaysGoesThroughTheDesktopSeamAndAMissingFileKeepsTheCurrentDay) {
    // The program's hook over the service, with the recording seam in place of the desktop.
    core::native::RecordingSystemChanges changes;
    SettingsServices services;
    // The hook holds a reference to the local `changes`, so no apply command may run on this state
    // after the test body ends.
    services.apply_wallpaper = [&changes](const fs::path& file) {
        return wallpaper::apply_wallpaper(file, changes, wallpaper::DesktopWallpaperReader{});
    };
    open(std::move(services));
    const fs::path folder = data_ / "walls";
    fs::create_directories(folder / "2026-12");
    { std::ofstream(folder / "2026-12" / "2026-12-19.jpg") << "picture"; }
    state_->config.wallpaper.dir = core::path_to_utf8(folder);
    state_->config.wallpaper.current = "2026-12-01";
    // The newest day has no file on disk while the one after it does. The command must fail on the
    // first and not fall back to the second.
    state_->config.wallpaper.days = {{"2026-12-20", "2026-12/2026-12-20.jpg", 1920, 1080, ""},
                                     {"2026-12-19", "2026-12/2026-12-19.jpg", 1920, 1080, ""}};
    settings_on_command(*state_, "w_apply_today");
    const std::string missing = core::path_to_utf8(folder / "2026-12" / "2026-12-20.jpg");
    EXPECT_EQ(state_->status, "应用失败：壁纸文件不存在: " + missing);
    EXPECT_EQ(state_->config.wallpaper.current, "2026-12-01");
    // The missing file is noticed before the desktop is asked for anything, so the seam records no
    // call.
    EXPECT_TRUE(changes.calls.empty());

    // Makes the day whose file exists the first entry, so the same command now succeeds.
    state_->config.wallpaper.days.erase(state_->config.wallpaper.days.begin());
    settings_on_command(*state_, "w_apply_today");
    EXPECT_EQ(state_->status, "已切换为最新壁纸");
    EXPECT_EQ(state_->config.wallpaper.current, "2026-12-19");
    ASSERT_EQ(changes.calls.size(), 1u);
    // The start and end are checked apart, which leaves the form of the path between them open.
    EXPECT_TRUE(changes.calls[0].starts_with("wallpaper ")) << changes.calls[0];
    EXPECT_TRUE(changes.calls[0].ends_with("2026-12-19.jpg")) << changes.calls[0];

    // A refused change is reported and keeps the day too.
    changes.wallpaper_failure = "SystemParametersInfoW failed: 5";
    // Set back because the success above already stored 2026-12-19; without this, a failed apply
    // that wrongly recorded the day would look the same as one that kept it.
    state_->config.wallpaper.current = "2026-12-01";
    settings_on_command(*state_, "w_apply_today");
    EXPECT_EQ(state_->status, "应用失败：SystemParametersInfoW failed: 5");
    EXPECT_EQ(state_->config.wallpaper.current, "2026-12-01");
}

// ---- English ----

TEST_F(SettingsWallpaperTest, TheEnglishPageAndItsStatusesHoldNoChinese) {
    // Overrides the fixture's Chinese scope until the test ends. The config still says zh-CN, so
    // the page text follows this scope and not the stored language.
    kx::testing::UiLanguageScope english(true);
    // Stored in Chinese on purpose. The painter must turn it into "OK 3, Failed 0" when it draws,
    // since a result saved in one language can be shown in the other.
    state_->config.wallpaper.last_result = "2026-12-28 08:00:00 成功 3 张，失败 0 张";
    // The title is English because day titles are shown as stored; a Chinese one would fail the
    // check for Han text.
    state_->config.wallpaper.days = {{"2026-12-19", "2026-12/2026-12-19.jpg", 1920, 1080, "Harbour"}};
    RecordingCanvas canvas = paint();
    EXPECT_EQ(testing::han_texts(canvas), std::vector<std::string>{});
    for (const std::string& text :
         {std::string("Bing Daily Wallpaper"), std::string("Enable Daily Wallpaper"),
          std::string("Pin current wallpaper (pause rotation)"), std::string("Resolution: auto ▾"),
          std::string("Backfill 30 days ▾"), std::string("Keep 12 mo ▾"), std::string("Folder & Actions"),
          std::string("Wallpaper Folder"), std::string("Default"), std::string("Download"),
          std::string("Set Today's"), std::string("Open Dir"),
          "Default: " + core::path_to_utf8(data_.path() / "wallpapers"),
          std::string("Downloaded 1 · Last: 2026-12-28 08:00:00 OK 3, Failed 0")}) {
        EXPECT_NE(text_call(canvas, text), nullptr) << text;
    }

    // A cancelled pick is enough, as the dialog title is recorded before the answer is given.
    script_.folders = {std::nullopt};
    settings_on_command(*state_, "w_browse_dir");
    EXPECT_EQ(script_.folder_titles, std::vector<std::string>{"Choose Wallpaper Folder"});
    // Leaves the section alone, so the day set above is still there for the two apply commands
    // that follow.
    script_.sync = [](config::WallpaperCfg&) { return wallpaper::SyncCounts{2, 1}; };
    settings_on_command(*state_, "w_download");
    EXPECT_EQ(state_->status, "Wallpaper download complete: 2 ok, 1 fail");
    settings_on_command(*state_, "w_apply_today");
    EXPECT_EQ(state_->status, "Switched to latest wallpaper");
    script_.apply = [](const fs::path&) { return std::expected<void, std::string>(std::unexpected("x")); };
    settings_on_command(*state_, "w_apply_today");
    // The prefix is translated, while the reason from the hook is appended unchanged.
    EXPECT_EQ(state_->status, "Apply failed: x");
}

}  // namespace
}  // namespace kx::ui::settings
