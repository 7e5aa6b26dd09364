// The Search page's right column: the popup's window rules and the index's skip rules.
#include "kx/ui/settings_window/page_search_rules.h"

#include <algorithm>
#include <optional>
#include <string>

#include "kx/core/language.h"
#include "kx/core/text.h"
#include "kx/ui/settings_window/settings_utilities.h"
#include "kx/ui/settings_window/settings_widgets.h"
#include "page_search_rules_internal.h"

namespace kx::ui::settings {

namespace {

using language::tr;

constexpr std::size_t kShownTagLines = 3;
constexpr Color kTagFillAlpha = 0x1A000000;
constexpr Color kTagStrokeAlpha = 0x5F000000;

Color with_alpha(Color colour, Color alpha) {
    return (colour & 0x00FFFFFF) | alpha;
}

TextStyle plain(float size, FontWeight weight = FontWeight::Normal) {
    return {.size = size, .weight = weight, .align = TextAlign::Leading, .vcentre = true, .wrap = false};
}

void quicklook_row(Canvas& canvas, SettingsState& state, float x, float& y, float w) {
    const SettingsColors colors = settings_colors(state.palette);
    config::SearchCfg& search = state.config.search;
    const float right = x + w;
    const bool has_dir = !search.quicklook_dir.empty();
    const std::optional<std::string> found =
        state.services.find_quicklook ? state.services.find_quicklook(search.quicklook_dir) : std::nullopt;
    if (!found) {
        canvas.draw_text(tr("未在系统中搜索到 QuickLook（若已安装绿色版可手动指定目录）"), {x, y, w - 94, 22},
                         plain(10.5f), colors.text_muted);
        draw_settings_button(canvas, state, "sr_ql_dir", tr("指定目录…"), ButtonStyle::Secondary,
                             {right - 88, y - 1, 84, 22});
        y += 26;
        return;
    }
    draw_checkbox_row(canvas, state, "sr_quicklook", tr("空格键使用 QuickLook 并排预览（未运行则自启）"),
                      search.use_quicklook, x, y, w);
    const bool running = state.services.quicklook_running && state.services.quicklook_running();
    const std::string line = core::fill_template("{} · {}", {running ? tr("运行中") : tr("未运行·将自动启动"), *found});
    canvas.draw_text(line, {x + 22, y, std::max(120.0f, has_dir ? w - 140 : w - 86), 20}, plain(10.5f),
                     colors.text_muted);
    draw_settings_button(canvas, state, "sr_ql_dir", tr("改目录…"), ButtonStyle::Secondary,
                         {has_dir ? right - 134 : right - 78, y - 2, 74, 22});
    if (has_dir) {
        draw_settings_button(canvas, state, "sr_ql_dir_clear", tr("清除"), ButtonStyle::Secondary,
                             {right - 54, y - 2, 50, 22});
    }
    y += 26;
}

std::string tags_heading(std::size_t count, std::size_t lines, std::uint64_t first_line) {
    if (lines < 4) {
        return core::fill_template("{} ({})", {tr("已跳过后缀（点标签可移除）"), std::to_string(count)});
    }
    const std::uint64_t last = std::min<std::uint64_t>(lines, first_line + kShownTagLines);
    return core::fill_template("{} ({} · {}-{})", {tr("已跳过后缀"), std::to_string(count),
                                                   std::to_string(first_line + 1), std::to_string(last)});
}

void tag_box(Canvas& canvas, SettingsState& state, float x, float& y, float w) {
    const SettingsColors colors = settings_colors(state.palette);
    const std::vector<std::string>& extensions = state.config.search.skip_exts;
    const std::vector<std::vector<ExtensionTag>> lines = layout_extension_tags(extensions, w);
    const std::uint64_t last_first = lines.size() > kShownTagLines ? lines.size() - kShownTagLines : 0;
    state.ext_scroll = std::min(state.ext_scroll, last_first);

    const float right = x + w;
    canvas.draw_text(tags_heading(extensions.size(), lines.size(), state.ext_scroll), {x, y, w - 140, 22},
                     plain(11.5f, FontWeight::Semibold), colors.text);
    draw_settings_button(canvas, state, "sr_add_ext", tr("+ 添加后缀"), ButtonStyle::Secondary,
                         {right - 138, y, 80, 22});
    draw_settings_button(canvas, state, "sr_ext_up", "▲", ButtonStyle::Secondary, {right - 54, y, 25, 22});
    draw_settings_button(canvas, state, "sr_ext_dn", "▼", ButtonStyle::Secondary, {right - 26, y, 26, 22});

    const float box = y + 26;
    canvas.fill_round_rect({x, box, w, 80}, 6, colors.surface);
    canvas.stroke_round_rect({x, box, w, 80}, 6, colors.border, 1, StrokeDash::Solid);
    if (extensions.empty()) {
        canvas.draw_text(tr("未设置跳过后缀（索引所有扩展名；可勾选下方预设或点 + 添加）"),
                         {x + 10, box + 10, w - 20, 22}, plain(11), colors.text_muted);
    }
    const std::size_t first = static_cast<std::size_t>(state.ext_scroll);
    for (std::size_t k = 0; k < kShownTagLines && first + k < lines.size() && !extensions.empty(); ++k) {
        const float line_y = box + 6 + 24 * static_cast<float>(k);
        float tag_x = x + 7;
        for (const ExtensionTag& tag : lines[first + k]) {
            const RectF rect{tag_x, line_y, tag.width, 20};
            canvas.fill_round_rect(rect, 10, with_alpha(colors.accent, kTagFillAlpha));
            canvas.stroke_round_rect(rect, 10, with_alpha(colors.accent, kTagStrokeAlpha), 1, StrokeDash::Solid);
            canvas.draw_text(core::fill_template("{} ×", {tag.text}), {tag_x + 2, line_y, tag.width - 4, 20},
                             {.size = 10.5f, .align = TextAlign::Centre, .vcentre = true}, colors.accent_strong);
            state.zones.push_back({ButtonZone{"sr_del_ext_" + std::to_string(tag.index)}, rect});
            tag_x += tag.width + 5;
        }
    }
    y = box + 90;
}

std::string joined(std::span<const std::string> texts) {
    std::string out;
    for (const std::string& text : texts) {
        out += out.empty() ? text : " " + text;
    }
    return out;
}

void skip_rows(Canvas& canvas, SettingsState& state, float x, float& y, float w) {
    const SettingsColors colors = settings_colors(state.palette);
    const config::SearchCfg& search = state.config.search;
    canvas.draw_text(tr("常用跳过类型（一键勾选 / 取消，实时同步上方列表）："), {x, y, w, 20}, plain(11.5f),
                     colors.text_secondary);
    y += 22;
    const std::span<const search_rules::SkipPreset> presets = search_rules::skip_presets();
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const search_rules::SkipPreset& preset = presets[i];
        const bool checked = all_listed_ignore_case(preset.extensions, search.skip_exts);
        draw_checkbox_row(canvas, state, "sr_extp_" + std::to_string(i),
                          core::fill_template("{} ({})", {tr(preset.name), joined(preset.extensions)}), checked, x, y,
                          w);
    }
    y += 4;
    canvas.draw_text(tr("跳过常见噪音文件名："), {x, y, w, 20}, plain(11.5f), colors.text_secondary);
    for (std::size_t i = 0; i < search_rules::kNoiseNames.size(); ++i) {
        const std::string_view name = search_rules::kNoiseNames[i];
        float row_y = y + 24;
        draw_checkbox_row(canvas, state, "sr_namep_" + std::to_string(i), name,
                          position_ignore_case(search.skip_names, name).has_value(), x + 104 * static_cast<float>(i),
                          row_y, 102);
    }
}

}  // namespace

float extension_tag_width(std::string_view extension) {
    const auto characters = std::count_if(extension.begin(), extension.end(),
                                          [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    return std::clamp(28 + 7.2f * static_cast<float>(characters), 46.0f, 140.0f);
}

std::vector<std::vector<ExtensionTag>> layout_extension_tags(std::span<const std::string> extensions, float width) {
    std::vector<std::vector<ExtensionTag>> lines(1);
    float running = 0;
    for (std::size_t i = 0; i < extensions.size(); ++i) {
        const float tag = extension_tag_width(extensions[i]);
        if (!lines.back().empty() && running + tag > width - 14) {
            lines.emplace_back();
            running = 0;
        }
        lines.back().push_back({extensions[i], i, tag});
        running += tag + 5;
    }
    return lines;
}

void page_search_rules(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width) {
    config::AppConfig& c = state.config;
    const float x = right_x;
    float y = top_y;
    draw_section_heading(canvas, state, tr("窗口与过滤规则"), x, y, width);
    draw_checkbox_row(canvas, state, "sr_outside", tr("点浮窗外面自动关闭"), c.search.close_on_outside_click, x, y,
                      width);
    quicklook_row(canvas, state, x, y, width);
    draw_hotkey_box(canvas, state, "hk_search", tr("备用全局快捷键"), x, y, width);
    tag_box(canvas, state, x, y, width);
    skip_rows(canvas, state, x, y, width);
}

}  // namespace kx::ui::settings
