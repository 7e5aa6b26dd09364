#include "kx/ui/win/dialogs.h"

#include "dialog_window_win.h"
#include "kx/core/native/foreground_win.h"
#include "kx/core/win/wide.h"
#include "kx/ui/ui_scale.h"
#include "kx/ui/win/d2d_context.h"
#include "kx/ui/win/menu.h"

#include <windows.h>

namespace kx::ui::win {

namespace {

struct PromptState {
    std::optional<std::string> result;
    HWND input = nullptr;
    bool secret = false;  // a password: no copy of it is left in freed memory
    bool done = false;
};

// The input's text; for a password the wide copy is wiped once converted.
std::string input_text(const PromptState& state) {
    if (!state.secret) {
        return get_window_text(state.input);
    }
    const int length = GetWindowTextLengthW(state.input);
    if (length <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(state.input, wide.data(), length + 1);
    std::string text = core::win::from_wide(std::wstring_view(wide.data(), copied > 0 ? copied : 0));
    SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
    return text;
}

// Overwrites the password in the control's own buffer, then empties it, before it is destroyed.
void clear_secret_input(const PromptState& state) {
    if (!state.secret || state.input == nullptr) {
        return;
    }
    const int length = GetWindowTextLengthW(state.input);
    if (length > 0) {
        const std::wstring filler(static_cast<std::size_t>(length), L'*');
        SetWindowTextW(state.input, filler.c_str());
    }
    SetWindowTextW(state.input, L"");
}

PromptState* attached_state(HWND hwnd) {
    return reinterpret_cast<PromptState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

LRESULT CALLBACK prompt_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    PromptState* state = attached_state(hwnd);
    if (state == nullptr) {
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    if (msg == WM_COMMAND && LOWORD(wp) == IDOK) {
        state->result = input_text(*state);
        state->done = true;
        return 0;
    }
    if (msg == WM_COMMAND && LOWORD(wp) == IDCANCEL) {
        state->done = true;
        return 0;
    }
    if (msg == WM_CLOSE) {
        // The caller destroys the window once its loop ends.
        state->done = true;
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void add_prompt_controls(HWND dialog,
                         const PromptLayout& layout,
                         std::string_view message,
                         std::string_view default_text,
                         PromptStyle style,
                         HFONT font,
                         PromptState& state) {
    (void)add_control(dialog, L"STATIC", 0, message, layout.message, 0, font);
    DWORD input_styles = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
    if (style == PromptStyle::Password) {
        input_styles |= ES_PASSWORD;
    }
    state.input = add_control(dialog, L"EDIT", kPromptInputId, default_text, layout.input, input_styles, font);
    (void)add_control(dialog, L"BUTTON", IDOK, ok_caption(), layout.ok, WS_TABSTOP | BS_DEFPUSHBUTTON, font);
    (void)add_control(dialog, L"BUTTON", IDCANCEL, cancel_caption(), layout.cancel, WS_TABSTOP, font);
}

// Enter takes the text and Escape cancels, whichever of the thread's windows has the key.
void run_prompt_loop(PromptState& state) {
    while (!state.done) {
        MSG msg{};
        if (!next_dialog_message(msg)) {
            return;
        }
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN) {
            state.result = input_text(state);
            state.done = true;
            return;
        }
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
            state.done = true;
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace

std::optional<std::string> prompt_dialog(std::string_view title,
                                         std::string_view message,
                                         std::string_view default_text,
                                         PromptStyle style) {
    register_dialog_class(kPromptDialogClass, &prompt_proc);
    const PromptLayout layout = prompt_layout(UiScale.load(), system_dpi(), core::native::primary_screen_size());
    PromptState state;
    state.secret = style == PromptStyle::Password;
    const UniqueFont font = create_ui_font(layout.font_height, FontWeight::Normal);
    const DialogWindow dialog(create_dialog_window(kPromptDialogClass, title, layout.window));
    if (dialog.get() == nullptr) {
        return std::nullopt;
    }
    SetWindowLongPtrW(dialog.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
    add_prompt_controls(dialog.get(), layout, message, default_text, style, font.get(), state);
    ShowWindow(dialog.get(), SW_SHOW);
    core::native::bring_to_foreground(dialog.get());
    SetFocus(state.input);
    run_prompt_loop(state);
    clear_secret_input(state);
    return std::move(state.result);
}

}  // namespace kx::ui::win
