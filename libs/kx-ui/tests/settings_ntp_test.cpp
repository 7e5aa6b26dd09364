// The NTP Sync page: its layout, the interval, custom servers, the speed test with LAN discovery,
// pinning, sync now and the task, over scripted time-sync hooks and a recording launcher for the
// elevated copy.
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/native/elevation.h"
#include "kx/core/native/shell.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/settings_window/page_ntp.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_elevated.h"
#include "kx/ui/settings_window/settings_frame.h"
#include "kx/ui/ui_scale.h"
#include "settings_elevated_test_support.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

namespace kx::ui::settings {
namespace {

namespace fs = std::filesystem;
using ntp::NtpQueryResult;
using testing::text_call;

// The tests paint a 980 by 680 page at scale 1.0. The 58 taken off the width is 18 at the left
// edge, 22 between the columns and 18 at the right edge, so kColumn is 461, kRightX is 501 and the
// right column ends at 962.
constexpr float kU = 980;
constexpr float kV = 680;
constexpr float kTop = 86;
const float kColumn = (kU - 58) / 2;
const float kRightX = 18 + kColumn + 22;
// Heading, two checkbox rows: the interval button's y; the task line and buttons follow.
const float kIntervalY = kTop + 26 + 2 * 28;
// These offsets chain from one another, so moving one row moves everything below it. With kTop at
// 86 the interval button is at 168, the task line at 204, the task buttons at 228 and the records
// heading at 266.
const float kTaskLineY = kIntervalY + 36;
const float kTaskButtonsY = kTaskLineY + 24;
const float kRecordsHeadingY = kTaskButtonsY + 38;
// Heading, buttons, the LAN checkbox: the first server line's y.
const float kFirstServerY = kTop + 26 + 36 + 28;

// The detail and the offset are fixed because the tests vary only the round trip and the stratum.
// A test that needs another detail overwrites it in the returned value.
NtpQueryResult answer(std::string server, std::int32_t rtt_ms, std::uint8_t stratum) {
    return {
        .server = std::move(server), .detail = "ok", .offset_ms = 1, .rtt_ms = rtt_ms, .ok = true, .stratum = stratum};
}
// ok is not named here, so it keeps the struct's default, and the tests expect such a result to be
// shown as a timeout. The detail is not what gets drawn: the English case expects "Timeout"
// although this text is Chinese.
NtpQueryResult timeout(std::string server) {
    return {.server = std::move(server), .detail = "接收超时"};
}

// Holds the answers the hooks give and a log of what they were asked. The hooks capture this, so a
// Script has to stay at the same address and outlive every state built from its services.
struct Script {
    // One answer is taken from the front for each prompt, and nullopt stands for a cancelled
    // dialog.
    std::deque<std::optional<std::string>> prompts;
    // Returned in full for every query, whatever servers were asked for, and not used up by it. A
    // test can therefore answer for servers that are not in the request.
    std::vector<NtpQueryResult> query_answers;
    // One list for each discovery call, front first. Once the queue is empty a discovery finds
    // nothing, which is a valid answer and not an error.
    std::deque<std::vector<NtpQueryResult>> discoveries;
    NtpQueryResult sync_answer = answer("sync.ntp", 9, 2);
    // A default-constructed expected<void> holds success, so registration succeeds until a test
    // assigns an unexpected value.
    std::expected<void, std::string> registration;
    tasks::ScheduledTaskInfo task;
    std::vector<std::string> asked;  // "prompt title|message|default", "query a,b @1500", "discover", "sync apply"...
    int status_queries = 0;

    // delete_scheduled_task is deliberately absent from the hooks set here. The deletion test
    // relies on that to see the status for a missing hook, and then installs its own.
    SettingsServices services() {
        SettingsServices s;
        s.prompt_dialog = [this](std::string_view title, std::string_view message, std::string_view default_text,
                                 PromptKind) {
            asked.push_back("prompt " + std::string(title) + "|" + std::string(message) + "|" +
                            std::string(default_text));
            return testing::next_answer(prompts);
        };
        // Every server is followed by a comma, the last one too. Asking a.ntp and b.ntp with 1500
        // therefore logs "query a.ntp,b.ntp, @1500", and expected strings have to include that
        // last comma.
        s.query_time_servers = [this](std::span<const std::string> servers, std::uint64_t timeout_ms) {
            std::string line = "query ";
            for (const std::string& server : servers) {
                line += server + ",";
            }
            asked.push_back(line + " @" + std::to_string(timeout_ms));
            return query_answers;
        };
        s.discover_lan_time_servers = [this] {
            asked.push_back("discover");
            std::vector<NtpQueryResult> found;
            // front() on an empty deque is undefined, so the unscripted case has to be tested
            // before anything is moved out.
            if (!discoveries.empty()) {
                found = std::move(discoveries.front());
                discoveries.pop_front();
            }
            return found;
        };
        // The record is appended to the NtpCfg the page passes in, which is how tests see that the
        // page handed over its own configuration. The log separates a sync that sets the clock
        // from one that only measures.
        s.sync_time = [this](config::NtpCfg& ntp, bool apply) {
            asked.push_back(apply ? "sync apply" : "sync measure");
            ntp.records.push_back({.time = "now", .server = sync_answer.server, .detail = sync_answer.detail});
            return sync_answer;
        };
        // The two counts of a status query serve different checks: status_queries gives the number
        // of paints that asked, while the log line keeps the arguments. to_string turns the bool
        // into 1 or 0, as in "status 1 6 C:\v.exe".
        s.ntp_task_status = [this](bool registered, std::int32_t hours, std::string_view exe) {
            ++status_queries;
            asked.push_back("status " + std::to_string(registered) + " " + std::to_string(hours) + " " +
                            std::string(exe));
            return task;
        };
        s.register_ntp_task = [this](std::int32_t hours) {
            asked.push_back("register " + std::to_string(hours));
            return registration;
        };
        return s;
    }
};

// Each test changes state_->config or the script, sends a command id through settings_on_command,
// and then reads the configuration, the status, the script's log or the launcher's requests. Tests
// of the drawing call paint() and search the recorded calls.
class SettingsNtpTest : public ::testing::Test {
protected:
    SettingsNtpTest() {
        // The log path is process-wide, so it is pointed into a temporary folder before the first
        // state is built.
        core::set_diag_log_path(log_dir_.path() / "diag.log");
        UiScale.store(1.0);
        // This is the file an elevated time sync leaves behind. The task tests replace it with the
        // path from elevated_result_path, because those runs report through a different file.
        sandbox_.launcher.result_file = sandbox_.data_folder() / "ntp-sync-result.json";
        open(config::AppConfig::make_default());
    }
    // The body runs before the members are destroyed, so the log path is let go while log_dir_
    // still exists.
    ~SettingsNtpTest() override {
        UiScale.store(1.0);
        core::set_diag_log_path(std::nullopt);
    }

    // Replaces the whole state, so the configuration, status, rows and zones from before are gone,
    // while script_ keeps its log and its remaining answers. The language is forced to Chinese
    // whatever the given configuration holds. Passing an empty SettingsServices gives a page
    // without hooks.
    void open(config::AppConfig config, std::optional<SettingsServices> services = std::nullopt) {
        config.general.language = "zh-CN";
        state_ = make_settings_state(std::move(config), 11, {}, services ? std::move(*services) : script_.services());
    }
    // Returns the canvas by value. Pointers from text_call or texts_at_x point into it, so a test
    // keeps it in a local while it uses them; a temporary canvas is enough only for a comparison
    // with null in the same expression.
    RecordingCanvas paint() {
        RecordingCanvas canvas;
        (void)paint_settings(canvas, *state_, kU, kV);
        return canvas;
    }
    // Looks in the zones held by state_, so a test paints first. The result is null when no button
    // has the id, and the pointer is good only until the zones are next rebuilt.
    const HitZone* zone(std::string_view id) const {
        for (const HitZone& z : state_->zones) {
            if (button_id(z) == id) {
                return &z;
            }
        }
        return nullptr;
    }
    std::size_t zones_starting(std::string_view prefix) const {
        std::size_t n = 0;
        for (const HitZone& z : state_->zones) {
            n += button_id(z).starts_with(prefix) ? 1 : 0;
        }
        return n;
    }
    // Compares x and size exactly, which works because the tests build the expected x from the
    // same expressions as the layout. The results keep drawing order, and several tests read that
    // order as top to bottom.
    static std::vector<const DrawCall*> texts_at_x(const RecordingCanvas& canvas, float x, float size) {
        std::vector<const DrawCall*> found;
        for (const DrawCall& call : canvas.calls()) {
            if (call.op == DrawOp::Text && call.rect.x == x && call.style.size == size) {
                found.push_back(&call);
            }
        }
        return found;
    }
    // EXPECT_FLOAT_EQ allows a few units in the last place, so sums of offsets may be rounded
    // differently from the painter's own.
    static void expect_rect(RectF got, RectF want) {
        EXPECT_FLOAT_EQ(got.x, want.x);
        EXPECT_FLOAT_EQ(got.y, want.y);
        EXPECT_FLOAT_EQ(got.w, want.w);
        EXPECT_FLOAT_EQ(got.h, want.h);
    }
    // The text an elevated `--ntp-sync` run leaves in the data folder.
    static std::string run_file(std::string_view time, std::string_view server, std::string_view detail) {
        // The arguments go into the JSON without escaping, so they must not contain quotes or
        // backslashes. The offset and round trip are constants and need not agree with the detail,
        // since the tests check only the time, the server and the detail.
        return R"({"time":")" + std::string(time) + R"(","ok":true,"server":")" + std::string(server) +
               R"(","route":"task","offset_ms":12,"rtt_ms":7,"detail":")" + std::string(detail) + R"("})";
    }

    kx::testing::TempDir log_dir_{"settings-ntp-log"};
    testing::ElevatedRunSandbox sandbox_;
    // Fixes the built-in list at three names so that tests can give exact queries and line
    // positions. Pool.ntp has a capital letter for the test that compares names without regard to
    // case.
    kx::testing::ScopedEnv builtin_env_{"KX_NTP_BUILTIN_SERVERS", std::string("a.ntp,b.ntp,Pool.ntp")};
    kx::testing::UiLanguageScope chinese_{false};
    // Declared before state_, so it is destroyed after it. The services inside the state hold
    // pointers to this object.
    Script script_;
    std::unique_ptr<SettingsState> state_;
};

// ---- the painter ----

TEST_F(SettingsNtpTest, BothColumnsLayTheirControlsOutFromThePageTop) {
    state_->config.ntp.interval_hours = 3;
    const RecordingCanvas canvas = paint();
    const DrawCall* left = text_call(canvas, "自动对时与后台任务");
    const DrawCall* right = text_call(canvas, "服务器与测速");
    ASSERT_TRUE(left && right);
    expect_rect(left->rect, {18, kTop, kColumn, 22});
    expect_rect(right->rect, {kRightX, kTop, kColumn, 22});
    // Buttons in a row stand 8 apart, which gives the odd-looking x values. The delete button is
    // at 18 + 146 + 8 = 172, sync now is 156 + 8 = 164 into the right column, and the custom
    // button is 164 + 92 + 8 = 264 into it.
    const struct {
        const char* id;
        RectF rect;
    } buttons[] = {
        {"ntp_enabled", {18, kTop + 26, kColumn, 24}},        {"ntp_auto", {18, kTop + 54, kColumn, 24}},
        {"ntp_interval", {18, kIntervalY, 180, 28}},          {"ntp_reg_task", {18, kTaskButtonsY, 146, 28}},
        {"ntp_del_task", {172, kTaskButtonsY, 116, 28}},      {"ntp_speed", {kRightX, kTop + 26, 156, 28}},
        {"ntp_sync_now", {kRightX + 164, kTop + 26, 92, 28}}, {"ntp_add_custom", {kRightX + 264, kTop + 26, 84, 28}},
        {"ntp_lan_det", {kRightX, kTop + 62, kColumn, 24}},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.id);
        const HitZone* z = zone(b.id);
        ASSERT_NE(z, nullptr);
        expect_rect(z->rect, b.rect);
    }
    for (const char* label :
         {"启用 NTP 对时", "后台自动对时（SYSTEM 计划任务）", "对时间隔：每 3 小时 ▾", "启用/更新后台对时",
          "停止后台任务", "测速（含内网侦测）", "立即对时", "+ 自定义", "自动侦测内网 NTP 服务器"}) {
        EXPECT_NE(text_call(canvas, label), nullptr) << label;
    }
    const DrawCall* records = text_call(canvas, "最近对时记录");
    ASSERT_NE(records, nullptr);
    EXPECT_FLOAT_EQ(records->rect.y, kRecordsHeadingY);
    // No records: the column ends after the heading.
    EXPECT_TRUE(texts_at_x(canvas, 18, 10.5f).empty());
}

TEST_F(SettingsNtpTest, TheTaskLineIsAskedAtEveryPaint) {
    // The configuration claims a registered task while the scripted status says there is none. The
    // line has to follow the status, and the configuration's values only travel to the hook as its
    // arguments.
    state_->config.ntp.task_registered = true;
    state_->config.ntp.task_hours = 6;
    state_->config.ntp.task_exe = "C:\\v.exe";
    RecordingCanvas canvas = paint();
    const DrawCall* line = text_call(canvas, "计划任务状态：未注册");
    ASSERT_NE(line, nullptr);
    expect_rect(line->rect, {18, kTaskLineY, kColumn, 20});
    EXPECT_EQ(line->style.size, 11.5f);
    EXPECT_EQ(line->style.weight, FontWeight::Semibold);
    EXPECT_EQ(line->colour, settings_colors(state_->palette).text);
    EXPECT_EQ(script_.asked.back(), "status 1 6 C:\\v.exe");

    script_.task = {.interval_hours = 12, .registered = true};
    canvas = paint();
    EXPECT_NE(text_call(canvas, "计划任务状态：已启用（每 12 小时）"), nullptr);
    // Two paints give two queries, so a task changed from outside shows at the next paint without
    // a command in between.
    EXPECT_EQ(script_.status_queries, 2);

    // Without the tasks' hook the task reads as not registered, whatever the configuration says.
    open(config::AppConfig::make_default(), SettingsServices{});
    state_->config.ntp.task_registered = true;
    EXPECT_NE(text_call(paint(), "计划任务状态：未注册"), nullptr);
}

TEST_F(SettingsNtpTest, TheSixNewestRecordsAreListedNewestFirst) {
    // Records are stored oldest first, so t7 is the newest. Eight of them are two more than the
    // list shows, which leaves t0 and t1 undrawn.
    for (int i = 0; i < 8; ++i) {
        // Templates, not "t" + ...: GCC 12 warns falsely at -O3.
        state_->config.ntp.records.push_back({.time = core::fill_template("t{}", {std::to_string(i)}),
                                              .server = core::fill_template("s{}", {std::to_string(i)}),
                                              .detail = "已校准 +5 ms · 延迟 3 ms"});
    }
    const RecordingCanvas canvas = paint();
    const std::vector<const DrawCall*> lines = texts_at_x(canvas, 18, 10.5f);
    ASSERT_EQ(lines.size(), 6u);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        SCOPED_TRACE(n);
        const int i = 7 - static_cast<int>(n);
        EXPECT_EQ(lines[n]->text,
                  core::fill_template("t{} · s{} · 已校准 +5 ms · 延迟 3 ms", {std::to_string(i), std::to_string(i)}));
        expect_rect(lines[n]->rect, {18, kRecordsHeadingY + 26 + 22 * static_cast<float>(n), kColumn, 20});
        EXPECT_EQ(lines[n]->colour, settings_colors(state_->palette).text_muted);
    }
}

// ---- the interval and the switches ----

TEST_F(SettingsNtpTest, TheIntervalStepsThroughItsListAndAnOddValueBecomesTwelve) {
    // The list is 1, 3, 6, 12, 24 and wraps from the last to the first. A value outside it does
    // not move to its nearest neighbour: 5, 0, -6 and 48 all become 12 on the first click.
    const struct {
        std::int32_t hours;
        std::int32_t next;
    } cases[] = {{1, 3}, {3, 6}, {6, 12}, {12, 24}, {24, 1}, {5, 12}, {0, 12}, {-6, 12}, {48, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hours);
        state_->config.ntp.interval_hours = c.hours;
        settings_on_command(*state_, "ntp_interval");
        EXPECT_EQ(state_->config.ntp.interval_hours, c.next);
    }
}

TEST_F(SettingsNtpTest, TheSwitchesFlipOnlyTheirOwnSetting) {
    const struct {
        const char* id;
        bool config::NtpCfg::*field;
    } rows[] = {
        {"ntp_enabled", &config::NtpCfg::enabled},
        {"ntp_auto", &config::NtpCfg::auto_sync},
        {"ntp_lan_det", &config::NtpCfg::lan_detect},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        // The whole configuration is compared, not just the one field, so a switch that touched
        // anything else would fail. The second command has to bring back exactly the first state.
        const config::AppConfig before = state_->config.clone();
        settings_on_command(*state_, row.id);
        config::AppConfig expected = before.clone();
        expected.ntp.*row.field = !(before.ntp.*row.field);
        EXPECT_EQ(state_->config, expected);
        settings_on_command(*state_, row.id);
        EXPECT_EQ(state_->config, before);
    }
}

// ---- servers and custom servers ----

TEST_F(SettingsNtpTest, ACustomServerEqualToABuiltInOneButForCaseIsDrawnAndQueriedOnce) {
    // POOL.NTP matches the built-in Pool.ntp and is dropped, and My.Ntp is dropped as a repeat of
    // my.ntp. Five servers remain out of seven names, and the first spelling met is the one shown.
    state_->config.ntp.servers = {"POOL.NTP", "my.ntp", "My.Ntp", "other.ntp"};
    // Rows are matched to servers by name. A server without a row shows a dash, as b.ntp does
    // here.
    state_->ntp_speed_rows = {{"a.ntp", "12 ms · S2 (二级)"}, {"my.ntp", "超时"}};
    const RecordingCanvas canvas = paint();
    std::vector<std::string> lines;
    for (const DrawCall* call : texts_at_x(canvas, kRightX, 11)) {
        // Other text may share this column and size, so the gap and bracket before the result pick
        // out the server lines.
        if (call->text.find("   [") != std::string::npos) {
            lines.push_back(call->text);
        }
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"a.ntp   [12 ms · S2 (二级)]", "b.ntp   [—]", "Pool.ntp   [—]",
                                               "my.ntp (自定义)   [超时]", "other.ntp (自定义)   [—]"}));
    const DrawCall* first = text_call(canvas, "a.ntp   [12 ms · S2 (二级)]");
    ASSERT_NE(first, nullptr);
    expect_rect(first->rect, {kRightX, kFirstServerY, kColumn, 20});
    EXPECT_EQ(first->colour, settings_colors(state_->palette).text_secondary);
    ASSERT_NE(text_call(canvas, "other.ntp (自定义)   [—]"), nullptr);
    // other.ntp is the fifth line, so its y is 176 + 4 * 22 = 264.
    EXPECT_FLOAT_EQ(text_call(canvas, "other.ntp (自定义)   [—]")->rect.y, kFirstServerY + 4 * 22);

    settings_on_command(*state_, "ntp_speed");
    ASSERT_FALSE(script_.asked.empty());
    // LAN detection is on by default, so "discover" is the last entry and the query stands just
    // before it. The earlier paint has already logged a status line, which is why the index counts
    // from the end.
    EXPECT_EQ(script_.asked[script_.asked.size() - 2], "query a.ntp,b.ntp,Pool.ntp,my.ntp,other.ntp, @1500");
}

TEST_F(SettingsNtpTest, AddingACustomServerTrimsItAndStopsAtEight) {
    // A padded name, a blank answer and a cancelled dialog. Only the first is stored, without its
    // spaces and tab, and the other two leave the list as it is.
    script_.prompts = {std::string("  new.ntp \t"), std::string("   "), std::nullopt};
    settings_on_command(*state_, "ntp_add_custom");
    settings_on_command(*state_, "ntp_add_custom");
    settings_on_command(*state_, "ntp_add_custom");
    EXPECT_EQ(state_->config.ntp.servers, std::vector<std::string>{"new.ntp"});
    ASSERT_EQ(script_.asked.size(), 3u);
    EXPECT_EQ(script_.asked[0], "prompt 添加自定义 NTP 服务器|输入域名或 IP：|");

    // No duplicate test below the limit; at eight the prompt is asked but adds nothing.
    state_->config.ntp.servers = {"1", "2", "3", "4", "5", "6", "new.ntp"};
    // The list holds seven names, so the first answer brings it to eight although new.ntp is
    // already there. The second answer meets a full list.
    script_.prompts = {std::string("new.ntp"), std::string("ninth")};
    settings_on_command(*state_, "ntp_add_custom");
    EXPECT_EQ(state_->config.ntp.servers.size(), 8u);
    EXPECT_EQ(state_->config.ntp.servers.back(), "new.ntp");
    const std::size_t asked = script_.asked.size();
    settings_on_command(*state_, "ntp_add_custom");
    EXPECT_EQ(script_.asked.size(), asked + 1);
    EXPECT_EQ(state_->config.ntp.servers.size(), 8u);
    // The ninth answer was taken from the queue, so the dialog did open and its answer was
    // discarded. Together with the count of asked lines this separates "asked and ignored" from
    // "not asked".
    EXPECT_TRUE(script_.prompts.empty());
}

// ---- result texts and the speed test ----

TEST(NtpResultTextTest, AnswersShowRoundTripAndStratumAndFailuresATimeout) {
    kx::testing::UiLanguageScope chinese(false);
    // The groups change at fixed strata: 1 is primary, 2 and 3 have their own Chinese names, 4 to
    // 15 share one text, and 0 or anything from 16 up is unsynced. A round trip of 0 ms is still
    // an answer and is not taken for a timeout.
    const struct {
        NtpQueryResult result;
        const char* zh;
        const char* en;
    } cases[] = {
        {answer("x", 12, 2), "12 ms · S2 (二级)", "12 ms · S2 (Stratum 2)"},
        {answer("x", 3, 1), "3 ms · S1 (一级主时钟)", "3 ms · S1 (Primary)"},
        {answer("x", 0, 3), "0 ms · S3 (三级)", "0 ms · S3 (Stratum 3)"},
        {answer("x", 40, 4), "40 ms · S4 (多级)", "40 ms · S4 (Secondary)"},
        {answer("x", 40, 15), "40 ms · S15 (多级)", "40 ms · S15 (Secondary)"},
        {answer("x", 5, 16), "5 ms · S16 (未同步)", "5 ms · S16 (Unsynced)"},
        {answer("x", 5, 0), "5 ms · S0 (未同步)", "5 ms · S0 (Unsynced)"},
        {answer("x", 5, 255), "5 ms · S255 (未同步)", "5 ms · S255 (Unsynced)"},
        {timeout("x"), "超时", "Timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zh);
        language::EnglishUi.store(false);
        EXPECT_EQ(ntp_result_text(c.result), c.zh);
        language::EnglishUi.store(true);
        EXPECT_EQ(ntp_result_text(c.result), c.en);
    }
    language::EnglishUi.store(false);
    // The failed server comes first on purpose: rows keep the order of the results and are not
    // sorted by success or speed.
    const std::vector<NtpQueryResult> results = {timeout("b"), answer("a", 12, 2)};
    EXPECT_EQ(make_ntp_speed_rows(results), (std::vector<NtpSpeedRow>{{"b", "超时"}, {"a", "12 ms · S2 (二级)"}}));
}

TEST_F(SettingsNtpTest, ASpeedTestWithLanDetectionListsTheLanServersAndTheirResults) {
    script_.query_answers = {answer("b.ntp", 12, 2), timeout("a.ntp"), answer("10.0.0.1", 40, 4)};
    script_.discoveries = {{answer("10.0.0.1", 2, 1), answer("10.0.0.9", 3, 3)}};
    settings_on_command(*state_, "ntp_speed");
    EXPECT_EQ(script_.asked, (std::vector<std::string>{"query a.ntp,b.ntp,Pool.ntp, @1500", "discover"}));
    // A LAN server's own row is replaced by its discovery result, or appended.
    EXPECT_EQ(state_->ntp_speed_rows, (std::vector<NtpSpeedRow>{{"b.ntp", "12 ms · S2 (二级)"},
                                                                {"a.ntp", "超时"},
                                                                {"10.0.0.1", "2 ms · S1 (一级主时钟)"},
                                                                {"10.0.0.9", "3 ms · S3 (三级)"}}));
    EXPECT_EQ(state_->ntp_lan_found, (std::vector<std::string>{"10.0.0.1", "10.0.0.9"}));
    // The found servers are kept twice, in the state for drawing and in the configuration, and a
    // finished discovery has to set both.
    EXPECT_EQ(state_->config.ntp.lan_servers, state_->ntp_lan_found);
    EXPECT_EQ(state_->status, "NTP 服务器测速与层级检测完成");

    const RecordingCanvas canvas = paint();
    EXPECT_NE(text_call(canvas, "b.ntp   [12 ms · S2 (二级)]"), nullptr);
    const DrawCall* heading = text_call(canvas, "内网发现的 NTP 服务器（点击固定优先使用）：");
    ASSERT_NE(heading, nullptr);
    // Three built-in lines from 176 and a gap of 6 put the heading at 176 + 66 + 6 = 248. The
    // second LAN row then lies at 248 + 22 + 24 = 294.
    EXPECT_FLOAT_EQ(heading->rect.y, kFirstServerY + 3 * 22 + 6);
    EXPECT_EQ(heading->colour, settings_colors(state_->palette).accent_strong);
    const DrawCall* row = text_call(canvas, "• 10.0.0.9   [3 ms · S3 (三级)]");
    ASSERT_NE(row, nullptr);
    expect_rect(row->rect, {kRightX + 6, heading->rect.y + 22 + 24, kColumn - 12, 22});
    ASSERT_NE(zone("ntp_pin_lan_1"), nullptr);
    // The clickable zone is wider than the text by 6 on each side and spans the full column.
    expect_rect(zone("ntp_pin_lan_1")->rect, {kRightX, heading->rect.y + 22 + 24, kColumn, 22});
}

TEST_F(SettingsNtpTest, ASpeedTestWithoutLanDetectionKeepsTheEarlierLanList) {
    state_->ntp_lan_found = {"10.0.0.1"};
    state_->config.ntp.lan_servers = {"10.0.0.1"};
    // Detection is off, so the log must hold the query alone and the list has to survive. The
    // speed rows are still replaced by the new answers.
    state_->config.ntp.lan_detect = false;
    script_.query_answers = {answer("a.ntp", 5, 2)};
    settings_on_command(*state_, "ntp_speed");
    EXPECT_EQ(script_.asked, std::vector<std::string>{"query a.ntp,b.ntp,Pool.ntp, @1500"});
    EXPECT_EQ(state_->ntp_lan_found, std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(state_->ntp_speed_rows, (std::vector<NtpSpeedRow>{{"a.ntp", "5 ms · S2 (二级)"}}));

    // Without the discovery's hook the LAN step is skipped as well.
    SettingsServices services = script_.services();
    // Detection is on again in this default configuration, so only the missing hook can explain a
    // kept list. The test still ends with the normal status for a finished speed test.
    services.discover_lan_time_servers = {};
    open(config::AppConfig::make_default(), std::move(services));
    state_->ntp_lan_found = {"10.0.0.1"};
    settings_on_command(*state_, "ntp_speed");
    EXPECT_EQ(state_->ntp_lan_found, std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(state_->status, "NTP 服务器测速与层级检测完成");

    // A discovery that finds nothing empties it.
    open(config::AppConfig::make_default());
    state_->ntp_lan_found = {"10.0.0.1"};
    // No discovery is scripted, so the hook returns an empty list. That differs from the skipped
    // steps above: a search that ran and found nothing replaces the old result.
    settings_on_command(*state_, "ntp_speed");
    EXPECT_TRUE(state_->ntp_lan_found.empty());

    // Without the query's hook nothing is asked.
    open(config::AppConfig::make_default(), SettingsServices{});
    settings_on_command(*state_, "ntp_speed");
    EXPECT_EQ(state_->status, "该功能尚未接入");
}

TEST_F(SettingsNtpTest, ALanRowClickedPinsItAndThePinnedOneClickedUnpins) {
    // Five servers are found but only four rows are drawn, so l4 has neither a line nor a zone.
    state_->ntp_lan_found = {"l0", "l1", "l2", "l3", "l4"};
    state_->config.ntp.lan_pinned = "l2";
    RecordingCanvas canvas = paint();
    EXPECT_EQ(zones_starting("ntp_pin_lan_"), 4u);
    EXPECT_NE(text_call(canvas, "📌 l2   [—]"), nullptr);
    EXPECT_NE(text_call(canvas, "• l1   [—]"), nullptr);
    EXPECT_EQ(text_call(canvas, "• l4   [—]"), nullptr);
    std::vector<float> fills;
    for (const DrawCall& call : canvas.calls()) {
        // Finds the backgrounds behind LAN rows by their left edge and height. Exactly one is
        // expected, at the y of the pinned row.
        if (call.op == DrawOp::FillRoundRect && call.rect.x == kRightX && call.rect.h == 22) {
            fills.push_back(call.rect.y);
            // The mask keeps the accent's three colour bytes and replaces its alpha with 0x2D, so
            // the highlight is translucent.
            EXPECT_EQ(call.colour, (settings_colors(state_->palette).accent & 0x00FFFFFFu) | 0x2D000000u);
            EXPECT_EQ(call.radius, 4);
        }
    }
    ASSERT_NE(zone("ntp_pin_lan_2"), nullptr);
    EXPECT_EQ(fills, std::vector<float>{zone("ntp_pin_lan_2")->rect.y});

    // Clicking the pinned row clears the pin to an empty string; clicking another row moves the
    // pin there, with no need to unpin first.
    settings_on_command(*state_, "ntp_pin_lan_2");
    EXPECT_EQ(state_->config.ntp.lan_pinned, "");
    settings_on_command(*state_, "ntp_pin_lan_1");
    EXPECT_EQ(state_->config.ntp.lan_pinned, "l1");
    // The bound is the list found, not the rows shown.
    settings_on_command(*state_, "ntp_pin_lan_4");
    EXPECT_EQ(state_->config.ntp.lan_pinned, "l4");

    // With four entries left, index 4, valid a moment ago, is just past the end. That id, a larger
    // one, a missing number, a negative one and a letter must all leave the configuration
    // unchanged.
    state_->ntp_lan_found.resize(4);
    const config::AppConfig before = state_->config.clone();
    for (const char* id : {"ntp_pin_lan_7", "ntp_pin_lan_4", "ntp_pin_lan_", "ntp_pin_lan_-1", "ntp_pin_lan_x"}) {
        SCOPED_TRACE(id);
        settings_on_command(*state_, id);
        EXPECT_EQ(state_->config, before);
    }
}

// ---- sync now ----

TEST_F(SettingsNtpTest, SyncNowWhenElevatedSetsTheClockThroughTheHookAndShowsTheDetail) {
    // With rights the page works in its own process: the hook is called with apply set, and no
    // request may reach the launcher.
    core::native::set_elevated_for_testing(true);
    script_.sync_answer = answer("sync.ntp", 9, 2);
    script_.sync_answer.detail = "已校准 +5 ms · 延迟 9 ms";
    settings_on_command(*state_, "ntp_sync_now");
    EXPECT_EQ(script_.asked, std::vector<std::string>{"sync apply"});
    EXPECT_EQ(state_->status, "已校准 +5 ms · 延迟 9 ms");
    EXPECT_EQ(state_->config.ntp.records.size(), 1u);
    EXPECT_TRUE(sandbox_.launcher.requests.empty());
    {
        // The hook still returns its Chinese detail, so the English status shows that the page
        // translates the text when it sets the status. The inner block limits the language change
        // to this second sync.
        kx::testing::UiLanguageScope english(true);
        settings_on_command(*state_, "ntp_sync_now");
        EXPECT_EQ(state_->status, "Synced +5 ms · RTT 9 ms");
    }
    open(config::AppConfig::make_default(), SettingsServices{});
    settings_on_command(*state_, "ntp_sync_now");
    EXPECT_EQ(state_->status, "该功能尚未接入");
}

TEST_F(SettingsNtpTest, AnElevatedSyncReportsTheRecordItsCopyWrote) {
    core::native::set_elevated_for_testing(false);
    // The launcher writes this text as the elevated copy would, so the page has to learn the
    // result from the file and not from the hook.
    sandbox_.launcher.writes = run_file("2026-02-02 10:00:00", "c.ntp", "已校准 +12 ms · 延迟 7 ms");
    settings_on_command(*state_, "ntp_sync_now");
    ASSERT_EQ(sandbox_.launcher.requests.size(), 1u);
    const core::native::ShellLaunch& request = sandbox_.launcher.requests[0];
    EXPECT_EQ(request.verb, "runas");
    EXPECT_EQ(request.parameters, "--ntp-sync --data \"" + core::path_to_utf8(sandbox_.data_folder()) + "\"");
    EXPECT_TRUE(request.want_process);
    EXPECT_EQ(request.show, core::native::WindowShow::Hidden);
    EXPECT_EQ(state_->status, "已完成独立提权系统校时: 已校准 +12 ms · 延迟 7 ms (c.ntp)");
    ASSERT_EQ(state_->config.ntp.records.size(), 1u);
    EXPECT_EQ(state_->config.ntp.records[0].time, "2026-02-02 10:00:00");
    // Besides adding the record, merging the file makes its server the best one.
    EXPECT_EQ(state_->config.ntp.best_server, "c.ntp");
    // The file is removed once read, otherwise the next sync would merge the same record again.
    EXPECT_FALSE(fs::exists(sandbox_.launcher.result_file));
    EXPECT_TRUE(script_.asked.empty());  // nothing measured here
}

// Fault: the status of an elevated sync came from the newest record of a configuration the run
// never writes, so it showed an older result as this run's.
TEST_F(SettingsNtpTest, AnOlderLeftoverIsMergedFirstAndNeverReportedAsThisRun) {
    core::native::set_elevated_for_testing(false);
    // Written before the command, so it stands for a run whose result was not collected. The page
    // has to take it in before it starts the copy, because the copy writes to the same path.
    kx::testing::write_text(sandbox_.launcher.result_file, run_file("2026-01-01 00:00:00", "old.ntp", "older"));
    sandbox_.launcher.writes = run_file("2026-02-02 10:00:00", "c.ntp", "newer");
    settings_on_command(*state_, "ntp_sync_now");
    EXPECT_EQ(state_->status, "已完成独立提权系统校时: newer (c.ntp)");
    ASSERT_EQ(state_->config.ntp.records.size(), 2u);
    EXPECT_EQ(state_->config.ntp.records[0].server, "old.ntp");
    EXPECT_EQ(state_->config.ntp.records[1].server, "c.ntp");

    // A copy that leaves no file is a failure, though a leftover was there.
    kx::testing::write_text(sandbox_.launcher.result_file, run_file("2026-01-01 00:00:00", "old.ntp", "older"));
    // The copy now writes nothing and ends with code 2. The leftover is still merged, raising the
    // records from two to three, but the status must come from the exit code.
    sandbox_.launcher.writes.reset();
    sandbox_.launcher.exit_code = 2;
    settings_on_command(*state_, "ntp_sync_now");
    EXPECT_EQ(state_->status, "对时失败：exit 2");
    EXPECT_EQ(state_->config.ntp.records.size(), 3u);
    EXPECT_EQ(state_->config.ntp.records.back().server, "old.ntp");
    EXPECT_FALSE(fs::exists(sandbox_.launcher.result_file));
}

TEST_F(SettingsNtpTest, ACopyThatCannotStartMeasuresWithoutSettingTheClock) {
    core::native::set_elevated_for_testing(false);
    // 1223 is the Windows error for an operation cancelled by the user, which is what declining
    // the elevation prompt gives. The page falls back to the hook with apply off, so a record is
    // still made but the clock is not set.
    sandbox_.launcher.start_error = 1223;
    script_.sync_answer.detail = "仅测偏差 +4 ms";
    settings_on_command(*state_, "ntp_sync_now");
    EXPECT_EQ(script_.asked, std::vector<std::string>{"sync measure"});
    EXPECT_EQ(state_->status, "(已取消管理员授权) 仅测偏差 +4 ms");
    EXPECT_EQ(state_->config.ntp.records.size(), 1u);
}

// ---- the task ----

TEST_F(SettingsNtpTest, RegisteringWhenElevatedCallsTheTasksHook) {
    core::native::set_elevated_for_testing(true);
    state_->config.ntp.interval_hours = 12;
    settings_on_command(*state_, "ntp_reg_task");
    EXPECT_EQ(script_.asked, std::vector<std::string>{"register 12"});
    EXPECT_TRUE(state_->config.ntp.task_registered);
    EXPECT_EQ(state_->config.ntp.task_hours, 12);
    EXPECT_EQ(state_->status, "已注册后台自动对时任务（开机静默生效）");

    // The snapshot gets the same two changes as the live configuration, so the comparison after
    // the failure covers everything else. It shows that task_hours stays at 12 although
    // registration was tried with 3.
    config::AppConfig before = state_->config.clone();
    before.ntp.task_registered = false;
    state_->config.ntp.task_registered = false;
    state_->config.ntp.interval_hours = 3;
    before.ntp.interval_hours = 3;
    script_.registration = std::unexpected(std::string("拒绝访问"));
    settings_on_command(*state_, "ntp_reg_task");
    EXPECT_EQ(state_->status, "注册失败：拒绝访问");
    EXPECT_EQ(state_->config, before);

    open(config::AppConfig::make_default(), SettingsServices{});
    settings_on_command(*state_, "ntp_reg_task");
    EXPECT_EQ(state_->status, "该功能尚未接入");
    EXPECT_FALSE(state_->config.ntp.task_registered);
}

TEST_F(SettingsNtpTest, RegisteringWithoutRightsRunsTheElevatedCopyAndJudgesItsAnswer) {
    // This test does not choose an elevation itself and depends on the fixture starting without
    // rights.
    state_->config.ntp.interval_hours = 12;
    sandbox_.launcher.result_file = elevated_result_path("ntask");
    settings_on_command(*state_, "ntp_reg_task");
    ASSERT_EQ(sandbox_.launcher.requests.size(), 1u);
    const std::string& parameters = sandbox_.launcher.requests[0].parameters;
    EXPECT_TRUE(parameters.starts_with("--ntp-task register --hours 12 --result ")) << parameters;
    EXPECT_NE(parameters.find(core::path_to_utf8(elevated_result_path("ntask"))), std::string::npos) << parameters;
    EXPECT_EQ(sandbox_.launcher.requests[0].verb, "runas");
    EXPECT_TRUE(state_->config.ntp.task_registered);
    EXPECT_EQ(state_->config.ntp.task_hours, 12);
    EXPECT_EQ(state_->status, "已注册后台自动对时任务（开机静默生效）");
    EXPECT_TRUE(script_.asked.empty());  // the tasks' hook is this process's road only

    state_->config.ntp.task_registered = false;
    state_->config.ntp.interval_hours = 3;
    const config::AppConfig before = state_->config.clone();
    sandbox_.launcher.exit_code = 1;
    // The file carries an error text and the exit code is 1 as well. The status shows "x", so the
    // written error takes precedence over "exit 1".
    sandbox_.launcher.writes = R"({"ok":false,"error":"x"})";
    settings_on_command(*state_, "ntp_reg_task");
    EXPECT_EQ(state_->status, "注册失败：x");
    EXPECT_EQ(state_->config, before);
    EXPECT_FALSE(fs::exists(sandbox_.launcher.result_file));

    // The failed exit code and the written error are still scripted, yet the status names the
    // cancelled prompt, because a copy that did not start has no result to judge.
    sandbox_.launcher.start_error = 1223;
    settings_on_command(*state_, "ntp_reg_task");
    EXPECT_EQ(state_->status, "注册失败：已取消管理员授权");
    EXPECT_EQ(state_->config, before);
}

TEST_F(SettingsNtpTest, DeletingWithoutRightsRunsTheElevatedCopy) {
    state_->config.ntp.task_registered = true;
    sandbox_.launcher.result_file = elevated_result_path("ntask_del");
    // A failed delete must leave task_registered set, since the task may still be there. Only the
    // successful run that follows clears it.
    sandbox_.launcher.exit_code = 2;
    settings_on_command(*state_, "ntp_del_task");
    ASSERT_EQ(sandbox_.launcher.requests.size(), 1u);
    const std::string& parameters = sandbox_.launcher.requests[0].parameters;
    EXPECT_TRUE(parameters.starts_with("--ntp-task delete --result ")) << parameters;
    EXPECT_NE(parameters.find(core::path_to_utf8(elevated_result_path("ntask_del"))), std::string::npos) << parameters;
    EXPECT_EQ(state_->status, "删除失败：exit 2");
    EXPECT_TRUE(state_->config.ntp.task_registered);

    sandbox_.launcher.exit_code = 0;
    settings_on_command(*state_, "ntp_del_task");
    EXPECT_FALSE(state_->config.ntp.task_registered);
    EXPECT_EQ(state_->status, "已停止并删除后台对时计划任务");

    // Elevated, the delete goes straight to the tasks' hook, with the time-sync task's name.
    core::native::set_elevated_for_testing(true);
    state_->config.ntp.task_registered = true;
    // script_ supplies no delete hook, so with rights the page reports it as missing. It does not
    // fall back to the launcher.
    settings_on_command(*state_, "ntp_del_task");
    EXPECT_EQ(state_->status, "该功能尚未接入");
    EXPECT_TRUE(state_->config.ntp.task_registered);

    std::vector<std::string> deleted;
    std::expected<void, std::string> answer = std::unexpected(std::string("拒绝访问"));
    // The lambda refers to two locals of this test, so it may be called only while the test body
    // runs. Changing answer later alters what the installed hook returns.
    state_->services.delete_scheduled_task = [&](std::string_view name) -> std::expected<void, std::string> {
        deleted.emplace_back(name);
        return answer;
    };
    settings_on_command(*state_, "ntp_del_task");
    EXPECT_EQ(state_->status, "删除失败：拒绝访问");
    EXPECT_TRUE(state_->config.ntp.task_registered);
    answer = {};
    settings_on_command(*state_, "ntp_del_task");
    EXPECT_EQ(state_->status, "已停止并删除后台对时计划任务");
    EXPECT_FALSE(state_->config.ntp.task_registered);
    // Two entries, for the refused and the successful delete. The attempt before the hook was
    // installed left no trace, and the launcher's count stays at the two unelevated runs.
    EXPECT_EQ(deleted, (std::vector<std::string>{"Quorrel-NtpSync", "Quorrel-NtpSync"}));
    EXPECT_EQ(sandbox_.launcher.requests.size(), 2u);
}

// ---- English ----

TEST_F(SettingsNtpTest, EveryDrawnTextIsEnglishInTheEnglishUi) {
    kx::testing::UiLanguageScope english(true);
    state_->config.ntp.servers = {"my.ntp"};
    // The details are stored in Chinese and have to be translated while drawing, both the one with
    // numbers and the fixed sentence about no server answering.
    state_->config.ntp.records = {{.time = "t", .server = "s", .detail = "已校准 +5 ms · 延迟 3 ms"},
                                  {.time = "t", .server = "s", .detail = "所有 NTP 服务器均无响应"}};
    // Rows hold finished text, so they have to be built after the language is switched. Rows made
    // earlier would keep their Chinese words and fail the check below.
    state_->ntp_speed_rows = make_ntp_speed_rows(std::vector<NtpQueryResult>{answer("a.ntp", 4, 1), timeout("b.ntp")});
    state_->ntp_lan_found = {"l0", "l1"};
    state_->config.ntp.lan_pinned = "l1";
    script_.task = {.interval_hours = 6, .registered = true};
    const RecordingCanvas canvas = paint();
    // Looks for Chinese characters in everything drawn, so a label without a translation is caught
    // even if it is missing from the list that follows.
    EXPECT_EQ(testing::han_texts(canvas), std::vector<std::string>{});
    for (const char* text :
         {"Auto Time Sync & Scheduled Task", "Interval: every 6 h ▾", "Task Status: Enabled (every 6 h)",
          "a.ntp   [4 ms · S1 (Primary)]", "b.ntp   [Timeout]", "my.ntp (Custom)   [—]",
          "LAN NTP Servers (click to pin):", "📌 l1   [—]", "t · s · All NTP servers timed out"}) {
        EXPECT_NE(text_call(canvas, text), nullptr) << text;
    }
}

}  // namespace
}  // namespace kx::ui::settings
