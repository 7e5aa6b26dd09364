#include "main/apply_update.h"

#include <optional>

#include "kx/core/date_time_text.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "main/command_line.h"

namespace kx::app {
namespace {

namespace fs = std::filesystem;

void append_line(std::string& log, std::string_view pattern, std::initializer_list<std::string_view> args) {
    log += core::fill_template(pattern, args);
    log += '\n';
}

// Puts the set-aside target back after a failed copy; a partial copy in its place goes first.
void restore_target(ReplacerFiles& files, const fs::path& aside, const fs::path& target) {
    if (files.rename(aside, target)) {
        return;
    }
    if (files.exists(aside)) {
        files.remove(target);
        (void)files.rename(aside, target);
    }
}

// One attempt: the direct copy, else the rename-replace. Appends its lines; true when done.
bool replace_once(const ReplacerDeps& deps, const fs::path& target, const fs::path& aside, int n, std::string& log) {
    ReplacerFiles& files = *deps.files;
    const std::string attempt = std::to_string(n);
    std::expected<void, std::string> copied = files.copy_over(deps.source, target);
    if (copied) {
        append_line(log, "Direct copy succeeded on attempt {}", {attempt});
        return true;
    }
    append_line(log, "Direct copy attempt {} failed: {}", {attempt, copied.error()});
    // While the target is missing the aside file may be the only copy of the program.
    if (!files.exists(target)) {
        return false;
    }
    files.remove(aside);
    if (!files.rename(target, aside)) {
        return false;
    }
    if (files.copy_over(deps.source, target)) {
        append_line(log, "Rename-replace succeeded on attempt {}", {attempt});
        return true;
    }
    restore_target(files, aside, target);
    return false;
}

}  // namespace

int apply_update(std::span<const std::string> args, const ReplacerDeps& deps) {
    if (args.size() < 3) {
        return 0;
    }
    const std::uint32_t pid = parse_u32_arg(args[2]).value_or(0);
    if (args.size() < 4) {
        return 0;
    }
    const fs::path target = core::path_from_utf8(args[3]);
    std::string log;
    append_line(log, "[{}] apply-update waiting for PID {} -> {}",
                {core::format_rfc3339_local(deps.now()), std::to_string(pid), args[3]});
    if (pid != 0) {
        deps.wait_for_exit(pid, kReplacerWaitForExit);
    }
    deps.sleep(kReplacerPause);
    fs::path aside = target;
    aside.replace_extension("exe.old");
    bool done = false;
    for (int n = 0; n < kReplaceAttempts && !done; ++n) {
        done = replace_once(deps, target, aside, n, log);
        if (!done) {
            deps.sleep(kReplacerRetryPause);
        }
    }
    append_line(log, "Replace ok={}", {done ? "true" : "false"});
    deps.files->write_log(deps.temp_folder / core::path_from_utf8(kReplacerLogName), log);
    deps.start(target, target.has_parent_path() ? target.parent_path() : deps.temp_folder);
    return 0;
}

}  // namespace kx::app
