#include "controller/translate_dialog.h"

#include <algorithm>

#include "kx/core/language.h"

namespace kx::app {

namespace {

constexpr int kWidthUnits = 600;
constexpr int kHeightUnits = 480;
constexpr int kScreenMarginX = 32;
constexpr int kScreenMarginY = 48;

}  // namespace

std::string normalize_translate_mode(std::string_view mode) {
    if (mode == "zh2en" || mode == "en2zh") {
        return std::string(mode);
    }
    return "auto";
}

int translate_mode_button(std::string_view mode) {
    if (mode == "zh2en") {
        return kTranslateZhToEnId;
    }
    if (mode == "en2zh") {
        return kTranslateEnToZhId;
    }
    return kTranslateAutoId;
}

TranslateDialogLayout translate_dialog_layout(double ui_scale,
                                              std::uint32_t system_dpi,
                                              core::native::ScreenSize primary) {
    const double s = ui::dialog_scale(ui_scale, system_dpi);
    const auto r = [s](int units) { return ui::scaled_length(s, units); };
    const core::native::ScreenSize screen = core::native::clamp_primary_size(primary);
    TranslateDialogLayout layout;
    const int width = std::min(r(kWidthUnits), screen.width - kScreenMarginX);
    const int height = std::min(r(kHeightUnits), screen.height - kScreenMarginY);
    layout.window = {
        .x = (screen.width - width) / 2, .y = (screen.height - height) / 2, .width = width, .height = height};
    layout.large_font = r(15);
    layout.small_font = r(13);

    const int m = r(16);
    const int w = width - 2 * m - r(12);
    const int right = m + w;
    using K = TranslateControlKind;
    using F = TranslateFont;
    layout.controls = {
        {kTranslateAutoId,
         K::FirstRadio,
         "智能识别 (中↔英)",
         "Smart Auto (ZH↔EN)",
         {m, r(14), r(168), r(26)},
         F::Large},
        {kTranslateZhToEnId, K::Radio, "中 → 英", "ZH → EN", {m + r(174), r(14), r(96), r(26)}, F::Large},
        {kTranslateEnToZhId, K::Radio, "英 → 中", "EN → ZH", {m + r(274), r(14), r(96), r(26)}, F::Large},
        {kTranslateButtonId, K::DefaultButton, "翻译", "Translate", {right - r(186), r(11), r(78), r(30)}, F::Large},
        {kTranslateCopyId, K::Button, "复制译文", "Copy", {right - r(102), r(11), r(102), r(30)}, F::Large},
        {0,
         K::Label,
         "原文（Ctrl+Enter 快速翻译）",
         "Source Text (Ctrl+Enter to translate)",
         {m, r(50), w - r(72), r(20)},
         F::Small},
        {kTranslateClearId, K::Button, "清空", "Clear", {right - r(64), r(46), r(64), r(24)}, F::Small},
        {kTranslateInputId, K::InputEdit, "", "", {m, r(74), w, r(146)}, F::Large},
        {0, K::Label, "译文结果", "Translation Result", {m, r(230), w, r(20)}, F::Small},
        {kTranslateOutputId, K::OutputEdit, "", "", {m, r(254), w, r(146)}, F::Large},
        {kTranslateStatusId,
         K::Label,
         "免费免 API Key · 自动智能中英互译（Google / MyMemory 双通道兜底）",
         "Free & No API Key · Smart ZH↔EN (Google / MyMemory fallback)",
         {m, r(410), w, r(24)},
         F::Small},
    };
    return layout;
}

std::string_view translate_dialog_title() {
    return language::EnglishUi.load() ? "Velloran · Free Quick Translate" : "Velloran · 免费快捷翻译";
}

std::string_view translate_status_text(TranslateStatus status) {
    const bool english = language::EnglishUi.load();
    switch (status) {
        case TranslateStatus::Hint:
            return english ? "Enter or paste text to translate (Ctrl+Enter)"
                           : "请输入或粘贴需要翻译的文本（Ctrl+Enter 快速翻译）";
        case TranslateStatus::Translating:
            return english ? "Translating, please wait…" : "正在翻译中，请稍候…";
        case TranslateStatus::Copied:
            return english ? "✓ Translation copied to clipboard" : "✓ 已复制译文到剪贴板";
        case TranslateStatus::CopyFailed:
            return english ? "Copy failed" : "复制失败";
        case TranslateStatus::Cleared:
            return english ? "Cleared; enter text to translate" : "已清空，请输入需要翻译的内容";
    }
    return {};
}

std::string translation_direction_label(std::string_view source, std::string_view target) {
    const bool english = language::EnglishUi.load();
    if (source == "en" && target == "zh-CN") {
        return english ? "English → Chinese" : "英文 → 中文";
    }
    if (source == "zh-CN" && target == "en") {
        return english ? "Chinese → English" : "中文 → 英文";
    }
    return std::string(source) + " → " + std::string(target);
}

std::string translate_done_text(std::string_view source, std::string_view target, std::string_view engine) {
    const std::string_view done = language::EnglishUi.load() ? "✓ Done" : "✓ 翻译完成";
    return std::string(done) + " · " + translation_direction_label(source, target) + " (" + std::string(engine) + ")";
}

}  // namespace kx::app
