#include "controller/translate_dialog_win.h"

#include <exception>
#include <expected>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "controller/controller.h"
#include "controller/hooks.h"
#include "controller/translate_dialog.h"
#include "kx/core/diagnostics.h"
#include "kx/core/language.h"
#include "kx/core/native/foreground_win.h"
#include "kx/core/scope_exit.h"
#include "kx/core/text.h"
#include "kx/core/threads.h"
#include "kx/core/win/wide.h"
#include "kx/services/clipboard_hook/clipboard_hook_win.h"
#include "kx/services/translate/translate.h"
#include "kx/ui/d2d.h"
#include "kx/ui/note_dialogs.h"
#include "kx/ui/ui_scale.h"
#include "kx/ui/win/d2d_context.h"
#include "kx/ui/win/menu.h"

namespace kx::app {

namespace {

TranslateDialogState* attached_state(HWND hwnd) {
    return reinterpret_cast<TranslateDialogState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

std::string source_text(const TranslateDialogState& state) {
    return ui::convert_crlf_to_lf(ui::win::get_window_text(state.input));
}

void set_status(const TranslateDialogState& state, std::string_view text) {
    ui::win::set_window_text(state.status, text);
}

void on_mode(TranslateDialogState& state, int id) {
    static constexpr const char* kModes[] = {"auto", "zh2en", "en2zh"};
    state.mode = kModes[id - kTranslateAutoId];
    if (!core::trim_white_space(source_text(state)).empty() && state.start_request) {
        state.start_request();
    }
}

void on_copy(const TranslateDialogState& state) {
    const std::string text = ui::convert_crlf_to_lf(ui::win::get_window_text(state.output));
    if (core::trim_white_space(text).empty()) {
        return;
    }
    const std::expected<void, std::string> copied = clipboard_hook::copy_text_to_clipboard(text);
    if (copied) {
        set_status(state, translate_status_text(TranslateStatus::Copied));
        return;
    }
    set_status(state, std::string(translate_status_text(TranslateStatus::CopyFailed)) + ": " + copied.error());
}

void on_clear(const TranslateDialogState& state) {
    ui::win::set_window_text(state.input, "");
    ui::win::set_window_text(state.output, "");
    set_status(state, translate_status_text(TranslateStatus::Cleared));
    SetFocus(state.input);
}

void on_command(TranslateDialogState& state, int id) {
    switch (id) {
        case kTranslateAutoId:
        case kTranslateZhToEnId:
        case kTranslateEnToZhId:
            on_mode(state, id);
            break;
        case kTranslateButtonId:
            if (state.start_request) {
                state.start_request();
            }
            break;
        case kTranslateCopyId:
            on_copy(state);
            break;
        case kTranslateClearId:
            on_clear(state);
            break;
        default:
            break;
    }
}

// Only the newest request's outcome is shown; an older one is dropped on arrival.
void on_result(const TranslateDialogState& state) {
    std::optional<translate::TranslateSlotContent> content = state.slot->take();
    if (!content || content->request_id != state.request_counter) {
        return;
    }
    if (const auto* result = std::get_if<translate::TranslateResult>(&content->outcome)) {
        ui::win::set_window_text(state.output, ui::convert_lf_to_crlf(ui::convert_crlf_to_lf(result->text)));
        set_status(state, translate_done_text(result->source, result->target, result->engine));
        return;
    }
    set_status(state, "⚠ " + std::get<std::string>(content->outcome));
}

LRESULT CALLBACK translate_dlg_wnd_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    TranslateDialogState* state = attached_state(hwnd);
    if (state == nullptr) {
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    try {
        switch (msg) {
            case WM_COMMAND:
                on_command(*state, LOWORD(wp));
                return 0;
            case kTranslateResultMessage:
                on_result(*state);
                return 0;
            case WM_CLOSE:
                state->closed = true;
                return 0;
            default:
                break;
        }
    } catch (const std::exception& e) {
        core::diag_log_warn(std::string("快捷翻译: ") + e.what());
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void register_translate_class() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = 0;
    wc.lpfnWndProc = &translate_dlg_wnd_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kTranslateDialogClass;
    // ERROR_CLASS_ALREADY_EXISTS from the second dialog on: the class stays registered.
    (void)RegisterClassExW(&wc);
}

struct ControlClass {
    const wchar_t* name;
    DWORD styles;
};

ControlClass control_class(TranslateControlKind kind) {
    constexpr DWORD kEditStyles = WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL;
    switch (kind) {
        case TranslateControlKind::FirstRadio:
            return {L"BUTTON", WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON};
        case TranslateControlKind::Radio:
            return {L"BUTTON", WS_TABSTOP | BS_AUTORADIOBUTTON};
        case TranslateControlKind::DefaultButton:
            return {L"BUTTON", WS_TABSTOP | BS_DEFPUSHBUTTON};
        case TranslateControlKind::Button:
            return {L"BUTTON", WS_TABSTOP};
        case TranslateControlKind::Label:
            // The status line's "Free & No API Key" shows its "&" rather than underlining a letter.
            return {L"STATIC", SS_NOPREFIX};
        case TranslateControlKind::InputEdit:
            return {L"EDIT", kEditStyles | ES_WANTRETURN};
        case TranslateControlKind::OutputEdit:
            return {L"EDIT", kEditStyles | ES_READONLY};
    }
    return {L"STATIC", 0};
}

// Keeps the handles the window procedure works with.
void remember_control(TranslateDialogState& state, int id, HWND control) {
    switch (id) {
        case kTranslateAutoId:
        case kTranslateZhToEnId:
        case kTranslateEnToZhId:
            state.mode_buttons[static_cast<std::size_t>(id - kTranslateAutoId)] = control;
            break;
        case kTranslateButtonId:
            state.translate_button = control;
            break;
        case kTranslateInputId:
            state.input = control;
            break;
        case kTranslateOutputId:
            state.output = control;
            break;
        case kTranslateStatusId:
            state.status = control;
            break;
        default:
            break;
    }
}

// A control that cannot be made is left out.
void add_controls(TranslateDialogState& state,
                  const TranslateDialogLayout& layout,
                  std::string_view preset,
                  HFONT large_font,
                  HFONT small_font) {
    const bool english = language::EnglishUi.load();
    const std::string input_text = ui::convert_lf_to_crlf(ui::convert_crlf_to_lf(preset));
    for (const TranslateControl& row : layout.controls) {
        const ControlClass cls = control_class(row.kind);
        const std::string_view text =
            row.id == kTranslateInputId ? std::string_view(input_text) : (english ? row.text_en : row.text_zh);
        HWND control =
            CreateWindowExW(0, cls.name, core::win::to_wide(text).c_str(), WS_CHILD | WS_VISIBLE | cls.styles,
                            row.box.x, row.box.y, row.box.width, row.box.height, state.dialog,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), GetModuleHandleW(nullptr), nullptr);
        if (control == nullptr) {
            continue;
        }
        HFONT font = row.font == TranslateFont::Large ? large_font : small_font;
        if (font != nullptr) {
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        }
        remember_control(state, row.id, control);
    }
}

void start(TranslateDialogState& state, const TranslateDialogCalls& calls) {
    if (!calls.start_translation) {
        detail::log_missing("start_translation");
        return;
    }
    calls.start_translation(state);
}

// Ctrl as of the message just taken from the queue: a quick Ctrl+Enter is released before it is
// handled.
bool ctrl_down(const TranslateDialogCalls& calls) {
    return calls.ctrl_down ? calls.ctrl_down() : (GetKeyState(VK_CONTROL) & 0x8000) != 0;
}

// Ctrl+Enter and Esc are taken before any control sees them, whichever control has the focus.
void run_translate_loop(TranslateDialogState& state, const TranslateDialogCalls& calls) {
    MSG msg{};
    while (!state.closed && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && ctrl_down(calls)) {
            start(state, calls);
            continue;
        }
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
            state.closed = true;
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void run_translate_dialog(std::string_view preset, std::string_view mode, const TranslateDialogCalls& calls) {
    TranslateDialogState state;
    state.mode = normalize_translate_mode(mode);
    state.start_request = [&state, &calls] { start(state, calls); };
    register_translate_class();
    const TranslateDialogLayout layout = translate_dialog_layout(
        ui::UiScale.load(), ui::dpi_or_default(GetDpiForSystem()), core::native::primary_screen_size());
    // Load bearing: the fonts are declared before the window so that they outlive it.
    const ui::win::UniqueFont large_font = ui::win::create_ui_font(layout.large_font, ui::FontWeight::Normal);
    const ui::win::UniqueFont small_font = ui::win::create_ui_font(layout.small_font, ui::FontWeight::Normal);
    state.dialog = CreateWindowExW(
        WS_EX_DLGMODALFRAME, kTranslateDialogClass, core::win::to_wide(translate_dialog_title()).c_str(),
        WS_POPUP | WS_CAPTION | WS_SYSMENU, layout.window.x, layout.window.y, layout.window.width, layout.window.height,
        nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (state.dialog == nullptr) {
        core::diag_log_warn("快捷翻译: 窗口创建失败 (" + std::to_string(GetLastError()) + ")");
        return;
    }
    const auto destroy = core::scope_exit([&state] {
        SetWindowLongPtrW(state.dialog, GWLP_USERDATA, 0);
        DestroyWindow(state.dialog);
    });
    SetWindowLongPtrW(state.dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
    add_controls(state, layout, preset, large_font.get(), small_font.get());
    const std::size_t checked = static_cast<std::size_t>(translate_mode_button(state.mode) - kTranslateAutoId);
    if (HWND radio = state.mode_buttons[checked]) {
        SendMessageW(radio, BM_SETCHECK, BST_CHECKED, 0);
    }
    ShowWindow(state.dialog, SW_SHOW);
    core::native::bring_to_foreground(state.dialog);
    SetFocus(state.input);
    if (!core::trim_white_space(preset).empty()) {
        start(state, calls);
    }
    run_translate_loop(state, calls);
}

}  // namespace

void start_translation(TranslateDialogState& state, const translate::TranslateDeps& deps) {
    const std::string text(core::trim_white_space(source_text(state)));
    if (text.empty()) {
        ui::win::set_window_text(state.output, "");
        set_status(state, translate_status_text(TranslateStatus::Hint));
        return;
    }
    ++state.request_counter;
    set_status(state, translate_status_text(TranslateStatus::Translating));
    HWND dialog = state.dialog;
    translate::TranslateJob job{
        .text = text,
        .mode = state.mode,
        .slot = state.slot,
        .request_id = state.request_counter,
        // A dialog that is gone by then takes nothing: the post fails and is ignored.
        .notify = [dialog](std::uint64_t id) { PostMessageW(dialog, kTranslateResultMessage, id, 0); },
    };
    if (!core::start_owned_thread("translate-request", [job = std::move(job), deps]() mutable {
            translate::run_translate_job(std::move(job), deps);
        })) {
        core::diag_log_warn("快捷翻译: 请求线程未能启动");
    }
}

void start_translation(TranslateDialogState& state) {
    start_translation(state, {});
}

void translate_dialog(std::string preset, std::string mode, const TranslateDialogCalls& calls) noexcept {
    try {
        run_translate_dialog(preset, mode, calls);
    } catch (const std::exception& e) {
        core::diag_log_warn(std::string("快捷翻译: ") + e.what());
    } catch (...) {
        core::diag_log_warn("快捷翻译: 未知异常");
    }
}

void open_quick_translate(Controller& c,
                          std::string text,
                          std::optional<std::string> mode,
                          const TranslateDialogCalls& calls) {
    std::string chosen = mode ? std::move(*mode)
                              : detail::with_config(c, [](const config::AppConfig& cfg) { return cfg.translate.mode; });
    if (!core::start_owned_thread("quick-translate",
                                  [text = std::move(text), chosen = std::move(chosen), calls]() mutable {
                                      translate_dialog(std::move(text), std::move(chosen), calls);
                                  })) {
        core::diag_log_warn("快捷翻译: 线程未能启动");
    }
}

void install_quick_translate(Controller& c, TranslateDialogCalls calls) {
    c.services.open_quick_translate = [&c, calls = std::move(calls)](std::string text,
                                                                     std::optional<std::string> mode) {
        open_quick_translate(c, std::move(text), std::move(mode), calls);
    };
}

}  // namespace kx::app
