#include "kx/core/native/shell.h"

#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "shell_platform.h"

#include <atomic>

namespace kx::core::native {

namespace {

std::atomic<ShellLauncher*> g_launcher{nullptr};
std::atomic<RecycleBin*> g_recycle_bin{nullptr};

bool needs_quotes(std::string_view argument) {
    return argument.empty() || argument.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

std::string_view parent_folder(std::string_view path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

}  // namespace

ShellLauncher& shell_launcher() {
    ShellLauncher* replaced = g_launcher.load();
    return replaced != nullptr ? *replaced : system_shell_launcher();
}

ShellLauncher* set_shell_launcher_for_testing(ShellLauncher* launcher) {
    return g_launcher.exchange(launcher);
}

RecycleBin& recycle_bin() {
    RecycleBin* replaced = g_recycle_bin.load();
    return replaced != nullptr ? *replaced : system_recycle_bin();
}

RecycleBin* set_recycle_bin_for_testing(RecycleBin* bin) {
    return g_recycle_bin.exchange(bin);
}

std::string quote_windows_argument(std::string_view argument, ArgumentQuotes quotes) {
    if (quotes == ArgumentQuotes::WhenNeeded && !needs_quotes(argument)) {
        return std::string(argument);
    }
    std::string out = "\"";
    size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled so that they stay backslashes.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string join_windows_arguments(std::span<const std::string> arguments) {
    std::string joined;
    for (const std::string& argument : arguments) {
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += quote_windows_argument(argument);
    }
    return joined;
}

std::string explorer_select_parameters(std::string_view path_utf8) {
    return fill_template("/select,\"{}\"", {path_utf8});
}

std::filesystem::path explorer_exe_path() {
    return windows_folder() / "explorer.exe";
}

void reveal_in_explorer(const std::filesystem::path& path) {
    ShellLaunch request;
    request.verb = "open";
    request.file = explorer_exe_path();
    request.parameters = explorer_select_parameters(path_to_utf8(path));
    request.show = WindowShow::Normal;
    (void)shell_launcher().launch(request);
}

void open_folder_in_explorer(const std::filesystem::path& folder) {
    ShellLaunch request;
    request.verb = "open";
    request.file = explorer_exe_path();
    request.parameters = quote_windows_argument(path_to_utf8(folder), ArgumentQuotes::Always);
    request.show = WindowShow::Normal;
    (void)shell_launcher().launch(request);
}

bool delete_to_recycle_bin(std::span<const std::filesystem::path> paths) {
    if (paths.empty()) {
        return false;
    }
    for (const std::filesystem::path& path : paths) {
        if (path.empty() || !path.is_absolute()) {
            return false;
        }
    }
    const RecycleOutcome outcome = recycle_bin().delete_paths(paths);
    return outcome.code == 0 && !outcome.aborted;
}

std::vector<std::string> context_menu_targets(std::span<const std::string> paths_utf8) {
    if (paths_utf8.empty()) {
        return {};
    }
    const std::string first_parent = ascii_lower(parent_folder(paths_utf8.front()));
    for (const std::string& path : paths_utf8) {
        if (ascii_lower(parent_folder(path)) != first_parent) {
            return {paths_utf8.front()};
        }
    }
    return {paths_utf8.begin(), paths_utf8.end()};
}

}  // namespace kx::core::native
