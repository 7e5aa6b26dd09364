// The Screenshot page: its layout, the folder, template and format controls with the preview,
// the pen colour swatches and their family, the toggles and sliders, and the English page.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/diagnostics.h"
#include "kx/core/paths.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/settings_window/page_screenshot.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_frame.h"
#include "kx/ui/ui_scale.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

namespace kx::ui::settings {
namespace {

using testing::text_call;

// The page is painted at 980 by 680. Each column is (980 - 58) / 2 = 461 wide, the right one
// starts at 501, and the headings stand at y 86.
constexpr float kU = 980;
constexpr float kV = 680;
constexpr float kTop = 86;
const float kColumn = (kU - 58) / 2;
const float kRightX = 18 + kColumn + 22;

constexpr std::string_view kPngText = "图片格式：PNG（无损，推荐） ▾";
constexpr std::string_view kJpgText = "图片格式：JPG（体积小） ▾";

// Only the folder picker and the prompt are scripted. Both record their question and take the next
// queued answer, so a test checks what was asked as well as what the page stored.
class SettingsScreenshotTest : public ::testing::Test {
protected:
    SettingsScreenshotTest() {
        core::set_diag_log_path(log_dir_ / "diag.log");
        UiScale.store(1.0);
        SettingsServices s;
        s.pick_folder = [this](WindowHandle, std::string_view title) {
            asked_.push_back("folder " + std::string(title));
            return testing::next_answer(folders_);
        };
        // The kind of prompt is logged only for a password, so an expected line without that
        // suffix also proves that an ordinary text prompt was asked for.
        s.prompt_dialog = [this](std::string_view title, std::string_view message, std::string_view default_text,
                                 PromptKind kind) {
            asked_.push_back("prompt " + std::string(title) + "|" + std::string(message) + "|" +
                             std::string(default_text) + (kind == PromptKind::Password ? "|password" : ""));
            return testing::next_answer(prompts_);
        };
        config::AppConfig config = config::AppConfig::make_default();
        config.general.language = "zh-CN";
        state_ = make_settings_state(std::move(config), 1, {}, std::move(s));
    }
    // The log path is released here, before log_dir_ is destroyed with the other members.
    ~SettingsScreenshotTest() override {
        UiScale.store(1.0);
        core::set_diag_log_path(std::nullopt);
    }

    // A reference into the current configuration, so tests use it both to set a value and to read
    // what a command stored.
    config::ScreenshotCfg& shot() { return state_->config.screenshot; }
    std::string pictures() const { return core::path_to_utf8(profile_.path() / "Pictures"); }

    RecordingCanvas paint() {
        RecordingCanvas canvas;
        (void)paint_settings(canvas, *state_, kU, kV);
        return canvas;
    }
    // Returns pointers into the given canvas, which therefore has to outlive them. Matching by
    // prefix is needed for the preview, whose expanded name changes with the time.
    static std::vector<const DrawCall*> texts_starting(const RecordingCanvas& canvas, std::string_view start) {
        std::vector<const DrawCall*> found;
        for (const DrawCall& call : canvas.calls()) {
            if (call.op == DrawOp::Text && call.text.starts_with(start)) {
                found.push_back(&call);
            }
        }
        return found;
    }
    // Finds a button or a slider by its id in the zones the state holds, so a test paints first.
    // Null means that neither carries the id.
    const HitZone* zone(std::string_view id) const {
        for (const HitZone& z : state_->zones) {
            if (button_id(z) == id ||
                (std::holds_alternative<SliderZone>(z.action) && std::get<SliderZone>(z.action).id == id)) {
                return &z;
            }
        }
        return nullptr;
    }
    void expect_rect(std::string_view id, RectF want) const {
        SCOPED_TRACE(std::string(id));
        const HitZone* z = zone(id);
        ASSERT_NE(z, nullptr);
        EXPECT_FLOAT_EQ(z->rect.x, want.x);
        EXPECT_FLOAT_EQ(z->rect.y, want.y);
        EXPECT_FLOAT_EQ(z->rect.w, want.w);
        EXPECT_FLOAT_EQ(z->rect.h, want.h);
    }
    // The single preview line's text.
    std::string preview() {
        // Paints again on each call, so the line reflects the configuration at that moment. The
        // text is returned as a copy because the canvas ends with this function, and a missing
        // line gives an empty string after the failed check.
        const RecordingCanvas canvas = paint();
        const std::vector<const DrawCall*> lines = texts_starting(canvas, "预览：");
        EXPECT_EQ(lines.size(), 1u);
        return lines.empty() ? "" : lines[0]->text;
    }

    kx::testing::TempDir log_dir_{"settings-screenshot-log"};
    kx::testing::TempDir profile_{"settings-screenshot-profile"};
    // The default folder is looked up through USERPROFILE, so it points into a temporary profile.
    // profile_ has to be declared first because its path is read here.
    kx::testing::ScopedEnv profile_env_{"USERPROFILE", core::path_to_utf8(profile_.path())};
    kx::testing::UiLanguageScope chinese_{false};
    // Answers for the folder picker, taken from the front; nullopt is a cancelled dialog.
    std::deque<std::optional<std::string>> folders_;
    std::deque<std::optional<std::string>> prompts_;
    std::vector<std::string> asked_;
    std::unique_ptr<SettingsState> state_;
};

// ---- the painter ----

TEST_F(SettingsScreenshotTest, BothColumnsPlaceTheirControlsInOrder) {
    const RecordingCanvas canvas = paint();
    for (const auto& [text, x, y] :
         {std::tuple{"截图开关与快捷键", 18.0f, kTop}, std::tuple{"保存路径与格式", 18.0f, kTop + 150},
          std::tuple{"标注与行为", kRightX, kTop}}) {
        SCOPED_TRACE(text);
        const DrawCall* heading = text_call(canvas, text);
        ASSERT_NE(heading, nullptr);
        EXPECT_FLOAT_EQ(heading->rect.x, x);
        EXPECT_FLOAT_EQ(heading->rect.y, y);
    }
    expect_rect("s_enabled", {18, kTop + 26, kColumn, 24});
    // The hotkey rows are 32 apart. The box is 461 - 226 = 235 wide and ends at 393, and the
    // button beside it starts at 18 + 461 - 80 = 399, which leaves a gap of 6.
    expect_rect("rec_hk_shot", {158, kTop + 54, kColumn - 226, 26});
    expect_rect("rec_hk_shot_full", {158, kTop + 86, kColumn - 226, 26});
    expect_rect("rec_hk_shot_win", {158, kTop + 118, kColumn - 226, 26});
    expect_rect("hunt_hk_shot_win", {18 + kColumn - 80, kTop + 118, 80, 26});
    // The box ends at 18 + 393 = 411 and the default button starts at 417, again 6 apart, and both
    // are on the same row.
    expect_rect("s_browse_dir", {18, kTop + 196, kColumn - 68, 28});
    // Beside the folder box's field.
    expect_rect("s_default_dir", {18 + kColumn - 62, kTop + 196, 62, 28});
    expect_rect("s_edit_tpl", {18, kTop + 250, kColumn, 28});
    expect_rect("s_fmt_toggle", {18, kTop + 306, 230, 28});
    expect_rect("jpg_q", {18, kTop + 364, kColumn, 20});
    // at(0) throws when no preview is drawn, so the test fails there instead of reading past the
    // end.
    const DrawCall* line = texts_starting(canvas, "预览：").at(0);
    EXPECT_FLOAT_EQ(line->rect.y, kTop + 280);
    EXPECT_FLOAT_EQ(line->rect.h, 18);
    EXPECT_FLOAT_EQ(line->style.size, 10.5f);
    EXPECT_EQ(line->colour, settings_colors(state_->palette).text_muted);

    expect_rect("s_autosave", {kRightX, kTop + 26, kColumn, 24});
    expect_rect("s_copy", {kRightX, kTop + 54, kColumn, 24});
    expect_rect("s_cursor", {kRightX, kTop + 82, kColumn, 24});
    const DrawCall* pen = text_call(canvas, "画笔颜色");
    ASSERT_NE(pen, nullptr);
    EXPECT_FLOAT_EQ(pen->rect.y, kTop + 110);
    expect_rect("s_col_0", {kRightX, kTop + 134, 24, 24});
    // The swatches are 24 wide and 32 apart, so the eighth starts 7 * 32 = 224 into the column.
    expect_rect("s_col_7", {kRightX + 224, kTop + 134, 24, 24});
    expect_rect("annot_w", {kRightX, kTop + 192, kColumn, 20});
    expect_rect("mosaic_b", {kRightX, kTop + 238, kColumn, 20});
    // These three labels are the values of a default configuration: pen width, mosaic block and
    // JPG quality. Changing a default means changing them here.
    EXPECT_NE(text_call(canvas, "7 px"), nullptr);
    EXPECT_NE(text_call(canvas, "12 px"), nullptr);
    EXPECT_NE(text_call(canvas, "92"), nullptr);
    // The page asks for nothing beyond its zones.
    EXPECT_FLOAT_EQ(state_->content_min, 360);
}

TEST_F(SettingsScreenshotTest, TheFolderBoxShowsTheDefaultUntilAFolderIsChosenAndDefaultEmptiesIt) {
    const std::string placeholder = "默认：" + pictures();
    EXPECT_NE(text_call(paint(), placeholder), nullptr);

    // Cancelling must leave both the folder and the status untouched. The question is logged all
    // the same, so the dialog did open.
    folders_ = {std::nullopt};
    settings_on_command(*state_, "s_browse_dir");
    EXPECT_EQ(asked_.back(), "folder 选择截图保存目录");
    EXPECT_EQ(shot().save_dir, "");
    EXPECT_TRUE(state_->status.empty());

    const std::string chosen = core::path_to_utf8(profile_.path() / "shots");
    folders_ = {chosen};
    settings_on_command(*state_, "s_browse_dir");
    EXPECT_EQ(shot().save_dir, chosen);
    RecordingCanvas canvas = paint();
    EXPECT_NE(text_call(canvas, chosen), nullptr);
    EXPECT_EQ(text_call(canvas, placeholder), nullptr);

    // Returning to the default stores an empty string, not the path of the Pictures folder. The
    // placeholder is worked out again when painting.
    settings_on_command(*state_, "s_default_dir");
    EXPECT_EQ(shot().save_dir, "");
    EXPECT_NE(text_call(paint(), placeholder), nullptr);
}

TEST_F(SettingsScreenshotTest, TheFormatButtonAndPreviewFollowTheFormatAndAClickFlipsIt) {
    struct Case {
        const char* format;
        std::string_view button;
        const char* extension;
        const char* after_click;
    };
    // "JPEG" and " jpg " both count as JPG, whatever the case or the spaces, while an unknown or
    // empty format counts as PNG. A click stores the opposite of what is shown, so "gif" is drawn
    // as PNG and becomes "jpg".
    const Case cases[] = {
        {"JPEG", kJpgText, ".jpg", "png"}, {" jpg ", kJpgText, ".jpg", "png"}, {"png", kPngText, ".png", "jpg"},
        {"gif", kPngText, ".png", "jpg"},  {"", kPngText, ".png", "jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("[") + c.format + "]");
        shot().format = c.format;
        const RecordingCanvas canvas = paint();
        EXPECT_NE(text_call(canvas, c.button), nullptr);
        // The other format's label must be absent, or a page that drew both would pass.
        EXPECT_EQ(text_call(canvas, c.button == kJpgText ? kPngText : kJpgText), nullptr);
        EXPECT_TRUE(preview().ends_with(c.extension)) << preview();
        // The quality slider is there in either format.
        EXPECT_NE(zone("jpg_q"), nullptr);
        settings_on_command(*state_, "s_fmt_toggle");
        EXPECT_EQ(shot().format, c.after_click);
    }
}

TEST_F(SettingsScreenshotTest, TheTemplatePromptStoresTheAnswerAsTypedAndCancelKeepsIt) {
    shot().file_name = "shot_{HH}";
    EXPECT_TRUE(preview().starts_with("预览：shot_"));

    // The prompt offers the current template as its default text, which is the last part of the
    // logged line. Cancelling keeps the template and sets no status.
    prompts_ = {std::nullopt};
    settings_on_command(*state_, "s_edit_tpl");
    EXPECT_EQ(asked_.back(), "prompt 文件名模板|支持 {yyyy}{MM}{dd}{HH}{mm}{ss}{fff}/{date}/{time}：|shot_{HH}");
    EXPECT_EQ(shot().file_name, "shot_{HH}");
    EXPECT_TRUE(state_->status.empty());

    // The spaces stay in the configuration, but the preview starts directly with "a b", so
    // trimming belongs to the expansion and not to the storing.
    prompts_ = {"  a b  "};
    settings_on_command(*state_, "s_edit_tpl");
    EXPECT_EQ(shot().file_name, "  a b  ");
    EXPECT_TRUE(preview().starts_with("预览：a b")) << preview();

    // An empty answer is stored; the expansion then falls back to the default name.
    prompts_ = {""};
    settings_on_command(*state_, "s_edit_tpl");
    EXPECT_EQ(shot().file_name, "");
    const std::string line = preview();
    EXPECT_TRUE(line.starts_with("预览：截图_")) << line;
    EXPECT_TRUE(line.ends_with(".png")) << line;
    // The box then shows its placeholder.
    EXPECT_NE(text_call(paint(), "Screenshot_{yyyy}{MM}{dd}_{HH}{mm}{ss}"), nullptr);
}

TEST_F(SettingsScreenshotTest, TheSwatchesFillTheirColoursAndOutlineTheChosenOneIgnoringCase) {
    const Color accent = settings_colors(state_->palette).accent;
    // Collects the x of each outline. The outline is 28 square around a 24 square swatch, so it
    // starts 2 further left and 2 higher: 134 - 2 = 132 below the top of the page.
    const auto outlines = [&](const RecordingCanvas& canvas) {
        std::vector<float> xs;
        for (const DrawCall& call : canvas.calls()) {
            if (call.op == DrawOp::StrokeRoundRect && call.rect.w == 28 && call.rect.h == 28 &&
                call.rect.y == kTop + 132 && call.colour == accent) {
                xs.push_back(call.rect.x);
            }
        }
        return xs;
    };
    const RecordingCanvas canvas = paint();
    // Colours are written with alpha first, then blue, green and red. The first swatch, #E53935,
    // is therefore 0xFF3539E5.
    const Color fills[] = {0xFF3539E5, 0xFF008CFB, 0xFF35D8FD, 0xFF47A043,
                           0xFFE5881E, 0xFFAA248E, 0xFFFFFFFF, 0xFF212121};
    for (std::size_t i = 0; i < 8; ++i) {
        bool filled = false;
        for (const DrawCall& call : canvas.calls()) {
            filled = filled || (call.op == DrawOp::FillRoundRect && call.rect.x == kRightX + 32 * i &&
                                call.rect.y == kTop + 134 && call.rect.w == 24 && call.colour == fills[i]);
        }
        EXPECT_TRUE(filled) << i;
    }
    struct Case {
        const char* color;
        std::vector<float> outlined;
    };
    // The stored colour has to match a preset exactly apart from letter case. "#8e24Aa" outlines
    // the sixth swatch at 501 + 160 - 2 = 659, while a colour outside the presets, or one with a
    // leading space, outlines none.
    const Case cases[] = {
        {"#E53935", {kRightX - 2}}, {"#e53935", {kRightX - 2}}, {"#8e24Aa", {kRightX + 32 * 5 - 2}}, {"#123456", {}},
        {" #E53935", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.color);
        shot().annot_color = c.color;
        EXPECT_EQ(outlines(paint()), c.outlined);
    }
}

TEST_F(SettingsScreenshotTest, EachSwatchAndThePenFamilyStoreOnlyTheirPresets) {
    (void)paint();
    for (std::size_t i = 0; i < 8; ++i) {
        const HitZone* z = zone("s_col_" + std::to_string(i));
        ASSERT_NE(z, nullptr);
        // Set back to a colour that no swatch has before each press, so a press that stored
        // nothing could not pass on the previous round's value.
        shot().annot_color = "#000000";
        EXPECT_EQ(settings_left_press(*state_, {z->rect.x + 12, z->rect.y + 12}), PressOutcome::Command);
        EXPECT_EQ(shot().annot_color, pen_colors()[i]) << i;
    }
    struct Case {
        const char* id;
        const char* stored;
    };
    // The number after the prefix may have a plus sign or leading zeros, so "+2" and "007" select
    // swatches 2 and 7. An index of 8, a missing number, a negative one, trailing letters and 2 to
    // the power 64, which does not fit in 64 bits, all leave the colour as it was.
    const Case cases[] = {
        {"s_col_+2", "#FDD835"}, {"s_col_3", "#43A047"},  {"s_col_007", "#212121"},
        {"s_col_8", "#000000"},  {"s_col_x", "#000000"},  {"s_col_", "#000000"},
        {"s_col_-1", "#000000"}, {"s_col_2x", "#000000"}, {"s_col_18446744073709551616", "#000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        shot().annot_color = "#000000";
        settings_on_command(*state_, c.id);
        EXPECT_EQ(shot().annot_color, c.stored);
    }
}

TEST_F(SettingsScreenshotTest, TheFourCheckboxesFlipTheirSettings) {
    struct Case {
        const char* id;
        bool config::ScreenshotCfg::*field;
    };
    const Case cases[] = {
        {"s_enabled", &config::ScreenshotCfg::enabled},
        {"s_autosave", &config::ScreenshotCfg::auto_save},
        {"s_copy", &config::ScreenshotCfg::copy_to_clipboard},
        {"s_cursor", &config::ScreenshotCfg::include_cursor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The copy of the whole section lets the comparison catch a checkbox that changes a second
        // setting. The first flip goes through a mouse press and the second through the command,
        // and the pair has to restore the start.
        const config::ScreenshotCfg before = shot();
        (void)paint();
        const HitZone* z = zone(c.id);
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(settings_left_press(*state_, {z->rect.x + 4, z->rect.y + 4}), PressOutcome::Command);
        config::ScreenshotCfg want = before;
        want.*c.field = !(before.*c.field);
        EXPECT_EQ(shot(), want);
        settings_on_command(*state_, c.id);
        EXPECT_EQ(shot(), before);
    }
}

TEST_F(SettingsScreenshotTest, SlidersDraggedPastTheirEndsStoreTheirLimits) {
    // The format is PNG throughout, so the test also shows that the quality slider can be moved
    // then and does not switch the format.
    shot().format = "png";
    struct Case {
        const char* id;
        std::int32_t config::ScreenshotCfg::*field;
        std::int32_t low;
        std::int32_t high;
        std::int32_t middle;
    };
    // Each middle is the value at half the track: (4 + 40) / 2 = 22 and (30 + 100) / 2 = 65.
    const Case cases[] = {
        {"mosaic_b", &config::ScreenshotCfg::mosaic_block, 4, 40, 22},
        {"annot_w", &config::ScreenshotCfg::annot_width, 1, 12, 7},  // 6.5 rounds away from zero
        {"jpg_q", &config::ScreenshotCfg::jpg_quality, 30, 100, 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        (void)paint();
        const HitZone* z = zone(c.id);
        ASSERT_NE(z, nullptr);
        const RectF track = std::get<SliderZone>(z->action).track;
        // A press on the track sets the value at once and starts the drag, so the middle is
        // checked before any move.
        ASSERT_EQ(settings_left_press(*state_, {track.x + track.w / 2, z->rect.y + 10}), PressOutcome::SliderDrag);
        EXPECT_EQ(shot().*c.field, c.middle);
        // 300 beyond either end of the track has to give the limit itself, not a value carried on
        // past it.
        EXPECT_TRUE(settings_slider_move(*state_, track.x - 300));
        EXPECT_EQ(shot().*c.field, c.low);
        EXPECT_TRUE(settings_slider_move(*state_, track.x + track.w + 300));
        EXPECT_EQ(shot().*c.field, c.high);
        // The drag is ended before the next slider is pressed, so no case starts with the previous
        // one still held.
        EXPECT_TRUE(settings_end_drags(*state_));
    }
    EXPECT_EQ(shot().format, "png");
}

// ---- English ----

TEST_F(SettingsScreenshotTest, TheEnglishPageHoldsNoChineseButTheStoredTemplate) {
    kx::testing::UiLanguageScope english(true);
    const RecordingCanvas canvas = paint();
    const std::vector<const DrawCall*> previews = texts_starting(canvas, "Preview: ");
    ASSERT_EQ(previews.size(), 1u);
    // The template and its expansion are the user's own text (the default one is Chinese).
    EXPECT_EQ(testing::han_texts(canvas, {shot().file_name, previews[0]->text}), std::vector<std::string>{});
    for (const std::string_view text : {"Screenshot & Hotkeys", "Save Path & Format", "Annotation & Behavior",
                                        "Format: PNG (Lossless) ▾", "Pen Color", "Mosaic Block Size", "Default"}) {
        EXPECT_NE(text_call(canvas, text), nullptr) << text;
    }
    EXPECT_NE(text_call(canvas, "Default: " + pictures()), nullptr);
    shot().format = "jpg";
    EXPECT_NE(text_call(paint(), "Format: JPG (Smaller) ▾"), nullptr);

    // Both dialogs are cancelled because only their English titles and messages are under test.
    // The commands run in this order, and asked_ is compared as a whole.
    prompts_ = {std::nullopt};
    folders_ = {std::nullopt};
    settings_on_command(*state_, "s_edit_tpl");
    settings_on_command(*state_, "s_browse_dir");
    EXPECT_EQ(asked_, (std::vector<std::string>{
                          "prompt Filename Template|Supports {yyyy}{MM}{dd}{HH}{mm}{ss}{fff}/{date}/{time}:|" +
                              shot().file_name,
                          "folder Choose Screenshot Save Folder"}));
}

}  // namespace
}  // namespace kx::ui::settings
