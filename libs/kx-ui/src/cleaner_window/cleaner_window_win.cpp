#include "kx/ui/cleaner_window/cleaner_window_win.h"

#include <chrono>
#include <exception>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "kx/core/desktop_model/desktop_item.h"
#include "kx/core/diagnostics.h"
#include "kx/core/language.h"
#include "kx/core/native/foreground_win.h"
#include "kx/core/native/memory_win.h"
#include "kx/core/native/shell_win.h"
#include "kx/core/native/thread_name.h"
#include "kx/core/threads.h"
#include "kx/core/win/wide.h"
#include "kx/services/cleaner/catalog.h"
#include "kx/services/cleaner/chat_migration.h"
#include "kx/services/cleaner/clean_tasks.h"
#include "kx/services/cleaner/measure.h"
#include "kx/services/clipboard_hook/clipboard_hook_win.h"
#include "kx/services/reports/html_report.h"
#include "kx/services/reports/report_store.h"
#include "kx/services/reports/xlsx_report.h"
#include "kx/ui/cleaner_window/chat_tasks.h"
#include "kx/ui/cleaner_window/cleaner_commands.h"
#include "kx/ui/cleaner_window/cleaner_export.h"
#include "kx/ui/cleaner_window/cleaner_frame.h"
#include "kx/ui/cleaner_window/cleaner_paint.h"
#include "kx/ui/cleaner_window/cleaner_tasks.h"
#include "kx/ui/cleaner_window/space_tasks.h"
#include "kx/ui/ui_scale.h"
#include "kx/ui/win/d2d_window.h"
#include "kx/ui/win/dialogs.h"
#include "kx/ui/win/render_target.h"

#include <windowsx.h>

namespace kx::ui::cleaner_window::win {

std::atomic<HWND> CleanerHwnd{nullptr};
std::atomic<bool> CleanerOpening{false};

namespace {

using ui::win::WindowRenderTarget;

// The window's record: the state and, through the base, its render target and DPI. The closing
// drops the target before the state.
class CleanerWindow final : public ui::win::D2dWindow<CleanerWindow> {
public:
    static constexpr std::string_view kLogName = "清理窗口";

    std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam);

    std::unique_ptr<CleanerState> state;

private:
    std::optional<LRESULT> dispatch(UINT message, WPARAM wparam, LPARAM lparam);
};

void repaint(HWND hwnd) {
    (void)InvalidateRect(hwnd, nullptr, FALSE);
}

// The window's Direct2D target as the painter's frame bracket; a lost device is made again by
// the next `begin_frame`.
class D2dFrame final : public CleanerRenderTarget {
public:
    explicit D2dFrame(WindowRenderTarget& target) : target_(target) {}

    Canvas* begin_frame(Color clear) override {
        std::expected<ui::win::Frame, std::string> frame = ui::win::begin_frame(target_, clear);
        if (!frame) {
            return nullptr;
        }
        frame_.emplace(std::move(*frame));
        return &frame_->canvas();
    }
    void end_frame() override {
        if (frame_) {
            (void)frame_->end();
        }
        frame_.reset();
    }

private:
    WindowRenderTarget& target_;
    std::optional<ui::win::Frame> frame_;
};

void on_paint(CleanerWindow& w, HWND hwnd) {
    PAINTSTRUCT ps{};
    (void)BeginPaint(hwnd, &ps);
    if (w.state->services.paint) {
        std::optional<D2dFrame> frame;
        if (w.target()) {
            frame.emplace(*w.target());
        }
        w.state->services.paint(*w.state, frame ? &*frame : nullptr);
    }
    EndPaint(hwnd, &ps);
}

// The base has resized the target already.
void on_size(CleanerWindow& w, HWND hwnd, LPARAM lparam) {
    const auto width = static_cast<std::uint32_t>(LOWORD(lparam));
    const auto height = static_cast<std::uint32_t>(HIWORD(lparam));
    if (!cleaner_resize(*w.state, width, height, w.window_scale())) {
        return;
    }
    if (w.target()) {
        w.target()->set_dpi(w.render_dpi());
    }
    repaint(hwnd);
}

void on_right_release(const CleanerWindow& w, CleanerState& state, HWND hwnd, LPARAM lparam) {
    POINT screen{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    const PointF at = w.logical_point(screen.x, screen.y);
    (void)ClientToScreen(hwnd, &screen);
    if (cleaner_right_click(state, at, screen.x, screen.y)) {
        repaint(hwnd);
    }
}

void on_wheel(const CleanerWindow& w, CleanerState& state, HWND hwnd, WPARAM wparam, LPARAM lparam) {
    const float notches = static_cast<float>(GET_WHEEL_DELTA_WPARAM(wparam)) / 120.0f;
    POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    (void)ScreenToClient(hwnd, &p);
    cleaner_wheel(state, notches, w.logical_point(p.x, p.y));
    repaint(hwnd);
}

// Nullopt for a message the default procedure takes. The process learns after each message
// whether a clean or a migration runs.
std::optional<LRESULT> CleanerWindow::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    const std::optional<LRESULT> result = dispatch(message, wparam, lparam);
    if (state) {
        cleaner::set_cleaner_busy(state->cleaning || state->migrating);
    }
    return result;
}

std::optional<LRESULT> CleanerWindow::dispatch(UINT message, WPARAM wparam, LPARAM lparam) {
    if (!state) {
        return std::nullopt;
    }
    CleanerWindow& w = *this;
    const HWND hwnd = this->hwnd();
    CleanerState& cleaner = *w.state;
    switch (message) {
        case WM_SIZE:
            on_size(w, hwnd, lparam);
            return 0;
        case WM_PAINT:
            on_paint(w, hwnd);
            return 0;
        case WM_CLOSE:
            cleaner_close_request(cleaner);
            if (cleaner.quit) {
                // A close sent from another thread is handled inside GetMessageW, which would
                // otherwise go on waiting for a queued message before the loop sees `quit`.
                (void)PostMessageW(hwnd, WM_NULL, 0, 0);
            }
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_KEYDOWN:
            switch (cleaner_key_down(cleaner, static_cast<std::uint32_t>(wparam))) {
                case KeyOutcome::Default: return std::nullopt;
                case KeyOutcome::Closed: return 0;
                case KeyOutcome::Scrolled: repaint(hwnd); return 0;
            }
            return 0;
        case WM_MOUSEMOVE:
            if (cleaner_mouse_move(cleaner, w.logical_point(lparam))) {
                repaint(hwnd);
            }
            return 0;
        case WM_LBUTTONDOWN:
            if (cleaner_left_press(cleaner, w.logical_point(lparam))) {
                SetCapture(hwnd);
                repaint(hwnd);
            }
            return 0;
        case WM_LBUTTONUP:
            switch (cleaner_left_release(cleaner, w.logical_point(lparam))) {
                case ReleaseOutcome::Nothing: break;
                case ReleaseOutcome::DragEnded: (void)ReleaseCapture(); repaint(hwnd); break;
                case ReleaseOutcome::Command: repaint(hwnd); break;
            }
            return 0;
        case WM_LBUTTONDBLCLK:
            if (cleaner_double_click(cleaner, w.logical_point(lparam))) {
                repaint(hwnd);
            }
            return 0;
        case WM_RBUTTONUP:
            on_right_release(w, cleaner, hwnd, lparam);
            return 0;
        case WM_MOUSEWHEEL:
            on_wheel(w, cleaner, hwnd, wparam, lparam);
            return 0;
        default:
            if (handle_cleaner_message(cleaner, message)) {
                if (message == kMsgChatLocated) {
                    core::diag_log("清理模块: " + cleaner.status);
                }
                repaint(hwnd);
                return 0;
            }
            return std::nullopt;
    }
}

void register_cleaner_class() {
    WNDCLASSW wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = cleaner_wnd_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kCleanerWindowClass;
    // Registered by an earlier opening already: nothing to do.
    (void)RegisterClassW(&wc);
}

// The opening's data from the catalogue, the report store and the drives.
CleanerOpeningData load_opening_data() {
    CleanerOpeningData data;
    data.items = cleaner::build_junk_catalog(true);
    data.reports = reports::list_clean_reports();
    if (!data.reports.empty()) {
        std::expected<reports::CleanReport, std::string> newest = reports::load_clean_report(data.reports.front().path);
        if (newest) {
            data.newest_report = std::move(*newest);
        }
    }
    data.drives = cleaner::drive_space_snapshots();
    return data;
}

void end_of_thread() {
    cleaner::set_cleaner_busy(false);
    CleanerHwnd.store(nullptr);
    CleanerOpening.store(false);
    core::native::trim_working_set();
}

// Message boxes owned by the active window, and the system picker.
class Win32Dialogs final : public CleanerDialogs {
public:
    void show_info_box(std::string_view title, std::string_view text) override { ui::win::show_info_box(title, text); }
    void show_warning_box(std::string_view title, std::string_view text) override {
        ui::win::show_warning_box(title, text);
    }
    bool show_confirm_box(std::string_view title, std::string_view text) override {
        return ui::win::show_confirm_box(title, text);
    }
    std::optional<std::filesystem::path> pick_folder(std::string_view title) override {
        return ui::win::pick_folder(nullptr, title);
    }
};

bool copy_text(std::string_view text) {
    return clipboard_hook::copy_text_to_clipboard(text).has_value();
}

class Win32Shell final : public CleanerShell {
public:
    void show_context_menu(const std::filesystem::path& path, int screen_x, int screen_y) override {
        (void)core::native::show_shell_context_menu(std::span<const std::filesystem::path>(&path, 1), screen_x,
                                                    screen_y, {});
    }
    void settle() override { Sleep(120); }
    bool exists(const std::filesystem::path& path) override {
        std::error_code ec;
        return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
    }
};

// Posts to the window; a window that has gone makes the post fail, which is ignored.
class WindowPoster final : public cleaner::TaskPoster {
public:
    explicit WindowPoster(HWND hwnd) : hwnd_(hwnd) {}
    void post(std::uint32_t message) override { (void)PostMessageW(hwnd_, message, 0, 0); }

private:
    HWND hwnd_;
};

cleaner::TaskStart program_task_start(const CleanerState& state) {
    return window_task_start(state, std::make_shared<WindowPoster>(static_cast<HWND>(state.hwnd)));
}

SpaceScanStart program_space_start(const CleanerState& state) {
    return window_space_start(state, std::make_shared<WindowPoster>(static_cast<HWND>(state.hwnd)));
}

// Exports land on the user's desktop, written by the report writers.
class ProgramExportTarget final : public ReportExportTarget {
public:
    std::filesystem::path desktop_dir() override { return desktop_model::user_desktop_dir(); }
    std::expected<std::filesystem::path, std::string> write_pdf(const reports::CleanReport& report,
                                                                const std::filesystem::path& path) override {
        return reports::html_report(report, path);
    }
    std::expected<void, std::string> write_xlsx(const reports::CleanReport& report,
                                                const std::filesystem::path& path) override {
        return reports::xlsx_report(report, path);
    }
};

// The junk and space tabs' tasks are the cleaner's own; the others land with their own tasks and
// until then each says once that it is missing.
class ProgramActions final : public CleanerActions {
public:
    explicit ProgramActions(std::function<void()> start_index_scan) : start_index_scan_(std::move(start_index_scan)) {}

    void start_junk_scan(CleanerState& state) override { cleaner::start_junk_scan(state, program_task_start(state)); }
    void start_clean(CleanerState& state) override {
        if (state.services.dialogs) {
            cleaner::start_clean(state, *state.services.dialogs, program_task_start(state));
        }
    }
    void start_space_scan(CleanerState& state, std::string drive_key, bool force) override {
        cleaner_window::start_space_scan(state, std::move(drive_key), force, program_space_start(state));
    }
    void refresh_space_view(CleanerState& state, std::optional<std::string> folder) override {
        cleaner_window::refresh_space_view(state, std::move(folder), cleaner::cleaner_platform());
    }
    void remove_subtree(space::SpaceTree& tree, std::string_view path) override { tree.remove_subtree(path); }
    void start_chat_locate(CleanerState& state) override {
        cleaner_window::start_chat_locate(
            state, {.poster = std::make_shared<WindowPoster>(static_cast<HWND>(state.hwnd)),
                    .start_thread = {},
                    .environment = {.platform = nullptr,
                                    .find_folders = cleaner::search_index_finder(),
                                    .running_processes = {}}});
    }
    void confirm_chat_migration(CleanerState& state) override {
        if (state.services.dialogs) {
            cleaner_window::confirm_chat_migration(
                state, *state.services.dialogs,
                {.poster = std::make_shared<WindowPoster>(static_cast<HWND>(state.hwnd)),
                 .start_thread = {},
                 .environment = {}});
        }
    }
    void export_shown_report(CleanerState& state, std::string_view extension) override {
        ProgramExportTarget target;
        const std::string status = state.status;
        cleaner_window::export_shown_report(state, extension, target, std::chrono::system_clock::now());
        if (state.status != status) {
            core::diag_log("清理模块: " + state.status);
        }
    }
    void start_index_scan() override {
        if (start_index_scan_) {
            start_index_scan_();
        } else {
            unavailable("start_index_scan");
        }
    }

private:
    static void unavailable(std::string_view what) {
        core::diag_log_once("清理模块: " + std::string(what) + " 尚不可用");
    }

    std::function<void()> start_index_scan_;
};

}  // namespace

LRESULT CALLBACK cleaner_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    return CleanerWindow::window_proc(hwnd, message, wparam, lparam);
}

void run_cleaner_window(palette::ThemePalette palette, CleanerServices services) {
    register_cleaner_class();
    const CleanerPlacement at = cleaner_placement(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                                                  ui::win::get_window_dpi(nullptr), UiScale.load());
    // A migration cut off earlier is finished or undone before anything is listed.
    (void)recover_chat_migration_for_window(services.dialogs.get(), cleaner::program_migration_environment({}));
    auto window = std::make_unique<CleanerWindow>();
    window->state = make_cleaner_state(load_opening_data(), palette, std::move(services));
    CleanerState& state = *window->state;
    state.width = static_cast<float>(at.width / at.factor);
    state.height = static_cast<float>(at.height / at.factor);

    const std::wstring title = core::win::to_wide(cleaner_title());
    HWND hwnd = window->create_window({.ex_style = 0,
                                       .class_name = kCleanerWindowClass,
                                       .title = title.c_str(),
                                       .style = WS_OVERLAPPEDWINDOW,
                                       .x = at.x,
                                       .y = at.y,
                                       .width = at.width,
                                       .height = at.height,
                                       .parent = nullptr});
    if (hwnd == nullptr) {
        window.reset();
        end_of_thread();
        return;
    }
    CleanerHwnd.store(hwnd);
    CleanerOpening.store(false);

    RECT client{};
    (void)GetClientRect(hwnd, &client);
    const auto w_px = static_cast<std::uint32_t>(std::max<LONG>(client.right - client.left, 1));
    const auto h_px = static_cast<std::uint32_t>(std::max<LONG>(client.bottom - client.top, 1));
    (void)cleaner_resize(state, w_px, h_px, window->window_scale());
    state.hwnd = hwnd;
    // Without a target the painter draws nothing; the window still works.
    (void)window->make_target();
    (void)ShowWindow(hwnd, SW_SHOW);
    (void)core::native::bring_to_foreground(hwnd);
    repaint(hwnd);
    if (state.services.actions) {
        state.services.actions->start_junk_scan(state);
    }

    MSG msg{};
    while (!state.quit && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }

    state.space_cancel->store(true);
    window->destroy_window();
    window->target().reset();
    window.reset();
    end_of_thread();
}

void open_cleaner_window(const palette::ThemePalette& palette, const CleanerServicesFactory& make_services) {
    HWND open = CleanerHwnd.load();
    if (open != nullptr) {
        if (IsWindow(open)) {
            (void)ShowWindow(open, SW_RESTORE);
            (void)core::native::bring_to_foreground(open);
            return;
        }
        (void)CleanerHwnd.compare_exchange_strong(open, nullptr);
    }
    bool idle = false;
    if (!CleanerOpening.compare_exchange_strong(idle, true)) {
        return;
    }
    try {
        CleanerServices services = make_services ? make_services() : CleanerServices{};
        const bool started = core::program_threads().start(
            "cleaner-module", [palette, services = std::move(services)](std::stop_token token) mutable {
                // Shutdown ends the window's loop without the close prompt.
                MSG peek{};
                (void)PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE);
                const DWORD thread = GetCurrentThreadId();
                const std::stop_callback quit(token, [thread] { (void)PostThreadMessageW(thread, WM_QUIT, 0, 0); });
                try {
                    run_cleaner_window(palette, std::move(services));
                } catch (const std::exception& e) {
                    core::diag_log_warn(std::string("清理窗口线程失败: ") + e.what());
                    end_of_thread();
                }
            });
        if (!started) {
            CleanerOpening.store(false);
        }
    } catch (const std::exception&) {
        CleanerOpening.store(false);
    }
}

void recover_chat_migration_at_start() {
    const bool started = core::start_owned_thread("chat-migration-recovery", [] {
        Win32Dialogs dialogs;
        (void)recover_chat_migration_for_window(&dialogs, cleaner::program_migration_environment({}));
    });
    if (!started) {
        core::diag_log_warn("清理模块: 无法启动迁移恢复线程");
    }
}

CleanerServices win32_cleaner_services(std::function<void()> start_index_scan) {
    return CleanerServices{.dialogs = std::make_shared<Win32Dialogs>(),
                           .actions = std::make_shared<ProgramActions>(std::move(start_index_scan)),
                           .shell = std::make_shared<Win32Shell>(),
                           .paint = paint_cleaner,
                           .command = on_cleaner_command,
                           .double_click = on_cleaner_double_click,
                           .copy_text = copy_text};
}

}  // namespace kx::ui::cleaner_window::win
