// Host stand-in: the host build has no drives and no Windows paths, so its machine file system
// lists nothing. Tests of the build use their own `IndexSystem`.
#include "kx/search/index_build.h"

#include "index_platform.h"

namespace kx::search {
namespace {

class HostIndexSystem final : public IndexSystem {
public:
    std::vector<IndexDrive> list_drives() override { return {}; }
    bool has_seek_penalty(std::string_view) override { return false; }
    bool read_volume_table(std::string_view, VolumeTable&) override { return false; }
    void list_folder(std::string_view, const FoundEntrySink&) override {}
    bool folder_exists(std::string_view) override { return false; }
};

}  // namespace

std::shared_ptr<IndexSystem> machine_index_system() {
    return std::make_shared<HostIndexSystem>();
}

std::vector<IndexDrive> list_index_drives() {
    return {};
}

namespace detail {

void name_current_thread(std::wstring_view) {}
bool enter_background_mode() {
    return false;
}
void leave_background_mode() {}
void trim_working_set() {}
bool probe_seek_penalty(std::string_view) {
    return false;
}

}  // namespace detail
}  // namespace kx::search
