#pragma once

// Shell operations that reach the system through two small seams: starting a program through the
// shell (ShellExecuteEx), and deleting to the Recycle Bin. Tests replace both with recording doubles.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx::core::native {

enum class WindowShow { Normal, Hidden };

struct ShellLaunch {
    std::string verb;  // "open", "runas", "properties"; empty takes the item's default verb
    std::filesystem::path file;
    std::string parameters;  // UTF-8; empty passes none
    WindowShow show = WindowShow::Normal;
    bool want_process = false;     // ask for the process handle
    bool invoke_id_list = false;   // verbs of the item's context menu ("properties")
    void* owner_window = nullptr;  // HWND on Windows; not owned
    const void* id_list = nullptr;  // a shell ID list (PIDL) to open instead of `file`; not owned
};

// A process started through the shell; the handle is closed when this goes away.
class LaunchedProcess {
public:
    virtual ~LaunchedProcess() = default;
    // Waits until the process ends or the time-out passes.
    virtual void wait(std::uint32_t timeout_ms) = 0;
    // The exit code, 259 while still running; none when it cannot be read.
    [[nodiscard]] virtual std::optional<std::uint32_t> exit_code() = 0;
};

class ShellLauncher {
public:
    virtual ~ShellLauncher() = default;
    // On success the started process when one was asked for and the shell gave one (else null);
    // on failure the system error code.
    [[nodiscard]] virtual std::expected<std::unique_ptr<LaunchedProcess>, std::uint32_t> launch(
        const ShellLaunch& request) = 0;
};

struct RecycleOutcome {
    int code = 0;          // what the file operation returned; 0 is success
    bool aborted = false;  // the user or the system stopped part of the operation
};

class RecycleBin {
public:
    virtual ~RecycleBin() = default;
    // Sends every path to the Recycle Bin in one operation. Paths are absolute and non-empty.
    [[nodiscard]] virtual RecycleOutcome delete_paths(std::span<const std::filesystem::path> paths) = 0;
};

// The process-wide seams. Not owned; a null argument restores the system's. Returns the previous one.
[[nodiscard]] ShellLauncher& shell_launcher();
ShellLauncher* set_shell_launcher_for_testing(ShellLauncher* launcher);
[[nodiscard]] RecycleBin& recycle_bin();
RecycleBin* set_recycle_bin_for_testing(RecycleBin* bin);

enum class ArgumentQuotes { WhenNeeded, Always };

// Quotes one argument by the rules CommandLineToArgvW reads back: plain text stays as it is
// (unless `Always`); text with blanks or quotes (or empty) is quoted, backslashes before a quote
// or the closing quote doubled.
[[nodiscard]] std::string quote_windows_argument(std::string_view argument,
                                                 ArgumentQuotes quotes = ArgumentQuotes::WhenNeeded);
// The quoted arguments joined by single blanks.
[[nodiscard]] std::string join_windows_arguments(std::span<const std::string> arguments);

// `/select,"path"`.
[[nodiscard]] std::string explorer_select_parameters(std::string_view path_utf8);

// explorer.exe in the Windows folder, by its full path (a bare name would be looked up along the
// search path).
[[nodiscard]] std::filesystem::path explorer_exe_path();

// Opens an Explorer window with the item selected. Failure is ignored.
void reveal_in_explorer(const std::filesystem::path& path);

// Opens `folder` in an Explorer window: `explorer_exe_path()` with the verb "open" and the folder
// as one quoted parameter (a comma in it would otherwise split it into Explorer switches).
// Failure is ignored.
void open_folder_in_explorer(const std::filesystem::path& folder);

// Sends the paths to the Recycle Bin, asking before anything would be deleted for good. False
// without calling the shell for an empty list or any path that is not absolute; false when the
// operation fails or was aborted.
[[nodiscard]] bool delete_to_recycle_bin(std::span<const std::filesystem::path> paths);

// One entry the caller appends to the Explorer context menu. Ids must be above 0x3FFF.
struct ShellMenuItem {
    std::string text;
    std::vector<ShellMenuItem> children;  // non-empty makes a submenu
    std::uint32_t id = 0;
    bool separator = false;
};

struct ShellMenuChoice {
    std::uint32_t id = 0;  // 0 when nothing was chosen
    bool custom = false;   // one of the caller's entries; the caller handles it
};
using ShellMenuResult = std::expected<ShellMenuChoice, std::string>;

inline constexpr std::uint32_t kShellCommandFirst = 0x1000;
inline constexpr std::uint32_t kShellCommandLast = 0x1FFF;
[[nodiscard]] constexpr bool is_shell_command_id(std::uint32_t id) {
    return id >= kShellCommandFirst && id <= kShellCommandLast;
}
[[nodiscard]] constexpr bool is_custom_menu_id(std::uint32_t id) {
    return id > 0x3FFF;
}

// Which paths get one context menu: all of them when they share a parent folder (ASCII case
// ignored), otherwise only the first.
[[nodiscard]] std::vector<std::string> context_menu_targets(std::span<const std::string> paths_utf8);

}  // namespace kx::core::native
