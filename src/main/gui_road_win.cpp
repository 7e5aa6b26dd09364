#include "main/gui_road.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "controller/apply_config.h"
#include "controller/clipboard_services.h"
#include "controller/controller.h"
#include "controller/hooks.h"
#include "controller/host_dispatch.h"
#include "controller/host_window_win.h"
#include "controller/hotkey_registration.h"
#include "controller/note_services.h"
#include "controller/settings_opener.h"
#include "controller/shutdown.h"
#include "controller/tray_win.h"
#include "controller/wallpaper_workers.h"
#include "kx/core/config/data_dir.h"
#include "kx/core/config/quick_actions.h"
#include "kx/core/config/shared_config.h"
#include "kx/core/config/store.h"
#include "kx/core/desktop_model/desktop_item.h"
#include "kx/core/diag_trace.h"
#include "kx/core/diagnostics.h"
#include "kx/core/env.h"
#include "kx/core/hotkeys/hook_states.h"
#include "kx/core/language.h"
#include "kx/core/native/autostart.h"
#include "kx/core/native/desktop_win.h"
#include "kx/core/native/dir_watcher.h"
#include "kx/core/native/hello.h"
#include "kx/core/palette.h"
#include "kx/core/paths.h"
#include "kx/core/scope_exit.h"
#include "kx/core/system_report.h"
#include "kx/core/text.h"
#include "kx/core/thread_pool.h"
#include "kx/core/threads.h"
#include "kx/core/time_format.h"
#include "kx/core/watchdog.h"
#include "kx/core/win/handle.h"
#include "kx/core/win/system_library.h"
#include "kx/core/win/wide.h"
#include "kx/search/content_cache.h"
#include "kx/search/index_build.h"
#include "kx/search/index_file.h"
#include "kx/search/search_state.h"
#include "kx/ui/cleaner_window/cleaner_window_win.h"
#include "kx/services/ntp/ntp_sync.h"
#include "kx/services/tasks/tasks.h"
#include "kx/ui/overlay/overlay_win.h"
#include "kx/ui/overlay/rescan_win.h"
#include "kx/ui/overlay_widgets/icon_loader_win.h"
#include "kx/ui/search_window/search_window.h"
#include "kx/ui/search_window/search_window_win.h"
#include "kx/ui/ui_scale.h"
#include "kx/ui/win/dialogs.h"
#include "main/command_line.h"
#include "main/settings_wiring_win.h"
#include "main/update_wiring_win.h"
#include "main/wiring_win.h"

#include <windows.h>
#include <dxgi.h>
#include <wrl/client.h>

namespace kx::app {

namespace {

namespace fs = std::filesystem;
using config::SharedConfig;

std::string local_now_text() {
    return core::format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
}

// 100 ns ticks since 1970 UTC.
std::int64_t ticks_since_1970(fs::file_time_type t) {
    const auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
               sys.time_since_epoch())
        .count();
}

std::int64_t now_ticks() {
    return std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The search caches and their threads.
void start_search(SharedConfig& shared, const fs::path& data_dir) {
    config::SearchCfg s;
    {
        std::lock_guard lock(shared.mutex);
        s = shared.config.search;
    }
    if (s.enabled) {
        (void)core::start_memory_sampler();
    }
    search::SearchState& state = search::search_state();
    state.set_search_settings(s);
    if (!s.enabled) {
        return;
    }
    state.set_data_dir(data_dir);
    search::load_content_cache(state);
    const fs::path index_file = search::search_index_path(data_dir);
    IndexCacheFacts facts;
    std::error_code ec;
    const fs::file_time_type modified = fs::last_write_time(index_file, ec);
    if (!ec) {
        facts.modified_ticks = ticks_since_1970(modified);
        std::expected<search::SearchIndex, std::string> index = search::load_search_index(index_file, state.take_generation());
        if (index) {
            facts.loaded = true;
            facts.item_count = index->entry_count;
            state.publish_index(std::move(*index), search::indexed_status_text(facts.item_count, search::IndexSource::Cached));
        } else {
            core::diag_log_warn("search_index.bin 读取失败: " + index.error());
        }
    }
    if (index_needs_rescan(facts, now_ticks())) {
        (void)search::start_index_scan(data_dir);
        return;
    }
    if (state.content_cache_size() < search::kContentWarmupBelow) {
        (void)search::start_content_warmup(state);
    }
}

// The time-sync task runs once per start when it is registered, on a thread of its own: the
// scheduler and its tool may take seconds. The tool is the system folder's, run through the
// system-change seam (a dry run only logs it).
void start_time_sync_task_run(SharedConfig& shared) {
    config::NtpCfg ntp;
    {
        std::lock_guard lock(shared.mutex);
        ntp = shared.config.ntp;
    }
    const bool started = core::start_owned_thread(
        "time-sync-task", [registered = ntp.task_registered, hours = ntp.task_hours, exe = ntp.task_exe] {
            (void)tasks::run_ntp_task_once(registered, hours, exe);
        });
    if (!started) {
        core::diag_log_warn("启动: 定时校时任务线程未能启动");
    }
}

// The first preview handed to QuickLook need not look for it: one lookup once the file index has
// entries (or after about 4 s) keeps the path.
void start_quicklook_warmup(SharedConfig& shared) {
    std::string dir;
    {
        std::lock_guard lock(shared.mutex);
        dir = shared.config.search.quicklook_dir;
    }
    // The waits end at once when the program closes.
    const bool started = core::program_threads().start("quicklook-warmup", [dir = std::move(dir)](
                                                                               std::stop_token token) {
        run_quicklook_warmup([] { return search::indexed_entry_count(); },
                             [&token](std::chrono::milliseconds pause) {
                                 std::mutex mutex;
                                 std::condition_variable_any wake;
                                 std::unique_lock lock(mutex);
                                 (void)wake.wait_for(lock, token, pause, [] { return false; });
                                 return !token.stop_requested();
                             },
                             [](std::string_view folder) {
                                 (void)ui::search_window::find_quicklook(
                                     folder, ui::search_window::win::system_quicklook_lookup(),
                                     ui::search_window::quicklook_memory());
                             },
                             dir);
    });
    if (!started) {
        core::diag_log_warn("启动: QuickLook 预热线程未能启动");
    }
}

// Neither a one-time nor a daily action whose moment passed is carried out late.
// One unforced availability check on a thread of its own: it fills the cache the unlock prompt
// reads, so the first prompt does not wait for the system.
void start_hello_probe() {
    const bool started = core::thread_pool().submit([] {
        const core::native::HelloAvailability code = core::native::hello_availability(false);
        core::diag_log("启动: Windows Hello 探测 = " + std::to_string(static_cast<int>(code)));
    });
    if (!started) {
        core::diag_log_warn("启动: Windows Hello 探测线程未能启动");
    }
}

void settle_power_action(SharedConfig& shared) {
    std::lock_guard lock(shared.mutex);
    if (settle_overdue_power_action(shared.config.shutdown, config::local_now_secs(), next_power_action_time)) {
        detail::save_quietly(shared.config);
    }
}

void pick_up_time_sync(SharedConfig& shared, const fs::path& data_dir) {
    std::lock_guard lock(shared.mutex);
    if (ntp::pick_up_ntp_sync_result(shared.config.ntp, data_dir)) {
        detail::save_quietly(shared.config);
    }
}

void requests_and_welcome(Controller& c, const RoadOptions& options) {
    if (options.new_note) {
        (void)detail::call(c.services.new_note);
    }
    if (options.settings) {
        open_settings(c, options.settings_page);
        return;
    }
    bool show = false;
    {
        std::lock_guard lock(c.config->mutex);
        if (!c.config->config.general.first_run_guide_shown) {
            c.config->config.general.first_run_guide_shown = true;
            detail::save_quietly(c.config->config);
            show = true;
        }
    }
    if (!show) {
        return;
    }
    const BoxText box = welcome_box(language::EnglishUi.load());
    ui::win::show_info_box(box.title, box.text);
    open_settings(c, std::nullopt);
}

// On a thread of its own: the refused save may hold the configuration mutex, and a modal box
// would run this thread's messages under it. The run uses defaults then, so their language.
void tell_refused_save(const std::function<void(std::string_view, std::string_view)>& show, const fs::path& file) {
    if (!show) {
        return;
    }
    const BoxText box =
        save_refused_box(core::path_to_utf8(file), language::is_english_ui(config::GeneralCfg{}.language));
    if (!core::start_owned_thread("config-refused-notice", [show, box] { show(box.title, box.text); })) {
        core::diag_log_warn("启动: 无法显示配置文件提示");
    }
}

void message_loop() {
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace

RoadOptions road_options(const std::vector<std::string>& args) {
    return RoadOptions{.reset_layout = has_flag(args, "--reset-layout"),
                       .new_note = has_flag(args, "--new-note"),
                       .settings = has_flag(args, "--settings"),
                       .settings_page = cli_arg_value(args, "--settings-page")};
}

RoadDeps default_road_deps() {
    return RoadDeps{
        .choose_data_folder = [](const config::ConfigChoice& start) -> std::optional<ChooserAnswer> {
            std::optional<ui::DataFolderAnswer> answer = ui::win::data_folder_dialog(start);
            if (!answer) {
                return std::nullopt;
            }
            return ChooserAnswer{.choice = std::move(answer->choice), .copy_data = answer->copy_data};
        },
        .create_host_window = [](HINSTANCE instance) { return create_host_window(instance); },
        .show_warning_box = [](std::string_view title, std::string_view text) { ui::win::show_warning_box(title, text); },
    };
}

namespace {

// The first pass over the Desktop, composed at once: the boxes show their items in the first frame.
void first_desktop_pass(SharedConfig& shared, ui::overlay::win::OverlayWindowState& overlay) {
    namespace ov = ui::overlay::win;
    bool arrange = false;
    bool first_run = false;
    {
        std::lock_guard lock(shared.mutex);
        arrange = shared.config.general.auto_organize_on_start || shared.config.first_run;
        first_run = shared.config.first_run;
    }
    (void)ov::rescan_desktop(overlay);
    overlay.handlers->compose(overlay);
    if (!arrange) {
        return;
    }
    (void)ov::auto_arrange_boxes(overlay.state);
    overlay.handlers->compose(overlay);
    if (first_run) {
        std::lock_guard lock(shared.mutex);
        shared.config.first_run = false;
        detail::save_quietly(shared.config);
    }
}

}  // namespace

std::expected<int, std::string> run_app(const RoadOptions& options, const RoadDeps& deps) {
    (void)core::start_jitter_monitor();
    core::mark_startup_stage("启动准备");
    (void)run_data_folder_choice(core::get_env, deps.choose_data_folder, local_now_text());

    // Before the load, whose own first save may already be refused.
    config::set_save_refusal_notice(
        [show = deps.show_warning_box](const fs::path& file) { tell_refused_save(show, file); });
    const auto forget_notice = core::scope_exit([] { config::set_save_refusal_notice({}); });
    config::AppConfig loaded = config::load_config();
    language::EnglishUi.store(language::is_english_ui(loaded.general.language));
    if (options.reset_layout) {
        if (auto reset = loaded.reset_layout(); !reset) {
            core::diag_log_warn("重置布局失败: " + reset.error());
        }
    }
    const double ui_scale = ui_scale_for(loaded.appearance.font_scale);
    ui::UiScale.store(ui_scale);
    const fs::path data_dir = config::resolve_data_dir();
    (void)ensure_shutter_sound(data_dir);
    const palette::ThemePalette palette = palette::resolve_theme_palette(loaded.appearance.theme);
    const std::shared_ptr<clipboard::ClipboardHistory> clipboard_history =
        start_clipboard_history(loaded.clipboard.max_items);
    start_note_store(loaded.notes);
    core::mark_startup_stage("读配置与便条");

    std::shared_ptr<SharedConfig> shared = config::make_shared_config(std::move(loaded));
    auto commands = std::make_shared<CommandQueue>();

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    std::expected<HWND, std::string> host = deps.create_host_window(instance);
    if (!host) {
        return std::unexpected(host.error());
    }
    // The overlay and the windows made later queue their commands through it.
    const UiCommandSender sender = make_ui_command_sender(commands, *host);

    std::expected<ui::overlay::win::OverlayWindow, std::string> made = ui::overlay::win::create_overlay(
        shared, palette, {.ui_scale = static_cast<float>(ui_scale), .sender = sender, .handlers = nullptr});
    if (!made) {
        DestroyWindow(*host);
        return std::unexpected(made.error());
    }
    ui::overlay::win::OverlayWindow overlay = std::move(*made);
    overlay.record()->state.autostart = core::native::autostart_enabled();
    ui::overlay::win::show_overlay(*overlay.record());
    core::mark_startup_stage("窗口显示");

    std::unique_ptr<Controller> c = make_controller(make_win32_host_platform(*host), shared, commands, program_ports());
    c->hwnd = *host;
    c->overlay_hwnd = overlay.hwnd();
    // A change in a Desktop folder reaches the host, which re-scans on its own thread.
    StartupWiring wiring{.controller = *c,
                         .overlay = overlay,
                         .watcher = std::make_shared<core::native::DirectoryWatcher>(
                             [post = post_desktop_folder_changed_callback(*host)] { (void)post(); }),
                         .fullscreen_key_hook = std::nullopt,
                         .clipboard_history = clipboard_history};
    c->desktop_watcher = wiring.watcher;
    // Load bearing: the first frames already have every painter and entry point.
    wire_services(wiring);
    log_empty_hooks(wiring);

    first_desktop_pass(*shared, *overlay.record());
    if (std::expected<void, std::string> search_window =
            create_program_search_window(*c, *wiring.search_window, palette);
        !search_window) {
        core::diag_log_warn("搜索窗口创建失败: " + search_window.error());
    }
    (void)AddClipboardFormatListener(*host);
    c->clipboard_listener = {.present = true, .window = *host};
    ui::overlay::win::watch_desktop_folders(*wiring.watcher, *shared);

    (void)detail::call(c->services.shell.apply_proxy_settings,
                       detail::with_config(*c, [](const config::AppConfig& cfg) { return cfg.proxy; }));
    settle_power_action(*shared);
    apply_config(*c);
    core::mark_startup_stage("首屏就绪");
    pick_up_time_sync(*shared, data_dir);
    start_hello_probe();
    c->ports.online->refresh_weather(false);
    c->ports.online->start_daily_wallpaper();
    start_time_sync_task_run(*shared);
    start_search(*shared, data_dir);
    start_quicklook_warmup(*shared);
    start_update_check_when_due(shared, *host);

    attach_controller(*host, c.get());
    // Should anything below throw, no message may reach the record once it is freed.
    const auto unwind = core::scope_exit([&c] {
        if (c && c->hwnd != nullptr) {
            (void)detach_controller(static_cast<HWND>(c->hwnd));
            DestroyWindow(static_cast<HWND>(c->hwnd));
        }
    });
    start_host_timers(*host);
    // The user's configuration is taken over as soon as the process holding it lets go.
    if (config::config_file_held()) {
        (void)SetTimer(*host, kTimerHeldConfig, kHeldConfigPollMs, nullptr);
    }
    (void)core::finish_startup_trace();
    ui::cleaner_window::win::recover_chat_migration_at_start();
    // A picture run of the settings pages ends the run instead of the message loop.
    const std::optional<int> shots = run_settings_shots_when_asked(*c);
    if (!shots) {
        requests_and_welcome(*c, options);
        message_loop();
    }

    controller_shutdown(*c, c->shutdown);
    wiring.fullscreen_key_hook.reset();
    release_controller(std::move(c));
    overlay.destroy();
    shared.reset();
    return shots.value_or(0);
}

int run_app_reporting(const RoadOptions& options, const RoadDeps& deps) {
    std::string error;
    try {
        std::expected<int, std::string> done = run_app(options, deps);
        if (done) {
            return *done;
        }
        error = done.error();
    } catch (const std::exception& e) {
        error = e.what();
    }
    core::diag_log_warn(road_error_log_line(error));
    const BoxText box = road_error_box(error, language::EnglishUi.load());
    deps.show_warning_box(box.title, box.text);
    return 0;
}

namespace {

bool host_window_exists() {
    return FindWindowW(kHostWindowClass, nullptr) != nullptr ||
           FindWindowW(ui::overlay::win::kOverlayClassName, nullptr) != nullptr;
}

void wait_for_pid(const std::vector<std::string>& args) {
    const std::optional<std::uint32_t> pid = parse_u32_arg(cli_arg_value(args, "--wait-pid"));
    if (!pid) {
        return;
    }
    if (const core::win::UniqueKernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, *pid)); process) {
        (void)WaitForSingleObject(process.get(), 5000);
    }
    Sleep(120);
}

// The held mutex (empty when bypassed), or none: end the process with exit code 0.
std::optional<core::win::UniqueKernelHandle> single_instance_check(const std::vector<std::string>& args) {
    if (single_instance_bypassed(core::get_env)) {
        return core::win::UniqueKernelHandle();
    }
    wait_for_pid(args);
    const bool window_found = host_window_exists();
    core::win::UniqueKernelHandle mutex(CreateMutexW(nullptr, TRUE, kSingleInstanceMutex));
    const DWORD error = GetLastError();
    if (!is_second_instance(window_found, mutex.valid(), error)) {
        return mutex;
    }
    mutex.reset();
    if (second_instance_box_wanted(args, GetTickCount64())) {
        const BoxText box = already_running_box(language::EnglishUi.load());
        ui::win::show_info_box(box.title, box.text);
    }
    return std::nullopt;
}

// An NVIDIA adapter among the first eight, software adapters left out.
bool nvidia_adapter_present() {
    Microsoft::WRL::ComPtr<IDXGIFactory1> factory;
    if (FAILED(CreateDXGIFactory1(IID_PPV_ARGS(&factory)))) {
        return false;
    }
    for (UINT i = 0; i < kMaxAdaptersExamined; ++i) {
        Microsoft::WRL::ComPtr<IDXGIAdapter1> adapter;
        if (factory->EnumAdapters1(i, &adapter) == DXGI_ERROR_NOT_FOUND || !adapter) {
            break;
        }
        DXGI_ADAPTER_DESC1 desc{};
        if (SUCCEEDED(adapter->GetDesc1(&desc)) && (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) == 0 &&
            desc.VendorId == kNvidiaVendorId) {
            return true;
        }
    }
    return false;
}

// From the system folder only: a DLL of that name beside the exe is never loaded.
bool module_loads(const wchar_t* name) {
    return core::win::load_system_library(name).valid();
}

// False: the start ends here.
bool check_components() {
    std::vector<ComponentRow> failed;
    for (const ComponentRow& row : component_table()) {
        if (!module_loads(core::win::to_wide(row.module).c_str())) {
            failed.push_back(row);
        }
    }
    if (const std::optional<BoxText> box = missing_components_box(failed)) {
        if (ui::win::show_confirm_box(box->title, box->text)) {
            (void)desktop_model::shell_open(std::string(kRuntimeDownloadPage), "open", "");
        }
        return false;
    }
    if (nvidia_adapter_present() && !module_loads(L"nvml.dll") && !module_loads(L"C:\\Windows\\System32\\nvml.dll")) {
        const BoxText box = nvidia_driver_box();
        if (ui::win::show_confirm_box(box.title, box.text)) {
            (void)desktop_model::shell_open(std::string(kNvidiaDriverPage), "open", "");
        }
    }
    return true;
}

}  // namespace

int run_gui_road(const std::vector<std::string>& args, const RoadDeps& deps) {
    // Held until the road ends.
    const std::optional<core::win::UniqueKernelHandle> mutex = single_instance_check(args);
    if (!mutex) {
        return 0;
    }
    if (!check_components()) {
        return 0;
    }
    return run_app_reporting(road_options(args), deps);
}

}  // namespace kx::app
