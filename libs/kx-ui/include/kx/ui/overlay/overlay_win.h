#pragma once

// Windows-only: the overlay window. A layered, never-activated popup over the whole virtual
// screen, kept directly above the desktop; its pixels come from the frame composition through
// an off-screen surface and UpdateLayeredWindow, never from WM_PAINT.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "kx/core/config/shared_config.h"
#include "kx/core/palette.h"
#include "kx/ui/overlay/overlay_state.h"
#include "kx/ui/win/dib_surface.h"

#include <windows.h>

namespace kx::ui::overlay::win {

inline constexpr wchar_t kOverlayClassName[] = L"QuorrelOverlayWnd";

struct OverlayWindowState;

// The entry points the window procedure calls. Every message named here returns 0 to the
// system whatever the handler does. Points are logical units of the overlay. The defaults do
// nothing but `compose`, which composes a frame (`compose_overlay`); pointer input, timers, drag
// and menus override the others. Pointer input (raw wheel, moves, presses, releases, double
// clicks, drops, the desktop menu) is dropped while another pointer handler runs, so no handler
// runs inside a modal loop another one opened; timers, composes and capture losses pass.
class OverlayHandlers {
public:
    OverlayHandlers() = default;
    OverlayHandlers(const OverlayHandlers&) = delete;
    OverlayHandlers& operator=(const OverlayHandlers&) = delete;
    virtual ~OverlayHandlers() = default;

    // WM_APP+150 and `show_overlay`: compose a frame.
    virtual void compose(OverlayWindowState& overlay);
    // WM_APP+151: the main desktop menu at a screen point.
    virtual void show_desktop_menu(OverlayWindowState& overlay, int screen_x, int screen_y);
    // WM_DISPLAYCHANGE, with the key of the display configuration computed now.
    virtual void relayout_for_display(OverlayWindowState& overlay, const std::string& display_key);
    // WM_TIMER for the overlay's own timers 10 to 14 only.
    virtual void on_timer(OverlayWindowState& overlay, std::uint32_t timer_id);
    // WM_INPUT, only while `shown`; the packet is read by the handler.
    virtual void on_raw_input(OverlayWindowState& overlay, HRAWINPUT input);
    // WM_MOUSEMOVE while `drag` is `Idle`.
    virtual void on_hover(OverlayWindowState& overlay, PointF point);
    // WM_MOUSEMOVE during a gesture, with the left button's state the message carries.
    virtual void on_pointer_move(OverlayWindowState& overlay, PointF point, LeftButton button);
    // WM_CAPTURECHANGED to another window (or none) during a gesture.
    virtual void on_capture_lost(OverlayWindowState& overlay);
    virtual void on_left_press(OverlayWindowState& overlay, PointF point);
    virtual void on_left_release(OverlayWindowState& overlay, PointF point);
    virtual void on_double_click(OverlayWindowState& overlay, PointF point);
    // WM_RBUTTONUP: the context menu at the point.
    virtual void on_right_release(OverlayWindowState& overlay, PointF point);
    // WM_DROPFILES: the dropped paths (UTF-8, empty names left out); the drop is already freed.
    virtual void on_drop_files(OverlayWindowState& overlay, const std::vector<std::string>& paths);
};

// The record GWLP_USERDATA points at while the window lives: the neutral state, the window
// and its composition target, and the handlers the window procedure dispatches to.
struct OverlayWindowState {
    OverlayState state;
    HWND hwnd = nullptr;
    ui::win::DibSurface surface;
    std::unique_ptr<OverlayHandlers> handlers;
    // Frames in a row that ended with a lost device; the next try waits longer each time.
    std::uint32_t lost_device_frames = 0;
    // The surface's pixels when its last whole frame was presented; a region frame builds on
    // them only while they are still the surface's.
    const std::uint8_t* presented_pixels = nullptr;
    // Pointer handlers running now. A prompt, editor, picker, menu or box a handler opens runs
    // its own message loop; pointer input reaching the overlay from inside it is ignored.
    std::uint32_t pointer_handlers_running = 0;
};

// Owns the window and its record. Destroying (or dropping the owner) detaches the record from
// the window first, then destroys the window, then frees the record, so no message reaches a
// freed record. Use on the thread that created the window.
class OverlayWindow {
public:
    OverlayWindow() = default;
    explicit OverlayWindow(std::unique_ptr<OverlayWindowState> record);
    OverlayWindow(const OverlayWindow&) = delete;
    OverlayWindow& operator=(const OverlayWindow&) = delete;
    OverlayWindow(OverlayWindow&& other) noexcept = default;
    OverlayWindow& operator=(OverlayWindow&& other) noexcept;
    ~OverlayWindow();

    // Null after `destroy`, and the window is null once something else destroyed it.
    [[nodiscard]] OverlayWindowState* record() const { return record_.get(); }
    [[nodiscard]] HWND hwnd() const { return record_ ? record_->hwnd : nullptr; }
    explicit operator bool() const { return record_ != nullptr; }

    void destroy();

private:
    std::unique_ptr<OverlayWindowState> record_;
};

// What `create_overlay` needs besides the shared handles.
struct OverlayOptions {
    float ui_scale = 1.0f;  // the process-wide `UiScale`
    // Kept in the state as `send_command`.
    UiCommandSender sender;
    // Null: the default handlers.
    std::unique_ptr<OverlayHandlers> handlers;
};

// Registers the class (once; a failure is ignored), creates the hidden window over the virtual
// screen, accepts dropped files, asks for raw mouse input, makes the surface, builds the record
// (boxes with edge auto-collapse start folded), attaches it and starts timers 10 to 14. The
// configuration is taken over by the record, and released on failure. Takes the configuration
// lock briefly: never call it with the lock held. Errors: the window or its surface could not be
// made (the text names the call).
[[nodiscard]] std::expected<OverlayWindow, std::string> create_overlay(std::shared_ptr<config::SharedConfig> config,
                                                                       const palette::ThemePalette& palette,
                                                                       OverlayOptions options);

// Sets `shown`, shows the window without activating it, places it above the desktop (the result
// is not looked at) and composes a frame.
void show_overlay(OverlayWindowState& overlay);

// Clears `shown` and hides the window (the controller's half of showing and hiding the boxes).
void hide_overlay(OverlayWindowState& overlay);

// Same as `overlay.destroy()`.
void destroy_overlay_window(OverlayWindow& overlay);

// The window procedure: DefWindowProcW while no record is attached.
LRESULT CALLBACK overlay_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace kx::ui::overlay::win
