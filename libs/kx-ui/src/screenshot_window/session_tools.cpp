// The session's annotation tools: presses, drags and releases that draw, the toolbar's buttons,
// the text box and the annotated crop.
#include <algorithm>
#include <utility>

#include "kx/core/text.h"
#include "kx/ui/screenshot_window/session.h"

namespace kx::ui::screenshot_window {

namespace {

// Text is left out because a press with it opens an edit box instead of starting a drag, and with
// None the press belongs to the selection.
bool is_drawing_tool(Tool tool) {
    return tool != Tool::None && tool != Tool::Text;
}

// The drawing slot after a move to `p` from the press point.
void update_drawing(SessionModel& m, PointF p) {
    // `start_drawing` set this point. Box marks are rebuilt whole from it on each move, so a drag
    // up or left simply gives a second corner smaller than the first; nothing is put in order
    // here.
    const PointF start = m.selection.drag_start;
    const BoxMark box{start.x, start.y, p.x, p.y, m.colour, static_cast<float>(m.width)};
    switch (m.tool) {
        case Tool::Rect:
            m.drawing = RectangleMark{box};
            return;
        case Tool::Ellipse:
            m.drawing = EllipseMark{box};
            return;
        case Tool::Arrow:
            m.drawing = ArrowMark{box};
            return;
        case Tool::Mosaic:
            // The block size is held to 4..40: a setting of 2 draws with 4, and one of 100 with
            // 40.
            m.drawing = MosaicMark{start.x, start.y, p.x, p.y, std::clamp(m.settings.mosaic_block, 4, 40)};
            return;
        case Tool::Brush:
        case Tool::High:
            // A pen grows by one point a move instead of being rebuilt. It needs the PenMark that
            // `start_drawing` put in the slot; with anything else there the move adds nothing.
            if (auto* pen = std::get_if<PenMark>(&m.drawing)) {
                pen->points.push_back(p);
            }
            return;
        case Tool::None:
        case Tool::Text:
            return;
    }
}

// A pen gets its first point from the press itself. The box tools leave the slot at NoMark until
// the first move, so a click without a move has no box to add on release.
void start_drawing(SessionModel& m, PointF p) {
    SelectionState& s = m.selection;
    s.drag_mode = DragMode::Drawing;
    s.drag_start = p;
    m.drawing = NoMark{};
    if (m.tool == Tool::Brush || m.tool == Tool::High) {
        const bool high = m.tool == Tool::High;
        // The highlighter strokes 3.2 times as wide as the brush: a width of 5 gives 16.
        m.drawing = PenMark{.highlighter = high,
                            .colour = m.colour,
                            .width = static_cast<float>(m.width) * (high ? 3.2f : 1.0f),
                            .points = {p}};
    }
}

// Runs a press on a toolbar zone; none when `p` is on no zone.
std::optional<SessionCommand> press_toolbar(SessionModel& m, PointF p) {
    // Buttons are tried before swatches and widths, and the first zone hit wins. A hit that only
    // changes the model returns None, which still counts as a handled press; nullopt lets
    // `press_session` go on to the selection.
    for (const ToolbarButtonZone& zone : m.zones.buttons) {
        if (zone_contains(zone.rect, p)) {
            return press_toolbar_button(m, zone.id);
        }
    }
    for (const SwatchZone& zone : m.zones.swatches) {
        if (zone_contains(zone.rect, p)) {
            m.colour_name = zone.colour_text;
            m.colour = zone.colour;
            return SessionCommand::None;
        }
    }
    for (const WidthZone& zone : m.zones.widths) {
        if (zone_contains(zone.rect, p)) {
            m.width = zone.width;
            return SessionCommand::None;
        }
    }
    return std::nullopt;
}

}  // namespace

// Only the finished annotations are passed on, so a stroke still in the drawing slot is not part
// of the crop.
std::optional<RenderedImage> render_selection(const SessionModel& model, const SessionServices& services) {
    return render_annotated(selection_crop(model.selection.selection, model.image.width, model.image.height),
                            model.image, model.annotations, services.draw_shapes);
}

// No box may be open on entry, since the new handle overwrites the old one; `press_session`
// commits first for this reason.
void open_text_box(SessionModel& model, const SessionServices& services, PointF at) {
    if (!services.open_text_edit) {
        return;
    }
    // The edit gets whole pixels, so 12.8 becomes 12, while the model keeps 12.8 for the mark. A
    // null handle leaves the box marked as closed.
    void* edit = services.open_text_edit(static_cast<int>(at.x), static_cast<int>(at.y));
    if (edit == nullptr) {
        return;
    }
    model.text_box = {.open = true, .edit = edit, .x = at.x, .y = at.y};
}

void commit_text_box(SessionModel& model, const SessionServices& services) {
    if (!model.text_box.open) {
        return;
    }
    // The model is reset before the edit is closed, so messages sent during the closing already
    // find no open box and cannot commit it twice. The text is read before the close, while the
    // handle is still valid.
    TextBox box = std::exchange(model.text_box, TextBox{});
    const std::string text = services.text_edit_text ? services.text_edit_text(box.edit) : std::string();
    if (services.close_text_edit) {
        services.close_text_edit(box.edit);
    }
    const std::string_view trimmed = core::trim_white_space(text);
    // Blank text adds no mark, but the box is gone by now either way.
    if (trimmed.empty()) {
        return;
    }
    // Colour and size are those at commit, not at opening. As a press commits before it reaches
    // the toolbar, clicking a swatch leaves the open text in the old colour.
    model.annotations.push_back(TextMark{.x = box.x,
                                         .y = box.y,
                                         .colour = model.colour,
                                         .size = text_size_for_width(model.width),
                                         .text = std::string(trimmed)});
}

void cancel_text_box(SessionModel& model, const SessionServices& services) {
    if (!model.text_box.open) {
        return;
    }
    // Same order as in `commit_text_box`, but the typed text is dropped unread.
    TextBox box = std::exchange(model.text_box, TextBox{});
    if (services.close_text_edit) {
        services.close_text_edit(box.edit);
    }
}

// False means there was nothing to remove, so the key handler can skip the repaint.
bool undo_annotation(SessionModel& model) {
    if (model.annotations.empty()) {
        return false;
    }
    model.annotations.pop_back();
    return true;
}

// Tool ids only switch the tool, and commands are returned for the window code to run; the rest
// act on the model here. An unknown id does nothing and gives None.
SessionCommand press_toolbar_button(SessionModel& model, std::string_view id) {
    if (const std::optional<Tool> tool = tool_of_button(id)) {
        model.tool = *tool;
        return SessionCommand::None;
    }
    constexpr std::pair<std::string_view, SessionCommand> kCommands[] = {{"ocr", SessionCommand::Ocr},
                                                                         {"translate", SessionCommand::Translate},
                                                                         {"copy", SessionCommand::Copy},
                                                                         {"save", SessionCommand::Save},
                                                                         {"finish", SessionCommand::Finish}};
    for (const auto& [name, command] : kCommands) {
        if (name == id) {
            return command;
        }
    }
    if (id == "undo") {
        (void)undo_annotation(model);
    } else if (id == "clear") {
        model.annotations.clear();
    } else if (id == "close") {
        model.done = true;
    }
    return SessionCommand::None;
}

// The order decides who gets the press: the open text box is committed first, then come the
// toolbar, the active tool and last the selection.
PressOutcome press_session(SessionModel& model, const SessionServices& services, PointF p) {
    commit_text_box(model, services);
    if (const std::optional<SessionCommand> command = press_toolbar(model, p)) {
        return {.capture = false, .command = *command};
    }
    SelectionState& s = model.selection;
    // A handle wins over the tool, so the selection can still be resized while a drawing tool is
    // active.
    const bool on_handle = handle_at(s.selection, p).has_value();
    if (!on_handle && selection_contains(s.selection, p) && model.tool == Tool::Text) {
        open_text_box(model, services, p);
        return {};
    }
    if (!on_handle && selection_contains(s.selection, p) && is_drawing_tool(model.tool)) {
        start_drawing(model, p);
        return {.capture = true};
    }
    // The old marks belong to the old selection, so a new one starts without marks and without a
    // tool.
    if (press_selection(s, p) == PressKind::NewSelection) {
        model.annotations.clear();
        model.drawing = NoMark{};
        model.tool = Tool::None;
    }
    return {.capture = true};
}

bool drag_session(SessionModel& model, PointF p) {
    if (model.selection.drag_mode == DragMode::Drawing) {
        update_drawing(model, p);
        return true;
    }
    return drag_selection(model.selection, p, static_cast<float>(model.image.width),
                          static_cast<float>(model.image.height));
}

// The finished stroke moves to the annotations and the slot is emptied, so a second call for the
// same drag cannot add it again.
bool release_session(SessionModel& model) {
    if (model.selection.drag_mode == DragMode::Drawing && !is_empty_mark(model.drawing)) {
        model.annotations.push_back(std::exchange(model.drawing, NoMark{}));
    }
    return release_selection(model.selection);
}

// Tests the same three zone lists as `press_toolbar`, so the cursor matches what a press would
// hit.
bool over_toolbar(const SessionModel& model, PointF p) {
    const auto in = [p](const auto& zones) {
        return std::any_of(zones.begin(), zones.end(), [p](const auto& z) { return zone_contains(z.rect, p); });
    };
    return in(model.zones.buttons) || in(model.zones.swatches) || in(model.zones.widths);
}

}  // namespace kx::ui::screenshot_window
