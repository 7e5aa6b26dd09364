/*
 * Runs a screenshot session in a popup window over the captured area and shows the tip dialog
 * after text recognition. `run_screenshot_session` captures the screen first, then opens the
 * window and pumps messages until the model's `done` flag is set. The window procedure finds the
 * session through the window's user data and turns messages into calls on the shared model, which
 * painting reads back. Anything that reaches outside goes through a table of service functions,
 * whose defaults are built here. The session must stay at one address while its window lives,
 * because the user data and the text box functions point to it.
 */
#include "kx/ui/screenshot_window/session_win.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "../dialogs/dialog_window_win.h"
#include "frozen_window_win.h"
#include "kx/core/desktop_model/desktop_item.h"
#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/language.h"
#include "kx/core/native/foreground_win.h"
#include "kx/core/screenshot/capture_win.h"
#include "kx/core/screenshot/files.h"
#include "kx/core/screenshot/ocr_win.h"
#include "kx/core/win/wide.h"
#include "kx/services/clipboard_hook/clipboard_hook_win.h"
#include "kx/ui/dialogs.h"
#include "kx/ui/ui_scale.h"
#include "kx/ui/win/d2d_context.h"
#include "kx/ui/win/dialogs.h"
#include "kx/ui/win/menu.h"
#include "kx/ui/win/render_target.h"

#include <commdlg.h>
#include <windowsx.h>

namespace kx::ui::screenshot_window {

namespace {

using Clock = FrozenClock;

// Counted in UTF-16 units. The suggested name is cut well below the buffer's 1024, as the dialog
// writes the full path, folder included, into the same buffer.
constexpr std::size_t kSaveNameUnits = 500;
constexpr DWORD kSaveBufferUnits = 1024;
constexpr int kTextBoxWidth = 200;
constexpr int kTextBoxHeight = 28;
constexpr int kTextBoxFontPx = 16;

// One per session; allocated by `run_screenshot_session`, which frees it after the window is gone.
struct ScreenshotSession {
    SessionModel model;
    // The caller's, with the text box bound to this window.
    SessionServices services;
    HWND hwnd = nullptr;
    // Empty when it could not be created; the session then runs on without drawing.
    std::optional<win::WindowRenderTarget> target;
    CaptureBitmap bitmap;
    // The open text box's font; it outlives the EDIT.
    win::UniqueFont text_font;
    // Set again just before the window is created, so the age used for painting and hints leaves
    // out the time taken by the capture.
    Clock::time_point started_at = Clock::now();
};

// `x` and `y` are client coordinates of the session window, as the edit is its child. The font is
// made at the first opening and reused by later boxes.
void* open_text_edit(ScreenshotSession& s, int x, int y) {
    if (!s.text_font) {
        s.text_font = win::create_ui_font(kTextBoxFontPx, FontWeight::Normal);
    }
    HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER, x, y, kTextBoxWidth, kTextBoxHeight,
                                s.hwnd, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (edit == nullptr) {
        return nullptr;
    }
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(s.text_font.get()), FALSE);
    SetFocus(edit);
    return edit;
}

// Takes the handle that `open_text_edit` returned, which is invalid afterwards.
void close_text_edit(ScreenshotSession& s, void* edit) {
    DestroyWindow(static_cast<HWND>(edit));
    // The keys go back to the session window.
    SetFocus(s.hwnd);
}

// The functions hold a reference to `s`, so the session must not move or be copied after this.
// They replace whatever text box functions the caller's services had.
void bind_text_box(ScreenshotSession& s) {
    s.services.open_text_edit = [&s](int x, int y) { return open_text_edit(s, x, y); };
    s.services.text_edit_text = [](void* edit) { return win::get_window_text(static_cast<HWND>(edit)); };
    s.services.close_text_edit = [&s](void* edit) { close_text_edit(s, edit); };
}

// Null until `run_screenshot_session` stores the pointer, and again once it clears it before
// destroying the window.
ScreenshotSession* session_of(HWND window) {
    return reinterpret_cast<ScreenshotSession*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void on_paint(ScreenshotSession& s) {
    PAINTSTRUCT ps{};
    BeginPaint(s.hwnd, &ps);
    // BeginPaint and EndPaint run even without a target: they validate the window, and without
    // them Windows would keep sending WM_PAINT.
    if (s.target) {
        if (std::expected<win::Frame, std::string> frame = win::begin_frame(*s.target, 0xFF000000)) {
            // The frozen image goes down first, since the selection, marks and toolbar are painted
            // over it.
            s.bitmap.draw(*frame->canvas().target(), s.model.image);
            const auto scale = static_cast<float>(dialog_scale(UiScale.load(), win::get_window_dpi(s.hwnd)));
            paint_session(frame->canvas(), {.state = &s.model.selection,
                                            .model = &s.model,
                                            .toolbar_scale = scale,
                                            .capture = s.model.image.rect,
                                            .age_seconds = seconds_since(s.started_at),
                                            .english = language::EnglishUi.load()});
            // A lost device is drawn again on the next paint.
            (void)frame->end();
        }
    }
    EndPaint(s.hwnd, &ps);
}

void repaint(const ScreenshotSession& s) {
    // FALSE asks for no background erase, as each frame covers the whole window; erasing would
    // flicker.
    InvalidateRect(s.hwnd, nullptr, FALSE);
}

// Ctrl as of the key message being handled, not as it is now: a quick Ctrl+O is released before
// its message is handled.
bool ctrl_at_message() {
    // The high bit of GetKeyState means the key is down; the low bit is only the toggle state.
    return (GetKeyState(VK_CONTROL) & 0x8000) != 0;
}

bool ctrl_held(const SessionServices& services) {
    // A caller's own `ctrl_down` takes precedence, so the key state can be supplied from
    // elsewhere.
    return services.ctrl_down ? services.ctrl_down() : ctrl_at_message();
}

// False: the key goes on to DefWindowProcW.
bool on_key(ScreenshotSession& s, WPARAM key) {
    // Enter and Escape go to an open text box before they reach the session. With a box open, the
    // first Escape drops the text and only a second one ends the session.
    SessionModel& m = s.model;
    const SessionServices& services = s.services;
    const auto hide = [&s] { ShowWindow(s.hwnd, SW_HIDE); };
    switch (classify_session_key(static_cast<std::uint32_t>(key), ctrl_held(services))) {
        case SessionKey::Enter:
            if (m.text_box.open) {
                commit_text_box(m, services);
                repaint(s);
            } else {
                finish_selection(m, services);
            }
            return true;
        case SessionKey::Escape:
            if (m.text_box.open) {
                cancel_text_box(m, services);
                repaint(s);
            } else {
                m.done = true;
            }
            return true;
        case SessionKey::CtrlA:
            select_all(m.selection, static_cast<float>(m.image.width), static_cast<float>(m.image.height));
            repaint(s);
            return true;
        case SessionKey::CtrlC:
            copy_selection(m, services);
            return true;
        case SessionKey::CtrlO:
            ocr_selection(m, services, hide);
            return true;
        case SessionKey::CtrlS:
            save_selection_as(m, services);
            return true;
        case SessionKey::CtrlT:
            translate_selection(m, services, hide);
            return true;
        case SessionKey::CtrlZ:
            // An empty list changes nothing on screen, so the repaint is skipped, but the key
            // still counts as handled.
            if (undo_annotation(m)) {
                repaint(s);
            }
            return true;
        case SessionKey::Other:
            return false;
    }
    return false;
}

// The macros read signed 16-bit values. During a captured drag the mouse can be left of the
// window, where a low word of 0xFFF6 must be read as -10, not 65526.
PointF point_of(LPARAM lparam) {
    return {static_cast<float>(GET_X_LPARAM(lparam)), static_cast<float>(GET_Y_LPARAM(lparam))};
}

// Toolbar commands end in the same functions as their keys in `on_key`, so both ways behave alike.
void run_command(ScreenshotSession& s, SessionCommand command) {
    const auto hide = [&s] { ShowWindow(s.hwnd, SW_HIDE); };
    switch (command) {
        case SessionCommand::Ocr:
            ocr_selection(s.model, s.services, hide);
            return;
        case SessionCommand::Translate:
            translate_selection(s.model, s.services, hide);
            return;
        case SessionCommand::Copy:
            copy_selection(s.model, s.services);
            return;
        case SessionCommand::Save:
            save_selection_as(s.model, s.services);
            return;
        case SessionCommand::Finish:
            finish_selection(s.model, s.services);
            return;
        case SessionCommand::None:
            return;
    }
}

void on_press(ScreenshotSession& s, LPARAM lparam) {
    // The model decides first what the press means. Capture keeps moves and the release coming
    // when the mouse leaves the window during a drag.
    const PressOutcome outcome = press_session(s.model, s.services, point_of(lparam));
    if (outcome.capture) {
        SetCapture(s.hwnd);
    }
    // The repaint is requested before the command runs, because a press may have committed text or
    // changed the model even when its command then opens a dialog.
    repaint(s);
    run_command(s, outcome.command);
}

// The arrow over the toolbar's zones, the class's cross elsewhere.
bool on_set_cursor(const ScreenshotSession& s, LPARAM lparam) {
    if (LOWORD(lparam) != HTCLIENT) {
        return false;
    }
    // WM_SETCURSOR carries no position, so it is fetched in screen coordinates and converted to
    // the client coordinates the zones use.
    POINT p{};
    GetCursorPos(&p);
    ScreenToClient(s.hwnd, &p);
    const bool arrow = over_toolbar(s.model, {static_cast<float>(p.x), static_cast<float>(p.y)});
    SetCursor(LoadCursorW(nullptr, arrow ? IDC_ARROW : IDC_CROSS));
    return true;
}

// A message that is handled returns from its case; a `break` hands it on to DefWindowProcW.
LRESULT dispatch(ScreenshotSession& s, UINT message, WPARAM wparam, LPARAM lparam) {
    SessionModel& m = s.model;
    switch (message) {
        case WM_ERASEBKGND:
            // Claims the background as erased, since `on_paint` fills the window itself.
            return 1;
        case WM_DESTROY:
        case WM_RBUTTONUP:
            // The right button cancels at any time, with or without a selection.
            m.done = true;
            return 0;
        case WM_KEYDOWN:
            if (on_key(s, wparam)) {
                return 0;
            }
            break;
        case WM_TIMER:
            if (wparam == kFrozenHintTimerId) {
                on_hint_timer(s.hwnd, s.started_at);
                return 0;
            }
            break;
        case WM_SETCURSOR:
            // `wparam` is the window under the cursor. Over the text box it is the EDIT, which is
            // left to the default handling.
            if (reinterpret_cast<HWND>(wparam) == s.hwnd && on_set_cursor(s, lparam)) {
                return TRUE;
            }
            break;
        case WM_MOUSEMOVE:
            if (drag_session(m, point_of(lparam))) {
                repaint(s);
            }
            return 0;
        case WM_LBUTTONDOWN:
            on_press(s, lparam);
            return 0;
        case WM_LBUTTONUP:
            // The drag ends in the model before ReleaseCapture, which sends WM_CAPTURECHANGED at
            // once and re-enters this function. By then the stroke is already stored and the slot
            // empty.
            if (release_session(m)) {
                ReleaseCapture();
                repaint(s);
            }
            return 0;
        case WM_CAPTURECHANGED:
            // The capture was taken away mid-drag: plain moves must not go on resizing or drawing.
            if (reinterpret_cast<HWND>(lparam) != s.hwnd && release_session(m)) {
                repaint(s);
            }
            return 0;
        case WM_PAINT:
            on_paint(s);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(s.hwnd, message, wparam, lparam);
}

std::optional<std::filesystem::path> show_save_dialog(const SaveDialogRequest& request) {
    std::wstring name = core::win::to_wide(request.file_name);
    if (name.size() > kSaveNameUnits) {
        // The cut may fall between the two halves of a surrogate pair. If the 500th unit is a
        // first half, it is dropped too and 499 remain.
        name.resize(kSaveNameUnits);
        // Never half a surrogate pair.
        if (IS_HIGH_SURROGATE(name.back())) {
            name.pop_back();
        }
    }
    // Filled with zeros, so the copied name is terminated without further work. The dialog reads
    // its initial name from here and writes the chosen path back.
    std::wstring buffer(kSaveBufferUnits, L'\0');
    std::copy(name.begin(), name.end(), buffer.begin());
    // Each list ends with the literal's own 0.
    static constexpr wchar_t kJpegFirst[] = L"JPEG 图片 (*.jpg)\0*.jpg\0PNG 图片 (*.png)\0*.png\0";
    static constexpr wchar_t kPngFirst[] = L"PNG 图片 (*.png)\0*.png\0JPEG 图片 (*.jpg)\0*.jpg\0";
    HWND owner = win::find_dialog_owner();
    // A topmost owner could cover the dialog, so the state is lifted while it is open and restored
    // before the result is looked at, on cancel as well.
    const win::TopmostState topmost = win::clear_topmost(owner);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner;
    // No filter index is set, so the dialog starts with the first entry; the order of the list is
    // what selects the preferred format.
    ofn.lpstrFilter = request.jpeg_first ? kJpegFirst : kPngFirst;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = kSaveBufferUnits;
    ofn.lpstrTitle = L"保存截图";
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_EXPLORER;
    // Added when the user types no extension: "shot" becomes "shot.jpg" or "shot.png".
    ofn.lpstrDefExt = request.jpeg_first ? L"jpg" : L"png";
    const BOOL chosen = GetSaveFileNameW(&ofn);
    win::restore_topmost(owner, topmost.was_topmost);
    // Zero covers both a cancel and a dialog error; the caller sees no path in either case.
    if (!chosen) {
        return std::nullopt;
    }
    // Going through `c_str()` stops at the first zero; the whole buffer would put its trailing
    // zeros into the path.
    return std::filesystem::path(std::wstring(buffer.c_str()));
}

// Lives on the stack of `run_ocr_tip_dialog` and is reached by the window procedure through the
// user data.
struct OcrTipState {
    HWND check = nullptr;
    bool ticked = false;
    bool closed = false;
};

// The checkbox keeps its own state, so this must run while the control still exists.
void read_tick(OcrTipState& state) {
    state.ticked = SendMessageW(state.check, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> draw_shapes_direct2d(std::uint32_t width,
                                                              std::uint32_t height,
                                                              std::span<const std::uint8_t> pixels,
                                                              std::span<const Annotation> annotations,
                                                              PointF offset,
                                                              const SurfaceMaker& make_surface) {
    // Checked before the casts below: a width above INT32_MAX would not fit the int that the
    // surface takes.
    if (!bitmap_bytes_suffice(width, height, pixels.size()) || width > INT32_MAX || height > INT32_MAX) {
        return std::nullopt;
    }
    std::expected<win::DibSurface, std::string> surface =
        make_surface(static_cast<int>(width), static_cast<int>(height));
    if (!surface) {
        core::diag_log("screenshot: 标注绘制面不可用: " + surface.error());
        return std::nullopt;
    }
    {
        // The canvas lives only in this block, so drawing has ended before the pixels are read
        // back from the surface.
        std::expected<win::D2dCanvas, std::string> canvas = surface->begin_draw();
        if (!canvas) {
            core::diag_log("screenshot: 标注绘制失败: " + canvas.error());
            return std::nullopt;
        }
        const RectF all{0, 0, static_cast<float>(width), static_cast<float>(height)};
        // The picture is drawn at its own size, one pixel to one unit, as the base for the marks.
        canvas->draw_bgra_bitmap(all, width, height, pixels);
        for (const Annotation& a : annotations) {
            // Mosaic marks are skipped, so the returned pixels do not contain them.
            if (!is_mosaic(a)) {
                draw_annotation_shape(*canvas, a, offset.x, offset.y);
            }
        }
    }
    std::expected<std::vector<std::uint8_t>, std::string> out = surface->unpremultiplied_pixels();
    // A result of another size is refused, so a caller can rely on getting as many bytes back as
    // it passed in.
    if (!out || out->size() != pixels.size()) {
        core::diag_log("screenshot: 标注读回失败: " + (out ? std::string("size") : out.error()));
        return std::nullopt;
    }
    core::screenshot::make_opaque(*out);
    // `*out` is an lvalue, so without the move the whole pixel buffer would be copied.
    return std::move(*out);
}

// The three text box functions stay empty here, because they need a window; `bind_text_box` fills
// them in for each session.
SessionServices default_session_services() {
    SessionServices s;
    s.capture = [](bool include_cursor) { return core::screenshot::capture_screen(include_cursor); };
    s.copy_image = [](std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels) {
        return clipboard_hook::copy_image_to_clipboard(width, height, pixels);
    };
    s.copy_text = [](std::string_view text) { return clipboard_hook::copy_text_to_clipboard(text); };
    s.save_dialog = &show_save_dialog;
    s.write_file = [](const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
        // The writer takes text, so the bytes are only viewed as chars; nothing is converted.
        return core::write_file_atomic(path,
                                       std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    };
    s.save_screenshot = [](std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels,
                           const config::ScreenshotCfg& cfg) {
        return core::screenshot::save_screenshot(width, height, pixels, cfg);
    };
    s.info_box = [](std::string_view title, std::string_view text) { win::show_info_box(title, text); };
    s.warning_box = [](std::string_view title, std::string_view text) { win::show_warning_box(title, text); };
    s.confirm_box = [](std::string_view title, std::string_view text) { return win::show_confirm_box(title, text); };
    s.recognise = [](std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels) {
        return core::screenshot::ocr_image(width, height, pixels);
    };
    s.open_language_settings = [] { (void)desktop_model::shell_open("ms-settings:regionlanguage", "open", ""); };
    s.ocr_tip_dialog = &run_ocr_tip_dialog;
    s.ctrl_down = &ctrl_at_message;
    // Binds the real surface factory, which `draw_shapes_direct2d` takes as a parameter so that
    // another can be passed.
    s.draw_shapes = [](std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels,
                       std::span<const Annotation> annotations, PointF offset) {
        return draw_shapes_direct2d(width, height, pixels, annotations, offset, &win::DibSurface::create);
    };
    return s;
}

// Gives nullopt when the session could not start: no capture function, a failed capture or no
// window. Once the window has opened there is an outcome, also after a cancel.
std::optional<ScreenshotSessionOutcome> run_screenshot_session(const config::ScreenshotCfg& settings,
                                                               const SessionServices& services) {
    if (!services.capture) {
        core::diag_log("screenshot: capture_screen not available");
        return std::nullopt;
    }
    // The capture comes before the window is created, so the session's own window cannot appear in
    // the picture.
    std::expected<core::screenshot::CapturedImage, std::string> image = services.capture(settings.include_cursor);
    if (!image) {
        return std::nullopt;
    }
    // Registered at every start; "already exists" is harmless.
    register_frozen_window_class(kScreenshotWindowClass, &screenshot_wnd_proc);
    // On the heap and never moved, since its address goes into the window's user data and the text
    // box functions.
    auto session = std::make_unique<ScreenshotSession>();
    session->model = make_session_model(settings, std::move(*image));
    // The copy must come before `bind_text_box`, or it would overwrite the functions bound there.
    session->services = services;
    bind_text_box(*session);
    session->started_at = Clock::now();
    // The popup has no border, so client point (0, 0) lies on the top left corner of the captured
    // area.
    const core::screenshot::CaptureRect& r = session->model.image.rect;
    // Clipping children keeps the text box's EDIT from being painted over.
    HWND hwnd =
        CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kScreenshotWindowClass, L"", WS_POPUP | WS_CLIPCHILDREN, r.x,
                        r.y, r.w, r.h, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (hwnd == nullptr) {
        return std::nullopt;
    }
    session->hwnd = hwnd;
    // At 96 DPI one Direct2D unit is one pixel, so mouse positions and drawing share their
    // coordinates. A failure here does not end the session.
    if (auto target = win::create_render_target(hwnd, session->model.image.width, session->model.image.height, 96.0f)) {
        session->target = std::move(*target);
    }
    // Messages sent during creation found no session and took the default path. From here on they
    // reach `dispatch`, so the handle and target are set up first.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(session.get()));
    ShowWindow(hwnd, SW_SHOW);
    (void)core::native::bring_to_foreground(hwnd);
    SetTimer(hwnd, kFrozenHintTimerId, kFirstHintTickMs, nullptr);
    InvalidateRect(hwnd, nullptr, FALSE);
    run_until_done(session->model.done);
    KillTimer(hwnd, kFrozenHintTimerId);
    // A box left open at the end is dropped without becoming a mark. This has to happen while the
    // window and the session both still exist.
    cancel_text_box(session->model, session->services);
    // With the pointer cleared, the messages sent by DestroyWindow, WM_DESTROY among them, no
    // longer touch the session.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    // The target and its bitmap go while their window still exists.
    session->bitmap.reset();
    session->target.reset();
    DestroyWindow(hwnd);
    return session_outcome(session->model);
}

LRESULT CALLBACK screenshot_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    ScreenshotSession* session = session_of(window);
    if (session == nullptr) {
        return DefWindowProcW(window, message, wparam, lparam);
    }
    // An exception must not pass through the Windows callback, and the function is noexcept, so
    // one that escaped would end the program. Setting `done` closes the session instead of leaving
    // a topmost window over the screen.
    try {
        return dispatch(*session, message, wparam, lparam);
    } catch (...) {
        core::diag_log("screenshot: 截图窗口消息处理异常");
        session->model.done = true;
        return 0;
    }
}

// True only if the box was ticked when the user left through the button, Enter or Escape. Closing
// the window by other means, or failing to create it, gives false.
bool run_ocr_tip_dialog() {
    win::register_dialog_class(kOcrTipDialogClass, &ocr_tip_wnd_proc);
    const OcrTipLayout layout = ocr_tip_layout(UiScale.load(), win::system_dpi(),
                                               {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
    const win::UniqueFont font = win::create_ui_font(layout.font_height, FontWeight::Normal);
    // Declared before the dialog, as is the font. Locals are destroyed in reverse order, so both
    // outlive the window that uses them.
    OcrTipState state;
    const win::DialogWindow dialog(win::create_dialog_window(kOcrTipDialogClass, "识字完成", layout.window));
    if (dialog.get() == nullptr) {
        return false;
    }
    SetWindowLongPtrW(dialog.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
    (void)win::add_control(dialog.get(), L"STATIC", 0, "识别成功，已写入剪贴板，按 Ctrl+V 即可粘贴。", layout.text, 0,
                           font.get());
    // An auto checkbox toggles itself on a click, so the window procedure needs no case for it.
    state.check = win::add_control(dialog.get(), L"BUTTON", kOcrTipCheckId, "下次不再提醒", layout.check,
                                   BS_AUTOCHECKBOX | WS_TABSTOP, font.get());
    (void)win::add_control(dialog.get(), L"BUTTON", IDOK, "知道了", layout.button, BS_DEFPUSHBUTTON | WS_TABSTOP,
                           font.get());
    ShowWindow(dialog.get(), SW_SHOW);
    (void)core::native::bring_to_foreground(dialog.get());
    while (!state.closed) {
        MSG msg{};
        if (!win::next_dialog_message(msg)) {
            break;
        }
        // The keys are caught before dispatch because they are addressed to the focused control,
        // not to the dialog. Escape keeps the tick just as Enter does.
        if (msg.message == WM_KEYDOWN && (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE)) {
            read_tick(state);
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return state.ticked;
}

// Only sets flags; the loop in `run_ocr_tip_dialog` sees `closed` after the dispatch and leaves.
LRESULT CALLBACK ocr_tip_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    auto* state = reinterpret_cast<OcrTipState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (state != nullptr) {
        // Not passed on, because DefWindowProcW would destroy the window here, while the `dialog`
        // object in `run_ocr_tip_dialog` still holds it. The tick is not read on this path.
        if (message == WM_CLOSE) {
            state->closed = true;
            return 0;
        }
        // The low word is the control's id. The tick is read before `closed` ends the loop, while
        // the checkbox is still there.
        if (message == WM_COMMAND && LOWORD(wparam) == IDOK) {
            read_tick(*state);
            state->closed = true;
            return 0;
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace kx::ui::screenshot_window
