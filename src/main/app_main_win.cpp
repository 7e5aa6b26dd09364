#include "main/app_main.h"

#include <span>
#include <string>
#include <vector>

#include "kx/core/crash_report.h"
#include "kx/core/diag_trace.h"
#include "kx/core/env.h"
#include "kx/core/language.h"
#include "kx/core/native/elevation.h"
#include "kx/core/paths.h"
#include "kx/core/test_run.h"
#include "kx/core/win/com.h"
#include "kx/services/cleaner/elevated_clean.h"
#include "main/apply_update_win.h"
#include "main/command_line.h"
#include "main/config_link.h"
#include "main/console.h"
#include "main/dispatch.h"
#include "main/export_diag_mode.h"
#include "main/gui_road.h"
#include "main/headless_seams_win.h"
#include "main/ntp_modes.h"
#include "main/probe_sensors_mode.h"
#include "main/self_check.h"
#include "main/sensor_host_mode_win.h"
#include "main/startup.h"
#include "main/wallpaper_mode.h"
#include "selftest/runner.h"

#include <objbase.h>
#include <windows.h>

namespace kx::app {
namespace {

std::vector<std::string> process_arguments() {
    const wchar_t* raw = GetCommandLineW();
    const std::wstring_view wide = raw != nullptr ? std::wstring_view(raw) : std::wstring_view();
    const std::u16string line(wide.begin(), wide.end());
    return split_command_line(line, core::path_to_utf8(core::current_exe_path()));
}

int run_mode(const ModeRow& row, std::span<const std::string> args) {
    if (row.console == ConsoleUse::AttachParent) {
        attach_parent_console();
    }
    switch (row.mode) {
        case AppMode::SelfCheck:
            return run_self_check(resolve_config_path(), core::temp_dir(), print_stdout);
        case AppMode::NtpSync:
            return run_ntp_sync_mode();
        case AppMode::TestNtp:
            return run_test_ntp(args, print_stdout);
        case AppMode::NtpTask:
            return run_ntp_task_mode(args);
        case AppMode::SensorTask:
            return run_sensor_task_mode(args);
        case AppMode::NtpStatus:
            return run_ntp_status(args, print_stdout, core::native::is_elevated());
        case AppMode::Selftest:
            return selftest::run_selftest(row.switch_text, print_stdout);
        case AppMode::CleanerClean:
            return cleaner::run_cleaner_clean_mode(args);
        case AppMode::ProbeFg:
            return run_probe_fg(args, print_stdout, default_headless_seams());
        case AppMode::ProbeHotkey:
            return run_probe_hotkey(args, print_stdout, default_headless_seams());
        case AppMode::ProbeHello:
            return run_probe_hello(args, print_stdout, default_headless_seams());
        case AppMode::SensorHost:
            return run_sensor_host_mode(args);
        case AppMode::ProbeSensors:
            return run_probe_sensors(print_stdout);
        case AppMode::CloseCred:
            return run_close_cred(args, print_stdout, default_headless_seams());
        case AppMode::HealCapture:
            return run_heal_capture(args, print_stdout, default_headless_seams());
        case AppMode::Screenshot:
            return run_screenshot_mode(args, print_stdout, default_headless_seams());
        case AppMode::SeedNotes:
            return run_seed_notes(args, print_stdout, default_headless_seams());
        case AppMode::ExportDiag:
            return run_export_diag(print_stdout, print_stderr);
        case AppMode::ApplyUpdate:
            return apply_update(args, system_replacer_deps());
        case AppMode::TestWallpaper:
            return run_test_wallpaper(args, print_stdout);
        case AppMode::Gui:
            break;
    }
    return 0;
}

}  // namespace

int app_main() {
    // DLLs loaded by name come from the system folder only, never from the exe's folder.
    (void)SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

    // Load bearing: the steps below run in this order on every start.
    // 1. COM on the main thread; failure does not stop the start.
    const core::win::ScopedComApartment com;

    // 2. What an update left behind.
    delete_update_leftovers(core::current_exe_path(), core::temp_dir());

    // 3. The start-up trace's clock, and the language of the system until a configuration says
    //    otherwise: the second-instance box and the console modes speak it.
    core::start_startup_trace();
    language::EnglishUi.store(language::is_english_ui("auto"));

    // 4. The argument list.
    const std::vector<std::string> args = process_arguments();

    // 5. From here on a crash writes a report (into the data folder, in every mode) and may
    //    relaunch the program.
    core::install_crash_hook(args);
    install_report_sources();

    // 6. Set once, never changed afterwards.
    core::set_test_run_flag(test_run_wanted(args, core::get_env));

    // 7. `--data` holds for every road.
    if (apply_data_folder_arg(args)) {
        forget_data_folder_cache();
    }

    // 8. One headless mode, or the GUI road.
    const ModeRow row = dispatch_mode(args);
    if (row.mode != AppMode::Gui) {
        return run_mode(row, args);
    }
    return run_gui_road(args, default_road_deps());
}

}  // namespace kx::app
