#pragma once

// The platform half behind the neutral shell and elevation code.
#include "kx/core/native/shell.h"

namespace kx::core::native {

// The real seams: ShellExecuteEx and SHFileOperation on Windows, refusing stand-ins natively.
ShellLauncher& system_shell_launcher();
RecycleBin& system_recycle_bin();

// The Windows folder (GetWindowsDirectoryW; "C:\\Windows" when that fails, and natively).
std::filesystem::path windows_folder();

// Reads the process token (the effective user id natively); any failure is false.
bool token_is_elevated();

}  // namespace kx::core::native
