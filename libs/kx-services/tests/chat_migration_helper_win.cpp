// A second process for the exe tests: migrates one fixture folder with the system's own platform,
// and ends itself at a named checkpoint when asked, as a process killed mid-run would.
//   kx_chat_migration_helper <source> <target parent> <journal folder> [checkpoint]
// Prints the run's failure text (or "ok"); exits 0 after the run, 7 at the checkpoint.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "kx/core/paths.h"
#include "kx/core/win/wide.h"
#include "kx/services/cleaner/chat_migration.h"

#include <windows.h>

#include <shellapi.h>

namespace {

using kx::cleaner::MigrationCheckpoint;

std::optional<MigrationCheckpoint> checkpoint_named(std::string_view name) {
    if (name == "renamed") {
        return MigrationCheckpoint::Renamed;
    }
    if (name == "verified") {
        return MigrationCheckpoint::Verified;
    }
    return std::nullopt;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 4) {
        std::fputs("usage: kx_chat_migration_helper <source> <target parent> <journal folder> [checkpoint]\n", stderr);
        return 2;
    }
    const std::unique_ptr<kx::cleaner::CleanerPlatform> platform =
        kx::cleaner::make_system_platform(kx::cleaner::SystemChanges::Apply);
    kx::cleaner::ChatDataLocation row;
    row.app_name = "微信";
    row.data_dir = std::filesystem::path(argv[1]);
    const std::optional<MigrationCheckpoint> stop_at =
        argc > 4 ? checkpoint_named(kx::core::win::from_wide(argv[4])) : std::nullopt;
    const kx::cleaner::MigrationEnvironment env{.platform = platform.get(),
                                                .running_processes = [] { return kx::cleaner::ProcessNames{}; },
                                                .progress = {},
                                                .save_report = {},
                                                .journal_dir = std::filesystem::path(argv[3]),
                                                .dry_run = false,
                                                .checkpoint =
                                                    [stop_at](MigrationCheckpoint at) {
                                                        if (stop_at == at) {
                                                            std::fflush(stdout);
                                                            std::_Exit(7);
                                                        }
                                                    },
                                                .now = {}};
    const kx::cleaner::MigrationRun run =
        kx::cleaner::migrate_chat_data({.location = row, .target_parent = std::filesystem::path(argv[2])}, env);
    const std::string text = run ? std::string("ok") : run.error();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    LocalFree(argv);
    return 0;
}
