// Native stand-ins for the host tests: there is no shell to start programs or recycle files.
#include "shell_platform.h"

#include <unistd.h>

namespace kx::core::native {
namespace {

constexpr std::uint32_t kNotSupported = 50;

class NoShellLauncher final : public ShellLauncher {
public:
    std::expected<std::unique_ptr<LaunchedProcess>, std::uint32_t> launch(const ShellLaunch&) override {
        return std::unexpected(kNotSupported);
    }
};

class NoRecycleBin final : public RecycleBin {
public:
    RecycleOutcome delete_paths(std::span<const std::filesystem::path>) override {
        return {static_cast<int>(kNotSupported), false};
    }
};

}  // namespace

ShellLauncher& system_shell_launcher() {
    static NoShellLauncher launcher;
    return launcher;
}

RecycleBin& system_recycle_bin() {
    static NoRecycleBin bin;
    return bin;
}

std::filesystem::path windows_folder() {
    return "C:\\Windows";
}

bool token_is_elevated() {
    return geteuid() == 0;
}

}  // namespace kx::core::native
