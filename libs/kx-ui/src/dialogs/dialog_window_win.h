#pragma once

// Windows-only helpers of the small classic-control dialogs.
#include <cstdint>
#include <string_view>

#include "kx/ui/dialogs.h"

#include <windows.h>

namespace kx::ui::win {

// The class with the arrow cursor and the white stock brush; registering it again is harmless.
void register_dialog_class(const wchar_t* class_name, WNDPROC proc);

// A topmost modal-frame popup with a caption and close box at `box`, no parent; null on failure.
[[nodiscard]] HWND create_dialog_window(const wchar_t* class_name, std::string_view title, const ControlBox& box);

// A visible child control with `id` (0 for none) and the font; null when it cannot be made.
HWND add_control(HWND dialog,
                 const wchar_t* class_name,
                 int id,
                 std::string_view text,
                 const ControlBox& box,
                 DWORD styles,
                 HFONT font);

// GetDpiForSystem, 96 when it reports 0.
[[nodiscard]] std::uint32_t system_dpi();

// "确定" / "OK" and "取消" / "Cancel", by the UI language.
[[nodiscard]] std::string_view ok_caption();
[[nodiscard]] std::string_view cancel_caption();

// Destroys the window at scope exit, after detaching its state.
class DialogWindow {
public:
    explicit DialogWindow(HWND hwnd) : hwnd_(hwnd) {}
    DialogWindow(const DialogWindow&) = delete;
    DialogWindow& operator=(const DialogWindow&) = delete;
    ~DialogWindow() {
        if (hwnd_ != nullptr) {
            SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            DestroyWindow(hwnd_);
        }
    }
    [[nodiscard]] HWND get() const { return hwnd_; }

private:
    HWND hwnd_ = nullptr;
};

// Gets the thread's next message. False when the loop must end: a quit message, which is posted
// again so that the caller's own loop ends too, or a failed GetMessage.
[[nodiscard]] bool next_dialog_message(MSG& msg);

}  // namespace kx::ui::win
