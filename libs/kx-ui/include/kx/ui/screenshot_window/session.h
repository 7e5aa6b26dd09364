#pragma once

// The region screenshot session without its window: the selection state machine, the painting of
// everything over the frozen capture, the commands (copy, save as, finish, OCR, translate) and the
// services they reach the system through. Platform-neutral; the window is in session_win.h.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/config/tools.h"
#include "kx/core/screenshot/capture.h"
#include "kx/core/screenshot/ocr.h"
#include "kx/ui/canvas.h"
#include "kx/ui/dialogs.h"
#include "kx/ui/screenshot_window/annotation.h"
#include "kx/ui/screenshot_window/toast.h"

namespace kx::ui::screenshot_window {

enum class DragMode : std::int32_t { None = 0, Selecting = 1, Moving = 2, Resizing = 3, Drawing = 4 };

// In window pixels, which are the capture's pixels.
struct Selection {
    bool present = false;
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    friend bool operator==(const Selection&, const Selection&) = default;
};

// What the mouse and the keys change.
struct SelectionState {
    Selection selection;
    DragMode drag_mode = DragMode::None;
    PointF drag_start;
    std::size_t handle_index = 0;  // 0 top-left, clockwise to 7 left-middle
    PointF move_origin;
};

inline constexpr float kHandleSize = 8;
inline constexpr float kMinResizedSide = 8;

// The eight 8 x 8 handles centred on the corners and edge midpoints, in hit-test order.
[[nodiscard]] std::array<RectF, 8> selection_handles(const Selection& selection);
// The first handle containing `p` (edges inside); none without a selection.
[[nodiscard]] std::optional<std::size_t> handle_at(const Selection& selection, PointF p);
// Edges inside.
[[nodiscard]] bool selection_contains(const Selection& selection, PointF p);

enum class PressKind { Resize, Move, NewSelection };
// A left press with no tool chosen: a handle resizes, the inside moves, anywhere else starts a new
// 0 x 0 selection. Every kind captures the mouse.
PressKind press_selection(SelectionState& state, PointF p);
// A mouse move in the current drag mode; true when the window must be repainted.
bool drag_selection(SelectionState& state, PointF p, float image_width, float image_height);
// The left button released; true when a drag ended (the mouse capture is released, repaint).
bool release_selection(SelectionState& state);
// Ctrl+A: the whole image.
void select_all(SelectionState& state, float image_width, float image_height);

// The block a command works on: the selection rounded (halves away from zero), its start clamped
// to 0 and its size to the image; none without a selection or below 2 x 2.
[[nodiscard]] std::optional<CropBox> selection_crop(const Selection& selection,
                                                    std::uint32_t image_width,
                                                    std::uint32_t image_height);

// 16 for captures more than 1999 pixels high, 14 above 1299, else 12.
[[nodiscard]] float hint_text_size(std::uint32_t image_height);
// An 8-bit alpha for `opacity` times `full`, rounded.
[[nodiscard]] std::uint32_t faded_alpha(double opacity, double full);

// The size label: 180 x 22 above the selection, or inside it when it starts less than 28 pixels
// from the top.
[[nodiscard]] RectF size_label_box(const Selection& selection);
// "{w} × {h} ({x}, {y})" with the position on the screen.
[[nodiscard]] std::string size_label_text(const Selection& selection, const core::screenshot::CaptureRect& capture);

struct SessionModel;

struct SessionPaint {
    const SelectionState* state = nullptr;
    // When given: its annotations, the drawing slot and the toolbar are painted too, and the
    // toolbar's zones are stored into it. `state` is then the model's.
    SessionModel* model = nullptr;
    float toolbar_scale = 1;                // clamp(UiScale, 0.8, 2) x window DPI / 96
    core::screenshot::CaptureRect capture;  // its size is the window's
    double age_seconds = 0;                 // since the window was made
    bool english = false;
};
// Everything over the capture bitmap: the dimming, the selection with its handles and size label,
// or the hint while no selection exists.
void paint_session(Canvas& canvas, const SessionPaint& paint);

// What the recogniser answers (kx/core/screenshot/ocr.h).
using OcrErrorKind = core::screenshot::OcrErrorKind;
using OcrError = core::screenshot::OcrError;
using OcrResult = core::screenshot::OcrResult;

// The save dialog's request: the preset name (at most 500 UTF-16 units) and which filter leads.
struct SaveDialogRequest {
    std::string file_name;
    bool jpeg_first = false;
};

// Everything the session reaches outside itself; `default_session_services` (session_win.h) fills
// each with the real one, tests replace them. Called on the session's thread.
struct SessionServices {
    std::function<std::expected<core::screenshot::CapturedImage, std::string>(bool include_cursor)> capture;
    std::function<std::expected<void, std::string>(std::uint32_t, std::uint32_t, std::span<const std::uint8_t>)>
        copy_image;
    std::function<std::expected<void, std::string>(std::string_view)> copy_text;
    // The chosen path, or none when the user cancelled.
    std::function<std::optional<std::filesystem::path>(const SaveDialogRequest&)> save_dialog;
    std::function<std::expected<void, std::string>(const std::filesystem::path&, std::span<const std::uint8_t>)>
        write_file;
    std::function<std::expected<std::filesystem::path, std::string>(std::uint32_t,
                                                                    std::uint32_t,
                                                                    std::span<const std::uint8_t>,
                                                                    const config::ScreenshotCfg&)>
        save_screenshot;
    std::function<void(std::string_view title, std::string_view text)> info_box;
    std::function<void(std::string_view title, std::string_view text)> warning_box;
    std::function<bool(std::string_view title, std::string_view text)> confirm_box;
    // Empty while the program has no OCR engine: the session answers as `NoEngine`.
    std::function<OcrResult(std::uint32_t, std::uint32_t, std::span<const std::uint8_t>)> recognise;
    std::function<void()> open_language_settings;
    // Shows the OCR tip dialog; true when the user ticked "下次不再提醒".
    std::function<bool()> ocr_tip_dialog;
    std::function<bool()> ctrl_down;
    // Draws the marks into a crop; empty or failing: they are stamped in software.
    ShapeDrawer draw_shapes;
    // The text tool's EDIT at a whole-pixel point, given the keyboard focus; null when it cannot
    // be made. The handle is passed back to read its text and to destroy it.
    std::function<void*(int x, int y)> open_text_edit;
    std::function<std::string(void*)> text_edit_text;
    std::function<void(void*)> close_text_edit;
};

// What the controller keeps of a session.
struct ScreenshotSessionOutcome {
    std::string annot_color;
    std::optional<std::string> translate_text;
    std::int32_t annot_width = 7;
    bool hide_ocr_tip = false;
};

// A session's state apart from its window.
struct SessionModel {
    config::ScreenshotCfg settings;
    core::screenshot::CapturedImage image;
    std::string colour_name;
    Color colour = 0xFF3539E5;
    std::int32_t width = 7;
    SelectionState selection;
    Tool tool = Tool::None;
    std::vector<Annotation> annotations;  // finished, in drawing order
    Annotation drawing = NoMark{};        // the one being drawn
    TextBox text_box;
    ToolbarZones zones;  // registered by the last paint
    MosaicCache mosaic_cache;
    std::optional<std::string> translate_text;
    bool done = false;
    bool hide_ocr_tip = false;
};

// A model for a capture: the annotation colour parsed from `annot_color` (else "#E53935"), the
// width clamped to 1..12, nothing selected.
[[nodiscard]] SessionModel make_session_model(const config::ScreenshotCfg& settings,
                                              core::screenshot::CapturedImage image);
[[nodiscard]] ScreenshotSessionOutcome session_outcome(const SessionModel& model);

// The image every command takes: the crop with its mosaics, then the other marks (Direct2D through
// `draw_shapes`, else stamped).
[[nodiscard]] std::optional<RenderedImage> render_selection(const SessionModel& model, const SessionServices& services);

// The text tool's box. `commit_text_box` adds the trimmed text, when there is any, as a mark of
// the current colour; `cancel_text_box` drops it. Both close the EDIT; neither does anything
// while no box is open.
void open_text_box(SessionModel& model, const SessionServices& services, PointF at);
void commit_text_box(SessionModel& model, const SessionServices& services);
void cancel_text_box(SessionModel& model, const SessionServices& services);

// Removes the last finished mark; false when there was none. The drawing slot is left alone.
bool undo_annotation(SessionModel& model);

// What a toolbar button asks of the window; the others are done by `press_toolbar_button`.
enum class SessionCommand { None, Ocr, Translate, Copy, Save, Finish };
// Tools, undo, clear and close ("close" ends the session).
SessionCommand press_toolbar_button(SessionModel& model, std::string_view id);

struct PressOutcome {
    bool capture = false;  // a drag started: the window captures the mouse
    SessionCommand command = SessionCommand::None;
};
// A left press: the open text box is committed, then the toolbar's zones, the handles, the inside
// of the selection (drawing with a tool, the text box, or moving) and else a new selection, which
// drops every mark and the tool.
PressOutcome press_session(SessionModel& model, const SessionServices& services, PointF p);
// A mouse move; true when the window must be repainted.
bool drag_session(SessionModel& model, PointF p);
// The button released or the capture lost: a drawn mark joins the list. True when a drag ended.
bool release_session(SessionModel& model);
// Whether `p` lies in a zone of the last painted toolbar.
[[nodiscard]] bool over_toolbar(const SessionModel& model, PointF p);

// The commands. Each commits an open text box, works on `render_selection` and does nothing
// without one (finish ends the session then). A failed copy, encoding or write shows a warning box
// and leaves the session open; `finish` ends once one of its actions succeeded. OCR and translate
// end the session and call `hide_window` before recognising.
void copy_selection(SessionModel& model, const SessionServices& services);
void save_selection_as(SessionModel& model, const SessionServices& services);
void finish_selection(SessionModel& model, const SessionServices& services);
void ocr_selection(SessionModel& model, const SessionServices& services, const std::function<void()>& hide_window);
void translate_selection(SessionModel& model,
                         const SessionServices& services,
                         const std::function<void()>& hide_window);

// The OCR tip dialog "识字完成": its outer box centred on the screen (raised to at least 800 x 600)
// and its controls, all scaled by clamp(ui_scale, 0.8, 2) x DPI / 96.
struct OcrTipLayout {
    ControlBox window;
    int font_height = 0;
    ControlBox text;
    ControlBox check;
    ControlBox button;
};
[[nodiscard]] OcrTipLayout ocr_tip_layout(double ui_scale, std::uint32_t system_dpi, core::native::ScreenSize screen);

// A key pressed in the session window, after the text box (none yet) had its turn.
enum class SessionKey { Enter, Escape, CtrlA, CtrlC, CtrlO, CtrlS, CtrlT, CtrlZ, Other };
[[nodiscard]] SessionKey classify_session_key(std::uint32_t virtual_key, bool ctrl_down);

}  // namespace kx::ui::screenshot_window
