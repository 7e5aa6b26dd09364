// The Date & Weather page: its layout, the switches and cycles, the sliders, and the city picker
// over scripted search hooks (the built-in rows come from the weather's real table).
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/diagnostics.h"
#include "kx/services/weather/city_search.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/settings_window/page_date_weather.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_frame.h"
#include "kx/ui/settings_window/settings_widgets.h"
#include "kx/ui/ui_scale.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

namespace kx::ui::settings {
namespace {

using testing::text_call;

// Drives the settings page through three calls: a paint that records draw calls and fills the
// state's hit zones, a command sent by button id, and a slider drag computed from a painted zone.
// The checks then read the recorded texts and rectangles, the zones, the config and the status
// line. The weather and prompt hooks are replaced by queued answers that log their queries, so the
// order of dialogs and searches can be compared too. Zones exist only after a paint and go stale
// when the state changes, so tests paint again before they look at the new layout.
constexpr float kU = 980;
constexpr float kV = 680;
constexpr float kTop = 86;
// The 58 is the two outer margins of 18 plus the gap of 22, so a column is (980 - 58) / 2 = 461
// wide. The right column then starts at 18 + 461 + 22 = 501 and ends at 962, again 18 from the
// edge.
const float kColumn = (kU - 58) / 2;
const float kRightX = 18 + kColumn + 22;
// Heading, three checkbox rows: the mode and city buttons' y.
const float kButtonsY = kTop + 26 + 3 * 28;
// The city button is 28 high and 6 are left below it: 196 + 34 = 230. Later rows follow at steps
// of 24, being 22 high with a gap of 2.
const float kFirstRowY = kButtonsY + 34;

using weather::CityCandidate;

// Copies each table row into owned strings, so the result can be compared directly with the
// state's list after the page has opened.
std::vector<CityCandidate> builtin_rows(std::string_view query) {
    std::vector<CityCandidate> rows;
    for (const weather::BuiltinCity* row : weather::search_builtin_cities(query)) {
        rows.push_back({std::string(row->code), std::string(row->name), std::string(row->province)});
    }
    return rows;
}

// Answers are queued before a command and taken from the front, one for each hook call. The hooks
// capture this object's address, so it must stay in place and outlive the settings state that
// holds them.
struct Script {
    std::deque<std::optional<std::string>> prompts;
    std::deque<std::vector<CityCandidate>> searches;
    // All hooks append to the same log, which is what lets a test prove that the prompt came
    // before the search, or that neither ran.
    std::vector<std::string> asked;  // "prompt title|message|default", "builtin query", "geocode query"

    SettingsServices services() {
        SettingsServices s;
        // The prompt kind is left unnamed and goes unrecorded, so no test here can notice a change
        // in it.
        s.prompt_dialog = [this](std::string_view title, std::string_view message, std::string_view default_text,
                                 PromptKind) {
            asked.push_back("prompt " + std::string(title) + "|" + std::string(message) + "|" +
                            std::string(default_text));
            return testing::next_answer(prompts);
        };
        s.search_builtin_cities = [this](std::string_view query) {
            asked.push_back("builtin " + std::string(query));
            return builtin_rows(query);
        };
        s.geocode_city = [this](std::string_view query) {
            asked.push_back("geocode " + std::string(query));
            std::vector<CityCandidate> found;
            // A search with nothing queued returns no rows rather than failing, so it looks the
            // same as a scripted search without a match. Tests that care whether it ran look at
            // the log or at the queue's length.
            if (!searches.empty()) {
                found = std::move(searches.front());
                searches.pop_front();
            }
            return found;
        };
        return s;
    }
};

// The index is the last digit of the code and also part of both names, so a check on one row
// identifies it fully: index 5 gives code 101010105. Counts up to 10 keep the codes nine digits
// long.
std::vector<CityCandidate> numbered_cities(int count) {
    std::vector<CityCandidate> cities;
    for (int i = 0; i < count; ++i) {
        cities.push_back({"10101010" + std::to_string(i), "城" + std::to_string(i), "省" + std::to_string(i)});
    }
    return cities;
}

class SettingsDateWeatherTest : public ::testing::Test {
protected:
    // The log path and the UI scale are process-wide, so both are set before the state is built. A
    // scale left over from another test would shift the coordinates that the constants above
    // expect.
    SettingsDateWeatherTest() {
        core::set_diag_log_path(log_dir_ / "diag.log");
        UiScale.store(1.0);
        open(config::AppConfig::make_default());
    }
    ~SettingsDateWeatherTest() override {
        UiScale.store(1.0);
        // The log path is cleared in the destructor's body, which runs before the members are
        // destroyed, so it no longer points into the temporary directory when that goes away.
        core::set_diag_log_path(std::nullopt);
    }

    // Replaces the whole state, so references into the old config and pointers to old zones die
    // here. Without explicit services the scripted ones are used. The language field is
    // overwritten even for the English test, whose texts therefore follow the language scope and
    // not this field.
    void open(config::AppConfig config, std::optional<SettingsServices> services = std::nullopt) {
        config.general.language = "zh-CN";
        state_ = make_settings_state(std::move(config), 7, {}, services ? std::move(*services) : script_.services());
    }
    // Returns the canvas by value, while the zones stay behind in the state. Pointers from
    // text_call point into the canvas, so a test keeps it in a local while it uses them.
    RecordingCanvas paint() {
        RecordingCanvas canvas;
        (void)paint_settings(canvas, *state_, kU, kV);
        return canvas;
    }
    // The pointer refers to an element of the state's zone list, which the next paint rebuilds.
    // Null means the last paint offered no such button.
    const HitZone* zone(std::string_view id) const {
        for (const HitZone& z : state_->zones) {
            if (button_id(z) == id) {
                return &z;
            }
        }
        return nullptr;
    }
    // Slider zones hold their own id inside the action, so the search goes through the variant and
    // not through button_id. The pointer has the same short life as a button zone's.
    const SliderZone* slider(std::string_view id) const {
        for (const HitZone& z : state_->zones) {
            if (const auto* s = std::get_if<SliderZone>(&z.action); s != nullptr && s->id == id) {
                return s;
            }
        }
        return nullptr;
    }
    std::size_t pick_zones() const {
        std::size_t n = 0;
        for (const HitZone& z : state_->zones) {
            n += button_id(z).starts_with("city_pick_") ? 1 : 0;
        }
        return n;
    }
    // The candidate rows' highlights: fills of the row's rectangle.
    static std::vector<float> highlight_rows(const RecordingCanvas& canvas) {
        std::vector<float> ys;
        for (const DrawCall& call : canvas.calls()) {
            if (call.op == DrawOp::FillRoundRect && call.rect.x == kRightX && call.rect.h == 22) {
                ys.push_back(call.rect.y);
            }
        }
        return ys;
    }
    // Uses non-fatal checks, so one failure still reports the other three values. A failure names
    // these lines and not the caller's, which is why loops add a trace with the id.
    static void expect_rect(RectF got, RectF want) {
        EXPECT_FLOAT_EQ(got.x, want.x);
        EXPECT_FLOAT_EQ(got.y, want.y);
        EXPECT_FLOAT_EQ(got.w, want.w);
        EXPECT_FLOAT_EQ(got.h, want.h);
    }

    kx::testing::TempDir log_dir_{"settings-date-weather-log"};
    kx::testing::UiLanguageScope chinese_{false};
    // Declared before the state so that it is destroyed after it; the state's hooks point back
    // into this object.
    Script script_;
    std::unique_ptr<SettingsState> state_;
};

// ---- the painter ----

TEST_F(SettingsDateWeatherTest, BothColumnsLayTheirControlsOutFromThePageTop) {
    const RecordingCanvas canvas = paint();
    const DrawCall* left = text_call(canvas, "日期与待办面板");
    const DrawCall* right = text_call(canvas, "天气与城市（支持地级市与全国县区）");
    ASSERT_TRUE(left && right);
    expect_rect(left->rect, {18, kTop, kColumn, 22});
    expect_rect(right->rect, {kRightX, kTop, kColumn, 22});

    const struct {
        const char* id;
        RectF rect;
    } buttons[] = {
        {"dt_enabled", {18, kTop + 26, kColumn, 24}},
        {"dt_todo_vis", {18, kTop + 54, kColumn, 24}},
        {"dt_holiday", {18, kTop + 82, kColumn, 24}},
        {"dt_mode_cycle", {18, kButtonsY, 200, 28}},
        {"w_wea_enabled", {kRightX, kTop + 26, kColumn, 24}},
        {"dt_lunar", {kRightX, kTop + 54, kColumn, 24}},
        {"dt_show_wea", {kRightX, kTop + 82, kColumn, 24}},
        {"w_city_search", {kRightX, kButtonsY, kColumn, 28}},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.id);
        const HitZone* z = zone(b.id);
        ASSERT_NE(z, nullptr);
        expect_rect(z->rect, b.rect);
    }
    for (const char* label : {"显示日期面板", "显示待办窗口", "法定休息日提示（2025-2027 国办表）", "启用天气数据",
                              "显示农历与节气", "显示 7 天天气条"}) {
        EXPECT_NE(text_call(canvas, label), nullptr) << label;
    }
    // The sliders follow the mode button's 36, each 46 below the one before.
    const DrawCall* scale = text_call(canvas, "面板缩放");
    const DrawCall* across = text_call(canvas, "横向位置");
    const DrawCall* down = text_call(canvas, "纵向位置");
    ASSERT_TRUE(scale && across && down);
    EXPECT_FLOAT_EQ(across->rect.y - scale->rect.y, 46);
    EXPECT_FLOAT_EQ(down->rect.y - across->rect.y, 46);
    // Only a lower bound: the first slider's text must start at 196 + 36 = 232 or below, while the
    // steps of 46 between sliders are exact.
    EXPECT_GE(scale->rect.y, kButtonsY + 36);
    ASSERT_TRUE(slider("dt_scale") && slider("dt_x") && slider("dt_y"));
    EXPECT_EQ(slider("dt_scale")->minimum, 80);
    EXPECT_EQ(slider("dt_scale")->maximum, 240);
    EXPECT_EQ(slider("dt_y")->maximum, 100);
    EXPECT_NE(text_call(canvas, "100%"), nullptr);  // the scale 1.0
    EXPECT_NE(text_call(canvas, "78%"), nullptr);
    EXPECT_NE(text_call(canvas, "2%"), nullptr);  // 1.5 rounds up

    // The switches show their settings.
    state_->config.datetime.enabled = false;
    state_->config.weather.enabled = false;
    const RecordingCanvas off = paint();
    std::size_t ticks = 0;
    for (const DrawCall& call : off.calls()) {
        ticks += call.op == DrawOp::Text && call.text == "✓" ? 1 : 0;
    }
    // Six switches are drawn and a tick appears only for one that is on. Two were just turned off,
    // so 6 - 2 = 4 also proves that the other four are on by default.
    EXPECT_EQ(ticks, 4u);
}

TEST_F(SettingsDateWeatherTest, TheViewButtonAndItsCycleFollowTheMode) {
    const struct {
        const char* mode;
        const char* shown;
        const char* next;
    } cases[] = {
        {"day", "日期显示方式：日视图 ▾", "week"},   {"week", "日期显示方式：周视图 ▾", "month"},
        {"month", "日期显示方式：月视图 ▾", "day"},  {"x", "日期显示方式：日视图 ▾", "day"},
        {"Week", "日期显示方式：日视图 ▾", "day"},   {"", "日期显示方式：日视图 ▾", "day"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        state_->config.datetime.mode = c.mode;
        // The canvas is a temporary that lives to the end of this statement, so the pointer may be
        // compared with null here but not kept.
        EXPECT_NE(text_call(paint(), c.shown), nullptr);
        settings_on_command(*state_, "dt_mode_cycle");
        EXPECT_EQ(state_->config.datetime.mode, c.next);
    }
}

TEST_F(SettingsDateWeatherTest, TheRefreshButtonShowsWholeHoursAndCyclesThroughTheIntervals) {
    const struct {
        double hours;
        const char* shown;
        double next;
    } cases[] = {
        {1, "1", 2},       {2, "2", 3},     {3, "3", 6},      {6, "6", 12},    {12, "12", 24}, {24, "24", 1},
        {6.05, "6", 12},   {5, "5", 6},     {0.5, "0", 6},    {23.95, "23", 1}, {0.91, "0", 2}, {-0.5, "0", 6},
        {1e6, "1000000", 6}, {std::numeric_limits<double>::quiet_NaN(), "0", 6},
        {std::numeric_limits<double>::infinity(), "0", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hours);
        state_->config.weather.refresh_hours = c.hours;
        (void)paint();
        const RecordingCanvas canvas = paint();
        const DrawCall* text = text_call(canvas, std::string("天气预报更新间隔：") + c.shown + " 小时 ▾");
        ASSERT_NE(text, nullptr);
        settings_on_command(*state_, "w_refresh_cycle");
        EXPECT_EQ(state_->config.weather.refresh_hours, c.next);
    }
    // Below the candidate rows, after 6 more.
    state_->city_results = numbered_cities(2);
    (void)paint();
    ASSERT_NE(zone("w_refresh_cycle"), nullptr);
    // Two rows of 24 and the gap of 6 put the button at 230 + 48 + 6 = 284, so it moves with the
    // length of the list.
    expect_rect(zone("w_refresh_cycle")->rect, {kRightX, kFirstRowY + 2 * 24 + 6, 220, 28});
}

TEST_F(SettingsDateWeatherTest, TheSwitchesFlipOnlyTheirOwnSetting) {
    using config::AppConfig;
    const struct {
        const char* id;
        bool (*field)(const AppConfig&);
    } rows[] = {
        {"dt_enabled", [](const AppConfig& c) { return c.datetime.enabled; }},
        {"dt_todo_vis", [](const AppConfig& c) { return c.todos.panel_visible; }},
        {"dt_holiday", [](const AppConfig& c) { return c.datetime.show_holiday; }},
        {"w_wea_enabled", [](const AppConfig& c) { return c.weather.enabled; }},
        {"dt_lunar", [](const AppConfig& c) { return c.datetime.show_lunar; }},
        {"dt_show_wea", [](const AppConfig& c) { return c.datetime.show_weather; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        // A full copy taken before the first click. The second click must bring back an equal
        // config, which also catches a switch that changes a setting outside this table.
        const AppConfig before = state_->config.clone();
        settings_on_command(*state_, row.id);
        EXPECT_NE(row.field(state_->config), row.field(before));
        for (const auto& other : rows) {
            // Compares pointers, not text. That is enough because both come from the same table,
            // where a row's id equals only itself.
            if (other.id != row.id) {
                EXPECT_EQ(other.field(state_->config), other.field(before)) << other.id;
            }
        }
        settings_on_command(*state_, row.id);
        EXPECT_EQ(state_->config, before);
    }
}

TEST_F(SettingsDateWeatherTest, TheSlidersSetScaleInTwentiethsAndThePositionUnrounded) {
    config::DatetimeCfg& dt = state_->config.datetime;
    // Values the sliders have no business with, set beforehand so that the end of the test can
    // show that dragging left them alone.
    dt.anchor = "bl";
    dt.margin_x = 3;
    (void)paint();
    const SliderZone* scale = slider("dt_scale");
    const SliderZone* across = slider("dt_x");
    const SliderZone* down = slider("dt_y");
    ASSERT_TRUE(scale && across && down);
    // Passes the zone's own track and limits along with the pointer's x, so the drags depend on
    // the painted geometry and not on fixed coordinates. No paint may come between, as the three
    // zone pointers are still in use.
    const auto drag = [&](const SliderZone& s, float pointer_x) {
        apply_slider_value(*state_, s.id, s.track.x, s.track.w, pointer_x, s.minimum, s.maximum);
    };
    const RectF t = scale->track;
    // Fifty to the left of the track is held at the minimum: 80 percent becomes a scale of 0.8.
    // Past the right end it stops at 240 percent, or 2.4.
    drag(*scale, t.x - 50);
    EXPECT_EQ(dt.scale, 0.8);
    drag(*scale, t.x + t.w + 50);
    EXPECT_EQ(dt.scale, 2.4);
    // Three tenths of the way from 80 to 240 is 128 percent, and 1.28 * 20 = 25.6 is no whole
    // number. The check below therefore passes only if the value was snapped to a step of 0.05.
    drag(*scale, t.x + t.w * 0.3f);
    const double twentieths = dt.scale * 20;
    EXPECT_NEAR(twentieths, std::round(twentieths), 1e-9) << dt.scale;
    EXPECT_GT(dt.scale, 0.8);
    EXPECT_LT(dt.scale, 2.4);

    const RectF a = across->track;
    drag(*across, a.x + a.w / 3);
    EXPECT_NEAR(dt.x_ratio, 1.0 / 3, 1e-6);
    // A third gives 20 / 3 = 6.67 twentieths, far from a whole number, so a position snapped like
    // the scale would fail here.
    EXPECT_GT(std::fabs(dt.x_ratio * 20 - std::round(dt.x_ratio * 20)), 1e-3);  // not snapped
    drag(*across, a.x + a.w + 9);
    EXPECT_EQ(dt.x_ratio, 1.0);
    drag(*down, down->track.x - 9);
    EXPECT_EQ(dt.y_ratio, 0.0);
    EXPECT_EQ(dt.anchor, "bl");
    EXPECT_EQ(dt.margin_x, 3);
}

// ---- the city picker ----

TEST_F(SettingsDateWeatherTest, OpeningListsTheBuiltInRowsOfTheConfiguredCityHighlighted) {
    // The log still holds what the fixture's constructor caused: opening makes one built-in lookup
    // for the configured city and no geocode call.
    ASSERT_EQ(script_.asked, std::vector<std::string>{"builtin 深圳"});
    EXPECT_EQ(state_->city_query, "深圳");
    ASSERT_EQ(state_->city_results, builtin_rows("深圳"));
    ASSERT_FALSE(state_->city_results.empty());
    const RecordingCanvas canvas = paint();
    EXPECT_NE(text_call(canvas, "当前地区：深圳 — 点击搜索市/县/区"), nullptr);
    const DrawCall* row = text_call(canvas, "深圳 · 广东 (101280601)");
    ASSERT_NE(row, nullptr);
    expect_rect(row->rect, {kRightX + 8, kFirstRowY, kColumn - 16, 22});
    EXPECT_EQ(row->style.size, 11);
    EXPECT_EQ(row->colour, settings_colors(state_->palette).text_secondary);
    ASSERT_NE(zone("city_pick_0"), nullptr);
    expect_rect(zone("city_pick_0")->rect, {kRightX, kFirstRowY, kColumn, 22});
    EXPECT_EQ(highlight_rows(canvas), std::vector<float>{kFirstRowY});
    for (const DrawCall& call : canvas.calls()) {
        if (call.op == DrawOp::FillRoundRect && call.rect.y == kFirstRowY && call.rect.h == 22) {
            // The highlight keeps the accent's lower three bytes and replaces the top byte with
            // 0x28, so it follows the palette while its opacity is fixed.
            EXPECT_EQ(call.colour, (settings_colors(state_->palette).accent & 0x00FFFFFFu) | 0x28000000u);
            EXPECT_EQ(call.radius, 4);
        }
    }

    // Without the weather's hooks the list is empty and the search offers no prompt.
    open(config::AppConfig::make_default(), SettingsServices{.prompt_dialog = script_.services().prompt_dialog.function()});
    EXPECT_TRUE(state_->city_results.empty());
    script_.asked.clear();
    settings_on_command(*state_, "w_city_search");
    // The prompt hook is present here, so the empty log shows that the search hook is checked
    // first: the user is not asked for text that nothing could look up.
    EXPECT_EQ(state_->status, "该功能尚未接入");
    EXPECT_TRUE(script_.asked.empty());
}

TEST_F(SettingsDateWeatherTest, ASearchReplacesTheListAndShowsAtMostSixRows) {
    script_.asked.clear();
    script_.prompts = {std::string(" 海淀 ")};
    script_.searches = {numbered_cities(8)};
    const config::AppConfig before = state_->config.clone();
    settings_on_command(*state_, "w_city_search");
    ASSERT_EQ(script_.asked.size(), 2u);
    EXPECT_EQ(script_.asked[0], "prompt 搜索城市 / 县区|输入地级市、县、区或镇名称（如：海淀、阳朔、昆山、深圳）：|深圳");
    // The text goes to the search untrimmed. The first of the two spaces belongs to the log's
    // prefix, the second to the typed text.
    EXPECT_EQ(script_.asked[1], "geocode  海淀 ");
    EXPECT_EQ(state_->city_query, " 海淀 ");
    EXPECT_EQ(state_->city_results, numbered_cities(8));
    EXPECT_EQ(state_->status, "已找到地区数： 8");
    EXPECT_EQ(state_->config, before);  // a search changes no setting

    const RecordingCanvas canvas = paint();
    // The state keeps all 8 results and only the painter stops at 6, so indexes 6 and 7 get
    // neither a text nor a zone.
    EXPECT_EQ(pick_zones(), 6u);
    EXPECT_EQ(zone("city_pick_6"), nullptr);
    EXPECT_NE(text_call(canvas, "城5 · 省5 (101010105)"), nullptr);
    EXPECT_EQ(text_call(canvas, "城6 · 省6 (101010106)"), nullptr);
    ASSERT_NE(zone("city_pick_5"), nullptr);
    EXPECT_FLOAT_EQ(zone("city_pick_5")->rect.y, kFirstRowY + 5 * 24);
    // None of the numbered rows is the configured city, whose code is still 101280601, so no row
    // is highlighted.
    EXPECT_TRUE(highlight_rows(canvas).empty());

    // The next prompt offers the text as typed.
    script_.prompts = {std::nullopt};
    settings_on_command(*state_, "w_city_search");
    EXPECT_EQ(script_.asked.back(), "prompt 搜索城市 / 县区|输入地级市、县、区或镇名称（如：海淀、阳朔、昆山、深圳）：| 海淀 ");
}

TEST_F(SettingsDateWeatherTest, ASearchWithoutAMatchEmptiesTheListAndKeepsTheCity) {
    script_.prompts = {std::string("zzz")};
    // One queued answer that holds no rows.
    script_.searches = {{}};
    settings_on_command(*state_, "w_city_search");
    EXPECT_TRUE(state_->city_results.empty());
    EXPECT_EQ(state_->city_query, "zzz");
    EXPECT_EQ(state_->status, "未找到匹配地区，请尝试简化名称或检查网络。");
    EXPECT_EQ(state_->config.weather.city, "深圳");
    EXPECT_EQ(state_->config.weather.city_code, "101280601");
    (void)paint();
    EXPECT_EQ(pick_zones(), 0u);
    ASSERT_NE(zone("w_refresh_cycle"), nullptr);
    // With no rows the button moves up to 230 + 6 = 236; no space is kept for the missing list.
    EXPECT_FLOAT_EQ(zone("w_refresh_cycle")->rect.y, kFirstRowY + 6);
}

TEST_F(SettingsDateWeatherTest, APickSetsCodeAndNameAndHighlightsItsRow) {
    script_.prompts = {std::string("深")};
    script_.searches = {{{"geo:22.5431,114.0579", "Shenzhen", "Guangdong · China"},
                         {"101280601", "深圳", "广东"},
                         {"101280800", "佛山", "广东"}}};
    settings_on_command(*state_, "w_city_search");
    // Written straight into the config without a command. The next paint must still mark the third
    // row, at 230 + 48 = 278, so the highlight is worked out from the config while painting and
    // not remembered from a click.
    state_->config.weather.city_code = "101280800";
    state_->config.weather.city = "佛山";
    RecordingCanvas canvas = paint();
    EXPECT_NE(text_call(canvas, "Shenzhen · Guangdong · China (县区/全球)"), nullptr);
    EXPECT_EQ(highlight_rows(canvas), std::vector<float>{kFirstRowY + 2 * 24});

    settings_on_command(*state_, "city_pick_1");
    EXPECT_EQ(state_->config.weather.city_code, "101280601");
    EXPECT_EQ(state_->config.weather.city, "深圳");
    EXPECT_EQ(state_->status, "已选择城市：深圳 (101280601)");
    EXPECT_EQ(state_->city_results.size(), 3u);  // the list stays
    EXPECT_EQ(state_->city_query, "深");
    canvas = paint();
    EXPECT_EQ(highlight_rows(canvas), std::vector<float>{kFirstRowY + 24});
    EXPECT_NE(text_call(canvas, "当前地区：深圳 — 点击搜索市/县/区"), nullptr);

    // A "geo:" code is stored whole; only its row's text hides it.
    settings_on_command(*state_, "city_pick_0");
    EXPECT_EQ(state_->config.weather.city_code, "geo:22.5431,114.0579");
    EXPECT_EQ(state_->config.weather.city, "Shenzhen");
    EXPECT_EQ(state_->status, "已选择城市：Shenzhen (geo:22.5431,114.0579)");
    canvas = paint();
    EXPECT_EQ(highlight_rows(canvas), std::vector<float>{kFirstRowY});
    EXPECT_NE(text_call(canvas, "当前地区：Shenzhen — 点击搜索市/县/区"), nullptr);
}

TEST_F(SettingsDateWeatherTest, AMissingRowAndACancelledPromptChangeNothing) {
    script_.prompts = {std::string("x")};
    script_.searches = {numbered_cities(6)};
    settings_on_command(*state_, "w_city_search");
    const config::AppConfig before = state_->config.clone();
    const std::vector<CityCandidate> rows = state_->city_results;
    state_->status = "keep";
    // The list has 6 rows, so 9 and 6 are past its end. The rest are no valid index: empty,
    // negative, followed by a letter, or too large for an integer. "1x" matters most, since a
    // lenient parser would read it as 1 and pick an existing row.
    for (const char* id : {"city_pick_9", "city_pick_6", "city_pick_", "city_pick_-1", "city_pick_1x",
                           "city_pick_99999999999999999999"}) {
        SCOPED_TRACE(id);
        settings_on_command(*state_, id);
        EXPECT_EQ(state_->config, before);
        EXPECT_EQ(state_->status, "keep");
    }
    script_.prompts = {std::nullopt};
    script_.searches = {{}};
    settings_on_command(*state_, "w_city_search");
    EXPECT_EQ(script_.asked.back(), "prompt 搜索城市 / 县区|输入地级市、县、区或镇名称（如：海淀、阳朔、昆山、深圳）：|x");
    // The search hook removes an answer each time it runs, so the one still queued proves that
    // cancelling stopped before the search.
    EXPECT_EQ(script_.searches.size(), 1u);  // no search ran
    EXPECT_EQ(state_->city_results, rows);
    EXPECT_EQ(state_->city_query, "x");
    EXPECT_EQ(state_->config, before);
    EXPECT_EQ(state_->status, "keep");
    // The last index of the list is a row.
    settings_on_command(*state_, "city_pick_5");
    EXPECT_EQ(state_->config.weather.city_code, "101010105");
}

// ---- English ----

TEST_F(SettingsDateWeatherTest, TheEnglishPageAndItsStatusesHoldNoChinese) {
    // Nested inside the fixture's Chinese scope and destroyed before it, so the two settings are
    // undone in the right order.
    kx::testing::UiLanguageScope english(true);
    config::AppConfig config = config::AppConfig::make_default();
    config.weather.city = "Haidian";
    config.weather.city_code = "geo:39.9597,116.2981";
    config.datetime.mode = "month";
    config.weather.refresh_hours = 12;
    open(std::move(config));
    // Replaces whatever opening listed with rows in Latin letters, one with a "geo:" code and one
    // with a plain code, so both label forms are painted and no city name adds Chinese text of its
    // own.
    state_->city_results = {{"geo:39.9597,116.2981", "Haidian", "Beijing · China"}, {"101010200", "Haidian", "Beijing"}};
    RecordingCanvas canvas = paint();
    EXPECT_EQ(testing::han_texts(canvas), std::vector<std::string>{});
    for (const char* text : {"Date & Todo Panels", "Show Date Panel", "Show Todo Panel",
                             "Official Holiday Badges (2025-2027)", "Date View: Month ▾", "Panel Scale",
                             "Horizontal Position", "Vertical Position", "Weather & Location (Cities & Counties)",
                             "Enable Weather Data", "Show Lunar Calendar & Solar Terms", "Show 7-Day Weather Strip",
                             "Location: Haidian — Search City/County", "Haidian · Beijing · China (County/Geo)",
                             "Haidian · Beijing (101010200)", "Refresh Interval: 12 h ▾"}) {
        EXPECT_NE(text_call(canvas, text), nullptr) << text;
    }
    // The month view was painted above, so these two complete the three view labels.
    for (const char* mode : {"day", "week"}) {
        state_->config.datetime.mode = mode;
        canvas = paint();
        EXPECT_EQ(testing::han_texts(canvas), std::vector<std::string>{}) << mode;
    }

    script_.prompts = {std::string("Kunshan"), std::string("nowhere")};
    // Two answers for two searches: the first holds one row, the second is empty and leads to the
    // status for no match.
    script_.searches = {{{"101190404", "Kunshan", "Jiangsu"}}, {}};
    settings_on_command(*state_, "w_city_search");
    EXPECT_EQ(script_.asked.back(), "geocode Kunshan");
    // Counted from the end because the log also holds the lookup made on opening. The default text
    // is the configured city, as no search has been made yet.
    EXPECT_EQ(script_.asked[script_.asked.size() - 2],
              "prompt Search City / County / District|Enter city, county, or district name:|Haidian");
    EXPECT_EQ(state_->status, "Locations found: 1");
    settings_on_command(*state_, "city_pick_0");
    EXPECT_EQ(state_->status, "Selected city: Kunshan (101190404)");
    settings_on_command(*state_, "w_city_search");
    EXPECT_EQ(state_->status, "No matching location found.");
    // The hook is removed after two searches have used it, so the command must look at the
    // services each time it runs and not rely on what was there when the page opened.
    state_->services.geocode_city = {};
    settings_on_command(*state_, "w_city_search");
    EXPECT_EQ(state_->status, "Not available yet");
}

}  // namespace
}  // namespace kx::ui::settings
