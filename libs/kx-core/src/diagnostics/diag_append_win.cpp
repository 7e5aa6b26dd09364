#include "diag_append.h"

#include "kx/core/win/handle.h"

#include <windows.h>

namespace kx::core::detail {

void append_to_log_file(const std::filesystem::path& path, std::string_view bytes) {
    win::UniqueKernelHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || bytes.size() > MAXDWORD) {
        return;
    }
    DWORD written = 0;
    WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace kx::core::detail
