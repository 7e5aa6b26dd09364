#pragma once

// The quick-translate dialog's platform-neutral half: the mode it starts in and its layout. The
// dialog itself runs on a thread of its own (controller/translate_dialog_win.h).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/native/screen.h"
#include "kx/ui/dialogs.h"

namespace kx::app {

inline constexpr int kTranslateAutoId = 601;
inline constexpr int kTranslateZhToEnId = 602;
inline constexpr int kTranslateEnToZhId = 603;
inline constexpr int kTranslateButtonId = 610;
inline constexpr int kTranslateCopyId = 611;
inline constexpr int kTranslateClearId = 612;
inline constexpr int kTranslateInputId = 620;
inline constexpr int kTranslateOutputId = 621;
inline constexpr int kTranslateStatusId = 622;

enum class TranslateControlKind : std::uint8_t {
    FirstRadio,  // starts the radio group
    Radio,
    DefaultButton,
    Button,
    Label,
    InputEdit,
    OutputEdit,
};

enum class TranslateFont : std::uint8_t { Large, Small };

struct TranslateControl {
    int id = 0;  // 0 for the two captions
    TranslateControlKind kind = TranslateControlKind::Label;
    std::string_view text_zh;
    std::string_view text_en;
    ui::ControlBox box;
    TranslateFont font = TranslateFont::Large;
};

struct TranslateDialogLayout {
    ui::ControlBox window;
    int large_font = 0;
    int small_font = 0;
    // In creation order.
    std::vector<TranslateControl> controls;
};

// "zh2en" or "en2zh" when `mode` is exactly one of them, else "auto".
[[nodiscard]] std::string normalize_translate_mode(std::string_view mode);

// The radio button a normalized mode checks.
[[nodiscard]] int translate_mode_button(std::string_view mode);

// `primary` is the primary screen as reported; it is taken as at least 800 x 600. Each length is
// its logical units times clamp(ui_scale, 0.8, 2.0) x system DPI / 96, rounded.
[[nodiscard]] TranslateDialogLayout translate_dialog_layout(double ui_scale,
                                                            std::uint32_t system_dpi,
                                                            core::native::ScreenSize primary);

// The status line's fixed texts.
enum class TranslateStatus : std::uint8_t {
    Hint,         // the source box is blank
    Translating,  // a request was started
    Copied,
    CopyFailed,  // followed by ": " and the clipboard's error
    Cleared,
};

// The text of `status`, by `EnglishUi` now.
[[nodiscard]] std::string_view translate_status_text(TranslateStatus status);

// "中文 → 英文" / "英文 → 中文" (or the English forms) for the two directions, else
// "<source> → <target>".
[[nodiscard]] std::string translation_direction_label(std::string_view source, std::string_view target);

// "✓ 翻译完成 · 中文 → 英文 (Google)" or its English form.
[[nodiscard]] std::string translate_done_text(std::string_view source,
                                              std::string_view target,
                                              std::string_view engine);

// "Velloran · 免费快捷翻译" or its English form, by `EnglishUi` now.
[[nodiscard]] std::string_view translate_dialog_title();

}  // namespace kx::app
