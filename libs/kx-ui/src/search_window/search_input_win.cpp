// The search window's input messages and the query EDIT's subclass: messages become the neutral
// handlers of search_input.h, with the Windows calls they need.
#include "kx/ui/search_window/search_input_win.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "kx/core/language.h"
#include "kx/core/win/wide.h"
#include "kx/ui/search_window/search_input.h"
#include "kx/ui/search_window/search_window.h"
#include "kx/ui/search_window/search_window_win.h"
#include "kx/ui/win/menu.h"
#include "kx/ui/win/render_target.h"

#include <windowsx.h>

namespace kx::ui::search_window::win {
namespace {

constexpr COLORREF kHintColour = RGB(138, 142, 150);
constexpr std::string_view kHintZh = "如搜索不到请查看是否被设置里面排除掉，如再有问题请告知。";
constexpr std::string_view kHintEn = "If not found, check Exclude Dirs in Settings; feel free to report any issue.";

struct KeyStateOverride {
    std::mutex lock;
    std::function<KeyModifiers()> read;
};

KeyStateOverride& key_state_override() {
    static KeyStateOverride value;
    return value;
}

bool held(int vk) {
    return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

HWND as_hwnd(std::uint64_t value) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value));
}

// A client pixel point in logical units.
std::pair<float, float> logical_point(HWND hwnd, int x, int y) {
    const double s = search_window_dpi_scale(hwnd);
    return {static_cast<float>(x / s), static_cast<float>(y / s)};
}

SearchInputEnv input_env(HWND hwnd) {
    SearchInputEnv env;
    env.modifiers = search_key_modifiers;
    env.cursor = [] {
        POINT p{};
        (void)GetCursorPos(&p);
        return PointI{p.x, p.y};
    };
    env.capture = [hwnd] { (void)SetCapture(hwnd); };
    env.release_capture = [] { (void)ReleaseCapture(); };
    env.focus_window = [hwnd] { (void)SetFocus(hwnd); };
    env.move_window = [hwnd](PointI to) { (void)ui::win::move_window(hwnd, to.x, to.y); };
    env.work_area = [] {
        RECT r{};
        if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0)) {
            return std::optional<WindowRect>();
        }
        return std::optional(WindowRect{r.left, r.top, r.right - r.left, r.bottom - r.top});
    };
    env.show_menu = [hwnd](PointI at, std::span<const MenuItem> items) {
        return ui::win::show_popup_menu(hwnd, at.x, at.y, items);
    };
    return env;
}

void on_size(SearchWindowState& state, HWND hwnd, LPARAM lp) {
    const auto width = static_cast<std::uint32_t>(LOWORD(lp));
    const auto height = static_cast<std::uint32_t>(HIWORD(lp));
    if (state.target) {
        state.target->resize(width, height);
    }
    const SearchEditLayout edit = search_edit_layout(static_cast<std::int32_t>(width), search_window_dpi_scale(hwnd));
    (void)SetWindowPos(as_hwnd(state.edit), nullptr, edit.x, edit.y, edit.width, edit.height,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(hwnd, nullptr, FALSE);
}

LRESULT on_ctl_color_edit(const SearchWindowState& state, WPARAM wp) {
    const auto dc = reinterpret_cast<HDC>(wp);
    SetTextColor(dc, gdi_colour(state.palette.text));
    SetBkColor(dc, gdi_colour(state.palette.background));
    return reinterpret_cast<LRESULT>(state.edit_brush.get());
}

// The hint over an empty EDIT, on its own device context.
void paint_hint(HWND edit) {
    if (GetWindowTextLengthW(edit) > 0) {
        return;
    }
    HDC dc = GetDC(edit);
    if (dc == nullptr) {
        return;
    }
    RECT r{};
    GetClientRect(edit, &r);
    r.left += 2;
    r.right = std::max(r.left, r.right - 2);
    const auto font = reinterpret_cast<HFONT>(SendMessageW(edit, WM_GETFONT, 0, 0));
    const HGDIOBJ old_font = font != nullptr ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kHintColour);
    const std::wstring hint = core::win::to_wide(language::ui_text(kHintZh, kHintEn));
    DrawTextW(dc, hint.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS | DT_NOPREFIX);
    if (old_font != nullptr) {
        SelectObject(dc, old_font);
    }
    ReleaseDC(edit, dc);
}

LRESULT call_previous(WNDPROC previous, HWND edit, UINT msg, WPARAM wp, LPARAM lp) {
    return previous != nullptr ? CallWindowProcW(previous, edit, msg, wp, lp) : DefWindowProcW(edit, msg, wp, lp);
}

// Alt+P reaches a window as a system key.
bool is_alt_p(UINT msg, WPARAM wp) {
    return msg == WM_SYSKEYDOWN && wp == 'P' && search_key_modifiers().alt;
}

}  // namespace

KeyModifiers search_key_modifiers() {
    {
        KeyStateOverride& o = key_state_override();
        const std::scoped_lock hold(o.lock);
        if (o.read) {
            return o.read();
        }
    }
    return {.ctrl = held(VK_CONTROL), .alt = held(VK_MENU)};
}

void set_search_key_modifiers_for_testing(std::function<KeyModifiers()> read) {
    KeyStateOverride& o = key_state_override();
    const std::scoped_lock hold(o.lock);
    o.read = std::move(read);
}

std::optional<LRESULT> search_input_message(SearchWindowState& state, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_SIZE:
            on_size(state, hwnd, lp);
            return 0;
        case WM_KEYDOWN:
            if (on_search_key(state, input_env(hwnd), static_cast<unsigned>(wp))) {
                return 0;
            }
            return std::nullopt;
        case WM_SYSKEYDOWN:
            if (is_alt_p(msg, wp) && on_search_key(state, input_env(hwnd), static_cast<unsigned>(wp))) {
                return 0;
            }
            return std::nullopt;
        case WM_COMMAND:
            if (LOWORD(wp) == kSearchEditId && HIWORD(wp) == EN_CHANGE) {
                on_search_edit_changed(state);
                return 0;
            }
            return std::nullopt;
        case WM_TIMER:
            if (wp == kQueryDebounceTimer) {
                on_search_debounce_timer(state);
                return 0;
            }
            return std::nullopt;
        case WM_CTLCOLOREDIT:
            return on_ctl_color_edit(state, wp);
        case WM_LBUTTONDOWN: {
            const auto [x, y] = logical_point(hwnd, GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
            on_search_left_down(state, input_env(hwnd), x, y);
            return 0;
        }
        case WM_MOUSEMOVE: {
            RECT client{};
            GetClientRect(hwnd, &client);
            const auto [width, unused] = logical_point(hwnd, client.right, 0);
            const auto [x, y] = logical_point(hwnd, GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
            if (on_search_mouse_move(state, input_env(hwnd), width, x)) {
                return 0;
            }
            return std::nullopt;
        }
        case WM_LBUTTONUP:
            on_search_left_up(state, input_env(hwnd));
            return 0;
        case WM_LBUTTONDBLCLK: {
            const auto [x, y] = logical_point(hwnd, GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
            on_search_double_click(state, x, y);
            return 0;
        }
        case WM_RBUTTONUP: {
            const auto [x, y] = logical_point(hwnd, GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
            (void)on_search_right_up(state, input_env(hwnd), x, y);
            return 0;
        }
        case WM_MOUSEWHEEL: {
            POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            ScreenToClient(hwnd, &p);
            const auto [x, y] = logical_point(hwnd, p.x, p.y);
            on_search_wheel(state, x, y, static_cast<float>(GET_WHEEL_DELTA_WPARAM(wp)) / WHEEL_DELTA);
            return 0;
        }
        default:
            return std::nullopt;
    }
}

LRESULT search_edit_message(HWND edit, UINT msg, WPARAM wp, LPARAM lp, WNDPROC previous) {
    switch (msg) {
        case WM_SETFOCUS:
        case WM_KILLFOCUS: {
            const LRESULT answer = call_previous(previous, edit, msg, wp, lp);
            InvalidateRect(edit, nullptr, TRUE);
            return answer;
        }
        case WM_PAINT: {
            const LRESULT answer = call_previous(previous, edit, msg, wp, lp);
            paint_hint(edit);
            return answer;
        }
        case WM_KEYDOWN:
            if (edit_forwards_key(static_cast<unsigned>(wp), search_key_modifiers())) {
                return SendMessageW(GetParent(edit), WM_KEYDOWN, wp, lp);
            }
            return call_previous(previous, edit, msg, wp, lp);
        case WM_SYSKEYDOWN:
            if (is_alt_p(msg, wp)) {
                return SendMessageW(GetParent(edit), WM_SYSKEYDOWN, wp, lp);
            }
            return call_previous(previous, edit, msg, wp, lp);
        case WM_CHAR:
            if (edit_swallows_char(static_cast<unsigned>(wp))) {
                return 0;
            }
            return call_previous(previous, edit, msg, wp, lp);
        case WM_MOUSEWHEEL:
            return SendMessageW(GetParent(edit), WM_MOUSEWHEEL, wp, lp);
        default:
            return call_previous(previous, edit, msg, wp, lp);
    }
}

}  // namespace kx::ui::search_window::win
