/*
 * Implements the auto-clicker's platform on Win32 calls. Window ids are plain integers that are
 * turned into handles at each call, and failed queries come back as an empty optional, zero or
 * false, not as exceptions. Clicks take one of two routes: post queues a message to a chosen
 * window, while send_click hands over to send_input_click, which injects real input for whatever
 * has the pointer or the focus.
 */
#include "kx/services/autoclicker/autoclicker_win.h"

#include <array>
#include <thread>

#include "kx/core/hotkeys/hook_states.h"
#include "kx/core/native/input_win.h"
#include "kx/core/text.h"
#include "kx/core/threads.h"
#include "kx/core/win/wide.h"
#include "kx/services/autoclicker/autoclicker.h"

namespace kx::services::autoclicker {

namespace {

// The cast goes through an integer of pointer width, so the handle bits survive the trip to
// WindowId and back through as_id. Id 0 becomes the null handle, and a null handle becomes 0.
HWND as_hwnd(WindowId window) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}

WindowId as_id(HWND window) {
    return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(window));
}

// Falls back to the left button for names other than "right" and "middle", an empty or misspelt
// one included.
core::native::MouseButton mouse_button(std::string_view button) {
    if (button == "right") {
        return core::native::MouseButton::Right;
    }
    if (button == "middle") {
        return core::native::MouseButton::Middle;
    }
    return core::native::MouseButton::Left;
}

class SystemPlatform final : public AutoClickerPlatform {
public:
    std::optional<Point> cursor_pos() override {
        POINT p{};
        if (!GetCursorPos(&p)) {
            return std::nullopt;
        }
        return Point{p.x, p.y};
    }
    WindowId window_from_point(Point screen) override { return as_id(WindowFromPoint(POINT{screen.x, screen.y})); }
    // Windows may reuse a handle value after a window is destroyed, so true means that some window
    // has this id now, not that it is still the same one.
    bool is_window(WindowId window) override { return window != 0 && IsWindow(as_hwnd(window)) != FALSE; }
    bool is_window_visible(WindowId window) override { return IsWindowVisible(as_hwnd(window)) != FALSE; }
    bool is_own_window(WindowId window) override {
        // Stays 0 when the window no longer exists, and 0 does not match the id of this running
        // process, so a dead window counts as foreign.
        DWORD pid = 0;
        GetWindowThreadProcessId(as_hwnd(window), &pid);
        return pid == GetCurrentProcessId();
    }
    // GA_ROOT climbs parents but not owners, so a dialog owned by another window is its own root.
    WindowId root_of(WindowId window) override { return as_id(GetAncestor(as_hwnd(window), GA_ROOT)); }
    std::optional<Point> to_client(WindowId window, Point screen) override {
        POINT p{screen.x, screen.y};
        if (!ScreenToClient(as_hwnd(window), &p)) {
            return std::nullopt;
        }
        return Point{p.x, p.y};
    }
    std::optional<ClientSize> client_size(WindowId window) override {
        RECT r{};
        if (!GetClientRect(as_hwnd(window), &r)) {
            return std::nullopt;
        }
        return ClientSize{r.right - r.left, r.bottom - r.top};
    }
    std::string title_of(WindowId window) override { return window_title_text(as_hwnd(window)); }
    std::uint32_t scan_code(std::uint32_t vk) override { return MapVirtualKeyW(vk, MAPVK_VK_TO_VSC); }
    bool post(WindowId window, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) override {
        // True means that the message was queued; the window may handle it later or ignore it.
        return PostMessageW(as_hwnd(window), message, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam)) !=
               FALSE;
    }
    void set_cursor_pos(Point screen) override { (void)SetCursorPos(screen.x, screen.y); }
    bool send_click(std::string_view button, std::uint32_t vk) override { return send_input_click(button, vk); }
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
    bool start_thread(std::function<void(std::stop_token)> body) override {
        return core::program_threads().start("auto-clicker", std::move(body));
    }
};

}  // namespace

std::shared_ptr<AutoClickerPlatform> make_system_auto_clicker_platform() {
    return std::make_shared<SystemPlatform>();
}

// Blocks the calling thread for kClickSlice between press and release. The virtual key matters
// only when the button is "key". The release is sent even if the press failed, and success needs
// both calls to report one event.
bool send_input_click(std::string_view button, std::uint32_t vk) {
    if (button == "key") {
        // Key inputs take 16 bits, so higher bits are dropped: 0x10041 is sent as 0x0041.
        const auto key = static_cast<std::uint16_t>(vk);
        const std::array<hotkeys::KeyInput, 1> down = {hotkeys::KeyInput{.vk = key, .key_up = false}};
        const std::array<hotkeys::KeyInput, 1> up = {hotkeys::KeyInput{.vk = key, .key_up = true}};
        const std::uint32_t pressed = core::native::send_keys(down);
        std::this_thread::sleep_for(kClickSlice);
        const std::uint32_t released = core::native::send_keys(up);
        return pressed == 1 && released == 1;
    }
    const core::native::MouseButton which = mouse_button(button);
    const std::array<core::native::MouseButtonInput, 1> down = {
        core::native::MouseButtonInput{.button = which, .button_up = false}};
    const std::array<core::native::MouseButtonInput, 1> up = {
        core::native::MouseButtonInput{.button = which, .button_up = true}};
    const std::uint32_t pressed = core::native::send_mouse_buttons(down);
    std::this_thread::sleep_for(kClickSlice);
    const std::uint32_t released = core::native::send_mouse_buttons(up);
    return pressed == 1 && released == 1;
}

// The buffer holds 255 characters and the terminator, so a longer title is cut. An untitled window
// and a failed call both give an empty string.
std::string window_title_text(HWND window) {
    std::array<wchar_t, 256> buffer{};
    const int copied = GetWindowTextW(window, buffer.data(), static_cast<int>(buffer.size()));
    if (copied <= 0) {
        return {};
    }
    // The view ends at the copied count; a view of the whole array would carry the trailing zeros
    // into the text.
    const std::string text = core::win::from_wide(std::wstring_view(buffer.data(), static_cast<std::size_t>(copied)));
    return std::string(core::trim_white_space(text));
}

}  // namespace kx::services::autoclicker
