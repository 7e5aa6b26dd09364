#include "kx/ui/screenshot_window/session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "kx/core/diagnostics.h"
#include "kx/core/language.h"
#include "kx/core/palette.h"
#include "kx/core/paths.h"
#include "kx/core/screenshot/files.h"
#include "kx/core/text.h"

namespace kx::ui::screenshot_window {

namespace {

constexpr Color kDim = 0x70000000;
constexpr Color kSelectionLine = 0xFFED802F;
constexpr Color kHandleFill = 0xFFFFFFFF;
constexpr Color kLabelBox = 0xC81E1612;
constexpr Color kLabelText = 0xFFFAF4F0;
constexpr Color kHintBox = 0x001E1612;
constexpr Color kHintText = 0x00FAF4F0;
constexpr Color kDefaultAnnotationColour = 0xFF3539E5;  // "#E53935"
constexpr float kLabelWidth = 180;
constexpr float kLabelHeight = 22;

std::string_view pick(std::string_view zh, std::string_view en) {
    return language::EnglishUi.load() ? en : zh;
}

void dim_outside(Canvas& canvas, const Selection& s, float width, float height) {
    canvas.fill_rect({0, 0, width, s.y}, kDim);
    canvas.fill_rect({0, s.y + s.h, width, std::max(0.0f, height - s.y - s.h)}, kDim);
    canvas.fill_rect({0, s.y, s.x, s.h}, kDim);
    canvas.fill_rect({s.x + s.w, s.y, std::max(0.0f, width - s.x - s.w), s.h}, kDim);
}

void paint_selection(Canvas& canvas, const Selection& s, const core::screenshot::CaptureRect& capture) {
    dim_outside(canvas, s, static_cast<float>(capture.w), static_cast<float>(capture.h));
    canvas.stroke_round_rect({s.x, s.y, s.w, s.h}, 0, kSelectionLine, 1.5f, StrokeDash::Solid);
    for (const RectF& handle : selection_handles(s)) {
        canvas.fill_rect(handle, kHandleFill);
        canvas.stroke_round_rect(handle, 0, kSelectionLine, 1, StrokeDash::Solid);
    }
    const RectF box = size_label_box(s);
    canvas.fill_round_rect(box, 4, kLabelBox);
    canvas.draw_text(size_label_text(s, capture), {box.x + 6, box.y, 168, box.h},
                     {.size = 11, .weight = FontWeight::Normal, .align = TextAlign::Leading, .vcentre = true},
                     kLabelText);
}

void paint_hint(Canvas& canvas, const SessionPaint& paint) {
    const double f = fade_opacity(paint.age_seconds);
    const float size = hint_text_size(static_cast<std::uint32_t>(paint.capture.h));
    const float box_w = (paint.english ? 450.0f : 360.0f) * size / 12;
    const float box_h = 34.0f * size / 12;
    const RectF box{(static_cast<float>(paint.capture.w) - box_w) / 2,
                    (static_cast<float>(paint.capture.h) - box_h) / 2, box_w, box_h};
    canvas.fill_round_rect(box, 8, kHintBox | (faded_alpha(f, 210) << 24));
    const std::string_view text = paint.english
                                      ? "Drag to select area · Ctrl+A fullscreen · Right-click / Esc to cancel"
                                      : "左键拖动框选截图区域 · Ctrl+A 全屏 · 右键/Esc 退出";
    canvas.draw_text(text, {box.x + 12, box.y, box.w - 24, box.h},
                     {.size = size, .weight = FontWeight::Normal, .align = TextAlign::Centre, .vcentre = true},
                     kHintText | (faded_alpha(f, 255) << 24));
}

// The warning of a failed copy, encoding or write; the session stays open after it.
void warn_failed(const SessionServices& services, std::string_view error) {
    if (services.warning_box) {
        services.warning_box(pick("截图失败", "Screenshot Failed"), error);
    }
}

std::expected<void, std::string> copy_rendered(const SessionServices& services, const RenderedImage& image) {
    if (!services.copy_image) {
        return std::unexpected(std::string("copy_image_to_clipboard not available"));
    }
    return services.copy_image(image.width, image.height, image.pixels);
}

OcrResult recognise(const SessionServices& services, const RenderedImage& image) {
    if (!services.recognise) {
        core::diag_log("screenshot: ocr_image not available");
        return std::unexpected(OcrError{OcrErrorKind::NoEngine, {}});
    }
    return services.recognise(image.width, image.height, image.pixels);
}

// None for the save dialog's path when it has no extension.
std::optional<std::string> extension_format(const std::filesystem::path& path) {
    std::string ext = core::path_to_utf8(path.extension());
    if (ext.size() < 2) {
        return std::nullopt;
    }
    return ext.substr(1);
}

// The start of both OCR commands: the image, the session ended and its window hidden.
std::optional<OcrResult> start_recognition(SessionModel& model,
                                           const SessionServices& services,
                                           const std::function<void()>& hide_window) {
    commit_text_box(model, services);
    const std::optional<RenderedImage> image = render_selection(model, services);
    if (!image) {
        return std::nullopt;
    }
    model.done = true;
    if (hide_window) {
        hide_window();
    }
    return recognise(services, *image);
}

void offer_language_settings(const SessionServices& services, std::string_view title, std::string_view text) {
    if (services.confirm_box && services.confirm_box(title, text) && services.open_language_settings) {
        services.open_language_settings();
    }
}

}  // namespace

std::array<RectF, 8> selection_handles(const Selection& s) {
    const float half = kHandleSize / 2;
    const float left = s.x;
    const float mid_x = s.x + s.w / 2;
    const float right = s.x + s.w;
    const float top = s.y;
    const float mid_y = s.y + s.h / 2;
    const float bottom = s.y + s.h;
    const auto at = [half](float cx, float cy) { return RectF{cx - half, cy - half, kHandleSize, kHandleSize}; };
    return {at(left, top),     at(mid_x, top),    at(right, top),   at(right, mid_y),
            at(right, bottom), at(mid_x, bottom), at(left, bottom), at(left, mid_y)};
}

std::optional<std::size_t> handle_at(const Selection& s, PointF p) {
    if (!s.present) {
        return std::nullopt;
    }
    const std::array<RectF, 8> handles = selection_handles(s);
    for (std::size_t i = 0; i < handles.size(); ++i) {
        const RectF& r = handles[i];
        if (p.x >= r.x && p.x <= r.x + r.w && p.y >= r.y && p.y <= r.y + r.h) {
            return i;
        }
    }
    return std::nullopt;
}

bool selection_contains(const Selection& s, PointF p) {
    return s.present && p.x >= s.x && p.x <= s.x + s.w && p.y >= s.y && p.y <= s.y + s.h;
}

PressKind press_selection(SelectionState& state, PointF p) {
    if (const std::optional<std::size_t> handle = handle_at(state.selection, p)) {
        state.drag_mode = DragMode::Resizing;
        state.handle_index = *handle;
        state.drag_start = p;
        return PressKind::Resize;
    }
    if (selection_contains(state.selection, p)) {
        state.drag_mode = DragMode::Moving;
        state.drag_start = p;
        state.move_origin = {state.selection.x, state.selection.y};
        return PressKind::Move;
    }
    state.selection = {.present = true, .x = p.x, .y = p.y, .w = 0, .h = 0};
    state.drag_mode = DragMode::Selecting;
    state.drag_start = p;
    return PressKind::NewSelection;
}

namespace {

void resize_by_handle(Selection& s, std::size_t handle, PointF p) {
    float left = s.x;
    float top = s.y;
    float right = s.x + s.w;
    float bottom = s.y + s.h;
    // Handles 0..7 from the top-left corner clockwise.
    constexpr bool moves_left[8] = {true, false, false, false, false, false, true, true};
    constexpr bool moves_top[8] = {true, true, true, false, false, false, false, false};
    constexpr bool moves_right[8] = {false, false, true, true, true, false, false, false};
    constexpr bool moves_bottom[8] = {false, false, false, false, true, true, true, false};
    left = moves_left[handle] ? p.x : left;
    top = moves_top[handle] ? p.y : top;
    right = moves_right[handle] ? p.x : right;
    bottom = moves_bottom[handle] ? p.y : bottom;
    s.x = std::min(left, right);
    s.y = std::min(top, bottom);
    s.w = std::max(std::abs(right - left), kMinResizedSide);
    s.h = std::max(std::abs(bottom - top), kMinResizedSide);
}

}  // namespace

bool drag_selection(SelectionState& state, PointF p, float image_width, float image_height) {
    Selection& s = state.selection;
    switch (state.drag_mode) {
        case DragMode::Selecting:
            s.x = std::min(state.drag_start.x, p.x);
            s.y = std::min(state.drag_start.y, p.y);
            s.w = std::abs(p.x - state.drag_start.x);
            s.h = std::abs(p.y - state.drag_start.y);
            return true;
        case DragMode::Moving:
            if (!s.present) {
                return false;
            }
            s.x = std::min(std::max(0.0f, p.x + state.move_origin.x - state.drag_start.x),
                           std::max(0.0f, image_width - s.w));
            s.y = std::min(std::max(0.0f, p.y + state.move_origin.y - state.drag_start.y),
                           std::max(0.0f, image_height - s.h));
            return true;
        case DragMode::Resizing:
            if (!s.present) {
                return false;
            }
            resize_by_handle(s, state.handle_index, p);
            return true;
        case DragMode::Drawing:
            return true;
        case DragMode::None:
            return false;
    }
    return false;
}

bool release_selection(SelectionState& state) {
    if (state.drag_mode == DragMode::None) {
        return false;
    }
    state.drag_mode = DragMode::None;
    return true;
}

void select_all(SelectionState& state, float image_width, float image_height) {
    state.selection = {.present = true, .x = 0, .y = 0, .w = image_width, .h = image_height};
}

std::optional<CropBox> selection_crop(const Selection& s, std::uint32_t image_width, std::uint32_t image_height) {
    if (!s.present) {
        return std::nullopt;
    }
    const long long x = std::llround(s.x);
    const long long y = std::llround(s.y);
    const long long w = std::max(0LL, std::llround(s.w));
    const long long h = std::max(0LL, std::llround(s.h));
    const long long left = std::max(x, 0LL);
    const long long top = std::max(y, 0LL);
    const long long width = std::min(std::max(0LL, static_cast<long long>(image_width) - left), w);
    const long long height = std::min(std::max(0LL, static_cast<long long>(image_height) - top), h);
    if (width < 2 || height < 2) {
        return std::nullopt;
    }
    return CropBox{static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(width),
                   static_cast<std::uint32_t>(height)};
}

float hint_text_size(std::uint32_t image_height) {
    if (image_height > 1999) {
        return 16;
    }
    return image_height > 1299 ? 14 : 12;
}

std::uint32_t faded_alpha(double opacity, double full) {
    return static_cast<std::uint32_t>(std::clamp(std::round(full * opacity), 0.0, 255.0));
}

RectF size_label_box(const Selection& s) {
    return {s.x, s.y >= 28 ? s.y - 26 : s.y + 4, kLabelWidth, kLabelHeight};
}

std::string size_label_text(const Selection& s, const core::screenshot::CaptureRect& capture) {
    const auto whole = [](double v) { return std::to_string(std::llround(v)); };
    return core::fill_template(
        "{} × {} ({}, {})", {whole(s.w), whole(s.h), whole(capture.x + double{s.x}), whole(capture.y + double{s.y})});
}

void paint_session(Canvas& canvas, const SessionPaint& paint) {
    const float width = static_cast<float>(paint.capture.w);
    const float height = static_cast<float>(paint.capture.h);
    SessionModel* model = paint.model;
    const SelectionState& state = model != nullptr ? model->selection : *paint.state;
    const Selection& s = state.selection;
    if (model != nullptr) {
        for (const Annotation& a : model->annotations) {
            draw_annotation(canvas, model->image, a, &model->mosaic_cache);
        }
        draw_annotation(canvas, model->image, model->drawing, &model->mosaic_cache);
        model->mosaic_cache.sweep();
        model->zones = {};
    }
    if (!s.present) {
        canvas.fill_rect({0, 0, width, height}, kDim);
        if (paint.age_seconds < 5.0) {
            paint_hint(canvas, paint);
        }
        return;
    }
    if (s.w <= 1 || s.h <= 1) {
        canvas.fill_rect({0, 0, width, height}, kDim);
        return;
    }
    paint_selection(canvas, s, paint.capture);
    if (model != nullptr && state.drag_mode != DragMode::Selecting) {
        model->zones = paint_annotation_toolbar(canvas, {.selection = {s.x, s.y, s.w, s.h},
                                                         .window_width = width,
                                                         .window_height = height,
                                                         .scale = paint.toolbar_scale,
                                                         .english = paint.english,
                                                         .tool = model->tool,
                                                         .width = model->width,
                                                         .colour_name = model->colour_name});
    }
}

SessionModel make_session_model(const config::ScreenshotCfg& settings, core::screenshot::CapturedImage image) {
    SessionModel model;
    model.settings = settings;
    model.image = std::move(image);
    model.colour_name = settings.annot_color;
    model.colour = palette::parse_hex_color(settings.annot_color).value_or(kDefaultAnnotationColour);
    model.width = std::clamp(settings.annot_width, 1, 12);
    return model;
}

ScreenshotSessionOutcome session_outcome(const SessionModel& model) {
    return {.annot_color = model.colour_name,
            .translate_text = model.translate_text,
            .annot_width = model.width,
            .hide_ocr_tip = model.hide_ocr_tip};
}

void copy_selection(SessionModel& model, const SessionServices& services) {
    commit_text_box(model, services);
    const std::optional<RenderedImage> image = render_selection(model, services);
    if (!image) {
        return;
    }
    if (std::expected<void, std::string> copied = copy_rendered(services, *image); !copied) {
        warn_failed(services, copied.error());
        return;
    }
    model.done = true;
}

void save_selection_as(SessionModel& model, const SessionServices& services) {
    commit_text_box(model, services);
    const std::optional<RenderedImage> image = render_selection(model, services);
    if (!image || !services.save_dialog) {
        return;
    }
    const SaveDialogRequest request{.file_name = core::screenshot::screenshot_file_name(model.settings),
                                    .jpeg_first = core::screenshot::is_jpeg_format(model.settings.format)};
    const std::optional<std::filesystem::path> path = services.save_dialog(request);
    if (!path) {
        return;
    }
    const std::string format = extension_format(*path).value_or(model.settings.format);
    std::expected<std::vector<std::uint8_t>, std::string> bytes =
        core::screenshot::encode_image(image->width, image->height, image->pixels, format, model.settings.jpg_quality);
    if (!bytes) {
        warn_failed(services, bytes.error());
        return;
    }
    std::expected<void, std::string> written = services.write_file
                                                   ? services.write_file(*path, *bytes)
                                                   : std::unexpected(std::string("write_file not available"));
    if (!written) {
        warn_failed(services, written.error());
        return;
    }
    model.done = true;
}

void finish_selection(SessionModel& model, const SessionServices& services) {
    commit_text_box(model, services);
    const std::optional<RenderedImage> image = render_selection(model, services);
    if (!image) {
        model.done = true;
        return;
    }
    const config::ScreenshotCfg& s = model.settings;
    if (!s.copy_to_clipboard && !s.auto_save) {
        save_selection_as(model, services);
        return;
    }
    bool delivered = false;
    if (s.copy_to_clipboard) {
        std::expected<void, std::string> copied = copy_rendered(services, *image);
        delivered = copied.has_value();
        if (!copied) {
            warn_failed(services, copied.error());
        }
    }
    if (s.auto_save) {
        std::expected<std::filesystem::path, std::string> saved =
            services.save_screenshot ? services.save_screenshot(image->width, image->height, image->pixels, s)
                                     : std::unexpected(std::string("save_screenshot not available"));
        delivered = delivered || saved.has_value();
        if (!saved) {
            warn_failed(services, saved.error());
        }
    }
    model.done = delivered;
}

void ocr_selection(SessionModel& model, const SessionServices& services, const std::function<void()>& hide_window) {
    const std::optional<OcrResult> result = start_recognition(model, services, hide_window);
    if (!result) {
        return;
    }
    if (!*result) {
        if (result->error().kind == OcrErrorKind::NoEngine) {
            offer_language_settings(services, "缺少系统 OCR 语言包",
                                    "本机未安装 Windows 离线 OCR 语言包。\n"
                                    "是否现在打开 Windows「语言和区域」设置页安装中文/英文语言包？");
        } else if (services.warning_box) {
            services.warning_box("识字失败", result->error().message);
        }
        return;
    }
    const std::string& text = **result;
    if (core::trim_ascii(text).empty()) {
        if (services.info_box) {
            services.info_box("识字结果", "选区内未检测到可识别的文字。");
        }
        return;
    }
    std::expected<void, std::string> copied =
        services.copy_text ? services.copy_text(text)
                           : std::unexpected(std::string("copy_text_to_clipboard not available"));
    if (!copied) {
        if (services.warning_box) {
            services.warning_box("剪贴板写入失败", copied.error());
        }
        return;
    }
    if (model.settings.ocr_success_tip && services.ocr_tip_dialog && services.ocr_tip_dialog()) {
        model.hide_ocr_tip = true;
    }
}

void translate_selection(SessionModel& model,
                         const SessionServices& services,
                         const std::function<void()>& hide_window) {
    const std::optional<OcrResult> result = start_recognition(model, services, hide_window);
    if (!result) {
        return;
    }
    if (!*result) {
        if (result->error().kind == OcrErrorKind::NoEngine) {
            offer_language_settings(services, pick("缺少系统 OCR 语言包", "Missing Windows OCR Language Pack"),
                                    pick("截图翻译需要先识别图片文字，本机未安装 Windows 离线 OCR 语言包。\n"
                                         "是否现在打开 Windows「语言和区域」设置页安装中文/英文语言包？",
                                         "Screenshot translation requires a Windows offline OCR language pack.\n"
                                         "Open Windows Language & Region settings now?"));
        } else if (services.warning_box) {
            services.warning_box(pick("截图识字失败", "Screenshot OCR Failed"), result->error().message);
        }
        return;
    }
    if (core::trim_ascii(**result).empty()) {
        if (services.info_box) {
            services.info_box(pick("截图翻译", "Screenshot Translate"),
                              pick("选区内未检测到可识别的文字。", "No recognizable text found in selection."));
        }
        return;
    }
    model.translate_text = **result;
}

OcrTipLayout ocr_tip_layout(double ui_scale, std::uint32_t system_dpi, core::native::ScreenSize screen) {
    const double k = dialog_scale(ui_scale, system_dpi);
    const core::native::ScreenSize area = core::native::clamp_primary_size(screen);
    OcrTipLayout layout;
    const int width = std::min(scaled_length(k, 420), area.width - 32);
    const int height = std::min(scaled_length(k, 152), area.height - 32);
    layout.window = {(area.width - width) / 2, (area.height - height) / 2, width, height};
    layout.font_height = scaled_length(k, 15);
    layout.text = {scaled_length(k, 18), scaled_length(k, 18), width - scaled_length(k, 40), scaled_length(k, 26)};
    layout.check = {scaled_length(k, 18), scaled_length(k, 72), scaled_length(k, 140), scaled_length(k, 24)};
    layout.button = {width - scaled_length(k, 108), scaled_length(k, 68), scaled_length(k, 84), scaled_length(k, 30)};
    return layout;
}

SessionKey classify_session_key(std::uint32_t virtual_key, bool ctrl_down) {
    constexpr std::uint32_t kReturn = 0x0D;
    constexpr std::uint32_t kEscape = 0x1B;
    if (virtual_key == kReturn) {
        return SessionKey::Enter;
    }
    if (virtual_key == kEscape) {
        return SessionKey::Escape;
    }
    if (!ctrl_down) {
        return SessionKey::Other;
    }
    switch (virtual_key) {
        case 'A':
            return SessionKey::CtrlA;
        case 'C':
            return SessionKey::CtrlC;
        case 'O':
            return SessionKey::CtrlO;
        case 'S':
            return SessionKey::CtrlS;
        case 'T':
            return SessionKey::CtrlT;
        case 'Z':
            return SessionKey::CtrlZ;
        default:
            return SessionKey::Other;
    }
}

}  // namespace kx::ui::screenshot_window
