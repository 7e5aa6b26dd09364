#pragma once

// Windows-only: the quick-translate dialog, each one on a thread of its own with its own message
// loop. Each request runs on a worker of its own and hands its outcome back through the state's
// slot and a posted `kTranslateResultMessage`; only the newest request's outcome is shown.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kx/services/translate/translate.h"

#include <windows.h>

namespace kx::app {

struct Controller;

inline constexpr wchar_t kTranslateDialogClass[] = L"QuorrelTranslateDlg";
// Posted by a request's worker to the dialog; wParam is the request id.
inline constexpr UINT kTranslateResultMessage = WM_APP + 51;

// Made by the dialog's thread, stored as the dialog's GWLP_USERDATA and freed by that thread
// after the window is gone. Only that thread touches it.
struct TranslateDialogState {
    std::string mode;  // "auto", "zh2en" or "en2zh"
    // Shared with every request's worker, which may outlive the dialog.
    std::shared_ptr<translate::TranslateSlot> slot = std::make_shared<translate::TranslateSlot>();
    HWND dialog = nullptr;
    std::array<HWND, 3> mode_buttons{};  // 601, 602, 603
    HWND input = nullptr;                // 620
    HWND output = nullptr;               // 621
    HWND status = nullptr;               // 622
    HWND translate_button = nullptr;     // 610
    std::uint64_t request_counter = 0;
    bool closed = false;
    // The dialog's own `TranslateDialogCalls::start_translation`, for its buttons.
    std::function<void()> start_request;
};

// What the dialog's thread calls outside itself; tests replace them.
struct TranslateDialogCalls {
    // Starts a request from the input box; called on the dialog's thread. Empty: logged as missing.
    std::function<void(TranslateDialogState&)> start_translation;
    // Whether a Ctrl key is down now; empty reads its asynchronous state.
    std::function<bool()> ctrl_down;
};

// Dialog thread. A blank source box shows the hint and sends nothing; otherwise the counter is
// raised, the status shows "translating" and a worker runs the request with `deps`.
void start_translation(TranslateDialogState& state, const translate::TranslateDeps& deps);
// The same with the services of the configuration (the calls the program wires).
void start_translation(TranslateDialogState& state);

// The thread body: builds the dialog with `preset` in its input box (a non-blank one is
// translated at once) and the radio button of `mode`, runs the loop until the dialog is closed
// or Esc is pressed, then destroys it. Returns at once when the dialog cannot be made.
// Classic controls and GDI fonts only: under Wine a thread that used Direct2D and ends can leave
// the process's later off-screen drawing blank.
void translate_dialog(std::string preset, std::string mode, const TranslateDialogCalls& calls) noexcept;

// Starts `translate_dialog` on a detached thread with `text` and `mode`, or `translate.mode`
// from the configuration when no mode is given. Returns at once. UI thread.
void open_quick_translate(Controller& c,
                          std::string text,
                          std::optional<std::string> mode,
                          const TranslateDialogCalls& calls);

// Fills `open_quick_translate`.
void install_quick_translate(Controller& c, TranslateDialogCalls calls);

}  // namespace kx::app
