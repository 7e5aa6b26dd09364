// The data-folder suite: the writability probe, copying a data folder, and the folder of each
// kind of data-folder choice. Everything it writes stays inside its own test folder.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "kx/core/config/data_dir.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "selftest/report.h"
#include "selftest/suites.h"
#include "selftest/test_data_dir.h"

namespace kx::selftest {
namespace {

namespace fs = std::filesystem;

bool copy_carries_todos(const fs::path& source, const fs::path& target) {
    (void)core::write_file_atomic(source / "todos.json", "[]");
    const std::expected<std::size_t, std::string> copied = config::copy_data_dir(source, target);
    if (!copied || *copied == 0) {
        return false;
    }
    std::error_code ec;
    return fs::exists(target / "todos.json", ec);
}

// Each mode is only asked once the one before it resolved as it should.
bool choices_resolve(const fs::path& custom) {
    config::ConfigChoice user;
    user.mode = "user";
    if (config::data_dir_for_choice(user) != config::default_data_dir()) {
        return false;
    }
    config::ConfigChoice portable;
    portable.mode = "portable";
    if (config::data_dir_for_choice(portable) != config::portable_data_dir()) {
        return false;
    }
    config::ConfigChoice chosen;
    chosen.mode = "custom";
    chosen.path = core::path_to_utf8(custom);
    return config::data_dir_for_choice(chosen) == custom;
}

}  // namespace

int selftest_config_location() {
    const fs::path folder = make_test_data_dir("cfgloc");
    SuiteReport report("config-location");
    report.check("probe_writable ok", config::probe_writable(folder).has_value());
    const fs::path copy = folder / "sub_copy";
    report.check("copy_data carries todos.json", copy_carries_todos(folder, copy));
    report.check("resolve_choice_dir modes", choices_resolve(copy));
    remove_test_data_dir(folder);
    return selftest_report(std::move(report));
}

}  // namespace kx::selftest
