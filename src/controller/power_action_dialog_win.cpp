#include "controller/power_action_dialog_win.h"

#include <array>
#include <exception>
#include <span>
#include <string_view>

#include "controller/hooks.h"
#include "controller/ports/ports.h"
#include "kx/core/diagnostics.h"
#include "kx/core/native/foreground_win.h"
#include "kx/core/native/system_changes.h"
#include "kx/core/scope_exit.h"
#include "kx/core/win/wide.h"
#include "kx/services/power_action/power_warn_win.h"
#include "kx/services/tasks/tasks.h"
#include "kx/ui/d2d.h"
#include "kx/ui/ui_scale.h"
#include "kx/ui/win/d2d_context.h"

#include <windows.h>

namespace kx::app {

namespace {

using power_action::PowerWarnResult;
using power_action::PowerWarnState;

void register_power_warn_class() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &power_action::power_warn_wnd_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = power_action::kPowerWarnDialogClass;
    // ERROR_CLASS_ALREADY_EXISTS from the second warning on: the class stays registered.
    (void)RegisterClassExW(&wc);
}

HWND add_control(HWND dialog,
                 const wchar_t* cls,
                 int id,
                 std::string_view text,
                 DWORD styles,
                 const ui::ControlBox& box,
                 HFONT font) {
    HWND control = CreateWindowExW(0, cls, core::win::to_wide(text).c_str(), WS_CHILD | WS_VISIBLE | styles, box.x,
                                   box.y, box.width, box.height, dialog,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (control != nullptr && font != nullptr) {
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
    return control;
}

// Until the choice, or a quit message, which is posted again for whoever loops next.
void run_warning_loop(const PowerWarnState& state) {
    MSG msg{};
    while (!state.done) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (got == -1) {
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

std::optional<PowerWarnResult> run_power_warning(std::string label, std::int32_t seconds) {
    register_power_warn_class();
    const PowerWarnLayout layout = power_warn_layout(ui::UiScale.load(), ui::dpi_or_default(GetDpiForSystem()),
                                                     core::native::primary_screen_size());
    // Load bearing: the fonts are declared before the window so that they outlive it.
    const ui::win::UniqueFont bold = ui::win::create_ui_font(layout.label_font, ui::FontWeight::Bold);
    const ui::win::UniqueFont normal = ui::win::create_ui_font(layout.button_font, ui::FontWeight::Normal);
    PowerWarnState state{.label = std::move(label), .countdown_label = nullptr, .seconds_left = seconds};
    HWND dialog = CreateWindowExW(WS_EX_TOPMOST | WS_EX_DLGMODALFRAME, power_action::kPowerWarnDialogClass,
                                  core::win::to_wide(power_warn_title()).c_str(), WS_POPUPWINDOW | WS_DLGFRAME,
                                  layout.window.x, layout.window.y, layout.window.width, layout.window.height, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (dialog == nullptr) {
        core::diag_log_warn("定时电源操作: 提醒窗口创建失败 (" + std::to_string(GetLastError()) + ")");
        return std::nullopt;
    }
    const auto destroy = core::scope_exit([dialog] {
        KillTimer(dialog, power_action::kPowerWarnTimerId);
        SetWindowLongPtrW(dialog, GWLP_USERDATA, 0);
        DestroyWindow(dialog);
    });
    SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
    state.countdown_label = add_control(dialog, L"STATIC", power_action::kPowerWarnLabelId,
                                        power_action::format_power_countdown(state.label, seconds), 0, layout.label,
                                        bold.get());
    using power_action::kPowerWarnCancelId;
    using power_action::kPowerWarnRunId;
    using power_action::kPowerWarnSnoozeId;
    add_control(dialog, L"BUTTON", kPowerWarnCancelId, power_warn_button_text(kPowerWarnCancelId),
                WS_TABSTOP | BS_DEFPUSHBUTTON, layout.cancel, normal.get());
    add_control(dialog, L"BUTTON", kPowerWarnSnoozeId, power_warn_button_text(kPowerWarnSnoozeId), WS_TABSTOP,
                layout.snooze, normal.get());
    add_control(dialog, L"BUTTON", kPowerWarnRunId, power_warn_button_text(kPowerWarnRunId), WS_TABSTOP, layout.run,
                normal.get());
    ShowWindow(dialog, SW_SHOW);
    core::native::bring_to_foreground(dialog);
    SetTimer(dialog, power_action::kPowerWarnTimerId, 1000, nullptr);
    run_warning_loop(state);
    return state.result;
}

}  // namespace

std::optional<PowerWarnResult> show_power_warning(std::string label, std::int32_t seconds) noexcept {
    try {
        return run_power_warning(std::move(label), seconds);
    } catch (const std::exception& e) {
        core::diag_log_warn(std::string("定时电源操作: 提醒窗口: ") + e.what());
    } catch (...) {
        core::diag_log_warn("定时电源操作: 提醒窗口: 未知异常");
    }
    return std::nullopt;
}

PowerActionSeams power_action_seams() {
    PowerActionSeams seams;
    seams.run = [](PowerActionJob job) {
        run_power_action_job(job, show_power_warning, core::native::system_changes());
    };
    return seams;
}

void check_power_action(Controller& c) {
    check_power_action(c, power_action_seams());
}


namespace {

class ProgramTasks final : public ScheduledTasks {
public:
    explicit ProgramTasks(Controller& c) : c_(c) {}

    std::optional<ScheduledTaskInfo> read_task_definition(std::string_view name) override {
        return tasks::read_task_definition(name);
    }
    std::expected<void, std::string> delete_scheduled_task(std::string_view name) override {
        return tasks::delete_scheduled_task(name);
    }
    void check_power_action() override { kx::app::check_power_action(c_); }

private:
    Controller& c_;
};

}  // namespace

std::shared_ptr<ScheduledTasks> make_power_action_tasks(Controller& c) {
    return std::make_shared<ProgramTasks>(c);
}

}  // namespace kx::app
