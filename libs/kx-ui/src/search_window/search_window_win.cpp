/*
 * Creates the search window and its query box and ties the neutral window logic to Windows.
 * Creation builds the state, window, drawing surface and EDIT control, and attaches the state to
 * the window record last, so earlier messages get default handling. From then on the input handler
 * sees a message first, then handle_search_message, which passes events to the neutral functions.
 * The state owns the record, surface, font and brush, while the record only points back, so the
 * window must be destroyed before the state.
 */
#include "kx/ui/search_window/search_window_win.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "kx/core/desktop_model/desktop_item.h"
#include "kx/core/diagnostics.h"
#include "kx/core/env.h"
#include "kx/core/native/foreground_win.h"
#include "kx/core/native/memory_win.h"
#include "kx/core/native/quicklook_win.h"
#include "kx/core/native/shell.h"
#include "kx/core/native/shell_win.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/core/win/error.h"
#include "kx/core/win/wide.h"
#include "kx/search/search_state.h"
#include "kx/services/clipboard_hook/clipboard_hook_win.h"
#include "kx/ui/search_window/search_input_win.h"
#include "kx/ui/search_window/preview_pane.h"
#include "kx/ui/search_window/search_paint.h"
#include "kx/ui/search_window/search_preview.h"
#include "kx/ui/ui_scale.h"
#include "kx/ui/win/d2d_context.h"
#include "kx/ui/win/d2d_window.h"
#include "kx/ui/win/dib_surface.h"
#include "kx/ui/win/menu.h"
#include "kx/ui/win/render_target.h"

#include <windows.h>

namespace kx::ui::search_window::win {
namespace {

// Window handles travel through the neutral state as 64-bit integers. Going through uintptr_t
// keeps the conversion well formed where pointers are 32 bits wide.
HWND as_hwnd(std::uint64_t value) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value));
}

std::uint64_t as_value(HWND hwnd) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hwnd));
}

void place_edit(const SearchWindowState& state, HWND edit, double s);
std::shared_ptr<void> edit_font_for(double s);

// The window's Direct2D target behind the neutral surface.
// Frames are drawn off screen and copied to the window with GDI, which leaves the EDIT alone
// (WS_CLIPCHILDREN). Wine presents a window's own Direct2D target over its child windows, so
// the query box showed neither its hint nor the typed text.
class OffscreenTarget final : public SearchRenderTarget {
public:
    OffscreenTarget(HWND hwnd, ui::win::DibSurface surface) : hwnd_(hwnd), surface_(std::move(surface)) {}

    Canvas* begin_frame(Color clear) override {
        std::expected<ui::win::D2dCanvas, std::string> canvas = surface_.begin_draw();
        if (!canvas) {
            return nullptr;
        }
        const ColorF f = color_to_floats(clear);
        canvas->target()->Clear(D2D1_COLOR_F{.r = f.r, .g = f.g, .b = f.b, .a = f.a});
        // The canvas is kept in the member so that the returned pointer stays valid until
        // end_frame resets it.
        canvas_.emplace(std::move(*canvas));
        return &*canvas_;
    }
    void end_frame() override {
        // The canvas is released before the surface ends its drawing; from here on the pointer
        // given out by begin_frame is dead.
        canvas_.reset();
        const std::expected<ui::win::FrameResult, std::string> drawn = surface_.end_draw();
        if (!drawn) {
            return;
        }
        // This result means the frame has to be drawn again, so nothing is copied and the
        // invalidation brings another WM_PAINT.
        if (*drawn == ui::win::FrameResult::Repaint) {
            (void)InvalidateRect(hwnd_, nullptr, FALSE);
            return;
        }
        // A DC from GetDC is not limited to the invalid region as the one from BeginPaint is, so
        // the whole surface is copied.
        if (HDC dc = GetDC(hwnd_); dc != nullptr) {
            (void)BitBlt(dc, 0, 0, surface_.width(), surface_.height(), surface_.dc(), 0, 0, SRCCOPY);
            (void)ReleaseDC(hwnd_, dc);
        }
    }
    // The cap applies while the sizes are still unsigned: 4000000000 becomes 32767 instead of a
    // negative int.
    void resize(std::uint32_t pixel_width, std::uint32_t pixel_height) override {
        // A failed resize draws nothing until the next one succeeds.
        (void)surface_.resize(static_cast<int>(std::min(pixel_width, 32767u)),
                              static_cast<int>(std::min(pixel_height, 32767u)));
    }
    void set_dpi(float dpi) { surface_.set_dpi(dpi); }
    [[nodiscard]] float dpi() const { return surface_.dpi(); }

private:
    HWND hwnd_ = nullptr;
    ui::win::DibSurface surface_;
    std::optional<ui::win::D2dCanvas> canvas_;
};

// The window's record: owned by the state's `window_record`, attached to the window by the base.
// It draws on the state's `target`, not on a window target of its own.
class SearchWindow final : public ui::win::D2dWindow<SearchWindow> {
public:
    static constexpr std::string_view kLogName = "search window";

    // The state the window serves; messages before it go to the default procedure.
    void serve(SearchWindowState& state) { state_ = &state; }
    [[nodiscard]] SearchWindowState* state() const { return state_; }

    std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam) {
        if (state_ == nullptr) {
            return std::nullopt;
        }
        // Input handling goes first, and an answer from it ends the message. An empty optional
        // from both handlers leaves the message to the default procedure.
        if (std::optional<LRESULT> answer = search_input_message(*state_, hwnd(), message, wparam, lparam)) {
            return answer;
        }
        return handle_search_message(*state_, hwnd(), message, wparam, lparam);
    }
    // The surface, the EDIT's font and its place follow the new scale.
    void on_dpi_changed() {
        if (state_ == nullptr) {
            return;
        }
        if (OffscreenTarget* target = offscreen()) {
            target->set_dpi(render_dpi());
        }
        const HWND edit = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(state_->edit));
        std::shared_ptr<void> font = edit_font_for(window_scale());
        (void)SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
        // The old font is released only now, after the EDIT has been given the new one. The
        // control does not own its font, so the reverse order would leave it drawing with a
        // deleted handle.
        state_->edit_font = std::move(font);
        place_edit(*state_, edit, window_scale());
    }
    [[nodiscard]] float drawing_dpi() const {
        const OffscreenTarget* target = offscreen();
        return target != nullptr ? target->dpi() : 0.0f;
    }
    // Null when the state has no surface (or while a paint holds it).
    [[nodiscard]] OffscreenTarget* offscreen() const {
        // The state knows its target by the neutral interface alone, and the DPI calls exist only
        // on this class, hence the cast.
        return state_ == nullptr ? nullptr : dynamic_cast<OffscreenTarget*>(state_->target.get());
    }

private:
    SearchWindowState* state_ = nullptr;
};

class Win32Host final : public SearchWindowHost {
public:
    Win32Host(HWND hwnd, HWND edit) : hwnd_(hwnd), edit_(edit) {}

    // Puts the window on top of the topmost windows; the zero position and size are ignored
    // because of the flags. Focus on the query box is a separate step, which toggle_search_window
    // takes afterwards.
    void show() override {
        (void)SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        (void)ShowWindow(hwnd_, SW_SHOW);
    }
    void hide() override { (void)ShowWindow(hwnd_, SW_HIDE); }
    // FALSE asks for no background erase, since a frame covers the whole client area.
    void repaint() override { (void)InvalidateRect(hwnd_, nullptr, FALSE); }
    std::string edit_text() override { return ui::win::get_window_text(edit_); }
    void set_edit_text(std::string_view text) override { ui::win::set_window_text(edit_, text); }
    void focus_edit() override { (void)SetFocus(edit_); }
    void bring_to_foreground() override { (void)core::native::bring_to_foreground(hwnd_); }
    std::optional<WindowRect> window_rect() override {
        RECT r{};
        if (!GetWindowRect(hwnd_, &r)) {
            return std::nullopt;
        }
        // The system reports edges, while WindowRect holds a size: left 380 and right 1540 give a
        // width of 1160.
        return WindowRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
    }
    void move_to(const WindowRect& r) override {
        (void)SetWindowPos(hwnd_, nullptr, r.x, r.y, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Without a callback the ticks arrive as WM_TIMER, which handle_search_message compares by id.
    // Setting an id that is already running restarts it with the new interval.
    void set_timer(unsigned id, unsigned interval_ms) override { (void)SetTimer(hwnd_, id, interval_ms, nullptr); }
    void kill_timer(unsigned id) override { (void)KillTimer(hwnd_, id); }
    void trim_working_set() override { core::native::trim_working_set(); }

private:
    HWND hwnd_;
    HWND edit_;
};

class Win32Shell final : public SearchShell {
public:
    bool shell_open(std::string_view file, std::string_view verb, std::string_view parameters) override {
        return desktop_model::shell_open(file, verb, parameters);
    }
    bool force_foreground(std::uint64_t window) override { return core::native::force_foreground(as_hwnd(window)); }
    void reveal_in_explorer(std::string_view path) override {
        core::native::reveal_in_explorer(core::path_from_utf8(path));
    }
    std::expected<void, std::string> copy_text(std::string_view text) override {
        return clipboard_hook::copy_text_to_clipboard(text);
    }
    bool show_properties(std::uint64_t owner, std::string_view path) override {
        return core::native::show_properties_dialog(as_hwnd(owner), core::path_from_utf8(path));
    }
};

// The core announces QuickLook under its own message number. If the two differed, that message
// would miss its case in handle_search_message and side-by-side mode would not start from it.
static_assert(kMsgQuickLookShown == core::native::kMsgQuickLookReady);

class Win32QuickLook final : public QuickLookBridge {
public:
    bool is_available() override { return core::native::is_quicklook_available(); }
    bool toggle(std::string_view path) override { return core::native::quicklook_toggle(path); }
    bool preview(std::string_view exe, std::string_view path, std::uint64_t hwnd) override {
        return core::native::quicklook_preview(core::path_from_utf8(exe), path, as_hwnd(hwnd));
    }
    void tile(std::uint64_t hwnd) override { core::native::tile_with_quicklook(as_hwnd(hwnd)); }
};

std::shared_ptr<void> owned_gdi_object(HGDIOBJ object) {
    // The deleter lets the neutral state own GDI objects without naming their types. A shared_ptr
    // built from a null pointer with a deleter still calls it, which is why null is tested.
    return {object, [](void* handle) {
                if (handle != nullptr) {
                    (void)DeleteObject(static_cast<HGDIOBJ>(handle));
                }
            }};
}

// The layout is asked with width 0 because only its font height is used, and that depends on the
// scale alone. release() hands the font to the shared owner, which deletes it.
std::shared_ptr<void> edit_font_for(double s) {
    return owned_gdi_object(
        ui::win::create_ui_font(search_edit_layout(0, s).font_height, FontWeight::Normal).release());
}

// The brush behind the EDIT: the painter's surface colour, without its alpha byte.
std::shared_ptr<void> edit_brush_for(const palette::ThemePalette& palette) {
    return owned_gdi_object(CreateSolidBrush(gdi_colour(palette.background)));
}

// state.hwnd must be set before this call. If the client area cannot be read, the rectangle stays
// zero and the box gets its minimum width of 164 times the scale.
void place_edit(const SearchWindowState& state, HWND edit, double s) {
    RECT client{};
    (void)GetClientRect(as_hwnd(state.hwnd), &client);
    const SearchEditLayout l = search_edit_layout(client.right - client.left, s);
    (void)MoveWindow(edit, l.x, l.y, l.width, l.height, TRUE);
}

// Holds the EDIT control's own window procedure from before it was replaced, shared by the whole
// process. It is null until the first query box has been created.
std::atomic<WNDPROC> EditProcSlot{nullptr};

// The result is also false when the class already exists. The caller ignores it, and a real
// failure shows up when the window is created.
bool register_search_class(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // Without this style a double click would arrive as two plain button presses.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &search_wnd_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kSearchWindowClass;
    // A class left registered by an earlier window is reused.
    return RegisterClassExW(&wc) != 0;
}

std::string image_name_of(HWND window) {
    DWORD pid = 0;
    (void)GetWindowThreadProcessId(window, &pid);
    const std::optional<std::filesystem::path> image = core::native::process_image_path(pid);
    // Lower case matters because the neutral checks search for lower-case names: QuickLook.exe
    // becomes quicklook.exe. An unreadable process gives an empty string, which matches none of
    // them.
    return image ? core::ascii_lower(core::win::from_wide(image->filename().wstring())) : std::string();
}

ActivationFacts activation_facts(WPARAM wparam, LPARAM lparam) {
    const auto other = reinterpret_cast<HWND>(lparam);
    // The low word alone holds the activation state; the high word tells whether the window is
    // minimized and would spoil the comparison.
    ActivationFacts facts{.deactivated = LOWORD(wparam) == WA_INACTIVE, .other_window = other != nullptr};
    if (other != nullptr) {
        DWORD pid = 0;
        (void)GetWindowThreadProcessId(other, &pid);
        facts.same_process = pid == GetCurrentProcessId();
        facts.image_name = image_name_of(other);
    }
    return facts;
}

void on_paint(SearchWindowState& state, HWND hwnd) {
    // BeginPaint marks the region as valid; without it Windows would keep sending WM_PAINT. Its DC
    // is not used, since the frame reaches the window through the render target.
    PAINTSTRUCT ps{};
    (void)BeginPaint(hwnd, &ps);
    paint_search_window(state);
    (void)EndPaint(hwnd, &ps);
}

SearchWindowServices program_services(HWND hwnd, HWND edit, SearchWindowOptions& options) {
    SearchWindowServices s;
    s.host = std::make_shared<Win32Host>(hwnd, edit);
    s.shell = std::make_shared<Win32Shell>();
    s.quicklook = std::make_shared<Win32QuickLook>();
    s.find_quicklook = [](std::string_view dir) {
        return find_quicklook(dir, system_quicklook_lookup(), quicklook_memory());
    };
    // The launcher is created once and captured, so the previews of this window share one link.
    s.start_preview = [launcher = program_preview_launcher()](SearchWindowState& state) {
        start_preview(state, launcher);
    };
    s.paint_preview_pane = &paint_preview_pane;
    s.index_status_text = [] { return search::index_status_text(); };
    // Moves the callback out of the caller's options, which no longer hold it afterwards.
    s.open_cleaner = std::move(options.open_cleaner);
    return s;
}

}  // namespace

SearchWindowState* search_state_of(HWND hwnd) {
    const SearchWindow* window = SearchWindow::from(hwnd);
    return window == nullptr ? nullptr : window->state();
}

double search_window_dpi_scale(HWND hwnd) {
    if (const SearchWindow* window = SearchWindow::from(hwnd)) {
        return window->window_scale();
    }
    // A window without a record has no stored scale, so it is worked out from the window's DPI,
    // with 96 as scale 1.
    return ui::win::ui_scaled_window_dpi(hwnd) / 96.0;
}

WNDPROC previous_edit_proc() {
    return EditProcSlot.load();
}

std::expected<CreatedSearchWindow, std::string> create_search_window(const config::AppConfig& config,
                                                                     const palette::ThemePalette& palette,
                                                                     SearchWindowOptions options) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    (void)register_search_class(instance);
    // No window exists yet, so the DPI is asked for with a null handle. This scale decides the
    // first rectangle, font and query box layout.
    const double s = search_window_scale(ui::win::get_window_dpi(nullptr), UiScale.load());
    const WindowRect rect = search_window_rect(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), s);

    // A caller may bring its own link to the search jobs; otherwise the window uses the engine's
    // shared search state.
    std::shared_ptr<SearchJobLink> link = options.link;
    if (!link) {
        link = std::make_shared<EngineSearchLink>(search::search_state());
    }
    auto state = std::make_unique<SearchWindowState>(make_search_window_state(config, std::move(link)));
    state->edit_font = edit_font_for(s);
    state->edit_brush = edit_brush_for(palette);
    state->palette = palette;
    state->normal_rect = rect;
    state->on_limit_changed = std::move(options.on_limit_changed);

    auto window = std::make_shared<SearchWindow>();
    // The shared pointer is moved into the state further down, so later steps reach the record
    // through this reference.
    SearchWindow& record = *window;
    // WS_CLIPCHILDREN: every frame covers the whole client area and would paint over the query box.
    const HWND hwnd = record.create_window({.ex_style = WS_EX_TOPMOST | WS_EX_TOOLWINDOW,
                                            .class_name = kSearchWindowClass,
                                            .title = L"",
                                            .style = WS_POPUP | WS_CLIPCHILDREN,
                                            .x = rect.x,
                                            .y = rect.y,
                                            .width = rect.width,
                                            .height = rect.height,
                                            .parent = nullptr});
    if (hwnd == nullptr) {
        return std::unexpected(core::win::last_error_text("CreateWindowExW QuorrelSearchWnd"));
    }
    state->hwnd = as_value(hwnd);
    // A missing surface is not fatal: a warning is logged and creation goes on with a null target,
    // which the DPI code in this file checks for.
    if (std::expected<ui::win::DibSurface, std::string> surface =
            ui::win::DibSurface::create(rect.width, rect.height)) {
        surface->set_dpi(record.render_dpi());
        state->target = std::make_unique<OffscreenTarget>(hwnd, std::move(*surface));
    } else {
        core::diag_log_warn("搜索窗口渲染目标创建失败: " + surface.error());
    }
    state->window_record = std::move(window);

    const SearchEditLayout l = search_edit_layout(rect.width, s);
    const HWND edit =
        CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, l.x, l.y, l.width, l.height, hwnd,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kSearchEditId)), instance, nullptr);
    if (edit == nullptr) {
        // The error text is taken before DestroyWindow, which can overwrite the thread's last
        // error.
        const std::string error = core::win::last_error_text("CreateWindowExW EDIT");
        (void)DestroyWindow(hwnd);
        return std::unexpected(error);
    }
    state->edit = as_value(edit);
    (void)SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(state->edit_font.get()), TRUE);
    const auto previous =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&search_edit_proc)));
    // Only the first window fills the slot. Later query boxes come from the same EDIT class, and
    // the exchange leaves the stored procedure as it is.
    WNDPROC empty = nullptr;
    (void)EditProcSlot.compare_exchange_strong(empty, previous);

    state->services = program_services(hwnd, edit, options);
    // Attached after the handles, surface and services are in place, so the handlers do not see a
    // half-built state. The record keeps a plain pointer, which stays valid when the unique_ptr is
    // moved to the caller because the state itself does not move.
    record.serve(*state);
    return CreatedSearchWindow{std::move(state), hwnd};
}

void destroy_search_window(std::unique_ptr<SearchWindowState> state, HWND hwnd) {
    // The window goes first: destroying it still sends messages that reach the state through the
    // record, and the EDIT still uses the state's font.
    if (SearchWindow* window = SearchWindow::from(hwnd); window != nullptr) {
        window->destroy_window();
    } else if (hwnd != nullptr) {
        (void)DestroyWindow(hwnd);
    }
    state.reset();
}

void apply_search_window_config(SearchWindowState& state,
                                const config::AppConfig& config,
                                double ui_scale,
                                const palette::ThemePalette& palette) {
    const HWND hwnd = as_hwnd(state.hwnd);
    adopt_search_config(state, config);
    state.palette = palette;
    SearchWindow* window = SearchWindow::from(hwnd);
    const std::uint32_t dpi = window != nullptr ? window->window_dpi() : ui::win::get_window_dpi(hwnd);
    // The factor comes from the argument, not from the window's current scale. At 144 DPI with a
    // clamped factor of 1.0, s is 1.5 and the target is set to 144.
    const double s = clamp_ui_scale(ui_scale) * dpi / 96.0;
    if (auto* target = dynamic_cast<OffscreenTarget*>(state.target.get())) {
        target->set_dpi(static_cast<float>(s * 96.0));
    }
    const HWND edit = as_hwnd(state.edit);
    std::shared_ptr<void> font = edit_font_for(s);
    (void)SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
    // Assigned after WM_SETFONT, since dropping the last owner deletes the old font.
    state.edit_font = std::move(font);
    place_edit(state, edit, s);
    state.edit_brush = edit_brush_for(palette);
    // A hidden window needs no repaint here, because toggle_search_window asks for one when it
    // shows it.
    if (state.visible) {
        (void)InvalidateRect(hwnd, nullptr, FALSE);
    }
}

void paint_search_window(SearchWindowState& state) {
    const HWND hwnd = as_hwnd(state.hwnd);
    RECT client{};
    (void)GetClientRect(hwnd, &client);
    // The differences are clamped at 0 before the cast, as a negative value would turn into a huge
    // unsigned size.
    paint_search_window(
        state, {static_cast<std::uint32_t>(std::max(0L, client.right - client.left)),
                static_cast<std::uint32_t>(std::max(0L, client.bottom - client.top)), search_window_dpi_scale(hwnd)});
}

std::optional<LRESULT> handle_search_message(SearchWindowState& state,
                                             HWND hwnd,
                                             UINT message,
                                             WPARAM wparam,
                                             LPARAM lparam) {
    switch (message) {
        case WM_DESTROY:
            // No quit message is posted, so the program's message loop outlives this window.
            return 0;
        case WM_PAINT:
            on_paint(state, hwnd);
            return 0;
        case WM_ERASEBKGND:
            // Reports the background as erased, so no separate fill flickers before the frame is
            // copied.
            return 1;
        case WM_ACTIVATE:
            on_search_activate(state, activation_facts(wparam, lparam));
            // Answering here keeps the default procedure from moving the keyboard focus to the
            // window itself on activation, away from the query box.
            return 0;
        case WM_CLOSE:
            // Closing only hides the window; the default handling would destroy it while the state
            // still holds its handle.
            hide_search_window(state, HideReason::EscOrClose);
            return 0;
        case WM_TIMER:
            if (wparam == kQuickLookTileTimer) {
                on_quicklook_tile_timer(state);
                return 0;
            }
            // Timers with other ids are left to the default procedure.
            return std::nullopt;
        case kMsgSearchResults:
            on_search_results(state);
            return 0;
        case kMsgPreviewReady:
            on_search_preview(state);
            return 0;
        case kMsgQuickLookShown:
            on_quicklook_shown(state);
            return 0;
        default:
            return std::nullopt;
    }
}

// Windows calls this directly, and noexcept stops an exception from unwinding into system code.
LRESULT CALLBACK search_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    return SearchWindow::window_proc(hwnd, message, wparam, lparam);
}

// Bundles the lookups as functions, so each costs something only when the finder calls it.
QuickLookLookup system_quicklook_lookup() {
    return {
        .is_file =
            [](const std::string& path) {
                std::error_code error;
                // With an error_code, an unreadable or missing path gives false instead of an
                // exception.
                return std::filesystem::is_regular_file(core::path_from_utf8(path), error);
            },
        .env = [](std::string_view name) { return core::get_env(name); },
        .running_quicklook = []() -> std::optional<std::string> {
            const std::optional<std::filesystem::path> exe = core::native::find_quicklook_exe();
            return exe ? std::optional<std::string>(core::win::from_wide(exe->wstring())) : std::nullopt;
        },
        .indexed_entry_count = [] { return search::indexed_entry_count(); },
        .indexed_quicklooks = []() -> std::vector<std::string> {
            // The local shared_ptr keeps this index alive during the search, even if the engine
            // replaces its own meanwhile. A null index gives an empty list.
            const std::shared_ptr<const search::SearchIndex> index = search::search_state().index();
            return index ? indexed_files_named(*index, "quicklook.exe") : std::vector<std::string>{};
        },
    };
}

}  // namespace kx::ui::search_window::win
