#include "main/config_link.h"

namespace kx::app {

std::filesystem::path resolve_config_path() {
    // TODO(#4): return kx::config::config_file_path();
    return {};
}

void forget_data_folder_cache() {
    // TODO(#4): kx::config::reset_data_dir_cache();
}

}  // namespace kx::app
